// Describes an exported assembly by reflection, one line per fact, so tests
// compare texts: the assembly's attributes, then per type (nested types by
// their "+" name) its attributes, base, interfaces and their mapped methods,
// fields, constructors, methods, properties and events, declared members
// only, in name order. Shared by the export fixtures and export_reflect.exe.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using System.Text;

public static class ExportDescribe
{
    const BindingFlags Declared = BindingFlags.DeclaredOnly | BindingFlags.Public | BindingFlags.NonPublic |
                                  BindingFlags.Instance | BindingFlags.Static;

    static string Hex(int v) { return "0x" + v.ToString("X"); }

    static string Value(CustomAttributeTypedArgument a)
    {
        if (a.Value == null) return "null";
        if (a.Value is string) return "\"" + a.Value + "\"";
        var list = a.Value as System.Collections.ObjectModel.ReadOnlyCollection<CustomAttributeTypedArgument>;
        if (list != null) return "[" + list.Count + "]";
        return a.Value.ToString();
    }

    static IEnumerable<string> Attributes(IList<CustomAttributeData> list)
    {
        foreach (CustomAttributeData d in list)
            yield return "attribute " + d.Constructor.DeclaringType.FullName + "(" +
                         string.Join(", ", d.ConstructorArguments.Select(Value)) + ")";
    }

    static string Parameters(ParameterInfo[] ps)
    {
        return string.Join(", ", ps.Select(p => p.ParameterType + " " + p.Name + (p.IsIn ? " in" : "")));
    }

    public static string Assembly(Assembly a)
    {
        List<string> lines = new List<string>();
        foreach (string s in Attributes(a.GetCustomAttributesData()).OrderBy(s => s, StringComparer.Ordinal)) lines.Add("assembly " + s);
        foreach (Type t in a.GetTypes().OrderBy(t => t.FullName, StringComparer.Ordinal)) lines.AddRange(Type(t));
        return string.Join("\n", lines) + "\n";
    }

    public static List<string> Type(Type t)
    {
        List<string> lines = new List<string>();
        lines.Add("type " + t.FullName + " " + Hex((int)t.Attributes) + " base " + (t.BaseType == null ? "-" : t.BaseType.FullName));
        List<string> members = new List<string>();
        members.AddRange(Attributes(t.GetCustomAttributesData()));
        foreach (Type i in t.GetInterfaces())
        {
            members.Add("implements " + i.FullName);
            if (t.IsInterface) continue;
            InterfaceMapping map = t.GetInterfaceMap(i);
            for (int k = 0; k < map.InterfaceMethods.Length; k++)
                members.Add("maps " + i.FullName + "." + map.InterfaceMethods[k].Name + " to " + map.TargetMethods[k].Name);
        }
        foreach (FieldInfo f in t.GetFields(Declared))
        {
            string initial = f.GetCustomAttributesData().Any(d => d.Constructor.DeclaringType.Name == "InitialFieldValue") ? " initial" : "";
            members.Add("field " + f.Name + " " + f.FieldType + " " + Hex((int)f.Attributes) + initial);
        }
        foreach (ConstructorInfo c in t.GetConstructors(Declared))
            members.Add((c.IsStatic ? "cctor" : "ctor") + " (" + Parameters(c.GetParameters()) + ") " + Hex((int)c.Attributes) +
                        (c.IsStatic ? " il " + c.GetMethodBody().GetILAsByteArray().Length : ""));
        foreach (MethodInfo m in t.GetMethods(Declared))
        {
            members.Add("method " + m.Name + "(" + Parameters(m.GetParameters()) + ") " + m.ReturnType + " " + Hex((int)m.Attributes));
            foreach (string s in Attributes(m.GetCustomAttributesData())) members.Add("method " + m.Name + " " + s);
            foreach (ParameterInfo p in m.GetParameters())
                foreach (string s in Attributes(p.GetCustomAttributesData())) members.Add("parameter " + m.Name + " " + p.Name + " " + s);
        }
        foreach (PropertyInfo p in t.GetProperties(Declared))
        {
            MethodInfo g = p.GetGetMethod(true), s = p.GetSetMethod(true);
            members.Add("property " + p.Name + " " + p.PropertyType + " get " + (g == null ? "-" : g.Name) + " set " + (s == null ? "-" : s.Name));
        }
        foreach (EventInfo e in t.GetEvents(Declared))
            members.Add("event " + e.Name + " " + e.EventHandlerType + " add " + e.GetAddMethod(true).Name + " remove " + e.GetRemoveMethod(true).Name);
        members.Sort(StringComparer.Ordinal);
        foreach (string m in members) lines.Add("  " + m);
        return lines;
    }
}
