// Kelvro.Dec128: the APL decimal128 number (element type 12) as a .NET value
// type, with arithmetic, rounding, conversions, text and APL tolerant
// comparison, all computed by the decimal layer inside the bridge's native
// library (reached through DllImport and the dllmap beside this assembly, so
// the type works in any process, with or without a host).
//
// Equality and ordering are tolerant: two values of one sign whose difference
// is at most CT times the larger magnitude compare equal. CT is one value for
// the whole process, kept natively; it starts at zero (exact comparison).
// Failures are .NET exceptions with fixed types and messages; an infinite
// result is a value, only a NaN result of the arithmetic raises. Every text
// route is culture-independent.
// Tested by tests/bridge/managed/Dec128Test.cs (data in dec128_vectors.txt)
// and tests/bridge/dec128_native_test.cpp.
using System;
using System.Globalization;

// The type carries the CLS-compliance mark its callers look for, while it also
// offers the unsigned conversions; the compiler's CLS checks are off here.
#pragma warning disable 3001, 3002, 3003, 3008, 3014
using System.Runtime.InteropServices;

namespace Kelvro
{
    /// <summary>The 16 bytes of a decimal128 value in memory order.</summary>
    [Serializable, StructLayout(LayoutKind.Sequential)]
    public struct mydecf
    {
        public int i0, i1, i2, i3;
    }

    /// <summary>The native decimal128 value (decQuad's layout), 16 bytes.</summary>
    [Serializable, StructLayout(LayoutKind.Sequential)]
    public struct apldecf128
    {
        public int i0, i1, i2, i3;
    }

    /// <summary>The native decimal layer as the bridge exports it.</summary>
    internal static class DecNative
    {
        internal const string Lib = "netgate130-64_unicode_ap.dll";

        [DllImport(Lib, EntryPoint = "netgate_decf_add")] internal static extern mydecf decf_add(mydecf a, mydecf b);
        [DllImport(Lib, EntryPoint = "netgate_decf_sub")] internal static extern mydecf decf_sub(mydecf a, mydecf b);
        [DllImport(Lib, EntryPoint = "netgate_decf_mul")] internal static extern mydecf decf_mul(mydecf a, mydecf b);
        [DllImport(Lib, EntryPoint = "netgate_decf_div")] internal static extern mydecf decf_div(mydecf a, mydecf b);
        [DllImport(Lib, EntryPoint = "netgate_decf_negate")] internal static extern mydecf decf_negate(mydecf x);
        [DllImport(Lib, EntryPoint = "netgate_decf_eq")] internal static extern int decf_eq(mydecf a, mydecf b);
        [DllImport(Lib, EntryPoint = "netgate_decf_lt")] internal static extern int decf_lt(mydecf a, mydecf b);
        [DllImport(Lib, EntryPoint = "netgate_decf_gt")] internal static extern int decf_gt(mydecf a, mydecf b);
        [DllImport(Lib, EntryPoint = "netgate_decf_isnan")] internal static extern int decf_isnan(mydecf x);
        [DllImport(Lib, EntryPoint = "netgate_decf_isinf")] internal static extern int decf_isinf(mydecf x);
        [DllImport(Lib, EntryPoint = "netgate_floord128")] internal static extern mydecf floord128(mydecf x);
        [DllImport(Lib, EntryPoint = "netgate_ceild128")] internal static extern mydecf ceild128(mydecf x);
        [DllImport(Lib, EntryPoint = "netgate_rintd128")] internal static extern mydecf rintd128(mydecf x);
        [DllImport(Lib, EntryPoint = "netgate_truncd128")] internal static extern mydecf truncd128(mydecf x);
        [DllImport(Lib, EntryPoint = "netgate_fmodd128")] internal static extern mydecf fmodd128(mydecf x, mydecf y);
        [DllImport(Lib, EntryPoint = "netgate_scalbnd128")] internal static extern mydecf scalbnd128(mydecf x, int n);
        [DllImport(Lib, EntryPoint = "netgate_ilogbd128")] internal static extern int ilogbd128(mydecf x);
        [DllImport(Lib, EntryPoint = "netgate_fe_dec_getround")] internal static extern int fe_dec_getround();
        [DllImport(Lib, EntryPoint = "netgate_fe_dec_setround")] internal static extern int fe_dec_setround(int mode);
        [DllImport(Lib, EntryPoint = "netgate_wcstod128", CharSet = CharSet.Unicode)] internal static extern mydecf wcstod128(string text);
        [DllImport(Lib, EntryPoint = "netgate_decf_cecvt")] internal static extern void decf_cecvt(mydecf x, int digits, byte[] digitsOut, out int decpt, out int sign);
        [DllImport(Lib, EntryPoint = "netgate_decf_from_int32")] internal static extern mydecf decf_from_int32(int v);
        [DllImport(Lib, EntryPoint = "netgate_decf_from_uint32")] internal static extern mydecf decf_from_uint32(uint v);
        [DllImport(Lib, EntryPoint = "netgate_decf_from_int64")] internal static extern mydecf decf_from_int64(long v);
        [DllImport(Lib, EntryPoint = "netgate_decf_from_uint64")] internal static extern mydecf decf_from_uint64(ulong v);
        [DllImport(Lib, EntryPoint = "netgate_decf_from_double")] internal static extern mydecf decf_from_double(double v);
        [DllImport(Lib, EntryPoint = "netgate_decf_to_int32")] internal static extern int decf_to_int32(mydecf x);
        [DllImport(Lib, EntryPoint = "netgate_decf_to_uint32")] internal static extern uint decf_to_uint32(mydecf x);
        [DllImport(Lib, EntryPoint = "netgate_decf_to_int64")] internal static extern long decf_to_int64(mydecf x);
        [DllImport(Lib, EntryPoint = "netgate_decf_to_uint64")] internal static extern ulong decf_to_uint64(mydecf x);
        [DllImport(Lib, EntryPoint = "netgate_decf_to_double")] internal static extern double decf_to_double(mydecf x);
        [DllImport(Lib)] internal static extern int tolerant(mydecf a, mydecf b, mydecf ct);
        [DllImport(Lib)] internal static extern int tolerant_magnitude(mydecf x, mydecf y, mydecf ct);
        [DllImport(Lib)] internal static extern int tolint(mydecf x, mydecf r, mydecf ct);
        [DllImport(Lib)] internal static extern mydecf netgate_get_ct();
        [DllImport(Lib)] internal static extern void netgate_set_ct(mydecf ct);

        // The decimal layer's rounding modes used here.
        internal const int RoundHalfUp = 2, RoundHalfEven = 3;
    }

    [Serializable, StructLayout(LayoutKind.Sequential), ComVisible(true), CLSCompliant(true)]
    public struct Dec128 : IFormattable, IComparable, IConvertible, IComparable<Dec128>, IEquatable<Dec128>
    {
        mydecf _mvalue;

        static readonly mydecf zero = DecNative.decf_from_int32(0);
        static readonly mydecf one = DecNative.decf_from_int32(1);
        static readonly mydecf minusOne = DecNative.decf_from_int32(-1);
        static readonly mydecf half = DecNative.wcstod128("0.5");
        static readonly mydecf twoP32 = DecNative.decf_from_uint64(4294967296UL);
        static readonly mydecf maxCT = DecNative.wcstod128("2.3283064365386962890625E-10");
        static readonly mydecf largest = DecNative.wcstod128("9999999999999999999999999999999999E6111");

        public static readonly Dec128 Zero = new Dec128(zero);
        public static readonly Dec128 One = new Dec128(one);
        public static readonly Dec128 MinusOne = new Dec128(minusOne);
        public static readonly Dec128 MaxValue = new Dec128(largest);
        public static readonly Dec128 MinValue = new Dec128(DecNative.decf_negate(largest));

        Dec128(mydecf v) { _mvalue = v; }

        static bool IsNaN(mydecf v) { return DecNative.decf_isnan(v) != 0; }

        static mydecf Checked(mydecf v)
        {
            if (IsNaN(v)) throw new OverflowException();
            return v;
        }

        // ---- construction ------------------------------------------------

        public Dec128(int value) { _mvalue = DecNative.decf_from_int32(value); }
        public Dec128(uint value) { _mvalue = DecNative.decf_from_uint32(value); }
        public Dec128(long value) { _mvalue = DecNative.decf_from_int64(value); }
        public Dec128(ulong value) { _mvalue = DecNative.decf_from_uint64(value); }
        public Dec128(double value) { _mvalue = Checked(DecNative.decf_from_double(value)); }
        public Dec128(float value) { _mvalue = Checked(DecNative.decf_from_double(value)); }

        public Dec128(apldecf128 value)
        {
            _mvalue.i0 = value.i0;
            _mvalue.i1 = value.i1;
            _mvalue.i2 = value.i2;
            _mvalue.i3 = value.i3;
        }

        public Dec128(int[] bits)
        {
            if (bits == null) throw new ArgumentNullException("bits");
            if (bits.Length != 4) throw new ArgumentException("Bitfield must be 128-bit long (4 Int32s)");
            mydecf v;
            v.i0 = bits[0];
            v.i1 = bits[1];
            v.i2 = bits[2];
            v.i3 = bits[3];
            if (IsNaN(v)) throw new ArgumentException("Invalid bitfield");
            _mvalue = v;
        }

        /// <summary>((hi * 2^32 + mid) * 2^32 + lo) * 10^scale, each word a
        /// signed 32-bit integer, negated when sign is true.</summary>
        public Dec128(int lo, int mid, int hi, bool sign, short scale)
        {
            mydecf v = DecNative.decf_add(DecNative.decf_mul(DecNative.decf_from_int32(hi), twoP32), DecNative.decf_from_int32(mid));
            v = DecNative.decf_add(DecNative.decf_mul(v, twoP32), DecNative.decf_from_int32(lo));
            if (sign) v = DecNative.decf_negate(v);
            v = DecNative.scalbnd128(v, scale);
            if (IsNaN(v)) throw new ArgumentOutOfRangeException(null, "the value is not a number");
            _mvalue = v;
        }

        public static implicit operator Dec128(int value) { return new Dec128(value); }
        public static implicit operator Dec128(short value) { return new Dec128((int)value); }
        public static implicit operator Dec128(ushort value) { return new Dec128((int)value); }
        public static implicit operator Dec128(sbyte value) { return new Dec128((int)value); }
        public static implicit operator Dec128(byte value) { return new Dec128((int)value); }
        public static implicit operator Dec128(char value) { return new Dec128((int)value); }
        public static implicit operator Dec128(uint value) { return new Dec128(value); }
        public static implicit operator Dec128(long value) { return new Dec128(value); }
        public static implicit operator Dec128(ulong value) { return new Dec128(value); }
        public static implicit operator Dec128(double value) { return new Dec128(value); }
        public static implicit operator Dec128(float value) { return new Dec128(value); }

        // ---- arithmetic --------------------------------------------------

        public static Dec128 Add(Dec128 d1, Dec128 d2) { return new Dec128(Checked(DecNative.decf_add(d1._mvalue, d2._mvalue))); }
        public static Dec128 Subtract(Dec128 d1, Dec128 d2) { return new Dec128(Checked(DecNative.decf_sub(d1._mvalue, d2._mvalue))); }
        public static Dec128 Multiply(Dec128 d1, Dec128 d2) { return new Dec128(Checked(DecNative.decf_mul(d1._mvalue, d2._mvalue))); }

        public static Dec128 Divide(Dec128 d1, Dec128 d2)
        {
            if (DecNative.decf_eq(d2._mvalue, zero) != 0) throw new DivideByZeroException();
            return new Dec128(Checked(DecNative.decf_div(d1._mvalue, d2._mvalue)));
        }

        public static Dec128 Remainder(Dec128 d1, Dec128 d2) { return new Dec128(DecNative.fmodd128(d1._mvalue, d2._mvalue)); }
        public static Dec128 Negate(Dec128 d) { return new Dec128(DecNative.decf_negate(d._mvalue)); }
        public static Dec128 Truncate(Dec128 d) { return new Dec128(DecNative.truncd128(d._mvalue)); }

        /// <summary>Tolerant floor: the nearest integer when d is tolerantly
        /// equal to it, else the exact floor.</summary>
        public static Dec128 Floor(Dec128 d)
        {
            mydecf r = DecNative.floord128(DecNative.decf_add(d._mvalue, half));
            if (DecNative.tolint(d._mvalue, r, DecNative.netgate_get_ct()) != 0) return new Dec128(r);
            return new Dec128(DecNative.floord128(d._mvalue));
        }

        public static Dec128 Ceiling(Dec128 d)
        {
            mydecf r = DecNative.floord128(DecNative.decf_add(d._mvalue, half));
            if (DecNative.tolint(d._mvalue, r, DecNative.netgate_get_ct()) != 0) return new Dec128(r);
            return new Dec128(DecNative.ceild128(d._mvalue));
        }

        static int ModeOf(MidpointRounding mode)
        {
            if (mode == MidpointRounding.ToEven) return DecNative.RoundHalfEven;
            if (mode == MidpointRounding.AwayFromZero) return DecNative.RoundHalfUp;
            throw new ArgumentException("mode is not a valid System::MidpointRounding value");
        }

        /// <summary>d rounded to `decimals` significant digits.</summary>
        public static Dec128 Round(Dec128 d, int decimals, MidpointRounding mode)
        {
            if ((uint)decimals > 34) throw new ArgumentOutOfRangeException(null, "decimals must be between 0 and 34");
            int m = ModeOf(mode);
            int saved = DecNative.fe_dec_getround();
            mydecf r;
            DecNative.fe_dec_setround(m);
            try
            {
                int n = decimals - DecNative.ilogbd128(d._mvalue) - 1;
                r = DecNative.scalbnd128(DecNative.rintd128(DecNative.scalbnd128(d._mvalue, n)), -n);
            }
            finally
            {
                DecNative.fe_dec_setround(saved);
            }
            return new Dec128(Checked(r));
        }

        public static Dec128 Round(Dec128 d, MidpointRounding mode)
        {
            int m = ModeOf(mode);
            int saved = DecNative.fe_dec_getround();
            mydecf r;
            DecNative.fe_dec_setround(m);
            try
            {
                r = DecNative.rintd128(d._mvalue);
            }
            finally
            {
                DecNative.fe_dec_setround(saved);
            }
            return new Dec128(r);
        }

        public static Dec128 Round(Dec128 d, int decimals) { return Round(d, decimals, MidpointRounding.ToEven); }
        public static Dec128 Round(Dec128 d) { return Round(d, MidpointRounding.ToEven); }

        public static Dec128 operator +(Dec128 d1, Dec128 d2) { return Add(d1, d2); }
        public static Dec128 operator -(Dec128 d1, Dec128 d2) { return Subtract(d1, d2); }
        public static Dec128 operator *(Dec128 d1, Dec128 d2) { return Multiply(d1, d2); }
        public static Dec128 operator /(Dec128 d1, Dec128 d2) { return Divide(d1, d2); }
        public static Dec128 operator %(Dec128 d1, Dec128 d2) { return Remainder(d1, d2); }
        public static Dec128 operator -(Dec128 d) { return Negate(d); }
        public static Dec128 operator +(Dec128 d) { return d; }
        public static Dec128 operator ++(Dec128 d) { return Add(d, new Dec128(one)); }
        public static Dec128 operator --(Dec128 d) { return Subtract(d, new Dec128(one)); }

        // ---- tolerance and comparison ------------------------------------

        /// <summary>The comparison tolerance of the process, 0 to 2^-32.</summary>
        public static Dec128 CT
        {
            get { return new Dec128(DecNative.netgate_get_ct()); }
            set
            {
                if (DecNative.decf_lt(value._mvalue, zero) != 0 || DecNative.decf_gt(value._mvalue, maxCT) != 0)
                    throw new ArgumentException("New CT value out of range");
                DecNative.netgate_set_ct(value._mvalue);
            }
        }

        static bool Tolerant(Dec128 a, Dec128 b)
        {
            return DecNative.tolerant(a._mvalue, b._mvalue, DecNative.netgate_get_ct()) != 0;
        }

        public static int Compare(Dec128 d1, Dec128 d2)
        {
            if (Tolerant(d1, d2)) return 0;
            return DecNative.decf_lt(d1._mvalue, d2._mvalue) != 0 ? -1 : 1;
        }

        public int CompareTo(Dec128 other) { return Compare(this, other); }

        public int CompareTo(object value)
        {
            if (value == null) return 1;
            if (!(value is Dec128)) throw new ArgumentException("Object is not a Kelvro::Dec128");
            return Compare(this, (Dec128)value);
        }

        public override bool Equals(object value)
        {
            if (!(value is Dec128)) return false;
            return Tolerant(this, (Dec128)value);
        }

        public bool Equals(Dec128 other) { return Tolerant(this, other); }
        public static bool Equals(Dec128 d1, Dec128 d2) { return Tolerant(d1, d2); }

        /// <summary>Tolerantly equal values must share a hash, so all do.</summary>
        public override int GetHashCode() { return 0; }

        public static bool operator ==(Dec128 d1, Dec128 d2) { return Tolerant(d1, d2); }
        public static bool operator !=(Dec128 d1, Dec128 d2) { return Compare(d1, d2) != 0; }
        public static bool operator <(Dec128 d1, Dec128 d2) { return Compare(d1, d2) < 0; }
        public static bool operator <=(Dec128 d1, Dec128 d2) { return Compare(d1, d2) <= 0; }
        public static bool operator >(Dec128 d1, Dec128 d2) { return Compare(d1, d2) > 0; }
        public static bool operator >=(Dec128 d1, Dec128 d2) { return Compare(d1, d2) >= 0; }

        // ---- conversion out ----------------------------------------------

        static void Range(Dec128 d, mydecf min, mydecf max)
        {
            if (DecNative.decf_lt(d._mvalue, min) != 0 || DecNative.decf_gt(d._mvalue, max) != 0)
                throw new OverflowException();
        }

        static readonly mydecf i64Min = DecNative.decf_from_int64(long.MinValue);
        static readonly mydecf i64Max = DecNative.decf_from_int64(long.MaxValue);
        static readonly mydecf u64Max = DecNative.decf_from_uint64(ulong.MaxValue);
        static readonly mydecf singleMax = DecNative.decf_from_double(3.4028234663852886E+38);
        static readonly mydecf doubleMax = DecNative.decf_from_double(1.7976931348623157E+308);

        static mydecf I(long v) { return DecNative.decf_from_int64(v); }

        public static byte ToByte(Dec128 d) { Range(d, zero, I(byte.MaxValue)); return (byte)DecNative.decf_to_int32(d._mvalue); }
        public static sbyte ToSByte(Dec128 d) { Range(d, I(sbyte.MinValue), I(sbyte.MaxValue)); return (sbyte)DecNative.decf_to_int32(d._mvalue); }
        public static short ToInt16(Dec128 d) { Range(d, I(short.MinValue), I(short.MaxValue)); return (short)DecNative.decf_to_int32(d._mvalue); }
        public static ushort ToUInt16(Dec128 d) { Range(d, zero, I(ushort.MaxValue)); return (ushort)DecNative.decf_to_int32(d._mvalue); }
        public static int ToInt32(Dec128 d) { Range(d, I(int.MinValue), I(int.MaxValue)); return DecNative.decf_to_int32(d._mvalue); }
        public static uint ToUInt32(Dec128 d) { Range(d, zero, I(uint.MaxValue)); return DecNative.decf_to_uint32(d._mvalue); }
        public static long ToInt64(Dec128 d) { Range(d, i64Min, i64Max); return DecNative.decf_to_int64(d._mvalue); }
        public static ulong ToUInt64(Dec128 d) { Range(d, zero, u64Max); return DecNative.decf_to_uint64(d._mvalue); }

        public static float ToSingle(Dec128 d)
        {
            Range(d, DecNative.decf_negate(singleMax), singleMax);
            return (float)DecNative.decf_to_double(d._mvalue);
        }

        public static double ToDouble(Dec128 d)
        {
            Range(d, DecNative.decf_negate(doubleMax), doubleMax);
            return DecNative.decf_to_double(d._mvalue);
        }

        public static explicit operator byte(Dec128 d) { return ToByte(d); }
        public static explicit operator sbyte(Dec128 d) { return ToSByte(d); }
        public static explicit operator short(Dec128 d) { return ToInt16(d); }
        public static explicit operator ushort(Dec128 d) { return ToUInt16(d); }
        public static explicit operator int(Dec128 d) { return ToInt32(d); }
        public static explicit operator uint(Dec128 d) { return ToUInt32(d); }
        public static explicit operator long(Dec128 d) { return ToInt64(d); }
        public static explicit operator ulong(Dec128 d) { return ToUInt64(d); }
        public static explicit operator char(Dec128 d) { return (char)ToUInt16(d); }
        public static explicit operator float(Dec128 d) { return ToSingle(d); }
        public static explicit operator double(Dec128 d) { return ToDouble(d); }

        /// <summary>d * 1000 as a 64-bit integer (toward zero).</summary>
        public static long ToOACurrency(Dec128 d)
        {
            Dec128 scaled = new Dec128(DecNative.decf_mul(d._mvalue, I(1000)));
            Range(scaled, i64Min, i64Max);
            return DecNative.decf_to_int64(scaled._mvalue);
        }

        public static Dec128 FromOACurrency(long cy)
        {
            return new Dec128(DecNative.decf_div(DecNative.decf_from_int64(cy), I(1000)));
        }

        static readonly NumberStyles DecimalStyle =
            NumberStyles.AllowLeadingSign | NumberStyles.AllowDecimalPoint | NumberStyles.AllowExponent;

        /// <summary>The text of ToString (34 digits) parsed as it stands: the
        /// Decimal keeps as many of those digits, trailing zeros included, as
        /// its scale (at most 28 places) and its 96-bit coefficient allow, the
        /// rest rounded by Decimal.Parse; 123.45 gives
        /// 123.45000000000000000000000000, 1 gives 1.0000000000000000000000000000.
        /// A magnitude beyond Decimal, an infinity or a NaN raises
        /// OverflowException.</summary>
        public decimal ToDecimal(IFormatProvider provider)
        {
            if (DecNative.decf_isnan(_mvalue) != 0 || DecNative.decf_isinf(_mvalue) != 0)
                throw new OverflowException();
            return decimal.Parse(ToString(), DecimalStyle, CultureInfo.InvariantCulture);
        }

        public static int[] GetBits(Dec128 d) { return new int[] { d._mvalue.i0, d._mvalue.i1, d._mvalue.i2, d._mvalue.i3 }; }

        public apldecf128 _dvalue
        {
            get
            {
                apldecf128 v;
                v.i0 = _mvalue.i0;
                v.i1 = _mvalue.i1;
                v.i2 = _mvalue.i2;
                v.i3 = _mvalue.i3;
                return v;
            }
        }

        // ---- IConvertible --------------------------------------------------

        public TypeCode GetTypeCode() { return TypeCode.Object; }
        public bool ToBoolean(IFormatProvider provider) { return DecNative.decf_eq(_mvalue, zero) == 0; }
        public char ToChar(IFormatProvider provider) { throw new InvalidCastException(); }
        public DateTime ToDateTime(IFormatProvider provider) { throw new InvalidCastException(); }
        public byte ToByte(IFormatProvider provider) { return ToByte(this); }
        public sbyte ToSByte(IFormatProvider provider) { return ToSByte(this); }
        public short ToInt16(IFormatProvider provider) { return ToInt16(this); }
        public ushort ToUInt16(IFormatProvider provider) { return ToUInt16(this); }
        public int ToInt32(IFormatProvider provider) { return ToInt32(this); }
        public uint ToUInt32(IFormatProvider provider) { return ToUInt32(this); }
        public long ToInt64(IFormatProvider provider) { return ToInt64(this); }
        public ulong ToUInt64(IFormatProvider provider) { return ToUInt64(this); }
        public float ToSingle(IFormatProvider provider) { return ToSingle(this); }
        public double ToDouble(IFormatProvider provider) { return ToDouble(this); }
        public string ToString(IFormatProvider provider) { throw new Exception("not implemented yet"); }

        public object ToType(Type conversionType, IFormatProvider provider)
        {
            if (conversionType == null) throw new ArgumentNullException("conversionType");
            if (conversionType == typeof(bool)) return ToBoolean(provider);
            if (conversionType == typeof(byte)) return ToByte(this);
            if (conversionType == typeof(decimal)) return ToDecimal(provider);
            if (conversionType == typeof(double)) return ToDouble(this);
            if (conversionType == typeof(short)) return ToInt16(this);
            if (conversionType == typeof(int)) return ToInt32(this);
            if (conversionType == typeof(long)) return ToInt64(this);
            if (conversionType == typeof(sbyte)) return ToSByte(this);
            if (conversionType == typeof(float)) return ToSingle(this);
            if (conversionType == typeof(ushort)) return ToUInt16(this);
            if (conversionType == typeof(uint)) return ToUInt32(this);
            if (conversionType == typeof(ulong)) return ToUInt64(this);
            throw new InvalidCastException();
        }

        // ---- text ----------------------------------------------------------

        /// <summary>Sign, 34 digits with a point after the first, "E" and the
        /// exponent: 1 prints as 1.000000000000000000000000000000000E0.</summary>
        public override string ToString()
        {
            if (DecNative.decf_isnan(_mvalue) != 0) return "NaN";
            bool negative = (_mvalue.i3 & unchecked((int)0x80000000)) != 0;
            if (DecNative.decf_isinf(_mvalue) != 0) return negative ? "-Infinity" : "Infinity";
            byte[] digits = new byte[40];
            int decpt, sign;
            DecNative.decf_cecvt(_mvalue, 34, digits, out decpt, out sign);
            int n = 0;
            while (n < digits.Length && digits[n] != 0) n++;
            System.Text.StringBuilder b = new System.Text.StringBuilder(48);
            if (sign != 0) b.Append('-');
            b.Append(n > 0 ? (char)digits[0] : '0');
            b.Append('.');
            for (int i = 1; i < 34; i++) b.Append(i < n ? (char)digits[i] : '0');
            b.Append('E');
            b.Append((decpt - 1).ToString(CultureInfo.InvariantCulture));
            return b.ToString();
        }

        public string ToString(string format) { throw new Exception("not implemented yet"); }
        public string ToString(string format, IFormatProvider provider) { throw new Exception("not implemented yet"); }

        public static Dec128 Parse(string s)
        {
            if (s == null) throw new ArgumentNullException("s");
            // The native reader stops at a zero unit: "1\0junk" would read as 1.
            if (s.IndexOf('\0') >= 0) throw new OverflowException();
            return new Dec128(Checked(DecNative.wcstod128(s)));
        }

        public static Dec128 Parse(string s, NumberStyles style) { throw new Exception("not implemented yet"); }
        public static Dec128 Parse(string s, IFormatProvider provider) { throw new Exception("not implemented yet"); }
        public static Dec128 Parse(string s, NumberStyles style, IFormatProvider provider) { throw new Exception("not implemented yet"); }

        public static bool TryParse(string s, out Dec128 result)
        {
            try
            {
                result = Parse(s);
                return true;
            }
            catch (Exception)
            {
                result = new Dec128(zero);
                return false;
            }
        }

        public static bool TryParse(string s, NumberStyles style, IFormatProvider provider, out Dec128 result)
        {
            result = new Dec128(zero);
            return false;
        }
    }

    /// <summary>The decimal conversions the array-block conversions use.</summary>
    public static class DecimalValues
    {
        public static decimal DecfToDecimal(apldecf128 value) { return new Dec128(value).ToDecimal(null); }
        public static decimal DecfToDecimal(bool value) { return new Dec128(value ? 1 : 0).ToDecimal(null); }
        public static double DecfToDouble(apldecf128 value) { return DecNative.decf_to_double(My(value)); }
        public static float DecfToSingle(apldecf128 value) { return (float)DecfToDouble(value); }
        public static double DecfToDouble(bool value) { return DecNative.decf_to_double(DecNative.decf_from_int32(value ? 1 : 0)); }
        public static float DecfToSingle(bool value) { return (float)DecfToDouble(value); }

        /// <summary>The Decimal's invariant text read as a decimal128.</summary>
        public static apldecf128 DecimalToDecf(decimal value)
        {
            return Dec128.Parse(value.ToString(CultureInfo.InvariantCulture))._dvalue;
        }

        public static object DecfToDec128(apldecf128 value) { return new Dec128(value); }

        static mydecf My(apldecf128 v)
        {
            mydecf m;
            m.i0 = v.i0;
            m.i1 = v.i1;
            m.i2 = v.i2;
            m.i3 = v.i3;
            return m;
        }
    }
}
