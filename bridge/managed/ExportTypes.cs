// What the classes and members of a workspace export share: resolving an APL
// type declaration to a .NET type (GetActiveType), building attributes from
// the interpreter's attribute nodes (GetAttribute), and the export's message
// forms. Tested by tests/bridge/bridge_export_test.cpp.
using System;
using System.Collections;
using System.Reflection;
using System.Reflection.Emit;
using System.Runtime.InteropServices;

namespace KelvroBridge
{
    public static class ExportSupport
    {
        public const int ByRefFlag = 2, ByRefFlags = 6;

        /// <summary>Writes "__linker(0,0) : error AC2000: " and the text as an
        /// error line (2048 units at most, as the interpreter's buffer holds).</summary>
        public static void Error(IntPtr skelvro, int indent, string text)
        {
            string line = "__linker(0,0) : error AC2000: " + text;
            if (line.Length > 2047) line = line.Substring(0, 2047);
            Host.WriteError(skelvro, indent, line);
        }

        /// <summary>The text after the last "." of a name (the whole name
        /// when it has none).</summary>
        public static string LastName(string name)
        {
            int dot = name.LastIndexOf('.');
            return dot < 0 ? name : name.Substring(dot + 1);
        }

        /// <summary>Resolves the type declaration in a type-name block.
        /// <paramref name="template"/> is the interpreter's class number (0:
        /// none), <paramref name="dictionary"/> holds the export's classes by name
        /// (or is null); <paramref name="flags"/> bit 1 makes a by-reference
        /// type; <paramref name="defaultType"/> answers for no name (null: no
        /// default). Unresolved: System.Object when a name was given or for a
        /// field or parameter, else System.Void.</summary>
        public static Type GetActiveType(IntPtr skelvro, Assembly[] assemblies, int template, Hashtable dictionary, IntPtr typeName,
                                         long flags, Type defaultType, string description, bool verbose)
        {
            string declared = null;
            Type found = null;
            string text = ExportRecords.Text(typeName);
            if (string.IsNullOrEmpty(text))
            {
                found = defaultType;
            }
            else
            {
                declared = text;
                int inAssemblies;
                string resolved;
                using (LocalRef local = new LocalRef(skelvro))
                {
                    local.HoldBorrowed(typeName);
                    inAssemblies = HostNative.IKelvroObjects_ResolveTypeName(Interfaces.Objects(skelvro), local.Address);
                    resolved = ExportRecords.Text(local.Block) ?? declared;
                }
                bool byRef = (flags & ByRefFlag) != 0;
                if (byRef) resolved += "&";

                int cut = declared.IndexOfAny(new char[] { '[', '&' });
                string baseName = cut < 0 ? declared : declared.Substring(0, cut);
                string suffix = cut < 0 ? "" : declared.Substring(cut);
                // A by-reference parameter typed with a class of this export
                // is a by-reference type too, whatever the declared suffix.
                if (byRef && !suffix.EndsWith("&")) suffix += "&";

                Type own = OwnClass(skelvro, template, dictionary, baseName);
                if (own != null)
                    found = WithSuffix(own, suffix);
                else if (inAssemblies != 0)
                    found = Assemblies._IsType(assemblies, resolved);
                else
                    found = Type.GetType(resolved, false);
            }

            string shown = declared ?? "<empty>";
            if (found == null)
            {
                if (verbose) Error(skelvro, 3, "Cannot find Type \"" + shown + "\"");
                if (declared != null || description == "Field" || description == "Parameter") return typeof(object);
                return typeof(void);
            }
            if (verbose) Host.WriteInfo(skelvro, 3, description + " type \"" + shown + "\" resolved to " + found);
            return found;
        }

        // The array and by-reference forms a suffix such as "[]", "[,]" or
        // "[]&" makes of a type; null for a suffix of another form.
        static Type WithSuffix(Type type, string suffix)
        {
            int i = 0;
            while (i < suffix.Length)
            {
                if (suffix[i] == '&')
                {
                    type = type.MakeByRefType();
                    i++;
                    continue;
                }
                int close = suffix.IndexOf(']', i);
                if (suffix[i] != '[' || close < 0) return null;
                string inside = suffix.Substring(i + 1, close - i - 1);
                if (inside.Trim(',').Length != 0) return null;
                type = inside.Length == 0 ? type.MakeArrayType() : type.MakeArrayType(inside.Length + 1);
                i = close + 1;
            }
            return type;
        }

        // A class of this export by its name: through the interpreter's
        // class number when there is one, else through the export's dictionary.
        static unsafe Type OwnClass(IntPtr skelvro, int template, Hashtable dictionary, string name)
        {
            if (template != 0)
            {
                long handle;
                fixed (char* p = name)
                    handle = HostNative.IKelvroObjects_TemplateNamespace(Interfaces.Objects(skelvro), template, (IntPtr)p);
                KelvroNamespace ns = handle == 0 ? null : Handles.GetSavedObject(handle) as KelvroNamespace;
                if (ns != null) return ns._TypeBuilder;
            }
            if (dictionary == null) return null;
            KelvroNamespace known = dictionary[name] as KelvroNamespace;
            return known == null ? null : known._TypeBuilder;
        }

        /// <summary>An attribute builder for an attribute node: its type by full
        /// name in the assembly list, its constructor chosen by the arguments;
        /// null (after a message) when it cannot be made.</summary>
        public static CustomAttributeBuilder GetAttribute(IntPtr skelvro, Assembly[] assemblies, IntPtr node)
        {
            string name = null;
            try
            {
                name = ExportRecords.Text(ExportRecords.Word(node, ExportRecords.AttributeName));
                Type type = Assemblies._IsType(assemblies, name);
                if (type == null) throw new TypeLoadException("Attribute type not found");
                using (LocalRef arguments = new LocalRef(skelvro))
                {
                    arguments.HoldBorrowed(ExportRecords.Word(node, ExportRecords.AttributeArguments));
                    ConstructorInfo[] constructors = type.GetConstructors();
                    int index = Matching.FindMatch(skelvro, constructors, arguments.Address, true);
                    if (index < 0 || index >= constructors.Length) return null;
                    object[] values = Matching.CoerceParameters(skelvro, constructors[index], arguments.Address);
                    return new CustomAttributeBuilder(constructors[index], values);
                }
            }
            catch (Exception e)
            {
                ExceptionSupport.OutputStringAsError(skelvro, 1, "Could not attach attribute: " + (name ?? "Unnamed") + " ( " +
                                                     ExceptionSupport.GetInnerException(e).Message + " )");
                return null;
            }
        }

        /// <summary>The attribute nodes of a list whose target is the member
        /// itself (target null) or the parameter named.</summary>
        public static void AttachAttributes(IntPtr skelvro, Assembly[] assemblies, IntPtr first, string parameter,
                                            Action<CustomAttributeBuilder> attach)
        {
            foreach (IntPtr node in ExportRecords.Nodes(skelvro, first))
            {
                string target = ExportRecords.Text(ExportRecords.Word(node, ExportRecords.AttributeTarget));
                if (parameter == null ? target != null : target != parameter) continue;
                CustomAttributeBuilder b = GetAttribute(skelvro, assemblies, node);
                if (b != null) attach(b);
            }
        }
    }
}
