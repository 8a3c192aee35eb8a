// Interpreter functions as .NET event handlers, and the raising of events of
// objects that offer a "Raise" + event name method.
//
// An object holds at most one bridge handler per event name: its event table
// (a hash table from event name to delegate, kept by the interpreter through
// SetEventTable) remembers it, so a second attach replaces the first and an
// attach without a function name detaches.
//
// The event search (attach, detach, NameIsEvent) finds the type's public
// instance and static events, inherited ones included.
//
// Mended: RaiseEvent releases the result handle it does not pass on, and the
// method handle of a raise whose arguments could not be made. CallEvent
// releases the argument and method handles also when the method throws.
// Tested by tests/bridge/bridge_events_test.cpp.
using System;
using System.Collections;
using System.Reflection;
using System.Runtime.InteropServices;
using KelvroBridge;

namespace KelvroBridge
{
    /// <summary>The one event search of the bridge.</summary>
    public static class EventSearch
    {
        public const BindingFlags Everywhere =
            BindingFlags.Public | BindingFlags.Instance | BindingFlags.Static | BindingFlags.FlattenHierarchy;

        /// <summary>The type's events of that name (case-sensitive), in the
        /// platform's order.</summary>
        public static EventInfo[] Named(Type type, string name)
        {
            if (type == null || name == null) return new EventInfo[0];
            return Array.FindAll(type.GetEvents(Everywhere), e => e.Name == name);
        }

        /// <summary>The type's first event of that name, or null.</summary>
        public static EventInfo Find(Type type, string name)
        {
            EventInfo[] found = Named(type, name);
            return found.Length == 0 ? null : found[0];
        }
    }

    public static class Events
    {
        public const int NoRaise = 11;

        /// <summary>Attaches the function's delegate to the event (replacing the
        /// bridge handler attached before), or with no function detaches that
        /// handler. 1 when a handler was attached or detached; 0 without such
        /// an event, or when nothing changed before an exception.</summary>
        public static int AddEventHandler(IntPtr skelvro, Type type, object target, long objectNumber, Hashtable table,
                                          long instance, long klass, string eventName, string function)
        {
            int result = 0;
            try
            {
                EventInfo e = EventSearch.Find(type, eventName);
                if (e == null) return 0;
                Delegate handler = null;
                if (function != null)
                    handler = DelegateFactory.CreateNamedDelegate(skelvro, instance, klass, e.EventHandlerType, function);
                if (table == null)
                {
                    table = new Hashtable();
                    HostNative.IKelvroObjects_SetEventTable(Interfaces.Objects(skelvro), objectNumber, Handles.SaveObject(table));
                }
                else if (table.ContainsKey(eventName))
                {
                    e.RemoveEventHandler(target, (Delegate)table[eventName]);
                    table.Remove(eventName);
                    result = 1;
                }
                if (handler != null)
                {
                    e.AddEventHandler(target, handler);
                    table[eventName] = handler;
                    result = 1;
                }
            }
            catch (Exception x)
            {
                CallInFault.Absorb(x);
            }
            return result;
        }

        /// <summary>Detaches every handler of the table from the object; the
        /// table keeps its entries.</summary>
        public static void RemoveAllEvents(object target, Hashtable table)
        {
            foreach (DictionaryEntry entry in table)
            {
                EventInfo e = EventSearch.Find(target.GetType(), (string)entry.Key);
                if (e != null) e.RemoveEventHandler(target, (Delegate)entry.Value);
            }
        }

        /// <summary>The "Raise" + event name method (its handle goes out) and
        /// the array [object, event arguments] made by the constructor of the
        /// method's second parameter type that the local's arguments match
        /// (its handle goes out); 0, or 11 when either is missing.</summary>
        public static int GetEventArgs(IntPtr skelvro, object target, string eventName, IntPtr local,
                                       out long arguments, out long method)
        {
            arguments = 0;
            method = 0;
            int result = NoRaise;
            try
            {
                if (target == null || eventName == null) return result;
                MethodInfo raise = target.GetType().GetMethod("Raise" + eventName);
                if (raise == null) return result;
                method = Handles.SaveObject(raise);
                ParameterInfo[] ps = raise.GetParameters();
                if (ps.Length < 2) return result;
                ConstructorInfo[] ctors = ps[1].ParameterType.GetConstructors();
                int chosen = Matching.FindMatch(skelvro, ctors, local, true);
                if (chosen < 0) return result;
                object[] args = Matching.CoerceParameters(skelvro, ctors[chosen], local);
                object eventArgs = ctors[chosen].Invoke(args);
                arguments = Handles.SaveObject(new object[] { target, eventArgs });
                result = 0;
            }
            catch (Exception x)
            {
                CallInFault.Absorb(x);
            }
            return result;
        }

        /// <summary>Invokes the method on the object with the argument array;
        /// a strong handle to the result goes out. The argument and method
        /// handles are released. 0, or the error number of the exception.</summary>
        public static int CallEvent(IntPtr skelvro, long target, long arguments, long method, out long result)
        {
            result = 0;
            try
            {
                object o = Handles.GetSavedObject(target);
                object[] args = Handles.GetSavedObject(arguments) as object[];
                MethodInfo m = Handles.GetSavedObject(method) as MethodInfo;
                if (m == null) throw new ArgumentException("no method to raise the event");
                result = Handles.SaveObject(m.Invoke(o, args));
                return 0;
            }
            catch (Exception x)
            {
                CallInFault.Absorb(x);
                return ExceptionSupport.ReturnException(skelvro, x);
            }
            finally
            {
                Handles.DeleteSavedObject(arguments);
                Handles.DeleteSavedObject(method);
            }
        }

        /// <summary>GetEventArgs, then CallEvent; the method's result is dropped.</summary>
        public static int RaiseEvent(IntPtr skelvro, long target, string eventName, IntPtr local)
        {
            long arguments, method;
            int found = GetEventArgs(skelvro, Handles.GetSavedObject(target), eventName, local, out arguments, out method);
            if (found != 0)
            {
                Handles.DeleteSavedObject(arguments);
                Handles.DeleteSavedObject(method);
                return found;
            }
            long result;
            int answer = CallEvent(skelvro, target, arguments, method, out result);
            Handles.DeleteSavedObject(result);
            return answer;
        }

        internal static string Text(IntPtr text)
        {
            return text == IntPtr.Zero ? null : Marshal.PtrToStringUni(text);
        }
    }
}

public partial class ToKelvroDelegates
{
    int Impl_SetEventHandler(IntPtr skelvro, long obj, long objectNumber, long eventTable, long instanceNumber,
                             long classNumber, IntPtr eventName, IntPtr functionName)
    {
        object target = Handles.GetSavedObject(obj);
        if (target == null) return 0;
        return Events.AddEventHandler(skelvro, target.GetType(), target, objectNumber,
                                      Handles.GetSavedObject(eventTable) as Hashtable, instanceNumber, classNumber,
                                      Events.Text(eventName), Events.Text(functionName));
    }

    /// <summary>1 after detaching the table's handlers; 0 without the object
    /// or the table.</summary>
    int Impl_RemoveAllEvents(IntPtr skelvro, long obj, long eventTable)
    {
        object target = Handles.GetSavedObject(obj);
        Hashtable table = Handles.GetSavedObject(eventTable) as Hashtable;
        if (target == null || table == null) return 0;
        Events.RemoveAllEvents(target, table);
        return 1;
    }

    int Impl_GetEventArgs(IntPtr skelvro, long obj, IntPtr eventName, IntPtr argLocal, IntPtr outArgs, IntPtr outMethod)
    {
        long arguments, method;
        int result = Events.GetEventArgs(skelvro, Handles.GetSavedObject(obj), Events.Text(eventName), argLocal,
                                         out arguments, out method);
        if (outArgs != IntPtr.Zero) Marshal.WriteInt64(outArgs, arguments);
        else Handles.DeleteSavedObject(arguments);
        if (outMethod != IntPtr.Zero) Marshal.WriteInt64(outMethod, method);
        else Handles.DeleteSavedObject(method);
        return result;
    }

    int Impl_RaiseEvent(IntPtr skelvro, long obj, IntPtr eventName, IntPtr argLocal)
    {
        return Events.RaiseEvent(skelvro, obj, Events.Text(eventName), argLocal);
    }
}

public partial class ThreadSync
{
    // Code 39: record 0 the object, 8 the method, 16 the arguments; the
    // result handle goes to record 24 and CallEvent's answer to record 64.
    static partial void Serve_CallEvent(IntPtr skelvro, IntPtr map)
    {
        IntPtr record = KelvroBridge.ThreadMapLayout.ReadPtr(map, KelvroBridge.ThreadMapLayout.Call);
        if (record == IntPtr.Zero) return;
        long result;
        int answer = Events.CallEvent(skelvro, NetFromApl.Read(record, NetFromApl.Target),
                                      NetFromApl.Read(record, NetFromApl.Arguments),
                                      NetFromApl.Read(record, NetFromApl.Candidates), out result);
        NetFromApl.Write(record, NetFromApl.Result, result);
        NetFromApl.Write(record, NetFromApl.Error, answer);
    }
}
