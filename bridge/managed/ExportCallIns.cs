// The call-ins of a workspace export: open the export (17), declare classes
// (18) and hand out their type builders (4), emit functions, fields and
// events (19, 20, 21), finish classes (24) and the assembly (25), and count
// override targets (74). Each writes an exception it meets and answers 0.
// Tested by tests/bridge/bridge_export_test.cpp.
using System;
using System.Reflection;
using KelvroBridge;

public partial class ToKelvroDelegates
{
    static string ExportText(IntPtr p) { return PockConversion.AVToString(p); }

    static T Saved<T>(long handle) where T : class
    {
        T o = Handles.GetSavedObject(handle) as T;
        if (o == null) throw new ArgumentException("The handle " + handle + " is no " + typeof(T).Name);
        return o;
    }

    long Impl_NewWorkspace(IntPtr skelvro, IntPtr name, IntPtr workspaceId, IntPtr file, int flags, long callInTable, int isolation)
    {
        try
        {
            return Handles.SaveObject(new KelvroWorkspace(skelvro, ExportText(name), ExportText(workspaceId), ExportText(file), flags,
                                                          callInTable, isolation));
        }
        catch (Exception e)
        {
            ExceptionSupport._DisplayException(skelvro, e, 0);
            return 0;
        }
    }

    long Impl_NewNamespace(IntPtr skelvro, long workspace, long ns, IntPtr classLocal, int number, IntPtr name, IntPtr baseName,
                           IntPtr interfaces, IntPtr file, long asmList, int debug)
    {
        try
        {
            KelvroWorkspace w = Saved<KelvroWorkspace>(workspace);
            KelvroNamespace made = ns != 0
                ? Saved<KelvroNamespace>(ns).AddNamespace(classLocal, number, ExportText(name), ExportText(baseName), ExportText(interfaces),
                                                          asmList, debug)
                : w.AddNamespace(classLocal, number, ExportText(name), ExportText(baseName), ExportText(interfaces), ExportText(file),
                                 asmList, debug);
            return Handles.SaveObject(made);
        }
        catch (Exception e)
        {
            ExceptionSupport._DisplayException(skelvro, e, 0);
            return 0;
        }
    }

    long Impl_GetTypeBuilder(IntPtr skelvro, long emitter)
    {
        return Handles.SaveObject(Saved<KelvroNamespace>(emitter)._TypeBuilder);
    }

    int Impl_EmitFunction(IntPtr skelvro, long workspace, long ns, IntPtr functionLocal)
    {
        return Saved<KelvroNamespace>(ns).EmitFunctionOverloads(functionLocal);
    }

    int Impl_EmitField(IntPtr skelvro, long workspace, long ns, IntPtr fieldLocal, long flags)
    {
        return Saved<KelvroNamespace>(ns).EmitField(fieldLocal, flags);
    }

    int Impl_EmitEvent(IntPtr skelvro, long workspace, long ns, IntPtr eventLocal)
    {
        return Saved<KelvroNamespace>(ns).EmitEvent(eventLocal);
    }

    int Impl_FinalizeNamespace(IntPtr skelvro, long emitter)
    {
        try
        {
            return Saved<KelvroNamespace>(emitter).FinalizeNamespace();
        }
        catch (Exception e)
        {
            ExceptionSupport._DisplayException(skelvro, e, 0);
            return 0;
        }
    }

    long Impl_FinalizeWorkspace(IntPtr skelvro, long emitter, IntPtr name, IntPtr resource, IntPtr workspaceFile)
    {
        try
        {
            return Handles.SaveObject(Saved<KelvroWorkspace>(emitter).Finish(ExportText(resource), ExportText(workspaceFile)));
        }
        catch (Exception e)
        {
            ExceptionSupport._DisplayException(skelvro, e, 0);
            return 0;
        }
    }

    int Impl_FindOverrideTargets(IntPtr skelvro, long typeHandle, long asmList, IntPtr functionLocal)
    {
        Type type = Handles.GetSavedObject(typeHandle) as Type;
        Assembly[] assemblies = Assemblies.FilterDynamicAssemblies(asmList, null, true);
        return KelvroNamespace.FindOverrideTargets(skelvro, type, assemblies, ExportRecords.Held(functionLocal));
    }
}
