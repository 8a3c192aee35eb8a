// Managed fixtures for the exception and stack tests: exceptions of known
// shapes, the error number each one reports, the texts of a created
// exception, the stack rules over given frame lists, and a real call from
// .NET into the interpreter (ToKelvro.Call, whose request the test host runs
// through PerformRequest, calling the stack call-in there) so that stack
// sections have a marker.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using KelvroBridge;

public static class ExceptionFixtures
{
    static string Text(long p) { return Marshal.PtrToStringUni(new IntPtr(p)); }

    static long Write(string s, long buffer, long capacity)
    {
        int n = Math.Min(s.Length, (int)capacity - 1);
        Marshal.Copy(s.ToCharArray(0, n), 0, new IntPtr(buffer), n);
        Marshal.WriteInt16(new IntPtr(buffer), 2 * n, 0);
        return s.Length;
    }

    static Exception Thrown(Func<Exception> make)
    {
        try
        {
            throw make();
        }
        catch (Exception e)
        {
            return e;
        }
    }

    /// <summary>An outer exception with one inner exception, both thrown (so
    /// both have stack traces).</summary>
    public static long NewNested()
    {
        Exception inner = Thrown(() => new ArgumentException("inner"));
        return Handles.SaveObject(Thrown(() => new InvalidOperationException("outer", inner)));
    }

    static Exception Shape(long kind)
    {
        switch (kind)
        {
            case 0: return new InvalidOperationException("plain");
            case 1: return new TargetInvocationException(new Exception("x", new Exception("DEBUG RESET now")));
            case 2: return new Exception("x", new Exception("DEBUG RESET now"));
            case 3: return new TargetInvocationException(new TargetInvocationException(new Exception("plain")));
            case 4: return new Exception("DEBUG RESET", new Exception("DEBUG CUTSTACK"));
            case 5: return new Exception("a DEBUG CUTSTACK b");
            default: return new TargetInvocationException(null);
        }
    }

    /// <summary>ReturnException of the exception of that shape.</summary>
    public static long Return(long skelvro, long kind) { return ExceptionSupport.ReturnException(new IntPtr(skelvro), Shape(kind)); }

    /// <summary>Type name of the handle's object.</summary>
    public static long TypeName(long handle, long buffer, long capacity)
    {
        object o = Handles.GetSavedObject(handle);
        return Write(o == null ? "null" : o.GetType().FullName + ":" + ((Exception)o).Message, buffer, capacity);
    }

    /// <summary>"number|message|stack|source" of a KelvroException.</summary>
    public static long KelvroText(long handle, long buffer, long capacity)
    {
        KelvroNet.KelvroException e = (KelvroNet.KelvroException)Handles.GetSavedObject(handle);
        return Write(e.ErrorNumber + "|" + e.Message + "|" + e.StackTrace + "|" + e.Source, buffer, capacity);
    }

    static List<string> Frames(long text) { return new List<string>(Text(text).Split('\n')); }

    public static long Filter(long frames, long buffer, long capacity)
    {
        return Write(string.Join(",", ExceptionSupport.FilterFrames(Frames(frames)).ToArray()), buffer, capacity);
    }

    public static long Section(long frames, long n, long buffer, long capacity)
    {
        return Write(string.Join(",", ExceptionSupport.Section(Frames(frames), (int)n).ToArray()), buffer, capacity);
    }

    // A real stack: Entry -> ThroughCall -> ToKelvro.Call -> the host's
    // PerformRequest -> call-in 56 (run by the test's script).
    [MethodImpl(MethodImplOptions.NoInlining)]
    public static long Entry(long table, long skelvro, long section) { return ThroughCall(table, skelvro, section); }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static long ThroughCall(long table, long skelvro, long section)
    {
        new ToKelvro(new IntPtr(skelvro), new IntPtr(table), 1, 0).Call("Section", null, 0, null, null);
        return section;
    }
}
