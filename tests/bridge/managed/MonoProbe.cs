// A program started by `mono` that loads the bridge through DllImport, with
// the C++ test host supplying the interfaces: the bridge must join this
// process's runtime (its assembly appears in this domain, no runtime library
// is mapped in addition) and work as in a native host.
// Prints "N passed, M failed"; exits 0 only when nothing failed.
using System;
using System.IO;
using System.Runtime.InteropServices;

static class MonoProbe
{
    const string HostLib = "libbridge_test_host.so";
    const string Bridge = "netgate130-64_unicode_ap.so";

    [DllImport(HostLib)] static extern IntPtr bridge_test_host_new();
    [DllImport(HostLib)] static extern IntPtr bridge_test_host_interfaces(IntPtr host);
    [DllImport(HostLib)] static extern int bridge_test_host_registrations(IntPtr host);
    [DllImport(HostLib)] static extern int bridge_test_host_entries(IntPtr host, int registration);
    [DllImport(HostLib)] static extern int bridge_test_host_problems(IntPtr host);
    [DllImport(HostLib)] static extern long bridge_test_host_local_depth(IntPtr host);

    [DllImport(Bridge)] static extern IntPtr InitBridge(IntPtr interfaces, IntPtr name, IntPtr domainOut);
    [DllImport(Bridge)] static extern int BinAppDomain(IntPtr interfaces, IntPtr domain);

    // Calls a table entry from native code (the path a host takes).
    [DllImport(HostLib)] static extern long bridge_test_host_call(IntPtr table, int k, long a0, long a1, long a2);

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

    static int Main()
    {
        IntPtr host = bridge_test_host_new();
        IntPtr s = bridge_test_host_interfaces(host);

        IntPtr table = InitBridge(s, IntPtr.Zero, IntPtr.Zero);
        Check(table != IntPtr.Zero, "InitBridge returns a table");
        Check(bridge_test_host_registrations(host) == 1, "one registration");
        Check(bridge_test_host_entries(host, 0) == 82, "82 entries and the null");
        if (table != IntPtr.Zero)
        {
            Check((int)bridge_test_host_call(table, 36, 0, 0, 0) == 1, "InUse(0) is 1");
            Check((int)bridge_test_host_call(table, 29, s.ToInt64(), 0, 0) == 1, "BridgeStop is 1");
        }

        bool joined = false;
        foreach (var a in AppDomain.CurrentDomain.GetAssemblies())
            if (a.GetName().Name == "netgate130-64_unicode_ap") joined = true;
        Check(joined, "the bridge runs in this process's runtime");
        Check(!File.ReadAllText("/proc/self/maps").Contains("libmonosgen"), "no second runtime is mapped");

        IntPtr name = Marshal.StringToHGlobalUni("probe domain");
        IntPtr domain = Marshal.AllocHGlobal(8);
        Marshal.WriteInt64(domain, 0);
        IntPtr table2 = InitBridge(s, name, domain);
        Check(table2 != IntPtr.Zero && Marshal.ReadInt64(domain) != 0, "a named domain starts");
        if (table2 != IntPtr.Zero)
            Check((int)bridge_test_host_call(table2, 29, s.ToInt64(), 0, 0) == 1, "the named domain's table works");
        Check(BinAppDomain(s, domain) == 1 && Marshal.ReadInt64(domain) == 0, "BinAppDomain unloads it");
        Check(BinAppDomain(s, domain) == 0, "a second BinAppDomain gives 0");
        Marshal.FreeHGlobal(name);
        Marshal.FreeHGlobal(domain);

        Check(bridge_test_host_problems(host) == 0, "the host saw no forbidden call");
        Check(bridge_test_host_local_depth(host) == 0, "no local left registered");
        Console.WriteLine("{0} passed, {1} failed", passed, failed);
        return failed == 0 ? 0 : 1;
    }
}
