// Checks of the support assembly kelvronet, run by `mono`: the type tests, the
// typed element readers (lower bounds included), the default-property and
// runtime-folder lookups, the character table and the exception class.
// Prints "N passed, M failed"; exits 0 only when nothing failed.
using System;
using System.IO;
using System.Reflection;
using System.Threading;
using KelvroNet;

static class SupportTest
{
    static int passed, failed;

    static void Check(bool ok, string what)
    {
        if (ok) passed++;
        else
        {
            failed++;
            Console.WriteLine("FAILED: " + what);
        }
    }

    static bool Throws<T>(Action a) where T : Exception
    {
        try { a(); return false; }
        catch (T) { return true; }
    }

    class Indexed
    {
        public int this[int i] { get { return i; } }
    }

    class Plain { public int Value { get { return 1; } } }

    static int Main()
    {
        // Type tests.
        Check(Utils.IsConstructor(typeof(Plain).GetConstructors()[0]), "a constructor is one");
        Check(!Utils.IsConstructor(typeof(Plain).GetProperty("Value")), "a property is not");
        Check(Utils.ObjectIsArray(new int[0]) && !Utils.ObjectIsArray("abc"), "ObjectIsArray");
        Check(Utils.Type_IsArray(typeof(int[,])) && !Utils.Type_IsArray(typeof(Array)), "Type_IsArray");
        Check(Utils.Type_IsSystemArray(typeof(Array)) && !Utils.Type_IsSystemArray(typeof(int[])), "Type_IsSystemArray");
        Check(Utils.IsInt32(typeof(int)) && !Utils.IsInt32(typeof(long)), "IsInt32");
        Check(Utils.IsVoid(typeof(void)) && !Utils.IsVoid(typeof(object)), "IsVoid");
        Check(Utils.typeof_String() == typeof(string) && Utils.typeof_Object() == typeof(object), "typeof_String, typeof_Object");
        Check(Utils.IsTargetInvocationException(new TargetInvocationException(null)) &&
              !Utils.IsTargetInvocationException(new Exception()), "IsTargetInvocationException");
        Check(!Utils.IsThreadAbortException(new Exception()), "IsThreadAbortException of another exception");

        // Default property.
        Check(Utils.FindDefaultProperty(typeof(Indexed)) == "Item", "an indexer is the default property");
        Check(Utils.FindDefaultProperty(typeof(Plain)) == null, "no default property");
        Check(Utils.FindDefaultProperty(typeof(string)) == "Chars", "String's default property");

        // Runtime folder: ends with a separator, and holds the class library.
        string dir = Utils.NetInstallDir();
        Check(dir.EndsWith(Path.DirectorySeparatorChar.ToString()), "NetInstallDir ends with a separator");
        Check(File.Exists(dir + "mscorlib.dll"), "an assembly name appended gives a file");

        // Typed readers, with non-zero lower bounds.
        Array m = Array.CreateInstance(typeof(int), new int[] { 2, 3 }, new int[] { 1, -1 });
        m.SetValue(7, 2, 1);
        Check(Utils.IntFromArray(m, new int[] { 2, 1 }, typeof(int)) == 7, "IntFromArray with lower bounds");
        Check(Utils.DoubFromArray(new double[] { 0.5, 2.5 }, new int[] { 1 }, typeof(double)) == 2.5, "DoubFromArray");
        Check(Utils.FloatFromArray(new float[] { 1.5f }, new int[] { 0 }, typeof(float)) == 1.5f, "FloatFromArray");
        Check(Utils.ShortFromArray(new short[] { -3 }, new int[] { 0 }, typeof(short)) == -3, "ShortFromArray");
        Check(Utils.ByteFromArray(new byte[] { 200 }, new int[] { 0 }, typeof(byte)) == 200, "ByteFromArray");
        Check(Utils.BoolFromArray(new bool[] { false, true }, new int[] { 1 }, typeof(bool)), "BoolFromArray");
        Check(Utils.CharFromArray("xy".ToCharArray(), new int[] { 1 }, typeof(char)) == 'y', "CharFromArray");
        Check(Throws<IndexOutOfRangeException>(() => Utils.IntFromArray(m, new int[] { 0, 0 }, typeof(int))),
              "an index below the lower bound is refused");

        // Character table.
        Check(AV.Unicode.Length == 256, "256 entries");
        char[] t = new char[256];
        for (int i = 0; i < 256; i++) t[i] = (char)(0x2200 + i);
        AV.SetUnicodeTable(t);
        t[5] = 'x';
        Check(AV.ToUnicode(5) == 0x2205 && AV.Unicode[255] == (char)0x22FF, "SetUnicodeTable copies the table");
        Check(Throws<ArgumentException>(() => AV.SetUnicodeTable(new char[255])), "a short table is refused");
        Check(Throws<ArgumentNullException>(() => AV.SetUnicodeTable(null)), "a null table is refused");
        Check(Throws<ArgumentOutOfRangeException>(() => AV.ToUnicode(256)), "ToUnicode(256) is refused");
        Check(AV.ToUnicode(0) == 0x2200, "the table is unchanged after the refusals");

        // Exception class.
        var e = new KelvroException(16, "DOMAIN ERROR", "f[3]", "apl");
        Check(e is Exception && e.ErrorNumber == 16 && e.Message == "DOMAIN ERROR", "KelvroException fields");
        Check(e.StackTrace == "f[3]" && e.Source == "apl", "KelvroException stack and source");

        Console.WriteLine("{0} passed, {1} failed", passed, failed);
        return failed == 0 ? 0 : 1;
    }
}
