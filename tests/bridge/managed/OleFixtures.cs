// Managed fixtures of the OLE tests: OleOp called directly (as the
// synchronisation thread will), and an object to wrap.
using System;
using System.Runtime.InteropServices;
using KelvroBridge;

[ComVisible(true)]
public class Automatable
{
    public int Value = 7;
}

public static class OleFixtures
{
    public static long OleOp(long skelvro, long threadMap, long request)
    {
        return Ole.OleOp(new IntPtr(skelvro), new IntPtr(threadMap), new IntPtr(request));
    }

    public static long NewAutomatable() { return Handles.SaveObject(new Automatable()); }
}
