// Calls from .NET into the interpreter: SyncCall and its kin post a request
// through the host's IKelvroSync.PostRequest (with the calling thread's OS
// id), which answers with the ThreadMap to use. When that record's thread
// number is 0 the interpreter runs the request on this thread
// (PerformRequest); otherwise a synchronisation thread of the interpreter
// thread is waiting for this call, and this thread serves the interpreter's
// nested requests (ThreadSync.ThreadLoop) until the callback ends.
//
// Choices and mended faults:
// - A name longer than its buffer (255 units; 1023 for the two unload names
//   with their terminators) is refused with an exception, never cut: a cut
//   name would call another function.
// - PostRequest answering no record is an exception, never written through.
// - On the PerformRequest path a code 29 with a status other than -1 and -2
//   is a failure (the generic runtime error), not a success; -2 without a
//   result type keeps its rule (no exception).
// - The result handle PerformRequest answers is taken over and released once
//   its object is read.
// Tested by tests/bridge/bridge_sync_test.cpp.
using System;
using System.Runtime.InteropServices;
using System.Threading;
using KelvroBridge;
using L = KelvroBridge.ThreadMapLayout;

public partial class ThreadSync
{
    // A zeroed request record and the name buffers it points to, freed together.
    sealed class Request : IDisposable
    {
        public readonly IntPtr Record;
        IntPtr name, property;

        public Request()
        {
            Record = Zeroed(L.Size);
        }

        static IntPtr Zeroed(int bytes)
        {
            IntPtr p = Marshal.AllocHGlobal(bytes);
            for (int i = 0; i < bytes; i += 8) Marshal.WriteInt64(p, i, 0);
            return p;
        }

        static IntPtr Text(string s, int units)
        {
            IntPtr p = Zeroed(units * 2);
            Marshal.Copy(s.ToCharArray(), 0, p, s.Length);
            return p;
        }

        public void Name(string s)
        {
            CheckLength(s, L.NameUnits - 1);
            name = Text(s, L.NameUnits);
            L.WritePtr(Record, L.Name, name);
        }

        public void Property(string s)
        {
            CheckLength(s, L.NameUnits - 1);
            property = Text(s, L.NameUnits);
            L.WritePtr(Record, L.Property, property);
        }

        public void UnloadNames(string domain, string assembly)
        {
            if (domain.Length + assembly.Length + 2 > L.UnloadUnits)
                throw new ArgumentException("The domain and assembly names are longer than " + (L.UnloadUnits - 2) + " units");
            name = Text(domain + "\0" + assembly, L.UnloadUnits);
            L.WritePtr(Record, L.Name, name);
        }

        static void CheckLength(string s, int units)
        {
            if (s.Length > units)
                throw new ArgumentException("The name \"" + s.Substring(0, 32) + "...\" is longer than " + units + " units");
        }

        public void Dispose()
        {
            if (name != IntPtr.Zero) Marshal.FreeHGlobal(name);
            if (property != IntPtr.Zero) Marshal.FreeHGlobal(property);
            Marshal.FreeHGlobal(Record);
        }
    }

    // Posts the request; the ThreadMap to use, or an exception.
    static IntPtr Post(IntPtr skelvro, int code, Request request, string function)
    {
        IntPtr map = HostNative.IKelvroSync_PostRequest(Interfaces.Sync(skelvro), SyncNative.netgate_CurrentThreadId(),
                                                        code, request.Record);
        if (map == IntPtr.Zero) throw new Exception(GenericError + function);
        return map;
    }

    /// <summary>A .NET call of an interpreter function: its result as an
    /// object of the result type (null without one).</summary>
    public static object SyncCall(IntPtr skelvro, long instance, long classNumber, IntPtr table, string function,
                                  string property, object arguments, Type resultType)
    {
        return Callback(skelvro, SyncCode.Call, instance, classNumber, table, function, property ?? "", arguments, resultType);
    }

    /// <summary>Reads (value null) or sets a triggered field through the
    /// interpreter; the field's value as an object of the type.</summary>
    public static object SyncAccessField(IntPtr skelvro, long instance, long classNumber, IntPtr table, string field,
                                         object value, Type type)
    {
        return Callback(skelvro, SyncCode.AccessField, instance, classNumber, table, field, null, value, type);
    }

    static object Callback(IntPtr skelvro, int code, long instance, long classNumber, IntPtr table, string function,
                           string property, object arguments, Type resultType)
    {
        if (function == null) throw new ArgumentNullException("function");
        using (Request request = new Request())
        {
            request.Name(function);
            if (property != null) request.Property(property);
            L.WriteLong(request.Record, L.Instance, instance);
            L.WriteLong(request.Record, L.ClassNumber, classNumber);
            L.WritePtr(request.Record, L.CallIns, table);
            L.WriteLong(request.Record, L.Arguments, Handles.SaveObject(arguments));
            IntPtr map = Post(skelvro, code, request, function);
            L.WriteLong(map, L.ResultType, Handles.SaveObject(resultType));
            object result;
            if (L.ReadInt(map, L.ThreadNumber) == 0)
            {
                long handle;
                try
                {
                    handle = HostNative.IKelvroObjects_PerformRequest(Interfaces.Objects(skelvro), map);
                }
                finally
                {
                    Handles.DeleteSavedObject(L.ReadLong(map, L.ResultType));
                    L.WriteLong(map, L.ResultType, 0);
                }
                result = PerformedResult(map, code, handle, function, resultType);
            }
            else
            {
                try
                {
                    result = ThreadLoop(skelvro, map, function, resultType);
                }
                catch (ThreadAbortException)
                {
                    // Once the process or the domain ends the abort goes on:
                    // the runtime waits for this thread to end.
                    if (!Environment.HasShutdownStarted) Thread.ResetAbort();
                    result = null;
                }
                finally
                {
                    Handles.DeleteSavedObject(L.ReadLong(map, L.ResultType));
                    L.WriteLong(map, L.ResultType, 0);
                }
            }
            return result;
        }
    }

    // The outcome of a request the interpreter ran on this thread.
    static object PerformedResult(IntPtr map, int code, long handle, string function, Type resultType)
    {
        if (L.ReadInt(map, L.Code) == SyncCode.CallbackFailed)
        {
            int status = L.ReadInt(map, L.Status);
            if (status == -1)
            {
                Handles.DeleteSavedObject(handle);
                throw new MissingMethodException("Method not found " + function);
            }
            if (status == -2)
            {
                if (resultType != null)
                {
                    Handles.DeleteSavedObject(handle);
                    throw new Exception(OutOfScope);
                }
            }
            else
            {
                Handles.DeleteSavedObject(handle);
                throw new Exception(GenericError + function);
            }
        }
        Exception e = Handles.GetSavedObject(L.ReadLong(map, L.Exception)) as Exception;
        if (e != null)
        {
            Handles.DeleteSavedObject(handle);
            throw e;
        }
        if (code == SyncCode.AccessField)
        {
            Handles.DeleteSavedObject(handle);
            return Handles.DeleteSavedObject(L.ReadLong(map, L.ResultObject));
        }
        return Handles.DeleteSavedObject(handle);
    }

    // Waits on the returned record until the awaited reply arrives, then marks
    // the record idle.
    static void AwaitReply(IntPtr map, int reply)
    {
        while (true)
        {
            Wait(L.ReadPtr(map, L.NetWait));
            if (L.ReadInt(map, L.Code) == reply) return;
        }
    }

    /// <summary>Asks the interpreter for an instance of a class template for a
    /// new .NET object; the instance number (0: none).</summary>
    public static long SyncCreateInstance(IntPtr skelvro, IntPtr table, long template, long objectHandle, long baseType)
    {
        using (Request request = new Request())
        {
            L.WriteLong(request.Record, L.Instance, template);
            L.WriteLong(request.Record, L.Target, objectHandle);
            L.WriteLong(request.Record, L.Arguments, baseType);
            L.WritePtr(request.Record, L.CallIns, table);
            IntPtr map = Post(skelvro, SyncCode.CreateInstance, request, "");
            AwaitReply(map, SyncCode.CreateInstance + 1);
            long instance = L.ReadLong(map, L.Instance);
            L.WriteLong(map, L.Instance, 0);
            L.WriteInt(map, L.Code, SyncCode.Idle);
            return instance;
        }
    }

    /// <summary>Has the interpreter load a workspace (the KelvroLoad record).</summary>
    public static int SyncLoad(IntPtr skelvro, IntPtr table, IntPtr loadParameters)
    {
        using (Request request = new Request())
        {
            L.WritePtr(request.Record, L.Parameter, loadParameters);
            L.WritePtr(request.Record, L.CallIns, table);
            IntPtr map = Post(skelvro, SyncCode.Load, request, "");
            AwaitReply(map, SyncCode.Load + 1);
            L.WriteInt(map, L.Code, SyncCode.Idle);
            return 1;
        }
    }

    /// <summary>Tells the interpreter that a domain holding an exported
    /// assembly unloads.</summary>
    public static void SyncUnloadDomain(IntPtr skelvro, IntPtr table, string domain, string assembly)
    {
        using (Request request = new Request())
        {
            request.UnloadNames(domain ?? "", assembly ?? "");
            L.WritePtr(request.Record, L.CallIns, table);
            IntPtr map = Post(skelvro, SyncCode.UnloadDomain, request, "");
            AwaitReply(map, SyncCode.UnloadDomain + 1);
            L.WriteInt(map, L.Code, SyncCode.Idle);
        }
    }
}
