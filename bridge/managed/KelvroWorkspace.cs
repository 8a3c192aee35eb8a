// One workspace export: the dynamic assembly and module that the classes of
// an APL workspace become. With a target file the assembly is save-only and
// written to that file by FinalizeWorkspace; without one it is run-only and
// stays loaded in this application domain.
//
// Mended fault: the emitted classes bind to the running interpreter through
// its call-in table address only in a run-only export. A saved file must not
// carry this process's addresses, so with a target file the classes load the
// engine themselves, whatever address was given.
//
// Mended fault: the runtime's writer follows a link planted at the target
// name (it removes the name, then creates it again by name), so a saved
// export is written into a staging folder of the caller's private folder and
// renamed into place (StagedSave): the target folder ("./" without one) may
// be shared, and the file given is replaced, never written through.
//
// Runtime note: the runtime reports version 4, so no partial-trust attribute
// is attached. Tested by tests/bridge/bridge_export_test.cpp.
using System;
using System.Collections;
using System.IO;
using System.Reflection;
using System.Reflection.Emit;

namespace KelvroBridge
{
    public class KelvroWorkspace
    {
        public AssemblyBuilder _AssemblyBuilder;
        public ModuleBuilder _ModuleBuilder;
        public AssemblyName _AssemblyName;
        public Hashtable _NamespaceDictionary = new Hashtable();
        public string _File;
        public string _src_file;
        public long _ptrs;
        public int _save;
        public int _flags;
        public IntPtr skelvro;
        string _staging;

        public const int RuntimeEngineFlag = 8;

        public KelvroWorkspace(IntPtr skelvro, string name, string workspaceId, string file, int flags, long ptrs, int isolation)
        {
            this.skelvro = skelvro;
            _flags = flags;
            _File = string.IsNullOrEmpty(file) ? null : file;
            _AssemblyName = new AssemblyName(name);
            if (_File != null)
            {
                // The runtime writes the file into the folder given here;
                // StagedSave moves it to the target's folder.
                _staging = StagedSave.NewFolder();
                _AssemblyBuilder = AppDomain.CurrentDomain.DefineDynamicAssembly(_AssemblyName, AssemblyBuilderAccess.Save, _staging);
            }
            else
            {
                _AssemblyBuilder = AppDomain.CurrentDomain.DefineDynamicAssembly(_AssemblyName, AssemblyBuilderAccess.Run);
            }
            _save = _File != null ? 1 : 0;
            _ptrs = _save != 0 ? 0 : ptrs;

            if (Environment.Version.Major <= 2)
                _AssemblyBuilder.SetCustomAttribute(Attribute<System.Security.AllowPartiallyTrustedCallersAttribute>());
            _AssemblyBuilder.SetCustomAttribute(Attribute<KelvroDebugAttribute>((flags & RuntimeEngineFlag) == 0 ? 1 : 0));
            _AssemblyBuilder.SetCustomAttribute(Attribute<KelvroIsolationAttribute>((tagISOLATION)isolation));

            if (_save != 0)
                _ModuleBuilder = _AssemblyBuilder.DefineDynamicModule(name, Path.GetFileName(_File));
            else
                _ModuleBuilder = _AssemblyBuilder.DefineDynamicModule(name);

            Host.WriteInfo(skelvro, 0, "Declared Assembly " + name);
            Host.WriteInfo(skelvro, 0, _save != 0 ? "Declared Module " + name + " in file " + Path.GetFileName(_File)
                                                  : "Declared Module " + name);
        }

        /// <summary>An attribute of type T made with the constructor that takes
        /// the arguments' types.</summary>
        public static CustomAttributeBuilder Attribute<T>(params object[] arguments)
        {
            Type[] types = Array.ConvertAll(arguments, a => a.GetType());
            return new CustomAttributeBuilder(typeof(T).GetConstructor(types), arguments);
        }

        /// <summary>Declares a top-level class (or answers the one declared
        /// under that name before).</summary>
        public KelvroNamespace AddNamespace(IntPtr classLocal, int number, string name, string baseName, string interfaces,
                                            string sourceFile, long asmList, int debug)
        {
            Assembly[] assemblies = Assemblies.FilterDynamicAssemblies(asmList, _AssemblyBuilder, _save == 0);
            if (!string.IsNullOrEmpty(sourceFile) && _src_file == null)
            {
                _src_file = sourceFile;
                _AssemblyBuilder.SetCustomAttribute(Attribute<KelvroSourceFileAttribute>(sourceFile));
            }
            KelvroNamespace known = _NamespaceDictionary[name] as KelvroNamespace;
            if (known != null) return known;

            IntPtr record = ExportRecords.Held(classLocal);
            bool isInterface = (ExportRecords.Long(record, ExportRecords.ClassFlags) & ExportRecords.InterfaceClass) != 0;
            Type baseType = null;
            if (!string.IsNullOrEmpty(baseName))
            {
                baseType = Assemblies._IsType(assemblies, baseName) ?? _ModuleBuilder.GetType(baseName);
                if (baseType == null) ExportSupport.Error(skelvro, 1, "Base Type \"" + baseName + "\" not found");
            }
            else if (!isInterface)
            {
                baseType = typeof(object);
            }
            TypeAttributes attributes = KelvroNamespace.TypeAttributesFor(false, isInterface, baseType);
            TypeBuilder type = _ModuleBuilder.DefineType(name, attributes, baseType);
            return KelvroNamespace.Declare(this, type, classLocal, number, name, interfaces, debug, assemblies);
        }

        /// <summary>Saves a saved export (with the workspace file's bytes
        /// attached) or leaves a run-only one as it is; the assembly builder.</summary>
        public AssemblyBuilder Finish(string resource, string workspaceFile)
        {
            if (!string.IsNullOrEmpty(resource)) _AssemblyBuilder.DefineUnmanagedResource(resource);
            if (_save != 0)
            {
                byte[] ws;
                using (FileStream f = new FileStream(workspaceFile, FileMode.Open, FileAccess.Read))
                {
                    ws = new byte[f.Length];
                    int read = 0;
                    while (read < ws.Length)
                    {
                        int n = f.Read(ws, read, ws.Length - read);
                        if (n <= 0) throw new EndOfStreamException("The workspace file ended early");
                        read += n;
                    }
                }
                _AssemblyBuilder.SetCustomAttribute(Attribute<BinaryAttribute>(ws));
                StagedSave.Save(_AssemblyBuilder, _staging, _File);
                Host.WriteInfo(skelvro, 0, "Emitted Assembly to file \"" + Path.GetFullPath(_File) + "\"");
            }
            else
            {
                Host.WriteInfo(skelvro, 0, "Emitted Assembly \"" + _AssemblyBuilder.FullName + "\"");
            }
            return _AssemblyBuilder;
        }
    }
}
