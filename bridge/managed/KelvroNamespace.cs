// One exported APL class: its type builder, the runtime fields every
// instance and class uses to reach the engine ("$ToKelvro", "$idx"), the
// constructor and class-constructor bodies that bind to the engine, and the
// class's finishing. Members are in ExportMembers.cs. Each class records the
// methods it defines, so that a class of the export derived from it finds its
// base methods ("$BASE" companions): a type builder cannot be asked for them
// before it is created.
//
// Open case kept: a class based on System.ValueType gets no "$idx" while
// "$get_idx" reads it, so declaring one fails (written, handle 0).
// Tested by tests/bridge/bridge_export_test.cpp.
using System;
using System.Collections;
using System.Collections.Generic;
using System.Reflection;
using System.Reflection.Emit;

namespace KelvroBridge
{
    public partial class KelvroNamespace
    {
        public TypeBuilder _TypeBuilder;
        public Hashtable _PropDictionary = new Hashtable();
        public string _Name;
        public FieldBuilder _ToKelvroBuilder;
        public FieldBuilder _idxBuilder;
        public MethodBuilder _get_idx;
        public MethodBuilder _InitializeInstanceFields;
        public MethodBuilder _InitializeSharedFields;
        public AssemblyBuilder _AssemblyBuilder;
        public long _ptrs;
        public int _idxTemplate;
        public int _debug;
        public int _dynamic;
        public Assembly[] _assemblies;
        public Hashtable _NamespaceDictionary;
        public IntPtr skelvro;
        public ArrayList _EventTypes = new ArrayList();
        public ArrayList _InitializedInstanceFields = new ArrayList();
        public ArrayList _InitializedSharedFields = new ArrayList();
        public int _HasConstructor, _HasClassConstructor, _HasDefaultMember;
        public int _nsr_flags;

        // The parameterless constructor, and every method with its parameter
        // types in order of definition, for classes of the export derived
        // from this one: a type builder cannot be asked for its members
        // before it is created.
        ConstructorBuilder defaultConstructor;
        readonly List<KeyValuePair<MethodBuilder, Type[]>> definedMethods = new List<KeyValuePair<MethodBuilder, Type[]>>();
        readonly KelvroWorkspace workspace;

        static readonly ConstructorInfo engineConstructor = typeof(ToKelvro).GetConstructor(
            new Type[] { typeof(Assembly), typeof(string), typeof(int), typeof(Type), typeof(string), typeof(string) });
        static readonly ConstructorInfo boundConstructor = typeof(ToKelvro).GetConstructor(
            new Type[] { typeof(IntPtr), typeof(IntPtr), typeof(int), typeof(int) });
        static readonly MethodInfo executingAssembly = typeof(Assembly).GetMethod("GetExecutingAssembly");
        static readonly MethodInfo instanceCreate = typeof(ToKelvro).GetMethod("InstanceCreate");
        static readonly MethodInfo initializeInstanceField = typeof(ToKelvro).GetMethod("InitializeInstanceField");
        static readonly MethodInfo initializeSharedField = typeof(ToKelvro).GetMethod("InitializeSharedField");

        public bool IsInterface { get { return (_nsr_flags & (int)ExportRecords.InterfaceClass) != 0; } }
        public bool IsValueType { get { return _TypeBuilder.BaseType == typeof(ValueType); } }

        /// <summary>Public (top level) or nested-public; a value type also
        /// sealed and of sequential layout; a top-level interface also
        /// interface and abstract.</summary>
        public static TypeAttributes TypeAttributesFor(bool nested, bool isInterface, Type baseType)
        {
            TypeAttributes a = nested ? TypeAttributes.NestedPublic : TypeAttributes.Public;
            if (baseType == typeof(ValueType)) a |= TypeAttributes.Sealed | TypeAttributes.SequentialLayout;
            if (isInterface && !nested) a |= TypeAttributes.Interface | TypeAttributes.Abstract;
            return a;
        }

        KelvroNamespace(KelvroWorkspace workspace, TypeBuilder type, IntPtr classRecord, int number, string name, int debug,
                        Assembly[] assemblies)
        {
            this.workspace = workspace;
            skelvro = workspace.skelvro;
            _TypeBuilder = type;
            _Name = name;
            _AssemblyBuilder = workspace._AssemblyBuilder;
            _ptrs = workspace._ptrs;
            _idxTemplate = number;
            _debug = debug;
            _dynamic = workspace._save != 0 ? 0 : 1;
            _NamespaceDictionary = workspace._NamespaceDictionary;
            _nsr_flags = (int)ExportRecords.Long(classRecord, ExportRecords.ClassFlags);
            _assemblies = assemblies;

            if (!IsInterface && !IsValueType)
            {
                _ToKelvroBuilder = type.DefineField("$ToKelvro", typeof(ToKelvro), FieldAttributes.Private | FieldAttributes.Static);
                _idxBuilder = type.DefineField("$idx", typeof(int), FieldAttributes.Private);
            }
            if (!IsInterface)
            {
                _get_idx = DefineMethod("$get_idx", MethodAttributes.Private | MethodAttributes.Virtual | MethodAttributes.HideBySig,
                                        typeof(int), Type.EmptyTypes);
                if (_idxBuilder == null) throw new InvalidOperationException("The value type " + name + " has no \"$idx\" field");
                ILGenerator il = _get_idx.GetILGenerator();
                il.Emit(OpCodes.Ldarg_0);
                il.Emit(OpCodes.Ldfld, _idxBuilder);
                il.Emit(OpCodes.Ret);
                _InitializeInstanceFields = DefineMethod("$InitializeInstanceFields", MethodAttributes.Private | MethodAttributes.HideBySig,
                                                         typeof(void), Type.EmptyTypes);
                _InitializeSharedFields = DefineMethod("$InitializeSharedFields",
                                                       MethodAttributes.Private | MethodAttributes.Static | MethodAttributes.HideBySig,
                                                       typeof(void), Type.EmptyTypes);
            }
            Host.WriteInfo(skelvro, 1, "Declared Type " + name);
        }

        /// <summary>Attaches the class record's interfaces and attributes and
        /// the named interfaces to a new type, and makes its namespace.</summary>
        internal static KelvroNamespace Declare(KelvroWorkspace workspace, TypeBuilder type, IntPtr classLocal, int number, string name,
                                                string interfaces, int debug, Assembly[] assemblies)
        {
            IntPtr skelvro = workspace.skelvro;
            IntPtr info = ExportRecords.Word(ExportRecords.Held(classLocal), ExportRecords.ClassInfo);
            AddInterfaceImplementations(skelvro, type, ExportRecords.Word(info, ExportRecords.InfoInterfaces));
            ExportSupport.AttachAttributes(skelvro, assemblies, ExportRecords.Word(info, ExportRecords.InfoAttributes), null,
                                           type.SetCustomAttribute);
            foreach (string one in (interfaces ?? "").Split(','))
            {
                if (one.Length == 0) continue;
                Type found = Assemblies._IsType(assemblies, one);
                if (found == null) ExportSupport.Error(skelvro, 1, "Interface \"" + one + "\" not found");
                else type.AddInterfaceImplementation(found);
            }
            KelvroNamespace ns = new KelvroNamespace(workspace, type, ExportRecords.Held(classLocal), number, name, debug, assemblies);
            workspace._NamespaceDictionary[name] = ns;
            return ns;
        }

        // Each interface node's identifier, turned into a type by the host.
        static void AddInterfaceImplementations(IntPtr skelvro, TypeBuilder type, IntPtr first)
        {
            foreach (IntPtr node in ExportRecords.Nodes(skelvro, first))
            {
                try
                {
                    long handle = HostNative.IKelvroObjects_InterfaceTypeOf(Interfaces.Objects(skelvro),
                                                                             ExportRecords.Word(node, ExportRecords.InterfaceId));
                    type.AddInterfaceImplementation((Type)Handles.GetSavedObject(handle));
                }
                catch (Exception)
                {
                    Host.WriteError(skelvro, 1, "Error referencing interface");
                }
            }
        }

        /// <summary>Declares a class nested in this one.</summary>
        public KelvroNamespace AddNamespace(IntPtr classLocal, int number, string name, string baseName, string interfaces,
                                            long asmList, int debug)
        {
            KelvroNamespace known = _NamespaceDictionary[name] as KelvroNamespace;
            if (known != null) return known;
            Assembly[] assemblies = Assemblies.FilterDynamicAssemblies(asmList, _AssemblyBuilder, _dynamic != 0);
            bool isInterface = (ExportRecords.Long(ExportRecords.Held(classLocal), ExportRecords.ClassFlags) & ExportRecords.InterfaceClass) != 0;
            Type baseType = typeof(object);
            if (!string.IsNullOrEmpty(baseName))
            {
                baseType = Assemblies._IsType(asmList, baseName);
                if (baseType == null) ExportSupport.Error(skelvro, 1, "Base Type \"" + baseName + "\" not found");
            }
            TypeBuilder type = _TypeBuilder.DefineNestedType(ExportSupport.LastName(name), TypeAttributesFor(true, isInterface, baseType), baseType);
            return Declare(workspace, type, classLocal, number, name, interfaces, debug, assemblies);
        }

        // ---- bodies that bind to the engine ------------------------------

        /// <summary>With the engine loaded by the class itself: "$ToKelvro" =
        /// new ToKelvro(this assembly, class name, debug, type, function, null),
        /// then the shared field initialisers. Bound to a running interpreter:
        /// nothing.</summary>
        void EmitClassConstructorBody(ILGenerator il, string function)
        {
            if (_ptrs == 0)
            {
                il.Emit(OpCodes.Call, executingAssembly);
                il.Emit(OpCodes.Ldstr, _Name);
                il.Emit(OpCodes.Ldc_I4, _debug);
                ForwardingBody.EmitType(il, _TypeBuilder);
                ForwardingBody.EmitString(il, function);
                il.Emit(OpCodes.Ldnull);
                il.Emit(OpCodes.Newobj, engineConstructor);
                il.Emit(OpCodes.Stsfld, _ToKelvroBuilder);
                il.Emit(OpCodes.Call, _InitializeSharedFields);
            }
            il.Emit(OpCodes.Ret);
        }

        /// <summary>Bound to a running interpreter, "$ToKelvro" first gets a
        /// ToKelvro for its interfaces and table; then the instance field
        /// initialisers; then "$idx" = the engine's new instance.</summary>
        void EmitConstructorBody(ILGenerator il)
        {
            if (_ptrs != 0)
            {
                il.Emit(OpCodes.Ldc_I8, skelvro.ToInt64());
                il.Emit(OpCodes.Conv_I);
                il.Emit(OpCodes.Ldc_I8, _ptrs);
                il.Emit(OpCodes.Conv_I);
                il.Emit(OpCodes.Ldc_I4, _idxTemplate);
                il.Emit(OpCodes.Ldc_I4, _debug);
                il.Emit(OpCodes.Newobj, boundConstructor);
                il.Emit(OpCodes.Stsfld, _ToKelvroBuilder);
            }
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Call, _InitializeInstanceFields);
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Ldsfld, _ToKelvroBuilder);
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Ldnull);
            il.Emit(OpCodes.Callvirt, instanceCreate);
            il.Emit(OpCodes.Stfld, _idxBuilder);
        }

        /// <summary>A method of this class, recorded for the classes of the
        /// export derived from it.</summary>
        MethodBuilder DefineMethod(string name, MethodAttributes attributes, Type result, Type[] types)
        {
            MethodBuilder m = _TypeBuilder.DefineMethod(name, attributes, result, types);
            definedMethods.Add(new KeyValuePair<MethodBuilder, Type[]>(m, types ?? Type.EmptyTypes));
            return m;
        }

        /// <summary>The first method this class defined with that name and
        /// parameter types; with `inherited` only what a derived class
        /// inherits (instance and not private).</summary>
        MethodBuilder DefinedMethod(string name, Type[] types, bool inherited)
        {
            foreach (KeyValuePair<MethodBuilder, Type[]> d in definedMethods)
            {
                MethodBuilder m = d.Key;
                if (m.Name != name || !SameTypes(d.Value, types)) continue;
                if (inherited && (m.IsStatic || m.IsPrivate)) continue;
                return m;
            }
            return null;
        }

        // Parameter types compare by what they are: the by-reference or array
        // form of a class still being built is a new object at each request.
        static bool SameTypes(Type[] a, Type[] b)
        {
            if (a.Length != b.Length) return false;
            for (int i = 0; i < a.Length; i++)
                if (!SameType(a[i], b[i])) return false;
            return true;
        }

        static bool SameType(Type a, Type b)
        {
            if ((object)a == (object)b) return true;
            if (a == null || b == null || !a.HasElementType || !b.HasElementType) return false;
            if (a.IsByRef != b.IsByRef || a.IsPointer != b.IsPointer || a.IsArray != b.IsArray) return false;
            if (a.IsArray && a.GetArrayRank() != b.GetArrayRank()) return false;
            return SameType(a.GetElementType(), b.GetElementType());
        }

        /// <summary>The class of this export whose type builder it is, or null.</summary>
        KelvroNamespace NamespaceOf(Type type)
        {
            foreach (object o in _NamespaceDictionary.Values)
            {
                KelvroNamespace ns = (KelvroNamespace)o;
                if (ns._TypeBuilder == type) return ns;
            }
            return null;
        }

        // The parameterless instance constructor of the base type (public or
        // not), or null when it has none.
        ConstructorInfo BaseDefaultConstructor()
        {
            Type baseType = _TypeBuilder.BaseType;
            if (baseType == null) return null;
            if (baseType is TypeBuilder)
            {
                KelvroNamespace ns = NamespaceOf(baseType);
                return ns == null ? null : ns.defaultConstructor;
            }
            return baseType.GetConstructor(BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic, null,
                                           Type.EmptyTypes, null);
        }

        /// <summary>The base type's method of that name and parameter types,
        /// as reflection finds it on a finished base: any method the base
        /// declares (any visibility, static or instance), or an instance
        /// method it inherits. A class of this export is searched in what it
        /// defined, finished or not, and then its own base. Null when there is
        /// none, or when the chain reaches a type being built outside this
        /// export, which cannot be asked.</summary>
        MethodInfo BaseMethod(string name, Type[] types)
        {
            bool direct = true;
            for (Type t = _TypeBuilder.BaseType; t != null; t = t.BaseType, direct = false)
            {
                if (!(t is TypeBuilder))
                {
                    BindingFlags flags = BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Instance;
                    if (direct) flags |= BindingFlags.Static;
                    MethodInfo m = t.GetMethod(name, flags, null, types, null);
                    return m != null && (direct || !m.IsPrivate) ? m : null;
                }
                KelvroNamespace ns = NamespaceOf(t);
                if (ns == null) return null;
                MethodInfo own = ns.DefinedMethod(name, types, !direct);
                if (own != null) return own;
            }
            return null;
        }

        /// <summary>Completes the type: the missing constructors, the field
        /// initialisers, then the type and its event types.</summary>
        public int FinalizeNamespace()
        {
            try
            {
                if (!IsInterface)
                {
                    if (_HasConstructor == 0)
                    {
                        ConstructorBuilder c = _TypeBuilder.DefineConstructor(MethodAttributes.Public, CallingConventions.Standard, Type.EmptyTypes);
                        ILGenerator il = c.GetILGenerator();
                        if (!IsValueType)
                        {
                            ConstructorInfo baseConstructor = BaseDefaultConstructor();
                            if (baseConstructor != null)
                            {
                                il.Emit(OpCodes.Ldarg_0);
                                il.Emit(OpCodes.Call, baseConstructor);
                            }
                            EmitConstructorBody(il);
                        }
                        il.Emit(OpCodes.Ret);
                        defaultConstructor = c;
                    }
                    if (_HasClassConstructor == 0 && !IsValueType)
                        EmitClassConstructorBody(_TypeBuilder.DefineTypeInitializer().GetILGenerator(), null);
                    EmitInitializers(_InitializeInstanceFields.GetILGenerator(), _InitializedInstanceFields, true);
                    EmitInitializers(_InitializeSharedFields.GetILGenerator(), _InitializedSharedFields, false);
                }
                _TypeBuilder.CreateType();
                foreach (TypeBuilder t in _EventTypes) t.CreateType();
                Host.WriteInfo(skelvro, 1, "Emitted Type " + _Name);
                return 1;
            }
            catch (Exception e)
            {
                ExceptionSupport._DisplayException(skelvro, e, 0);
                return 0;
            }
        }

        void EmitInitializers(ILGenerator il, ArrayList fields, bool instance)
        {
            foreach (string field in fields)
            {
                il.Emit(OpCodes.Ldsfld, _ToKelvroBuilder);
                if (instance) il.Emit(OpCodes.Ldarg_0);
                ForwardingBody.EmitType(il, _TypeBuilder);
                il.Emit(OpCodes.Ldstr, field);
                il.Emit(OpCodes.Callvirt, instance ? initializeInstanceField : initializeSharedField);
            }
            il.Emit(OpCodes.Ret);
        }

        // ---- operations nothing calls -------------------------------------

        public void AddSerializationAttribute()
        {
            _TypeBuilder.SetCustomAttribute(KelvroWorkspace.Attribute<SerializableAttribute>());
        }

        public static void AddStructureLayoutAttribute(TypeBuilder type)
        {
            type.SetCustomAttribute(KelvroWorkspace.Attribute<System.Runtime.InteropServices.StructLayoutAttribute>(
                System.Runtime.InteropServices.LayoutKind.Sequential));
        }

        /// <summary>A private virtual "BaseConstructor" with the constructor's
        /// parameter types whose body runs that constructor on this object
        /// (abstract in an interface).</summary>
        public void AddBaseConstructor(ConstructorInfo baseConstructor)
        {
            ParameterInfo[] ps = baseConstructor.GetParameters();
            Type[] types = Array.ConvertAll(ps, p => p.ParameterType);
            MethodAttributes a = MethodAttributes.Private | MethodAttributes.Virtual | MethodAttributes.HideBySig;
            if (IsInterface) a |= MethodAttributes.Abstract;
            MethodBuilder m = DefineMethod("BaseConstructor", a, typeof(void), types);
            if (IsInterface) return;
            ILGenerator il = m.GetILGenerator();
            for (int k = 0; k <= types.Length; k++) il.Emit(OpCodes.Ldarg, (short)k);
            il.Emit(OpCodes.Call, baseConstructor);
            il.Emit(OpCodes.Ret);
        }

        public void AddSynchronization() { }
    }
}
