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
// same folder, which then takes the original's mode and is renamed over it.
// After any failure the original is unchanged and no temporary file is left.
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

        [DllImport("netgate130-64_unicode_ap.dll")]
        static extern int netgate_ReplaceFile(byte[] temporary, byte[] original);

        /// <summary>Opens the temporary file a document is saved to. Replaced
        /// by tests to make a save fail part way.</summary>
        internal static Func<string, Stream> CreateTemporary =
            path => new FileStream(path, FileMode.CreateNew, FileAccess.Write, FileShare.None);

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
                string config = TheOne(Directory.GetDirectories(version), "config");
                if (config == null) continue;
                string machine = TheOne(Directory.GetFiles(config), "machine.config");
                if (machine != null) files.Add(machine);
            }
            return files;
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
            XmlDocument document = new XmlDocument();
            document.Load(file);
            AddAPLCompiler(document, "system.web", ".apl");
            AddAPLCompiler(document, "system.web", ".kqx");
            AddAPLCompiler(document, "system.codedom", ".apl");
            AddAPLCompiler(document, "system.codedom", ".kqx");
            if (debug != 0)
            {
                SetDebugMode(document);
                SetIISUserName(document);
            }
            SaveReplacing(document, file);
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

        /// <summary>Writes the document to a temporary file beside the original
        /// and renames it over the original, which keeps its mode. A file that
        /// cannot be written still fails. On failure the original is untouched
        /// and the temporary file is removed.</summary>
        static void SaveReplacing(XmlDocument document, string file)
        {
            // The same refusal as a save in place: opening for writing changes nothing.
            using (new FileStream(file, FileMode.Open, FileAccess.Write, FileShare.ReadWrite)) { }
            string folder = Path.GetDirectoryName(Path.GetFullPath(file));
            string temporary = Path.Combine(folder, "." + Path.GetFileName(file) + "." + Guid.NewGuid().ToString("N") + ".tmp");
            bool created = false;
            try
            {
                using (Stream s = CreateTemporary(temporary))
                {
                    created = true;
                    document.Save(s);
                    FileStream fs = s as FileStream;
                    if (fs != null) fs.Flush(true);
                }
                int error = netgate_ReplaceFile(PathBytes(temporary), PathBytes(file));
                if (error != 0) throw new IOException("cannot replace " + file + " (error " + error + ")");
                created = false;
            }
            finally
            {
                if (created)
                {
                    try { File.Delete(temporary); } catch (Exception e) { CallInFault.Absorb(e); }
                }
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

public partial class ToKelvroDelegates
{
    /// <summary>Worker of the exports AddAPLSupport (0) and AddAPLSupport64 (1).</summary>
    static int _AddAPLSupport(int is64bit)
    {
        return KelvroBridge.InstallerActions._AddAPLSupport(is64bit);
    }
}
