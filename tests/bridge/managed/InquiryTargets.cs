// Classes the inquiry and operator tests look into (inquiry_targets.dll):
// members of every kind, access and binding; indexers read-only, read-write
// and write-only; a nested type; a default-member attribute on a plain
// property; ToString overridden, throwing and null; an explicit interface
// implementation; a base class with an interface; operators and conversions;
// flags and plain enumerations; an enumeration that throws part-way.
using System;
using System.Collections;
using System.Reflection;
using System.Runtime.CompilerServices;

namespace InquiryTargets
{
    public interface IShape { string Area(int scale); }

    public class Shape : IShape
    {
        public string Area(int scale) { return "area " + scale; }
        public virtual int Spin() { return 1; }
        protected int Guarded() { return 2; }
        public static int Shared = 3;
    }

    public class Widget : Shape, IDisposable
    {
        public int Count;
        public static int Total;
        int secret = 0;
        public string Label { get; set; }
        public static string Kind { get { return "widget"; } }
        public int this[int i] { get { return i + secret; } set { Count = value; } }
        public string Echo() { return "echo"; }
        public string Echo(string s) { return s; }
        public static string Make() { return "made"; }
        public void BaseConstructor() { }
        public override int Spin() { return 5; }
        void Secret() { }
        internal void Internal() { Secret(); }
        public event EventHandler Changed;
        public static event EventHandler Global;
        public void Raise() { if (Changed != null) Changed(this, EventArgs.Empty); if (Global != null) Global(this, EventArgs.Empty); }
        void IDisposable.Dispose() { }
        public override string ToString() { return "widget " + Count; }
        public class Inner { }
    }

    public class Reader
    {
        [IndexerName("Cells")]
        public int this[int i] { get { return i; } }
    }

    public class Sink
    {
        public int Last;
        [IndexerName("Cells")]
        public int this[int i] { set { Last = i + value; } }
    }

    [DefaultMember("Caption")]
    public class Captioned
    {
        public string Caption { get; set; }
        public Captioned() { Caption = "hello"; }
    }

    public class Plain { }
    public class SameAsType { public override string ToString() { return "InquiryTargets.SameAsType"; } }
    public class NullText { public override string ToString() { return null; } }
    public class Thrower { public override string ToString() { throw new InvalidOperationException("no text"); } }
    public class Wordy { public override string ToString() { return "abcdefghijklmnopqrstuvwxyz"; } }

    // Value equality without an equality operator.
    public class Point
    {
        public int X;
        public Point(int x) { X = x; }
        public override bool Equals(object o) { return o is Point && ((Point)o).X == X; }
        public override int GetHashCode() { return X; }
    }

    public class Money
    {
        public int V;
        public Money(int v) { V = v; }
        public static Money operator +(Money a, Money b) { return new Money(a.V + b.V); }
        public static Money operator +(Money a, int b) { return new Money(a.V + b); }
        public static Money operator -(Money a, Money b) { return new Money(a.V - b.V); }
        public static Money operator *(Money a, Money b) { return new Money(a.V * b.V); }
        public static Money operator /(Money a, Money b) { return new Money(a.V / b.V); }
        public static Money operator %(Money a, Money b) { return new Money(a.V % b.V); }
        public static bool operator <(Money a, Money b) { return a.V < b.V; }
        public static bool operator >(Money a, Money b) { return a.V > b.V; }
        public static bool operator <=(Money a, Money b) { return a.V <= b.V; }
        public static bool operator >=(Money a, Money b) { return a.V >= b.V; }
        public static bool operator ==(Money a, Money b) { return ReferenceEquals(a, null) ? ReferenceEquals(b, null) : !ReferenceEquals(b, null) && a.V == b.V; }
        public static bool operator !=(Money a, Money b) { return !(a == b); }
        public static Money operator +(Money a) { return new Money(a.V); }
        public static Money operator -(Money a) { return new Money(-a.V); }
        public static explicit operator int(Money a) { return a.V; }
        public static explicit operator Money(double d) { return new Money((int)d); }
        public static implicit operator Cents(Money a) { return new Cents(a.V * 100); }
        public override bool Equals(object o) { return o is Money && ((Money)o).V == V; }
        public override int GetHashCode() { return V; }
        public override string ToString() { return "$" + V; }
    }

    public class Cents
    {
        public int V;
        public Cents(int v) { V = v; }
        public override string ToString() { return V + "c"; }
    }

    // Operators that throw: a plain exception and the interpreter's reset.
    public class Bomb
    {
        public static Bomb operator +(Bomb a, Bomb b) { throw new InvalidOperationException("boom"); }
        public static Bomb operator -(Bomb a, Bomb b) { throw new Exception("DEBUG RESET"); }
        public static bool operator <(Bomb a, Bomb b) { throw new InvalidOperationException("boom"); }
        public static bool operator >(Bomb a, Bomb b) { throw new InvalidOperationException("boom"); }
        public static Bomb operator -(Bomb a) { throw new InvalidOperationException("boom"); }
    }

    [Flags] public enum Colors { Red = 1, Green = 2, Blue = 4 }
    public enum Size { Small = 3, Large = 9 }

    public class Flaky : IEnumerable
    {
        public IEnumerator GetEnumerator()
        {
            yield return 1;
            yield return 2;
            throw new InvalidOperationException("part-way");
        }
    }
}
