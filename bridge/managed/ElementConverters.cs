// The element converters: one value (scalar target) or one whole array
// (array target) from a block, for each supported pair (element class,
// target class). Pairs without a converter give null (no value).
//
// The pairs are one table (`targets`); the per-element value rules are one
// function per source family (integers, floats, decimals); arrays are filled
// in row-major order with the same rules, rank-1 16-bit, 32-bit and 64-bit
// arrays of the same width are copied in one run. Numeric narrowing keeps the
// low bits (no range checks): SINT -1 is 255 as Byte, INTG 300 is 44 as Byte.
// Enum targets take the rules of their underlying type and wrap each value
// with Enum.ToObject. A scalar target needs an element to read: an empty
// block gives no value.
//
// Mended fault: characters to an Object array target (Object[], Object[,])
// give an array of that type holding the characters, as the numeric classes
// give one holding their values. The rule for the plain Object target (a
// String for a vector, a Char array otherwise) gives no Object array, so a
// text that overload matching accepts for an Object[] parameter could never
// be passed.
// Tested by tests/bridge/bridge_values_test.cpp.
using System;
using System.Runtime.InteropServices;
using Kelvro;

namespace KelvroBridge
{
    public static unsafe class ElementConverters
    {
        const int C = PockConversion.TChar, SB = PockConversion.TSByte, B = PockConversion.TByte,
                  BO = PockConversion.TBoolean, I16 = PockConversion.TInt16, U16 = PockConversion.TUInt16,
                  I32 = PockConversion.TInt32, U32 = PockConversion.TUInt32, F = PockConversion.TSingle,
                  D = PockConversion.TDouble, S = PockConversion.TString, O = PockConversion.TObject,
                  E = PockConversion.TEnum, DE = PockConversion.TDecimal, DQ = PockConversion.TDec128;

        // Target classes each element type converts to (index: element type).
        static readonly int[][] targets = {
            new[] { C, S, O },                                               // 0 NCHAR
            new[] { BO, I16, U16, I32, U32, F, D, E, O },                    // 1 BOOL
            new[] { SB, B, BO, I16, U16, I32, U32, F, D, DE, DQ, E, O },     // 2 SINT
            new[] { B, BO, I16, U16, I32, U32, F, D, DE, DQ, E, O },         // 3 INTG
            new[] { BO, I32, U32, F, D, DE, DQ, E, O },                      // 4 LONG
            new[] { F, D, DE, DQ, O },                                       // 5 DOUB
            new[] { S, O },                                                  // 6 PNTR
            new[] { C, S, O },                                               // 7 WCHAR8
            new[] { C, S, O },                                               // 8 WCHAR16
            new[] { C, S, O },                                               // 9 WCHAR32
            new int[0], new int[0],                                          // 10, 11
            new[] { F, D, DE, DQ, O },                                       // 12 DECF
            new int[0],                                                      // 13
        };

        /// <summary>True when the element type has a converter to the class.</summary>
        public static bool HasConverter(int elementType, int cls)
        {
            return elementType >= 0 && elementType < targets.Length && Array.IndexOf(targets[elementType], cls) >= 0;
        }

        /// <summary>The converter of (block's element class, cls), or null.</summary>
        public static object Convert(IntPtr skelvro, IntPtr block, int index, Type target, int cls)
        {
            int type = Blocks.ElementType(block);
            if (!HasConverter(type, cls)) return null;
            if (Blocks.IsCharType(type)) return CharConverter(block, type, index, target, cls);
            if (type == Blocks.PNTR) return NestedConverter(skelvro, block, index, target);
            if (cls == O) return NumericToObject(skelvro, block, type, index, target);
            Type element = target.IsArray ? target.GetElementType() : target;
            Type enumType = element.IsEnum ? element : null;
            int rule = cls == E ? I32 : cls;
            if (target.IsArray) return NumericArray(skelvro, block, type, target, rule, enumType);

            long n = (long)Blocks.Bound(block);
            if (n == 0) return null;  // nothing to read
            long i = index < 0 ? 0 : index;
            object v;
            if (type == Blocks.BOOL)
            {
                // A one-element block gives its bit for every index; an index
                // beyond the count reads 0.
                if (n == 1) i = 0;
                v = Rule(i < n && Blocks.Bit(block, i) ? 1L : 0L, Blocks.BOOL, rule);
            }
            else
            {
                if (i >= n) return null;
                v = ValueOf(block, type, i, rule);
            }
            return enumType != null ? Enum.ToObject(enumType, v) : v;
        }

        // ---- value rules ----------------------------------------------------

        static object ValueOf(IntPtr b, int type, long i, int rule)
        {
            switch (type)
            {
                case Blocks.DOUB: return FromDouble(Blocks.Double(b, i), rule);
                case Blocks.DECF: return FromDecf(Blocks.Decf(b, i), rule);
                default: return Rule(Blocks.Integer(b, type, i), type, rule);
            }
        }

        // An integer element (sign-extended) by the class's rule: unsigned
        // targets take the element's own width as an unsigned number.
        static object Rule(long v, int type, int rule)
        {
            long mask = type == Blocks.SINT ? 0xFF : type == Blocks.INTG ? 0xFFFF : type == Blocks.LONG ? 0xFFFFFFFFL : 1;
            switch (rule)
            {
                case BO: return v != 0;
                case SB: return (sbyte)v;
                case B: return (byte)(v & mask);
                case I16: return (short)v;
                case U16: return (ushort)(v & mask);
                case I32: return (int)v;
                case U32: return (uint)(v & mask);
                case F: return (float)v;
                case D: return (double)v;
                case DE: return (decimal)v;
                case DQ: return new Dec128((int)v);
                default: return null;
            }
        }

        static object FromDouble(double d, int rule)
        {
            switch (rule)
            {
                case F: return (float)d;
                case D: return d;
                case DE: return (decimal)d;  // OverflowException for NaN, infinities, beyond Decimal
                case DQ: return new Dec128(d);  // OverflowException for NaN
                default: return null;
            }
        }

        static object FromDecf(apldecf128 v, int rule)
        {
            switch (rule)
            {
                case F: return DecimalValues.DecfToSingle(v);
                case D: return DecimalValues.DecfToDouble(v);
                case DE: return DecimalValues.DecfToDecimal(v);
                case DQ: return new Dec128(v);
                default: return null;
            }
        }

        // ---- numeric arrays -----------------------------------------------------

        static Array NumericArray(IntPtr skelvro, IntPtr block, int type, Type target, int rule, Type enumType)
        {
            long n = (long)Blocks.Bound(block);
            if (enumType == null && Blocks.Rank(block) == 1 && n > 0 && n <= int.MaxValue)
            {
                if (type == Blocks.INTG && rule == I16)
                {
                    short[] a = new short[n];
                    Marshal.Copy(Blocks.Data(block), a, 0, (int)n);
                    return a;
                }
                if (type == Blocks.INTG && rule == U16)
                {
                    ushort[] a = new ushort[n];
                    fixed (ushort* p = a) Blocks.Copy(Blocks.Data(block).ToPointer(), p, n * 2);
                    return a;
                }
                if (type == Blocks.LONG && rule == I32)
                {
                    int[] a = new int[n];
                    Marshal.Copy(Blocks.Data(block), a, 0, (int)n);
                    return a;
                }
                if (type == Blocks.DOUB && rule == D)
                {
                    double[] a = new double[n];
                    Marshal.Copy(Blocks.Data(block), a, 0, (int)n);
                    return a;
                }
            }
            if (enumType == null && rule == BO && type != Blocks.BOOL) return NonZero(skelvro, block, type);
            if (enumType == null && type == Blocks.BOOL)
            {
                using (LocalRef local = new LocalRef(skelvro))
                {
                    local.HoldBorrowed(block);
                    return PockConversion.BoolpToArray(local.Address, target.GetElementType(), rule == BO ? 1 : 0);
                }
            }
            return Fill(block, type, PockConversion.CreateSimpleArray(block, target), rule, enumType);
        }

        static Array NonZero(IntPtr skelvro, IntPtr block, int type)
        {
            switch (type)
            {
                case Blocks.SINT: return PockConversion.APLSINTPockToBoolArray(skelvro, block);
                case Blocks.INTG: return PockConversion.APLINTGPockToBoolArray(skelvro, block);
                default: return PockConversion.APLLONGPockToBoolArray(skelvro, block);
            }
        }

        // Every element by the rule, stored in row-major order.
        static Array Fill(IntPtr block, int type, Array a, int rule, Type enumType)
        {
            long n = (long)Blocks.Bound(block);
            Odometer o = Odometer.For(a);
            for (long i = 0; i < n; i++, o.Advance())
            {
                object v = ValueOf(block, type, i, rule);
                a.SetValue(enumType != null ? Enum.ToObject(enumType, v) : v, o.Index);
            }
            return a;
        }

        /// <summary>A filler for callers with a ready array: every element of
        /// the block stored into the array. A nested block's items are
        /// converted one by one to the array's element type; a bit block's
        /// elements read as integers (non-zero: 1).</summary>
        public static void FillArray(IntPtr skelvro, IntPtr block, Type target, Array a)
        {
            int type = Blocks.ElementType(block);
            long n = Math.Min((long)Blocks.Bound(block), a.LongLength);
            Type element = a.GetType().GetElementType();
            Odometer o = Odometer.For(a);
            for (long i = 0; i < n; i++, o.Advance())
            {
                object v;
                if (type == Blocks.PNTR)
                    v = PockConversion.PockToType(skelvro, Blocks.Item(block, i), -1, element);
                else if (type == Blocks.BOOL)
                    v = System.Convert.ChangeType(Blocks.nthint(block, i, 0) != 0 ? 1 : 0, element, System.Globalization.CultureInfo.InvariantCulture);
                else
                    v = ValueOf(block, type, i, ClassOfElement(element));
                a.SetValue(v, o.Index);
            }
        }

        static int ClassOfElement(Type t)
        {
            switch (Type.GetTypeCode(t))
            {
                case TypeCode.SByte: return SB;
                case TypeCode.Byte: return B;
                case TypeCode.Boolean: return BO;
                case TypeCode.Int16: return I16;
                case TypeCode.UInt16: return U16;
                case TypeCode.Int32: return I32;
                case TypeCode.UInt32: return U32;
                case TypeCode.Single: return F;
                case TypeCode.Decimal: return DE;
                case TypeCode.Double: return D;
                default: return t == typeof(Dec128) ? DQ : D;
            }
        }

        // Object target of a numeric class: an array of the natural element
        // type's values (Boolean, Int16, Int32, Double), one element for an
        // index, the default mapping otherwise.
        static object NumericToObject(IntPtr skelvro, IntPtr block, int type, int index, Type target)
        {
            int natural = type == Blocks.BOOL ? BO : type == Blocks.SINT || type == Blocks.INTG ? I16 : type == Blocks.LONG ? I32 : D;
            if (target.IsArray)
            {
                if (type == Blocks.DECF) return PockConversion.PockToObject(skelvro, block);
                return Fill(block, type, PockConversion.CreateSimpleArray(block, target), natural, null);
            }
            if (index < 0) return PockConversion.PockToObject(skelvro, block);
            long n = (long)Blocks.Bound(block);
            if (index >= n) return null;
            if (type == Blocks.BOOL) return (byte)(Blocks.Bit(block, index) ? 1 : 0);
            if (type == Blocks.DECF) return DecimalValues.DecfToDecimal(Blocks.Decf(block, index));
            return ValueOf(block, type, index, natural);
        }

        // ---- characters -------------------------------------------------------

        static object CharConverter(IntPtr block, int type, int index, Type target, int cls)
        {
            int rank = Blocks.Rank(block);
            if (cls == S)
            {
                string s = PockConversion.PockToString(block);
                if (!target.IsArray) return s;
                return target.GetArrayRank() == 1 ? new string[] { s } : null;
            }
            if (cls == C)
            {
                if (target.IsArray)
                {
                    if (rank == 1)
                    {
                        if (type == Blocks.WCHAR32) return PockConversion.APLWCHAR32ToCharVector(block);
                        return PockConversion.PockToString(block).ToCharArray();
                    }
                    if (type == Blocks.WCHAR32) return null;
                    return PockConversion.CharArrayOfShape(block, type, typeof(char));
                }
                long n = (long)Blocks.Bound(block);
                long i = index < 0 ? 0 : index;
                if (i >= n) return null;
                uint code = Blocks.CharCode(block, type, i);
                if (code > 0xFFFF) return null;
                return (char)code;
            }
            // Object: a Char for a scalar, a String for a vector (unless the
            // target is System.Array), else a Char array of the block's shape;
            // for an Object array target an array of that type instead.
            if (rank == 0) return (char)(Blocks.CharCode(block, type, 0) & 0xFFFF);
            if (rank == 1 && target != typeof(Array) && !target.IsArray) return PockConversion.PockToString(block);
            return PockConversion.CharArrayOfShape(block, type, target.IsArray ? target.GetElementType() : typeof(char));
        }

        // ---- nested -------------------------------------------------------------

        static object NestedConverter(IntPtr skelvro, IntPtr block, int index, Type target)
        {
            if (target.IsArray)
            {
                Array a = PockConversion.CreateSimpleArray(block, target);
                long n = (long)Blocks.Bound(block);
                if (n == 0) return a;
                Type element = target.GetElementType();
                using (LocalRef local = new LocalRef(skelvro))
                {
                    local.HoldBorrowed(block);
                    Odometer o = Odometer.For(a);
                    for (long i = 0; i < n; i++, o.Advance())
                        a.SetValue(PockConversion.PockToType(skelvro, Blocks.Item(local.Block, i), -1, element), o.Index);
                }
                return a;
            }
            if (index >= 0)
            {
                if ((ulong)index >= Blocks.Bound(block)) return null;
                return PockConversion.PockToType(skelvro, Blocks.Item(block, index), 0, target);
            }
            return PockConversion.PockToObject(skelvro, block);
        }
    }
}
