// Offsets of the interpreter's ThreadMap record (280 bytes; the native layout
// with its checks is bridge/thread_map.h), and its request codes, with small
// readers and writers. Tested by tests/bridge.
using System;
using System.Runtime.InteropServices;

namespace KelvroBridge
{
    public static class ThreadMapLayout
    {
        public const int Size = 280;
        public const int Code = 16;
        public const int OsThread = 24;
        public const int ThreadNumber = 28;
        public const int SyncHandle = 32;
        public const int Value = 40;       // LOCALP
        public const int Result = 72;      // LOCALP
        public const int Arguments = 104;
        public const int ResultObject = 112;
        public const int ResultType = 120;
        public const int Exception = 128;
        public const int Name = 136;
        public const int Instance = 144;
        public const int ClassNumber = 152;
        public const int Target = 160;
        public const int Members = 168;
        public const int ResultCode = 180;
        public const int Parameter = 184;
        public const int CallIns = 192;
        public const int Delegates = 200;
        public const int NetWait = 232;
        public const int NetDone = 240;
        public const int Status = 248;
        public const int Indexable = 252;
        public const int Property = 264;
        public const int Call = 272;

        /// <summary>Units of a name buffer of a request (255 and the terminator).</summary>
        public const int NameUnits = 256;
        /// <summary>Units of the buffer of an unload's domain and assembly names.</summary>
        public const int UnloadUnits = 1024;

        public static int ReadInt(IntPtr map, int offset) { return Marshal.ReadInt32(map, offset); }
        public static void WriteInt(IntPtr map, int offset, int v) { Marshal.WriteInt32(map, offset, v); }
        public static long ReadLong(IntPtr map, int offset) { return Marshal.ReadInt64(map, offset); }
        public static void WriteLong(IntPtr map, int offset, long v) { Marshal.WriteInt64(map, offset, v); }
        public static IntPtr ReadPtr(IntPtr map, int offset) { return Marshal.ReadIntPtr(map, offset); }
        public static void WritePtr(IntPtr map, int offset, IntPtr v) { Marshal.WriteIntPtr(map, offset, v); }
        /// <summary>Address of a field (a local inside the record).</summary>
        public static IntPtr At(IntPtr map, int offset) { return map + offset; }
    }

    /// <summary>Request and reply codes of the ThreadMap.</summary>
    public static class SyncCode
    {
        public const int Call = 1, CallbackEnd = 3, CallbackDone = 4, CreateInstance = 5, Load = 7;
        public const int StackSection = 11, GetField = 13, SetField = 15, GetProperty = 17, SetProperty = 19;
        public const int InvokeMethod = 21, NewObject = 23, TextOf = 25, Destroy = 27, CallbackFailed = 29;
        public const int Aborted = 31, Idle = 32, UnloadDomain = 33, InvokeProperty = 35, InvokePropertySet = 37;
        public const int CallEvent = 39, AccessField = 41, CallbackResult = 42, Ole = 45, BaseConstructor = 47;
        public const int EnumeratorCreate = 49, EnumeratorGetAll = 51;
    }
}
