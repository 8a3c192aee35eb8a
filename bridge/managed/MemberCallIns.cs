// The call-ins that create objects and call members (0, 1, 9, 10, 12, 13,
// 28, 58, 59), load assemblies and look types up (14, 15, 16, 30, 31, 39,
// 71), and read metadata (34, 35). Each hands its work to the worker with no
// ThreadMap (a direct call). Tested by tests/bridge/bridge_calls_test.cpp,
// bridge_assemblies_test.cpp and bridge_metadata_test.cpp.
using System;
using System.Reflection;
using System.Runtime.InteropServices;
using KelvroBridge;

public partial class ToKelvroDelegates
{
    long Impl_Load(IntPtr skelvro, long asmList, IntPtr typeName, long typeHandle, IntPtr argLocal)
    {
        return Invocation._Load(skelvro, asmList, Text(typeName), typeHandle, argLocal, IntPtr.Zero);
    }

    int Impl_CallMethod(IntPtr skelvro, long obj, long memberList, IntPtr argLocal, int baseCall)
    {
        return Invocation._CallMethod(skelvro, obj, memberList, argLocal, baseCall, IntPtr.Zero);
    }

    int Impl_GetProperty(IntPtr skelvro, long obj, long propList, IntPtr argLocal)
    {
        return Invocation._GetProperty(skelvro, obj, propList, argLocal, IntPtr.Zero);
    }

    int Impl_SetProperty(IntPtr skelvro, long obj, long propList, IntPtr valueLocal, int indexable)
    {
        return Invocation._SetProperty(skelvro, obj, propList, valueLocal, IntPtr.Zero, indexable);
    }

    int Impl_GetField(IntPtr skelvro, long obj, long fieldList, IntPtr resultLocal)
    {
        return Invocation._GetField(skelvro, obj, fieldList, resultLocal, IntPtr.Zero);
    }

    int Impl_SetField(IntPtr skelvro, long obj, long fieldList, IntPtr valueLocal)
    {
        return Invocation._SetField(skelvro, obj, fieldList, valueLocal, IntPtr.Zero);
    }

    int Impl_CallBaseConstructor(IntPtr skelvro, long obj, long typeHandle, IntPtr argBlock)
    {
        return Invocation._CallBaseConstructor(skelvro, obj, typeHandle, argBlock);
    }

    int Impl_FindMethodMatch(IntPtr skelvro, IntPtr record) { return Invocation._FindMethodMatch(skelvro, record); }

    int Impl_FindPropMatch(IntPtr skelvro, IntPtr record) { return Invocation._FindPropMatch(skelvro, record); }

    // ---- assemblies and types -------------------------------------------------

    int Impl_LoadAssembly(IntPtr skelvro, IntPtr file, int readMetaData)
    {
        Assembly a;
        try
        {
            a = AssemblyFiles.LoadFrom(Text(file));
        }
        catch (Exception e)
        {
            CallInFault.Absorb(e);
            return 0;
        }
        if (readMetaData == 0) return 1;
        try
        {
            using (MetadataReader reader = new MetadataReader(skelvro)) reader.ReadAssembly(a);
        }
        catch (Exception e)
        {
            CallInFault.Absorb(e);  // loaded all the same
        }
        return 1;
    }

    /// <summary>An escaping exception is written only the first time for this
    /// instance; the answer is then 0.</summary>
    long Impl_LoadAssemblies(IntPtr skelvro, long domain, long assembly, IntPtr names)
    {
        try
        {
            return Assemblies.LoadAssemblies(skelvro, assembly, Text(names));
        }
        catch (Exception e)
        {
            CallInFault.Absorb(e);
            if (failed == 0)
            {
                failed = 1;
                ExceptionLines.Display(skelvro, e);
            }
            return 0;
        }
    }

    int Impl_IsType(IntPtr skelvro, long asmList, IntPtr typeName, IntPtr outType)
    {
        Type t = Assemblies._IsType(asmList, Text(typeName));
        if (t == null) return 0;
        if (outType != IntPtr.Zero) Marshal.WriteInt64(outType, Handles.SaveObject(t));
        return 1;
    }

    int Impl_IsNamespace(IntPtr skelvro, long asmList, IntPtr name) { return Assemblies.IsNamespace(skelvro, asmList, Text(name)); }

    int Impl_IsTypeOrNamespace(IntPtr skelvro, IntPtr names) { return Assemblies.IsTypeOrNamespace(Text(names)); }

    long Impl_GetTypeOf(IntPtr skelvro, long asmList, IntPtr typeName)
    {
        string name = Text(typeName);
        return string.IsNullOrEmpty(name) ? 0 : Handles.SaveObject(Type.GetType(name, false));
    }

    long Impl_GetMyType(IntPtr skelvro, long enclosingType, long asmList, IntPtr name)
    {
        string n = Text(name);
        if (enclosingType != 0)
        {
            Type outer = Handles.GetSavedObject(enclosingType) as Type;
            return outer == null || n == null ? 0 : Handles.SaveObject(outer.GetNestedType(n, BindingFlags.Public));
        }
        return Handles.SaveObject(Assemblies._IsType(asmList, n));
    }

    // ---- metadata --------------------------------------------------------------

    int Impl_ListAllMetaData(IntPtr skelvro) { return MetadataReader.ListAll(skelvro); }

    int Impl_InstallMetaDataForType(IntPtr skelvro, IntPtr typeName)
    {
        string name = Text(typeName);
        Type t = string.IsNullOrEmpty(name) ? null : Type.GetType(name, false);
        if (t == null) return 0;
        using (MetadataReader reader = new MetadataReader(skelvro)) return reader.ReadAssembly(t.Module.Assembly);
    }
}
