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
// brings in, opening the very files it checked. A path loaded already (in
// any domain: the runtime keeps images per process) is not checked again:
// the runtime does not read it again either, it hands back what it holds.
// Tested by tests/bridge/bridge_damaged_assembly_test.cpp.
using System;
using System.IO;
using System.Reflection;
using System.Runtime.CompilerServices;

namespace KelvroBridge
{
    public static class AssemblyFiles
    {
        // The check of the file at `path` (zero-terminated UTF-16) against
        // the runtime's class library: 0, or the length of the sentence
        // written to `message` (native/assembly_file_check.cpp), or -1 for
        // a path loaded already (see Loaded). Internal
        // calls, registered by the native half at start: a first load pays
        // for no library look-up or marshalling.
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern unsafe int CheckFile(char* path, char* message, int units);

        // Brackets the runtime's load of a checked file: meanwhile the native
        // half resolves the references of what the load brings in, and finds
        // and checks their files itself (native/assembly_hook.cpp).
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern void UserLoad(int begin);

        // Marks the path as loaded: the runtime reads a path once, loaded
        // again it gives the assembly it holds, and CheckFile then answers -1
        // at once, with nothing new to check.
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern unsafe void Loaded(char* path);

        /// <summary>The assembly in the file, loaded by the runtime once the
        /// check found nothing against it.</summary>
        public static unsafe Assembly LoadFrom(string file)
        {
            if (file == null) throw new ArgumentNullException("assemblyFile");
            string path = IsFileUri(file) ? LocalPath(file) : file;
            if (!Plain(path)) path = Path.GetFullPath(path);
            const int units = 2048;
            char* message = stackalloc char[units];
            int n;
            fixed (char* p = path) n = CheckFile(p, message, units);
            if (n < 0) return Assembly.LoadFrom(path);  // held by the runtime, nothing new to check or find
            if (n > 0) Refuse(path, new string(message, 0, Math.Min(n, units - 1)));
            Assembly a;
            UserLoad(1);
            try { a = Assembly.LoadFrom(path); }
            finally { UserLoad(0); }
            fixed (char* p = path) Loaded(p);
            return a;
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static void Refuse(string path, string sentence)
        {
            throw new BadImageFormatException(sentence, path);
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
