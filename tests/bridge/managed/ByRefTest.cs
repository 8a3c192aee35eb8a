// Kelvro.ByRef, Kelvro.ByRefException and Kelvro.APs in a program started by
// `mono`: the in-place and typed updates of a ByRef with their exceptions,
// ToStringVector, and the two AP entry points converting through the bridge
// with the C++ test host supplying the interfaces.
// Prints "N passed, M failed"; exits 0 only when nothing failed.
using System;
using System.Runtime.InteropServices;
using Kelvro;

static class ByRefTest
{
    const string HostLib = "libbridge_test_host.so";
    [DllImport(HostLib)] static extern IntPtr bridge_test_host_new();
    [DllImport(HostLib)] static extern IntPtr bridge_test_host_interfaces(IntPtr host);
    [DllImport(HostLib)] static extern int bridge_test_host_problems(IntPtr host);
    [DllImport(HostLib)] static extern long bridge_test_host_local_depth(IntPtr host);
    [DllImport("netgate130-64_unicode_ap.so")] static extern IntPtr InitBridge(IntPtr interfaces, IntPtr name, IntPtr domainOut);

    static int passed, failed;

    static void Check(bool ok, string what)
    {
        if (ok) passed++;
        else
        {
            failed++;
            Console.WriteLine("FAILED: " + what);
        }
    }

    static void Throws(Action a, string what)
    {
        try
        {
            a();
            Check(false, what + ": no exception");
        }
        catch (ByRefException e)
        {
            Check(e.Message == "Attempt to change type or shape of value", what + ": message " + e.Message);
        }
        catch (Exception e)
        {
            Check(false, what + ": " + e.GetType().FullName);
        }
    }

    static void Updates()
    {
        int[] a = { 1, 2, 3 };
        ByRef inPlace = new ByRef(a, 4);
        int[] b = { 7, 8, 9 };
        inPlace.Value = b;
        Check(a[0] == 7 && a[1] == 8 && a[2] == 9 && ReferenceEquals(inPlace.Value, b), "flag 4 copies into the original");
        Throws(() => inPlace.Value = new[] { 4, 5, 6, 10 }, "a longer array");
        Check(a[0] == 4 && a[2] == 6 && ReferenceEquals(inPlace.Value, b), "elements copied before the failure stay, the value stays");
        inPlace.Value = new[] { 0 };
        Check(a[0] == 0 && a[1] == 5, "a shorter array leaves the rest");
        Throws(() => inPlace.Value = null, "null with flag 4");
        Throws(() => inPlace.Value = new[] { "x" }, "elements of the wrong type");
        Throws(() => new ByRef(null, 4).Value = new[] { 1 }, "no original");

        ByRef typed = new ByRef(0, typeof(int));
        typed.Value = 2.0;
        Check(typed.Value is int && (int)typed.Value == 2, "declared Int32: 2.0 becomes 2");
        Throws(() => typed.Value = "x", "declared Int32: text");
        Check((int)typed.Value == 2, "the old value stays");
        ByRef loose = new ByRef("s");
        loose.Value = 5L;
        Check(loose.Value is long, "declared Object: any value");
        Check(new ByRef().Value == null && ByRef.Convert(loose) == loose && ByRef.Convert("x") == null, "constructors and Convert");

        string[] v = ByRef.ToStringVector(new object[] { "a", 1 });
        Check(v.Length == 2 && v[0] == "a" && v[1] == null, "ToStringVector of an array");
        v = ByRef.ToStringVector("s");
        Check(v.Length == 1 && v[0] == "s", "ToStringVector of a string");
        v = ByRef.ToStringVector(3);
        Check(v.Length == 1 && v[0] == null, "ToStringVector of a number");
        Check(new ByRefException("m").Message == "m", "ByRefException with a message");
    }

    static void EntryPoints()
    {
        IntPtr host = bridge_test_host_new();
        IntPtr s = bridge_test_host_interfaces(host);
        Check(InitBridge(s, IntPtr.Zero, IntPtr.Zero) != IntPtr.Zero, "the bridge started");
        Check(APs.ObjectToARRAY(s, null) == IntPtr.Zero, "ObjectToARRAY of null");
        IntPtr block = APs.ObjectToARRAY(s, new[] { 3, -4 });
        Check(block != IntPtr.Zero && Marshal.ReadInt64(block, 16) == 2, "ObjectToARRAY of an Int32 vector");
        object back = APs.ARRAYToObject(s, block, typeof(double[]));
        double[] d = back as double[];
        Check(d != null && d.Length == 2 && d[0] == 3 && d[1] == -4, "ARRAYToObject to Double[]");
        try
        {
            APs.ARRAYToObject(s, block, typeof(string));
            Check(false, "no conversion to String");
        }
        catch (KelvroBridge.KelvroNoConversionException e)
        {
            Check(e.Message == "Cannot convert to type System.String", "the conversion exception: " + e.Message);
        }

        // SetValue reads the block held by a local and converts it to the
        // declared type.
        IntPtr local = Marshal.AllocHGlobal(32);
        for (int i = 0; i < 32; i += 8) Marshal.WriteInt64(local, i, 0);
        Marshal.WriteIntPtr(local, block);
        ByRef r = new ByRef(null, typeof(int[]));
        r.SetValue(s, local);
        int[] ints = r.Value as int[];
        Check(ints != null && ints[1] == -4, "SetValue converts the local's block");
        Marshal.FreeHGlobal(local);
        Check(bridge_test_host_local_depth(host) == 0, "no local left registered");
        Check(bridge_test_host_problems(host) == 0, "the host saw no problem");
    }

    static int Main()
    {
        Updates();
        EntryPoints();
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }
}
