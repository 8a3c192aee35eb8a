// Classes the member-call tests call through the bridge (call_targets.dll):
// overload sets whose methods name the overload that ran, enumerations,
// implicit operators (two types also convert to each other), by-reference
// parameters, a class chain, properties, fields, interface-typed results,
// exceptions, a delegate type, internal and nested types.
using System;
using System.Collections;
using System.Globalization;
using System.Threading;
using Kelvro;

namespace CallTargets
{
    public enum Mood { Calm = 0, Angry = 1, Sad = 2 }
    public enum Tiny : sbyte { Low = -1, High = 1 }

    public static class Overloads
    {
        static string Name(object v) { return Convert.ToString(v, CultureInfo.InvariantCulture); }

        public static string Pick(int v) { return "Int32:" + Name(v); }
        public static string Pick(double v) { return "Double:" + Name(v); }

        public static string Text(string v) { return "String:" + v; }
        public static string Text(char[] v) { return "Char[]:" + new string(v); }

        public static string Obj(object v) { return "Object"; }
        public static string Obj(int v) { return "Int32"; }

        public static string Narrow(byte v) { return "Byte:" + v; }
        public static string Narrow(Mood v) { return "Mood:" + v; }

        public static string Letter(char v) { return "Char:" + v; }
        public static string Word(string v) { return "String:" + v; }

        // Two overloads that score alike.
        public static string Same(float v) { return "first"; }
        public static string Same(double v) { return "second"; }

        public static string Two(int a, int b) { return "Two:" + (a + b); }
        public static string Two(string a, string b) { return "Texts:" + a + b; }

        public static string None(int a, int b, int c) { return "three"; }
        public static string None() { return "none"; }

        public static string Dec(decimal v) { return "Decimal:" + Name(v); }
        public static string Dec(Dec128 v) { return "Dec128:" + v.ToString(); }

        public static string Bits(bool v) { return "Boolean:" + v; }
        public static string Bits(Mood v) { return "Mood:" + v; }

        public static string Array2(int[] v) { return "Int32[]:" + v.Length; }
        public static string Strings(string[] v) { return "String[]:" + string.Join("|", v); }

        // Each element as "Type:value", in row-major order.
        static string Elements(Array v)
        {
            string r = "";
            foreach (object o in v) r += (r.Length > 0 ? "," : "") + (o == null ? "null" : o.GetType().Name + ":" + Name(o));
            return r;
        }
        public static string Objects(object[] v) { return "Object[]:" + Elements(v); }
        public static string Grid(object[,] v) { return "Object[,]:" + v.GetLength(0) + "x" + v.GetLength(1) + ":" + Elements(v); }

        public static string Temperature(Celsius c) { return "Celsius:" + Name(c.Degrees); }
        public static string Heat(Fahrenheit f) { return "Fahrenheit:" + Name(f.Degrees); }
        public static string Length(Inches i) { return "Inches:" + Name(i.Value); }

        public static string Moody(int v) { return "Int32:" + v; }

        public static void Twice(ref int v) { v *= 2; }
        public static void Append(ref string s, string tail) { s += tail; }

        public static int Identity(int v) { return v; }

        public static IEnumerable Listing() { return new ArrayList { 1, 2 }; }
        public static Array Made() { return Array.CreateInstance(typeof(int), 3); }
        public static int[] Plain() { return new int[] { 4, 5 }; }

        public static void Fail() { throw new InvalidOperationException("fails on purpose"); }
        public static void CutStack() { throw new Exception("DEBUG CUTSTACK here"); }
        public static void Reset() { throw new Exception("outer", new Exception("DEBUG RESET there")); }
        public static int Abort() { Thread.CurrentThread.Abort(); return 0; }

        public static object Nothing() { return null; }
    }

    // Two types that convert to each other, and each from a number.
    public struct Celsius
    {
        public readonly double Degrees;
        public Celsius(double d) { Degrees = d; }
        public static implicit operator Celsius(Fahrenheit f) { return new Celsius((f.Degrees - 32) * 5 / 9); }
        public static implicit operator Celsius(double d) { return new Celsius(d); }
    }

    public struct Fahrenheit
    {
        public readonly double Degrees;
        public Fahrenheit(double d) { Degrees = d; }
        public static implicit operator Fahrenheit(Celsius c) { return new Fahrenheit(c.Degrees * 9 / 5 + 32); }
    }

    // Convertible only from the other mutual type: scoring must stop.
    public struct Inches
    {
        public readonly double Value;
        public Inches(double v) { Value = v; }
        public static implicit operator Inches(Feet f) { return new Inches(f.Value * 12); }
    }

    public struct Feet
    {
        public readonly double Value;
        public Feet(double v) { Value = v; }
        public static implicit operator Feet(Inches i) { return new Feet(i.Value / 12); }
    }

    public class Counter
    {
        public int Count;
        public static string Label = "counter";
        public object Empty = null;
        string name = "none";
        readonly int[] cells = new int[4];

        public Counter() { }
        public Counter(int start) { Count = start; }
        public Counter(string name) { this.name = name; }
        public Counter(double start) { throw new ArgumentException("bad start " + start); }

        public int Add(int n) { Count += n; return Count; }
        public int Echo(int v) { return v; }
        public string Name { get { return name; } set { name = value; } }
        public string Missing { get { return null; } }
        public int Broken { get { throw new InvalidOperationException("broken getter"); } }
        public int this[int i] { get { return cells[i]; } set { cells[i] = value; } }
        public string this[string key] { get { return null; } }
        public int[] Cells { get { return cells; } set { Array.Copy(value, cells, Math.Min(value.Length, 4)); } }
        public Counter Self() { return this; }
    }

    public class Animal
    {
        public string Sound = "";
        protected Animal() { Sound = "none"; }
        protected Animal(string s) { Sound = "animal:" + s; }
        public virtual string Speak() { return "animal"; }
    }

    public class Dog : Animal
    {
        public Dog() : base() { }
        public override string Speak() { return "dog"; }
    }

    public delegate int Transform(int v);

    internal class Hidden { }

    public class Outer
    {
        public class Inner { }
        internal class Secret { }
    }
}
