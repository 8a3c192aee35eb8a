// Managed fixtures for the value-conversion tests: sample .NET values by
// name (held by handle), types by name, a text description of any value
// (type, shape, elements, invariant culture) and the typed conversion called
// directly so that its exception can be seen. Texts cross as zero-terminated
// UTF-16 pointers; every method takes and returns 64-bit integers.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Runtime.InteropServices;
using System.Text;
using Kelvro;
using KelvroBridge;

public enum Colour { Red, Green, Blue }
public enum Small : byte { A, B, C }

public sealed class Meters
{
    public readonly int Value;
    Meters(int v) { Value = v; }
    public static implicit operator Meters(int v) { return new Meters(v); }
    public override string ToString() { return Value.ToString(CultureInfo.InvariantCulture) + "m"; }
}

public static class ValueFixtures
{
    static string Text(long p) { return Marshal.PtrToStringUni(new IntPtr(p)); }

    static long Write(string s, long buffer, long capacity)
    {
        int n = Math.Min(s.Length, (int)capacity - 1);
        char[] c = s.ToCharArray(0, n);
        Marshal.Copy(c, 0, new IntPtr(buffer), n);
        Marshal.WriteInt16(new IntPtr(buffer), 2 * n, 0);
        return s.Length;
    }

    static readonly object shared = new object();

    static object Sample(string name)
    {
        int[,] lowered = (int[,])Array.CreateInstance(typeof(int), new[] { 1, 3 }, new[] { 0, 5 });
        lowered[0, 5] = 7; lowered[0, 6] = 8; lowered[0, 7] = 9;
        switch (name)
        {
            case "true": return true;
            case "false": return false;
            case "char": return 'Z';
            case "sbyte": return (sbyte)-5;
            case "byte200": return (byte)200;
            case "short": return (short)-300;
            case "ushort": return (ushort)65535;
            case "int": return 42;
            case "uint": return 4000000000u;
            case "single": return 1.5f;
            case "double": return -2.25;
            case "decimal": return -12.345m;
            case "dec128": return Dec128.Parse("1.5");
            case "string": return "abc";
            case "emptystring": return "";
            case "surrogates": return "a\U0001F600b";
            case "long": return 5L;
            case "ulong": return 5UL;
            case "datetime": return new DateTime(2026, 1, 2);
            case "enum": return Colour.Green;
            case "object": return shared;
            case "bool[]": return new[] { true, false, true };
            case "char[]": return "hey".ToCharArray();
            case "sbyte[]": return new sbyte[] { -1, 2 };
            case "byte[]": return new byte[] { 255, 1 };
            case "short[]": return new short[] { -2, 3 };
            case "int[]": return new[] { 1, -2, 3 };
            case "double[]": return new[] { 0.5, -1.0 };
            case "single[]": return new[] { 1.5f, 2f };
            case "long[]": return new[] { 1L, 2L };
            case "string[]": return new[] { "ab", "" };
            case "emptystring[]": return new string[0];
            case "emptyint[]": return new int[0];
            case "object[]": return new object[] { 1, null, "ab" };
            case "shared[]": return new object[] { shared, shared };
            case "bool[,]": return new[,] { { true, false }, { false, true } };
            case "char[,]": return new[,] { { 'a', 'b', 'c' }, { 'd', 'e', 'f' } };
            case "byte[,]": return new byte[,] { { 255, 0 }, { 1, 2 } };
            case "short[,]": return new short[,] { { -1, 2 }, { 3, 4 } };
            case "int[,]": return new[,] { { 1, 2, 3 }, { 4, 5, 6 } };
            case "single[,]": return new[,] { { 1.5f, 2f }, { 3f, 4f } };
            case "double[,]": return new[,] { { 1.5, 2 }, { 3, 4 } };
            case "sbyte[,]": return new sbyte[,] { { -1 }, { 2 } };
            case "string[,]": return new[,] { { "a" }, { "b" } };
            case "int[5..7]": return Array.CreateInstance(typeof(int), new[] { 3 }, new[] { 5 });
            case "int[1,5..7]": return lowered;
            case "decimal[]": return new[] { 1.5m, -2m };
            case "dec128[]": return new[] { Dec128.Parse("2"), Dec128.Parse("-0.5") };
            case "nested": return new object[] { new[] { 1, 2 }, new object[] { "x", 'y' } };
            case "cyclic": { object[] c = new object[2]; c[0] = 1; c[1] = c; return c; }
            case "byref-null": return new ByRef(null);
            case "byref-ints": return new ByRef(new[] { 1, 2 });
            case "byref-doubles": return new ByRef(new[] { 1.9, -2.5 });
            case "byref-int": return new ByRef(7);
            case "byref-string": return new ByRef("text");
            default: throw new ArgumentException("no sample " + name);
        }
    }

    /// <summary>A new handle to the named sample value.</summary>
    public static long NewSample(long name) { return Handles.SaveObject(Sample(Text(name))); }

    /// <summary>A new handle to the type of that name (fixture types included).</summary>
    public static long TypeOf(long name)
    {
        string n = Text(name);
        Type t = Type.GetType(n) ?? typeof(ValueFixtures).Assembly.GetType(n) ?? typeof(Dec128).Assembly.GetType(n);
        if (t == null) throw new ArgumentException("no type " + n);
        return Handles.SaveObject(t);
    }

    public static long Release(long handle) { Handles.DeleteSavedObject(handle); return 0; }

    /// <summary>CopyArray of a Double array with lower bound 1 to Int32.</summary>
    public static long CopyWithLowerBound(long buffer, long capacity)
    {
        Array a = Array.CreateInstance(typeof(double), new[] { 3 }, new[] { 1 });
        a.SetValue(1.4, 1); a.SetValue(2.5, 2); a.SetValue(-3.6, 3);
        Array c = PockConversion.CopyArray(a, typeof(int));
        return Write(Describe(c) + " from " + c.GetLowerBound(0) + " to " + c.GetUpperBound(0), buffer, capacity);
    }

    // For the benchmark: large arrays by handle, and the reference copy.
    public static long NewSByteArray(long n) { return Handles.SaveObject(new sbyte[n]); }
    public static long NewDoubleMatrix(long rows, long columns) { return Handles.SaveObject(new double[rows, columns]); }

    /// <summary>Marshal.Copy of n bytes at src into a new managed array.</summary>
    public static long CopyBytes(long src, long n)
    {
        byte[] a = new byte[n];
        Marshal.Copy(new IntPtr(src), a, 0, (int)n);
        return a.Length;
    }

    /// <summary>The description of the handle's object into the buffer.</summary>
    public static long Describe(long handle, long buffer, long capacity)
    {
        return Write(Describe(Handles.GetSavedObject(handle)), buffer, capacity);
    }

    /// <summary>PockToType called directly: the description of the value, or
    /// "!" and the exception's type name and message.</summary>
    public static long Convert(long skelvro, long block, long typeHandle, long buffer, long capacity)
    {
        string r;
        try
        {
            Type t = typeHandle == 0 ? null : (Type)Handles.GetSavedObject(typeHandle);
            r = Describe(PockConversion.PockToType(new IntPtr(skelvro), new IntPtr(block), -1, t));
        }
        catch (Exception e)
        {
            r = "!" + e.GetType().Name + ": " + e.Message;
        }
        return Write(r, buffer, capacity);
    }

    /// <summary>PockToType with an element index (argument lists).</summary>
    public static long ConvertAt(long skelvro, long block, long index, long typeHandle, long buffer, long capacity)
    {
        string r;
        try
        {
            Type t = typeHandle == 0 ? null : (Type)Handles.GetSavedObject(typeHandle);
            r = Describe(PockConversion.PockToType(new IntPtr(skelvro), new IntPtr(block), (int)index, t));
        }
        catch (Exception e)
        {
            r = "!" + e.GetType().Name + ": " + e.Message;
        }
        return Write(r, buffer, capacity);
    }

    public static string Describe(object o)
    {
        if (o == null) return "null";
        Array a = o as Array;
        if (a != null)
        {
            StringBuilder b = new StringBuilder();
            b.Append(a.GetType().GetElementType().Name).Append('[');
            for (int d = 0; d < a.Rank; d++)
            {
                if (d > 0) b.Append(',');
                if (a.GetLowerBound(d) != 0) b.Append(a.GetLowerBound(d)).Append("..");
                b.Append(a.GetLength(d));
            }
            b.Append("]{");
            bool first = true;
            bool objects = a.GetType().GetElementType() == typeof(object);
            foreach (object e in a)
            {
                if (!first) b.Append(',');
                first = false;
                b.Append(objects || e is Array ? Describe(e) : Value(e));
            }
            return b.Append('}').ToString();
        }
        return o.GetType().Name + ":" + Value(o);
    }

    static string Value(object o)
    {
        if (o == null) return "null";
        if (o is char) return Escape(((char)o).ToString());
        if (o is string) return "\"" + Escape((string)o) + "\"";
        if (o is double) return ((double)o).ToString("R", CultureInfo.InvariantCulture);
        if (o is float) return ((float)o).ToString("R", CultureInfo.InvariantCulture);
        IFormattable f = o as IFormattable;
        if (f != null && !(o is Dec128)) return f.ToString(null, CultureInfo.InvariantCulture);
        return o.ToString();
    }

    static string Escape(string s)
    {
        StringBuilder b = new StringBuilder();
        foreach (char c in s)
        {
            if (c >= 0x20 && c < 0x7F) b.Append(c);
            else b.Append("\\u").Append(((int)c).ToString("X4", CultureInfo.InvariantCulture));
        }
        return b.ToString();
    }
}
