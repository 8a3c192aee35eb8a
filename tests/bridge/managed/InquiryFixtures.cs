// Managed helpers of the inquiry and operator tests: objects of
// inquiry_targets.dll, handle lists, and the ThreadMap forms of the
// call-ins a synchronisation thread serves. Every method takes and returns
// 64-bit integers.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using InquiryTargets;
using KelvroBridge;

public static class InquiryFixtures
{
    static IntPtr P(long p) { return new IntPtr(p); }

    public static long NewMoney(long v) { return Handles.SaveObject(new Money((int)v)); }
    public static long NewPoint(long x) { return Handles.SaveObject(new Point((int)x)); }
    public static long NewColors(long v) { return Handles.SaveObject((Colors)(int)v); }
    public static long NewSize(long v) { return Handles.SaveObject((Size)(int)v); }
    public static long NewNumbers(long n)
    {
        List<int> l = new List<int>();
        for (int i = 0; i < n; i++) l.Add(i);
        return Handles.SaveObject(l);
    }
    public static long NewInt(long v) { return Handles.SaveObject((int)v); }

    /// <summary>The values of the Money objects behind the handles, after
    /// a sort: buffer of handles, 32-bit indexes written over its start.</summary>
    public static long MoneyAt(long handle) { return ((Money)Handles.GetSavedObject(handle)).V; }

    /// <summary>Number of members in a member array, -1 for another object.</summary>
    public static long ListCount(long handle)
    {
        Array a = Handles.GetSavedObject(handle) as Array;
        return a == null ? -1 : a.Length;
    }

    /// <summary>Entry i of a member array as "Kind:Name" ("null" for a null
    /// slot) into the buffer.</summary>
    public static long ListEntry(long handle, long i, long buffer, long capacity)
    {
        object o = ((Array)Handles.GetSavedObject(handle)).GetValue((int)i);
        System.Reflection.MemberInfo m = o as System.Reflection.MemberInfo;
        string s = m == null ? "null" : m.MemberType + ":" + m.Name + (m.DeclaringType != null ? "@" + m.DeclaringType.Name : "");
        return Write(s, buffer, capacity);
    }

    static long Write(string s, long buffer, long capacity)
    {
        int k = Math.Min(s.Length, (int)capacity - 1);
        Marshal.Copy(s.ToCharArray(0, k), 0, P(buffer), k);
        Marshal.WriteInt16(P(buffer), 2 * k, 0);
        return s.Length;
    }

    public static long ToStringFor(long skelvro, long obj, long type, long local, long map)
    {
        return ToKelvroDelegates._ToStringFor(P(skelvro), obj, type, P(local), P(map));
    }

    public static long EnumeratorCreateFor(long obj, long map) { return ToKelvroDelegates.EnumeratorCreateFor(obj, P(map)); }

    public static long EnumeratorGetAllFor(long skelvro, long en, long local, long map)
    {
        return ToKelvroDelegates._EnumeratorGetAllFor(P(skelvro), en, P(local), P(map));
    }

    /// <summary>Length of an array behind a handle.</summary>
    public static long Length(long handle) { return ((Array)Handles.GetSavedObject(handle)).Length; }
}

// References for the inquiry benchmark (bench/bridge/bridge_inquiry_bench.cpp).
public static class InquiryBenchFixtures
{
    static string Text(long p) { return Marshal.PtrToStringUni(new IntPtr(p)); }

    /// <summary>Type.GetMember of the name n times, with IsMember's binding
    /// for an object; the number found last.</summary>
    public static long GetMemberMany(long type, long name, long n)
    {
        Type t = (Type)Handles.GetSavedObject(type);
        string s = Text(name);
        const System.Reflection.BindingFlags b = System.Reflection.BindingFlags.Public | System.Reflection.BindingFlags.Static |
                                                 System.Reflection.BindingFlags.Instance;
        const System.Reflection.MemberTypes k = System.Reflection.MemberTypes.Field | System.Reflection.MemberTypes.Method |
                                                System.Reflection.MemberTypes.Property;
        int found = 0;
        for (long i = 0; i < n; i++) found = t.GetMember(s, k, b).Length;
        return found;
    }

    static Money[] money;

    /// <summary>n Money objects in a fixed shuffled order, into the buffer as handles.</summary>
    public static long MakeMoney(long n, long buffer)
    {
        money = new Money[n];
        for (int i = 0; i < n; i++)
        {
            money[i] = new Money((int)((i * 7919L) % n));
            Marshal.WriteInt64(new IntPtr(buffer), 8 * i, Handles.SaveObject(money[i]));
        }
        return n;
    }

    /// <summary>Array.Sort of the index list with a comparison calling the
    /// operators directly.</summary>
    public static long SortDirect()
    {
        int[] order = new int[money.Length];
        for (int i = 0; i < order.Length; i++) order[i] = i;
        Money[] m = money;
        Array.Sort(order, (i, j) => m[i] < m[j] ? -1 : m[i] > m[j] ? 1 : 0);
        return order[0];
    }
}
