// Installer actions: make the APL code provider known to ASP.NET and to
// code-DOM compilation in the machine configuration file of every installed
// framework 2.x, so that pages and generated code written in APL compile there.
//
// The install root comes from the registry (HKEY_LOCAL_MACHINE
// "Software\Microsoft\.NetFramework", value "InstallRoot"); each folder "v2*"
// of it (case ignored, in name order) whose one "config" folder holds one
// "machine.config" contributes that file. Each file gets a "compiler" entry
// for ".apl" and ".kqx" under "system.web/compilation/compilers" and under
// "system.codedom/compilers"; an entry already there is updated and moved to
// the end, so running twice leaves one entry per root and extension.
//
// The machine configuration is read by every .NET program on the machine, so
// it is never written in place: the new text goes to a temporary file in the
// same folder, created owner-only, which takes the original's mode once
// complete and is renamed over it. After any failure the original is
// unchanged and no temporary file is left.
//
// A framework tree may be writable by other users. No folder or file is
// reached through a symbolic link another user made (one the caller or the
// superuser made is followed): such an entry is passed over as if absent,
// and the files are opened and replaced through folder descriptors
// (native/installer_files.cpp), so a link swapped in after the choice fails
// the action instead of being followed. A machine.config that is not a
// regular file (a FIFO, say) is passed over too, never waited on.
//
// Two machine-wide settings ride on the debug flag: "debug" on ASP.NET
// compilation and "userName" = "SYSTEM" on its process model. The flag is on
// unless the environment variable KELVRO_APL_SUPPORT_DEBUG is "0".
//
// Result: 1 when every file found was saved, 0 at the first failure (files
// saved before it keep their changes). Tested by
// tests/bridge/bridge_installer_test.cpp.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Xml;

namespace KelvroBridge
{
    public static class InstallerActions
    {
        // Public-key token of the key that signs the code provider's assembly
        // (the provider itself is not part of this system).
        public const string ProviderPublicKeyToken = "7c3e5a91d04b26f8";
        public const string ProviderType =
            "Kelvro.Compiler.KelvroCodeProvider,kelvroprovider,Version=11.0.1.0,Culture=neutral,PublicKeyToken=" +
            ProviderPublicKeyToken;
        public const string Language = "kelvro";
        public const string DebugSetting = "KELVRO_APL_SUPPORT_DEBUG";

        const int InstallRootUnits = 260;

        [DllImport("netgate130-64_unicode_ap.dll", CharSet = CharSet.Unicode)]
        static extern int netgate_GetNetInstallDir(int is64bit, [Out] char[] buffer, int units);

        const string Lib = "netgate130-64_unicode_ap.dll";
        [DllImport(Lib)] static extern int netgate_TrustedEntry(byte[] path, int directory);
        [DllImport(Lib)] static extern int netgate_OpenConfigFolder(byte[] path);
        [DllImport(Lib)] static extern int netgate_OpenConfigFile(int folder, byte[] name);
        [DllImport(Lib)] static extern int netgate_CreateTemporary(int folder, byte[] name);
        [DllImport(Lib)] static extern int netgate_ReplaceFile(int folder, int temporary, byte[] temporaryName, int original, byte[] name);
        [DllImport(Lib)] static extern void netgate_RemoveTemporary(int folder, int temporary, byte[] name);
        [DllImport(Lib)] static extern void netgate_CloseFile(int fd);
        [DllImport(Lib)] internal static extern int netgate_ReadFile(int fd, [In, Out] byte[] buffer, int offset, int count);
        [DllImport(Lib)] internal static extern int netgate_WriteFile(int fd, byte[] buffer, int offset, int count);

        /// <summary>The stream a document is saved through, over the open
        /// temporary file (the stream does not close it). Replaced by tests
        /// to make a save fail part way or to look at the file.</summary>
        internal static Func<int, Stream> OpenTemporary = fd => new DescriptorStream(fd);

        /// <summary>The whole action: 1 when every configuration file found was
        /// updated and saved, 0 at the first failure.</summary>
        public static int _AddAPLSupport(int is64bit)
        {
            try
            {
                int debug = DebugFlag();
                foreach (string file in GetInstalledConfigFiles(is64bit))
                    AddSupportToConfigFile(file, debug);
                return 1;
            }
            catch (Exception e)
            {
                CallInFault.Absorb(e);
                return 0;
            }
        }

        /// <summary>1 unless KELVRO_APL_SUPPORT_DEBUG is "0".</summary>
        public static int DebugFlag()
        {
            return Environment.GetEnvironmentVariable(DebugSetting) == "0" ? 0 : 1;
        }

        /// <summary>The framework's install root, or null when the key or the
        /// value is missing or the value does not fit 260 units with its
        /// terminator. The 64-bit view and the default one are the same here.</summary>
        public static string GetNetInstallDir(int is64bit)
        {
            char[] buffer = new char[InstallRootUnits];
            int n = netgate_GetNetInstallDir(is64bit, buffer, buffer.Length);
            return n < 0 ? null : new string(buffer, 0, n);
        }

        /// <summary>The "machine.config" of each "v2*" folder of the install
        /// root that has one "config" folder holding one "machine.config"
        /// (names compared without regard to case), in name order. A missing
        /// install root throws.</summary>
        public static List<string> GetInstalledConfigFiles(int is64bit)
        {
            string root = GetNetInstallDir(is64bit);
            if (root == null) throw new DirectoryNotFoundException("no framework install root in the registry");
            if (!Directory.Exists(root)) throw new DirectoryNotFoundException("the framework install root " + root + " does not exist");
            List<string> files = new List<string>();
            foreach (string version in Sorted(Directory.GetDirectories(root)))
            {
                if (!Path.GetFileName(version).StartsWith("v2", StringComparison.OrdinalIgnoreCase)) continue;
                if (!Trusted(version, true)) continue;
                string config = TheOne(Directory.GetDirectories(version), "config");
                if (config == null || !Trusted(config, true)) continue;
                string machine = TheOne(Directory.GetFiles(config), "machine.config");
                if (machine != null && Trusted(machine, false)) files.Add(machine);
            }
            return files;
        }

        // A folder (or a regular file) reached without another user's link.
        static bool Trusted(string path, bool directory)
        {
            return netgate_TrustedEntry(PathBytes(Path.GetFullPath(path)), directory ? 1 : 0) == 1;
        }

        // A descriptor answered by the native side, or an IOException naming
        // the path and the errno.
        static int Opened(int fd, string what)
        {
            if (fd < 0) throw new IOException("cannot open " + what + " (error " + (-fd) + ")");
            return fd;
        }

        static string[] Sorted(string[] paths)
        {
            Array.Sort(paths, StringComparer.OrdinalIgnoreCase);
            return paths;
        }

        // The one entry so named (case ignored), or null for none or several.
        static string TheOne(string[] paths, string name)
        {
            string found = null;
            foreach (string p in paths)
            {
                if (!string.Equals(Path.GetFileName(p), name, StringComparison.OrdinalIgnoreCase)) continue;
                if (found != null) return null;
                found = p;
            }
            return found;
        }

        /// <summary>Adds the four entries (and, with the debug flag, the two
        /// machine-wide settings) to one file and saves it. Throws on any
        /// failure, leaving the file as it was.</summary>
        public static int AddSupportToConfigFile(string file, int debug)
        {
            string full = Path.GetFullPath(file);
            int folder = Opened(netgate_OpenConfigFolder(PathBytes(Path.GetDirectoryName(full))), Path.GetDirectoryName(full));
            try
            {
                byte[] name = PathBytes(Path.GetFileName(full));
                int original = Opened(netgate_OpenConfigFile(folder, name), full);
                try
                {
                    XmlDocument document = new XmlDocument();
                    using (Stream s = new DescriptorStream(original)) document.Load(s);
                    AddAPLCompiler(document, "system.web", ".apl");
                    AddAPLCompiler(document, "system.web", ".kqx");
                    AddAPLCompiler(document, "system.codedom", ".apl");
                    AddAPLCompiler(document, "system.codedom", ".kqx");
                    if (debug != 0)
                    {
                        SetDebugMode(document);
                        SetIISUserName(document);
                    }
                    SaveReplacing(document, folder, original, Path.GetFileName(full));
                }
                finally
                {
                    netgate_CloseFile(original);
                }
            }
            finally
            {
                netgate_CloseFile(folder);
            }
            return 1;
        }

        /// <summary>The first child of the parent so named (exact comparison),
        /// or a new element of that name appended to it.</summary>
        static XmlNode FindNamedNode(XmlDocument document, XmlNode parent, string name)
        {
            foreach (XmlNode child in parent.ChildNodes)
                if (child.Name == name) return child;
            return parent.AppendChild(document.CreateElement(name));
        }

        /// <summary>"configuration", the root, for "system.web" also
        /// "compilation", then "compilers", each found or made.</summary>
        static XmlNode GetCompilersNode(XmlDocument document, string root)
        {
            XmlNode node = FindNamedNode(document, FindNamedNode(document, document, "configuration"), root);
            if (root == "system.web") node = FindNamedNode(document, node, "compilation");
            return FindNamedNode(document, node, "compilers");
        }

        static void AddAPLCompiler(XmlDocument document, string root, string extension)
        {
            XmlNode compilers = GetCompilersNode(document, root);
            XmlElement match = null;
            foreach (XmlNode child in compilers.ChildNodes)
            {
                XmlElement e = child as XmlElement;
                if (e == null || e.Name != "compiler") continue;
                if (!e.HasAttribute("language") || !e.HasAttribute("extension"))
                    throw new XmlException("a compiler entry without language or extension in " + root);
                if (e.GetAttribute("language") == Language && e.GetAttribute("extension") == extension)
                {
                    match = e;
                    break;
                }
            }
            AddLanguageComponent(document, compilers, match, extension);
        }

        // Sets the entry's three attributes and appends it (an existing entry
        // thereby moves to the end).
        static void AddLanguageComponent(XmlDocument document, XmlNode compilers, XmlElement entry, string extension)
        {
            if (entry == null) entry = document.CreateElement("compiler");
            entry.SetAttribute("language", Language);
            entry.SetAttribute("extension", extension);
            entry.SetAttribute("type", ProviderType);
            compilers.AppendChild(entry);
        }

        static void SetDebugMode(XmlDocument document)
        {
            XmlElement compilation = (XmlElement)GetCompilersNode(document, "system.web").ParentNode;
            compilation.SetAttribute("debug", "true");
        }

        static void SetIISUserName(XmlDocument document)
        {
            XmlNode web = FindNamedNode(document, FindNamedNode(document, document, "configuration"), "system.web");
            ((XmlElement)FindNamedNode(document, web, "processModel")).SetAttribute("userName", "SYSTEM");
        }

        /// <summary>Writes the document to an owner-only temporary file in the
        /// original's folder and renames it over the original, which keeps
        /// its mode. On failure the original is untouched and the temporary
        /// file is removed.</summary>
        static void SaveReplacing(XmlDocument document, int folder, int original, string file)
        {
            byte[] temporary = PathBytes("." + file + "." + Guid.NewGuid().ToString("N") + ".tmp");
            int fd = Opened(netgate_CreateTemporary(folder, temporary), "a temporary file for " + file);
            bool replaced = false;
            try
            {
                using (Stream s = OpenTemporary(fd)) document.Save(s);
                int error = netgate_ReplaceFile(folder, fd, temporary, original, PathBytes(file));
                if (error != 0) throw new IOException("cannot replace " + file + " (error " + error + ")");
                replaced = true;
            }
            finally
            {
                if (!replaced) netgate_RemoveTemporary(folder, fd, temporary);
                netgate_CloseFile(fd);
            }
        }

        static byte[] PathBytes(string path)
        {
            byte[] text = Encoding.UTF8.GetBytes(path);
            byte[] z = new byte[text.Length + 1];
            Buffer.BlockCopy(text, 0, z, 0, text.Length);
            return z;
        }

        /// <summary>Copies the path of the running runtime's machine
        /// configuration file into the buffer (at most capacity - 1 units, then
        /// a terminator) and answers the number of units copied; a capacity of
        /// 0 (or less) writes nothing.</summary>
        public static int GetNetConfigFile(IntPtr buffer, int capacity)
        {
            if (buffer == IntPtr.Zero || capacity <= 0) return 0;
            string path = System.Runtime.InteropServices.RuntimeEnvironment.SystemConfigurationFile ?? "";
            int n = Math.Min(path.Length, capacity - 1);
            if (n > 0) Marshal.Copy(path.ToCharArray(), 0, buffer, n);
            Marshal.WriteInt16(buffer, 2 * n, 0);
            return n;
        }
    }
}

namespace KelvroBridge
{
    /// <summary>A stream over a native descriptor that it neither seeks nor
    /// closes: reads and writes go straight to the descriptor.</summary>
    sealed class DescriptorStream : Stream
    {
        readonly int fd;

        public DescriptorStream(int fd) { this.fd = fd; }

        public override int Read(byte[] buffer, int offset, int count)
        {
            CheckRange(buffer, offset, count);
            int n = InstallerActions.netgate_ReadFile(fd, buffer, offset, count);
            if (n < 0) throw new IOException("read failed (error " + (-n) + ")");
            return n;
        }

        public override void Write(byte[] buffer, int offset, int count)
        {
            CheckRange(buffer, offset, count);
            int error = InstallerActions.netgate_WriteFile(fd, buffer, offset, count);
            if (error != 0) throw new IOException("write failed (error " + error + ")");
        }

        static void CheckRange(byte[] buffer, int offset, int count)
        {
            if (buffer == null) throw new ArgumentNullException("buffer");
            if (offset < 0 || count < 0 || offset > buffer.Length - count) throw new ArgumentOutOfRangeException("offset");
        }

        public override bool CanRead { get { return true; } }
        public override bool CanSeek { get { return false; } }
        public override bool CanWrite { get { return true; } }
        public override long Length { get { throw new NotSupportedException(); } }
        public override long Position { get { throw new NotSupportedException(); } set { throw new NotSupportedException(); } }
        public override void Flush() { }
        public override long Seek(long offset, SeekOrigin origin) { throw new NotSupportedException(); }
        public override void SetLength(long value) { throw new NotSupportedException(); }
    }
}

public partial class ToKelvroDelegates
{
    /// <summary>Worker of the exports AddAPLSupport (0) and AddAPLSupport64 (1).</summary>
    static int _AddAPLSupport(int is64bit)
    {
        return KelvroBridge.InstallerActions._AddAPLSupport(is64bit);
    }
}
