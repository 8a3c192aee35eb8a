// Operators, casts, sorting and enumerators on .NET objects for the
// interpreter: primitive functions through the objects' operator methods,
// casts through conversion operators, sorting of object references through
// their comparison operators, and reading enumerations.
//
// Cast's search of the source type S: besides S's explicit operators to the
// target T it takes S's implicit operators whose result is T (conversions
// from S to T declared on S); an implicit operator of S returning S would
// only turn an S into an S. Tested by tests/bridge/bridge_operators_test.cpp.
using System;
using System.Collections;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.InteropServices;
using KelvroBridge;

namespace Kelvro
{
    /// <summary>Compares positions of Refs through two operator methods:
    /// less-than true gives -1, else greater-than true gives 1, else 0.</summary>
    public sealed class RefComparer : IComparer, IComparer<int>
    {
        public object[] Refs;
        public object[] Pair = new object[2];
        public MethodInfo LessThan;
        public MethodInfo GreaterThan;

        public int Compare(int i, int j)
        {
            Pair[0] = Refs[i];
            Pair[1] = Refs[j];
            if (Truth(LessThan.Invoke(null, Pair))) return -1;
            Pair[0] = Refs[i];
            Pair[1] = Refs[j];
            return Truth(GreaterThan.Invoke(null, Pair)) ? 1 : 0;
        }

        public int Compare(object a, object b) { return Compare((int)a, (int)b); }

        static bool Truth(object r) { return r is bool && (bool)r; }
    }
}

namespace KelvroBridge
{
    public static class Operators
    {
        public const int NoConversion = 326;
        const BindingFlags Everywhere = BindingFlags.Public | BindingFlags.Static | BindingFlags.Instance;

        /// <summary>The operator method of a dyadic code, or null for a code
        /// without one.</summary>
        public static string DyadicName(int code)
        {
            switch (code)
            {
                case 2: return "op_Addition";
                case 3: return "op_Subtraction";
                case 4: return "op_Multiply";
                case 5: return "op_Division";
                case 6: return "op_GreaterThan";
                case 7: return "op_LessThan";
                case 10: return "op_Modulus";
                case 19: return "op_LessThan";
                case 20: return "op_LessThanOrEqual";
                case 21: return "op_Equality";
                case 22: return "op_GreaterThanOrEqual";
                case 23: return "op_GreaterThan";
                case 24: return "op_Inequality";
                default: return null;
            }
        }

        static bool IsComparison(int code) { return code >= 19 && code <= 24; }
        static bool FallsBackToEquality(int code) { return code == 21 || code == 24; }

        // Converts the value into the local, releasing what it held; without a
        // local nothing is made.
        static void Store(IntPtr skelvro, IntPtr local, object value)
        {
            if (local == IntPtr.Zero) return;
            IntPtr block = ObjectConversion.ObjectToPock(skelvro, value);
            Invocation.ReleaseHeld(skelvro, local);
            Marshal.WriteIntPtr(local, block);
        }

        // ---- dyadic and monadic operators ----------------------------------------------

        /// <summary>RunOperator: an error number; the result into the result local.</summary>
        public static int _RunOperator(IntPtr skelvro, IntPtr argLocal, long left, long right, IntPtr resultLocal, int code)
        {
            string name = DyadicName(code);
            if (name == null) return 0;
            if (left == 0 && right == 0) return 11;
            try
            {
                object l = Handles.GetSavedObject(left), r = Handles.GetSavedObject(right);
                if (code == 2 && l != null && r != null && l.GetType().IsEnum && l.GetType() == r.GetType())
                {
                    object union = Enum.ToObject(l.GetType(), Convert.ToInt32(l) | Convert.ToInt32(r));
                    Store(skelvro, resultLocal, union);
                    return 0;
                }

                object result = left != 0 && right != 0
                    ? BothObjects(l, r, name, code)
                    : OneObject(skelvro, argLocal, left != 0 ? l : r, left == 0, name, code);

                if (!IsComparison(code) && result == null) return 11;
                Store(skelvro, resultLocal, result);
                return 0;
            }
            catch (Exception e)
            {
                CallInFault.Absorb(e);
                return ExceptionSupport.ReturnException(skelvro, e);
            }
        }

        static object BothObjects(object l, object r, string name, int code)
        {
            object result = null;
            if (l != null && r != null)
            {
                Type lt = l.GetType(), rt = r.GetType();
                Type[] exact = { lt, rt };
                MethodInfo m = lt.GetMethod(name, Everywhere, null, exact, null) ?? rt.GetMethod(name, Everywhere, null, exact, null);
                if (m != null) result = m.Invoke(null, new object[] { l, r });
            }
            if (result == null && FallsBackToEquality(code)) result = Equals(l, r) == (code == 21);
            return result;
        }

        static object OneObject(IntPtr skelvro, IntPtr argLocal, object present, bool leftMissing, string name, int code)
        {
            object result = null;
            if (present != null)
            {
                MethodInfo[] candidates = Array.FindAll(present.GetType().GetMethods(Everywhere), m => m.Name == name);
                int index = Matching.FindMatch(skelvro, candidates, argLocal, !FallsBackToEquality(code));
                if (index >= 0)
                {
                    object[] args = Matching.CoerceParameters(skelvro, candidates[index], argLocal);
                    result = candidates[index].Invoke(null, args);
                }
            }
            if (result == null && FallsBackToEquality(code))
            {
                IntPtr list = argLocal == IntPtr.Zero ? IntPtr.Zero : Marshal.ReadIntPtr(argLocal);
                IntPtr other = list != IntPtr.Zero && Blocks.Kind(list) == Blocks.KindNested && Matching.ArgumentCount(list) == 2
                    ? Blocks.Item(list, leftMissing ? 0 : 1) : IntPtr.Zero;
                object value = other == IntPtr.Zero ? null : PockConversion.PockToObject(skelvro, other);
                result = Equals(present, value) == (code == 21);
            }
            return result;
        }

        /// <summary>RunmOperator: unary plus (2) or negation (3) into the local.</summary>
        public static int _RunmOperator(IntPtr skelvro, IntPtr local, long operand, int code)
        {
            string name = code == 2 ? "op_UnaryPlus" : code == 3 ? "op_UnaryNegation" : null;
            if (name == null) return 0;
            try
            {
                Invocation.ReleaseHeld(skelvro, local);
                object o = Handles.GetSavedObject(operand);
                if (o == null) return 0;
                MethodInfo m = Inquiry.FirstMethod(o.GetType(), name, Everywhere, o);
                if (m == null) throw new MissingMethodException(o.GetType().FullName, name);
                object r = m.Invoke(null, new object[] { o });
                if (r != null && local != IntPtr.Zero) Marshal.WriteIntPtr(local, ObjectConversion.ObjectToNewPock(skelvro, r));
                return 0;
            }
            catch (Exception e)
            {
                CallInFault.Absorb(e);
                return ExceptionSupport.ReturnException(skelvro, e);
            }
        }

        // ---- casts ---------------------------------------------------------------------

        static Type CastType(int code, long typeHandle)
        {
            switch (code)
            {
                case 11: return typeof(bool);
                case 82: return typeof(char);
                case 83: return typeof(sbyte);
                case 163: return typeof(short);
                case 323: return typeof(int);
                case 645: return typeof(double);
                case 0: return Handles.GetSavedObject(typeHandle) as Type;
                default: return null;
            }
        }

        static MethodInfo[] ImplicitsTo(Type s, Type t)
        {
            return Array.FindAll(s.GetMethods(Everywhere), m => m.Name == "op_Implicit" && m.ReturnType == t);
        }

        /// <summary>Cast: the value converted to the type into the local; a
        /// handle to the type when the object already was one, else 0.</summary>
        public static long _Cast(IntPtr skelvro, int code, long typeHandle, long obj, IntPtr local)
        {
            if (code == NoConversion) return 0;
            Type t = CastType(code, typeHandle);
            if (t == null)
            {
                Invocation.ReleaseHeld(skelvro, local);
                return 0;
            }
            object o = Handles.GetSavedObject(obj);
            object value = null;
            long result = 0;
            Type s = null;
            if (o != null)
            {
                if (t.IsInstanceOfType(o))
                {
                    value = o;
                    result = Handles.SaveObject(t);
                }
                else s = o.GetType();
            }
            if (value == null)
            {
                List<MethodInfo[]> searches = new List<MethodInfo[]>();
                if (s != null)
                {
                    searches.Add(Matching.GetOpExplicits(s, t));
                    searches.Add(ImplicitsTo(s, t));
                }
                searches.Add(Matching.GetOpExplicits(t, t));
                searches.Add(Matching.GetOpImplicits(t));
                foreach (MethodInfo[] candidates in searches)
                {
                    if (candidates.Length == 0) continue;
                    int index = Matching.FindMatch(skelvro, candidates, local, false);
                    if (index < 0) continue;
                    value = candidates[index].Invoke(null, Matching.CoerceParameters(skelvro, candidates[index], local));
                    break;
                }
            }
            if (value == null && s != null && s.IsEnum && t == typeof(int) && local != IntPtr.Zero)
            {
                Invocation.ReleaseHeld(skelvro, local);
                IntPtr b = Host.NewArray(skelvro, Blocks.LONG, 0, 1);
                if (b != IntPtr.Zero) Marshal.WriteInt32(Blocks.Data(b), Convert.ToInt32(o));
                Marshal.WriteIntPtr(local, b);
                return 0;
            }
            Invocation.ReleaseHeld(skelvro, local);
            if (value != null && local != IntPtr.Zero) Marshal.WriteIntPtr(local, ObjectConversion.ObjectToNewPock(skelvro, value));
            return result;
        }

        // ---- sorting -------------------------------------------------------------------

        /// <summary>SortRefArray: the order of the objects (32-bit indexes over
        /// the start of the buffer); an error number.</summary>
        public static int _SortRefArray(IntPtr skelvro, IntPtr buffer, long count, int ascending)
        {
            if (count <= 0) return 0;
            if (count == 1)
            {
                Marshal.WriteInt64(buffer, 0);
                return 0;
            }
            try
            {
                object[] refs = new object[count];
                int[] order = new int[count];
                for (int i = 0; i < count; i++)
                {
                    refs[i] = Handles.GetSavedObject(Marshal.ReadInt64(buffer, 8 * i));
                    order[i] = i;
                }
                object first = refs[0];
                if (first == null) throw new ArgumentNullException("handles", "the first object is missing");
                Type ft = first.GetType();
                MethodInfo less = Inquiry.FirstMethod(ft, "op_LessThan", Everywhere, first, first);
                MethodInfo greater = Inquiry.FirstMethod(ft, "op_GreaterThan", Everywhere, first, first);
                if (less == null) throw new MissingMethodException(ft.FullName, "op_LessThan");
                if (greater == null) throw new MissingMethodException(ft.FullName, "op_GreaterThan");
                Kelvro.RefComparer comparer = new Kelvro.RefComparer
                {
                    Refs = refs,
                    LessThan = ascending != 0 ? less : greater,
                    GreaterThan = ascending != 0 ? greater : less,
                };
                Array.Sort(order, comparer);
                Marshal.Copy(order, 0, buffer, order.Length);
                return 0;
            }
            catch (Exception e)
            {
                CallInFault.Absorb(e);
                return ExceptionSupport.ReturnException(skelvro, Unwrapped(e));
            }
        }

        // The sort wraps a comparer's exception in its own.
        static Exception Unwrapped(Exception e)
        {
            return e is InvalidOperationException && e.InnerException != null ? e.InnerException : e;
        }

        // ---- enumerators ---------------------------------------------------------------

        /// <summary>A handle to the enumerator of an enumerable object, else 0;
        /// with a ThreadMap the enumerator is also its result.</summary>
        public static long _EnumeratorCreate(long obj, IntPtr map)
        {
            try
            {
                IEnumerable e = Handles.GetSavedObject(obj) as IEnumerable;
                IEnumerator en = e == null ? null : e.GetEnumerator();
                if (map != IntPtr.Zero) RequestReplies.SetRequestResult(map, en);
                return Handles.SaveObject(en);
            }
            catch (Exception e)
            {
                CallInFault.Absorb(e);
                if (map != IntPtr.Zero) RequestReplies.SetRequestException(map, ExceptionSupport.GetInnerException(e));
                return 0;
            }
        }

        /// <summary>1 and the next element in the local, or 0 at the end; an
        /// exception is written as error lines and gives 0.</summary>
        public static int _EnumeratorGetNext(IntPtr skelvro, long enumerator, IntPtr local)
        {
            IEnumerator en = Handles.GetSavedObject(enumerator) as IEnumerator;
            if (en == null) return 0;
            try
            {
                if (!en.MoveNext()) return 0;
                Store(skelvro, local, en.Current);
                return 1;
            }
            catch (Exception e)
            {
                CallInFault.Absorb(e);
                ExceptionLines.Display(skelvro, ExceptionSupport.GetInnerException(e));
                return 0;
            }
        }

        /// <summary>The remaining elements, as one object array, into the local
        /// (or with a ThreadMap into its result); their number. An exception
        /// ends the collection and is written as error lines.</summary>
        public static int _EnumeratorGetAll(IntPtr skelvro, long enumerator, IntPtr local, IntPtr map)
        {
            IEnumerator en = Handles.GetSavedObject(enumerator) as IEnumerator;
            List<object> all = new List<object>(16);
            if (en != null)
            {
                try
                {
                    while (en.MoveNext()) all.Add(en.Current);
                }
                catch (Exception e)
                {
                    CallInFault.Absorb(e);
                    ExceptionLines.Display(skelvro, ExceptionSupport.GetInnerException(e));
                }
            }
            object[] elements = all.ToArray();
            if (map != IntPtr.Zero) RequestReplies.SetRequestResult(map, elements);
            else Store(skelvro, local, elements);
            return elements.Length;
        }
    }
}
