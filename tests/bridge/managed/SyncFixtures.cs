// Managed fixtures of the synchronisation-thread tests: calls from .NET into
// the interpreter (SyncCall, SyncAccessField) with their outcome kept as text,
// an object whose Dispose calls back (so that a synchronisation thread serving
// code 27 makes a callback), a method that waits to be aborted (with the
// record fields of a call of it), and the name of a synchronisation thread. Every
// method takes and returns 64-bit integers; texts pass as UTF-16 pointers.
using System;
using System.Runtime.InteropServices;
using System.Threading;
using KelvroBridge;

public static class SyncFixtures
{
    static string lastOutcome = "";

    static Type ResultType(long code)
    {
        switch (code)
        {
            case 1: return typeof(int);
            case 2: return typeof(string);
            case 3: return typeof(double);
            default: return null;
        }
    }

    static string Describe(object o)
    {
        return o == null ? "ok:null" : "ok:" + o.GetType().FullName + ":" + Convert.ToString(o, System.Globalization.CultureInfo.InvariantCulture);
    }

    static string Text(long p) { return p == 0 ? null : Marshal.PtrToStringUni(new IntPtr(p)); }

    static long Keep(string s)
    {
        lastOutcome = s;
        return s.StartsWith("ok:") ? 1 : 0;
    }

    /// <summary>SyncCall(instance 7, class 3, the given table) of the named
    /// function; 1 on success, 0 when it threw. The outcome is kept.</summary>
    public static long Call(long skelvro, long table, long name, long property, long resultType)
    {
        try
        {
            object r = ThreadSync.SyncCall(new IntPtr(skelvro), 7, 3, new IntPtr(table), Text(name), Text(property),
                                           new object[] { 1, "two" }, ResultType(resultType));
            return Keep(Describe(r));
        }
        catch (Exception e)
        {
            return Keep(e.GetType().FullName + ": " + e.Message);
        }
    }

    /// <summary>SyncAccessField of the named field (reading, value null).</summary>
    public static long AccessField(long skelvro, long table, long name, long resultType)
    {
        try
        {
            object r = ThreadSync.SyncAccessField(new IntPtr(skelvro), 7, 3, new IntPtr(table), Text(name), null,
                                                  ResultType(resultType));
            return Keep(Describe(r));
        }
        catch (Exception e)
        {
            return Keep(e.GetType().FullName + ": " + e.Message);
        }
    }

    /// <summary>Copies the last outcome (of any thread) into the buffer; its length.</summary>
    public static long Outcome(long buffer, long units)
    {
        string s = lastOutcome ?? "";
        int n = (int)Math.Min(s.Length, units - 1);
        Marshal.Copy(s.ToCharArray(), 0, new IntPtr(buffer), n);
        Marshal.WriteInt16(new IntPtr(buffer), n * 2, 0);
        return n;
    }

    /// <summary>A handle to an object whose Dispose calls the named function.</summary>
    public static long NewCallingDisposable(long skelvro, long table, long name, long resultType)
    {
        return Handles.SaveObject(new CallingDisposable(skelvro, table, Text(name), resultType));
    }

    /// <summary>The name of the synchronisation thread behind a ThreadSync
    /// handle, copied into the buffer; its length (-1 without one).</summary>
    public static long ThreadName(long syncHandle, long buffer, long units)
    {
        ThreadSync sync = Handles.GetSavedObject(syncHandle) as ThreadSync;
        if (sync == null) return -1;
        Thread t = (Thread)typeof(ThreadSync).GetField("_thread", System.Reflection.BindingFlags.NonPublic |
                                                       System.Reflection.BindingFlags.Instance).GetValue(sync);
        string s = t.Name ?? "";
        int n = (int)Math.Min(s.Length, units - 1);
        Marshal.Copy(s.ToCharArray(), 0, new IntPtr(buffer), n);
        Marshal.WriteInt16(new IntPtr(buffer), n * 2, 0);
        return n;
    }

    // ---- a method call that is aborted while it runs ----

    static int entered;
    static Thread blocked, caller;

    /// <summary>The method list of Block, for the two-phase record.</summary>
    public static long BlockCandidates()
    {
        return Handles.SaveObject(new System.Reflection.MethodBase[] { typeof(SyncFixtures).GetMethod("Block") });
    }

    /// <summary>An empty argument array, for the two-phase record.</summary>
    public static long NoArguments() { return Handles.SaveObject(new object[0]); }

    /// <summary>Counts its entry and waits to be aborted (10 s at most).</summary>
    public static void Block()
    {
        blocked = Thread.CurrentThread;
        Interlocked.Increment(ref entered);
        Thread.Sleep(10000);
    }

    /// <summary>How many times Block has been entered.</summary>
    public static long Entered() { return Thread.VolatileRead(ref entered); }

    /// <summary>Aborts the thread last seen inside Block.</summary>
    public static long AbortBlocked()
    {
        blocked.Abort();
        return 1;
    }

    /// <summary>Call (result type none) on a managed thread of its own.</summary>
    public static long StartCallThread(long skelvro, long table, long name)
    {
        caller = new Thread(() => Call(skelvro, table, name, 0, 0));
        caller.Start();
        return 1;
    }

    /// <summary>Waits up to 10 s for that thread; 1 when it ended.</summary>
    public static long JoinCallThread() { return caller.Join(10000) ? 1 : 0; }

    sealed class CallingDisposable : IDisposable
    {
        readonly long skelvro, table, resultType;
        readonly string name;

        public CallingDisposable(long skelvro, long table, string name, long resultType)
        {
            this.skelvro = skelvro;
            this.table = table;
            this.name = name;
            this.resultType = resultType;
        }

        public void Dispose()
        {
            try
            {
                object r = ThreadSync.SyncCall(new IntPtr(skelvro), 7, 3, new IntPtr(table), name, null, null,
                                               ResultType(resultType));
                Keep(Describe(r));
            }
            catch (Exception e)
            {
                Keep(e.GetType().FullName + ": " + e.Message);
            }
        }
    }
}

// Loops for the benchmark of calls from .NET into the interpreter: n calls
// through ToKelvro.Call, and n calls of a C# delegate, as the reference.
public static class SyncBenchFixtures
{
    static ToKelvro caller;
    static Func<object, object> target = o => o;

    public static long CallLoop(long skelvro, long table, long n)
    {
        if (caller == null) caller = new ToKelvro(new IntPtr(skelvro), new IntPtr(table), 1, 0);
        for (long i = 0; i < n; i++) caller.Call("F", null, 0, null, null);
        return n;
    }

    public static long DelegateLoop(long n)
    {
        object last = null;
        for (long i = 0; i < n; i++) last = target(last);
        return last == null ? n : 0;
    }
}
