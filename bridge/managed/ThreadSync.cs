// Synchronisation threads: a dedicated .NET thread per interpreter thread
// that serves the interpreter's requests one at a time, and the loop that
// also serves an interpreter's nested requests on a .NET thread that called
// into the interpreter (SyncRequests.cs).
//
// Both sides use the interpreter's ThreadMap and its two semaphores: the
// interpreter writes a request and its code, releases `net_wait` and waits on
// `net_done`; this side waits on `net_wait`, serves, writes the reply code
// (request + 1) and releases `net_done`. No lock of our own is taken.
//
// Choices where the design leaves them open:
// - Code 11 (stack section) writes its reply 12 last and does not release
//   `net_done`; the interpreter learns of completion from the code word.
// - An exception other than a thread abort that ends the loop of a
//   synchronisation thread is written as error lines and the thread waits
//   again (unhandled, it would end the whole process).
// - The thread is a background thread, so that a host's exit is not held by
//   a thread waiting for the next request; its waits are ones the runtime can
//   interrupt (Wait), so that the runtime's end of the process (a thread
//   abort at the end of Main, a suspension at Environment.Exit) reaches it
//   wherever it waits, idle or inside a callback.
// - Once the process (or the domain) is ending, a thread abort is never
//   reset: the runtime waits for the thread to end.
//
// Workers of the requests live with their subsystems and plug in by name as
// partial methods (SyncWorkers.cs); one that is not built leaves the
// request's outputs zero. StartSync stays a real frame (stack sections look
// for it). Tested by tests/bridge/bridge_sync_test.cpp.
using System;
using System.Diagnostics;
using System.Runtime.CompilerServices;
using System.Threading;
using KelvroBridge;
using L = KelvroBridge.ThreadMapLayout;

public partial class ThreadSync
{
    IntPtr _skelvro;
    IntPtr _map;
    Thread _thread;
    ToKelvroDelegates _delegates;

    public const string GenericError = "Generic Kelvro APL runtime error: ";
    public const string OutOfScope = "Attempt to use object out of scope";

    // Request loops (Loop) this thread is inside: a synchronisation thread's
    // own, or a callback's on any .NET thread.
    [ThreadStatic] static int loops;

    /// <summary>True on a thread inside a request loop, whose frames around
    /// the request are the bridge's managed frames.</summary>
    internal static bool Serving { get { return loops > 0; } }

    // How long a thread aborted inside a nested request waits for the
    // interpreter to read that request's 31 before it writes the reply of
    // the request it was serving (ServeInvokeMethod).
    const int AbortReportMs = 10000;

    public ThreadSync(IntPtr skelvro, IntPtr map)
    {
        _skelvro = skelvro;
        _map = map;
        string name = String.Format("KelvroSyncThread#{0:X}", L.ReadInt(map, L.ThreadNumber));
        _thread = new Thread(StartSync);
        _thread.Name = name;
        _thread.IsBackground = true;
        _thread.Start();
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    void StartSync()
    {
        try
        {
            _delegates = new ToKelvroDelegates(_skelvro);
            L.WriteLong(_map, L.Delegates, Handles.SaveObject(_delegates));
            L.WriteLong(_map, L.CallIns, _delegates.GetThunks());
            L.WriteInt(_map, L.OsThread, (int)SyncNative.netgate_CurrentThreadId());
            for (;;)
            {
                try
                {
                    bool abortedEnd;
                    Loop(_skelvro, _map, null, null, out abortedEnd);
                    if (abortedEnd) return;
                }
                catch (ThreadAbortException)
                {
                    throw;
                }
                catch (Exception e)
                {
                    ExceptionLines.Display(_skelvro, e);
                }
            }
        }
        catch (ThreadAbortException)
        {
            // ends the thread quietly
        }
    }

    /// <summary>Aborts the thread and wakes its wait; with the delete flag
    /// hands its call-in table back. 1 when the thread ended within 2000 ms,
    /// or within 2000 ms more after a WM_NULL to its OS thread; else 0.
    /// The abort itself ends a wait of the thread (Wait), so the release made
    /// to wake it may be left untaken: once the thread has ended, a release
    /// left on `net_wait` is taken back, so that it cannot wake a later
    /// thread of the record for a request nobody made.</summary>
    public int Abort(int deleteFlag)
    {
        IntPtr wait = L.ReadPtr(_map, L.NetWait);
        _thread.Abort();
        SyncNative.netgate_ReleaseSemaphore(wait);
        if (deleteFlag != 0)
        {
            ToKelvroDelegates d = _delegates;
            if (d != null) d.Free();
            Handles.DeleteSavedObject(L.ReadLong(_map, L.Delegates));
            L.WriteLong(_map, L.Delegates, 0);
        }
        bool ended = _thread.Join(2000);
        if (!ended)
        {
            SyncNative.netgate_PostThreadNull((uint)L.ReadInt(_map, L.OsThread));
            ended = _thread.Join(2000);
        }
        if (!ended) return 0;
        SyncNative.netgate_TakeSemaphore(wait);
        return 1;
    }

    /// <summary>Serves requests until a callback ends (codes 3 and 42), whose
    /// result it returns; a synchronisation thread's own loop never ends
    /// otherwise. `function` and `resultType` belong to the callback this
    /// loop serves (null on a synchronisation thread).</summary>
    public static object ThreadLoop(IntPtr skelvro, IntPtr map, string function, Type resultType)
    {
        bool abortedEnd;
        return Loop(skelvro, map, function, resultType, out abortedEnd);
    }

    // abortedEnd: the loop ended because the thread was aborted inside a
    // method call (code 31 after code 21).
    static object Loop(IntPtr skelvro, IntPtr map, string function, Type resultType, out bool abortedEnd)
    {
        abortedEnd = false;
        loops++;
        try
        {
            for (;;)
            {
                Wait(L.ReadPtr(map, L.NetWait));
                int code = L.ReadInt(map, L.Code);
                switch (code)
                {
                    case SyncCode.CallbackEnd:
                        return EndCallback(skelvro, map, function, resultType);
                    case SyncCode.CallbackResult:
                        return CallbackResult(skelvro, map, resultType);
                    case SyncCode.CallbackFailed:
                        throw FailedCallback(map, function);
                    case SyncCode.StackSection:
                        // The block first, the reply code last; no release.
                        L.WritePtr(map, L.Result, ExceptionSupport.NamesToPock(skelvro,
                            ExceptionSupport.Section(ExceptionSupport.GenerateStack(), (int)L.ReadLong(map, L.Parameter))));
                        L.WriteInt(map, L.Code, SyncCode.StackSection + 1);
                        break;
                    case SyncCode.InvokeMethod:
                        if (ServeInvokeMethod(skelvro, map, function != null))
                        {
                            abortedEnd = true;
                            return null;
                        }
                        break;
                    case SyncCode.InvokeProperty:
                    case SyncCode.InvokePropertySet:
                        Serve_InvokePropMatch(skelvro, map);
                        CompleteRecord(L.ReadPtr(map, L.Call));
                        Reply(map, SyncCode.InvokeProperty + 1);
                        break;
                    case SyncCode.CallEvent:
                        Serve_CallEvent(skelvro, map);
                        CompleteRecord(L.ReadPtr(map, L.Call));
                        Reply(map, code + 1);
                        break;
                    case SyncCode.Destroy:
                        ToKelvroDelegates.DestroyHandle(L.ReadLong(map, L.Target), 1);
                        Reply(map, code + 1);
                        break;
                    case SyncCode.GetField: Serve_GetField(skelvro, map); Reply(map, code + 1); break;
                    case SyncCode.SetField: Serve_SetField(skelvro, map); Reply(map, code + 1); break;
                    case SyncCode.GetProperty: Serve_GetProperty(skelvro, map); Reply(map, code + 1); break;
                    case SyncCode.SetProperty: Serve_SetProperty(skelvro, map); Reply(map, code + 1); break;
                    case SyncCode.NewObject: Serve_Load(skelvro, map); Reply(map, code + 1); break;
                    case SyncCode.TextOf: Serve_ToString(skelvro, map); Reply(map, code + 1); break;
                    case SyncCode.Ole: Serve_OleOp(skelvro, map); Reply(map, code + 1); break;
                    case SyncCode.BaseConstructor: Serve_CallBaseConstructor(skelvro, map); Reply(map, code + 1); break;
                    case SyncCode.EnumeratorCreate: Serve_EnumeratorCreate(skelvro, map); Reply(map, code + 1); break;
                    case SyncCode.EnumeratorGetAll: Serve_EnumeratorGetAll(skelvro, map); Reply(map, code + 1); break;
                    default:
                        break;  // not a request: the record stays as it is
                }
            }
        }
        finally
        {
            loops--;
        }
    }

    // Code 21; true when this thread was aborted during the call, and the
    // loop ends.
    // - Aborted in this call's own frames: the worker has reported it (code
    //   31, the record marked aborted and served, the interpreter woken once)
    //   and no reply follows. A synchronisation thread ends; a .NET thread
    //   serving a nested request of its callback resets the abort (unless the
    //   process is ending) and leaves the callback (null).
    // - Returned with 31 at 16: the call made a callback, and a nested request
    //   of it was aborted and answered 31. The interpreter then waits twice,
    //   for that request and for this one: the reply 22 follows, but only once
    //   the interpreter has taken the release of the 31 and waits again, so
    //   the 22 cannot overwrite the 31 before it is read. When the interpreter
    //   does not come back within AbortReportMs the 22 is not written: it
    //   would still overwrite an unread 31.
    // The record's completion goes to the record of this call, read before
    // the call: a nested request puts its own at 272.
    static bool ServeInvokeMethod(IntPtr skelvro, IntPtr map, bool callback)
    {
        IntPtr record = L.ReadPtr(map, L.Call);
        try
        {
            Serve_InvokeMethodMatch(skelvro, map);
        }
        catch (ThreadAbortException)
        {
            if (L.ReadInt(map, L.Code) != SyncCode.Aborted) RequestReplies.SyncAbortThread(map);
            if (!callback || Environment.HasShutdownStarted) throw;
            Thread.ResetAbort();
            return true;
        }
        CompleteRecord(record);
        if (L.ReadInt(map, L.Code) != SyncCode.Aborted)
        {
            Reply(map, SyncCode.InvokeMethod + 1);
            return false;
        }
        if (AbortReportTaken(L.ReadPtr(map, L.NetDone))) Reply(map, SyncCode.InvokeMethod + 1);
        return true;
    }

    // True once every release of `done` has been taken and the interpreter
    // waits on it again (within AbortReportMs).
    static bool AbortReportTaken(IntPtr done)
    {
        Stopwatch clock = Stopwatch.StartNew();
        for (;;)
        {
            long left = AbortReportMs - clock.ElapsedMilliseconds;
            if (left <= 0) return false;
            uint found = SyncNative.netgate_WaitSemaphoreTaken(done, (uint)left);
            if (found != SyncNative.WaitIoCompletion) return found == SyncNative.WaitObject0;
        }
    }

    /// <summary>Takes one count of the semaphore. The runtime can interrupt
    /// the wait (a thread abort, the suspension of an ending process) and acts
    /// on it as the native call returns; after anything else that interrupts
    /// it the wait goes on.</summary>
    internal static void Wait(IntPtr semaphore)
    {
        while (SyncNative.netgate_WaitSemaphore(semaphore) == SyncNative.WaitIoCompletion) { }
    }

    static void Reply(IntPtr map, int code)
    {
        L.WriteInt(map, L.Code, code);
        SyncNative.netgate_ReleaseSemaphore(L.ReadPtr(map, L.NetDone));
    }

    // The two-phase record (at 272) has been served.
    static void CompleteRecord(IntPtr record)
    {
        if (record != IntPtr.Zero) L.WriteLong(record, NetFromApl.Done, 1);
    }

    static object ConvertResult(IntPtr skelvro, IntPtr map, Type resultType)
    {
        IntPtr block = L.ReadPtr(map, L.Result);
        return PockConversion.PockToType(skelvro, block, -1, resultType ?? typeof(object));
    }

    // Code 3: the callback failed (180 nonzero: the exception at 128) or
    // returns the block at 72. After the reply the interpreter acknowledges.
    static object EndCallback(IntPtr skelvro, IntPtr map, string function, Type resultType)
    {
        Exception failure = null;
        object result = null;
        if (L.ReadInt(map, L.ResultCode) != 0)
        {
            // A failure without an exception object is still a failure.
            failure = Handles.GetSavedObject(L.ReadLong(map, L.Exception)) as Exception ??
                      new Exception(GenericError + function);
        }
        else
        {
            try { result = ConvertResult(skelvro, map, resultType); }
            catch (Exception e) { failure = e; }
        }
        Reply(map, SyncCode.CallbackDone);
        Wait(L.ReadPtr(map, L.NetWait));
        if (failure != null) throw failure;
        return result;
    }

    // Code 42: the result at 72, no acknowledgement.
    static object CallbackResult(IntPtr skelvro, IntPtr map, Type resultType)
    {
        Exception failure = null;
        object result = null;
        try { result = ConvertResult(skelvro, map, resultType); }
        catch (Exception e) { failure = e; }
        Reply(map, SyncCode.CallbackDone);
        if (failure != null) throw failure;
        return result;
    }

    // Code 29: the status at 248 (reset to 0) says why; no reply.
    static Exception FailedCallback(IntPtr map, string function)
    {
        int status = L.ReadInt(map, L.Status);
        L.WriteInt(map, L.Status, 0);
        if (status == -2) return new Exception(OutOfScope);
        if (status == -1) return new MissingMethodException("Method not found: " + function);
        return new Exception(GenericError + function);
    }
}
