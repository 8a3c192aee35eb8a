// Member invocation: creating objects and calling methods, constructors,
// properties and fields for the interpreter.
//
// The interpreter has looked the member up by name and passes the candidates
// under a handle (an array of methods, constructors, properties or fields).
// A call chooses the overload (Matching.FindMatch), converts the arguments,
// invokes through reflection, writes by-reference arguments back and hands
// the result over: converted to an array block, or as an interpreter object
// under the keep-as-object rule (arrays made by Array.CreateInstance or
// ByRef.ToStringVector; results declared as an interface; constructors).
//
// Every worker serves both a call-in (ThreadMap null: results go into the
// host's local, exceptions to TakeException) and a request served on a
// synchronisation thread (results and exceptions go to the ThreadMap). The
// two-phase form splits a method call over a tagNET_FROM_APL record: find and
// coerce on the caller's thread, invoke on the synchronisation thread.
//
// Argument locals belong to the host: the workers release the block in them
// (ReleaseLocal) and may store a result block there; locals of their own are
// LocalRefs, popped on every path. Tested by tests/bridge/bridge_calls_test.cpp.
using System;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Threading;
using Kelvro;

namespace KelvroBridge
{
    public static class Invocation
    {
        public const string DelegateError = "Delegate constructor requires []OR of a defined function";
        public const string BasePrefix = "$BASE";

        // ---- helpers -------------------------------------------------------------

        static IntPtr Held(IntPtr local) { return local == IntPtr.Zero ? IntPtr.Zero : Marshal.ReadIntPtr(local); }

        /// <summary>Releases the block in a host's local (if any) and clears it.</summary>
        public static void ReleaseHeld(IntPtr skelvro, IntPtr local)
        {
            if (Held(local) == IntPtr.Zero) return;
            HostNative.IKelvroMemoryManager_ReleaseLocal(Interfaces.Memory(skelvro), local);
            Marshal.WriteIntPtr(local, IntPtr.Zero);
        }

        /// <summary>The candidates behind a member-list handle, as methods or
        /// constructors (other members give null entries).</summary>
        public static MethodBase[] Candidates(long handle)
        {
            object o = Handles.GetSavedObject(handle);
            MethodBase[] direct = o as MethodBase[];  // also MethodInfo[], ConstructorInfo[]
            if (direct != null) return direct;
            Array list = o as Array;
            if (list == null) return new MethodBase[0];
            MethodBase[] r = new MethodBase[list.Length];
            for (int i = 0; i < r.Length; i++) r[i] = list.GetValue(i) as MethodBase;
            return r;
        }

        static T[] ListOf<T>(long handle) where T : class
        {
            Array list = Handles.GetSavedObject(handle) as Array;
            if (list == null) return new T[0];
            T[] r = new T[list.Length];
            for (int i = 0; i < r.Length; i++) r[i] = list.GetValue(i) as T;
            return r;
        }

        /// <summary>The getters (or setters) of the properties, non-public
        /// ones included; a property without one gives a null entry.</summary>
        public static MethodInfo[] Accessors(PropertyInfo[] properties, bool setters)
        {
            MethodInfo[] r = new MethodInfo[properties.Length];
            for (int i = 0; i < r.Length; i++)
                if (properties[i] != null) r[i] = setters ? properties[i].GetSetMethod(true) : properties[i].GetGetMethod(true);
            return r;
        }

        static bool IsDelegateConstructor(MethodBase m)
        {
            return m is ConstructorInfo && typeof(Delegate).IsAssignableFrom(m.DeclaringType);
        }

        /// <summary>True when the result goes over as an object; `declared` is
        /// then the interface type the method declares, or null.</summary>
        public static bool ShouldSaveObject(MethodBase m, object result, out Type declared)
        {
            declared = null;
            if (m is ConstructorInfo) return true;
            if (result == null) return false;
            if (result is Array)
                return (m.Name == "CreateInstance" && m.DeclaringType == typeof(Array)) ||
                       (m.Name == "ToStringVector" && m.DeclaringType == typeof(ByRef));
            declared = InterfaceReturned(m);
            return declared != null;
        }

        // The declared return type when it is an interface, else null; asked
        // of the runtime once per method.
        static readonly System.Collections.Concurrent.ConcurrentDictionary<MethodBase, Type> interfaceReturns =
            new System.Collections.Concurrent.ConcurrentDictionary<MethodBase, Type>();

        static Type InterfaceReturned(MethodBase m)
        {
            Type t;
            if (interfaceReturns.TryGetValue(m, out t)) return t;
            MethodInfo mi = m as MethodInfo;
            t = mi != null && mi.ReturnType.IsInterface ? mi.ReturnType : null;
            interfaceReturns.TryAdd(m, t);
            return t;
        }

        /// <summary>Invokes a method (or its "$BASE" twin declared on the same
        /// type with the same parameter types) or creates an object.</summary>
        public static object Invoke(MethodBase m, object target, object[] args, bool baseCall)
        {
            ConstructorInfo ctor = m as ConstructorInfo;
            if (ctor != null) return ctor.Invoke(args);
            if (baseCall) m = BaseTwin(m);
            return m.Invoke(target, args);
        }

        static MethodBase BaseTwin(MethodBase m)
        {
            ParameterInfo[] ps = m.GetParameters();
            Type[] types = new Type[ps.Length];
            for (int i = 0; i < ps.Length; i++) types[i] = ps[i].ParameterType;
            MethodInfo twin = m.DeclaringType.GetMethod(BasePrefix + m.Name,
                BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Instance | BindingFlags.Static | BindingFlags.DeclaredOnly,
                null, types, null);
            if (twin == null) throw new MissingMethodException(m.DeclaringType.FullName, BasePrefix + m.Name);
            return twin;
        }

        // Puts the result into the host's (emptied) local.
        static void Deliver(IntPtr skelvro, IntPtr local, object result, bool asObject, Type declared)
        {
            if (local == IntPtr.Zero) return;
            ReleaseHeld(skelvro, local);
            if (asObject)
                WorkspaceObjects.SaveInWorkspace(skelvro, Handles.SaveObject(result), declared == null ? 0 : Handles.SaveObject(declared), local);
            else
                Marshal.WriteIntPtr(local, ObjectConversion.ObjectToPock(skelvro, result));
        }

        static bool AbortWanted(IntPtr skelvro)
        {
            return HostNative.IKelvro_KeepAbort(Interfaces.Kelvro(skelvro)) != 0;
        }

        // ---- call-ins --------------------------------------------------------------

        /// <summary>Calls a method or constructor chosen among the candidates;
        /// an error number.</summary>
        public static int _CallMethod(IntPtr skelvro, long obj, long memberList, IntPtr local, int baseCall, IntPtr map)
        {
            int result = 11;
            try
            {
                object target = Handles.GetSavedObject(obj);
                MethodBase[] candidates = Candidates(memberList);
                if (candidates.Length > 0 && candidates[0] != null && IsDelegateConstructor(candidates[0]))
                {
                    if (!Functions.IsFunction(Held(local)))
                    {
                        Host.WriteError(skelvro, 0, DelegateError);
                        return 11;
                    }
                    Delegate d = DelegateFactory.CreateDelegate(skelvro, candidates[0].DeclaringType, local);
                    ReleaseHeld(skelvro, local);
                    if (map != IntPtr.Zero) RequestReplies.SetRequestResult(map, d);
                    else Deliver(skelvro, local, d, true, null);
                    return 0;
                }

                int index = Matching.FindMatch(skelvro, candidates, local, true);
                if (index < 0)
                {
                    ReleaseHeld(skelvro, local);
                    return -index;
                }
                MethodBase m = candidates[index];
                ByRef[] byRefs = Matching.SaveByRefs(skelvro, local);
                object[] args = Matching.CoerceParameters(skelvro, m, local);
                ReleaseHeld(skelvro, local);

                object value = Invoke(m, target, args, baseCall != 0);
                Type declared;
                bool asObject = ShouldSaveObject(m, value, out declared);
                Matching.FillByRefs(byRefs, args);

                if (map != IntPtr.Zero) RequestReplies.SetRequestResult(map, value);
                else Deliver(skelvro, local, value, asObject, declared);
                return 0;
            }
            catch (Exception e)
            {
                // A thread abort: the host decides whether it goes on (to the
                // entry, which reports it) or is cancelled so that the thread
                // can serve the next call.
                bool abort = IsAbort(e);
                if (abort && AbortWanted(skelvro)) throw;
                result = ExceptionSupport.ReturnException(skelvro, e);
                ReleaseHeld(skelvro, local);
                if (abort) Thread.ResetAbort();
                return result;
            }
        }

        static bool IsAbort(Exception e)
        {
            return ExceptionSupport.GetInnerException(e) is ThreadAbortException ||
                   (Thread.CurrentThread.ThreadState & ThreadState.AbortRequested) != 0;
        }

        /// <summary>A new object of the type (by handle, or found by name in
        /// the assembly list) as a strong handle; 0 on failure.</summary>
        public static long _Load(IntPtr skelvro, long asmList, string typeName, long typeHandle, IntPtr local, IntPtr map)
        {
            try
            {
                Type type = typeHandle != 0 ? Handles.GetSavedObject(typeHandle) as Type : null;
                if (type == null) type = Assemblies._IsType(asmList, typeName);
                if (type == null) return 0;
                if (typeof(Delegate).IsAssignableFrom(type))
                {
                    if (!Functions.IsFunction(Held(local)))
                    {
                        Host.WriteError(skelvro, 0, DelegateError);
                        return 0;
                    }
                    return Handles.SaveObject(DelegateFactory.CreateDelegate(skelvro, type, local));
                }
                object made = Construct(skelvro, type, local);
                return made == null ? 0 : Handles.SaveObject(made);
            }
            catch (Exception e)
            {
                if (map != IntPtr.Zero) RequestReplies.SetRequestException(map, ExceptionSupport.GetInnerException(e));
                return 0;
            }
        }

        /// <summary>A new object of the type, made by the public constructor
        /// that FindMatch (verbose: the candidates are written when none
        /// fits) chooses for the arguments in the local; null when none takes
        /// them. The local stays the caller's. Exceptions of the constructor
        /// pass on, wrapped as the platform's invocation wraps them.</summary>
        public static object Construct(IntPtr skelvro, Type type, IntPtr local)
        {
            ConstructorInfo[] ctors = type.GetConstructors();
            int index = Matching.FindMatch(skelvro, ctors, local, true);
            if (index < 0) return null;
            object[] args = Matching.CoerceParameters(skelvro, ctors[index], local);
            return ctors[index].Invoke(args);
        }

        // Exceptions of the accessors: to the ThreadMap (0), else to the host.
        static int AccessorFault(IntPtr skelvro, Exception e, IntPtr map)
        {
            Exception inner = ExceptionSupport.GetInnerException(e);
            if (map == IntPtr.Zero) return ExceptionSupport.ReturnException(skelvro, e);
            if (IsAbort(e)) RequestReplies.SyncAbortThread(map);
            else RequestReplies.SetRequestException(map, inner);
            return 0;
        }

        public static int _GetProperty(IntPtr skelvro, long obj, long propList, IntPtr local, IntPtr map)
        {
            try
            {
                object target = Handles.GetSavedObject(obj);
                MethodInfo[] getters = Accessors(ListOf<PropertyInfo>(propList), false);
                int index = Matching.FindMatch(skelvro, getters, local, false);
                if (index < 0) return -index;
                object[] args = Held(local) != IntPtr.Zero ? Matching.CoerceParameters(skelvro, getters[index], local) : new object[0];
                object value = getters[index].Invoke(target, args);
                if (value == null) return 6;
                ReleaseHeld(skelvro, local);
                if (map != IntPtr.Zero) RequestReplies.SetRequestResult(map, value);
                else Deliver(skelvro, local, value, false, null);
                return 0;
            }
            catch (Exception e)
            {
                return AccessorFault(skelvro, e, map);
            }
        }

        /// <summary>Unless the value is an index list: a value of other than
        /// one element (empty included) or a text becomes a one-item list, so
        /// that it is one argument.</summary>
        public static void EncloseValue(IntPtr skelvro, IntPtr local)
        {
            IntPtr b = Held(local);
            if (b == IntPtr.Zero || Blocks.IsObjectRef(b)) return;
            int kind = Blocks.Kind(b);
            if (kind != Blocks.KindSimple && kind != Blocks.KindNested) return;
            bool text = kind == Blocks.KindSimple && Blocks.IsCharType(Blocks.ElementType(b));
            if (Matching.ArgumentCount(b) == 1 && !text) return;
            IntPtr list = Host.NewArray(skelvro, Blocks.PNTR, 1, 1);
            if (list == IntPtr.Zero) throw new OutOfMemoryException("no room to enclose the value");
            Marshal.WriteIntPtr(Blocks.Data(list), Held(local));
            Marshal.WriteIntPtr(local, list);
        }

        public static int _SetProperty(IntPtr skelvro, long obj, long propList, IntPtr local, IntPtr map, int indexable)
        {
            try
            {
                object target = Handles.GetSavedObject(obj);
                ByRef byref = target as ByRef;
                if (byref != null)
                {
                    byref.SetValue(skelvro, local);
                    return 0;
                }
                if (indexable == 0) EncloseValue(skelvro, local);
                MethodInfo[] setters = Accessors(ListOf<PropertyInfo>(propList), true);
                int index = Matching.FindMatch(skelvro, setters, local, false);
                if (index < 0)
                {
                    ReleaseHeld(skelvro, local);
                    return -index;
                }
                object[] args = Matching.CoerceParameters(skelvro, setters[index], local);
                ReleaseHeld(skelvro, local);
                setters[index].Invoke(target, args);
                return 0;
            }
            catch (Exception e)
            {
                ReleaseHeld(skelvro, local);
                return AccessorFault(skelvro, e, map);
            }
        }

        public static int _GetField(IntPtr skelvro, long obj, long fieldList, IntPtr local, IntPtr map)
        {
            try
            {
                FieldInfo f = ListOf<FieldInfo>(fieldList)[0];
                object value = f.GetValue(Handles.GetSavedObject(obj));
                ReleaseHeld(skelvro, local);
                IntPtr block = ObjectConversion.ObjectToPock(skelvro, value);
                if (block != IntPtr.Zero) Marshal.WriteIntPtr(local, block);
                else WorkspaceObjects.SaveInWorkspace(skelvro, 0, 0, local);
                return 0;
            }
            catch (Exception e)
            {
                return AccessorFault(skelvro, e, map);
            }
        }

        public static int _SetField(IntPtr skelvro, long obj, long fieldList, IntPtr local, IntPtr map)
        {
            try
            {
                FieldInfo f = ListOf<FieldInfo>(fieldList)[0];
                f.SetValue(Handles.GetSavedObject(obj), PockConversion.PockToType(skelvro, Held(local), -1, f.FieldType));
                return 0;
            }
            catch (Exception e)
            {
                return AccessorFault(skelvro, e, map);
            }
        }

        /// <summary>Runs a constructor of the base type on an existing object.
        /// The caller's block (through `argBlock`) becomes the bridge's, and the
        /// caller's pointer is cleared.</summary>
        public static int _CallBaseConstructor(IntPtr skelvro, long obj, long typeHandle, IntPtr argBlock)
        {
            try
            {
                Type type = Handles.GetSavedObject(typeHandle) as Type;
                Type baseType = type == null ? null : type.BaseType;
                if (baseType == null) return 0;
                ConstructorInfo[] ctors = Array.FindAll(
                    baseType.GetConstructors(BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Instance),
                    c => c.IsPublic || c.IsFamily || c.IsFamilyOrAssembly);
                if (ctors.Length == 0) return 0;
                object[] args;
                int index;
                using (LocalRef local = new LocalRef(skelvro))
                {
                    if (argBlock != IntPtr.Zero)
                    {
                        local.Replace(Marshal.ReadIntPtr(argBlock));
                        Marshal.WriteIntPtr(argBlock, IntPtr.Zero);
                    }
                    index = Matching.FindMatch(skelvro, ctors, local.Address, true);
                    if (index < 0) return -index;
                    args = Matching.CoerceParameters(skelvro, ctors[index], local.Address);
                }
                ctors[index].Invoke(Handles.GetSavedObject(obj), args);
                return 0;
            }
            catch (Exception e)
            {
                return ExceptionSupport.ReturnException(skelvro, e);
            }
        }

        // ---- the two-phase form --------------------------------------------------

        // An exception of either phase goes into the record: an abort of the
        // serving thread through its ThreadMap, a cut-back code at 64, any
        // other as a handle at 48 with 90 at 64.
        static void Record(IntPtr record, Exception e)
        {
            bool abort = IsAbort(e);
            e = ExceptionSupport.GetInnerException(e);
            if (abort)
            {
                RequestReplies.SyncAbortThread(Marshal.ReadIntPtr(record, NetFromApl.ThreadMap));
                return;
            }
            int cut = ExceptionSupport.IsCutbackException(e);
            if (cut != 0)
            {
                NetFromApl.Write(record, NetFromApl.Error, cut);
                return;
            }
            NetFromApl.Write(record, NetFromApl.Exception, Handles.SaveObject(e));
            NetFromApl.Write(record, NetFromApl.Error, ExceptionSupport.Handed);
        }

        /// <summary>Find phase of a method call: the chosen index (its argument
        /// array at 16, by-reference list at 40), or -5 / -11. A delegate
        /// constructor stores [instance, class, name] of the function at 16
        /// and answers 0; without a function it writes the delegate error line
        /// and answers -11.</summary>
        public static int _FindMethodMatch(IntPtr skelvro, IntPtr record)
        {
            int result = Matching.NoMatch;
            try
            {
                MethodBase[] candidates = Candidates(NetFromApl.Read(record, NetFromApl.Candidates));
                IntPtr local = NetFromApl.Local(record);
                if (candidates.Length > 0 && candidates[0] != null && IsDelegateConstructor(candidates[0]))
                {
                    if (!Functions.IsFunction(Held(local)))
                    {
                        Host.WriteError(skelvro, 0, DelegateError);
                        return Matching.NoMatch;
                    }
                    NetFromApl.Write(record, NetFromApl.Arguments, Handles.SaveObject(FunctionName(skelvro, local)));
                    return 0;
                }
                result = Matching.FindMatch(skelvro, candidates, local, true);
                if (result < 0) return result;
                ByRef[] byRefs = Matching.SaveByRefs(skelvro, local);
                object[] args = Matching.CoerceParameters(skelvro, candidates[result], local);
                NetFromApl.Write(record, NetFromApl.Arguments, Handles.SaveObject(args));
                NetFromApl.Write(record, NetFromApl.ByRefs, Handles.SaveObject(byRefs));
                return result;
            }
            catch (Exception e)
            {
                Record(record, e);
                return result;
            }
        }

        // [instance, class, name] of the function the local represents.
        static object[] FunctionName(IntPtr skelvro, IntPtr local)
        {
            long instance = 0, klass = 0;
            using (LocalRef name = new LocalRef(skelvro))
            {
                unsafe
                {
                    name.Replace(HostNative.IKelvroMemoryManager_FunctionNameOf(Interfaces.Memory(skelvro), local,
                                                                               (IntPtr)(&instance), (IntPtr)(&klass)));
                }
                if (name.Block == IntPtr.Zero) throw new ArgumentException("the function has no name");
                return new object[] { instance, klass, PockConversion.PockToString(name.Block) };
            }
        }

        /// <summary>Find phase of a property access: getters, or setters when
        /// offset 72 is set (the value enclosed unless offset 168 is set). On a
        /// match the argument array goes to 16 and the accessor list to 8.</summary>
        public static int _FindPropMatch(IntPtr skelvro, IntPtr record)
        {
            int result = Matching.NoMatch;
            try
            {
                bool setters = NetFromApl.Read(record, NetFromApl.Setters) != 0;
                IntPtr local = NetFromApl.Local(record);
                if (setters && NetFromApl.Read(record, NetFromApl.NeverEnclose) == 0) EncloseValue(skelvro, local);
                MethodInfo[] accessors = Accessors(ListOf<PropertyInfo>(NetFromApl.Read(record, NetFromApl.Candidates)), setters);
                result = Matching.FindMatch(skelvro, accessors, local, false);
                if (result < 0) return result;
                object[] args = Held(local) != IntPtr.Zero ? Matching.CoerceParameters(skelvro, accessors[result], local) : new object[0];
                NetFromApl.Write(record, NetFromApl.Arguments, Handles.SaveObject(args));
                NetFromApl.Write(record, NetFromApl.Candidates, Handles.SaveObject(accessors));
                return result;
            }
            catch (Exception e)
            {
                Record(record, e);
                return result;
            }
        }

        static long Take(IntPtr record, int offset)
        {
            long h = NetFromApl.Read(record, offset);
            NetFromApl.Write(record, offset, 0);
            return h;
        }

        /// <summary>Invoke phase: the candidate at the index stored at 192,
        /// with the argument array of the find phase. Releases the handles at
        /// 16 and 40 (and, for properties, 8); the result handle goes to 24.</summary>
        public static int _InvokeMethodMatch(IntPtr skelvro, IntPtr record) { return InvokeMatch(skelvro, record, false); }

        public static int _InvokePropMatch(IntPtr skelvro, IntPtr record) { return InvokeMatch(skelvro, record, true); }

        static int InvokeMatch(IntPtr skelvro, IntPtr record, bool property)
        {
            try
            {
                object[] args = Handles.DeleteSavedObject(Take(record, NetFromApl.Arguments)) as object[];
                ByRef[] byRefs = Handles.DeleteSavedObject(Take(record, NetFromApl.ByRefs)) as ByRef[];
                long listHandle = NetFromApl.Read(record, NetFromApl.Candidates);
                MethodBase[] list = Candidates(listHandle);
                if (property)
                {
                    Handles.DeleteSavedObject(listHandle);
                    NetFromApl.Write(record, NetFromApl.Candidates, 0);
                }
                NetFromApl.Write(record, NetFromApl.KeepObject, 0);
                MethodBase m = list[Marshal.ReadInt32(record, NetFromApl.Chosen)];
                object target = Handles.GetSavedObject(NetFromApl.Read(record, NetFromApl.Target));

                object value;
                if (m is ConstructorInfo)
                {
                    value = IsDelegateConstructor(m) ? DelegateFactory.CreateDelegate(skelvro, m.DeclaringType, args) : ((ConstructorInfo)m).Invoke(args);
                    NetFromApl.Write(record, NetFromApl.KeepObject, 1);
                }
                else
                {
                    value = Invoke(m, target, args, NetFromApl.Read(record, NetFromApl.BaseCall) != 0);
                    Type declared;
                    if (value != null && ShouldSaveObject(m, value, out declared))
                    {
                        NetFromApl.Write(record, NetFromApl.KeepObject, 1);
                        if (declared != null) NetFromApl.Write(record, NetFromApl.InterfaceType, Handles.SaveObject(declared));
                    }
                }
                Matching.FillByRefs(byRefs, args);
                NetFromApl.Write(record, NetFromApl.Result, Handles.SaveObject(value));
            }
            catch (Exception e)
            {
                Record(record, e);
            }
            return 0;
        }
    }
}
