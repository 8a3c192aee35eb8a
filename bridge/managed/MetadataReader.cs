// The metadata reader: a picture of an assembly for the interpreter's object
// browser, built as a tree of records in the interpreter's memory and handed
// over through IKelvroMetaData.
//
// Records come from NewRecord(58, words, pointer words). Byte 16 links a
// record into its list (new records go to the head, so a list holds the last
// record read first), byte 32 holds its text, bytes 40 on its list heads:
//   assembly  40 modules              module   (no lists)
//   namespace 40 classes, 48 enums    (made by the interpreter: NamespaceOf)
//   class / enumeration  40 methods, 48 fields, 56 bases, 64 properties,
//                        72 events, 80 constructors
//   base, member         text only
// Every record is held in a registered local while the reader works on it;
// a record also linked into its parent has its owner count raised first.
// Addresses are read again from the locals after every call that allocates.
// A type that fails (a record or text that cannot be made, an exception)
// fails its assembly: nothing is installed and one error line says so; the
// popped locals release what was built.
//
// Cost: one record per public type and per member. Tested by
// tests/bridge/bridge_metadata_test.cpp.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.InteropServices;

namespace KelvroBridge
{
    public sealed class MetadataReader : IDisposable
    {
        public const int RecordKind = 58;
        public const int Link = 16, Text = 32, Modules = 40, Classes = 40, Enumerations = 48,
                         Methods = 40, Fields = 48, Bases = 56, Properties = 64, Events = 72, Constructors = 80;
        public const string Failure = "Error reading Metadata";
        public const string PrivateMark = "(Private)";

        // A private copy of the host's interfaces (objects, memory, kelvro and
        // trans; sync and semap stay 0), in zeroed unmanaged memory.
        public IntPtr skelvro;

        public MetadataReader(IntPtr interfaces)
        {
            skelvro = Marshal.AllocHGlobal(Interfaces.Size);
            for (int i = 0; i < Interfaces.Size; i += 8) Marshal.WriteInt64(skelvro, i, 0);
            Marshal.WriteIntPtr(skelvro, 0, Interfaces.Kelvro(interfaces));
            Marshal.WriteIntPtr(skelvro, 8, Interfaces.Objects(interfaces));
            Marshal.WriteIntPtr(skelvro, 16, Interfaces.Memory(interfaces));
            Marshal.WriteIntPtr(skelvro, 24, Interfaces.Trans(interfaces));
        }

        ~MetadataReader() { Free(); }

        public void Dispose()
        {
            Free();
            GC.SuppressFinalize(this);
        }

        void Free()
        {
            IntPtr p = skelvro;
            skelvro = IntPtr.Zero;
            if (p != IntPtr.Zero) Marshal.FreeHGlobal(p);
        }

        /// <summary>Reads every assembly of the current domain; the number read.</summary>
        public static int ListAll(IntPtr interfaces)
        {
            int sum = 0;
            foreach (Assembly a in AppDomain.CurrentDomain.GetAssemblies())
                using (MetadataReader r = new MetadataReader(interfaces)) sum += r.ReadAssembly(a);
            return sum;
        }

        /// <summary>1 when the assembly was read and installed (or was
        /// installed already), 0 on failure (after the error line).</summary>
        public int ReadAssembly(Assembly a)
        {
            string name = a.GetName().Name;
            if (string.IsNullOrEmpty(name)) name = a.FullName;
            if (MetaData.IsInstalled(skelvro, name) != 0) return 1;
            bool ok;
            using (LocalRef assembly = new LocalRef(skelvro))
            {
                assembly.Replace(NewRecord(3, 2));
                ok = assembly.Block != IntPtr.Zero && SetText(assembly, name);
                if (ok)
                {
                    foreach (Module m in a.GetModules())
                    {
                        ok = ReadModule(assembly, m);
                        if (!ok) break;
                    }
                }
                if (ok) MetaData.Use(skelvro, md => HostNative.IKelvroMetaData_InstallAssembly(md, assembly.Address), 0);
                else Host.WriteError(skelvro, 0, Failure);
            }
            return ok ? 1 : 0;
        }

        IntPtr NewRecord(long words, long pointerWords)
        {
            return HostNative.IKelvroMemoryManager_NewRecord(Interfaces.Memory(skelvro), RecordKind, words, pointerWords);
        }

        // The text of the record held by the local: a character vector.
        bool SetText(LocalRef holder, string text)
        {
            if (text == null) return false;
            IntPtr block = ObjectConversion.StringToPock(skelvro, text);
            if (block == IntPtr.Zero) return false;
            Marshal.WriteIntPtr(holder.Block, Text, block);
            return true;
        }

        // Puts a record at the head of the list at `offset` of the parent
        // (held by its local).
        static void LinkInto(LocalRef parent, int offset, IntPtr record)
        {
            IntPtr p = parent.Block;
            Marshal.WriteIntPtr(record, Link, Marshal.ReadIntPtr(p, offset));
            Marshal.WriteIntPtr(p, offset, record);
        }

        // A new record linked into the parent and held by `holder` too; its
        // text set. False when the record or its text cannot be made.
        bool Linked(LocalRef parent, int offset, LocalRef holder, long words, long pointerWords, string text)
        {
            IntPtr record = NewRecord(words, pointerWords);
            if (record == IntPtr.Zero) return false;
            LinkInto(parent, offset, record);
            holder.HoldBorrowed(record);
            return SetText(holder, text);
        }

        bool ReadModule(LocalRef assembly, Module m)
        {
            using (LocalRef module = new LocalRef(skelvro))
            {
                try
                {
                    if (!Linked(assembly, Modules, module, 3, 2, m.FullyQualifiedName)) return false;
                    foreach (Type t in m.GetTypes())
                        if (!ReadType(module, t)) return false;
                    return true;
                }
                catch (Exception e)
                {
                    CallInFault.Absorb(e);
                    return false;
                }
            }
        }

        // A leaf record (base or member) with its text, linked into the owner.
        bool Leaf(LocalRef owner, int offset, long words, long pointerWords, string text)
        {
            using (LocalRef leaf = new LocalRef(skelvro)) return Linked(owner, offset, leaf, words, pointerWords, text);
        }

        bool ReadType(LocalRef module, Type t)
        {
            // Only types seen from outside the assembly: public ones, and public
            // nested types of such.
            if (!t.IsVisible) return true;
            string full = t.FullName;
            if (full == null) return false;
            using (LocalRef ns = new LocalRef(skelvro))
            using (LocalRef type = new LocalRef(skelvro))
            {
                int dot = full.LastIndexOf('.');
                if (dot >= 0)
                {
                    IntPtr name = ObjectConversion.StringToPock(skelvro, full.Substring(0, dot));
                    if (name == IntPtr.Zero) return false;
                    ns.Replace(name);
                }
                IntPtr moduleRecord = module.Block;
                MetaData.Use(skelvro, md => HostNative.IKelvroMetaData_NamespaceOf(md, moduleRecord, ns.Address), 0);
                if (ns.Block == IntPtr.Zero) return false;

                if (!Linked(ns, t.IsEnum ? Enumerations : Classes, type, 8, 7, t.IsEnum ? t.Name : full)) return false;
                if (!t.IsEnum && !ReadBases(type, t)) return false;
                return ReadMembers(type, t, BindingFlags.NonPublic | BindingFlags.Static | BindingFlags.Instance, PrivateMark) &&
                       ReadMembers(type, t, BindingFlags.Public | BindingFlags.Static | BindingFlags.Instance, "");
            }
        }

        // Base records, linked root first so that the list runs from the
        // immediate base to the root.
        bool ReadBases(LocalRef type, Type t)
        {
            List<Type> bases = new List<Type>();
            for (Type b = t.BaseType; b != null; b = b.BaseType) bases.Add(b);
            for (int i = bases.Count - 1; i >= 0; i--)
                if (!Leaf(type, Bases, 1, 1, bases[i].FullName ?? bases[i].ToString())) return false;
            return true;
        }

        bool ReadMembers(LocalRef type, Type t, BindingFlags flags, string mark)
        {
            foreach (MemberInfo m in t.GetMembers(flags))
            {
                int list;
                string text;
                switch (m.MemberType)
                {
                    case MemberTypes.Constructor: list = Constructors; text = m.ToString(); break;
                    case MemberTypes.Method: list = Methods; text = m.ToString(); break;
                    case MemberTypes.Field: list = Fields; text = m.Name + " : " + ((FieldInfo)m).FieldType; break;
                    case MemberTypes.Property: list = Properties; text = m.Name + " : " + ((PropertyInfo)m).PropertyType; break;
                    case MemberTypes.Event: list = Events; text = m.Name + " : " + ((EventInfo)m).EventHandlerType; break;
                    default: continue;
                }
                if (!Leaf(type, list, 3, 2, mark + text)) return false;
            }
            return true;
        }
    }
}
