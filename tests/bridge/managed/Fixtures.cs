// Managed fixtures for the native bridge tests: objects to hold by handle, a
// window on the character table and on the local-reference protocol. Every
// method takes and returns 64-bit integers so native tests can call it.
using System;
using KelvroBridge;

public sealed class DisposeCounter : IDisposable
{
    public static long Disposed;
    public void Dispose() { Disposed++; }
}

public sealed class ThrowingDisposable : IDisposable
{
    public static long Attempts;
    public void Dispose()
    {
        Attempts++;
        throw new InvalidOperationException("dispose failed");
    }
}

// Aborts the thread that disposes it.
public sealed class SelfAborter : IDisposable
{
    public void Dispose() { System.Threading.Thread.CurrentThread.Abort(); }
}

public static class Fixtures
{
    public static long NewSelfAborter() { return Handles.SaveObject(new SelfAborter()); }

    // A handle to the root domain, which cannot be unloaded.
    public static long RootDomain() { return Handles.SaveObject(AppDomain.CurrentDomain); }

    public static long ToUnicode(long index) { return KelvroNet.AV.ToUnicode((int)index); }

    public static long NewCounter() { return Handles.SaveObject(new DisposeCounter()); }
    public static long DisposeCount() { return DisposeCounter.Disposed; }
    public static long NewThrowingDisposable() { return Handles.SaveObject(new ThrowingDisposable()); }
    public static long ThrowingAttempts() { return ThrowingDisposable.Attempts; }

    // Two calls give two equal but distinct strings.
    public static long NewText() { return Handles.SaveObject(new string(new char[] { 'a', 'b', 'c' })); }

    public static long SaveNull() { return Handles.SaveObject(null); }
    public static long NewWeakNull() { return Handles.SaveObjectWeak(null); }

    // A weak handle whose object is unreachable once this returns.
    public static long NewWeakToGarbage() { return MakeWeak(); }
    static long MakeWeak() { return Handles.SaveObjectWeak(new object()); }
    public static long Collect()
    {
        GC.Collect();
        GC.WaitForPendingFinalizers();
        GC.Collect();
        return 0;
    }

    public static long IsNullObject(long handle) { return Handles.GetSavedObject(handle) == null ? 1 : 0; }
    public static long LiveHandles() { return Handles.LiveCount; }

    // The host's block for a new object of declared type String.
    public static long ComPlus(long skelvro)
    {
        return WorkspaceObjects.CreateComPlusObject(new IntPtr(skelvro), new object(), typeof(string)).ToInt64();
    }

    // 1 when the host knows the object behind the handle (a local gets its block).
    public static long FindInWorkspace(long skelvro, long handle)
    {
        using (LocalRef local = new LocalRef(new IntPtr(skelvro)))
        {
            int found = WorkspaceObjects.FindWorkspaceObject(new IntPtr(skelvro), handle, local.Address);
            return found == 1 && local.Block != IntPtr.Zero ? 1 : found == 0 && local.Block == IntPtr.Zero ? 0 : -1;
        }
    }

    public static long IsInstalled(long skelvro, long which)
    {
        return MetaData.IsInstalled(new IntPtr(skelvro), which == 0 ? "Installed.Assembly" : "Other.Assembly");
    }

    // symlen of a name block, or -1 when SymToString disagrees with it.
    public static long SymbolLength(long block)
    {
        string text = Symbols.SymToString(new IntPtr(block));
        int n = Symbols.symlen(new IntPtr(block));
        return text != null && text.Length == n ? n : -1;
    }

    public static long SymbolUnit(long block, long index) { return Symbols.SymToString(new IntPtr(block))[(int)index]; }

    // A local holding a fresh block, left by an exception: 1 when it was thrown.
    public static long LocalLeftByException(long skelvro)
    {
        try
        {
            using (LocalRef local = new LocalRef(new IntPtr(skelvro)))
            {
                local.Replace(Host.NewArray(new IntPtr(skelvro), 4, 1, 3));
                throw new InvalidOperationException("leaving");
            }
        }
        catch (InvalidOperationException)
        {
            return 1;
        }
    }

    // A borrowed block held in a local and popped: its owner count balances.
    public static long HoldBorrowed(long skelvro, long block)
    {
        using (LocalRef local = new LocalRef(new IntPtr(skelvro)))
        {
            local.HoldBorrowed(new IntPtr(block));
        }
        return 0;
    }
}
