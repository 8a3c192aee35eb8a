// Managed fixtures of the forms tests (run under Xvfb): an assembly list with
// the forms, the core library and this assembly, a control whose constructor
// takes a caption, one whose constructors take two integers or a caption, the
// container's geometry, and a message pump that meets a control handler's
// exception.
using System;
using System.Reflection;
using System.Threading;
using System.Windows.Forms;
using KelvroBridge;

public class CaptionedControl : Control
{
    public CaptionedControl(string caption) { Text = caption; }
}

// Two constructors: the 32-bit integer pair is chosen for an integer vector.
public class PairControl : Control
{
    public int First, Second;

    public PairControl(int first, int second)
    {
        First = first;
        Second = second;
    }

    public PairControl(string caption) { Text = caption; }
}

// Not a control; counts the objects made of it.
public class NotAControl
{
    public static int Made;
    public NotAControl() { Made++; }
}

public static class FormsFixtures
{
    public static long NotAControlMade() { return NotAControl.Made; }

    public static long AssemblyList()
    {
        return Handles.SaveObject(new Assembly[] { typeof(Control).Assembly, typeof(string).Assembly, typeof(CaptionedControl).Assembly });
    }

    static long Pack(int a, int b, int c, int d)
    {
        return ((long)(ushort)a << 48) | ((long)(ushort)b << 32) | ((long)(ushort)c << 16) | (long)(ushort)d;
    }

    /// <summary>The inner control's left, top, width, height, packed 16 bits each.</summary>
    public static long InnerBounds(long container)
    {
        Control inner = ((KelvroControlContainer)Handles.GetSavedObject(container)).Inner;
        return Pack(inner.Left, inner.Top, inner.Width, inner.Height);
    }

    public static long SetSize(long container, long width, long height)
    {
        ((Control)Handles.GetSavedObject(container)).Size = new System.Drawing.Size((int)width, (int)height);
        return 0;
    }

    /// <summary>1 when the container holds exactly that control as Inner and child.</summary>
    public static long Holds(long container, long inner)
    {
        KelvroControlContainer c = (KelvroControlContainer)Handles.GetSavedObject(container);
        object i = Handles.GetSavedObject(inner);
        return ReferenceEquals(c.Inner, i) && c.Controls.Count == 1 && ReferenceEquals(c.Controls[0], i) ? 1 : 0;
    }

    public static long Caption(long control) { return ((Control)Handles.GetSavedObject(control)).Text.Length; }

    /// <summary>A PairControl's two numbers as first * 100 + second.</summary>
    public static long Pair(long control)
    {
        PairControl p = (PairControl)Handles.GetSavedObject(control);
        return p.First * 100 + p.Second;
    }

    public static long NewButton() { return Handles.SaveObject(new Button()); }

    /// <summary>WinForms_Init, then a form whose Paint handler throws, pumped
    /// with DoEvents: 1 when that very exception reaches this pump.</summary>
    public static long PumpMeetsHandlerException()
    {
        Forms.WinForms_Init();
        Forms.WinForms_Init();  // a second call adds no second handler
        InvalidOperationException thrown = new InvalidOperationException("from a paint handler");
        using (Form f = new Form())
        {
            f.Paint += (s, e) => { throw thrown; };
            f.Show();
            try
            {
                // Bounded: a shown form is painted within a few rounds.
                for (int i = 0; i < 2000; i++)
                {
                    Application.DoEvents();
                    Thread.Sleep(5);
                }
            }
            catch (InvalidOperationException e)
            {
                return ReferenceEquals(e, thrown) ? 1 : 2;
            }
        }
        return 0;
    }
}
