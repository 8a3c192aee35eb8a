// Overload matching and argument coercion.
//
// An APL argument list has no declared types. Each candidate (method,
// constructor or accessor) gets a score: the sum over its parameters of how
// well the argument fits the parameter type (0: it cannot be passed, and the
// candidate scores 0). The first candidate with the highest positive score
// wins; later candidates with the same score are ties (reported when asked).
// The chosen candidate's arguments are then converted (PockToType) into its
// argument array, and arguments that are Kelvro.ByRef objects are remembered
// so that the values the call leaves behind can be written back.
//
// The argument list is the block in a local: none (no arguments), an object
// reference or a function representation (one argument), a nested list of
// rank 0 or 1 (one argument per item), or a simple array (scored whole against
// every parameter; the host first turns a simple list into a nested one).
//
// Implicit conversion operators of a parameter type take part in scoring
// (score 2) and conversion. Two types may convert to each other, so trying
// one type's operators can lead back to the same type: each thread keeps the
// types whose operators it is trying, and a type met again on that path
// counts as not convertible.
//
// Cost: candidates x parameters scores per call; a character or nested
// argument may recurse into its items (nesting is bounded by the conversion
// depth limit). Tested by tests/bridge/bridge_calls_test.cpp.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.InteropServices;
using Kelvro;

namespace KelvroBridge
{
    public static class Matching
    {
        public const int NoParameterCount = -5, NoMatch = -11;

        // Header bits the host sets once it has prepared a simple block.
        const long PreparedBits = 0x3000;

        // Element classes of the score table.
        enum Class { None, Bits, Int8, Int16, Int32, Float, Decimal, Character, Nested }

        // What a rule row tests of the parameter's (element) type E.
        enum Target { Code, Enumeration, Dec128, Byte0to255 }

        struct Rule
        {
            public readonly Target Test;
            public readonly TypeCode[] Codes;
            public readonly int Score;

            public Rule(Target test, int score, params TypeCode[] codes)
            {
                Test = test;
                Score = score;
                Codes = codes;
            }
        }

        static Rule Codes(int score, params TypeCode[] codes) { return new Rule(Target.Code, score, codes); }
        static readonly Rule Enumeration = new Rule(Target.Enumeration, 75);

        // The score table: for each numeric element class, rows tested in order;
        // the first row that applies gives the score, none gives 0. Character
        // and nested blocks have rules of their own (below).
        static readonly Dictionary<Class, Rule[]> table = new Dictionary<Class, Rule[]>
        {
            { Class.Bits, new[] {
                Codes(200, TypeCode.Boolean),
                Enumeration,
                Codes(50, TypeCode.Int16, TypeCode.UInt16, TypeCode.Int32, TypeCode.UInt32, TypeCode.Single, TypeCode.Double) } },
            { Class.Int8, new[] {
                Codes(200, TypeCode.SByte),
                Codes(150, TypeCode.Byte),
                Enumeration,
                Codes(50, TypeCode.Single, TypeCode.Double, TypeCode.Boolean),
                Codes(100, TypeCode.Int16, TypeCode.UInt16, TypeCode.Int32, TypeCode.UInt32) } },
            { Class.Int16, new[] {
                Codes(200, TypeCode.Int16),
                Enumeration,
                Codes(50, TypeCode.Single, TypeCode.Double, TypeCode.Boolean),
                new Rule(Target.Byte0to255, 150, TypeCode.Byte),
                Codes(100, TypeCode.UInt16, TypeCode.Int32, TypeCode.UInt32) } },
            { Class.Int32, new[] {
                Enumeration,
                Codes(200, TypeCode.Int32),
                Codes(50, TypeCode.Single, TypeCode.Double, TypeCode.Boolean),
                Codes(100, TypeCode.UInt32) } },
            { Class.Float, new[] {
                Codes(210, TypeCode.Double),
                Codes(60, TypeCode.Single) } },
            { Class.Decimal, new[] {
                Codes(210, TypeCode.Decimal),
                Codes(60, TypeCode.Double),
                Codes(60, TypeCode.Single),
                new Rule(Target.Dec128, 210) } },
        };

        static Class ClassOf(int elementType)
        {
            switch (elementType)
            {
                case Blocks.NCHAR:
                case Blocks.WCHAR8:
                case Blocks.WCHAR16:
                case Blocks.WCHAR32: return Class.Character;
                case Blocks.BOOL: return Class.Bits;
                case Blocks.SINT: return Class.Int8;
                case Blocks.INTG: return Class.Int16;
                case Blocks.LONG: return Class.Int32;
                case Blocks.DOUB: return Class.Float;
                case Blocks.PNTR: return Class.Nested;
                case Blocks.DECF: return Class.Decimal;
                default: return Class.None;
            }
        }

        // The runtime copies a member's parameter list on every request; the
        // lists are read-only here, so each is asked for once.
        static readonly System.Collections.Concurrent.ConcurrentDictionary<MethodBase, ParameterInfo[]> parameters =
            new System.Collections.Concurrent.ConcurrentDictionary<MethodBase, ParameterInfo[]>();

        public static ParameterInfo[] Parameters(MethodBase m)
        {
            ParameterInfo[] ps;
            if (!parameters.TryGetValue(m, out ps))
            {
                ps = m.GetParameters();
                parameters.TryAdd(m, ps);
            }
            return ps;
        }

        // ---- the argument list ------------------------------------------------

        static IntPtr Held(IntPtr local) { return local == IntPtr.Zero ? IntPtr.Zero : Marshal.ReadIntPtr(local); }

        static bool IsSimple(IntPtr b) { return b != IntPtr.Zero && !Blocks.IsObjectRef(b) && Blocks.Kind(b) == Blocks.KindSimple; }

        static bool IsNestedList(IntPtr b)
        {
            return b != IntPtr.Zero && !Blocks.IsObjectRef(b) && Blocks.Kind(b) == Blocks.KindNested &&
                   Blocks.ElementType(b) == Blocks.PNTR && Blocks.Rank(b) <= 1 && Blocks.Fits(b);
        }

        /// <summary>Number of arguments the block stands for.</summary>
        public static long ArgumentCount(IntPtr b)
        {
            if (b == IntPtr.Zero) return 0;
            if (Blocks.IsObjectRef(b) || Functions.IsFunction(b)) return 1;
            int kind = Blocks.Kind(b);
            if ((kind == Blocks.KindSimple || kind == Blocks.KindNested) && !Blocks.Fits(b)) return 0;
            return (long)Blocks.Bound(b);
        }

        static void PrepareSimple(IntPtr skelvro, IntPtr b)
        {
            if ((Blocks.Header(b) & PreparedBits) == 0)
                HostNative.IKelvroMemoryManager_PrepareSimple(Interfaces.Memory(skelvro), b);
        }

        // ---- choosing a candidate ---------------------------------------------

        /// <summary>Index of the chosen candidate; -5 when no candidate takes
        /// that many arguments, -11 when none accepts them. Verbose writes the
        /// candidates when none is chosen, and the ties of an ambiguous match.</summary>
        public static int FindMatch(IntPtr skelvro, MethodBase[] candidates, IntPtr local, bool verbose)
        {
            int result = NoParameterCount;
            IntPtr block = Held(local);
            long count = ArgumentCount(block);
            if (IsSimple(block))
            {
                PrepareSimple(skelvro, block);
                block = Held(local);
                if (IsSimple(block))
                {
                    HostNative.IKelvroMemoryManager_PrepareArgList(Interfaces.Memory(skelvro), local, block);
                    block = Held(local);
                }
            }

            int[] scores = new int[candidates.Length];
            for (int i = 0; i < candidates.Length; i++)
            {
                MethodBase c = candidates[i];
                if (c == null) continue;
                ParameterInfo[] ps = Parameters(c);
                if (ps.Length != count) continue;
                result = NoMatch;
                if (ps.Length == 0) return i;
                if (block != IntPtr.Zero && Blocks.IsObjectRef(block))
                    scores[i] = ps.Length == 1 ? CallCanCoerce(skelvro, block, ps[0].ParameterType) : 0;
                else
                    scores[i] = CanCoerceArgs(skelvro, block, ps);
            }

            int chosen = -1, best = 0;
            for (int i = 0; i < scores.Length; i++)
            {
                if (scores[i] > best)
                {
                    best = scores[i];
                    chosen = i;
                }
            }
            if (verbose)
            {
                List<int> ties = new List<int>();
                if (chosen >= 0)
                    for (int i = 0; i < scores.Length; i++)
                        if (scores[i] == best) ties.Add(i);
                if (chosen < 0)
                {
                    foreach (MethodBase c in candidates)
                        if (c != null) Host.WriteWarning(skelvro, 0, c.ToString());
                }
                else if (ties.Count > 1)
                {
                    Host.WriteWarning(skelvro, 0, "Ambiguous match: First Entry called");
                    foreach (int t in ties) Host.WriteWarning(skelvro, 1, candidates[t].ToString());
                }
            }
            return chosen >= 0 ? chosen : result;
        }

        /// <summary>Sum of the scores of the arguments against the parameters;
        /// 0 when any argument scores 0.</summary>
        public static int CanCoerceArgs(IntPtr skelvro, IntPtr block, ParameterInfo[] parameters)
        {
            bool listed = false;
            if (block != IntPtr.Zero && !Blocks.IsObjectRef(block))
            {
                int kind = Blocks.Kind(block);
                if ((kind == Blocks.KindSimple || kind == Blocks.KindNested) && Blocks.Rank(block) > 1) return 0;
                listed = IsNestedList(block);
            }
            int sum = 0;
            for (int k = 0; k < parameters.Length; k++)
            {
                IntPtr argument = listed ? Blocks.Item(block, k) : block;
                int s = CallCanCoerce(skelvro, argument, parameters[k].ParameterType);
                if (s == 0) return 0;
                sum += s;
            }
            return sum;
        }

        public static int CallCanCoerce(IntPtr skelvro, IntPtr block, Type t)
        {
            return CallCanCoerce(skelvro, block, t, Type.GetTypeCode(t));
        }

        /// <summary>How well one argument block fits a parameter type (0: not at all).</summary>
        public static int CallCanCoerce(IntPtr skelvro, IntPtr block, Type t, TypeCode code)
        {
            if (block == IntPtr.Zero) return 0;
            if (Blocks.IsObjectRef(block)) return ReferenceScore(skelvro, block, t, code);
            if (Functions.IsFunction(block)) return typeof(Delegate).IsAssignableFrom(t) ? 1 : 0;
            int kind = Blocks.Kind(block);
            if (kind != Blocks.KindSimple && kind != Blocks.KindNested) return CanOpImplicit(skelvro, block, t, code);
            if (!Blocks.Fits(block)) return 0;

            Type e = t;
            if (t.IsByRef)
            {
                e = t.GetElementType();
                code = Type.GetTypeCode(e);
            }
            int rank = Blocks.Rank(block);
            int type = Blocks.ElementType(block);
            bool simple = kind == Blocks.KindSimple;
            bool character = simple && Blocks.IsCharType(type);
            int score = 0;
            if (e.IsArray)
            {
                if (e.GetArrayRank() != rank) return 0;
                e = e.GetElementType();
                code = Type.GetTypeCode(e);
                if (e == typeof(string))
                {
                    if (character) return 50;
                    if (simple) return 0;
                }
                else
                {
                    score = 10;
                }
            }
            else if (character && t == typeof(string))
            {
                if (rank > 1) return 0;
            }
            else if (code != TypeCode.Object && rank > 0)
            {
                return 0;
            }

            if (e == typeof(object) || e == typeof(Array)) return score + 4;
            if (simple) PrepareSimple(skelvro, block);

            int rule = ElementRule(skelvro, block, t, e, code);
            return score + (rule != 0 ? rule : CanOpImplicit(skelvro, block, t, code));
        }

        static int ElementRule(IntPtr skelvro, IntPtr block, Type t, Type e, TypeCode code)
        {
            Class cls = ClassOf(Blocks.ElementType(block));
            int rank = Blocks.Rank(block);
            switch (cls)
            {
                case Class.None: return 0;
                case Class.Character:
                    if (e.IsArray) return 0;
                    if (rank == 0) return code == TypeCode.Char ? 200 : 0;
                    if (rank == 1) return code == TypeCode.String ? 150 : code == TypeCode.Char ? 200 : 0;
                    return 0;
                case Class.Nested:
                    if (rank == 0) return CallCanCoerce(skelvro, Blocks.Item(block, 0), t);
                    Type array = t.IsByRef ? t.GetElementType() : t;
                    if (array.IsArray && Blocks.Bound(block) > 0)
                        return CallCanCoerce(skelvro, Blocks.Item(block, 0), array.GetElementType());
                    return 0;
            }
            foreach (Rule r in table[cls])
            {
                switch (r.Test)
                {
                    case Target.Enumeration:
                        if (e.IsEnum) return r.Score;
                        break;
                    case Target.Dec128:
                        if (e == typeof(Dec128)) return r.Score;
                        break;
                    case Target.Byte0to255:
                        if (code == TypeCode.Byte) return AllBytes(block) ? r.Score : 0;
                        break;
                    default:
                        foreach (TypeCode c in r.Codes)
                            if (c == code) return r.Score;
                        break;
                }
            }
            return 0;
        }

        static bool AllBytes(IntPtr block)
        {
            long n = (long)Blocks.Bound(block);
            for (long i = 0; i < n; i++)
            {
                short v = Blocks.Int16(block, i);
                if (v < 0 || v > 255) return false;
            }
            return true;
        }

        // An object reference against a parameter type.
        static int ReferenceScore(IntPtr skelvro, IntPtr block, Type t, TypeCode code)
        {
            object o = PockConversion.ObjectOfReference(skelvro, block);
            Type e = t.IsByRef ? t.GetElementType() : t;
            if ((t.IsByRef || t.IsArray) && o is ByRef) return 200;
            if (o == null) return code == TypeCode.Object ? 200 : 0;
            if (e.IsInstanceOfType(o)) return e == typeof(object) ? 4 : 200;
            if (CanOpImplicit(skelvro, block, e, code) != 0) return 2;
            if (!e.IsEnum && code == TypeCode.Int32 && o is Enum) return 75;
            return 0;
        }

        // ---- implicit conversion operators --------------------------------------

        // Types whose operators this thread is trying, innermost last.
        [ThreadStatic] static List<Type> trying;

        static bool Enter(Type t)
        {
            if (trying == null) trying = new List<Type>();
            if (trying.Contains(t)) return false;
            trying.Add(t);
            return true;
        }

        static void Leave(Type t) { trying.Remove(t); }

        /// <summary>The public static and instance methods of T named
        /// "op_Implicit" that return T.</summary>
        public static MethodInfo[] GetOpImplicits(Type t) { return Operators(t, t, "op_Implicit"); }

        /// <summary>The methods of S named "op_Explicit" that return T.</summary>
        public static MethodInfo[] GetOpExplicits(Type s, Type t) { return Operators(s, t, "op_Explicit"); }

        static MethodInfo[] Operators(Type owner, Type result, string name)
        {
            List<MethodInfo> r = new List<MethodInfo>();
            foreach (MethodInfo m in owner.GetMethods(BindingFlags.Public | BindingFlags.Static | BindingFlags.Instance))
                if (m.Name == name && m.ReturnType == result) r.Add(m);
            return r.ToArray();
        }

        // For an object: the target's operator taking exactly the object's
        // type; failing that, an operator declared on the object's own type
        // that takes that type and returns the target.
        static MethodInfo OperatorFor(Type t, object o)
        {
            Type own = o.GetType();
            foreach (MethodInfo m in GetOpImplicits(t))
            {
                ParameterInfo[] ps = m.GetParameters();
                if (ps.Length == 1 && ps[0].ParameterType == own) return m;
            }
            foreach (MethodInfo m in Operators(own, t, "op_Implicit"))
            {
                ParameterInfo[] ps = m.GetParameters();
                if (ps.Length == 1 && ps[0].ParameterType == own) return m;
            }
            return null;
        }

        /// <summary>2 when an implicit operator of T converts the block, else 0.</summary>
        public static int CanOpImplicit(IntPtr skelvro, IntPtr block, Type t, TypeCode code)
        {
            if (block == IntPtr.Zero) return 0;
            if (t.IsByRef) t = t.GetElementType();
            if (!Enter(t)) return 0;
            try
            {
                if (Blocks.IsObjectRef(block))
                {
                    object o = PockConversion.ObjectOfReference(skelvro, block);
                    return o != null && OperatorFor(t, o) != null ? 2 : 0;
                }
                MethodInfo[] ops = GetOpImplicits(t);
                if (ops.Length == 0) return 0;
                using (LocalRef local = new LocalRef(skelvro))
                {
                    local.HoldBorrowed(block);
                    return FindMatch(skelvro, ops, local.Address, false) >= 0 ? 2 : 0;
                }
            }
            finally
            {
                Leave(t);
            }
        }

        /// <summary>The block converted to T by one of T's implicit operators
        /// (for an object: the operator taking the object's type); null when
        /// none applies.</summary>
        public static object CallOpImplicit(IntPtr skelvro, Type t, IntPtr block)
        {
            if (block == IntPtr.Zero || t == null) return null;
            if (t.IsByRef) t = t.GetElementType();
            if (!Enter(t)) return null;
            try
            {
                if (Blocks.IsObjectRef(block))
                {
                    object o = PockConversion.ObjectOfReference(skelvro, block);
                    if (o == null) return null;
                    MethodInfo m = OperatorFor(t, o);
                    return m == null ? null : m.Invoke(m.IsStatic ? null : o, new object[] { o });
                }
                MethodInfo[] ops = GetOpImplicits(t);
                if (ops.Length == 0) return null;
                using (LocalRef local = new LocalRef(skelvro))
                {
                    local.HoldBorrowed(block);
                    int i = FindMatch(skelvro, ops, local.Address, false);
                    if (i < 0) return null;
                    object[] args = CoerceParameters(skelvro, ops[i], local.Address);
                    return ops[i].Invoke(null, args);
                }
            }
            finally
            {
                Leave(t);
            }
        }

        // ---- conversion of the arguments ----------------------------------------

        /// <summary>The chosen candidate's argument array from the local's block.</summary>
        public static object[] CoerceParameters(IntPtr skelvro, MethodBase candidate, IntPtr local)
        {
            ParameterInfo[] ps = Parameters(candidate);
            IntPtr block = Held(local);
            if (block != IntPtr.Zero && Blocks.IsObjectRef(block))
                return new object[] { ReferenceArgument(skelvro, block, ps.Length > 0 ? ps[0].ParameterType : typeof(object)) };

            object[] args = new object[ps.Length];
            for (int k = 0; k < ps.Length; k++)
            {
                block = Held(local);  // the host may have moved it
                if (IsNestedList(block))
                    args[k] = PockConversion.PockToType(skelvro, Blocks.Item(block, k), -1, ps[k].ParameterType);
                else
                    args[k] = PockConversion.PockToType(skelvro, block, k, ps[k].ParameterType);
            }
            return args;
        }

        // A lone object argument: a ByRef gives its value; an object that is not
        // of the parameter's type goes through its implicit conversion, an
        // enumeration value to an Int32 parameter through its number.
        static object ReferenceArgument(IntPtr skelvro, IntPtr block, Type p)
        {
            object o = PockConversion.ObjectOfReference(skelvro, block);
            ByRef byref = o as ByRef;
            if (byref != null) return byref.Value;
            Type e = p.IsByRef ? p.GetElementType() : p;
            if (o == null || e.IsInstanceOfType(o)) return o;
            object converted = CallOpImplicit(skelvro, e, block);
            if (converted != null) return converted;
            if (o is Enum && Type.GetTypeCode(e) == TypeCode.Int32) return Convert.ToInt32(o);
            return o;
        }

        /// <summary>The by-reference list: one entry per argument, set to the
        /// Kelvro.ByRef object that the argument names.</summary>
        public static ByRef[] SaveByRefs(IntPtr skelvro, IntPtr local)
        {
            IntPtr block = Held(local);
            if (block == IntPtr.Zero) return new ByRef[0];
            if (Blocks.IsObjectRef(block))
                return new ByRef[] { PockConversion.ObjectOfReference(skelvro, block) as ByRef };
            if (!IsNestedList(block)) return new ByRef[1];
            long n = (long)Blocks.Bound(block);
            ByRef[] list = new ByRef[n];
            for (long k = 0; k < n; k++)
            {
                IntPtr item = Blocks.Item(Held(local), k);
                if (item != IntPtr.Zero && Blocks.IsObjectRef(item))
                    list[k] = PockConversion.ObjectOfReference(skelvro, item) as ByRef;
            }
            return list;
        }

        /// <summary>Each set entry takes the value the call left at its position.</summary>
        public static void FillByRefs(ByRef[] list, object[] arguments)
        {
            if (list == null || arguments == null) return;
            for (int k = 0; k < list.Length && k < arguments.Length; k++)
                if (list[k] != null) list[k].Value = arguments[k];
        }
    }

    /// <summary>Function representations: the interpreter's blocks that stand
    /// for a defined function.</summary>
    public static class Functions
    {
        const int Indirect = 9, Function = 3, FunctionMark = 20805;

        /// <summary>Follows indirection blocks (kind 9, the next block's address
        /// in the first data word) and tells whether the last block is a
        /// function representation (kind 3, or the low header bits 20805).</summary>
        public static bool IsFunction(IntPtr b)
        {
            while (b.ToInt64() >= 512 && (Marshal.ReadInt64(b, 8) & 15) == Indirect) b = Marshal.ReadIntPtr(b, 16);
            if (b.ToInt64() < 512) return false;
            long header = Marshal.ReadInt64(b, 8);
            return (header & 15) == Function || (header & 0xFFFF) == FunctionMark;
        }
    }
}
