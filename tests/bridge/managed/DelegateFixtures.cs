// Managed fixtures of the delegate and event tests: delegate types of every
// shape the emitted target classes must follow, objects with events (an
// EventHandler event, an event with its own arguments type and Raise method, a
// static event, a Raise method that throws), an object without events, and
// helpers that make delegates through the bridge, invoke them and describe
// what came back. Every method takes and returns 64-bit integers; texts pass
// as UTF-16 pointers, outcomes are kept and read back with Outcome.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Threading;
using KelvroBridge;

namespace Fixture.Shapes
{
    public delegate void NoArgs();
    public delegate int OneInt(int x);
    public delegate string Three(int a, string b, double c);
    public delegate object ReferenceResult(object o);
    public delegate void ByReference(ref int x, out string y);
    public delegate double WrongForTarget(string s);

    public class Outer
    {
        public delegate int Nested(int x);
    }

    // Two delegate types whose names map to one class name.
    public class Clash
    {
        public delegate int D(int x);
    }

    public delegate string Clash_D(string s);
}

namespace Fixture.Events
{
    public class ValueEventArgs : EventArgs
    {
        public readonly int Value;
        public readonly string Label;
        public ValueEventArgs(int value) { Value = value; Label = ""; }
        public ValueEventArgs(int value, string label) { Value = value; Label = label; }
    }

    public delegate string ValueHandler(object sender, ValueEventArgs e);

    public class Base
    {
        public event EventHandler Click;
        public static event EventHandler Tick;

        public int ClickHandlers { get { return Click == null ? 0 : Click.GetInvocationList().Length; } }
        public static int TickHandlers { get { return Tick == null ? 0 : Tick.GetInvocationList().Length; } }
        public static void ClearTick() { Tick = null; }
        public void FireClick() { if (Click != null) Click(this, EventArgs.Empty); }
    }

    // Click and Tick are inherited.
    public class Widget : Base
    {
        public event ValueHandler Changed;
        public event EventHandler Closed;   // no Raise method

        public int ChangedHandlers { get { return Changed == null ? 0 : Changed.GetInvocationList().Length; } }
        public int ClosedHandlers { get { return Closed == null ? 0 : Closed.GetInvocationList().Length; } }

        public string RaiseChanged(object sender, ValueEventArgs e)
        {
            Fixtures_.LastRaised = e.Value + ":" + e.Label;
            return Changed == null ? "none" : Changed(sender, e);
        }

        public void RaiseBoom(object sender, ValueEventArgs e) { throw new InvalidOperationException("boom " + e.Value); }
        public void RaiseCut(object sender, ValueEventArgs e) { throw new Exception("DEBUG CUTSTACK here"); }
        public void RaiseReset(object sender, ValueEventArgs e) { throw new Exception("DEBUG RESET here"); }
        // Its arguments type has no constructor that takes a text.
        public void RaiseText(object sender, EventArgs e) { }
    }

    public class Plain
    {
        public int Echo(int x) { return x; }
    }

    // An object behind an interpreter instance: a method named like the function.
    public class Target
    {
        public int Twice(int x) { return 2 * x; }
        public static int Thrice(int x) { return 3 * x; }
        public string Label(string s) { return "<" + s + ">"; }
    }

    static class Fixtures_
    {
        public static string LastRaised = "";
    }
}

public static class DelegateFixtures
{
    static string lastOutcome = "";

    static string Text(long p) { return p == 0 ? null : Marshal.PtrToStringUni(new IntPtr(p)); }

    static long Keep(string s)
    {
        lastOutcome = s;
        return s.StartsWith("ok:") ? 1 : 0;
    }

    static string Describe(object o)
    {
        if (o == null) return "null";
        if (o is Type) return "Type " + o;
        if (o is MethodInfo) return "Method " + o;
        if (o is Exception) return o.GetType().Name + " " + ((Exception)o).Message;
        object[] array = o as object[];
        if (array != null)
        {
            string[] items = new string[array.Length];
            for (int i = 0; i < array.Length; i++) items[i] = Describe(array[i]);
            return "[" + String.Join(",", items) + "]";
        }
        return o.GetType().Name + " " + Convert.ToString(o, System.Globalization.CultureInfo.InvariantCulture);
    }

    /// <summary>Copies the last outcome into the buffer; its length.</summary>
    public static long Outcome(long buffer, long units)
    {
        int n = (int)Math.Min(units, lastOutcome.Length);
        Marshal.Copy(lastOutcome.ToCharArray(), 0, new IntPtr(buffer), n);
        return n;
    }

    /// <summary>Describes the object of a handle (kept as the outcome).</summary>
    public static long DescribeHandle(long handle)
    {
        return Keep("ok:" + Describe(Handles.GetSavedObject(handle)));
    }

    static readonly Type[] types =
    {
        typeof(Fixture.Shapes.NoArgs), typeof(Fixture.Shapes.OneInt), typeof(Fixture.Shapes.Three),
        typeof(Fixture.Shapes.ReferenceResult), typeof(Fixture.Shapes.Outer.Nested), typeof(Func<int, string>),
        typeof(Fixture.Shapes.ByReference), typeof(Fixture.Shapes.WrongForTarget), typeof(Fixture.Shapes.Clash.D),
        typeof(Fixture.Shapes.Clash_D), typeof(EventHandler),
    };

    /// <summary>A new handle to delegate type k of the table above.</summary>
    public static long TypeHandle(long k) { return Handles.SaveObject(types[k]); }

    /// <summary>A delegate of type k for the function: a handle, 0 for none.</summary>
    public static long Make(long skelvro, long k, long instance, long klass, long name)
    {
        try
        {
            Delegate d = DelegateFactory.CreateNamedDelegate(new IntPtr(skelvro), instance, klass, types[k], Text(name));
            Keep(d == null ? "ok:null" : "ok:" + d.GetType().Name);
            return Handles.SaveObject(d);
        }
        catch (Exception e)
        {
            Keep(e.GetType().FullName + ": " + e.Message);
            return 0;
        }
    }

    /// <summary>Invokes the delegate with the fixed arguments of its type;
    /// the result is described in the outcome. 1 when it returned.</summary>
    public static long Invoke(long handle)
    {
        Delegate d = Handles.GetSavedObject(handle) as Delegate;
        try
        {
            object r;
            if (d is Fixture.Shapes.NoArgs) { ((Fixture.Shapes.NoArgs)d)(); r = "void"; }
            else if (d is Fixture.Shapes.OneInt) r = ((Fixture.Shapes.OneInt)d)(5);
            else if (d is Fixture.Shapes.Three) r = ((Fixture.Shapes.Three)d)(1, "two", 3.5);
            else if (d is Fixture.Shapes.ReferenceResult) r = ((Fixture.Shapes.ReferenceResult)d)(new Fixture.Events.Plain());
            else if (d is Fixture.Shapes.Outer.Nested) r = ((Fixture.Shapes.Outer.Nested)d)(6);
            else if (d is Func<int, string>) r = ((Func<int, string>)d)(7);
            else if (d is Fixture.Shapes.ByReference)
            {
                int x = 8;
                string y;
                ((Fixture.Shapes.ByReference)d)(ref x, out y);
                r = "x=" + x + " y=" + (y ?? "null");
            }
            else if (d is Fixture.Shapes.Clash.D) r = ((Fixture.Shapes.Clash.D)d)(9);
            else if (d is Fixture.Shapes.Clash_D) r = ((Fixture.Shapes.Clash_D)d)("ten");
            else r = d.DynamicInvoke();
            return Keep("ok:" + Describe(r));
        }
        catch (Exception e)
        {
            return Keep(e.GetType().FullName + ": " + e.Message);
        }
    }

    /// <summary>The name of the class the delegate calls into, and whether
    /// its method is the emitted "Invoke" with the delegate's parameter names,
    /// in the outcome.</summary>
    public static long TargetClass(long handle)
    {
        Delegate d = Handles.GetSavedObject(handle) as Delegate;
        MethodInfo m = d.Method;
        List<string> names = new List<string>();
        foreach (ParameterInfo p in m.GetParameters()) names.Add(p.Name + (p.IsOut ? "/out" : "") + (p.IsIn ? "/in" : ""));
        string module = d.Target.GetType().Module.ScopeName;
        return Keep("ok:" + d.Target.GetType().FullName + " " + m.Name + "(" + String.Join(",", names) + ") " +
                    (m.IsFamily ? "family" : "other") + " " + module + " " + d.Target.GetType().Assembly.GetName().Name);
    }

    /// <summary>The class of the delegate's target, as a handle.</summary>
    public static long TargetType(long handle)
    {
        return Handles.SaveObject(((Delegate)Handles.GetSavedObject(handle)).Target.GetType());
    }

    public static long EmittedCount() { return DelegateFactory.EmittedCount; }

    // ---- events ----

    public static long NewWidget() { return Handles.SaveObject(new Fixture.Events.Widget()); }
    public static long NewPlain() { return Handles.SaveObject(new Fixture.Events.Plain()); }
    public static long NewTarget() { return Handles.SaveObject(new Fixture.Events.Target()); }

    /// <summary>Handlers attached: Click, Changed, Closed, static Tick.</summary>
    public static long HandlerCounts(long widget)
    {
        Fixture.Events.Widget w = (Fixture.Events.Widget)Handles.GetSavedObject(widget);
        return w.ClickHandlers * 1000 + w.ChangedHandlers * 100 + w.ClosedHandlers * 10 + Fixture.Events.Base.TickHandlers;
    }

    public static long ClearStatic() { Fixture.Events.Base.ClearTick(); return 0; }

    /// <summary>The names of the delegates in an event table, and which
    /// function each calls, as the outcome; the number of entries.</summary>
    public static long TableEntries(long table)
    {
        System.Collections.Hashtable t = (System.Collections.Hashtable)Handles.GetSavedObject(table);
        List<string> keys = new List<string>();
        foreach (object k in t.Keys) keys.Add((string)k);
        keys.Sort(StringComparer.Ordinal);
        Keep("ok:" + String.Join(",", keys.ToArray()));
        return t.Count;
    }

    /// <summary>Raises Click (the handlers run on this thread).</summary>
    public static long FireClick(long widget)
    {
        try
        {
            ((Fixture.Events.Widget)Handles.GetSavedObject(widget)).FireClick();
            return Keep("ok:fired");
        }
        catch (Exception e)
        {
            return Keep(e.GetType().FullName + ": " + e.Message);
        }
    }

    /// <summary>Raises Changed(5, label) on a thread of its own and waits for
    /// it; the handler's result in the outcome.</summary>
    public static long RaiseOnOwnThread(long widget, long label)
    {
        Fixture.Events.Widget w = (Fixture.Events.Widget)Handles.GetSavedObject(widget);
        string l = Text(label);
        string outcome = null;
        Thread t = new Thread(() =>
        {
            try { outcome = "ok:" + w.RaiseChanged(w, new Fixture.Events.ValueEventArgs(5, l)); }
            catch (Exception e) { outcome = e.GetType().FullName + ": " + e.Message; }
        });
        t.Start();
        t.Join();
        return Keep(outcome);
    }

    public static long LastRaised() { return Keep("ok:" + Fixture.Events.Fixtures_Access.Last); }
}

namespace Fixture.Events
{
    public static class Fixtures_Access
    {
        public static string Last { get { return Fixtures_.LastRaised; } }
    }
}

// Loops for the delegate and event benchmarks (bench/bridge).
public static class DelegateBench
{
    static int counter;

    static void Count(object sender, EventArgs e) { counter++; }

    /// <summary>A widget with a C# handler on Click.</summary>
    public static long NewWidgetWithCSharpHandler()
    {
        Fixture.Events.Widget w = new Fixture.Events.Widget();
        w.Click += Count;
        return Handles.SaveObject(w);
    }

    /// <summary>Raises Click n times.</summary>
    public static long FireLoop(long widget, long n)
    {
        Fixture.Events.Widget w = (Fixture.Events.Widget)Handles.GetSavedObject(widget);
        for (long i = 0; i < n; i++) w.FireClick();
        return counter;
    }

    static int fresh;

    /// <summary>A new delegate type (int -> int) of a dynamic assembly of its
    /// own, which no target class has been emitted for yet: a handle.</summary>
    public static long NewDelegateType()
    {
        string name = "BenchDelegate" + (++fresh);
        System.Reflection.Emit.AssemblyBuilder a = AppDomain.CurrentDomain.DefineDynamicAssembly(
            new AssemblyName(name), System.Reflection.Emit.AssemblyBuilderAccess.Run);
        System.Reflection.Emit.TypeBuilder t = a.DefineDynamicModule(name).DefineType(
            "Bench." + name, TypeAttributes.Public | TypeAttributes.Sealed, typeof(MulticastDelegate));
        const MethodAttributes runtime = MethodAttributes.Public | MethodAttributes.HideBySig | MethodAttributes.Virtual;
        t.DefineConstructor(MethodAttributes.Public | MethodAttributes.RTSpecialName | MethodAttributes.SpecialName |
                            MethodAttributes.HideBySig, CallingConventions.Standard, new[] { typeof(object), typeof(IntPtr) })
            .SetImplementationFlags(MethodImplAttributes.Runtime | MethodImplAttributes.Managed);
        t.DefineMethod("Invoke", runtime, typeof(int), new[] { typeof(int) })
            .SetImplementationFlags(MethodImplAttributes.Runtime | MethodImplAttributes.Managed);
        return Handles.SaveObject(t.CreateType());
    }

    /// <summary>One delegate of the type for the function "F".</summary>
    public static long MakeOne(long skelvro, long type)
    {
        Delegate d = DelegateFactory.CreateNamedDelegate(new IntPtr(skelvro), 0, 3, (Type)Handles.GetSavedObject(type), "F");
        return d == null ? 0 : 1;
    }

    static int Twice(int x) { return 2 * x; }

    /// <summary>One C# delegate, made and dropped (the reference of the
    /// retained-memory benchmark).</summary>
    public static long MakeCSharpOne()
    {
        Func<int, int> d = (Func<int, int>)Delegate.CreateDelegate(typeof(Func<int, int>), typeof(DelegateBench).GetMethod(
            "Twice", BindingFlags.NonPublic | BindingFlags.Static));
        return d(1);
    }
}
