// The loops of the export benchmark (bench/bridge/bridge_export_bench.cpp):
// Calc.Add of an exported assembly, and a P/Invoke of a native add of the
// benchmark program itself.
using System;
using System.Reflection;
using System.Runtime.InteropServices;

public static class ExportBenchFixtures
{
    [DllImport("__Internal")]
    static extern int export_bench_add(int a, int b);

    static Func<int, int, int> add;

    public static long AddLoop(long path, long n)
    {
        if (add == null)
        {
            Type calc = Assembly.LoadFrom(Marshal.PtrToStringUni(new IntPtr(path))).GetType("Calc");
            object o = Activator.CreateInstance(calc);
            add = (Func<int, int, int>)Delegate.CreateDelegate(typeof(Func<int, int, int>), o, calc.GetMethod("Add"));
        }
        int sum = 0;
        for (long i = 0; i < n; i++) sum += add(3, 4);
        return sum;
    }

    public static long NativeAddLoop(long n)
    {
        int sum = 0;
        for (long i = 0; i < n; i++) sum += export_bench_add(3, 4);
        return sum;
    }
}
