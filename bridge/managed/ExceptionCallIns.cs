// The exception and stack call-ins: 26 makes the interpreter's exception
// object, 27 an exception from a character block, 37 writes an exception as
// error lines, 56 gives one section of the .NET stack as method names.
// Tested by tests/bridge/bridge_exceptions_test.cpp.
using System;
using System.Runtime.InteropServices;
using KelvroBridge;

public partial class ToKelvroDelegates
{
    static string Text(IntPtr p) { return p == IntPtr.Zero ? null : Marshal.PtrToStringUni(p); }

    long Impl_CreateKelvroException(IntPtr skelvro, int errorNumber, IntPtr message, IntPtr stack, IntPtr source)
    {
        return Handles.SaveObject(new KelvroNet.KelvroException(errorNumber, Text(message), Text(stack), Text(source)));
    }

    long Impl_CreateException(IntPtr skelvro, IntPtr messageLocal)
    {
        IntPtr block = messageLocal == IntPtr.Zero ? IntPtr.Zero : Marshal.ReadIntPtr(messageLocal);
        return Handles.SaveObject(new Exception(PockConversion.PockToString(block)));
    }

    int Impl_DisplayException(IntPtr skelvro, long exception, int stack)
    {
        ExceptionSupport._DisplayException(skelvro, Handles.GetSavedObject(exception) as Exception, stack);
        return 1;
    }

    IntPtr Impl_GetNthStackSection(IntPtr skelvro, int section)
    {
        return ExceptionSupport.NamesToPock(skelvro, ExceptionSupport.Section(ExceptionSupport.GenerateStack(), section));
    }
}
