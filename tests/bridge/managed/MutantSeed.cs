// The seed of the damaged-assembly tests: a small assembly whose metadata
// uses most of the tables and signature forms (generics with constraints,
// nested and explicit-layout types, pointers and fixed buffers, properties,
// indexers, events, constants, default values, marshalling, P/Invoke,
// attributes, exception handlers, arrays of every shape). Compiled as
// fz000000.dll (-unsafe); the tests give each byte-changed copy a name of
// its own by rewriting "fz000000".
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

[assembly: CLSCompliant(false)]

namespace Seed
{
    public enum Shade : byte { Light = 1, Dark = 200 }

    [Flags]
    public enum Mode : long { None = 0, Read = 1, Write = 1L << 40 }

    public interface IShape<T> where T : struct
    {
        T Area { get; }
        event EventHandler Changed;
    }

    public interface IDrawable { void Draw(int times); }

    [Serializable]
    public class Box<T> : IShape<T>, IDrawable where T : struct, IComparable<T>
    {
        public const string Label = "box";
        public static readonly T[] Empty = new T[0];
        protected T area;
        internal List<KeyValuePair<string, T[,]>> history = new List<KeyValuePair<string, T[,]>>();
        public T Area { get { return area; } }
        public event EventHandler Changed;
        public T this[int i, string key] { get { return area; } set { area = value; } }
        public void Draw(int times) { for (int i = 0; i < times; i++) if (Changed != null) Changed(this, EventArgs.Empty); }
        public U Convert<U>(Func<T, U> f) where U : class { return f(area); }
        public virtual int Tally(params int[] values) { int s = 0; foreach (int v in values) s += v; return s; }
        public void Out(out int x, ref long y, int z = 42, string w = "w", Shade s = Shade.Dark) { x = z; y += x; }

        public class Inner<V> : Box<T> where V : new()
        {
            public V Make() { return new V(); }
            public override int Tally(params int[] values) { try { return base.Tally(values); } catch (OverflowException) { return -1; } finally { area = default(T); } }
        }
    }

    [StructLayout(LayoutKind.Explicit, Size = 16)]
    public struct Overlay
    {
        [FieldOffset(0)] public long Whole;
        [FieldOffset(0)] public int Low;
        [FieldOffset(4)] public int High;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 4, CharSet = CharSet.Unicode)]
    public unsafe struct Buffer
    {
        public fixed char Text[32];
        public int* Cursor;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 4)] public byte[] Tail;
        [MarshalAs(UnmanagedType.LPWStr)] public string Name;
    }

    public static unsafe class Native
    {
        [DllImport("libc", EntryPoint = "strlen")]
        public static extern IntPtr StrLen([MarshalAs(UnmanagedType.LPStr)] string s);

        public static int Sum(int* p, int n) { int s = 0; for (int i = 0; i < n; i++) s += p[i]; return s; }
        public static void** Twice(void** p) { return p; }
        public static int[][] Jagged(int[,,] cube, decimal[] money, object o) { return new int[cube.GetLength(0)][]; }
        public static int Vary(__arglist) { return new ArgIterator(__arglist).GetRemainingCount(); }
    }

    public abstract class Shape : IComparable<Shape>
    {
        public abstract double Size { get; }
        public int CompareTo(Shape other) { return Size.CompareTo(other.Size); }
        public static Shape operator +(Shape a, Shape b) { return a.Size > b.Size ? a : b; }
        public static implicit operator double(Shape s) { return s.Size; }
    }

    public sealed class Circle : Shape
    {
        public double R;
        public override double Size { get { return Math.PI * R * R; } }
        public IEnumerable<int> Steps(int n) { for (int i = 0; i < n; i++) yield return i; }
        public Func<int, Tuple<int, string>> Pair = i => Tuple.Create(i, i.ToString());
    }
}
