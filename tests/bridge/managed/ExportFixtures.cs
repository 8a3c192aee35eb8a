// Managed side of the export tests: types that exported classes derive from,
// implement and attach, handles of types and of an assembly list, and the
// description of a run-only export's type. Every method takes and returns
// 64-bit integers so native tests can call it.
using System;
using System.Reflection;
using System.Runtime.InteropServices;
using KelvroBridge;

public interface IExportProbe
{
    int Probe(int x);
}

public interface IExportOther { }

public class ExportBase
{
    public virtual int Twice(int x) { return 2 * x; }
    protected virtual string Named() { return "base"; }
    public int Fixed(int x) { return x; }
    public virtual int Take(object o) { return 0; }
}

[AttributeUsage(AttributeTargets.All)]
public class ExportMarkAttribute : Attribute
{
    public ExportMarkAttribute(int mark) { Mark = mark; }
    public int Mark;
}

public static class ExportFixtures
{
    static string Text(long p) { return Marshal.PtrToStringUni(new IntPtr(p)); }

    /// <summary>A handle of the type of that assembly-qualified or full name (0: none).</summary>
    public static long TypeHandle(long name)
    {
        Type t = Type.GetType(Text(name), false) ?? typeof(ExportFixtures).Assembly.GetType(Text(name), false);
        return t == null ? 0 : Handles.SaveObject(t);
    }

    /// <summary>A handle of the assembly list: the core library, System and this assembly.</summary>
    public static long AssemblyList()
    {
        return Handles.SaveObject(new Assembly[] { typeof(object).Assembly, typeof(Uri).Assembly, typeof(ExportFixtures).Assembly });
    }

    /// <summary>Creates an object of the Calc class behind a type-builder
    /// handle and calls some of its members, writing their results.</summary>
    public static long RunCalc(long handle, long buffer, long capacity)
    {
        Type t = ((System.Reflection.Emit.TypeBuilder)Handles.GetSavedObject(handle)).CreateType();
        object o = Activator.CreateInstance(t);
        t.GetMethod("None").Invoke(o, null);
        t.GetMethod("One").Invoke(o, new object[] { 7 });
        t.GetMethod("Two").Invoke(o, new object[] { 3, 4 });
        object add = t.GetMethod("Add").Invoke(o, new object[] { 3, 4 });
        object size = t.GetProperty("Size").GetValue(o, null);
        object start = t.GetField("Start").GetValue(o);
        object raised = t.GetMethod("RaiseCounted").Invoke(o, new object[] { o, Activator.CreateInstance(t.GetNestedType("CountedEventArgs")) });
        string s = "add " + add.GetType().Name + " " + add + "\nsize " + size.GetType().Name + " " + size + "\nstart " +
                   start.GetType().Name + " " + start + "\nraise without handler " + raised.GetType().Name + " " + raised + "\n";
        int n = Math.Min(s.Length, (int)capacity);
        Marshal.Copy(s.ToCharArray(), 0, new IntPtr(buffer), n);
        return n;
    }

    /// <summary>A handle of the type a type builder made (created when it
    /// was not yet).</summary>
    public static long CreatedType(long handle)
    {
        return Handles.SaveObject(((System.Reflection.Emit.TypeBuilder)Handles.GetSavedObject(handle)).CreateType());
    }

    /// <summary>The description of the type behind a type-builder handle
    /// (after it was created), written into a buffer; its length.</summary>
    public static long DescribeType(long handle, long buffer, long capacity)
    {
        System.Reflection.Emit.TypeBuilder b = (System.Reflection.Emit.TypeBuilder)Handles.GetSavedObject(handle);
        string s = string.Join("\n", ExportDescribe.Type(b.CreateType())) + "\n";
        int n = Math.Min(s.Length, (int)capacity);
        Marshal.Copy(s.ToCharArray(), 0, new IntPtr(buffer), n);
        return n;
    }
}
