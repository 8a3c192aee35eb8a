// A program started by `mono` that ends while synchronisation threads exist:
//
//     sync_exit_probe.exe THREADS idle|busy exit|return CODE [main|native]
//
// It starts the bridge with the C++ test host and gives THREADS interpreter
// threads of the host a synchronisation thread each (call-in 61). With "main"
// (the default) this program's main thread makes the call-ins and, with
// "busy", leaves every synchronisation thread in the middle of a request:
// serving a destroy with dispose whose Dispose calls back into the
// interpreter, which holds that callback open, so the synchronisation thread
// waits inside it. With "native" each interpreter thread (a native thread)
// makes call-in 61 and a plain call-in itself and then ends, as a host must
// end such a thread before the program ends: the runtime keeps a native
// thread that has entered it attached for as long as it lives, and a program
// started by `mono` cannot end while such a thread waits in native code of its
// own (bridge/README.md, "Known limits"); "busy" needs the interpreter thread
// alive and is refused there.
// Then it writes "ready" and ends by Environment.Exit(CODE) ("exit") or by
// returning CODE from Main ("return"). The process must end at once with
// CODE; bridge_exit_test starts it and watches.
using System;
using System.Runtime.InteropServices;
using KelvroBridge;

static class SyncExitProbe
{
    const string HostLib = "libbridge_test_host.so";
    const string Bridge = "netgate130-64_unicode_ap.so";
    const int CreateNetThread = 61;
    const int InUse = 36;

    [DllImport(HostLib)] static extern IntPtr bridge_test_host_new();
    [DllImport(HostLib)] static extern IntPtr bridge_test_host_interfaces(IntPtr host);
    [DllImport(HostLib)] static extern IntPtr bridge_test_interp_new(IntPtr host, IntPtr table, int number);
    [DllImport(HostLib)] static extern IntPtr bridge_test_interp_map(IntPtr interp);
    [DllImport(HostLib)] static extern int bridge_test_interp_served(IntPtr interp);
    [DllImport(HostLib)] static extern long bridge_test_host_call(IntPtr table, int k, long a0, long a1, long a2);
    [DllImport(HostLib)] static extern int bridge_test_interp_hold_callback(IntPtr interp, long target, int holdMs);
    [DllImport(HostLib)] static extern int bridge_test_interp_create_here(IntPtr interp);
    [DllImport(HostLib)] static extern long bridge_test_interp_call_here(IntPtr interp, int k, long a0, long a1, long a2);
    [DllImport(HostLib)] static extern void bridge_test_interp_end(IntPtr interp);
    [DllImport(Bridge)] static extern IntPtr InitBridge(IntPtr interfaces, IntPtr name, IntPtr domainOut);

    // Disposing it calls the interpreter function "Held" on the disposing thread.
    sealed class CallsBack : IDisposable
    {
        readonly IntPtr skelvro, table;

        public CallsBack(IntPtr skelvro, IntPtr table)
        {
            this.skelvro = skelvro;
            this.table = table;
        }

        public void Dispose()
        {
            ThreadSync.SyncCall(skelvro, 7, 3, table, "Held", null, null, null);
        }
    }

    static int Fail(string what)
    {
        Console.WriteLine("setup failed: " + what);
        return 90;
    }

    static int Main(string[] args)
    {
        if (args.Length != 4 && args.Length != 5) return Fail("usage: THREADS idle|busy exit|return CODE [main|native]");
        int threads = int.Parse(args[0]);
        bool busy = args[1] == "busy";
        bool exit = args[2] == "exit";
        int code = int.Parse(args[3]);
        bool native = args.Length == 5 && args[4] == "native";
        if (native && busy) return Fail("busy needs the interpreter thread alive");

        IntPtr host = bridge_test_host_new();
        IntPtr s = bridge_test_host_interfaces(host);
        IntPtr table = InitBridge(s, IntPtr.Zero, IntPtr.Zero);
        if (table == IntPtr.Zero) return Fail("InitBridge");
        for (int i = 1; i <= threads; i++)
        {
            IntPtr interp = bridge_test_interp_new(host, table, i);
            long map = bridge_test_interp_map(interp).ToInt64();
            if (native)
            {
                long held = Handles.SaveObject(new object());
                if (bridge_test_interp_create_here(interp) != 1 || bridge_test_interp_served(interp) != 1)
                    return Fail("synchronisation thread " + i);
                if ((int)bridge_test_interp_call_here(interp, InUse, held, 0, 0) != 1)
                    return Fail("plain call-in on interpreter thread " + i);
                bridge_test_interp_end(interp);
                continue;
            }
            if (bridge_test_host_call(table, CreateNetThread, s.ToInt64(), map, 0) != 1 ||
                bridge_test_interp_served(interp) != 1)
                return Fail("synchronisation thread " + i);
            if (busy)
            {
                long target = Handles.SaveObject(new CallsBack(s, table));
                if (bridge_test_interp_hold_callback(interp, target, 30000) != 1) return Fail("callback " + i);
            }
        }
        Console.WriteLine("ready");
        Console.Out.Flush();
        if (exit) Environment.Exit(code);
        return code;
    }
}
