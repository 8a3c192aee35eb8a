// Windows Forms for the interpreter's user interface: call-ins 78
// (NetControlLoad: a .NET control made by type name and wrapped in a
// KelvroControlContainer), 66 (GetControlHandle) and WinForms_Init.
//
// The forms are Mono's, drawn on an X display. A control's handle is Mono's
// own X11 window; it cannot be placed inside another program's window. Without
// a display Mono's forms cannot start (a type initialiser throws): 78 then
// answers 0 and the process goes on.
//
// Mono's Application.SetUnhandledExceptionMode does nothing, and Mono's own
// handling of an exception thrown by a control's handler shows a modal dialog
// or ends the process. WinForms_Init therefore installs, once per application
// domain, a ThreadException handler that throws the exception on unchanged,
// so it reaches the code that pumps the messages. It needs no display.
// Tested by tests/bridge/bridge_forms_test.cpp (under Xvfb).
using System;
using System.Reflection;
using System.Runtime.ExceptionServices;
using System.Threading;
using System.Windows.Forms;
using KelvroBridge;

/// <summary>The container the interpreter's window holds: it keeps its one
/// control at 0, 0 and at its own size.</summary>
public class KelvroControlContainer : ContainerControl
{
    public Control Inner;

    public KelvroControlContainer(Control inner)
    {
        try
        {
            Inner = inner;
            Resize += FitInner;
            inner.Left = 0;
            inner.Top = 0;
            Controls.Add(inner);
        }
        catch
        {
            Dispose();
            throw;
        }
    }

    void FitInner(object sender, EventArgs e)
    {
        Inner.Width = Width;
        Inner.Height = Height;
    }
}

namespace KelvroBridge
{
    public static class Forms
    {
        static int initialised;

        /// <summary>Once per application domain: exceptions of control
        /// handlers go on to the code pumping messages.</summary>
        public static void WinForms_Init()
        {
            if (Interlocked.Exchange(ref initialised, 1) != 0) return;
            Application.ThreadException += (sender, e) => ExceptionDispatchInfo.Capture(e.Exception).Throw();
        }

        // ---- type lookup and construction (see ControlFactory) ----------------

        /// <summary>A control of the named type built from the arguments in the
        /// local, wrapped in a new container; null when the type is unknown or
        /// not a control, or no constructor takes the arguments. Exceptions of
        /// the constructors pass on (the control made is disposed).</summary>
        public static KelvroControlContainer NetControlLoad(IntPtr skelvro, long asmList, string typeName, IntPtr argLocal,
                                                           out Control inner)
        {
            inner = null;
            Type type = ControlFactory.FindType(asmList, typeName);
            if (type == null || !typeof(Control).IsAssignableFrom(type)) return null;
            Control made = ControlFactory.Construct(skelvro, type, argLocal) as Control;
            if (made == null) return null;
            try
            {
                KelvroControlContainer container = new KelvroControlContainer(made);
                inner = made;
                return container;
            }
            catch
            {
                made.Dispose();
                throw;
            }
        }
    }

    /// <summary>Finding the type and choosing its constructor. These are the
    /// bridge's assembly-list lookup and overload matching; until those land
    /// here, a plain form of each: the first assembly of the list that has the
    /// type, and the platform's binder over the arguments converted by the
    /// default mapping.</summary>
    static class ControlFactory
    {
        public static Type FindType(long asmList, string name)
        {
            Assembly[] list = asmList == 0 ? null : Handles.GetSavedObject(asmList) as Assembly[];
            if (list == null || string.IsNullOrEmpty(name)) return null;
            foreach (Assembly a in list)
            {
                Type t = a == null ? null : a.GetType(name, false);
                if (t != null) return t;
            }
            return null;
        }

        /// <summary>The new object, or null when no public constructor takes
        /// the arguments.</summary>
        public static object Construct(IntPtr skelvro, Type type, IntPtr argLocal)
        {
            object[] args = Arguments(skelvro, argLocal);
            Type[] types = new Type[args.Length];
            for (int i = 0; i < args.Length; i++) types[i] = args[i] == null ? typeof(object) : args[i].GetType();
            ConstructorInfo c = type.GetConstructor(BindingFlags.Public | BindingFlags.Instance, null, types, null);
            if (c == null) return null;
            try
            {
                return c.Invoke(args);
            }
            catch (TargetInvocationException e)
            {
                ExceptionDispatchInfo.Capture(e.InnerException ?? e).Throw();
                throw;
            }
        }

        // No block: none; a nested vector: one argument per item; else the block.
        static object[] Arguments(IntPtr skelvro, IntPtr local)
        {
            IntPtr b = local == IntPtr.Zero ? IntPtr.Zero : System.Runtime.InteropServices.Marshal.ReadIntPtr(local);
            if (b == IntPtr.Zero) return new object[0];
            if (!Blocks.IsObjectRef(b) && Blocks.Kind(b) == Blocks.KindNested && Blocks.Rank(b) <= 1 && Blocks.Fits(b))
            {
                object[] items = new object[Blocks.Bound(b)];
                for (long i = 0; i < items.Length; i++)
                    items[i] = PockConversion.PockToObject(skelvro, Blocks.Item(b, i));
                return items;
            }
            return new object[] { PockConversion.PockToObject(skelvro, b) };
        }
    }
}

public partial class ToKelvroDelegates
{
    long Impl_NetControlLoad(IntPtr skelvro, long asmList, IntPtr typeName, IntPtr argLocal, IntPtr outInner)
    {
        if (outInner != IntPtr.Zero) System.Runtime.InteropServices.Marshal.WriteInt64(outInner, 0);
        Control inner;
        KelvroControlContainer container =
            Forms.NetControlLoad(skelvro, asmList, Text(typeName), argLocal, out inner);
        if (container == null) return 0;
        long containerHandle = Handles.SaveObject(container);
        if (outInner != IntPtr.Zero) System.Runtime.InteropServices.Marshal.WriteInt64(outInner, Handles.SaveObject(inner));
        return containerHandle;
    }

    /// <summary>The control's window handle (made when needed) as a 32-bit
    /// value widened with its sign; 0 for anything that is not a control.</summary>
    long Impl_GetControlHandle(IntPtr skelvro, long obj)
    {
        Control c = Handles.GetSavedObject(obj) as Control;
        if (c == null) return 0;
        return (long)unchecked((int)c.Handle.ToInt64());
    }
}
