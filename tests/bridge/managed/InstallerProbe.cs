// A program started by `mono` that runs both installer actions through the
// bridge's native exports, as a packaging tool would: the bridge must join
// this program's runtime (no runtime library mapped in addition). The test
// that starts it prepares the registry file and the framework tree.
// Prints "AddAPLSupport R, AddAPLSupport64 R64, one runtime" (or "two runtimes").
using System;
using System.IO;
using System.Runtime.InteropServices;

static class InstallerProbe
{
    const string Bridge = "netgate130-64_unicode_ap.so";

    [DllImport(Bridge)] static extern uint AddAPLSupport(uint installer);
    [DllImport(Bridge)] static extern uint AddAPLSupport64(uint installer);

    static int Main()
    {
        uint r = AddAPLSupport(1);
        uint r64 = AddAPLSupport64(1);
        bool one = !File.ReadAllText("/proc/self/maps").Contains("libmonosgen");
        Console.WriteLine("AddAPLSupport {0}, AddAPLSupport64 {1}, {2}", r, r64, one ? "one runtime" : "two runtimes");
        return r == 1 && r64 == 1 && one ? 0 : 1;
    }
}
