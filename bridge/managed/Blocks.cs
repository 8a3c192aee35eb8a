// Reading array blocks (`Pocket`) from managed code: header fields, shape,
// data address, element count and the element readers the conversions share.
//
// A block is a run of 64-bit words: word 0 the number of words, word 1 the
// header (bits 0-3 kind, 4-7 rank, 8-11 element type, 16-23 owner count),
// then one word per dimension, then the data. `Fits` checks that a simple
// block's data (or a nested block's item slots) lies inside the words the
// block says it has, so that no reader runs past a malformed block.
// Tested by tests/bridge/bridge_values_test.cpp.
using System;

namespace KelvroBridge
{
    public static unsafe class Blocks
    {
        public const int KindSimple = 15, KindNested = 7, KindRef = 5;
        public const int RefMark = 0x58D5;

        // Element types.
        public const int NCHAR = 0, BOOL = 1, SINT = 2, INTG = 3, LONG = 4, DOUB = 5, PNTR = 6,
                         WCHAR8 = 7, WCHAR16 = 8, WCHAR32 = 9, CMPX = 10, SIXTEEN = 11, DECF = 12, DECF2 = 13;

        // Bits per element, by element type (nested: one pointer).
        static readonly int[] bits = { 8, 1, 8, 16, 32, 64, 64, 8, 16, 32, 128, 128, 128, 128, 0, 0 };

        static long* Words(IntPtr b) { return (long*)b.ToPointer(); }

        public static long Header(IntPtr b) { return Words(b)[1]; }
        public static int Kind(IntPtr b) { return (int)(Header(b) & 15); }
        public static int Rank(IntPtr b) { return (int)((Header(b) >> 4) & 15); }
        public static int ElementType(IntPtr b) { return (int)((Header(b) >> 8) & 15); }
        public static bool IsObjectRef(IntPtr b) { return (Header(b) & 0xFFFF) == RefMark; }
        public static long Dim(IntPtr b, int axis) { return Words(b)[2 + axis]; }
        public static IntPtr Data(IntPtr b) { return new IntPtr((byte*)b.ToPointer() + 16 + 8 * Rank(b)); }

        /// <summary>The lengths of each axis.</summary>
        public static long[] Shape(IntPtr b)
        {
            int r = Rank(b);
            long[] s = new long[r];
            for (int i = 0; i < r; i++) s[i] = Dim(b, i);
            return s;
        }

        /// <summary>Number of elements: 0 for no block, 1 for an object
        /// reference or a function, the product of the dimensions for a simple
        /// or nested block (1 for a scalar), 0 for any other kind.</summary>
        public static ulong Bound(IntPtr b)
        {
            if (b == IntPtr.Zero) return 0;
            if (IsObjectRef(b)) return 1;
            int kind = Kind(b);
            if (kind != KindSimple && kind != KindNested) return 0;
            ulong n = 1;
            int r = Rank(b);
            for (int i = 0; i < r; i++) n = unchecked(n * (ulong)Dim(b, i));
            return n;
        }

        /// <summary>True when the block's data (simple) or item slots (nested,
        /// at least the prototype slot) lie within its word count.</summary>
        public static bool Fits(IntPtr b)
        {
            int kind = Kind(b);
            if (kind != KindSimple && kind != KindNested) return false;
            int type = ElementType(b);
            if (type >= 14 || (kind == KindNested) != (type == PNTR)) return false;
            int r = Rank(b);
            ulong n = 1;
            for (int i = 0; i < r; i++)
            {
                ulong d = (ulong)Dim(b, i);
                if (d > (1UL << 40)) return false;
                n *= d;
                if (n > (1UL << 40)) return false;
            }
            if (kind == KindNested && n == 0) n = 1;
            ulong dataWords = (n * (ulong)bits[type] + 63) / 64;
            ulong words = (ulong)Words(b)[0];
            return 2 + (ulong)r + dataWords <= words;
        }

        /// <summary>Item i of a nested block.</summary>
        public static IntPtr Item(IntPtr b, long i) { return ((IntPtr*)Data(b).ToPointer())[i]; }

        public static byte Byte(IntPtr b, long i) { return ((byte*)Data(b).ToPointer())[i]; }
        public static bool Bit(IntPtr b, long i) { return (Byte(b, i >> 3) & (0x80 >> (int)(i & 7))) != 0; }
        public static sbyte Int8(IntPtr b, long i) { return ((sbyte*)Data(b).ToPointer())[i]; }
        public static short Int16(IntPtr b, long i) { return ((short*)Data(b).ToPointer())[i]; }
        public static int Int32(IntPtr b, long i) { return ((int*)Data(b).ToPointer())[i]; }
        public static double Double(IntPtr b, long i) { return ((double*)Data(b).ToPointer())[i]; }
        public static char Char16(IntPtr b, long i) { return ((char*)Data(b).ToPointer())[i]; }
        public static uint Char32(IntPtr b, long i) { return ((uint*)Data(b).ToPointer())[i]; }

        public static Kelvro.apldecf128 Decf(IntPtr b, long i)
        {
            Kelvro.apldecf128 v;
            int* p = (int*)Data(b).ToPointer() + 4 * i;
            v.i0 = p[0];
            v.i1 = p[1];
            v.i2 = p[2];
            v.i3 = p[3];
            return v;
        }

        /// <summary>An integer element (classes BOOL, SINT, INTG, LONG), sign-extended.</summary>
        public static long Integer(IntPtr b, int type, long i)
        {
            switch (type)
            {
                case BOOL: return Bit(b, i) ? 1 : 0;
                case SINT: return Int8(b, i);
                case INTG: return Int16(b, i);
                default: return Int32(b, i);
            }
        }

        /// <summary>Element n of a simple numeric block as a 32-bit integer
        /// (floats truncated toward zero); a one-element block gives its
        /// element for every n; anything else gives `def`.</summary>
        public static int nthint(IntPtr b, long n, int def)
        {
            if (b == IntPtr.Zero || IsObjectRef(b) || Kind(b) != KindSimple || !Fits(b)) return def;
            long count = (long)Bound(b);
            if (count == 1) n = 0;
            if (n < 0 || n >= count) return def;
            int type = ElementType(b);
            switch (type)
            {
                case BOOL:
                case SINT:
                case INTG:
                case LONG:
                    return (int)Integer(b, type, n);
                case DOUB:
                    {
                        double d = Double(b, n);
                        if (double.IsNaN(d) || d >= 2147483648.0 || d <= -2147483649.0) return def;
                        return (int)d;
                    }
                default:
                    return def;
            }
        }

        /// <summary>The character code of element i of a character block,
        /// NCHAR through the character table, WCHAR32 whole.</summary>
        public static uint CharCode(IntPtr b, int type, long i)
        {
            switch (type)
            {
                case NCHAR: return KelvroNet.AV.Unicode[Byte(b, i)];
                case WCHAR8: return Byte(b, i);
                case WCHAR16: return Char16(b, i);
                default: return Char32(b, i);
            }
        }

        /// <summary>Copies bytes between non-overlapping areas, eight at a time.</summary>
        public static void Copy(void* source, void* destination, long bytes)
        {
            long* s = (long*)source;
            long* d = (long*)destination;
            long words = bytes >> 3;
            long i = 0;
            for (; i + 4 <= words; i += 4)
            {
                d[i] = s[i];
                d[i + 1] = s[i + 1];
                d[i + 2] = s[i + 2];
                d[i + 3] = s[i + 3];
            }
            for (; i < words; i++) d[i] = s[i];
            byte* sb = (byte*)source, db = (byte*)destination;
            for (long k = words << 3; k < bytes; k++) db[k] = sb[k];
        }

        public static bool IsCharType(int type)
        {
            return type == NCHAR || type == WCHAR8 || type == WCHAR16 || type == WCHAR32;
        }
    }

    /// <summary>Row-major index over a shape (with lower bounds): the last
    /// axis varies fastest.</summary>
    public sealed class Odometer
    {
        public readonly int[] Index;
        readonly int[] lower, length;

        public Odometer(int[] lowerBounds, int[] lengths)
        {
            lower = lowerBounds;
            length = lengths;
            Index = (int[])lowerBounds.Clone();
        }

        public static Odometer For(Array a)
        {
            int r = a.Rank;
            int[] lo = new int[r], len = new int[r];
            for (int i = 0; i < r; i++)
            {
                lo[i] = a.GetLowerBound(i);
                len[i] = a.GetLength(i);
            }
            return new Odometer(lo, len);
        }

        public void Advance()
        {
            for (int k = Index.Length - 1; k >= 0; k--)
            {
                if (++Index[k] < lower[k] + length[k]) return;
                Index[k] = lower[k];
            }
        }
    }
}
