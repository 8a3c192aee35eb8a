// Every assembly file a user hands the bridge is loaded here. The runtime
// trusts the metadata of the files it loads: a damaged one can end the
// process (an assertion or a fault) instead of raising an exception, there
// or later when its types are read. So the native half checks the file, and
// the files the runtime would load beside it, first
// (native/assembly_file_check.cpp); a file it refuses raises
// BadImageFormatException with its sentence, as a file the runtime refuses
// does, and never reaches the runtime. The runtime is then given the very
// path that was checked (absolute, a file URI turned into its path), and
// while it loads it the native half resolves the references of what it
// brings in, opening the very files it checked. A path
// the domain loaded already is not checked again: the runtime does not read
// it again either, it hands back the assembly it holds.
// Tested by tests/bridge/bridge_damaged_assembly_test.cpp.
using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Runtime.CompilerServices;

namespace KelvroBridge
{
    public static class AssemblyFiles
    {
        // The check of the file at `path` (zero-terminated UTF-16) against
        // the runtime's class library: 0, or the length of the sentence
        // written to `message` (native/assembly_file_check.cpp). Internal
        // calls, registered by the native half at start: a first load pays
        // for no library look-up or marshalling.
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern unsafe int CheckFile(char* path, char* message, int units);

        // Brackets the runtime's load of a checked file: meanwhile the native
        // half resolves the references of what the load brings in, and finds
        // and checks their files itself (native/assembly_hook.cpp).
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern void UserLoad(int begin);

        // Paths this domain has loaded through here (as many as its assemblies).
        // A dictionary of the core library, not a set: a first load should
        // not have to bring in the assembly that holds the set type (nor the
        // culture tables behind StringComparer; the default is ordinal).
        static readonly Dictionary<string, string> Loaded = new Dictionary<string, string>();


        /// <summary>The assembly in the file, loaded by the runtime once the
        /// check found nothing against it.</summary>
        public static Assembly LoadFrom(string file)
        {
            if (file == null) throw new ArgumentNullException("assemblyFile");
            string path = IsFileUri(file) ? LocalPath(file) : file;
            if (!Plain(path)) path = Path.GetFullPath(path);
            // The runtime reads a path once: loaded again, the same path gives
            // the assembly it holds, and there is nothing new to check.
            lock (Loaded)
                if (Loaded.ContainsKey(path)) return Assembly.LoadFrom(path);
            char[] message = new char[2048];
            int n;
            unsafe
            {
                fixed (char* p = path)
                fixed (char* m = message) n = CheckFile(p, m, message.Length);
            }
            if (n > 0) throw new BadImageFormatException(new string(message, 0, Math.Min(n, message.Length - 1)), path);
            Assembly a;
            UserLoad(1);
            try { a = Assembly.LoadFrom(path); }
            finally { UserLoad(0); }
            lock (Loaded) Loaded[path] = path;
            return a;
        }

        // The checks of a path's text below compare characters themselves: the
        // string functions with a comparison kind, and Path, set up tables
        // on first use that cost a first load milliseconds.

        // Whether the text starts with "file://", in any case.
        static bool IsFileUri(string text)
        {
            const string scheme = "file://";
            if (text.Length < scheme.Length) return false;
            for (int i = 0; i < scheme.Length; i++)
            {
                char c = text[i];
                if (c >= 'A' && c <= 'Z') c = (char)(c + ('a' - 'A'));
                if (c != scheme[i]) return false;
            }
            return true;
        }

        // Whether the path is absolute with no "." or ".." part and no empty
        // one, so that making it full would give it back unchanged.
        static bool Plain(string path)
        {
            if (path.Length < 2 || path[0] != '/' || path[path.Length - 1] == '/') return false;
            for (int i = 1; i < path.Length; i++)
                if (path[i - 1] == '/' && (path[i] == '/' || path[i] == '.')) return false;
            return true;
        }

        // Apart, so that compiling LoadFrom does not load the assembly that
        // holds Uri: a plain path never needs it.
        [MethodImpl(MethodImplOptions.NoInlining)]
        static string LocalPath(string uri) { return new Uri(uri).LocalPath; }
    }
}
