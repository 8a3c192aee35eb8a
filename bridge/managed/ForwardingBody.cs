// The IL that generated methods use to forward a call into the interpreter:
// push the ToKelvro runtime object, the function name, the property name (or
// null), the target number, the packed arguments and the expected result
// type; call ToKelvro.Call; then discard, unbox or pass on its result.
//
// Packing: no parameters give null, one parameter the argument itself (a
// value boxed), more an object array of all of them. A by-reference
// parameter passes the value it refers to, never the reference. Callers that
// need more (wrapping an argument, writing values back after the call)
// compose the pieces: a preparation hook per argument, and the result step
// separate from the return.
//
// The emitted call goes through ToKelvro.Call itself, so stack sections see
// its frame. Shared by the delegate target classes and the exported
// workspace's method bodies. Tested through tests/bridge (delegates).
using System;
using System.Reflection;
using System.Reflection.Emit;

namespace KelvroBridge
{
    /// <summary>Emits the argument pushes and result handling of a call
    /// forwarded through ToKelvro.Call.</summary>
    public static class ForwardingBody
    {
        static readonly MethodInfo callMethod = typeof(ToKelvro).GetMethod(
            "Call", new Type[] { typeof(string), typeof(string), typeof(int), typeof(object), typeof(Type) });
        static readonly MethodInfo typeFromHandle = typeof(Type).GetMethod("GetTypeFromHandle");
        static readonly MethodInfo changeType = typeof(Convert).GetMethod(
            "ChangeType", new Type[] { typeof(object), typeof(Type) });

        /// <summary>ToKelvro.Call(string function, string property, int target,
        /// object arguments, Type resultType).</summary>
        public static MethodInfo CallMethod { get { return callMethod; } }

        /// <summary>Pushes a string constant, or null.</summary>
        public static void EmitString(ILGenerator il, string text)
        {
            if (text == null) il.Emit(OpCodes.Ldnull);
            else il.Emit(OpCodes.Ldstr, text);
        }

        /// <summary>Pushes the Type object of a type (also of a type still being
        /// built), or null for no type and for void.</summary>
        public static void EmitType(ILGenerator il, Type type)
        {
            if (type == null || type == typeof(void))
            {
                il.Emit(OpCodes.Ldnull);
                return;
            }
            il.Emit(OpCodes.Ldtoken, type);
            il.Emit(OpCodes.Call, typeFromHandle);
        }

        /// <summary>Pushes argument number <paramref name="argument"/> (IL
        /// argument index, 0 being `this` in an instance method) as an object:
        /// a by-reference argument is dereferenced, a value is boxed.</summary>
        public static void EmitArgumentValue(ILGenerator il, int argument, Type parameterType)
        {
            EmitLoadArgument(il, argument);
            Type type = parameterType;
            if (type.IsByRef)
            {
                type = type.GetElementType();
                if (type.IsValueType || type.IsGenericParameter) il.Emit(OpCodes.Ldobj, type);
                else il.Emit(OpCodes.Ldind_Ref);
            }
            if (type.IsValueType || type.IsGenericParameter) il.Emit(OpCodes.Box, type);
        }

        /// <summary>Pushes the arguments as ToKelvro.Call takes them: null
        /// without parameters, the single argument itself with one (an array
        /// of one when <paramref name="alwaysArray"/>, as a property getter
        /// wants), an object array of all of them otherwise. <paramref name="firstArgument"/> is the IL index of the
        /// first parameter (1 in instance methods, 0 in static ones).
        /// <paramref name="prepare"/>, when given, pushes parameter k as an
        /// object in place of <see cref="EmitArgumentValue"/>.</summary>
        public static void EmitArguments(ILGenerator il, Type[] parameterTypes, int firstArgument, bool alwaysArray,
                                         Action<ILGenerator, int> prepare)
        {
            int n = parameterTypes.Length;
            Action<int> push = k =>
            {
                if (prepare != null) prepare(il, k);
                else EmitArgumentValue(il, firstArgument + k, parameterTypes[k]);
            };
            if (n == 0)
            {
                il.Emit(OpCodes.Ldnull);
                return;
            }
            if (n == 1 && !alwaysArray)
            {
                push(0);
                return;
            }
            il.Emit(OpCodes.Ldc_I4, n);
            il.Emit(OpCodes.Newarr, typeof(object));
            for (int k = 0; k < n; k++)
            {
                il.Emit(OpCodes.Dup);
                il.Emit(OpCodes.Ldc_I4, k);
                push(k);
                il.Emit(OpCodes.Stelem_Ref);
            }
        }

        /// <summary>Calls ToKelvro.Call; the stack holds the runtime object, the
        /// function name, the property name, the target and the arguments. The
        /// result type is pushed here.</summary>
        public static void EmitCall(ILGenerator il, Type resultType)
        {
            EmitType(il, resultType);
            il.Emit(OpCodes.Callvirt, callMethod);
        }

        /// <summary>Turns the object that Call left on the stack into the
        /// method's result: popped for void, unboxed for a value type (after
        /// Convert.ChangeType when <paramref name="convertValue"/>), checked and
        /// passed on for a reference type.</summary>
        public static void EmitResult(ILGenerator il, Type resultType, bool convertValue)
        {
            if (resultType == null || resultType == typeof(void))
            {
                il.Emit(OpCodes.Pop);
                return;
            }
            if (resultType.IsValueType || resultType.IsGenericParameter)
            {
                if (convertValue && !resultType.IsGenericParameter)
                {
                    EmitType(il, resultType);
                    il.Emit(OpCodes.Call, changeType);
                }
                il.Emit(OpCodes.Unbox_Any, resultType);
                return;
            }
            if (resultType != typeof(object)) il.Emit(OpCodes.Castclass, resultType);
        }

        /// <summary>A whole body: Call with the runtime object that
        /// <paramref name="loadRuntime"/> pushes and the target that
        /// <paramref name="loadTarget"/> pushes (an int), the arguments packed,
        /// the result handled, return.</summary>
        public static void EmitBody(ILGenerator il, Action<ILGenerator> loadRuntime, string function, string property,
                                    Action<ILGenerator> loadTarget, Type[] parameterTypes, int firstArgument,
                                    Type resultType)
        {
            loadRuntime(il);
            EmitString(il, function);
            EmitString(il, property);
            loadTarget(il);
            EmitArguments(il, parameterTypes, firstArgument, false, null);
            EmitCall(il, resultType);
            EmitResult(il, resultType, false);
            il.Emit(OpCodes.Ret);
        }

        /// <summary>The same, with the function name, target and runtime object
        /// read from fields of `this` (an instance method).</summary>
        public static void EmitBodyFromFields(ILGenerator il, FieldInfo runtime, FieldInfo function, FieldInfo target,
                                              Type[] parameterTypes, Type resultType)
        {
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Ldfld, runtime);
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Ldfld, function);
            il.Emit(OpCodes.Ldnull);
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Ldfld, target);
            EmitArguments(il, parameterTypes, 1, false, null);
            EmitCall(il, resultType);
            EmitResult(il, resultType, false);
            il.Emit(OpCodes.Ret);
        }

        static void EmitLoadArgument(ILGenerator il, int argument)
        {
            switch (argument)
            {
                case 0: il.Emit(OpCodes.Ldarg_0); break;
                case 1: il.Emit(OpCodes.Ldarg_1); break;
                case 2: il.Emit(OpCodes.Ldarg_2); break;
                case 3: il.Emit(OpCodes.Ldarg_3); break;
                default:
                    if (argument <= 255) il.Emit(OpCodes.Ldarg_S, (byte)argument);
                    else il.Emit(OpCodes.Ldarg, (short)argument);
                    break;
            }
        }
    }
}
