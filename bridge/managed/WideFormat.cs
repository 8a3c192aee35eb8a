// gvsprintf of the bridge's build of the wide-string layer. The native half's
// gsprintf (native/wide_format.cpp) hands its variable arguments here as the
// address of one va_list; this rewrites the format with the layer's `massage`
// into memory of its own stack, sized by `MassageFmtLen`, and formats it with
// the layer's crt_vswprintf_s, which reads the arguments from that va_list.
// Both are the native half's, reached through DllImport (the dllmap beside
// this assembly), so the text is the layer's to the unit.
//
// The entry point is handed to the native half once, when the bridge starts
// (Register). Nothing may escape to native code: a failure formats nothing
// (-1, buf empty) and a thread abort is reset.
// Tested by tests/bridge/bridge_wide_format_test.cpp.
using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace KelvroBridge
{
    internal static unsafe class WideFormat
    {
        const string Lib = "netgate130-64_unicode_ap.dll";

        // Rewritten formats up to this many units stay on the stack; a longer
        // one (several thousand units) goes to the heap rather than risk the
        // thread's stack.
        const ulong StackUnits = 4096;

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate int GvsprintfEntry(IntPtr buf, ulong bsize, IntPtr fmt, IntPtr args);

        [DllImport(Lib)] static extern void netgate_set_gvsprintf(IntPtr entry);
        [DllImport(Lib)] static extern ulong netgate_MassageFmtLen(IntPtr fmt);
        [DllImport(Lib)] static extern void netgate_massage(char* output, IntPtr from);
        [DllImport(Lib)] static extern int netgate_crt_vswprintf_s(IntPtr buf, ulong bsize, char* fmt, IntPtr args);

        // Kept reachable for the life of the domain: the native half holds its
        // entry point.
        static GvsprintfEntry entry;

        internal static void Register()
        {
            entry = gvsprintf;
            netgate_set_gvsprintf(Marshal.GetFunctionPointerForDelegate(entry));
        }

        // buf holds bsize units, terminator included; args is the address of
        // the native caller's va_list. The units written without the
        // terminator, or -1 with buf empty when the text does not fit.
        static int gvsprintf(IntPtr buf, ulong bsize, IntPtr fmt, IntPtr args)
        {
            if (bsize == 0) return -1;
            try
            {
                ulong need = netgate_MassageFmtLen(fmt);
                if (need <= StackUnits)
                {
                    char* rewritten = stackalloc char[(int)need];
                    netgate_massage(rewritten, fmt);
                    return netgate_crt_vswprintf_s(buf, bsize, rewritten, args);
                }
                char[] heap = new char[need];
                fixed (char* rewritten = heap)
                {
                    netgate_massage(rewritten, fmt);
                    return netgate_crt_vswprintf_s(buf, bsize, rewritten, args);
                }
            }
            catch (ThreadAbortException)
            {
                Thread.ResetAbort();
            }
            catch (Exception)
            {
            }
            *(char*)buf = '\0';
            return -1;
        }
    }
}
