// The two-phase call record (tagNET_FROM_APL, 200 bytes, little-endian) as
// the managed half reads and writes it: the offsets of
// bridge/native/net_from_apl.h, and the few ThreadMap fields through which a
// worker serving a synchronisation request reports its result, its exception
// or the abort of its thread. Tested by tests/bridge/bridge_calls_test.cpp.
using System;
using System.Runtime.InteropServices;

namespace KelvroBridge
{
    public static class NetFromApl
    {
        public const int Size = 200;
        public const int Target = 0, Candidates = 8, Arguments = 16, Result = 24, InterfaceType = 32,
                         ByRefs = 40, Exception = 48, Done = 56, Error = 64, Setters = 72, KeepObject = 80,
                         ArgumentsLocal = 88, NeverEnclose = 168, ThreadMap = 176, BaseCall = 184,
                         Chosen = 192, Aborted = 196;

        public static long Read(IntPtr record, int offset) { return Marshal.ReadInt64(record, offset); }
        public static void Write(IntPtr record, int offset, long value) { Marshal.WriteInt64(record, offset, value); }
        public static IntPtr Local(IntPtr record) { return new IntPtr(record.ToInt64() + ArgumentsLocal); }
    }

    /// <summary>Replies of a worker that serves a request for a ThreadMap.</summary>
    public static class RequestReplies
    {
        const int Code = ThreadMapLayout.Code, ResultHandle = ThreadMapLayout.ResultObject,
                  ExceptionHandle = ThreadMapLayout.Exception, Served = ThreadMapLayout.ResultCode,
                  ReplySemaphore = ThreadMapLayout.NetDone, CallRecord = ThreadMapLayout.Call;

        /// <summary>112 = a new strong handle to the object (0 for null).</summary>
        public static void SetRequestResult(IntPtr map, object o)
        {
            Marshal.WriteInt64(map, ResultHandle, Handles.SaveObject(o));
        }

        /// <summary>With an exception: 128 = a new strong handle to it and 180 =
        /// 90; with null: both 0.</summary>
        public static void SetRequestException(IntPtr map, Exception e)
        {
            Marshal.WriteInt64(map, ExceptionHandle, e == null ? 0 : Handles.SaveObject(e));
            Marshal.WriteInt32(map, Served, e == null ? 0 : ExceptionSupport.Handed);
        }

        /// <summary>Marks the thread aborted (code 31), the call record (if any)
        /// aborted and served, and wakes the waiting requester.</summary>
        public static void SyncAbortThread(IntPtr map)
        {
            if (map == IntPtr.Zero) return;
            Marshal.WriteInt32(map, Code, SyncCode.Aborted);
            IntPtr record = Marshal.ReadIntPtr(map, CallRecord);
            if (record != IntPtr.Zero)
            {
                Marshal.WriteInt32(record, NetFromApl.Aborted, 1);
                NetFromApl.Write(record, NetFromApl.Done, 1);
            }
            SyncNative.netgate_ReleaseSemaphore(Marshal.ReadIntPtr(map, ReplySemaphore));
        }
    }
}
