// .NET values to array blocks, by the value's run-time type alone.
//
// Simple values and arrays of the common numeric and character types become
// simple blocks, strings character vectors (the host chooses their width),
// other arrays nested blocks converted item by item, everything else (Int64,
// UInt64, DateTime, enums, reference types) an object reference that keeps
// the object alive through a handle. With sharing on, an object the host
// already holds comes back as the host's existing reference.
//
// Blocks come from the host's NewArray / NewCharVector / StoreObject. While a
// block is being filled it sits in a registered local; its address is read
// again from the local after every call that may allocate (the host may move
// it). A host that gives no block (a null slot, no memory) gets no block: the
// conversion answers null and writes nothing.
//
// Cost: linear in the elements. Arrays whose .NET storage has the block's
// element width (Boolean, Char, SByte, Int16, Int32, Double at any rank) are
// copied in one run; Byte and Single are widened in one pass; the rest go
// element by element.
// Tested by tests/bridge/bridge_values_test.cpp.
using System;
using System.Runtime.InteropServices;
using Kelvro;

namespace KelvroBridge
{
    public static unsafe class ObjectConversion
    {
        public static IntPtr ObjectToPock(IntPtr skelvro, object o) { return _ObjectToPock(skelvro, o, 1); }

        public static IntPtr ObjectToNewPock(IntPtr skelvro, object o) { return _ObjectToPock(skelvro, o, 0); }

        // Nesting depth on this thread: an array that contains itself (legal
        // in .NET) must not run the stack out.
        [ThreadStatic] static int depth;

        public static IntPtr _ObjectToPock(IntPtr skelvro, object o, int share)
        {
            if (o == null) return IntPtr.Zero;
            if (++depth > PockConversion.MaxDepth)
            {
                depth--;
                throw new InvalidOperationException("array nested too deeply");
            }
            try
            {
                return Convert(skelvro, o, share);
            }
            finally
            {
                depth--;
            }
        }

        static IntPtr Convert(IntPtr skelvro, object o, int share)
        {
            Array array = o as Array;
            if (array != null) return ArrayToPock(skelvro, array, share);
            Type t = o.GetType();
            TypeCode code = t.IsEnum ? TypeCode.Object : Type.GetTypeCode(t);
            switch (code)
            {
                case TypeCode.Boolean: return Scalar(skelvro, Blocks.LONG, (bool)o ? 1 : 0);
                case TypeCode.Char: return Scalar(skelvro, Blocks.WCHAR16, (char)o);
                case TypeCode.SByte: return Scalar(skelvro, Blocks.SINT, (sbyte)o);
                case TypeCode.Byte: return Scalar(skelvro, Blocks.INTG, (byte)o);
                case TypeCode.Int16: return Scalar(skelvro, Blocks.INTG, (short)o);
                case TypeCode.UInt16: return Scalar(skelvro, Blocks.LONG, (ushort)o);
                case TypeCode.Int32: return Scalar(skelvro, Blocks.LONG, (int)o);
                case TypeCode.UInt32: return Float(skelvro, (uint)o);
                case TypeCode.Single: return Float(skelvro, (float)o);
                case TypeCode.Double: return Float(skelvro, (double)o);
                case TypeCode.Decimal: return Decf(skelvro, DecimalValues.DecimalToDecf((decimal)o));
                case TypeCode.String: return StringToPock(skelvro, (string)o);
                default:
                    if (o is Dec128) return Decf(skelvro, ((Dec128)o)._dvalue);
                    return Reference(skelvro, o, share);
            }
        }

        static IntPtr Scalar(IntPtr skelvro, int type, int value)
        {
            IntPtr b = Host.NewArray(skelvro, type, 0, 1);
            if (b == IntPtr.Zero) return b;
            void* p = Blocks.Data(b).ToPointer();
            switch (type)
            {
                case Blocks.SINT: *(sbyte*)p = (sbyte)value; break;
                case Blocks.INTG: *(short*)p = (short)value; break;
                case Blocks.WCHAR16: *(char*)p = (char)value; break;
                default: *(int*)p = value; break;
            }
            return b;
        }

        static IntPtr Float(IntPtr skelvro, double value)
        {
            IntPtr b = Host.NewArray(skelvro, Blocks.DOUB, 0, 1);
            if (b != IntPtr.Zero) *(double*)Blocks.Data(b).ToPointer() = value;
            return b;
        }

        static IntPtr Decf(IntPtr skelvro, apldecf128 v)
        {
            IntPtr b = Host.NewArray(skelvro, Blocks.DECF, 0, 1);
            if (b == IntPtr.Zero) return b;
            int* p = (int*)Blocks.Data(b).ToPointer();
            p[0] = v.i0;
            p[1] = v.i1;
            p[2] = v.i2;
            p[3] = v.i3;
            return b;
        }

        /// <summary>A character vector of the string's UTF-16 units (null for null).</summary>
        public static IntPtr StringToPock(IntPtr skelvro, string s)
        {
            if (s == null) return IntPtr.Zero;
            return Host.NewCharVector(skelvro, s);
        }

        // ---- object references --------------------------------------------------

        static IntPtr Reference(IntPtr skelvro, object o, int share)
        {
            long handle = Handles.SaveObject(o);
            using (LocalRef local = new LocalRef(skelvro))
            {
                if (share != 0 && !o.GetType().IsValueType &&
                    WorkspaceObjects.FindWorkspaceObject(skelvro, handle, local.Address) == 1)
                {
                    Handles.DeleteSavedObject(handle);
                    return local.Keep();
                }
                WorkspaceObjects.SaveInWorkspace(skelvro, handle, 0, local.Address);
                if (local.Block == IntPtr.Zero)
                {
                    // The host made no reference: nothing keeps the handle.
                    Handles.DeleteSavedObject(handle);
                }
                return local.Keep();
            }
        }

        // The host's reference for no object.
        static IntPtr NullReference(IntPtr skelvro)
        {
            using (LocalRef local = new LocalRef(skelvro))
            {
                WorkspaceObjects.SaveInWorkspace(skelvro, 0, 0, local.Address);
                return local.Keep();
            }
        }

        // ---- arrays -----------------------------------------------------------------

        /// <summary>A new block of the element type and the array's shape in the
        /// local; the address of its data, or zero when the host gave none.</summary>
        public static IntPtr GetPockForArray(IntPtr skelvro, IntPtr local, Array a, int elementType)
        {
            IntPtr b = Host.NewArray(skelvro, elementType, a.Rank, a.LongLength);
            Marshal.WriteIntPtr(local, b);
            if (b == IntPtr.Zero) return IntPtr.Zero;
            long* dims = (long*)b.ToPointer() + 2;
            for (int d = a.Rank - 1; d >= 0; d--) dims[d] = (long)a.GetUpperBound(d) - a.GetLowerBound(d) + 1;
            return Blocks.Data(b);
        }

        /// <summary>Bounds of each dimension into lower/upper, the lengths into
        /// the block, the index set to the lower bounds.</summary>
        public static void FillArrayInfo(Array a, IntPtr block, int[] lower, int[] upper, int[] index)
        {
            long* dims = (long*)block.ToPointer() + 2;
            for (int d = 0; d < a.Rank; d++)
            {
                lower[d] = a.GetLowerBound(d);
                upper[d] = a.GetUpperBound(d);
                dims[d] = (long)upper[d] - lower[d] + 1;
                index[d] = lower[d];
            }
        }

        // Element type of the block for an array of this element type and
        // rank; -1 for the nested form.
        static int SimpleTypeOf(Type element, int rank)
        {
            switch (Type.GetTypeCode(element))
            {
                case TypeCode.Boolean: return Blocks.SINT;
                case TypeCode.Char: return Blocks.WCHAR16;
                case TypeCode.SByte: return rank == 1 ? Blocks.SINT : -1;
                case TypeCode.Byte: return Blocks.INTG;
                case TypeCode.Int16: return Blocks.INTG;
                case TypeCode.Int32: return Blocks.LONG;
                case TypeCode.Single: return rank == 1 ? -1 : Blocks.DOUB;
                case TypeCode.Double: return Blocks.DOUB;
                default: return -1;
            }
        }

        static IntPtr ArrayToPock(IntPtr skelvro, Array a, int share)
        {
            Type element = a.GetType().GetElementType();
            int type = element.IsEnum ? -1 : SimpleTypeOf(element, a.Rank);
            using (LocalRef local = new LocalRef(skelvro))
            {
                if (type >= 0)
                {
                    IntPtr data = GetPockForArray(skelvro, local.Address, a, type);
                    if (data != IntPtr.Zero) CopySimple(a, element, data);
                    return local.Keep();
                }
                IntPtr b = Host.NewArray(skelvro, Blocks.PNTR, a.Rank, a.LongLength);
                local.Replace(b);
                if (b == IntPtr.Zero) return local.Keep();
                int r = a.Rank;
                FillArrayInfo(a, b, new int[r], new int[r], new int[r]);
                if (a.Length == 0)
                {
                    // The prototype: a reference to the element type.
                    IntPtr proto = _ObjectToPock(skelvro, element, share);
                    Marshal.WriteIntPtr(Blocks.Data(local.Block), proto);
                    return local.Keep();
                }
                Odometer o = Odometer.For(a);
                for (long i = 0, n = a.LongLength; i < n; i++, o.Advance())
                {
                    object v = a.GetValue(o.Index);
                    IntPtr item = v == null ? NullReference(skelvro) : _ObjectToPock(skelvro, v, share);
                    IntPtr block = local.Block;  // may have moved
                    ((IntPtr*)Blocks.Data(block).ToPointer())[i] = item;
                }
                return local.Keep();
            }
        }

        // The array's storage, in row-major order, into the block's data.
        static void CopySimple(Array a, Type element, IntPtr data)
        {
            long n = a.LongLength;
            if (n == 0) return;
            GCHandle h = GCHandle.Alloc(a, GCHandleType.Pinned);
            try
            {
                void* src = h.AddrOfPinnedObject().ToPointer();
                switch (Type.GetTypeCode(element))
                {
                    case TypeCode.Byte:
                        {
                            byte* s = (byte*)src;
                            short* d = (short*)data.ToPointer();
                            for (long i = 0; i < n; i++) d[i] = s[i];
                            break;
                        }
                    case TypeCode.Single:
                        {
                            float* s = (float*)src;
                            double* d = (double*)data.ToPointer();
                            for (long i = 0; i < n; i++) d[i] = s[i];
                            break;
                        }
                    case TypeCode.Boolean:
                        {
                            // A .NET Boolean is one byte, but only 0 counts as false.
                            byte* s = (byte*)src;
                            byte* d = (byte*)data.ToPointer();
                            for (long i = 0; i < n; i++) d[i] = (byte)(s[i] != 0 ? 1 : 0);
                            break;
                        }
                    default:
                        {
                            long bytes = n * Marshal.SizeOf(element == typeof(char) ? typeof(short) : element);
                            Blocks.Copy(src, data.ToPointer(), bytes);
                            break;
                        }
                }
            }
            finally
            {
                h.Free();
            }
        }
    }
}
