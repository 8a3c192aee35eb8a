// Delegates that call an interpreter function.
//
// For each delegate type a small target class is emitted once into a
// run-only dynamic assembly of the application domain (one module per
// class): its constructor makes a ToKelvro runtime object on a call-in table
// of the delegate's own, and its "Invoke", with the delegate's signature,
// forwards through ToKelvro.Call (ForwardingBody), so stack sections see the
// call's marker frame. When the function belongs to an interpreter instance
// that stands for a .NET object with a method of the function's name, the
// delegate is bound to that method instead.
//
// Mended fault: distinct delegate types whose names map to one class name
// ("A.B+C" and "A.B.C", or one full name in two assemblies) would share the
// first one's class and bind with the wrong signature. A class is reused only
// for the delegate type it was emitted for; another type gets the name with a
// number appended (the first keeps the plain name).
//
// Choice: emission takes a lock, so two threads asking for one type's class
// at once get the same class instead of defining its module twice.
//
// Each delegate pins its call-in table for the life of the process (the
// table's object is held by a handle never released). Tested by
// tests/bridge/managed/DelegateTest.cs and tests/bridge/bridge_delegates_test.cpp.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Reflection.Emit;
using KelvroBridge;

/// <summary>The dynamic assembly of the application domain that holds the
/// delegate target classes.</summary>
public static class KelvroDelegateAssembly
{
    public const string Name = "Kelvro APL Delegate Assembly";

    static readonly AssemblyBuilder _assembly =
        AppDomain.CurrentDomain.DefineDynamicAssembly(new AssemblyName(Name), AssemblyBuilderAccess.Run);

    public static AssemblyBuilder GetAssembly() { return _assembly; }
}

namespace KelvroBridge
{
    public static class DelegateFactory
    {
        public const string ClassPrefix = "KelvroDelegate_";

        // A class emitted for a delegate type, with the members the factory uses.
        sealed class TargetClass
        {
            public Type Type;
            public ConstructorInfo Constructor;
            public MethodInfo Invoke;
        }

        static readonly object gate = new object();
        static readonly Dictionary<Type, TargetClass> emitted = new Dictionary<Type, TargetClass>();
        static readonly HashSet<string> namesUsed = new HashSet<string>();

        /// <summary>Number of target classes emitted in this domain.</summary>
        public static int EmittedCount
        {
            get { lock (gate) return emitted.Count; }
        }

        /// <summary>"KelvroDelegate_" and the delegate type's printed full name
        /// with ".", "+", "[", "]" and "," turned into "_".</summary>
        public static string ClassName(Type delegateType)
        {
            char[] name = delegateType.ToString().ToCharArray();
            for (int i = 0; i < name.Length; i++)
                if (name[i] == '.' || name[i] == '+' || name[i] == '[' || name[i] == ']' || name[i] == ',') name[i] = '_';
            return ClassPrefix + new string(name);
        }

        /// <summary>A delegate for the function the local represents: its name
        /// block replaces the local's block (the local keeps it); null when the
        /// local holds no function.</summary>
        public static unsafe Delegate CreateDelegate(IntPtr skelvro, Type delegateType, IntPtr local)
        {
            long instance = 0, klass = 0;
            IntPtr memory = Interfaces.Memory(skelvro);
            IntPtr name = HostNative.IKelvroMemoryManager_FunctionNameOf(memory, local, (IntPtr)(&instance), (IntPtr)(&klass));
            if (name == IntPtr.Zero) return null;
            HostNative.IKelvroMemoryManager_ReleaseLocal(memory, local);
            System.Runtime.InteropServices.Marshal.WriteIntPtr(local, name);
            return CreateNamedDelegate(skelvro, instance, klass, delegateType, PockConversion.PockToString(name));
        }

        /// <summary>A delegate for the function representation block (the
        /// caller's), held in a registered local meanwhile.</summary>
        public static Delegate FromBlock(IntPtr skelvro, Type delegateType, IntPtr block)
        {
            using (LocalRef local = new LocalRef(skelvro))
            {
                local.HoldBorrowed(block);
                return CreateDelegate(skelvro, delegateType, local.Address);
            }
        }

        /// <summary>A delegate from the [instance, class, name] array that the
        /// find phase of a delegate constructor builds.</summary>
        public static Delegate CreateDelegate(IntPtr skelvro, Type delegateType, object[] instanceClassName)
        {
            return CreateNamedDelegate(skelvro, Convert.ToInt64(instanceClassName[0]), Convert.ToInt64(instanceClassName[1]),
                                       delegateType, (string)instanceClassName[2]);
        }

        /// <summary>A delegate of the type that calls the function: bound to the
        /// method of that name of the instance's .NET object when there is one
        /// (null, with two error lines, when it does not fit the delegate),
        /// else to a new object of the type's target class.</summary>
        public static Delegate CreateNamedDelegate(IntPtr skelvro, long instance, long klass, Type delegateType, string function)
        {
            MethodInfo invoke = delegateType.GetMethod("Invoke");
            if (instance != 0)
            {
                object target = Handles.GetSavedObject(
                    HostNative.IKelvroObjects_InstanceObject(Interfaces.Objects(skelvro), instance));
                if (target != null)
                {
                    string method = function.Substring(function.LastIndexOf('.') + 1);
                    MethodInfo first = FirstMethod(target.GetType(), method);
                    if (first != null)
                    {
                        try
                        {
                            return Delegate.CreateDelegate(delegateType, target, method);
                        }
                        catch (Exception e)
                        {
                            Host.WriteError(skelvro, 0, e.Message);
                            Host.WriteError(skelvro, 1, "Signature " + first + " does not match target " +
                                                            (invoke != null ? invoke.ToString() : "."));
                            return null;
                        }
                    }
                }
            }
            TargetClass cls = Emit(delegateType, invoke);
            IntPtr table = GetDelegateThunks(skelvro);
            object forwarder = cls.Constructor.Invoke(new object[] { skelvro, table, (int)klass, (int)instance, function });
            return Delegate.CreateDelegate(delegateType, forwarder, cls.Invoke);
        }

        static MethodInfo FirstMethod(Type type, string name)
        {
            foreach (MethodInfo m in type.GetMethods(BindingFlags.Public | BindingFlags.Static | BindingFlags.Instance))
                if (m.Name == name) return m;
            return null;
        }

        /// <summary>The target class of the delegate type (emitted on first use).</summary>
        public static Type CreateDelegateType(Type delegateType)
        {
            return Emit(delegateType, delegateType.GetMethod("Invoke")).Type;
        }

        /// <summary>A call-in table of its own for one delegate: a new
        /// ToKelvroDelegates on the interfaces, pinned for the life of the process.</summary>
        public static IntPtr GetDelegateThunks(IntPtr skelvro)
        {
            long table = new ToKelvroDelegates(skelvro).GetThunksAndStick();
            if (table == 0) throw new InvalidOperationException("the host returned no call-in table");
            return new IntPtr(table);
        }

        static TargetClass Emit(Type delegateType, MethodInfo invoke)
        {
            if (invoke == null || !typeof(Delegate).IsAssignableFrom(delegateType))
                throw new ArgumentException("Not a delegate type: " + delegateType);
            lock (gate)
            {
                TargetClass found;
                if (emitted.TryGetValue(delegateType, out found)) return found;
                string name = ClassName(delegateType);
                for (int n = 2; namesUsed.Contains(name); n++) name = ClassName(delegateType) + "_" + n;
                TargetClass made = Define(name, invoke);
                namesUsed.Add(name);
                emitted.Add(delegateType, made);
                return made;
            }
        }

        // public class <name> { ToKelvro $ToKelvro; int $inst; string $FnName; int $cls;
        //   public <name>(IntPtr interfaces, IntPtr table, int cls, int inst, string fn);
        //   protected R Invoke(<the delegate's parameters>); }
        static TargetClass Define(string name, MethodInfo invoke)
        {
            ModuleBuilder module = KelvroDelegateAssembly.GetAssembly().DefineDynamicModule(name + "_Module");
            TypeBuilder tb = module.DefineType(name, TypeAttributes.Public | TypeAttributes.Class, typeof(object));
            FieldBuilder runtime = tb.DefineField("$ToKelvro", typeof(ToKelvro), FieldAttributes.Private);
            FieldBuilder inst = tb.DefineField("$inst", typeof(int), FieldAttributes.Private);
            FieldBuilder fn = tb.DefineField("$FnName", typeof(string), FieldAttributes.Private);
            tb.DefineField("$cls", typeof(int), FieldAttributes.Private);

            Type[] ctorTypes = { typeof(IntPtr), typeof(IntPtr), typeof(int), typeof(int), typeof(string) };
            ConstructorBuilder ctor = MethodDefinitions.DefineConstructor(tb, ctorTypes);
            ILGenerator il = ctor.GetILGenerator();
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Call, typeof(object).GetConstructor(Type.EmptyTypes));
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Ldarg_1);
            il.Emit(OpCodes.Ldarg_2);
            il.Emit(OpCodes.Ldarg_3);
            il.Emit(OpCodes.Ldc_I4_0);
            il.Emit(OpCodes.Newobj, typeof(ToKelvro).GetConstructor(
                new Type[] { typeof(IntPtr), typeof(IntPtr), typeof(int), typeof(int) }));
            il.Emit(OpCodes.Stfld, runtime);
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Ldarg_S, (byte)4);
            il.Emit(OpCodes.Stfld, inst);
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Ldarg_S, (byte)5);
            il.Emit(OpCodes.Stfld, fn);
            il.Emit(OpCodes.Ret);

            ParameterInfo[] ps = invoke.GetParameters();
            Type[] types = new Type[ps.Length];
            for (int i = 0; i < ps.Length; i++) types[i] = ps[i].ParameterType;
            MethodBuilder mb = MethodDefinitions.DefineFamily(tb, "Invoke", invoke.ReturnType, types);
            for (int i = 0; i < ps.Length; i++) mb.DefineParameter(i + 1, ps[i].Attributes, ps[i].Name);
            ForwardingBody.EmitBodyFromFields(mb.GetILGenerator(), runtime, fn, inst, types, invoke.ReturnType);

            Type created = tb.CreateType();
            return new TargetClass
            {
                Type = created,
                Constructor = created.GetConstructor(ctorTypes),
                Invoke = created.GetMethod("Invoke", BindingFlags.Instance | BindingFlags.NonPublic),
            };
        }
    }
}
