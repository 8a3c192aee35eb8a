// Windows Forms for the interpreter's user interface: call-ins 78
// (NetControlLoad: a .NET control made by type name and wrapped in a
// KelvroControlContainer), 66 (GetControlHandle) and WinForms_Init. Call-in
// 78 finds its type and chooses its constructor as every member call does
// (the assembly-list lookup, overload matching and argument coercion).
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

        /// <summary>A control of the named type (found in the assembly list)
        /// made by the public constructor that overload matching chooses for
        /// the arguments in the local, wrapped in a new container; null when
        /// the type is unknown or not a control, or no constructor takes the
        /// arguments (the candidates are then written as warnings). A type
        /// that is not a control is refused before any of its constructors
        /// runs. The argument local stays the caller's. Exceptions of the
        /// constructor and of the container pass on (a control made is then
        /// disposed).</summary>
        public static KelvroControlContainer NetControlLoad(IntPtr skelvro, long asmList, string typeName, IntPtr argLocal,
                                                           out Control inner)
        {
            inner = null;
            Type type = Assemblies._IsType(asmList, typeName);
            if (type == null || !typeof(Control).IsAssignableFrom(type)) return null;
            Control made = Invocation.Construct(skelvro, type, argLocal) as Control;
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
