// Call-ins 61 and 62: a synchronisation thread for an interpreter thread's
// ThreadMap, and its end. Tested by tests/bridge/bridge_sync_test.cpp.
using System;
using KelvroBridge;
using L = KelvroBridge.ThreadMapLayout;

public partial class ToKelvroDelegates
{
    int Impl_CreateNetThread(IntPtr skelvro, IntPtr threadMap)
    {
        if (threadMap == IntPtr.Zero) return 0;
        ThreadSync sync = new ThreadSync(skelvro, threadMap);
        L.WriteLong(threadMap, L.SyncHandle, Handles.SaveObject(sync));
        return 1;
    }

    /// <summary>Takes and releases the handle at 32 and aborts its thread
    /// (delete flag at 248); 0 when the record has no thread.</summary>
    int Impl_AbortNetThread(IntPtr threadMap)
    {
        if (threadMap == IntPtr.Zero) return 0;
        ThreadSync sync = Handles.DeleteSavedObject(L.ReadLong(threadMap, L.SyncHandle)) as ThreadSync;
        L.WriteLong(threadMap, L.SyncHandle, 0);
        return sync == null ? 0 : sync.Abort(L.ReadInt(threadMap, L.Status));
    }
}
