// A .NET program using an exported workspace (Calc.dll, made by the export
// call-ins from the records of bridge_export_run_test.cpp) as any program
// would: it creates an object, calls its methods, property, fields and event,
// and prints one line per call for the test to compare. The engine behind it
// is the stand-in engine, serving the workspace Calc.dll carries.
using System;

public static class ExportProgram
{
    static void Show(string what, Func<object> f)
    {
        try
        {
            object r = f();
            Console.WriteLine(what + ": " + (r == null ? "null" : r.GetType().Name + " " + r));
        }
        catch (Exception e)
        {
            Console.WriteLine(what + ": " + e.GetType().FullName + " " + e.Message);
        }
    }

    public static int Main()
    {
        Calc c = new Calc();
        Show("none", () => c.None());
        Show("one", () => c.One(7));
        Show("two", () => c.Two(3, 4));
        Show("add", () => c.Add(3, 4));
        Show("size", () => c.Size);
        Show("level", () => c.Level);
        Show("start", () => c.Start);
        Show("origin", () => Calc.Origin);
        Show("base", () => typeof(Calc).GetMethod("$BASEToString").Invoke(c, null));
        Show("fail", () => { c.Fail(); return "returned"; });
        int r = 1;
        Show("ref", () => { c.Bump(ref r); return r; });
        int[] a = new int[3];
        Show("in place", () => { c.Fill(a); return string.Join(",", a); });
        Show("raise without handler", () => c.RaiseCounted(c, new Calc.CountedEventArgs()));
        c.Counted += (s, e) => { Console.WriteLine("first handler"); return 1; };
        c.Counted += (s, e) => { Console.WriteLine("second handler"); return 2; };
        Show("raise", () => c.RaiseCounted(c, new Calc.CountedEventArgs()));
        return 0;
    }
}
