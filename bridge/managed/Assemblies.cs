// Assembly lists and type lookup.
//
// The interpreter names .NET types by text and searches them in the
// assemblies its user declared: LoadAssemblies makes that list (this library's
// own assembly, then one entry per name; an entry that fails to load stays
// null and every search skips it). A name holding "/" is a path; any other is
// a file of the runtime's class-library folder. An assembly already loaded
// from a file of the same name (compared without regard to case) is reused
// rather than loaded twice. Types are found by full name in a list, or by the
// runtime's global lookup; namespaces by the prefix "name." of a type's
// printed name. Lookups never throw: they answer 0, -1 or null.
// Tested by tests/bridge/bridge_assemblies_test.cpp.
using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Reflection.Emit;

namespace KelvroBridge
{
    public static class Assemblies
    {
        static Assembly[] ListOf(long handle)
        {
            if (handle == 0) return null;
            return Handles.GetSavedObject(handle) as Assembly[];
        }

        /// <summary>The type of that full name in the first assembly of the list
        /// that has one; null for no list, an empty name or any failure.</summary>
        public static Type _IsType(long asmList, string name)
        {
            return _IsType(ListOf(asmList), name);
        }

        /// <summary>The same over a list of assemblies.</summary>
        public static Type _IsType(Assembly[] list, string name)
        {
            try
            {
                if (list == null || string.IsNullOrEmpty(name)) return null;
                foreach (Assembly a in list)
                {
                    if (a == null) continue;
                    Type t = a.GetType(name, false);
                    if (t != null) return t;
                }
            }
            catch (Exception e)
            {
                CallInFault.Absorb(e);
            }
            return null;
        }

        /// <summary>1 when a type of the list's assemblies has a printed name
        /// beginning with "name."; an assembly whose types cannot be listed is
        /// reported (message, " : ", its full name) and skipped.</summary>
        public static int IsNamespace(IntPtr skelvro, long asmList, string name)
        {
            try
            {
                Assembly[] list = ListOf(asmList);
                if (list == null || name == null) return 0;
                string prefix = name + ".";
                foreach (Assembly a in list)
                {
                    if (a == null) continue;
                    Type[] types;
                    try
                    {
                        types = a.GetTypes();
                    }
                    catch (Exception e)
                    {
                        Host.WriteError(skelvro, 0, e.Message + " : " + a.FullName);
                        continue;
                    }
                    foreach (Type t in types)
                        if (t.ToString().StartsWith(prefix, StringComparison.Ordinal)) return 1;
                }
                return 0;
            }
            catch (Exception e)
            {
                Host.WriteError(skelvro, 0, e.Message);
                return 0;
            }
        }

        /// <summary>Index of the first of the ";"-separated names that the
        /// global lookup finds as a type; else of the first name that begins
        /// the full name of a type in any loaded assembly (assemblies and
        /// modules in turn, names in order within a module); else -1.</summary>
        public static int IsTypeOrNamespace(string names)
        {
            try
            {
                if (names == null) return -1;
                string[] parts = names.Split(';');
                for (int i = 0; i < parts.Length; i++)
                    if (parts[i].Length > 0 && Type.GetType(parts[i], false) != null) return i;
                foreach (Assembly a in AppDomain.CurrentDomain.GetAssemblies())
                {
                    foreach (Module m in a.GetModules())
                    {
                        Type[] types;
                        try
                        {
                            types = m.GetTypes();
                        }
                        catch (Exception e)
                        {
                            CallInFault.Absorb(e);
                            continue;  // a module whose types cannot be listed
                        }
                        for (int i = 0; i < parts.Length; i++)
                        {
                            if (parts[i].Length == 0) continue;  // an empty name names nothing
                            foreach (Type t in types)
                                if (t.FullName != null && t.FullName.StartsWith(parts[i], StringComparison.Ordinal)) return i;
                        }
                    }
                }
                return -1;
            }
            catch (Exception e)
            {
                CallInFault.Absorb(e);
                return -1;
            }
        }

        /// <summary>The first type of the assembly whose simple name is the name.</summary>
        public static Type FindType(Assembly a, string name)
        {
            foreach (Type t in a.GetTypes())
                if (t.Name == name) return t;
            return null;
        }

        // The file name of an assembly's code base; null when it has none or
        // cannot tell (dynamic assemblies).
        static string CodeBaseFile(Assembly a)
        {
            try
            {
                if (a == null || a.IsDynamic || a.CodeBase == null) return null;
                return Path.GetFileName(new Uri(a.CodeBase).LocalPath);
            }
            catch (Exception e)
            {
                CallInFault.Absorb(e);
                return null;
            }
        }

        /// <summary>The assembly for one name of a using list.</summary>
        public static Assembly Resolve(string name)
        {
            string path = name.IndexOf('/') >= 0 ? name : KelvroNet.Utils.NetInstallDir() + name;
            string file = Path.GetFileName(path);
            foreach (Assembly a in AppDomain.CurrentDomain.GetAssemblies())
            {
                string own = CodeBaseFile(a);
                if (own != null && string.Equals(own, file, StringComparison.OrdinalIgnoreCase)) return a;
            }
            return AssemblyFiles.LoadFrom(path);
        }

        /// <summary>A new assembly list: the given assembly (if any), this
        /// library's assembly, then one entry per ","-separated name (null
        /// when it fails to load, after an error line with the message).</summary>
        public static long LoadAssemblies(IntPtr skelvro, long assembly, string names)
        {
            string[] parts = (names ?? "").Split(',');
            List<Assembly> list = new List<Assembly>();
            if (assembly != 0) list.Add(Handles.GetSavedObject(assembly) as Assembly);
            list.Add(typeof(ToKelvroDelegates).Assembly);
            foreach (string name in parts)
            {
                try
                {
                    list.Add(Resolve(name));
                }
                catch (Exception e)
                {
                    CallInFault.Absorb(e);
                    list.Add(null);
                    Host.WriteError(skelvro, 0, e.Message);
                }
            }
            return Handles.SaveObject(list.ToArray());
        }

        /// <summary>The core library alone (no list); else the builder (when
        /// given) and the list's assemblies, leaving out, unless `keep`, those
        /// without a readable code base (dynamic ones, null entries).</summary>
        public static Assembly[] FilterDynamicAssemblies(long asmList, AssemblyBuilder builder, bool keep)
        {
            if (asmList == 0) return new Assembly[] { typeof(object).Assembly };
            List<Assembly> r = new List<Assembly>();
            if (builder != null) r.Add(builder);
            Assembly[] list = ListOf(asmList) ?? new Assembly[0];
            foreach (Assembly a in list)
                if (keep || CodeBaseFile(a) != null) r.Add(a);
            return r.ToArray();
        }
    }
}
