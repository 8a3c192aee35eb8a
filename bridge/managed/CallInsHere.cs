// The call-ins whose whole behaviour is a line or two, and the handle call-ins.
// The generated entry wrappers (CallIns.g.cs) call these and catch for them.
// Tested by tests/bridge.
using System;
using System.Diagnostics;
using System.Runtime.InteropServices;
using KelvroBridge;

public partial class ToKelvroDelegates
{
    int Impl_BridgeStop(IntPtr skelvro) { return 1; }

    int Impl_ClearAppDomain(IntPtr skelvro) { return 1; }

    int Impl__Sync(IntPtr skelvro, IntPtr ignored) { return 0; }

    int Impl_CheckThreadAbort() { return 0; }

    int Impl_Compact(IntPtr skelvro)
    {
        GC.Collect();
        GC.WaitForPendingFinalizers();
        GC.Collect();
        return 1;
    }

    // A break goes to a debugger only when one is attached; without one it
    // would stop or prompt.
    int Impl_InSysError(IntPtr skelvro, int code, int error)
    {
        if (Debugger.IsAttached) Debugger.Break();
        return 1;
    }

    int Impl_Break(IntPtr skelvro, IntPtr text)
    {
        if (Debugger.IsAttached) Debugger.Break();
        return 1;
    }

    /// <summary>Copies exactly 256 UTF-16 units into a new character table; a
    /// null pointer leaves the table as it is.</summary>
    int Impl_SetUnicodeTable(IntPtr table)
    {
        if (table == IntPtr.Zero) return 0;
        char[] units = new char[KelvroNet.AV.Size];
        Marshal.Copy(table, units, 0, units.Length);
        KelvroNet.AV.SetUnicodeTable(units);
        return 0;
    }

    void Impl_ExitApplication(IntPtr skelvro, int code) { Environment.Exit(code); }

    int Impl_InUse(long handle) { return Handles.IsAllocated(handle); }

    long Impl_DupHandle(IntPtr skelvro, long handle) { return Handles.DupSavedObject(handle); }

    void Impl_EmitDestroy(IntPtr skelvro, long emitter) { Handles.DeleteSavedObject(emitter); }

    int Impl_Equality(IntPtr skelvro, long first, long second)
    {
        object a = Handles.GetSavedObject(first);
        object b = Handles.GetSavedObject(second);
        return a != null && b != null && ReferenceEquals(a, b) ? 1 : 0;
    }

    /// <summary>1 for 0 and after releasing a live handle (disposing its object
    /// when asked; a throwing Dispose changes nothing); -1 for a value that is
    /// not a live handle.</summary>
    int Impl_Destroy(long handle, int dispose) { return DestroyHandle(handle, dispose); }

    /// <summary>Destroy's work, also for the synchronisation thread's code 27.</summary>
    internal static int DestroyHandle(long handle, int dispose)
    {
        if (handle == 0) return 1;
        object target;
        if (!Handles.TryDelete(handle, out target)) return -1;
        if (dispose != 0)
        {
            IDisposable d = target as IDisposable;
            if (d != null)
            {
                try { d.Dispose(); }
                catch (Exception e) { CallInFault.Absorb(e); }
            }
        }
        return 1;
    }
}
