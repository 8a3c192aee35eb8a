// The two value call-ins: 60 turns an array block into a .NET object (by
// the default mapping, or to the type behind a type handle) and answers a new
// strong handle; 57 turns the object behind a handle into an array block and,
// when asked, releases the handle. Failures answer 0 (the generated entry
// catches everything). Tested by tests/bridge/bridge_values_test.cpp.
using System;
using KelvroBridge;

public partial class ToKelvroDelegates
{
    long Impl_delPockToType(IntPtr skelvro, IntPtr block, long typeHandle)
    {
        Type target = null;
        if (typeHandle != 0)
        {
            target = Handles.GetSavedObject(typeHandle) as Type;
            if (target == null) return 0;  // not a type: nothing to convert to
        }
        return Handles.SaveObject(PockConversion.PockToType(skelvro, block, -1, target));
    }

    IntPtr Impl_delObjectToPock(IntPtr skelvro, long obj, int destroy)
    {
        try
        {
            return ObjectConversion.ObjectToPock(skelvro, Handles.GetSavedObject(obj));
        }
        finally
        {
            if (destroy != 0) Handles.DeleteSavedObject(obj);
        }
    }
}
