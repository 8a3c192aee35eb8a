// The managed half of netdemo: KelvroBridgeExample.ConvertToArray builds a
// two-item nested APL array (an integer scalar and a vector of two-byte
// characters) with the native half's own array-block functions, converts it
// through the bridge (call-in 60, default mapping) and returns the object
// the handle stands for, taken from the bridge's own handle table (the handle
// is released then, and the arrays freed).
// The native half is reached through DllImport and the dllmap beside this
// assembly. Tested by tests/demo/NetdemoTest.cs.
using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

public class KelvroBridgeExample
{
    const string Native = "netdemo.dll";

    [DllImport(Native)] static extern IntPtr netdemo_mkarray(uint type, uint rank, ulong[] shape);
    [DllImport(Native)] static extern IntPtr netdemo_arraystart(IntPtr block);
    [DllImport(Native)] static extern void netdemo_array_free(IntPtr block);
    [DllImport(Native)] public static extern long dotnet_ArrayToNet(IntPtr block, long typeHandle);
    [DllImport(Native)] public static extern IntPtr dotnet_NetToArray(long handle, int destroy);

    public KelvroBridgeExample() { }

    /// <summary>{n, s} as an object array, by way of APL arrays and the bridge.</summary>
    public static object[] ConvertToArray(int n, string s)
    {
        if (s == null) throw new ArgumentNullException("s");
        IntPtr top = netdemo_mkarray(6, 1, new ulong[] { 2 });
        if (top == IntPtr.Zero) throw new OutOfMemoryException("no memory for the arrays");
        long h;
        try
        {
            IntPtr number = netdemo_mkarray(4, 0, null);
            IntPtr items = netdemo_arraystart(top);
            Marshal.WriteIntPtr(items, 0, number);
            IntPtr text = netdemo_mkarray(8, 1, new ulong[] { (ulong)s.Length });
            Marshal.WriteIntPtr(items, IntPtr.Size, text);
            if (number == IntPtr.Zero || text == IntPtr.Zero) throw new OutOfMemoryException("no memory for the arrays");
            Marshal.WriteInt32(netdemo_arraystart(number), n);
            if (s.Length > 0) Marshal.Copy(s.ToCharArray(), 0, netdemo_arraystart(text), s.Length);
            h = dotnet_ArrayToNet(top, 0);
        }
        finally
        {
            netdemo_array_free(top);  // its items with it
        }
        if (h == 0) throw new InvalidOperationException("the bridge gave no object");
        return (object[])TakeTarget(h);
    }

    // Kept apart so that the bridge's assembly is needed only once the bridge
    // has given a handle (it is loaded by then).
    [MethodImpl(MethodImplOptions.NoInlining)]
    static object TakeTarget(long handle)
    {
        return KelvroBridge.Handles.DeleteSavedObject(handle);
    }
}
