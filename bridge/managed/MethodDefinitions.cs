// Method definitions for the bridge's own generated types (delegate target
// classes, workspace exports): the attribute sets they use, never abstract.
using System;
using System.Reflection;
using System.Reflection.Emit;

namespace KelvroBridge
{
    public static class MethodDefinitions
    {
        public const MethodAttributes PublicVirtual = MethodAttributes.Public | MethodAttributes.Virtual | MethodAttributes.HideBySig;
        public const MethodAttributes Family = MethodAttributes.Family | MethodAttributes.HideBySig;
        public const MethodAttributes FamilyVirtual = MethodAttributes.Family | MethodAttributes.Virtual | MethodAttributes.HideBySig;
        public const MethodAttributes PrivateVirtual = MethodAttributes.Private | MethodAttributes.Virtual | MethodAttributes.HideBySig;
        public const MethodAttributes Static = MethodAttributes.Static;

        public static MethodBuilder DefinePublicVirtual(TypeBuilder t, string name, Type result, Type[] parameters)
        {
            return t.DefineMethod(name, PublicVirtual, result, parameters);
        }

        public static MethodBuilder DefineFamily(TypeBuilder t, string name, Type result, Type[] parameters)
        {
            return t.DefineMethod(name, Family, result, parameters);
        }

        public static MethodBuilder DefineFamilyVirtual(TypeBuilder t, string name, Type result, Type[] parameters)
        {
            return t.DefineMethod(name, FamilyVirtual, result, parameters);
        }

        public static MethodBuilder DefinePrivateVirtual(TypeBuilder t, string name, Type result, Type[] parameters)
        {
            return t.DefineMethod(name, PrivateVirtual, result, parameters);
        }

        public static MethodBuilder DefineStatic(TypeBuilder t, string name, Type result, Type[] parameters)
        {
            return t.DefineMethod(name, Static, result, parameters);
        }

        /// <summary>A public constructor of the standard calling convention.</summary>
        public static ConstructorBuilder DefineConstructor(TypeBuilder t, Type[] parameters)
        {
            return t.DefineConstructor(MethodAttributes.Public, CallingConventions.Standard, parameters);
        }
    }
}
