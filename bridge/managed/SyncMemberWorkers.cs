// The bodies of the synchronisation thread's workers for member access,
// inquiry, operators and OLE (declared in SyncWorkers.cs): each reads its
// inputs from the ThreadMap, calls the worker of its subsystem with the map
// (so that exceptions and aborts are reported through it) and writes the
// outputs the request table names. 112, 128 and 180 are cleared first, so
// that a worker that fails early leaves no value of an earlier request
// there; a nonzero error number of a worker goes to 180.
// Tested by tests/bridge/bridge_sync_test.cpp.
using System;
using System.Runtime.InteropServices;
using KelvroBridge;
using L = KelvroBridge.ThreadMapLayout;

public partial class ThreadSync
{
    static void ClearOutputs(IntPtr map)
    {
        L.WriteLong(map, L.ResultObject, 0);
        L.WriteLong(map, L.Exception, 0);
        L.WriteInt(map, L.ResultCode, 0);
    }

    static void SetResultCode(IntPtr map, int result)
    {
        if (result != 0) L.WriteInt(map, L.ResultCode, result);
    }

    static long Target(IntPtr map) { return L.ReadLong(map, L.Target); }
    static long Members(IntPtr map) { return L.ReadLong(map, L.Members); }
    static IntPtr ValueLocal(IntPtr map) { return L.At(map, L.Value); }
    static IntPtr ResultLocal(IntPtr map) { return L.At(map, L.Result); }

    static partial void Serve_GetField(IntPtr skelvro, IntPtr map)
    {
        ClearOutputs(map);
        SetResultCode(map, Invocation._GetField(skelvro, Target(map), Members(map), ResultLocal(map), map));
    }

    static partial void Serve_SetField(IntPtr skelvro, IntPtr map)
    {
        ClearOutputs(map);
        SetResultCode(map, Invocation._SetField(skelvro, Target(map), Members(map), ValueLocal(map), map));
    }

    static partial void Serve_GetProperty(IntPtr skelvro, IntPtr map)
    {
        ClearOutputs(map);
        SetResultCode(map, Invocation._GetProperty(skelvro, Target(map), Members(map), ValueLocal(map), map));
    }

    static partial void Serve_SetProperty(IntPtr skelvro, IntPtr map)
    {
        ClearOutputs(map);
        SetResultCode(map, Invocation._SetProperty(skelvro, Target(map), Members(map), ValueLocal(map), map,
                                                   L.ReadInt(map, L.Indexable)));
    }

    static partial void Serve_InvokeMethodMatch(IntPtr skelvro, IntPtr map)
    {
        IntPtr record = L.ReadPtr(map, L.Call);
        if (record != IntPtr.Zero) Invocation._InvokeMethodMatch(skelvro, record);
    }

    static partial void Serve_InvokePropMatch(IntPtr skelvro, IntPtr map)
    {
        IntPtr record = L.ReadPtr(map, L.Call);
        if (record != IntPtr.Zero) Invocation._InvokePropMatch(skelvro, record);
    }

    static partial void Serve_Load(IntPtr skelvro, IntPtr map)
    {
        ClearOutputs(map);
        IntPtr name = L.ReadPtr(map, L.Name);
        long obj = Invocation._Load(skelvro, L.ReadLong(map, L.Instance),
                                    name == IntPtr.Zero ? null : Marshal.PtrToStringUni(name),
                                    L.ReadLong(map, L.Parameter), ValueLocal(map), map);
        L.WriteLong(map, L.ResultObject, obj);
    }

    // The text goes into the result local at 72, as the request table says.
    static partial void Serve_ToString(IntPtr skelvro, IntPtr map)
    {
        ClearOutputs(map);
        SetResultCode(map, ToKelvroDelegates._ToStringFor(skelvro, Target(map), L.ReadLong(map, L.Parameter),
                                                          ResultLocal(map), IntPtr.Zero));
    }

    static partial void Serve_OleOp(IntPtr skelvro, IntPtr map)
    {
        ClearOutputs(map);
        L.WriteInt(map, L.ResultCode, Ole.OleOp(skelvro, map, L.ReadPtr(map, L.Parameter)));
    }

    static partial void Serve_CallBaseConstructor(IntPtr skelvro, IntPtr map)
    {
        ClearOutputs(map);
        SetResultCode(map, Invocation._CallBaseConstructor(skelvro, Target(map), Members(map), ValueLocal(map)));
    }

    // The worker's own handle is the one the map receives at 112; the second
    // one it answers is released.
    static partial void Serve_EnumeratorCreate(IntPtr skelvro, IntPtr map)
    {
        ClearOutputs(map);
        Handles.DeleteSavedObject(ToKelvroDelegates.EnumeratorCreateFor(Target(map), map));
    }

    // The elements go into the result local at 72; their number to 180.
    static partial void Serve_EnumeratorGetAll(IntPtr skelvro, IntPtr map)
    {
        ClearOutputs(map);
        L.WriteInt(map, L.ResultCode,
                   ToKelvroDelegates._EnumeratorGetAllFor(skelvro, Target(map), ResultLocal(map), IntPtr.Zero));
    }
}
