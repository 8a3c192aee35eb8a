// How a saved export reaches its file (native/export_save.cpp): the
// runtime's assembly writer removes the target name and opens it again by
// name, which follows a link put back in between; so the assembly is written
// into a staging folder of the caller's private folder, where nobody else can
// add a name, and the finished file is published into the target folder by a
// rename, which replaces the name and never follows it. A failure leaves the
// target name as it was. The staging folder is claimed (locked) by this
// process while it saves, so a save that dies on the way leaves it for the
// next save to remove, with the publish temporary it noted. Tested by
// tests/bridge/bridge_export_test.cpp.
using System;
using System.IO;
using System.Reflection.Emit;
using System.Runtime.InteropServices;

namespace KelvroBridge
{
    static class StagedSave
    {
        const string Lib = "netgate130-64_unicode_ap.dll";

        [DllImport(Lib, CharSet = CharSet.Unicode)] static extern int netgate_StagingFolderName([Out] char[] buffer, int units);
        [DllImport(Lib, CharSet = CharSet.Unicode)] static extern int netgate_CreateStagingFolder(string path, out int claim);
        [DllImport(Lib, CharSet = CharSet.Unicode)] static extern int netgate_PublishFile(string staged, string target, int claim);
        [DllImport(Lib, CharSet = CharSet.Unicode)] static extern int netgate_RemoveStagingFolder(string path, int claim);

        static void Succeeded(int error, string what)
        {
            if (error != 0) throw new IOException(what + " (error " + error + ")");
        }

        /// <summary>The path of the folder the runtime writes a new export
        /// in, inside a staging folder of its own; both are created only when
        /// the export is saved.</summary>
        public static string NewFolder()
        {
            char[] buffer = new char[4096];
            int error = netgate_StagingFolderName(buffer, buffer.Length);
            string text = new string(buffer, 0, Array.IndexOf(buffer, '\0'));
            Succeeded(error, "No private folder to save the export in: " + text);
            return text;
        }

        /// <summary>Saves the assembly, declared with the staging folder
        /// `staging`, to the file `target`.</summary>
        public static void Save(AssemblyBuilder assembly, string staging, string target)
        {
            string name = Path.GetFileName(target);
            int claim;
            Succeeded(netgate_CreateStagingFolder(staging, out claim), "Cannot create the staging folder " + staging);
            try
            {
                assembly.Save(name);
                Succeeded(netgate_PublishFile(Path.Combine(staging, name), Path.GetFullPath(target), claim), "Cannot write " + target);
            }
            finally
            {
                netgate_RemoveStagingFolder(staging, claim);
            }
        }
    }
}
