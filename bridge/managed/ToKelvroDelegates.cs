// ToKelvroDelegates: the object behind one call-in table, and the managed
// workers of the bridge's exports.
//
// SetThunks makes 82 delegates (one per call-in, each bound to the method of
// the same name), turns them into native entry points and gives them, in table
// order and followed by a null, to the host's RegisterCallIns, which answers
// with the table. The delegates stay reachable from this instance, which keeps
// their entry points valid. InitBridge without a domain name makes one such
// instance here; with a name it makes a new application domain and the
// instance in it, reached through a proxy. Every method a native caller
// reaches catches everything. Tested by tests/bridge.
using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Security;
using System.Security.Policy;
using KelvroBridge;

public partial class ToKelvroDelegates : MarshalByRefObject
{
    public delegates_DotNetFns Fns;
    public long thunks;
    public int failed;
    public IntPtr _skelvro;

    // Delegate sets of tables replaced by SetThunks: a host thread may still be
    // inside an entry of the old table, so their entry points stay valid.
    readonly List<delegates_DotNetFns> retired = new List<delegates_DotNetFns>();

    public ToKelvroDelegates() { Init(); }

    public ToKelvroDelegates(long table)
    {
        Init();
        thunks = table;
    }

    public ToKelvroDelegates(IntPtr skelvro)
    {
        Init();
        SetThunks(skelvro.ToInt64());
    }

    void Init()
    {
        failed = 0;
        _skelvro = IntPtr.Zero;
        thunks = 0;
    }

    // The instance lives as long as its domain; the host holds its table.
    public override object InitializeLifetimeService() { return null; }

    /// <summary>Registers a new set of 82 entry points with the record's
    /// RegisterCallIns and keeps the table it returns. The table obtained
    /// before (if any) is not handed back: its host may still call through it
    /// (the instance InitBridge makes is never freed), so it stays valid, its
    /// delegates kept alive; only Free releases a table. Also call-in 63.
    /// On failure (no record, no table returned) nothing changes.</summary>
    public void SetThunks(long skelvro)
    {
        CallInTrace.Enter(63);
        try
        {
            SetThunksCore(new IntPtr(skelvro));
        }
        catch (Exception e)
        {
            CallInFault.Absorb(e);
        }
    }

    unsafe void SetThunksCore(IntPtr skelvro)
    {
        IntPtr kelvro = Interfaces.Kelvro(skelvro);
        if (kelvro == IntPtr.Zero) return;
        delegates_DotNetFns previous = Fns;
        Delegate[] made = CreateDelegates();
        IntPtr[] entries = new IntPtr[made.Length + 1];
        for (int i = 0; i < made.Length; i++) entries[i] = Marshal.GetFunctionPointerForDelegate(made[i]);
        entries[made.Length] = IntPtr.Zero;
        IntPtr table;
        fixed (IntPtr* p = entries) table = HostNative.IKelvro_RegisterCallIns(kelvro, (IntPtr)p, entries.Length);
        if (table == IntPtr.Zero)
        {
            Fns = previous;
            return;
        }
        if (thunks != 0) retired.Add(previous);
        _skelvro = skelvro;
        thunks = table.ToInt64();
    }

    public long GetThunks() { return thunks; }

    /// <summary>Pins this instance (and so its delegates and entry points) for
    /// the life of the process with a handle that is never released.</summary>
    public long GetThunksAndStick()
    {
        Handles.SaveObject(this);
        return thunks;
    }

    /// <summary>Windows Forms in this domain throws unhandled exceptions to
    /// the caller instead of showing a dialog (Forms.WinForms_Init).</summary>
    public void WinForms_InitInDomain()
    {
        Forms.WinForms_Init();
    }

    /// <summary>Hands the table back to the host that made it.</summary>
    public void Free()
    {
        if (thunks != 0 && _skelvro != IntPtr.Zero)
            HostNative.IKelvro_ReleaseCallIns(Interfaces.Kelvro(_skelvro), new IntPtr(thunks));
        thunks = 0;
        _skelvro = IntPtr.Zero;
    }

    // ---- workers of the native exports (run in the process's root domain) ----

    static string AssemblyFolder()
    {
        return Path.GetDirectoryName(typeof(ToKelvroDelegates).Assembly.Location);
    }

    /// <summary>InitBridge: the call-in table, or 0. With a domain name, the
    /// domain handle is written as soon as the domain exists; when start-up
    /// fails after that the domain is unloaded again, the handle released and
    /// 0 written back, so no domain is left that the host cannot unload.</summary>
    static long _InitBridge(long skelvro, IntPtr name, IntPtr domainOut)
    {
        IntPtr record = new IntPtr(skelvro);
        AppDomain domain = null;
        long domainHandle = 0;
        try
        {
            if (name == IntPtr.Zero)
            {
                ToKelvroDelegates d = new ToKelvroDelegates();
                d.SetThunks(skelvro);
                if (d.GetThunks() == 0) throw new InvalidOperationException("the host returned no call-in table");
                return d.GetThunksAndStick();
            }
            if (domainOut == IntPtr.Zero)
                throw new ArgumentNullException("domainOut", "an application domain needs a place for its handle");

            Evidence evidence = new Evidence();
#pragma warning disable 612, 618
            evidence.AddHost(new Zone(SecurityZone.MyComputer));
#pragma warning restore 612, 618
            AppDomainSetup setup = new AppDomainSetup();
            // The bridge's folder, so that the new domain finds this assembly
            // and the support assembly beside it.
            setup.ApplicationBase = AssemblyFolder();
            domain = AppDomain.CreateDomain(Marshal.PtrToStringUni(name), evidence, setup);
            domainHandle = Handles.SaveObject(domain);
            Marshal.WriteInt64(domainOut, domainHandle);

            object proxy = domain.CreateInstanceAndUnwrap(typeof(ToKelvroDelegates).Assembly.FullName, "ToKelvroDelegates");
            Type t = proxy.GetType();
            t.InvokeMember("SetThunks", BindingFlags.InvokeMethod, null, proxy, new object[] { skelvro });
            long table = (long)t.InvokeMember("GetThunksAndStick", BindingFlags.InvokeMethod, null, proxy, null);
            if (table == 0) throw new InvalidOperationException("the host returned no call-in table");
            t.InvokeMember("WinForms_InitInDomain", BindingFlags.InvokeMethod, null, proxy, null);
            return table;
        }
        catch (Exception e)
        {
            CallInFault.Absorb(e);
            try
            {
                ExceptionLines.Display(record, e);
                if (domain != null)
                {
                    AppDomain.Unload(domain);
                    Handles.DeleteSavedObject(domainHandle);
                    Marshal.WriteInt64(domainOut, 0);
                }
            }
            catch (Exception again)
            {
                // The unload failed: the handle stays written, so that the
                // host can still try BinAppDomain.
                CallInFault.Absorb(again);
            }
            return 0;
        }
    }

    /// <summary>BinAppDomain: 1 when the domain behind the handle was unloaded
    /// (the handle is then released and cleared); 0 for a zero, stale or
    /// foreign handle and when the unload failed (the handle then stays).</summary>
    static int _BinAppDomain(IntPtr domainSlot)
    {
        try
        {
            long handle = Marshal.ReadInt64(domainSlot);
            AppDomain domain = Handles.GetSavedObject(handle) as AppDomain;
            if (domain == null) return 0;
            AppDomain.Unload(domain);
            Handles.DeleteSavedObject(handle);
            Marshal.WriteInt64(domainSlot, 0);
            return 1;
        }
        catch (Exception e)
        {
            CallInFault.Absorb(e);
            return 0;
        }
    }

    /// <summary>ExitApplication: the orderly exit (finalisation, ProcessExit
    /// handlers, then the process's exit handlers).</summary>
    static void _ExitApplication(int code)
    {
        Environment.Exit(code);
    }
}
