// The native calls of the synchronisation threads and the engine loader,
// through DllImport into the bridge's native library (dllmap in
// netgate130-64_unicode_ap.dll.config), so that they also work in a plain
// `mono` program that no host started. The semaphore waits are ones the
// runtime can interrupt (native/sync_exports.cpp): they answer
// WaitIoCompletion when it did, and it acts on the thread as they return.
// Tested by tests/bridge.
using System;
using System.Runtime.InteropServices;

namespace KelvroBridge
{
    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
    public struct FindData
    {
        public uint Attributes;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 260)] public string FileName;
    }

    public static class SyncNative
    {
        const string Lib = "netgate130-64_unicode_ap.dll";

        public const uint WaitObject0 = 0, WaitIoCompletion = 0xC0;

        [DllImport(Lib)] public static extern uint netgate_WaitSemaphore(IntPtr semaphore);
        [DllImport(Lib)] public static extern uint netgate_WaitSemaphoreTaken(IntPtr semaphore, uint milliseconds);
        [DllImport(Lib)] public static extern int netgate_TakeSemaphore(IntPtr semaphore);
        [DllImport(Lib)] public static extern int netgate_ReleaseSemaphore(IntPtr semaphore);
        [DllImport(Lib)] public static extern uint netgate_CurrentThreadId();
        [DllImport(Lib)] public static extern int netgate_PostThreadNull(uint threadId);
        [DllImport(Lib)] public static extern uint netgate_GetLastError();
        [DllImport(Lib, CharSet = CharSet.Unicode)] public static extern IntPtr netgate_LoadLibraryW(string name);
        [DllImport(Lib, CharSet = CharSet.Ansi)] public static extern IntPtr netgate_GetProcAddress(IntPtr module, string name);
        [DllImport(Lib)] public static extern int netgate_FreeLibrary(IntPtr module);
        [DllImport(Lib)] public static extern IntPtr netgate_CallPointerFunction(IntPtr function);
        [DllImport(Lib, CharSet = CharSet.Unicode)] public static extern int netgate_DeleteOwnFile(string path);
        [DllImport(Lib, CharSet = CharSet.Unicode)] public static extern IntPtr netgate_LoadEngineCopy(string folder, string engine, string copy);
        [DllImport(Lib, CharSet = CharSet.Unicode)] public static extern IntPtr netgate_FindFirstFileW(string pattern, ref FindData data);
        [DllImport(Lib, CharSet = CharSet.Unicode)] public static extern int netgate_FindNextFileW(IntPtr find, ref FindData data);
        [DllImport(Lib)] public static extern int netgate_FindClose(IntPtr find);
        [DllImport(Lib)] public static extern int netgate_JoinRuntime();
        [DllImport(Lib)] public static extern int netgate_gisalpha(uint unit);
        [DllImport(Lib)] public static extern int netgate_gisdigit(uint unit);

        public static readonly IntPtr InvalidHandle = new IntPtr(-1);
    }
}
