// The call-ins of member inquiry and description (2, 3, 5, 6, 8, 43, 46, 54,
// 67-70, 72, 73, 77) and of operators, casts, sorting and enumerators (32,
// 47, 49-53). _ToString, EnumeratorCreate and EnumeratorGetAll are also
// served for a ThreadMap (the *For forms). Tested by
// tests/bridge/bridge_inquiry_test.cpp and bridge_operators_test.cpp.
using System;
using System.Runtime.InteropServices;
using KelvroBridge;

public partial class ToKelvroDelegates
{
    static Type InquiryType(long obj, long typeHandle)
    {
        return Handles.GetSavedType(Handles.GetSavedObject(obj), typeHandle);
    }

    static Type TypeAt(long handle) { return Handles.GetSavedObject(handle) as Type; }

    int Impl_NameIsEvent(IntPtr skelvro, long obj, long typeHandle, IntPtr name)
    {
        return Inquiry.NameIsEvent(InquiryType(obj, typeHandle), Handles.GetSavedObject(obj), Text(name));
    }

    int Impl_GetTypeFlags(IntPtr skelvro, long typeHandle) { return Inquiry.GetTypeFlags(TypeAt(typeHandle)); }

    int Impl_IsMember(IntPtr skelvro, long obj, long typeHandle, IntPtr name, IntPtr outSyntax, IntPtr outMemberList, int flags)
    {
        object o = Handles.GetSavedObject(obj);
        return Inquiry._IsMember(Handles.GetSavedType(o, typeHandle), o, Text(name), outSyntax, outMemberList, flags);
    }

    int Impl_IsInterfaceMethod(IntPtr skelvro, long typeHandle, IntPtr name) { return Inquiry.IsInterfaceMethod(TypeAt(typeHandle), Text(name)); }

    int Impl_GetDesc(IntPtr skelvro, long obj, long typeHandle, IntPtr buffer, int bufferLength, int full)
    {
        object o = Handles.GetSavedObject(obj);
        return Inquiry.GetDesc(Handles.GetSavedType(o, typeHandle), o, buffer, bufferLength, full);
    }

    int Impl__ToString(IntPtr skelvro, long obj, long typeHandle, IntPtr resultLocal)
    {
        return _ToStringFor(skelvro, obj, typeHandle, resultLocal, IntPtr.Zero);
    }

    /// <summary>_ToString for a synchronisation thread: the text goes to the
    /// ThreadMap's result when one is given.</summary>
    public static int _ToStringFor(IntPtr skelvro, long obj, long typeHandle, IntPtr resultLocal, IntPtr map)
    {
        object o = Handles.GetSavedObject(obj);
        return Inquiry._ToString(skelvro, Handles.GetSavedType(o, typeHandle), o, resultLocal, map);
    }

    long Impl_GetConstructors(IntPtr skelvro, long typeHandle, IntPtr outFlags)
    {
        if (outFlags != IntPtr.Zero) Marshal.WriteInt32(outFlags, 1);
        Type t = TypeAt(typeHandle);
        return t == null ? 0 : Handles.SaveObject(t.GetConstructors());
    }

    long Impl_GetBaseImplementation(IntPtr skelvro, long obj, long typeHandle)
    {
        Type t = InquiryType(obj, typeHandle);
        return t == null ? 0 : Handles.SaveObject(t.BaseType);
    }

    IntPtr Impl_GetMembers(IntPtr skelvro, long obj, long typeHandle, int memberClasses, int nonPublic)
    {
        object o = Handles.GetSavedObject(obj);
        return Inquiry.GetMembers(skelvro, Handles.GetSavedType(o, typeHandle), o, memberClasses, nonPublic);
    }

    int Impl_GetDefaultProperty(IntPtr skelvro, long obj, long typeHandle, IntPtr resultLocal)
    {
        object o = Handles.GetSavedObject(obj);
        return Inquiry.GetDefaultProperty(skelvro, Handles.GetSavedType(o, typeHandle), o, resultLocal);
    }

    int Impl_SetDefaultProperty(IntPtr skelvro, long obj, long typeHandle, IntPtr valueLocal)
    {
        object o = Handles.GetSavedObject(obj);
        return Inquiry.SetDefaultProperty(skelvro, Handles.GetSavedType(o, typeHandle), o, valueLocal);
    }

    long Impl_FindNetDefaultProp(IntPtr skelvro, long obj, long typeHandle, IntPtr outSyntax)
    {
        return Inquiry.FindNetDefaultProp(skelvro, InquiryType(obj, typeHandle), outSyntax);
    }

    int Impl_GetClassTree(IntPtr skelvro, long obj, long typeHandle, IntPtr resultLocal)
    {
        return Inquiry.GetClassTree(skelvro, InquiryType(obj, typeHandle), resultLocal);
    }

    int Impl_GetMemberFlags(IntPtr skelvro, long typeHandle, IntPtr name, long nameLength)
    {
        return Inquiry.GetMemberFlags(TypeAt(typeHandle), Inquiry.CountedText(name, nameLength));
    }

    int Impl_ClassImplementsMember(IntPtr skelvro, long classType, long interfaceType, IntPtr name, long nameLength)
    {
        return Inquiry.ClassImplementsMember(TypeAt(classType), TypeAt(interfaceType), Inquiry.CountedText(name, nameLength));
    }

    // ---- operators, casts, sorting, enumerators ---------------------------------------

    long Impl_Cast(IntPtr skelvro, int code, long typeHandle, long obj, IntPtr argLocal)
    {
        return Operators._Cast(skelvro, code, typeHandle, obj, argLocal);
    }

    int Impl_SortRefArray(IntPtr skelvro, IntPtr handles, long count, int ascending)
    {
        return Operators._SortRefArray(skelvro, handles, count, ascending);
    }

    long Impl_EnumeratorCreate(IntPtr skelvro, long obj) { return Operators._EnumeratorCreate(obj, IntPtr.Zero); }

    /// <summary>EnumeratorCreate for a synchronisation thread.</summary>
    public static long EnumeratorCreateFor(long obj, IntPtr map) { return Operators._EnumeratorCreate(obj, map); }

    int Impl_EnumeratorGetNext(IntPtr skelvro, long enumerator, IntPtr resultLocal)
    {
        return Operators._EnumeratorGetNext(skelvro, enumerator, resultLocal);
    }

    int Impl_EnumeratorGetAll(IntPtr skelvro, long enumerator, IntPtr resultLocal)
    {
        return Operators._EnumeratorGetAll(skelvro, enumerator, resultLocal, IntPtr.Zero);
    }

    /// <summary>EnumeratorGetAll for a synchronisation thread.</summary>
    public static int _EnumeratorGetAllFor(IntPtr skelvro, long enumerator, IntPtr resultLocal, IntPtr map)
    {
        return Operators._EnumeratorGetAll(skelvro, enumerator, resultLocal, map);
    }

    int Impl_RunOperator(IntPtr skelvro, IntPtr argLocal, long left, long right, IntPtr resultLocal, int op)
    {
        return Operators._RunOperator(skelvro, argLocal, left, right, resultLocal, op);
    }

    int Impl_RunmOperator(IntPtr skelvro, IntPtr argLocal, long operand, int op)
    {
        return Operators._RunmOperator(skelvro, argLocal, operand, op);
    }
}
