// Kelvro.ByRef, the box APL passes for a by-reference parameter (or for an
// array to be filled in place); Kelvro.ByRefException, raised when a new value
// does not fit; Kelvro.APs, the two entry points through which an auxiliary
// processor hosting .NET code uses the bridge's array conversions.
//
// Setting Value: with flag 4 the new array's elements are copied into the
// original array one by one (single index); then a value-type declared type
// converts the new value with Convert.ChangeType (invariant culture). Every
// failure is a ByRefException and leaves Value unchanged (elements already
// copied stay copied).
// Tested by tests/bridge/managed/ByRefTest.cs and tests/bridge/bridge_values_test.cpp.
using System;
using System.Globalization;
using KelvroBridge;

namespace Kelvro
{
    public class ByRefException : Exception
    {
        public ByRefException() : base("Attempt to change type or shape of value") { }
        public ByRefException(string message) : base(message) { }
    }

    public class ByRef
    {
        public const int InPlace = 4;

        object _original;
        object _value;
        uint _flags;
        Type _type;

        public ByRef() { _type = typeof(object); }

        public ByRef(object v)
        {
            _value = v;
            _type = typeof(object);
        }

        public ByRef(object v, Type t)
        {
            _value = v;
            _original = v;
            _type = t ?? typeof(object);
        }

        public ByRef(object v, int flags) { _ByRef(v, v, flags); }

        public ByRef(object v, object o, int flags) { _ByRef(v, o, flags); }

        public virtual void _ByRef(object v, object o, int flags)
        {
            _value = v;
            _original = o;
            _flags = (uint)flags;
            if (_type == null) _type = typeof(object);
        }

        public object Value
        {
            get { return _value; }
            set
            {
                if ((_flags & InPlace) != 0) CopyInto(value);
                object v = value;
                if (_type.IsValueType)
                {
                    try
                    {
                        v = System.Convert.ChangeType(value, _type, CultureInfo.InvariantCulture);
                    }
                    catch (Exception)
                    {
                        throw new ByRefException();
                    }
                }
                _value = v;
            }
        }

        void CopyInto(object n)
        {
            Array target = _original as Array;
            Array source = n as Array;
            if (_original == null || n == null || target == null || source == null || target.Rank != 1 || source.Rank != 1)
                throw new ByRefException();
            try
            {
                int lo = target.GetLowerBound(0), slo = source.GetLowerBound(0);
                for (int i = 0; i < source.Length; i++) target.SetValue(source.GetValue(slo + i), lo + i);
            }
            catch (Exception)
            {
                throw new ByRefException();
            }
        }

        public static ByRef Convert(object o) { return o as ByRef; }

        /// <summary>Value = the block held by the local, converted to the declared type.</summary>
        public void SetValue(IntPtr skelvro, IntPtr local)
        {
            IntPtr block = local == IntPtr.Zero ? IntPtr.Zero : System.Runtime.InteropServices.Marshal.ReadIntPtr(local);
            Value = PockConversion.PockToType(skelvro, block, -1, _type);
        }

        public static string[] ToStringVector(object o)
        {
            try
            {
                Array a = o as Array;
                if (a == null) return new string[] { o as string };
                string[] r = new string[a.Length];
                for (int i = 0; i < r.Length; i++) r[i] = a.GetValue(i) as string;
                return r;
            }
            catch (Exception)
            {
                throw new ByRefException();
            }
        }
    }

    public class APs
    {
        public APs() { }

        public static object ARRAYToObject(IntPtr interfaces, IntPtr block, Type t)
        {
            return PockConversion.PockToType(interfaces, block, -1, t);
        }

        public static IntPtr ObjectToARRAY(IntPtr interfaces, object obj)
        {
            return ObjectConversion.ObjectToPock(interfaces, obj);
        }
    }
}
