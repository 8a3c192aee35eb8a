// Exceptions on their way to the host, and the .NET stack cut into sections.
//
// An exception never reaches the host as such: it is unwrapped once (a
// reflection wrapper gives its inner exception), the two debugging cut-back
// exceptions become their numbers (32774 "DEBUG CUTSTACK", 32775 "DEBUG
// RESET", searched along the chain of inner exceptions), anything else goes
// to the host's TakeException as a new handle and answers 90. Exceptions are
// written as error lines: type and message, optionally the stack trace in
// parentheses, one indent deeper for each line.
//
// Stack texts are made from the runtime's StackFrame objects (not from its
// printed trace), one "Type.Method(ParameterTypes)" text per managed frame,
// with the bridge's own frames at the top left out. Sections are the runs of
// frames between calls from .NET into the interpreter (frames of
// "ToKelvro.Call(").
// Tested by tests/bridge/bridge_exceptions_test.cpp.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;

namespace KelvroBridge
{
    /// <summary>An error the interpreter reports through .NET.</summary>
    [Serializable]
    public class KelvroErrorException : Exception
    {
        public KelvroErrorException(string message) : base(message) { }

        protected KelvroErrorException(System.Runtime.Serialization.SerializationInfo info,
                                       System.Runtime.Serialization.StreamingContext context)
            : base(info, context) { }
    }

    public static class ExceptionSupport
    {
        public const int Handed = 90, CutStack = 32774, Reset = 32775;

        public const string CallMarker = "ToKelvro.Call(";
        public const string LoadMarker = "ToKelvroDelegates.Load(";
        public const string SyncMarker = "ThreadSync.StartSync(";

        /// <summary>The inner exception of a reflection wrapper (one level), else e.</summary>
        public static Exception GetInnerException(Exception e)
        {
            if (e is TargetInvocationException && e.InnerException != null) return e.InnerException;
            return e;
        }

        /// <summary>32774 or 32775 for the first debugging exception along the
        /// chain, else 0.</summary>
        public static int IsCutbackException(Exception e)
        {
            for (; e != null; e = e.InnerException)
            {
                string m = e.Message;
                if (m == null) continue;
                if (m.Contains("DEBUG CUTSTACK")) return CutStack;
                if (m.Contains("DEBUG RESET")) return Reset;
            }
            return 0;
        }

        /// <summary>The error number for an exception: a cut-back number, or
        /// 90 after handing the exception to the host.</summary>
        public static int ReturnException(IntPtr skelvro, Exception e)
        {
            e = GetInnerException(e);
            int cut = IsCutbackException(e);
            if (cut != 0) return cut;
            Host.TakeException(skelvro, e);
            return Handed;
        }

        public static void OutputStringAsError(IntPtr skelvro, int indent, string text) { Host.WriteError(skelvro, indent, text); }

        public static void OutputStringAsWarning(IntPtr skelvro, int indent, string text) { Host.WriteWarning(skelvro, indent, text); }

        /// <summary>The exception and its inner exceptions as error lines.</summary>
        public static void _DisplayException(IntPtr skelvro, Exception e, int stack)
        {
            int indent = 0;
            for (; e != null; e = e.InnerException)
            {
                string line = e.GetType().FullName;
                if (e.Message != null) line += ": " + e.Message;
                OutputStringAsError(skelvro, indent, line);
                string trace = stack != 0 ? e.StackTrace : null;
                if (trace != null)
                {
                    indent++;
                    OutputStringAsError(skelvro, indent, "(" + trace + ")");
                }
                indent++;
            }
        }

        // ---- stack sections ---------------------------------------------------

        /// <summary>The text of one frame: type, method and parameter types.</summary>
        public static string FrameText(MethodBase m)
        {
            StringBuilder b = new StringBuilder();
            if (m.DeclaringType != null) b.Append(m.DeclaringType.FullName).Append('.');
            b.Append(m.Name).Append('(');
            ParameterInfo[] ps = m.GetParameters();
            for (int i = 0; i < ps.Length; i++)
            {
                if (i > 0) b.Append(", ");
                b.Append(ps[i].ParameterType.Name).Append(' ').Append(ps[i].Name);
            }
            return b.Append(')').ToString();
        }

        /// <summary>The marker rules over frame texts (innermost first): a call
        /// into the interpreter stays but takes the 6 frames before it with
        /// it; the Load call-in takes itself and the 4 before it; the start of
        /// a synchronisation thread itself and the 6 before it.</summary>
        public static List<string> FilterFrames(IList<string> frames)
        {
            List<string> r = new List<string>();
            foreach (string f in frames)
            {
                if (f.Length == 0) continue;
                if (f.StartsWith(CallMarker, StringComparison.Ordinal))
                {
                    r.RemoveRange(Math.Max(0, r.Count - 6), Math.Min(6, r.Count));
                    r.Add(f);
                }
                else if (f.StartsWith(LoadMarker, StringComparison.Ordinal))
                {
                    r.RemoveRange(Math.Max(0, r.Count - 4), Math.Min(4, r.Count));
                }
                else if (f.StartsWith(SyncMarker, StringComparison.Ordinal))
                {
                    r.RemoveRange(Math.Max(0, r.Count - 6), Math.Min(6, r.Count));
                }
                else
                {
                    r.Add(f);
                }
            }
            return r;
        }

        /// <summary>The current stack as frame texts, innermost first, without
        /// the bridge's own frames at the top (this class and the call-in
        /// entries).</summary>
        public static List<string> GenerateStack()
        {
            StackTrace trace = new StackTrace(1, false);
            List<string> frames = new List<string>();
            bool top = true;
            for (int i = 0; i < trace.FrameCount; i++)
            {
                MethodBase m = trace.GetFrame(i).GetMethod();
                if (m == null) continue;
                if (top && (m.DeclaringType == null || m.DeclaringType == typeof(ExceptionSupport) ||
                            m.DeclaringType == typeof(ToKelvroDelegates))) continue;
                top = false;
                frames.Add(FrameText(m));
            }
            return FilterFrames(frames);
        }

        /// <summary>Section n of the frames (innermost first), as method
        /// names: section -1 the frames before the innermost call into the
        /// interpreter, section 0 the frames after it up to the next call
        /// (leaving out the marker and the frame right after it, the method
        /// that made the call), and so on outward.</summary>
        public static List<string> Section(IList<string> frames, int n)
        {
            int start = 0, end = frames.Count;
            long k = (long)n + 1;
            for (int i = 0; i < frames.Count; i++)
            {
                if (!frames[i].StartsWith(CallMarker, StringComparison.Ordinal)) continue;
                if (k == 0)
                {
                    end = i;
                    break;
                }
                start = i + 2;
                k--;
            }
            List<string> r = new List<string>();
            for (int i = start; i < end; i++)
            {
                string f = frames[i];
                int paren = f.IndexOf('(');
                r.Add(paren >= 0 ? f.Substring(0, paren) : f);
            }
            return r;
        }

        /// <summary>A nested vector of the names as character vectors (an
        /// empty one keeps an empty character vector as its prototype).</summary>
        public static IntPtr NamesToPock(IntPtr skelvro, IList<string> names)
        {
            using (LocalRef local = new LocalRef(skelvro))
            {
                IntPtr b = Host.NewArray(skelvro, Blocks.PNTR, 1, names.Count);
                local.Replace(b);
                if (b == IntPtr.Zero) return local.Keep();
                if (names.Count == 0)
                {
                    IntPtr proto = ObjectConversion.StringToPock(skelvro, "");
                    Marshal.WriteIntPtr(Blocks.Data(local.Block), proto);
                }
                for (int i = 0; i < names.Count; i++)
                {
                    IntPtr item = ObjectConversion.StringToPock(skelvro, names[i]);
                    Marshal.WriteIntPtr(Blocks.Data(local.Block), i * IntPtr.Size, item);
                }
                return local.Keep();
            }
        }
    }
}
