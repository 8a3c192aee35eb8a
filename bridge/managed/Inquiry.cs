// Member inquiry and description: what a name of a type is (field,
// property, method, nested type), which members to list, how an object or a
// type reads as text and as a tree of bases and interfaces.
//
// The type of an inquiry is the type handle's when given, else the object's
// own (Handles.GetSavedType). An inquiry without its object or type answers
// its zero value. Where a name is overloaded and one member is wanted, the
// first in the runtime's order is taken (the runtime's single-member lookup
// would throw an ambiguity exception instead). Tested by
// tests/bridge/bridge_inquiry_test.cpp.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.InteropServices;

namespace KelvroBridge
{
    public static class Inquiry
    {
        public const int ClassNone = 0, ClassField = 1, ClassProperty = 2, ClassMethod = 3, ClassNested = 10;
        public const int SyntaxValue = 32, SyntaxArguments = 4;
        public const int FlagBaseDefinition = 1, FlagKeepIndexers = 2, FlagNonPublic = 4, FlagInstance = 8;
        public const int MembersMethods = 8, MembersData = 4, MembersEvents = 256;
        public const uint MembersInstance = 0x80000000;

        const BindingFlags Everywhere = BindingFlags.Public | BindingFlags.Static | BindingFlags.Instance;

        /// <summary>The first method of that name under the binding, in the
        /// runtime's order; with operands, the first whose parameters take
        /// them. Null when there is none.</summary>
        public static MethodInfo FirstMethod(Type t, string name, BindingFlags binding, params object[] operands)
        {
            foreach (MethodInfo m in t.GetMethods(binding))
            {
                if (m.Name != name) continue;
                if (operands.Length == 0 || Takes(m, operands)) return m;
            }
            return null;
        }

        static bool Takes(MethodInfo m, object[] operands)
        {
            ParameterInfo[] ps = Matching.Parameters(m);
            if (ps.Length != operands.Length) return false;
            for (int i = 0; i < ps.Length; i++)
                if (operands[i] != null && !ps[i].ParameterType.IsInstanceOfType(operands[i])) return false;
            return true;
        }

        /// <summary>The first property of that name under the binding, or null.</summary>
        public static PropertyInfo FirstProperty(Type t, string name, BindingFlags binding)
        {
            foreach (PropertyInfo p in t.GetProperties(binding))
                if (p.Name == name) return p;
            return null;
        }

        /// <summary>A name given with its length in UTF-16 units; a zero unit
        /// ends it early.</summary>
        public static string CountedText(IntPtr p, long length)
        {
            if (p == IntPtr.Zero || length <= 0) return "";
            int n = 0;
            while (n < length && Marshal.ReadInt16(p, 2 * n) != 0) n++;
            return Marshal.PtrToStringUni(p, n);
        }

        static void WriteInt(IntPtr p, int v) { if (p != IntPtr.Zero) Marshal.WriteInt32(p, v); }

        // ---- IsMember ------------------------------------------------------------------

        /// <summary>The class of the name (0, 1, 2, 3 or 10); the syntax bits and
        /// (when a slot is given) a handle to the member array or nested type.</summary>
        public static int _IsMember(Type t, object o, string name, IntPtr outSyntax, IntPtr outList, int flags)
        {
            if (outList != IntPtr.Zero) Marshal.WriteInt64(outList, 0);
            WriteInt(outSyntax, 0);
            if (t == null || name == null) return ClassNone;

            BindingFlags binding = BindingFlags.Public | BindingFlags.Static;
            if ((flags & FlagInstance) != 0 || o != null) binding |= BindingFlags.Instance;
            if ((flags & FlagNonPublic) != 0) binding |= BindingFlags.NonPublic;
            if (o == null) binding |= BindingFlags.FlattenHierarchy;
            const MemberTypes kinds = MemberTypes.Field | MemberTypes.Method | MemberTypes.Property;

            MemberInfo[] found = t.GetMember(name, kinds, binding);
            if (found.Length == 0 && o != null && t.IsInterface) found = o.GetType().GetMember(name, kinds, binding);

            // The member array is handed over as found, except that an indexer
            // becomes its getter with its setter appended: only then is a copy made.
            // (A typed array, as a lookup of one kind may give, could not take a
            // getter in a property's place: copy it into a plain one.)
            MemberInfo[] members = found;
            if (found.GetType() != typeof(MemberInfo[]))
            {
                members = new MemberInfo[found.Length];
                Array.Copy(found, members, found.Length);
            }
            List<MethodInfo> setters = null;
            int cls = ClassNone, syntax = 0;
            try
            {
                for (int i = 0; i < members.Length; i++)
                {
                    MemberInfo m = members[i];
                    if (m == null) continue;  // the missing getter of a write-only indexer
                    MethodInfo method = m as MethodInfo;
                    PropertyInfo property = m as PropertyInfo;
                    if (method != null)
                    {
                        members[i] = NoteMethod(method, flags, ref syntax);
                        cls = ClassMethod;
                    }
                    else if (property != null && (flags & FlagKeepIndexers) == 0 && property.GetIndexParameters().Length > 0)
                    {
                        syntax |= SyntaxArguments;
                        cls = ClassMethod;
                        members[i] = property.GetGetMethod(true);
                        MethodInfo setter = property.GetSetMethod(true);
                        if (setter != null) (setters ?? (setters = new List<MethodInfo>())).Add(setter);
                    }
                    else if (property != null)
                    {
                        if (property.GetIndexParameters().Length > 0) syntax |= SyntaxArguments;
                        if (cls != ClassMethod) cls = ClassProperty;
                    }
                    else if (m is FieldInfo)
                    {
                        if (cls != ClassMethod) cls = ClassField;
                        syntax |= SyntaxValue;
                    }
                }
                if (setters != null)
                    for (int k = 0; k < setters.Count; k++) setters[k] = NoteMethod(setters[k], flags, ref syntax);
            }
            catch (Exception e)
            {
                CallInFault.Absorb(e);  // the class reached so far stands
            }
            WriteInt(outSyntax, syntax);

            if (cls != ClassNone)
            {
                if (outList != IntPtr.Zero)
                {
                    if (setters != null)
                    {
                        MemberInfo[] all = new MemberInfo[members.Length + setters.Count];
                        members.CopyTo(all, 0);
                        for (int k = 0; k < setters.Count; k++) all[members.Length + k] = setters[k];
                        members = all;
                    }
                    Marshal.WriteInt64(outList, Handles.SaveObject(members));
                }
                return cls;
            }
            Type nested = t.GetNestedType(name, BindingFlags.Public);
            if (nested == null) return ClassNone;
            if (outList != IntPtr.Zero) Marshal.WriteInt64(outList, Handles.SaveObject(nested));
            return ClassNested;
        }

        /// <summary>A method found for IsMember: its syntax bits, and the method
        /// to list (its base definition when asked).</summary>
        static MethodInfo NoteMethod(MethodInfo method, int flags, ref int syntax)
        {
            if ((flags & FlagBaseDefinition) != 0) method = method.GetBaseDefinition();
            syntax |= SyntaxValue;
            if (Matching.Parameters(method).Length > 0 || method.Name == "BaseConstructor") syntax |= SyntaxArguments;
            return method;
        }

        // ---- GetMembers ----------------------------------------------------------------

        /// <summary>The names of the members of the asked classes as a nested
        /// vector of character vectors (when none, an empty nested vector
        /// whose prototype is an empty 16-bit character vector); the caller
        /// owns the block.</summary>
        public static IntPtr GetMembers(IntPtr skelvro, Type t, object o, int classes, int nonPublic)
        {
            if (t == null) return IntPtr.Zero;
            BindingFlags binding = BindingFlags.Public | BindingFlags.Static | BindingFlags.FlattenHierarchy;
            if (nonPublic != 0) binding |= BindingFlags.NonPublic;
            if (o != null || ((uint)classes & MembersInstance) != 0) binding |= BindingFlags.Instance;
            MemberTypes kinds = 0;
            if ((classes & MembersMethods) != 0) kinds |= MemberTypes.Method;
            if ((classes & MembersData) != 0) kinds |= MemberTypes.Field | MemberTypes.Property;
            if ((classes & MembersEvents) != 0) kinds |= MemberTypes.Event;

            List<string> names = new List<string>();
            if (kinds != 0)
            {
                foreach (MemberInfo m in t.FindMembers(kinds, binding, null, null))
                {
                    if (m.Name.StartsWith("$", StringComparison.Ordinal)) continue;
                    MethodInfo method = m as MethodInfo;
                    if (method != null && method.IsSpecialName) continue;
                    names.Add(m.Name);
                }
            }

            using (LocalRef local = new LocalRef(skelvro))
            {
                try
                {
                    local.Replace(Host.NewArray(skelvro, Blocks.PNTR, 1, names.Count));
                    if (local.Block == IntPtr.Zero) return local.Keep();
                    if (names.Count == 0)
                    {
                        // An empty list of names: its prototype is an empty name.
                        IntPtr proto = Host.NewArray(skelvro, Blocks.WCHAR16, 1, 0);
                        Marshal.WriteIntPtr(Blocks.Data(local.Block), proto);  // re-read: it may have moved
                    }
                    for (int i = 0; i < names.Count; i++)
                    {
                        IntPtr item = ObjectConversion.StringToPock(skelvro, names[i]);
                        Marshal.WriteIntPtr(Blocks.Data(local.Block), 8 * i, item);  // re-read: it may have moved
                    }
                }
                catch (Exception e)
                {
                    CallInFault.Absorb(e);
                    local.Replace(IntPtr.Zero);
                }
                return local.Keep();
            }
        }

        // ---- small inquiries -------------------------------------------------------------

        /// <summary>The number of the type's public instance and static events
        /// of that name, inherited ones included.</summary>
        public static int NameIsEvent(Type t, object o, string name)
        {
            if (o == null || t == null) return 0;
            return EventSearch.Named(t, name).Length;
        }

        public static int GetTypeFlags(Type t)
        {
            if (t == null) return 0;
            return (t.IsInterface ? 1 : 0) | (t.IsSealed ? 2 : 0);
        }

        public static int IsInterfaceMethod(Type t, string name)
        {
            if (t == null || name == null) return 0;
            MethodInfo m = FirstMethod(t, name, Everywhere);
            if (m == null) return 0;
            return 1 | (Matching.Parameters(m).Length > 0 ? 2 : 0) | (m.ReturnType != typeof(void) ? 4 : 0);
        }

        public static int GetMemberFlags(Type t, string name)
        {
            if (t == null) return 0;
            MethodInfo m = FirstMethod(t, name, BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Instance);
            if (m == null) return 0;
            return (m.IsVirtual ? 32768 : 0) | (m.IsPrivate ? 0 : 1);
        }

        public static int ClassImplementsMember(Type cls, Type iface, string name)
        {
            if (cls == null || iface == null) return 0;
            MethodInfo wanted = FirstMethod(iface, name, BindingFlags.Public | BindingFlags.Instance);
            if (wanted == null) return 0;
            ParameterInfo[] ps = Matching.Parameters(wanted);
            foreach (MethodInfo m in cls.GetMethods(Everywhere))
            {
                if (m.Name != name) continue;
                ParameterInfo[] qs = Matching.Parameters(m);
                if (qs.Length != ps.Length) continue;
                bool same = true;
                for (int i = 0; i < ps.Length && same; i++) same = qs[i].ParameterType == ps[i].ParameterType;
                if (same) return 1;
            }
            return 0;
        }

        // ---- default properties ----------------------------------------------------------

        /// <summary>The properties named by the type's one default-member
        /// attribute (inherited ones count); 0 without exactly one.</summary>
        public static long FindNetDefaultProp(IntPtr skelvro, Type t, IntPtr outSyntax)
        {
            if (t == null) return 0;
            try
            {
                object[] attrs = t.GetCustomAttributes(typeof(DefaultMemberAttribute), true);
                if (attrs.Length != 1) return 0;
                string name = ((DefaultMemberAttribute)attrs[0]).MemberName;
                PropertyInfo[] props = Array.FindAll(t.GetProperties(Everywhere), p => p.Name == name);
                int syntax = 0;
                foreach (PropertyInfo p in props)
                    if (p.GetIndexParameters().Length > 0) syntax = SyntaxArguments;
                WriteInt(outSyntax, syntax);
                return Handles.SaveObject(props);
            }
            catch (Exception e)
            {
                CallInFault.Absorb(e);
                ExceptionLines.Display(skelvro, e);
                return 0;
            }
        }

        static PropertyInfo DefaultProperty(Type t)
        {
            string name = t == null ? null : KelvroNet.Utils.FindDefaultProperty(t);
            return name == null ? null : FirstProperty(t, name, Everywhere);
        }

        /// <summary>The default property's value into the local; nothing changes
        /// when there is none or reading it fails.</summary>
        public static int GetDefaultProperty(IntPtr skelvro, Type t, object o, IntPtr local)
        {
            try
            {
                PropertyInfo p = DefaultProperty(t);
                if (p == null || local == IntPtr.Zero) return 0;
                object value = p.GetValue(o, null);
                IntPtr block = ObjectConversion.ObjectToPock(skelvro, value);
                Invocation.ReleaseHeld(skelvro, local);
                Marshal.WriteIntPtr(local, block);
            }
            catch (Exception e)
            {
                CallInFault.Absorb(e);
            }
            return 0;
        }

        /// <summary>The local's block stored as the default property's value;
        /// the local is left as it is.</summary>
        public static int SetDefaultProperty(IntPtr skelvro, Type t, object o, IntPtr local)
        {
            try
            {
                PropertyInfo p = DefaultProperty(t);
                if (p == null) return 0;
                p.SetValue(o, PockConversion.PockToObject(skelvro, Marshal.ReadIntPtr(local)), null);
            }
            catch (Exception e)
            {
                CallInFault.Absorb(e);
            }
            return 0;
        }

        // ---- descriptions ----------------------------------------------------------------

        static string ExceptionText(Exception e)
        {
            CallInFault.Absorb(e);
            return ExceptionSupport.GetInnerException(e).Message;
        }

        /// <summary>"Type:'text'" into a buffer of `length` UTF-16 units, cut
        /// to fit; 1, or 0 without an object or room.</summary>
        public static int GetDesc(Type t, object o, IntPtr buffer, int length, int full)
        {
            if (o == null || t == null || buffer == IntPtr.Zero || length < 1) return 0;
            string typeText = t.ToString();
            int room = length - 1, at = 0;
            Action<string, int> put = (s, n) =>
            {
                for (int i = 0; i < n; i++) Marshal.WriteInt16(buffer, 2 * at++, s[i]);
            };
            int k = Math.Min(room, typeText.Length);
            put(typeText, k);
            room -= k;
            if (full != 0)
            {
                string text;
                try { text = o.ToString(); } catch (Exception e) { text = ExceptionText(e); }
                if (text != null && room > 6 && text != typeText)
                {
                    put(":'", 2);
                    if (text.Length > room - 6)
                    {
                        put(text, room - 6);
                        put("...", 3);
                    }
                    else put(text, text.Length);
                    put("'", 1);
                }
            }
            Marshal.WriteInt16(buffer, 2 * at, 0);
            return 1;
        }

        /// <summary>The object's text: the inquiry type's public parameterless
        /// ToString, else the object's own; an exception gives the unwrapped
        /// exception's message. Null without an object.</summary>
        public static string ToText(Type t, object o)
        {
            if (o == null || t == null) return null;
            try
            {
                MethodInfo m = t.GetMethod("ToString", BindingFlags.Public | BindingFlags.Instance, null, Type.EmptyTypes, null);
                object r = m != null && m.DeclaringType.IsInstanceOfType(o) ? m.Invoke(o, null) : o.ToString();
                return r as string ?? (r == null ? "" : r.ToString());
            }
            catch (Exception e)
            {
                return ExceptionText(e);
            }
        }

        /// <summary>_ToString: the text into the local (emptied without an
        /// object), or with a ThreadMap into its result.</summary>
        public static int _ToString(IntPtr skelvro, Type t, object o, IntPtr local, IntPtr map)
        {
            string text = ToText(t, o);
            if (map == IntPtr.Zero && local == IntPtr.Zero) return 0;
            if (map != IntPtr.Zero)
            {
                RequestReplies.SetRequestResult(map, text);
                return 0;
            }
            Invocation.ReleaseHeld(skelvro, local);
            if (text != null) Marshal.WriteIntPtr(local, ObjectConversion.StringToPock(skelvro, text));
            return 0;
        }

        // ---- class tree -------------------------------------------------------------------

        /// <summary>One item per type from the inquiry type down to its root:
        /// the type, then the interfaces it brings that no type nearer the
        /// root brought. 0, or 11 after writing the exception.</summary>
        public static int GetClassTree(IntPtr skelvro, Type t, IntPtr result)
        {
            if (t == null || result == IntPtr.Zero) return 0;
            using (LocalRef local = new LocalRef(skelvro))
            {
                try
                {
                    List<Type> chain = new List<Type>();
                    for (Type b = t; b != null; b = b.BaseType) chain.Insert(0, b);
                    List<Type>[] items = new List<Type>[chain.Count];
                    HashSet<Type> seen = new HashSet<Type>();
                    for (int i = 0; i < chain.Count; i++)
                    {
                        List<Type> item = new List<Type> { chain[i] };
                        foreach (Type iface in chain[i].GetInterfaces())
                            if (seen.Add(iface)) item.Add(iface);
                        items[chain.Count - 1 - i] = item;  // most derived first
                    }

                    local.Replace(Host.NewArray(skelvro, Blocks.PNTR, 1, items.Length));
                    if (local.Block == IntPtr.Zero) throw new OutOfMemoryException("no room for the class tree");
                    for (int i = 0; i < items.Length; i++)
                    {
                        IntPtr inner = Host.NewArray(skelvro, Blocks.PNTR, 1, items[i].Count);
                        if (inner == IntPtr.Zero) throw new OutOfMemoryException("no room for the class tree");
                        Marshal.WriteIntPtr(Blocks.Data(local.Block), 8 * i, inner);
                        for (int j = 0; j < items[i].Count; j++)
                        {
                            IntPtr type = ObjectConversion.ObjectToPock(skelvro, items[i][j]);
                            // Addresses re-read after the allocation: blocks may move.
                            IntPtr held = Marshal.ReadIntPtr(Blocks.Data(local.Block), 8 * i);
                            Marshal.WriteIntPtr(Blocks.Data(held), 8 * j, type);
                        }
                    }
                    Invocation.ReleaseHeld(skelvro, result);
                    Marshal.WriteIntPtr(result, local.Keep());
                    return 0;
                }
                catch (Exception e)
                {
                    CallInFault.Absorb(e);
                    ExceptionLines.Display(skelvro, e);
                    return 11;
                }
            }
        }
    }
}
