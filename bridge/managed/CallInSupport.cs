// What every call-in entry shares: the trace of the last entry taken, and the
// turning of an escaped exception into the entry's failure value (a thread
// abort caught there is reset first, so it does not go on into native code).
// Tested by tests/bridge.
using System;
using System.Threading;

namespace KelvroBridge
{
    internal static unsafe class CallInTrace
    {
        static readonly int* slot = (int*)HostNative.TraceSlot();

        /// <summary>Notes the number of the call-in being entered.</summary>
        internal static void Enter(int index)
        {
            if (slot != null) *slot = index;
        }
    }

    internal static class CallInFault
    {
        /// <summary>Swallows the exception; a thread abort is reset, unless
        /// the process or the domain is ending and the thread serves requests
        /// (ThreadSync.Serving): the runtime then waits for it to end, and the
        /// abort unwinds to the bridge's managed frames of the request loop,
        /// never into native code.</summary>
        internal static void Absorb(Exception e)
        {
            if (e is ThreadAbortException && !(Environment.HasShutdownStarted && ThreadSync.Serving))
            {
                try { Thread.ResetAbort(); } catch (Exception) { }
            }
        }

        /// <summary>For entries that answer an error number: a debugging
        /// cut-back exception answers its number; any other exception goes
        /// (unwrapped from a reflection wrapper) to the host's TakeException
        /// and the answer is 90.</summary>
        internal static int ToErrorNumber(IntPtr skelvro, Exception e)
        {
            Absorb(e);
            try { return ExceptionSupport.ReturnException(skelvro, e); } catch (Exception inner) { Absorb(inner); }
            return 90;
        }
    }

    /// <summary>Writes an exception and its inner exceptions as error lines,
    /// without stack traces.</summary>
    public static class ExceptionLines
    {
        public static void Display(IntPtr skelvro, Exception e)
        {
            for (int indent = 0; e != null; e = e.InnerException, indent++)
                Host.WriteError(skelvro, indent, e.Message != null ? e.GetType().FullName + ": " + e.Message : e.GetType().FullName);
        }
    }
}
