// netdemo end to end in a program started by `mono`: ConvertToArray goes
// from .NET through netdemo's own APL arrays and the bridge (loaded by file
// name on first use) back to .NET. With the argument "missing" the program
// runs from a folder without the bridge: every conversion answers 0 and the
// load is tried once only.
// Prints "N passed, M failed"; exits 0 only when nothing failed.
using System;
using System.IO;
using System.Runtime.InteropServices;

static class NetdemoTest
{
    [DllImport("netdemo.so")] static extern int netdemo_load_attempts();
    [DllImport("netdemo.so")] static extern IntPtr netdemo_mkarray(uint type, uint rank, ulong[] shape);
    [DllImport("netdemo.so")] static extern IntPtr netdemo_arraystart(IntPtr block);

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

    static int BridgeMappings()
    {
        int n = 0;
        foreach (string line in File.ReadAllLines("/proc/self/maps"))
            if (line.EndsWith("/netgate130-64_unicode_ap.so")) n++;
        return n;
    }

    static void WithBridge()
    {
        Check(netdemo_load_attempts() == 0, "nothing is loaded before the first conversion");
        object[] r = KelvroBridgeExample.ConvertToArray(42, "abc");
        Check(r.Length == 2, "two items");
        Check(r[0] is int && (int)r[0] == 42, "the Int32 42");
        Check(r[1] is string && (string)r[1] == "abc", "the string abc");
        Check(netdemo_load_attempts() == 1 && BridgeMappings() > 0, "the bridge was loaded once");
        int mapped = BridgeMappings();

        r = KelvroBridgeExample.ConvertToArray(-7, "");
        Check((int)r[0] == -7 && (string)r[1] == "", "an empty string round-trips");
        string pair = "a\U0001F600b";
        r = KelvroBridgeExample.ConvertToArray(0, pair);
        Check((string)r[1] == pair, "a surrogate pair round-trips");
        Check(netdemo_load_attempts() == 1 && BridgeMappings() == mapped, "a second call loads nothing again");

        bool joined = false;
        foreach (var a in AppDomain.CurrentDomain.GetAssemblies())
            if (a.GetName().Name == "netgate130-64_unicode_ap") joined = true;
        Check(joined, "the bridge runs in this process's runtime");

        // The way back: the object array becomes a nested block of an
        // integer scalar and a four-byte character vector (netdemo's
        // character vectors).
        long h = KelvroBridgeExample.dotnet_ArrayToNet(Sample(), 0);
        Check(h != 0, "a handle for the sample array");
        IntPtr back = KelvroBridgeExample.dotnet_NetToArray(h, 1);
        Check(back != IntPtr.Zero, "dotnet_NetToArray gives a block");
        if (back != IntPtr.Zero)
        {
            long header = Marshal.ReadInt64(back, 8);
            Check((header & 0xFFF) == 0x617 && Marshal.ReadInt64(back, 16) == 2, "a nested vector of two");
            IntPtr text = Marshal.ReadIntPtr(back, 24 + 8);
            Check((Marshal.ReadInt64(text, 8) & 0xFFF) == 0x91F && Marshal.ReadInt32(text, 24) == 'h', "the text as four-byte characters");
        }
        Check(KelvroBridgeExample.dotnet_NetToArray(h, 0) == IntPtr.Zero, "the destroy flag released the handle");
    }

    // {5, "hi"} as netdemo's own blocks.
    static IntPtr Sample()
    {
        IntPtr top = netdemo_mkarray(6, 1, new ulong[] { 2 });
        IntPtr n = netdemo_mkarray(4, 0, null);
        IntPtr t = netdemo_mkarray(8, 1, new ulong[] { 2 });
        Marshal.WriteInt32(netdemo_arraystart(n), 5);
        Marshal.Copy("hi".ToCharArray(), 0, netdemo_arraystart(t), 2);
        Marshal.WriteIntPtr(netdemo_arraystart(top), 0, n);
        Marshal.WriteIntPtr(netdemo_arraystart(top), 8, t);
        return top;
    }

    static void WithoutBridge()
    {
        Check(KelvroBridgeExample.dotnet_ArrayToNet(Sample(), 0) == 0, "no bridge: 0");
        Check(KelvroBridgeExample.dotnet_ArrayToNet(Sample(), 0) == 0, "no bridge: 0 again");
        Check(netdemo_load_attempts() == 1, "the load is never retried");
        Check(KelvroBridgeExample.dotnet_NetToArray(1, 0) == IntPtr.Zero, "dotnet_NetToArray without a bridge: 0");
        try
        {
            KelvroBridgeExample.ConvertToArray(1, "x");
            Check(false, "ConvertToArray fails without the bridge");
        }
        catch (InvalidOperationException)
        {
            Check(true, "ConvertToArray fails without the bridge");
        }
        Check(BridgeMappings() == 0, "no bridge mapped");
    }

    static int Main(string[] args)
    {
        if (args.Length > 0 && args[0] == "missing") WithoutBridge();
        else WithBridge();
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }
}
