// Managed fixtures of the synchronisation-thread tests: calls from .NET into
// the interpreter (SyncCall, SyncAccessField) with their outcome kept as text,
// an object whose Dispose calls back (so that a synchronisation thread serving
// code 27 makes a callback), a method that waits to be aborted and one that
// calls back and then waits at a gate (with the record fields of a call of
// each), and the name of a synchronisation thread. Every method takes and
// returns 64-bit integers; texts pass as UTF-16 pointers.
using System;
using System.Collections;
using System.Reflection;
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

    // ---- requests of the exported-workspace runtime ----

    public static long CreateInstance(long skelvro, long table, long template)
    {
        return ThreadSync.SyncCreateInstance(new IntPtr(skelvro), new IntPtr(table), template, 0, 0);
    }

    public static long Load(long skelvro, long table)
    {
        return ThreadSync.SyncLoad(new IntPtr(skelvro), new IntPtr(table), IntPtr.Zero);
    }

    public static long Unload(long skelvro, long table, long domain, long assembly)
    {
        ThreadSync.SyncUnloadDomain(new IntPtr(skelvro), new IntPtr(table), Text(domain), Text(assembly));
        return 1;
    }

    // ---- targets of the requests a synchronisation thread serves ----

    /// <summary>A new SyncTarget.</summary>
    public static long NewTarget() { return Handles.SaveObject(new SyncTarget()); }
    public static long TargetType() { return Handles.SaveObject(typeof(SyncTarget)); }
    public static long FieldList() { return Handles.SaveObject(new FieldInfo[] { typeof(SyncTarget).GetField("Field") }); }
    public static long PropertyList() { return Handles.SaveObject(new PropertyInfo[] { typeof(SyncTarget).GetProperty("Prop") }); }
    /// <summary>Candidate lists after a find phase: Answer(), the getter or the setter of Prop.</summary>
    public static long AnswerList() { return Handles.SaveObject(new MethodBase[] { typeof(SyncTarget).GetMethod("Answer") }); }
    public static long GetterList() { return Handles.SaveObject(new MethodBase[] { typeof(SyncTarget).GetProperty("Prop").GetGetMethod() }); }
    public static long SetterList() { return Handles.SaveObject(new MethodBase[] { typeof(SyncTarget).GetProperty("Prop").GetSetMethod() }); }
    /// <summary>A one-argument array for an invoke phase.</summary>
    public static long OneArgument(long v) { return Handles.SaveObject(new object[] { (int)v }); }
    public static long TargetField(long h) { return ((SyncTarget)Handles.GetSavedObject(h)).Field; }
    public static long TargetProp(long h) { return ((SyncTarget)Handles.GetSavedObject(h)).Prop; }
    /// <summary>Releases the handle; what it held as an integer (-1: not an
    /// integer, -2: a SyncTarget, -3: an enumerator, -4: an exception).</summary>
    public static long TakeInt(long h)
    {
        object o = Handles.DeleteSavedObject(h);
        if (o is int) return (int)o;
        if (o is SyncTarget) return -2;
        if (o is System.Collections.IEnumerator) return -3;
        if (o is Exception) return -4;
        return -1;
    }

    // ---- a method call that is aborted while it runs ----

    static int entered;
    static Thread blocked;

    /// <summary>The method list of Block, for the two-phase record.</summary>
    public static long BlockCandidates()
    {
        return Handles.SaveObject(new MethodBase[] { typeof(SyncFixtures).GetMethod("Block") });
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

    /// <summary>Call (no result type) on a managed thread of its own, which
    /// another managed thread aborts once it is inside Block; 1 when both
    /// threads ended (each within 10 s).</summary>
    public static long CallAndAbortInBlock(long skelvro, long table, long name)
    {
        int before = Thread.VolatileRead(ref entered);
        Thread caller = new Thread(() => Call(skelvro, table, name, 0, 0));
        Thread aborter = new Thread(() =>
        {
            for (int i = 0; i < 10000 && Thread.VolatileRead(ref entered) == before; i++) Thread.Sleep(1);
            if (Thread.VolatileRead(ref entered) != before) blocked.Abort();
        });
        caller.Start();
        aborter.Start();
        bool ended = caller.Join(10000);
        return aborter.Join(10000) && ended ? 1 : 0;
    }

    // ---- a method call that calls back into the interpreter ----

    static IntPtr callsBackSkelvro, callsBackTable;
    static readonly ManualResetEvent gate = new ManualResetEvent(true);
    static int callsBackReturned;

    /// <summary>What CallsBack calls with; with `closed` nonzero it waits
    /// after its callback until OpenGate.</summary>
    public static long PrepareCallsBack(long skelvro, long table, long closed)
    {
        callsBackSkelvro = new IntPtr(skelvro);
        callsBackTable = new IntPtr(table);
        if (closed != 0) gate.Reset();
        else gate.Set();
        return 1;
    }

    public static long OpenGate()
    {
        gate.Set();
        return 1;
    }

    /// <summary>The method list of CallsBack, for the two-phase record.</summary>
    public static long CallsBackCandidates()
    {
        return Handles.SaveObject(new MethodBase[] { typeof(SyncFixtures).GetMethod("CallsBack") });
    }

    /// <summary>Calls the interpreter function "Nested" (its outcome is kept),
    /// then waits at the gate (10 s at most) and counts its return.</summary>
    public static void CallsBack()
    {
        try
        {
            Keep(Describe(ThreadSync.SyncCall(callsBackSkelvro, 7, 3, callsBackTable, "Nested", null, null, null)));
        }
        catch (Exception e)
        {
            Keep(e.GetType().FullName + ": " + e.Message);
        }
        gate.WaitOne(10000);
        Interlocked.Increment(ref callsBackReturned);
    }

    /// <summary>How many times CallsBack has returned.</summary>
    public static long CallsBackReturned() { return Thread.VolatileRead(ref callsBackReturned); }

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

// The object the requests of a synchronisation thread work on.
public class SyncTarget : IEnumerable
{
    public int Field = 5;
    int prop = 7;
    public int Prop { get { return prop; } set { prop = value; } }
    public int Answer() { return 42; }
    public override string ToString() { return "target"; }
    public IEnumerator GetEnumerator() { return new object[] { 1, 2, 3 }.GetEnumerator(); }
}
