// The members of an exported APL class: functions (methods, constructors,
// class constructors, property accessors), fields and events, each turned
// into .NET members whose bodies forward to the engine through ToKelvro
// (ForwardingBody), and the count of a function's signatures that override
// virtual methods of a .NET type.
//
// Mended faults:
// - A by-reference parameter typed with a class of this export keeps its
//   by-reference type (ExportSupport.GetActiveType).
// - Methods and accessors of an interface are abstract and virtual, so a
//   class can implement them.
// - An event of an interface gets abstract virtual accessors and "Raise"
//   method and no field; its nested types never get abstract members.
// - A parameter without a type is System.Object, never System.Void.
// - "Raise" without a handler answers the default value of a value-type
//   result (null is no value of it).
// Choice: the body of an accessor or method reads its arguments from 0 and
// sends target 0 exactly when the method is static.
// Tested by tests/bridge/bridge_export_test.cpp and ExportEndToEnd.cs.
using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Reflection.Emit;
using System.Runtime.Serialization.Formatters.Binary;

namespace KelvroBridge
{
    /// <summary>A .NET signature of an exported function.</summary>
    public class FunctionDefinition
    {
        public string Name;
        public Type ReturnType;
        public Type[] ArgTypes;
        public string[] ArgNames;
        public MethodAttributes atts;

        /// <summary>A new array one longer, with this definition at its end.</summary>
        public FunctionDefinition[] Append(FunctionDefinition[] list)
        {
            FunctionDefinition[] r = new FunctionDefinition[(list == null ? 0 : list.Length) + 1];
            if (list != null) Array.Copy(list, r, list.Length);
            r[r.Length - 1] = this;
            return r;
        }
    }

    public static class MemberFlags
    {
        public const long Constructor = 2, Setter = 8, Getter = 16, Shared = 64, Protected = 128, WebMethod = 256,
                          ClassConstructor = 512, DefaultProperty = 2048, InterfaceMember = 0x200000,
                          VirtualGroup = 0x1000 | 0x8000 | 0x200000;
    }

    public partial class KelvroNamespace
    {
        const MethodAttributes Plain = MethodAttributes.Public | MethodAttributes.HideBySig;
        const MethodAttributes Accessor = Plain | MethodAttributes.SpecialName;

        static readonly ConstructorInfo byRefOfType = typeof(Kelvro.ByRef).GetConstructor(new Type[] { typeof(object), typeof(Type) });
        static readonly ConstructorInfo byRefOfFlags = typeof(Kelvro.ByRef).GetConstructor(new Type[] { typeof(object), typeof(int) });
        static readonly MethodInfo byRefValue = typeof(Kelvro.ByRef).GetProperty("Value").GetGetMethod();
        static readonly MethodInfo getTriggered = typeof(ToKelvro).GetMethod("GetTriggeredField");
        static readonly MethodInfo setTriggered = typeof(ToKelvro).GetMethod("SetTriggeredField");
        static readonly ConstructorInfo eventArgsConstructor = typeof(EventArgs).GetConstructor(Type.EmptyTypes);

        Type Resolve(IntPtr typeName, long flags, Type defaultType, string description)
        {
            return ExportSupport.GetActiveType(skelvro, _assemblies, _idxTemplate, _NamespaceDictionary, typeName, flags, defaultType,
                                               description, true);
        }

        /// <summary>"get_" or "set_" before the part after the last "." of a
        /// property name (unless it starts so already), the part before kept.</summary>
        public static string GetPropertyAccessorName(string name, bool setter)
        {
            int dot = name.LastIndexOf('.');
            string head = dot < 0 ? "" : name.Substring(0, dot + 1);
            string last = dot < 0 ? name : name.Substring(dot + 1);
            string prefix = setter ? "set_" : "get_";
            return head + (last.StartsWith(prefix) ? last : prefix + last);
        }

        /// <summary>The name with the part before its last "." replaced by the
        /// full name of the type it names (unchanged when none is found).</summary>
        public static string FullInterfaceName(Assembly[] assemblies, string name)
        {
            int dot = name.LastIndexOf('.');
            if (dot < 0) return name;
            Type t = InterfaceType(assemblies, name);
            return t == null ? name : t.FullName + name.Substring(dot);
        }

        static Type InterfaceType(Assembly[] assemblies, string name)
        {
            int dot = name.LastIndexOf('.');
            if (dot < 0) return null;
            string head = name.Substring(0, dot);
            return Assemblies._IsType(assemblies, head) ?? Type.GetType(head, false);
        }

        // ---- functions ----------------------------------------------------

        /// <summary>All overloads of a function: per signature node, one per
        /// property name of the list (or one without). Always 1.</summary>
        public int EmitFunctionOverloads(IntPtr functionLocal)
        {
            IntPtr symbol = ExportRecords.Held(functionLocal);
            string name = ExportRecords.SymbolName(symbol);
            IntPtr info = ExportRecords.Word(ExportRecords.Word(symbol, ExportRecords.SymbolDefinition), ExportRecords.FunctionNetInfo);
            long flags = ExportRecords.Long(info, ExportRecords.NetFlags);
            string kind = (flags & MemberFlags.ClassConstructor) != 0 ? "Class Constructor"
                        : (flags & MemberFlags.Constructor) != 0 ? "Constructor"
                        : (flags & MemberFlags.WebMethod) != 0 ? "WebMethod" : "Method";
            string what = kind + " \"" + name + "\"";
            Host.WriteInfo(skelvro, 2, "Compiling " + what);
            string properties = ExportRecords.Text(ExportRecords.Word(info, ExportRecords.NetPropertyNames));
            bool failed = false;
            foreach (IntPtr signature in ExportRecords.Nodes(skelvro, ExportRecords.Word(info, ExportRecords.NetSignatures)))
            {
                if (properties == null)
                {
                    failed |= !EmitFunctionOverload(info, signature, name, null);
                    continue;
                }
                foreach (string property in properties.Split(','))
                    failed |= !EmitFunctionOverload(info, signature, name, property);
            }
            if (failed) ExportSupport.Error(skelvro, 2, "Compiled " + what + " (With Errors)");
            else Host.WriteInfo(skelvro, 2, "Compiled " + what);
            return 1;
        }

        static string ExplicitName(IntPtr signature)
        {
            if (ExportRecords.Long(signature, ExportRecords.NodeFieldCount) != 3) return null;
            string name = ExportRecords.Text(ExportRecords.Word(signature, ExportRecords.SignatureName));
            return string.IsNullOrEmpty(name) ? null : name;
        }

        // The function's attribute list, used only when it is a list node.
        static IntPtr AttributeList(IntPtr info)
        {
            IntPtr first = ExportRecords.Word(info, ExportRecords.NetAttributes);
            return first != IntPtr.Zero && Blocks.Kind(first) == Blocks.KindRef ? first : IntPtr.Zero;
        }

        bool EmitFunctionOverload(IntPtr info, IntPtr signature, string aplName, string property)
        {
            try
            {
                long flags = ExportRecords.Long(info, ExportRecords.NetFlags);
                bool qualified = (flags & MemberFlags.InterfaceMember) != 0;
                string explicitName = ExplicitName(signature);
                string memberName = explicitName ?? property ?? aplName;
                if (qualified && (explicitName ?? property) != null) memberName = FullInterfaceName(_assemblies, memberName);

                ParameterRecord[] ps = ParameterRecord.Read(ExportRecords.Word(signature, ExportRecords.SignatureParameters));
                Type[] types = new Type[ps.Length];
                for (int k = 0; k < ps.Length; k++) types[k] = Resolve(ps[k].TypeName, ps[k].Flags, null, "Parameter");
                IntPtr resultNode = ExportRecords.Word(signature, ExportRecords.SignatureResult);
                Type result = Resolve(ExportRecords.Word(resultNode, ExportRecords.ResultTypeName), 0, typeof(void), "Result");
                IntPtr attributes = AttributeList(info);

                if ((flags & MemberFlags.ClassConstructor) != 0 && !IsInterface)
                {
                    ConstructorBuilder cc = _TypeBuilder.DefineTypeInitializer();
                    ExportSupport.AttachAttributes(skelvro, _assemblies, attributes, null, cc.SetCustomAttribute);
                    EmitClassConstructorBody(cc.GetILGenerator(), aplName);
                    _HasClassConstructor = 1;
                    return true;
                }
                if ((flags & MemberFlags.Constructor) != 0 && !IsInterface)
                {
                    ConstructorBuilder c = _TypeBuilder.DefineConstructor(MethodAttributes.Public, CallingConventions.Standard, types);
                    ExportSupport.AttachAttributes(skelvro, _assemblies, attributes, null, c.SetCustomAttribute);
                    for (int k = 0; k < ps.Length; k++)
                    {
                        ParameterBuilder p = c.DefineParameter(k + 1, ParameterAttributes.In, ps[k].Name);
                        ExportSupport.AttachAttributes(skelvro, _assemblies, attributes, ps[k].Name, p.SetCustomAttribute);
                    }
                    ILGenerator il = c.GetILGenerator();
                    EmitConstructorBody(il);
                    EmitForwardingBody(il, aplName, null, false, false, types, ps, typeof(void));
                    _HasConstructor = 1;
                    if (types.Length == 0) defaultConstructor = c;
                    return true;
                }

                bool accessor = (flags & (MemberFlags.Setter | MemberFlags.Getter)) != 0;
                bool isVirtual = (flags & MemberFlags.VirtualGroup) != 0;
                string methodName;
                MethodAttributes atts;
                if (accessor)
                {
                    methodName = explicitName ?? GetPropertyAccessorName(memberName, (flags & MemberFlags.Setter) != 0);
                    atts = isVirtual ? Accessor | MethodAttributes.Virtual : Accessor;
                }
                else
                {
                    methodName = memberName;
                    if ((flags & MemberFlags.Protected) != 0) atts = MethodAttributes.Family | MethodAttributes.Virtual | MethodAttributes.HideBySig;
                    else if (isVirtual) atts = Plain | MethodAttributes.Virtual;
                    else if ((flags & MemberFlags.Shared) != 0) atts = MethodAttributes.Public | MethodAttributes.Static;
                    else atts = Plain;
                }
                // An interface's members are abstract, and virtual so that a
                // class can implement them.
                if (IsInterface) atts |= MethodAttributes.Abstract | MethodAttributes.Virtual;
                MethodBuilder m = DefineMethod(methodName, atts, result, types);

                if (accessor && !qualified)
                {
                    string propertyName = property ?? aplName;
                    PropertyBuilder pb = _PropDictionary[propertyName] as PropertyBuilder;
                    if (pb == null)
                    {
                        pb = _TypeBuilder.DefineProperty(propertyName, PropertyAttributes.None, result, types);
                        _PropDictionary[propertyName] = pb;
                    }
                    if ((flags & MemberFlags.Getter) != 0)
                    {
                        pb.SetGetMethod(m);
                        Host.WriteInfo(skelvro, 3, "Property get function for " + propertyName);
                    }
                    else
                    {
                        pb.SetSetMethod(m);
                        Host.WriteInfo(skelvro, 3, "Property set function for " + propertyName);
                    }
                    if ((flags & MemberFlags.DefaultProperty) != 0 && _HasDefaultMember == 0)
                    {
                        _TypeBuilder.SetCustomAttribute(KelvroWorkspace.Attribute<DefaultMemberAttribute>(propertyName));
                        _HasDefaultMember = 1;
                    }
                }
                if (!IsInterface && (atts & MethodAttributes.Virtual) != 0) AddBaseCompanion(methodName, atts, result, types);
                ExportSupport.AttachAttributes(skelvro, _assemblies, attributes, null, m.SetCustomAttribute);
                if ((flags & MemberFlags.WebMethod) != 0) m.SetCustomAttribute(WebMethodAttribute());
                if (qualified)
                {
                    Type iface = InterfaceType(_assemblies, methodName);
                    MethodInfo target = iface == null ? null : iface.GetMethod(ExportSupport.LastName(methodName), types);
                    if (target != null) _TypeBuilder.DefineMethodOverride(m, target);
                }
                for (int k = 0; k < ps.Length; k++)
                {
                    ParameterBuilder p = m.DefineParameter(k + 1, ParameterAttributes.None, ps[k].Name);
                    ExportSupport.AttachAttributes(skelvro, _assemblies, attributes, ps[k].Name, p.SetCustomAttribute);
                }
                if (!IsInterface)
                {
                    bool isStatic = (atts & MethodAttributes.Static) != 0;
                    EmitForwardingBody(m.GetILGenerator(), aplName, property, isStatic, (flags & MemberFlags.Getter) != 0, types, ps, result);
                }
                return true;
            }
            catch (Exception e)
            {
                ExceptionSupport._DisplayException(skelvro, e, 0);
                return false;
            }
        }

        static CustomAttributeBuilder WebMethodAttribute()
        {
            Type t = Type.GetType("System.Web.Services.WebMethodAttribute, System.Web.Services, Version=4.0.0.0, Culture=neutral, " +
                                  "PublicKeyToken=b03f5f7f11d50a3a", true);
            return new CustomAttributeBuilder(t.GetConstructor(Type.EmptyTypes), new object[0]);
        }

        // "$BASE" + name: the same signature, calling the base type's method
        // of that name and parameter types, so APL code can reach it. The
        // base may be a .NET type or a class of this export (declared
        // earlier, finished or not).
        void AddBaseCompanion(string name, MethodAttributes atts, Type result, Type[] types)
        {
            MethodInfo target = BaseMethod(name, types);
            if (target == null) return;
            MethodBuilder m = DefineMethod("$BASE" + name, atts, result, types);
            ILGenerator il = m.GetILGenerator();
            int first = target.IsStatic ? 1 : 0;
            for (int k = first; k <= types.Length; k++) il.Emit(OpCodes.Ldarg, (short)k);
            il.Emit(OpCodes.Call, target);
            il.Emit(OpCodes.Ret);
        }

        // Pushes this class's runtime object, the function and property names
        // and the target (0 for a static method, else "$idx"), the arguments
        // (a by-reference one wrapped as Kelvro.ByRef), calls, handles the
        // result and writes the by-reference values back.
        void EmitForwardingBody(ILGenerator il, string function, string property, bool isStatic, bool getter, Type[] types,
                                ParameterRecord[] ps, Type result)
        {
            int first = isStatic ? 0 : 1;
            LocalBuilder[] wrappers = new LocalBuilder[types.Length];
            for (int k = 0; k < types.Length; k++)
                if (types[k].IsByRef || (ps[k].Flags & ExportSupport.ByRefFlags) != 0) wrappers[k] = il.DeclareLocal(typeof(Kelvro.ByRef));

            il.Emit(OpCodes.Ldsfld, _ToKelvroBuilder);
            ForwardingBody.EmitString(il, function);
            ForwardingBody.EmitString(il, property);
            if (isStatic)
            {
                il.Emit(OpCodes.Ldc_I4_0);
            }
            else
            {
                il.Emit(OpCodes.Ldarg_0);
                il.Emit(OpCodes.Ldfld, _idxBuilder);
            }
            ForwardingBody.EmitArguments(il, types, first, getter && types.Length > 0, (g, k) =>
            {
                ForwardingBody.EmitArgumentValue(g, first + k, types[k]);
                if (wrappers[k] == null) return;
                if (types[k].IsByRef)
                {
                    ForwardingBody.EmitType(g, types[k].GetElementType());
                    g.Emit(OpCodes.Newobj, byRefOfType);
                }
                else
                {
                    g.Emit(OpCodes.Ldc_I4, (int)ps[k].Flags);
                    g.Emit(OpCodes.Newobj, byRefOfFlags);
                }
                g.Emit(OpCodes.Dup);
                g.Emit(OpCodes.Stloc, wrappers[k]);
            });
            ForwardingBody.EmitCall(il, result);
            ForwardingBody.EmitResult(il, result, true);
            for (int k = 0; k < types.Length; k++)
            {
                if (!types[k].IsByRef) continue;
                Type element = types[k].GetElementType();
                il.Emit(OpCodes.Ldarg, (short)(first + k));
                il.Emit(OpCodes.Ldloc, wrappers[k]);
                il.Emit(OpCodes.Callvirt, byRefValue);
                if (element.IsValueType)
                {
                    il.Emit(OpCodes.Unbox_Any, element);
                    il.Emit(OpCodes.Stobj, element);
                }
                else
                {
                    il.Emit(OpCodes.Castclass, element);
                    il.Emit(OpCodes.Stind_Ref);
                }
            }
            il.Emit(OpCodes.Ret);
        }

        // ---- fields -------------------------------------------------------

        /// <summary>A field (public, protected or private, shared or not) with
        /// its initial value, or a triggered field as a property whose
        /// accessors go to the engine. Always 1.</summary>
        public int EmitField(IntPtr fieldLocal, long fieldFlags)
        {
            IntPtr symbol = ExportRecords.Held(fieldLocal);
            string name = ExportRecords.SymbolName(symbol);
            IntPtr definition = ExportRecords.Word(symbol, ExportRecords.SymbolDefinition);
            Type type = Resolve(ExportRecords.Word(definition, ExportRecords.FieldTypeName), 0, typeof(object), "Field");
            if (ExportRecords.Long(definition, ExportRecords.FieldTriggered) != 0)
            {
                EmitTriggeredField(name, type);
                return 1;
            }
            FieldAttributes a = (fieldFlags & 1) != 0 ? FieldAttributes.Public
                              : (fieldFlags & MemberFlags.Protected) != 0 ? FieldAttributes.Family : FieldAttributes.Private;
            bool shared = (fieldFlags & MemberFlags.Shared) != 0;
            if (shared) a |= FieldAttributes.Static;
            FieldBuilder field = _TypeBuilder.DefineField(name, type, a);
            IntPtr initial = ExportRecords.Word(definition, ExportRecords.FieldInitial);
            if (initial != IntPtr.Zero)
            {
                try
                {
                    object value = PockConversion.PockToType(skelvro, initial, -1, type);
                    if (value == null) throw new InvalidCastException("cannot convert");
                    byte[] bytes;
                    using (MemoryStream stream = new MemoryStream())
                    {
                        new BinaryFormatter().Serialize(stream, value);
                        bytes = stream.ToArray();
                    }
                    field.SetCustomAttribute(KelvroWorkspace.Attribute<InitialFieldValue>(bytes));
                    (shared ? _InitializedSharedFields : _InitializedInstanceFields).Add(name);
                }
                catch (Exception)
                {
                    Host.WriteError(skelvro, 1, "Initial value for field \"" + name + "\" could not be serialized");
                }
            }
            Host.WriteInfo(skelvro, 1, "Defined Field " + name);
            return 1;
        }

        void EmitTriggeredField(string name, Type type)
        {
            PropertyBuilder p = _TypeBuilder.DefineProperty(name, PropertyAttributes.None, type, Type.EmptyTypes);
            MethodBuilder get = DefineMethod("get_" + name, Accessor, type, Type.EmptyTypes);
            ILGenerator il = get.GetILGenerator();
            il.Emit(OpCodes.Ldsfld, _ToKelvroBuilder);
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Ldfld, _idxBuilder);
            il.Emit(OpCodes.Ldstr, name);
            ForwardingBody.EmitType(il, type);
            il.Emit(OpCodes.Callvirt, getTriggered);
            ForwardingBody.EmitResult(il, type, false);
            il.Emit(OpCodes.Ret);
            MethodBuilder set = DefineMethod("set_" + name, Accessor, typeof(void), new Type[] { type });
            il = set.GetILGenerator();
            il.Emit(OpCodes.Ldsfld, _ToKelvroBuilder);
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Ldfld, _idxBuilder);
            il.Emit(OpCodes.Ldstr, name);
            ForwardingBody.EmitArgumentValue(il, 1, type);
            ForwardingBody.EmitType(il, type);
            il.Emit(OpCodes.Callvirt, setTriggered);
            il.Emit(OpCodes.Ret);
            p.SetGetMethod(get);
            p.SetSetMethod(set);
        }

        // ---- events -------------------------------------------------------

        /// <summary>An event with at most one handler: its arguments type and
        /// delegate type (nested), the handler field, the accessors and
        /// "Raise" + name. 1, or 0 after a written exception.</summary>
        public int EmitEvent(IntPtr eventLocal)
        {
            IntPtr symbol = ExportRecords.Held(eventLocal);
            string name = ExportRecords.SymbolName(symbol);
            Host.WriteInfo(skelvro, 2, "Compiling Event \"" + name + "\"");
            try
            {
                using (LocalRef held = new LocalRef(skelvro))
                {
                    held.HoldBorrowed(ExportRecords.Word(ExportRecords.Word(symbol, ExportRecords.SymbolDefinition), ExportRecords.EventSignature));
                    IntPtr signature = held.Block;
                    Type result = Resolve(ExportRecords.Word(ExportRecords.Word(signature, ExportRecords.SignatureResult), ExportRecords.ResultTypeName),
                                          0, typeof(void), "Result");
                    ParameterRecord[] ps = ParameterRecord.Read(ExportRecords.Word(signature, ExportRecords.SignatureParameters));
                    Type[] types = new Type[ps.Length];
                    for (int k = 0; k < ps.Length; k++) types[k] = Resolve(ps[k].TypeName, ps[k].Flags, null, "Parameter");
                    TypeBuilder arguments = DefineEventArguments(name, ps, types);
                    MethodBuilder invoke;
                    TypeBuilder handler = DefineEventDelegate(name, arguments, result, out invoke);
                    DefineEventMembers(name, arguments, handler, invoke, result);
                    _EventTypes.Add(arguments);
                    _EventTypes.Add(handler);
                }
                Host.WriteInfo(skelvro, 2, "Compiled Event \"" + name + "\"");
                return 1;
            }
            catch (Exception e)
            {
                ExceptionSupport._DisplayException(skelvro, e, 0);
                return 0;
            }
        }

        TypeBuilder DefineEventArguments(string name, ParameterRecord[] ps, Type[] types)
        {
            TypeBuilder t = _TypeBuilder.DefineNestedType(name + "EventArgs", TypeAttributes.NestedPublic, typeof(EventArgs));
            FieldBuilder[] fields = new FieldBuilder[ps.Length];
            for (int k = 0; k < ps.Length; k++)
                fields[k] = t.DefineField(string.IsNullOrEmpty(ps[k].Name) ? "field" + k : ps[k].Name, types[k], FieldAttributes.Public);
            ConstructorBuilder c = t.DefineConstructor(MethodAttributes.Public, CallingConventions.Standard, types);
            for (int k = 0; k < ps.Length; k++) c.DefineParameter(k + 1, ParameterAttributes.In, ps[k].Name);
            ILGenerator il = c.GetILGenerator();
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Call, eventArgsConstructor);
            for (int k = 0; k < ps.Length; k++)
            {
                il.Emit(OpCodes.Ldarg_0);
                il.Emit(OpCodes.Ldarg, (short)(k + 1));
                il.Emit(OpCodes.Stfld, fields[k]);
            }
            il.Emit(OpCodes.Ret);
            return t;
        }

        // The delegate type's members are implemented by the runtime; none is
        // abstract, also in an interface.
        TypeBuilder DefineEventDelegate(string name, TypeBuilder arguments, Type result, out MethodBuilder invoke)
        {
            TypeBuilder t = _TypeBuilder.DefineNestedType(name + "Delegate", TypeAttributes.NestedPublic | TypeAttributes.Sealed,
                                                         typeof(MulticastDelegate));
            const MethodImplAttributes runtime = MethodImplAttributes.Runtime | MethodImplAttributes.Managed;
            t.DefineConstructor(MethodAttributes.Public | MethodAttributes.HideBySig | MethodAttributes.RTSpecialName | MethodAttributes.SpecialName,
                                CallingConventions.Standard, new Type[] { typeof(object), typeof(IntPtr) }).SetImplementationFlags(runtime);
            t.DefineMethod("BeginInvoke", Plain, typeof(IAsyncResult),
                           new Type[] { arguments, typeof(object), typeof(AsyncCallback), typeof(object) }).SetImplementationFlags(runtime);
            t.DefineMethod("EndInvoke", Plain, result, new Type[] { typeof(IAsyncResult) }).SetImplementationFlags(runtime);
            invoke = t.DefineMethod("Invoke", Plain, result, new Type[] { typeof(object), arguments });
            invoke.SetImplementationFlags(runtime);
            return t;
        }

        void DefineEventMembers(string name, TypeBuilder arguments, TypeBuilder handler, MethodBuilder invoke, Type result)
        {
            MethodAttributes abstractMember = IsInterface ? MethodAttributes.Abstract | MethodAttributes.Virtual : 0;
            MethodBuilder remove = DefineMethod("remove_" + name, Accessor | abstractMember, typeof(void), new Type[] { handler });
            MethodBuilder add = DefineMethod("add_" + name, Accessor | abstractMember, typeof(void), new Type[] { handler });
            MethodBuilder raise = DefineMethod("Raise" + name, Plain | abstractMember, result, new Type[] { typeof(object), arguments });
            EventBuilder e = _TypeBuilder.DefineEvent(name, EventAttributes.None, handler);
            e.SetAddOnMethod(add);
            e.SetRemoveOnMethod(remove);
            if (IsInterface) return;

            FieldBuilder field = _TypeBuilder.DefineField("$" + name, handler, FieldAttributes.Private);
            ILGenerator il = remove.GetILGenerator();
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Ldnull);
            il.Emit(OpCodes.Stfld, field);
            il.Emit(OpCodes.Ret);

            il = add.GetILGenerator();
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Ldarg_1);
            il.Emit(OpCodes.Call, remove);
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Ldarg_1);
            il.Emit(OpCodes.Stfld, field);
            il.Emit(OpCodes.Ret);

            il = raise.GetILGenerator();
            Label call = il.DefineLabel();
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Ldfld, field);
            il.Emit(OpCodes.Brtrue, call);
            if (result.IsValueType && result != typeof(void))
            {
                LocalBuilder none = il.DeclareLocal(result);
                il.Emit(OpCodes.Ldloca, none);
                il.Emit(OpCodes.Initobj, result);
                il.Emit(OpCodes.Ldloc, none);
            }
            else if (result != typeof(void))
            {
                il.Emit(OpCodes.Ldnull);
            }
            il.Emit(OpCodes.Ret);
            il.MarkLabel(call);
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Ldfld, field);
            il.Emit(OpCodes.Ldarg_1);
            il.Emit(OpCodes.Ldarg_2);
            il.Emit(OpCodes.Callvirt, invoke);
            il.Emit(OpCodes.Ret);
        }

        // ---- override targets ---------------------------------------------

        /// <summary>How many of a function's definitions name a virtual instance
        /// method (public or not) of the type with exactly those parameter types
        /// and that result type.</summary>
        public static int FindOverrideTargets(IntPtr skelvro, Type type, Assembly[] assemblies, IntPtr definition)
        {
            string own = FunctionName(definition);
            IntPtr info = ExportRecords.Word(definition, ExportRecords.FunctionNetInfo);
            long flags = ExportRecords.Long(info, ExportRecords.NetFlags);
            string properties = ExportRecords.Text(ExportRecords.Word(info, ExportRecords.NetPropertyNames));
            FunctionDefinition[] found = null;
            foreach (IntPtr signature in ExportRecords.Nodes(skelvro, ExportRecords.Word(info, ExportRecords.NetSignatures)))
            {
                ParameterRecord[] ps = ParameterRecord.Read(ExportRecords.Word(signature, ExportRecords.SignatureParameters));
                Type[] types = new Type[ps.Length];
                for (int k = 0; k < ps.Length; k++)
                    types[k] = ExportSupport.GetActiveType(skelvro, assemblies, 0, null, ps[k].TypeName, ps[k].Flags, null, "Parameter", false);
                Type result = ExportSupport.GetActiveType(skelvro, assemblies, 0, null,
                                                          ExportRecords.Word(ExportRecords.Word(signature, ExportRecords.SignatureResult),
                                                                             ExportRecords.ResultTypeName),
                                                          0, null, "Result", false);
                string explicitName = ExplicitName(signature);
                foreach (string property in properties == null ? new string[] { null } : properties.Split(','))
                {
                    string name;
                    if ((flags & (MemberFlags.Setter | MemberFlags.Getter)) != 0)
                        name = GetPropertyAccessorName(property ?? own, (flags & MemberFlags.Setter) != 0);
                    else
                        name = explicitName ?? own;
                    if ((flags & MemberFlags.InterfaceMember) != 0) name = FullInterfaceName(assemblies, name);
                    found = new FunctionDefinition { Name = name, ReturnType = result, ArgTypes = types }.Append(found);
                }
            }
            int count = 0;
            if (found == null || type == null) return 0;
            MethodInfo[] methods = type.GetMethods(BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic);
            foreach (FunctionDefinition d in found)
            {
                foreach (MethodInfo m in methods)
                {
                    if (m.Name != d.Name || !m.IsVirtual || m.ReturnType != d.ReturnType) continue;
                    ParameterInfo[] mp = m.GetParameters();
                    if (mp.Length != d.ArgTypes.Length) continue;
                    bool same = true;
                    for (int k = 0; k < mp.Length && same; k++) same = mp[k].ParameterType == d.ArgTypes[k];
                    if (same)
                    {
                        count++;
                        break;
                    }
                }
            }
            return count;
        }

        /// <summary>A function's own name from its header: the 12-bit symbol
        /// number in bytes 16 and 17 of its token block (below 112 it stands
        /// for 4207 minus the value), symbol (number - 112) of its list.</summary>
        public static string FunctionName(IntPtr definition)
        {
            IntPtr tokens = ExportRecords.Word(definition, ExportRecords.FunctionTokens);
            int high = System.Runtime.InteropServices.Marshal.ReadByte(tokens, 16) >> 4;
            int low = System.Runtime.InteropServices.Marshal.ReadByte(tokens, 17);
            int v = (high << 8) | low;
            if (v < 112) v = 4207 - v;
            IntPtr list = ExportRecords.Word(definition, ExportRecords.FunctionSymbols);
            // Word 0 counts the list's words; the entries start at word 2.
            if (list == IntPtr.Zero || 2 + (v - 112) >= ExportRecords.Long(list, 0)) return null;
            return ExportRecords.SymbolName(ExportRecords.Word(list, 16 + 8 * (v - 112)));
        }
    }
}
