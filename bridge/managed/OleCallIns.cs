// OLE: call-in 79 (NetControlGetIUnknown) and OleOp, which the interpreter's
// synchronisation thread runs for its OLE requests.
//
// There is no OLE runtime here. Mono gives each managed object an in-process
// COM wrapper (Marshal.GetIUnknownForObject: a stable identity that answers
// QueryInterface for IUnknown and IDispatch), but its Invoke answers
// E_NOTIMPL, so .NET objects cannot be automated through OLE; Invoke reaches
// any other IDispatch through its table. OLE registration and servers are
// absent.
//
// The request record (bridge/ole_request.h): 0 operation, 8 object handle,
// 16 address of the slot for the interpreter's object, 24 interface pointer,
// 32 address of the interface id (operation 7: the dispatch id; the out
// address at 40 leaves no room for an id held in the record), 40 address receiving an
// interface pointer, 48 locale, 52 flags, 56 parameters, 64 result, 72
// exception information, 80 argument-error index. Invoke is given a zero
// interface id (IID_NULL), as automation requires.
// Tested by tests/bridge/bridge_ole_test.cpp.
using System;
using System.Runtime.InteropServices;
using KelvroBridge;

namespace KelvroBridge
{
    public static class Ole
    {
        public const int E_FAIL = unchecked((int)0x80004005);
        static Guid IID_IDispatch = new Guid("00020400-0000-0000-C000-000000000046");

        const int Operation = 0, Handle = 8, Slot = 16, Pointer = 24, Iid = 32, Out = 40,
                  Locale = 48, Flags = 52, Parameters = 56, Result = 64, ExceptionInfo = 72, ArgError = 80;

        // IDispatch::Invoke, slot 6 of the pointer's table (native/ole_invoke.cpp).
        [DllImport("netgate130-64_unicode_ap.dll")]
        static extern int netgate_DispatchInvoke(IntPtr dispatch, int dispid, IntPtr riid, uint lcid, ushort flags,
                                                 IntPtr parameters, IntPtr result, IntPtr exceptionInfo, IntPtr argError);

        // IID_NULL, for the lifetime of the process.
        static readonly IntPtr NullIid = ZeroedMemory(16);

        static IntPtr ZeroedMemory(int bytes)
        {
            IntPtr p = Marshal.AllocHGlobal(bytes);
            for (int i = 0; i < bytes; i++) Marshal.WriteByte(p, i, 0);
            return p;
        }

        /// <summary>The object's COM identity with one reference for the
        /// caller, or zero for no object.</summary>
        public static IntPtr IdentityOf(object o)
        {
            return o == null ? IntPtr.Zero : Marshal.GetIUnknownForObject(o);
        }

        /// <summary>Serves one OLE request; answers its HRESULT. Any failure of
        /// the bridge's own is E_FAIL.</summary>
        public static int OleOp(IntPtr skelvro, IntPtr threadMap, IntPtr request)
        {
            try
            {
                if (request == IntPtr.Zero) return E_FAIL;
                switch (Marshal.ReadInt32(request, Operation))
                {
                    case 0: return WrapObject(skelvro, request);
                    case 1: return QueryInterface(request);
                    case 7: return Invoke(request);
                    case 8:
                        HostNative.IKelvroObjects_WrapDispatch(Interfaces.Objects(skelvro), Marshal.ReadIntPtr(request, Pointer),
                                                               Marshal.ReadIntPtr(request, Slot));
                        return 0;
                    default: return E_FAIL;
                }
            }
            catch (Exception e)
            {
                CallInFault.Absorb(e);
                return E_FAIL;
            }
        }

        static int WrapObject(IntPtr skelvro, IntPtr request)
        {
            IntPtr unknown = IdentityOf(Handles.GetSavedObject(Marshal.ReadInt64(request, Handle)));
            if (unknown == IntPtr.Zero) return E_FAIL;
            IntPtr dispatch;
            int hr;
            try
            {
                hr = Marshal.QueryInterface(unknown, ref IID_IDispatch, out dispatch);
            }
            finally
            {
                Marshal.Release(unknown);
            }
            if (hr != 0 || dispatch == IntPtr.Zero) return E_FAIL;
            IntPtr slot = Marshal.ReadIntPtr(request, Slot);
            HostNative.IKelvroObjects_WrapDispatch(Interfaces.Objects(skelvro), dispatch, slot);
            return slot != IntPtr.Zero && Marshal.ReadIntPtr(slot) != IntPtr.Zero ? 0 : E_FAIL;
        }

        static int QueryInterface(IntPtr request)
        {
            IntPtr pointer = Marshal.ReadIntPtr(request, Pointer);
            IntPtr target = Marshal.ReadIntPtr(request, Out);
            if (pointer == IntPtr.Zero || target == IntPtr.Zero) return E_FAIL;
            IntPtr idAddress = Marshal.ReadIntPtr(request, Iid);
            if (idAddress == IntPtr.Zero) return E_FAIL;
            byte[] id = new byte[16];
            Marshal.Copy(idAddress, id, 0, 16);
            Guid iid = new Guid(id);
            IntPtr result;
            int hr = Marshal.QueryInterface(pointer, ref iid, out result);
            Marshal.WriteIntPtr(target, result);
            return hr;
        }

        static int Invoke(IntPtr request)
        {
            IntPtr pointer = Marshal.ReadIntPtr(request, Pointer);
            if (pointer == IntPtr.Zero) return E_FAIL;
            return netgate_DispatchInvoke(pointer, Marshal.ReadInt32(request, Iid), NullIid, (uint)Marshal.ReadInt32(request, Locale),
                          (ushort)Marshal.ReadInt16(request, Flags), Marshal.ReadIntPtr(request, Parameters),
                          Marshal.ReadIntPtr(request, Result), Marshal.ReadIntPtr(request, ExceptionInfo),
                          Marshal.ReadIntPtr(request, ArgError));
        }
    }
}

public partial class ToKelvroDelegates
{
    int Impl_NetControlGetIUnknown(IntPtr skelvro, long obj, IntPtr outInterface)
    {
        IntPtr unknown = Ole.IdentityOf(Handles.GetSavedObject(obj));
        if (outInterface != IntPtr.Zero) Marshal.WriteIntPtr(outInterface, unknown);
        else if (unknown != IntPtr.Zero) Marshal.Release(unknown);
        return unknown != IntPtr.Zero && outInterface != IntPtr.Zero ? 0 : Ole.E_FAIL;
    }
}
