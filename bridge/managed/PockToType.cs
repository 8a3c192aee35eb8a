// Array blocks to .NET values.
//
// Two routes. Without a requested type (target Object, or none) the default
// mapping turns each element type and rank into one fixed .NET type
// (PockToObject). With a requested type the type is reduced to one of fifteen
// target classes and the element converter of the pair (element class, target
// class) makes the value (PockToType, converters in ElementConverters.cs); no
// converter, or a value that is not of the requested type, means no
// conversion, which raises KelvroNoConversionException.
//
// Blocks belong to the host. Whenever a walk must keep a block valid across
// calls that may allocate, it holds it in a registered local (LocalRef, owner
// count raised, released by PopLocal / ReleaseLocal) and reads the block's
// address again from the local after each such call. Every block is checked
// to hold the data its header announces before anything is read.
//
// Cost: linear in the elements; 16-, 32- and 64-bit data of the default
// mapping is copied as one run, 8-bit data widened in one pass.
// Tested by tests/bridge/bridge_values_test.cpp.
using System;
using System.Reflection;
using System.Runtime.InteropServices;
using Kelvro;

namespace KelvroBridge
{
    /// <summary>No value of the requested type can be made from the array.</summary>
    [Serializable]
    public class KelvroNoConversionException : Exception
    {
        public KelvroNoConversionException(string message) : base(message) { }

        protected KelvroNoConversionException(System.Runtime.Serialization.SerializationInfo info,
                                             System.Runtime.Serialization.StreamingContext context)
            : base(info, context) { }
    }

    public static unsafe class PockConversion
    {
        // Target classes.
        public const int TChar = 0, TSByte = 1, TByte = 2, TBoolean = 3, TInt16 = 4, TUInt16 = 5, TInt32 = 6,
                         TUInt32 = 7, TSingle = 8, TDouble = 9, TString = 10, TObject = 11, TEnum = 12,
                         TDecimal = 13, TDec128 = 14, TNone = -1;

        /// <summary>The object an object-reference block stands for (null when
        /// the host maps it to no handle).</summary>
        public static object ObjectOfReference(IntPtr skelvro, IntPtr block)
        {
            long handle = HostNative.IKelvroObjects_ObjectOfRef(Interfaces.Objects(skelvro), block);
            if (handle == 0 || handle == -1) return null;
            return Handles.GetSavedObject(handle);
        }

        // Nesting depth of the conversion running on this thread: a block
        // that (through a malformed host) contains itself must not run the
        // stack out. Kept below 256 so that the owner count of a block met
        // again and again on the way down never wraps to zero.
        [ThreadStatic] static int depth;
        public const int MaxDepth = 200;

        static void Enter()
        {
            if (++depth > MaxDepth)
            {
                depth--;
                throw new InvalidOperationException("array nested too deeply");
            }
        }

        static void Leave() { depth--; }

        // ---- typed conversion -----------------------------------------------

        /// <summary>The block as a value of `target` (null: Object). Index -1
        /// takes the whole value, 0 or more one element or item (for scalar
        /// targets). Null for a null block and for an array target of another
        /// rank; KelvroNoConversionException when no value of the type results.</summary>
        public static object PockToType(IntPtr skelvro, IntPtr block, int index, Type target)
        {
            if (block == IntPtr.Zero) return null;
            Enter();
            try
            {
                return TypedCore(skelvro, block, index, target);
            }
            finally
            {
                Leave();
            }
        }

        static object TypedCore(IntPtr skelvro, IntPtr block, int index, Type target)
        {
            if (target == null) target = typeof(object);
            Type wanted = target.IsByRef ? target.GetElementType() : target;

            if (Blocks.IsObjectRef(block)) return FromReference(skelvro, block, target);

            Type element;
            if (wanted.IsArray)
            {
                if (wanted.GetArrayRank() != Blocks.Rank(block)) return null;
                element = wanted.GetElementType();
            }
            else
            {
                element = wanted;
            }

            object result = null;
            bool done = false;
            int cls = TargetClass(skelvro, element, block, out result, out done);
            if (!done && cls != TNone)
                result = PockToSimpleValueType(skelvro, block, index, wanted, cls);
            if (result == null || !wanted.IsInstanceOfType(result))
                throw new KelvroNoConversionException("Cannot convert to type " + target.ToString());
            return result;
        }

        // An object reference: the object itself when it fits, else the
        // target's implicit conversion from it, else null (never the
        // conversion exception). A ByRef met by a by-reference or array
        // target gives its value; a null value, or a non-array value for an
        // array target, is no conversion.
        static object FromReference(IntPtr skelvro, IntPtr block, Type target)
        {
            object o = ObjectOfReference(skelvro, block);
            if (o == null) return null;
            ByRef byref = o as ByRef;
            if (byref != null && (target.IsByRef || target.IsArray))
            {
                o = byref.Value;
                if (o == null) return null;
                if (target.IsArray)
                {
                    Array a = o as Array;
                    if (a == null) return null;
                    o = CopyArray(a, target.GetElementType());
                }
                else
                {
                    target = target.GetElementType();
                    o = Convert.ChangeType(o, target, System.Globalization.CultureInfo.InvariantCulture);
                }
            }
            Type fit = target.IsByRef ? target.GetElementType() : target;
            if (fit.IsInstanceOfType(o)) return o;
            return CallOpImplicit(skelvro, fit, block);
        }

        /// <summary>The target class of an element type, or TNone. For types
        /// with an implicit conversion operator that accepts the block, the
        /// converted value is returned in `value` with `done` set.</summary>
        static int TargetClass(IntPtr skelvro, Type element, IntPtr block, out object value, out bool done)
        {
            value = null;
            done = false;
            if (element.IsEnum)
            {
                Type under = Enum.GetUnderlyingType(element);
                return under == typeof(int) ? TEnum : ClassOfCode(Type.GetTypeCode(under), under);
            }
            TypeCode code = Type.GetTypeCode(element);
            if (code == TypeCode.Object)
            {
                if (element == typeof(Dec128)) return TDec128;
                value = CallOpImplicit(skelvro, element, block);
                if (value != null)
                {
                    done = true;
                    return TNone;
                }
                return TObject;
            }
            return ClassOfCode(code, element);
        }

        // DateTime, DBNull, Int64, UInt64 and the rest have no class: an array
        // never turns into a value of those types.
        static int ClassOfCode(TypeCode code, Type t)
        {
            switch (code)
            {
                case TypeCode.Char: return TChar;
                case TypeCode.SByte: return TSByte;
                case TypeCode.Byte: return TByte;
                case TypeCode.Boolean: return TBoolean;
                case TypeCode.Int16: return TInt16;
                case TypeCode.UInt16: return TUInt16;
                case TypeCode.Int32: return TInt32;
                case TypeCode.UInt32: return TUInt32;
                case TypeCode.Single: return TSingle;
                case TypeCode.Double: return TDouble;
                case TypeCode.String: return TString;
                case TypeCode.Decimal: return TDecimal;
                default: return TNone;
            }
        }

        /// <summary>The target type's implicit conversion operators applied to
        /// the block (overload matching chooses the operator); null when none
        /// applies.</summary>
        public static object CallOpImplicit(IntPtr skelvro, Type target, IntPtr block)
        {
            if (target == typeof(object)) return null;
            return Matching.CallOpImplicit(skelvro, target, block);
        }

        /// <summary>The converter dispatch: null for a block that is neither
        /// simple nor nested (or does not hold its data), and for a pair
        /// without a converter.</summary>
        public static object PockToSimpleValueType(IntPtr skelvro, IntPtr block, int index, Type target, int cls)
        {
            if (block == IntPtr.Zero || Blocks.IsObjectRef(block) || !Blocks.Fits(block)) return null;
            if (Blocks.Kind(block) == Blocks.KindNested && index >= 0)
            {
                if ((ulong)index >= Blocks.Bound(block)) return null;
                block = Blocks.Item(block, index);
                index = -1;
                if (block == IntPtr.Zero || Blocks.IsObjectRef(block) || !Blocks.Fits(block)) return null;
            }
            return ElementConverters.Convert(skelvro, block, index, target, cls);
        }

        // ---- default mapping ------------------------------------------------

        /// <summary>The default mapping of a block (held in a local meanwhile).</summary>
        public static object PockToObject(IntPtr skelvro, IntPtr block)
        {
            if (block == IntPtr.Zero) return null;
            using (LocalRef local = new LocalRef(skelvro))
            {
                local.HoldBorrowed(block);
                return DefaultOf(skelvro, local.Address);
            }
        }

        /// <summary>The default mapping of the block held in a local; the type
        /// and the two integers are not used.</summary>
        public static object PockToObject(IntPtr skelvro, Type unused, int unused1, int unused2, IntPtr local)
        {
            if (local == IntPtr.Zero) return null;
            return DefaultOf(skelvro, local);
        }

        static IntPtr Held(IntPtr local) { return Marshal.ReadIntPtr(local); }

        static object DefaultOf(IntPtr skelvro, IntPtr local)
        {
            Enter();
            try
            {
                return DefaultCore(skelvro, local);
            }
            finally
            {
                Leave();
            }
        }

        static object DefaultCore(IntPtr skelvro, IntPtr local)
        {
            IntPtr b = Held(local);
            if (b == IntPtr.Zero) return null;
            if (Blocks.IsObjectRef(b)) return ObjectOfReference(skelvro, b);
            if (!Blocks.Fits(b)) return null;
            int type = Blocks.ElementType(b);
            if (type == Blocks.PNTR) return NestedDefault(skelvro, local);
            return Blocks.Rank(b) == 0 ? ScalarDefault(b, type) : ArrayDefault(b, type);
        }

        static object ScalarDefault(IntPtr b, int type)
        {
            switch (type)
            {
                case Blocks.NCHAR:
                case Blocks.WCHAR8:
                case Blocks.WCHAR16:
                case Blocks.WCHAR32:
                    return (char)(Blocks.CharCode(b, type, 0) & 0xFFFF);
                case Blocks.BOOL: return Blocks.Bit(b, 0);
                case Blocks.SINT: return (short)Blocks.Int8(b, 0);
                case Blocks.INTG: return (int)Blocks.Int16(b, 0);
                case Blocks.LONG: return Blocks.Int32(b, 0);
                case Blocks.DOUB: return Blocks.Double(b, 0);
                case Blocks.DECF: return DecimalValues.DecfToDecimal(Blocks.Decf(b, 0));
                default: return null;
            }
        }

        static object ArrayDefault(IntPtr b, int type)
        {
            long[] shape = Blocks.Shape(b);
            long n = (long)Blocks.Bound(b);
            switch (type)
            {
                case Blocks.NCHAR:
                case Blocks.WCHAR8:
                case Blocks.WCHAR16:
                case Blocks.WCHAR32:
                    if (shape.Length == 1) return PockToString(b);
                    return CharArrayOfShape(b, type, typeof(char));
                case Blocks.BOOL:
                    return BoolArray(b, typeof(bool), true);
                case Blocks.SINT:
                    {
                        Array a = Array.CreateInstance(typeof(short), shape);
                        GCHandle h = GCHandle.Alloc(a, GCHandleType.Pinned);
                        try
                        {
                            short* dst = (short*)h.AddrOfPinnedObject().ToPointer();
                            sbyte* src = (sbyte*)Blocks.Data(b).ToPointer();
                            for (long i = 0; i < n; i++) dst[i] = src[i];
                        }
                        finally
                        {
                            h.Free();
                        }
                        return a;
                    }
                case Blocks.INTG: return CopyRun(b, typeof(short), shape, n * 2);
                case Blocks.LONG: return CopyRun(b, typeof(int), shape, n * 4);
                case Blocks.DOUB: return CopyRun(b, typeof(double), shape, n * 8);
                case Blocks.DECF:
                    {
                        Array a = Array.CreateInstance(typeof(decimal), shape);
                        Odometer o = Odometer.For(a);
                        for (long i = 0; i < n; i++, o.Advance())
                            a.SetValue(DecimalValues.DecfToDecimal(Blocks.Decf(b, i)), o.Index);
                        return a;
                    }
                default:
                    return null;
            }
        }

        // A new array of the shape holding a copy of the block's data bytes.
        static Array CopyRun(IntPtr b, Type element, long[] shape, long bytes)
        {
            Array a = Array.CreateInstance(element, shape);
            if (bytes == 0) return a;
            GCHandle h = GCHandle.Alloc(a, GCHandleType.Pinned);
            try
            {
                Blocks.Copy(Blocks.Data(b).ToPointer(), h.AddrOfPinnedObject().ToPointer(), bytes);
            }
            finally
            {
                h.Free();
            }
            return a;
        }

        // Nested: an Object array of the block's shape, item by item, each
        // held in the walk's local while it is converted; the block itself is
        // read again from its local after every item.
        static object NestedDefault(IntPtr skelvro, IntPtr local)
        {
            IntPtr b = Held(local);
            long[] shape = Blocks.Shape(b);
            long n = (long)Blocks.Bound(b);
            if (shape.Length == 0)
            {
                object[] one = new object[1];
                one[0] = ItemDefault(skelvro, local, 0, null);
                return one;
            }
            Array a = Array.CreateInstance(typeof(object), shape);
            if (n == 0) return a;
            using (LocalRef walk = new LocalRef(skelvro))
            {
                Odometer o = Odometer.For(a);
                for (long i = 0; i < n; i++, o.Advance())
                    a.SetValue(ItemDefault(skelvro, local, i, walk), o.Index);
            }
            return a;
        }

        static object ItemDefault(IntPtr skelvro, IntPtr local, long i, LocalRef walk)
        {
            IntPtr item = Blocks.Item(Held(local), i);
            if (item == IntPtr.Zero) return null;
            if (Blocks.IsObjectRef(item) || Blocks.Kind(item) == Blocks.KindRef) return ObjectOfReference(skelvro, item);
            if (walk == null) return PockToObject(skelvro, item);
            walk.HoldBorrowed(item);
            return DefaultOf(skelvro, walk.Address);
        }

        // ---- strings and characters -----------------------------------------

        /// <summary>The whole data of a character block as a string (null for
        /// no block and for other element types).</summary>
        public static string PockToString(IntPtr b)
        {
            if (b == IntPtr.Zero || Blocks.IsObjectRef(b) || !Blocks.Fits(b)) return null;
            int type = Blocks.ElementType(b);
            long n = (long)Blocks.Bound(b);
            if (n > int.MaxValue) return null;
            switch (type)
            {
                case Blocks.NCHAR:
                    {
                        char[] table = KelvroNet.AV.Unicode;
                        char[] c = new char[n];
                        byte* p = (byte*)Blocks.Data(b).ToPointer();
                        for (long i = 0; i < n; i++) c[i] = table[p[i]];
                        return new string(c);
                    }
                case Blocks.WCHAR8:
                    {
                        char[] c = new char[n];
                        byte* p = (byte*)Blocks.Data(b).ToPointer();
                        for (long i = 0; i < n; i++) c[i] = (char)p[i];
                        return new string(c);
                    }
                case Blocks.WCHAR16:
                    return new string((char*)Blocks.Data(b).ToPointer(), 0, (int)n);
                case Blocks.WCHAR32:
                    return new string(APLWCHAR32ToCharVector(b));
                default:
                    return null;
            }
        }

        static int Utf16Length(uint c)
        {
            return c >= 0x10000 && c <= 0x10FFFF ? 2 : 1;
        }

        /// <summary>UTF-16 of a 32-bit character block: codes above 0xFFFF as
        /// surrogate pairs, codes that are not Unicode scalar values as U+FFFD.</summary>
        public static char[] APLWCHAR32ToCharVector(IntPtr b)
        {
            long n = (long)Blocks.Bound(b);
            uint* p = (uint*)Blocks.Data(b).ToPointer();
            long length = 0;
            for (long i = 0; i < n; i++) length += Utf16Length(p[i]);
            char[] c = new char[length];
            long k = 0;
            for (long i = 0; i < n; i++)
            {
                uint code = p[i];
                if (code >= 0x10000 && code <= 0x10FFFF)
                {
                    code -= 0x10000;
                    c[k++] = (char)(0xD800 + (code >> 10));
                    c[k++] = (char)(0xDC00 + (code & 0x3FF));
                }
                else if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                {
                    c[k++] = '\uFFFD';
                }
                else
                {
                    c[k++] = (char)code;
                }
            }
            return c;
        }

        /// <summary>A Char array of the block's shape (or, for a Char target
        /// element type, typed Char), element by element: NCHAR through the
        /// table, WCHAR32 keeping the low 16 bits.</summary>
        public static Array CharArrayOfShape(IntPtr b, int type, Type element)
        {
            Array a = Array.CreateInstance(element, Blocks.Shape(b));
            long n = (long)Blocks.Bound(b);
            Odometer o = Odometer.For(a);
            for (long i = 0; i < n; i++, o.Advance())
                a.SetValue((char)(Blocks.CharCode(b, type, i) & 0xFFFF), o.Index);
            return a;
        }

        // ---- Boolean arrays ---------------------------------------------------

        // The bit table: row v holds the eight bits of v, most significant first.
        static readonly byte[,] bitTable = MakeBitTable();

        static byte[,] MakeBitTable()
        {
            byte[,] t = new byte[256, 8];
            for (int v = 0; v < 256; v++)
                for (int k = 0; k < 8; k++) t[v, k] = (byte)((v >> (7 - k)) & 1);
            return t;
        }

        /// <summary>Stores value (as Boolean, or Byte 1/0) at the index and,
        /// when asked, steps the index in row-major order.</summary>
        public static void bSet(Array a, int value, long[] index, long[] lengths, int advance, int bools)
        {
            if (bools != 0) a.SetValue(value != 0, index);
            else a.SetValue((byte)(value != 0 ? 1 : 0), index);
            if (advance == 0) return;
            for (int k = index.Length - 1; k >= 0; k--)
            {
                if (++index[k] < lengths[k]) return;
                index[k] = 0;
            }
        }

        /// <summary>A new array of the bit block's shape (held in the local),
        /// Booleans when bools is non-zero, else Bytes 0/1 widened to the
        /// element type.</summary>
        public static Array BoolpToArray(IntPtr local, Type element, int bools)
        {
            IntPtr b = Held(local);
            if (b == IntPtr.Zero || !Blocks.Fits(b) || Blocks.ElementType(b) != Blocks.BOOL) return null;
            return BoolArray(b, element, bools != 0);
        }

        static Array BoolArray(IntPtr b, Type element, bool bools)
        {
            long[] shape = Blocks.Shape(b);
            long n = (long)Blocks.Bound(b);
            Array a = Array.CreateInstance(element, shape);
            if (n == 0) return a;
            if (element == typeof(bool))
            {
                // Rank-independent: fill the pinned storage in order.
                GCHandle h = GCHandle.Alloc(a, GCHandleType.Pinned);
                try
                {
                    bool* dst = (bool*)h.AddrOfPinnedObject().ToPointer();
                    byte* src = (byte*)Blocks.Data(b).ToPointer();
                    for (long i = 0; i < n; i++) dst[i] = (src[i >> 3] & (0x80 >> (int)(i & 7))) != 0;
                }
                finally
                {
                    h.Free();
                }
                return a;
            }
            long[] index = new long[shape.Length];
            long full = n / 8, rest = n % 8;
            byte* p = (byte*)Blocks.Data(b).ToPointer();
            for (long k = 0; k < full; k++)
                for (int j = 0; j < 8; j++)
                    bSet(a, bitTable[p[k], j], index, shape, k * 8 + j < n - 1 ? 1 : 0, bools ? 1 : 0);
            for (int j = 0; j < rest; j++)
                bSet(a, bitTable[p[full], j], index, shape, full * 8 + j < n - 1 ? 1 : 0, bools ? 1 : 0);
            return a;
        }

        static Array NonZeroArray(IntPtr b)
        {
            Array a = Array.CreateInstance(typeof(bool), Blocks.Shape(b));
            long n = (long)Blocks.Bound(b);
            int type = Blocks.ElementType(b);
            Odometer o = Odometer.For(a);
            for (long i = 0; i < n; i++, o.Advance()) a.SetValue(Blocks.Integer(b, type, i) != 0, o.Index);
            return a;
        }

        public static Array APLSINTPockToBoolArray(IntPtr skelvro, IntPtr b) { return NonZeroArray(b); }
        public static Array APLINTGPockToBoolArray(IntPtr skelvro, IntPtr b) { return NonZeroArray(b); }
        public static Array APLLONGPockToBoolArray(IntPtr skelvro, IntPtr b) { return NonZeroArray(b); }

        // ---- arrays -------------------------------------------------------------

        /// <summary>The element type of the array type t (t itself otherwise).</summary>
        public static Type GetArrayElementType(Type t, IntPtr block)
        {
            return t.IsArray ? t.GetElementType() : t;
        }

        /// <summary>A zero-based array of t's element type with the block's shape.</summary>
        public static Array CreateSimpleArray(IntPtr block, Type t)
        {
            return Array.CreateInstance(GetArrayElementType(t, block), Blocks.Shape(block));
        }

        /// <summary>An array of the element type with a's rank, lengths and lower bounds.</summary>
        public static Array CreateArrayCopy(Array a, Type element)
        {
            int r = a.Rank;
            int[] lengths = new int[r], lower = new int[r];
            for (int i = 0; i < r; i++)
            {
                lower[i] = a.GetLowerBound(i);
                lengths[i] = a.GetUpperBound(i) - lower[i] + 1;
            }
            return Array.CreateInstance(element, lengths, lower);
        }

        /// <summary>CreateArrayCopy with every element converted to the element type.</summary>
        public static Array CopyArray(Array a, Type element)
        {
            Array copy = CreateArrayCopy(a, element);
            if (a.Length == 0) return copy;
            Odometer o = Odometer.For(a);
            for (long i = 0, n = a.LongLength; i < n; i++, o.Advance())
                copy.SetValue(Convert.ChangeType(a.GetValue(o.Index), element, System.Globalization.CultureInfo.InvariantCulture), o.Index);
            return copy;
        }

        public static ulong Bound(IntPtr block) { return Blocks.Bound(block); }

        public static string AVToString(IntPtr text, ulong length)
        {
            if (text == IntPtr.Zero) return null;
            return new string((char*)text.ToPointer(), 0, checked((int)length));
        }

        public static string AVToString(IntPtr text)
        {
            return text == IntPtr.Zero ? null : Marshal.PtrToStringUni(text);
        }

        public static void AVtoW3(IntPtr skelvro, IntPtr text, ulong length) { }

        public static void W3toAV(IntPtr skelvro, IntPtr text, ulong length) { }
    }
}
