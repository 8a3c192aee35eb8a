// The loops of the export benchmark (bench/bridge/bridge_export_bench.cpp):
// Calc.Add of an exported assembly, and a P/Invoke of a native add of the
// benchmark program itself.
using System;
using System.IO;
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

    static int domains;

    /// <summary>Calc.Add(3, 4) of the export at `path`, in a new application
    /// domain of a name not used before, which is then unloaded.</summary>
    public static long AddInNewDomain(long path)
    {
        AppDomainSetup setup = new AppDomainSetup();
        setup.ApplicationBase = Path.GetDirectoryName(typeof(ExportBenchFixtures).Assembly.Location);
        AppDomain d = AppDomain.CreateDomain("Bench Domain " + (++domains), null, setup);
        d.SetData("path", Marshal.PtrToStringUni(new IntPtr(path)));
        d.DoCallBack(AddInThisDomain);
        object result = d.GetData("result");
        AppDomain.Unload(d);
        return result is int ? (int)result : -1;
    }

    /// <summary>The reference: 7 from a new application domain that loads
    /// nothing, which is then unloaded.</summary>
    public static long SevenInNewDomain()
    {
        AppDomainSetup setup = new AppDomainSetup();
        setup.ApplicationBase = Path.GetDirectoryName(typeof(ExportBenchFixtures).Assembly.Location);
        AppDomain d = AppDomain.CreateDomain("Bench Domain " + (++domains), null, setup);
        d.DoCallBack(SevenInThisDomain);
        object result = d.GetData("result");
        AppDomain.Unload(d);
        return result is int ? (int)result : -1;
    }

    static void SevenInThisDomain() { AppDomain.CurrentDomain.SetData("result", 7); }

    static void AddInThisDomain()
    {
        Type calc = Assembly.LoadFrom((string)AppDomain.CurrentDomain.GetData("path")).GetType("Calc");
        object o = Activator.CreateInstance(calc);
        AppDomain.CurrentDomain.SetData("result", calc.GetMethod("Add").Invoke(o, new object[] { 3, 4 }));
    }

    public static long NativeAddLoop(long n)
    {
        int sum = 0;
        for (long i = 0; i < n; i++) sum += export_bench_add(3, 4);
        return sum;
    }
}
