// Managed helpers of the member-call tests: types and candidate lists by name
// (standing in for the member inquiry the interpreter would use), objects,
// Kelvro.ByRef values, scores asserted directly, and the workers called with
// a ThreadMap or a two-phase record. Texts cross as zero-terminated UTF-16
// pointers; every method takes and returns 64-bit integers.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.InteropServices;
using Kelvro;
using KelvroBridge;

public static class CallFixtures
{
    static string Text(long p) { return p == 0 ? null : Marshal.PtrToStringUni(new IntPtr(p)); }
    static IntPtr P(long p) { return new IntPtr(p); }

    /// <summary>A handle to the type of that name in the assembly file.</summary>
    public static long TypeIn(long path, long name)
    {
        return Handles.SaveObject(Assembly.LoadFrom(Text(path)).GetType(Text(name), true));
    }

    public static long SystemType(long name) { return Handles.SaveObject(Type.GetType(Text(name), true)); }

    public static long Count(long list) { return ((Array)Handles.GetSavedObject(list)).Length; }

    public static long AssemblyAt(long path) { return Handles.SaveObject(Assembly.LoadFrom(Text(path))); }

    // Declaration order, so that "the first candidate" is the first written.
    static int ByToken(MemberInfo a, MemberInfo b) { return a.MetadataToken.CompareTo(b.MetadataToken); }

    const BindingFlags All = BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static | BindingFlags.Instance;

    /// <summary>Candidates named so: kind 0 methods, 1 constructors (the name
    /// is not used), 2 properties, 3 fields.</summary>
    public static long Members(long type, long name, long kind)
    {
        Type t = (Type)Handles.GetSavedObject(type);
        string n = Text(name);
        switch (kind)
        {
            case 0:
                {
                    List<MethodInfo> r = new List<MethodInfo>(Array.FindAll(t.GetMethods(All), m => m.Name == n));
                    r.Sort(ByToken);
                    return Handles.SaveObject(r.ToArray());
                }
            case 1:
                {
                    List<ConstructorInfo> r = new List<ConstructorInfo>(t.GetConstructors(All));
                    r.Sort(ByToken);
                    return Handles.SaveObject(r.ToArray());
                }
            case 2: return Handles.SaveObject(Array.FindAll(t.GetProperties(All), p => p.Name == n));
            default: return Handles.SaveObject(Array.FindAll(t.GetFields(All), f => f.Name == n));
        }
    }

    /// <summary>The same list with a null candidate in front.</summary>
    public static long WithNullFirst(long list)
    {
        MethodBase[] l = (MethodBase[])Handles.GetSavedObject(list);
        MethodBase[] r = new MethodBase[l.Length + 1];
        Array.Copy(l, 0, r, 1, l.Length);
        return Handles.SaveObject(r);
    }

    public static long NewObject(long type) { return Handles.SaveObject(Activator.CreateInstance((Type)Handles.GetSavedObject(type), true)); }

    public static long NewByRef(long value) { return Handles.SaveObject(new ByRef((int)value, typeof(int))); }
    public static long NewTextByRef(long text) { return Handles.SaveObject(new ByRef(Text(text), typeof(string))); }
    public static long ByRefValue(long handle) { return Convert.ToInt64(((ByRef)Handles.GetSavedObject(handle)).Value); }

    public static long NewCelsius() { return Handles.SaveObject(new CallTargets.Celsius(100)); }
    public static long NewMood() { return Handles.SaveObject(CallTargets.Mood.Sad); }
    public static long NewInches() { return Handles.SaveObject(new CallTargets.Inches(24)); }

    /// <summary>Field or property value of an object, as a number.</summary>
    public static long Number(long obj, long member)
    {
        object o = Handles.GetSavedObject(obj);
        string n = Text(member);
        FieldInfo f = o.GetType().GetField(n, All);
        object v = f != null ? f.GetValue(o) : o.GetType().GetProperty(n, All).GetValue(o, null);
        return Convert.ToInt64(v);
    }

    /// <summary>Writes the object's text (its ToString, or a field's or
    /// property's) into the buffer; its length.</summary>
    public static long TextOf(long obj, long member, long buffer, long capacity)
    {
        object o = Handles.GetSavedObject(obj);
        string n = Text(member);
        if (n != null)
        {
            FieldInfo f = o.GetType().GetField(n, All);
            o = f != null ? f.GetValue(o) : o.GetType().GetProperty(n, All).GetValue(o, null);
        }
        string s = o == null ? "<null>" : o is Type ? ((Type)o).FullName : o.ToString();
        int k = Math.Min(s.Length, (int)capacity - 1);
        Marshal.Copy(s.ToCharArray(0, k), 0, P(buffer), k);
        Marshal.WriteInt16(P(buffer), 2 * k, 0);
        return s.Length;
    }

    /// <summary>The text the runtime gives the candidate (what a verbose
    /// match writes).</summary>
    public static long CandidateText(long list, long index, long buffer, long capacity)
    {
        string s = ((Array)Handles.GetSavedObject(list)).GetValue((int)index).ToString();
        int k = Math.Min(s.Length, (int)capacity - 1);
        Marshal.Copy(s.ToCharArray(0, k), 0, P(buffer), k);
        Marshal.WriteInt16(P(buffer), 2 * k, 0);
        return s.Length;
    }

    public static long Score(long skelvro, long block, long type)
    {
        return Matching.CallCanCoerce(P(skelvro), P(block), (Type)Handles.GetSavedObject(type));
    }

    public static long ByRefType(long type) { return Handles.SaveObject(((Type)Handles.GetSavedObject(type)).MakeByRefType()); }
    public static long ArrayType(long type) { return Handles.SaveObject(((Type)Handles.GetSavedObject(type)).MakeArrayType()); }

    public static long FindMatch(long skelvro, long list, long local, long verbose)
    {
        return Matching.FindMatch(P(skelvro), Invocation.Candidates(list), P(local), verbose != 0);
    }

    public static long CallOpImplicit(long skelvro, long type, long block)
    {
        return Handles.SaveObject(Matching.CallOpImplicit(P(skelvro), (Type)Handles.GetSavedObject(type), P(block)));
    }

    // ---- the workers with a ThreadMap, and the invoke phase --------------------

    public static long CallMethodFor(long skelvro, long obj, long list, long local, long map)
    {
        return Invocation._CallMethod(P(skelvro), obj, list, P(local), 0, P(map));
    }

    public static long GetPropertyFor(long skelvro, long obj, long list, long local, long map)
    {
        return Invocation._GetProperty(P(skelvro), obj, list, P(local), P(map));
    }

    public static long SetPropertyFor(long skelvro, long obj, long list, long local, long map)
    {
        return Invocation._SetProperty(P(skelvro), obj, list, P(local), P(map), 0);
    }

    public static long GetFieldFor(long skelvro, long obj, long list, long local, long map)
    {
        return Invocation._GetField(P(skelvro), obj, list, P(local), P(map));
    }

    public static long LoadFor(long skelvro, long type, long local, long map)
    {
        return Invocation._Load(P(skelvro), 0, null, type, P(local), P(map));
    }

    public static long InvokeMethodMatch(long skelvro, long record) { return Invocation._InvokeMethodMatch(P(skelvro), P(record)); }
    public static long InvokePropMatch(long skelvro, long record) { return Invocation._InvokePropMatch(P(skelvro), P(record)); }

    /// <summary>Array of [instance, class, name] behind a handle: instance *
    /// 1000 + class, the name written into the buffer.</summary>
    public static long FunctionTriple(long handle, long buffer, long capacity)
    {
        object[] a = (object[])Handles.GetSavedObject(handle);
        string s = (string)a[2];
        int k = Math.Min(s.Length, (int)capacity - 1);
        Marshal.Copy(s.ToCharArray(0, k), 0, P(buffer), k);
        Marshal.WriteInt16(P(buffer), 2 * k, 0);
        return (long)a[0] * 1000 + (long)a[1];
    }

    // ---- references for the call benchmark -----------------------------------------

    /// <summary>Runs MethodInfo.Invoke of Counter.Echo(Int32) n times on the
    /// object (argument array made per call, as a caller would).</summary>
    public static long InvokeMany(long obj, long n)
    {
        object o = Handles.GetSavedObject(obj);
        MethodInfo m = o.GetType().GetMethod("Echo");
        long sum = 0;
        for (long i = 0; i < n; i++) sum += (int)m.Invoke(o, new object[] { (int)i });
        return sum;
    }

    delegate int IntToInt(int v);
    static int Echo(int v) { return v; }
    static readonly IntToInt echo = Echo;

    /// <summary>A native entry point of a trivial delegate (kept alive here).</summary>
    public static long EchoEntry() { return Marshal.GetFunctionPointerForDelegate(echo).ToInt64(); }

    // ---- assembly lists -----------------------------------------------------------

    static long Write(string s, long buffer, long capacity)
    {
        int k = Math.Min(s.Length, (int)capacity - 1);
        Marshal.Copy(s.ToCharArray(0, k), 0, P(buffer), k);
        Marshal.WriteInt16(P(buffer), 2 * k, 0);
        return s.Length;
    }

    /// <summary>The list's entries as "simple name@file" joined by "|"
    /// ("null" for an empty entry).</summary>
    public static long AssemblyNames(long list, long buffer, long capacity)
    {
        List<string> r = new List<string>();
        foreach (Assembly a in (Assembly[])Handles.GetSavedObject(list))
            r.Add(a == null ? "null" : a.GetName().Name + "@" + System.IO.Path.GetFileName(a.Location));
        return Write(string.Join("|", r.ToArray()), buffer, capacity);
    }

    public static long Filtered(long list, long keep)
    {
        return Assemblies.FilterDynamicAssemblies(list, null, keep != 0).Length;
    }

    public static long FoundType(long path, long name, long buffer, long capacity)
    {
        Type t = Assemblies.FindType(Assembly.LoadFrom(Text(path)), Text(name));
        return Write(t == null ? "<none>" : t.FullName, buffer, capacity);
    }

    /// <summary>The module's visible types' texts as the reader makes them
    /// (full names of classes, simple names of enums), in listing order.</summary>
    public static long VisibleTypes(long path, long enums, long buffer, long capacity)
    {
        List<string> r = new List<string>();
        foreach (Type t in Assembly.LoadFrom(Text(path)).GetModules()[0].GetTypes())
            if (t.IsVisible && t.IsEnum == (enums != 0)) r.Add(t.IsEnum ? t.Name : t.FullName);
        return Write(string.Join("|", r.ToArray()), buffer, capacity);
    }

    // ---- metadata reader ---------------------------------------------------------

    /// <summary>Disposes a reader twice and lets the finaliser run: its copy
    /// of the interfaces must be freed exactly once. 1 when the copy is gone.</summary>
    public static long DisposeReader(long skelvro)
    {
        MetadataReader r = new MetadataReader(P(skelvro));
        r.Dispose();
        r.Dispose();
        long gone = r.skelvro == IntPtr.Zero ? 1 : 0;
        r = null;
        GC.Collect();
        GC.WaitForPendingFinalizers();
        return gone;
    }

    /// <summary>Number of assemblies in the current domain.</summary>
    public static long AssemblyCount() { return AppDomain.CurrentDomain.GetAssemblies().Length; }
}
