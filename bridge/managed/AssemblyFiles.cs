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
using System.Runtime.InteropServices;

namespace KelvroBridge
{
    public static class AssemblyFiles
    {
        const string Lib = "netgate130-64_unicode_ap.dll";

        [DllImport(Lib, CharSet = CharSet.Unicode)]
        static extern int netgate_CheckAssemblyFile(string path, string library, [Out] char[] message, int units);

        // Brackets the runtime's load of a checked file: meanwhile the native
        // half resolves the references of what the load brings in, and finds
        // and checks their files itself (native/assembly_hook.cpp).
        [DllImport(Lib)]
        static extern void netgate_UserLoad(int begin);

        // Paths this domain has loaded through here (as many as its assemblies).
        static readonly HashSet<string> Loaded = new HashSet<string>(StringComparer.Ordinal);

        // The runtime's class-library folder.
        static readonly string Library = Path.GetDirectoryName(typeof(object).Assembly.Location);

        /// <summary>The assembly in the file, loaded by the runtime once the
        /// check found nothing against it.</summary>
        public static Assembly LoadFrom(string file)
        {
            if (file == null) throw new ArgumentNullException("assemblyFile");
            string path = file.StartsWith("file://", StringComparison.OrdinalIgnoreCase) ? new Uri(file).LocalPath : file;
            path = Path.GetFullPath(path);
            // The runtime reads a path once: loaded again, the same path gives
            // the assembly it holds, and there is nothing new to check.
            lock (Loaded)
                if (Loaded.Contains(path)) return Assembly.LoadFrom(path);
            char[] message = new char[2048];
            int n = netgate_CheckAssemblyFile(path, Library, message, message.Length);
            if (n > 0) throw new BadImageFormatException(new string(message, 0, Math.Min(n, message.Length - 1)), path);
            Assembly a;
            netgate_UserLoad(1);
            try { a = Assembly.LoadFrom(path); }
            finally { netgate_UserLoad(0); }
            lock (Loaded) Loaded.Add(path);
            return a;
        }
    }
}
