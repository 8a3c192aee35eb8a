// The support assembly `kelvronet`: the small services the bridge calls by
// name in the namespace KelvroNet: type tests, typed element readers, the
// default-property and runtime-folder lookups, the APL character table and the
// exception class the bridge creates for the interpreter.
//
// Everything is static and stateless except the character table, which is one
// array per application domain, replaced whole (readers never see it half
// written). Tested by tests/bridge/managed/SupportTest.cs.
using System;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Threading;

namespace KelvroNet
{
    public static class Utils
    {
        public static bool IsConstructor(object member) { return member is ConstructorInfo; }

        public static bool ObjectIsArray(object value) { return value is Array; }

        public static bool Type_IsArray(Type t) { return t != null && t.IsArray; }

        public static bool Type_IsSystemArray(Type t) { return t == typeof(Array); }

        public static bool IsInt32(Type t) { return t == typeof(int); }

        public static bool IsVoid(Type t) { return t == typeof(void); }

        public static Type typeof_String() { return typeof(string); }

        public static Type typeof_Object() { return typeof(object); }

        public static bool IsThreadAbortException(Exception e) { return e is ThreadAbortException; }

        public static bool IsTargetInvocationException(Exception e) { return e is TargetInvocationException; }

        /// <summary>Name of the type's default property (its DefaultMember, inherited
        /// ones included) when a property of that name exists; otherwise null.</summary>
        public static string FindDefaultProperty(Type t)
        {
            if (t == null) return null;
            object[] attrs = t.GetCustomAttributes(typeof(DefaultMemberAttribute), true);
            foreach (object a in attrs)
            {
                string name = ((DefaultMemberAttribute)a).MemberName;
                foreach (PropertyInfo p in t.GetProperties(BindingFlags.Public | BindingFlags.Instance | BindingFlags.Static))
                    if (p.Name == name) return name;
            }
            return null;
        }

        /// <summary>Folder of the runtime's class library, ending with a separator.</summary>
        public static string NetInstallDir()
        {
            string dir = RuntimeEnvironment.GetRuntimeDirectory();
            char sep = System.IO.Path.DirectorySeparatorChar;
            return dir.Length > 0 && dir[dir.Length - 1] == sep ? dir : dir + sep;
        }

        // Typed readers: the element at `index` (one index per dimension, lower
        // bounds included), converted to the reader's type.
        public static bool BoolFromArray(Array a, int[] index, Type elementType) { return Convert.ToBoolean(a.GetValue(index)); }
        public static byte ByteFromArray(Array a, int[] index, Type elementType) { return Convert.ToByte(a.GetValue(index)); }
        public static short ShortFromArray(Array a, int[] index, Type elementType) { return Convert.ToInt16(a.GetValue(index)); }
        public static int IntFromArray(Array a, int[] index, Type elementType) { return Convert.ToInt32(a.GetValue(index)); }
        public static float FloatFromArray(Array a, int[] index, Type elementType) { return Convert.ToSingle(a.GetValue(index)); }
        public static double DoubFromArray(Array a, int[] index, Type elementType) { return Convert.ToDouble(a.GetValue(index)); }
        public static char CharFromArray(Array a, int[] index, Type elementType) { return Convert.ToChar(a.GetValue(index)); }
    }

    /// <summary>The APL atomic vector as UTF-16 units, index 0-255.</summary>
    public static class AV
    {
        public const int Size = 256;

        /// <summary>The current table; initially the identity of Latin-1.</summary>
        public static char[] Unicode = Identity();

        static char[] Identity()
        {
            char[] t = new char[Size];
            for (int i = 0; i < Size; i++) t[i] = (char)i;
            return t;
        }

        public static int ToUnicode(int index)
        {
            if (index < 0 || index >= Size) throw new ArgumentOutOfRangeException("index");
            return Unicode[index];
        }

        /// <summary>Replaces the table with a copy of the 256 units given.</summary>
        public static void SetUnicodeTable(char[] table)
        {
            if (table == null) throw new ArgumentNullException("table");
            if (table.Length != Size) throw new ArgumentException("the table has 256 entries", "table");
            Unicode = (char[])table.Clone();
        }
    }

    /// <summary>An exception the bridge creates on the interpreter's behalf.</summary>
    [Serializable]
    public class KelvroException : Exception
    {
        readonly int errorNumber;
        readonly string stack;

        public KelvroException(int errorNumber, string message, string stack, string source)
            : base(message)
        {
            this.errorNumber = errorNumber;
            this.stack = stack;
            Source = source;
        }

        protected KelvroException(System.Runtime.Serialization.SerializationInfo info,
                                  System.Runtime.Serialization.StreamingContext context)
            : base(info, context)
        {
            errorNumber = info.GetInt32("ErrorNumber");
            stack = info.GetString("KelvroStack");
        }

        public override void GetObjectData(System.Runtime.Serialization.SerializationInfo info,
                                           System.Runtime.Serialization.StreamingContext context)
        {
            base.GetObjectData(info, context);
            info.AddValue("ErrorNumber", errorNumber);
            info.AddValue("KelvroStack", stack);
        }

        public int ErrorNumber { get { return errorNumber; } }

        /// <summary>The interpreter's stack text given at creation.</summary>
        public override string StackTrace { get { return stack; } }
    }
}
