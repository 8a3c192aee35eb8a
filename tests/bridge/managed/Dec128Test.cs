// Kelvro.Dec128 as a plain .NET program sees it: run by `mono`, no host, the
// bridge's assembly referenced and its native half reached through the dllmap.
// Arithmetic, rounding, comparison and integer conversions are checked against
// dec128_vectors.txt (computed by Python's decimal module, 34 digits,
// half-even); the tolerance rules, text forms, conversions and the exact
// exception types and messages are checked case by case. Runs under a German
// culture (LANG and CurrentCulture) so that culture-dependent text routes show.
// Prints "N passed, M failed"; exits 0 only when nothing failed.
using System;
using System.Globalization;
using System.IO;
using System.Threading;
using Kelvro;

static class Dec128Test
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

    static void Same<T>(T expected, T actual, string what)
    {
        Check(Equals(expected, actual), what + ": expected " + expected + ", got " + actual);
    }

    // The action must throw exactly type E (with this message, unless null).
    static void Throws<E>(Action action, string message, string what) where E : Exception
    {
        try
        {
            action();
            Check(false, what + ": no exception");
        }
        catch (Exception e)
        {
            bool ok = e.GetType() == typeof(E) && (message == null || e.Message == message);
            Check(ok, what + ": got " + e.GetType().FullName + " \"" + e.Message + "\"");
        }
    }

    static Dec128 D(string s) { return Dec128.Parse(s); }

    // Exactly the same value (not tolerant): the same text.
    static void SameValue(string expected, Dec128 actual, string what)
    {
        Same(expected, actual.ToString(), what);
    }

    static Dec128 NaN()
    {
        apldecf128 bits = new apldecf128();
        bits.i3 = 0x7C000000;
        return new Dec128(bits);
    }

    static void Vectors(string path)
    {
        int lines = 0;
        foreach (string line in File.ReadAllLines(path))
        {
            if (line.Length == 0) continue;
            lines++;
            string[] f = line.Split('|');
            string op = f[0], what = line;
            Dec128 a = op == "fromint" ? Dec128.Zero : D(f[1]);
            switch (op)
            {
                case "add": SameValue(f[3], a + D(f[2]), what); break;
                case "sub": SameValue(f[3], a - D(f[2]), what); break;
                case "mul": SameValue(f[3], a * D(f[2]), what); break;
                case "div": SameValue(f[3], a / D(f[2]), what); break;
                case "rem": SameValue(f[3], a % D(f[2]), what); break;
                case "cmp": Same(int.Parse(f[3], CultureInfo.InvariantCulture), Dec128.Compare(a, D(f[2])), what); break;
                case "rint": SameValue(f[3], Dec128.Round(a), what); break;
                case "rintaway": SameValue(f[3], Dec128.Round(a, MidpointRounding.AwayFromZero), what); break;
                case "floor": SameValue(f[3], Dec128.Floor(a), what); break;
                case "ceil": SameValue(f[3], Dec128.Ceiling(a), what); break;
                case "trunc": SameValue(f[3], Dec128.Truncate(a), what); break;
                case "round": SameValue(f[3], Dec128.Round(a, int.Parse(f[2], CultureInfo.InvariantCulture)), what); break;
                case "roundaway": SameValue(f[3], Dec128.Round(a, int.Parse(f[2], CultureInfo.InvariantCulture), MidpointRounding.AwayFromZero), what); break;
                case "toint32": Same(int.Parse(f[3], CultureInfo.InvariantCulture), Dec128.ToInt32(a), what); break;
                case "toint64": Same(long.Parse(f[3], CultureInfo.InvariantCulture), Dec128.ToInt64(a), what); break;
                case "fromint":
                    {
                        decimal v = decimal.Parse(f[1], CultureInfo.InvariantCulture);
                        Dec128 d = v < 0 ? new Dec128((long)v) : new Dec128((ulong)v);
                        if (f[3] == "0") Check(d == Dec128.Zero, what);
                        else SameValue(f[3], d, what);
                        break;
                    }
                default: Check(false, "unknown vector " + op); break;
            }
        }
        Check(lines > 1000, "the vector file was read (" + lines + " lines)");
    }

    static void Tolerance()
    {
        Dec128.CT = Dec128.Zero;
        Check(D("1.0") == D("1.00"), "CT 0: 1.0 equals 1.00");
        Check(D("1") != D("1.000000000000000000000000000000001"), "CT 0: 1 differs from 1+1E-33");
        Check(!(NaN() == NaN()) && !NaN().Equals(NaN()), "NaN equals nothing, itself included");
        Same(1, Dec128.Compare(NaN(), D("1")), "Compare with NaN gives 1");
        Same(1, Dec128.Compare(D("1"), NaN()), "Compare with NaN gives 1 either way");

        Dec128.CT = D("1E-10");
        Check(D("1") == D("1.00000000001"), "CT 1E-10: 1 equals 1.00000000001");
        Check(D("-1") == D("-1.00000000001"), "CT 1E-10: negative values too");
        Check(D("1") != D("1.0000000002"), "CT 1E-10: 1 differs from 1.0000000002");
        Check(D("1") != D("-1"), "CT 1E-10: 1 differs from -1");
        Check(D("0") != D("1E-20") && D("1E-20") != D("0"), "zero equals only zero");
        Check(D("1E-6170") == D("1.00000000001E-6170"), "tiny values whose product with CT underflows");
        Same(0, Dec128.Compare(D("1"), D("1.00000000001")), "Compare of tolerantly equal values");
        Same(-1, D("1").CompareTo(D("2")), "CompareTo smaller");
        Same(3, Dec128.ToInt32(Dec128.Floor(D("2.9999999999999"))), "Floor is 3 with CT 1E-10");
        Same(3, Dec128.ToInt32(Dec128.Ceiling(D("3.0000000000001"))), "Ceiling is 3 with CT 1E-10");

        Throws<ArgumentException>(() => Dec128.CT = D("-1"), "New CT value out of range", "CT -1");
        Throws<ArgumentException>(() => Dec128.CT = D("1E-9"), "New CT value out of range", "CT 1E-9");
        SameValue("1.000000000000000000000000000000000E-10", Dec128.CT, "a refused CT keeps the old one");
        Dec128.CT = D("2.3283064365386962890625E-10");
        SameValue("2.328306436538696289062500000000000E-10", Dec128.CT, "2^-32 is accepted");
        Dec128.CT = NaN();
        Check(D("1") != D("1.00000000001") && D("1") == D("1.0"), "a NaN CT: only equal values are equal");
        Dec128.CT = Dec128.Zero;
        Same(2, Dec128.ToInt32(Dec128.Floor(D("2.9999999999999"))), "Floor is 2 with CT 0");
        Same(3, Dec128.ToInt32(Dec128.Ceiling(D("2.0000000000001"))), "Ceiling is exact with CT 0");

        // The tolerance is one value for the process: another thread sees it.
        Dec128.CT = D("1E-12");
        Dec128 seen = Dec128.Zero;
        Thread t = new Thread(() => { seen = Dec128.CT; });
        t.Start();
        t.Join();
        SameValue("1.000000000000000000000000000000000E-12", seen, "CT seen by another thread");
        Dec128.CT = Dec128.Zero;
    }

    static void Arithmetic()
    {
        Throws<DivideByZeroException>(() => Dec128.Divide(1, 0), null, "1 / 0");
        Throws<DivideByZeroException>(() => Dec128.Divide(0, 0), null, "0 / 0");
        Dec128 inf = D("Infinity");
        Throws<OverflowException>(() => (inf - inf).ToString(), null, "Inf - Inf is NaN: overflow");
        Throws<OverflowException>(() => (inf * 0).ToString(), null, "Inf * 0 is NaN: overflow");
        Same("Infinity", (Dec128.MaxValue + Dec128.MaxValue).ToString(), "an infinite sum is a value");
        SameValue("1.200000000000000000000000000000000E2", Dec128.Round(D("123.456"), 2), "Round to 2 digits");
        SameValue("2.000000000000000000000000000000000E0", Dec128.Round(D("2.5")), "Round 2.5");
        SameValue("3.000000000000000000000000000000000E0", Dec128.Round(D("2.5"), MidpointRounding.AwayFromZero), "Round 2.5 away");
        Throws<ArgumentOutOfRangeException>(() => Dec128.Round(1, 35), "decimals must be between 0 and 34", "Round(1, 35)");
        Throws<ArgumentOutOfRangeException>(() => Dec128.Round(1, -1), "decimals must be between 0 and 34", "Round(1, -1)");
        Throws<ArgumentException>(() => Dec128.Round(1, (MidpointRounding)7), "mode is not a valid System::MidpointRounding value", "Round mode 7");
        Throws<ArgumentException>(() => Dec128.Round(1, 3, (MidpointRounding)7), "mode is not a valid System::MidpointRounding value", "Round digits mode 7");
        // Round leaves the thread's rounding mode as it found it: a later
        // half-even rounding still rounds 0.5 to 0.
        Dec128.Round(D("0.5"), MidpointRounding.AwayFromZero);
        SameValue("2.000000000000000000000000000000000E0", Dec128.Round(D("2.5")), "mode restored after Round");
        Dec128 x = 5;
        x++;
        SameValue("6.000000000000000000000000000000000E0", x, "++");
        x--;
        x--;
        SameValue("4.000000000000000000000000000000000E0", x, "--");
        SameValue("-4.000000000000000000000000000000000E0", -x, "unary minus");
        SameValue("4.000000000000000000000000000000000E0", +x, "unary plus");
    }

    static void Construction()
    {
        SameValue("-1.000000000000000000000000000000000E0", new Dec128(-1, 0, 0, false, 0), "(lo -1, 0, 0, false, 0)");
        SameValue("5.000000000000000000000000000000000E2", new Dec128(5, 0, 0, false, 2), "(5, 0, 0, false, 2)");
        SameValue("4.294967296000000000000000000000000E9", new Dec128(0, 1, 0, false, 0), "mid word");
        SameValue("1.844674407370955161600000000000000E19", new Dec128(0, 0, 1, false, 0), "high word");
        SameValue("-4.294967297000000000000000000000000E9", new Dec128(-1, -1, 0, false, 0), "words are signed");
        SameValue("-1.000000000000000000000000000000000E-2", new Dec128(1, 0, 0, true, -2), "sign and negative scale");
        SameValue("1.844674407370955161500000000000000E19", (Dec128)18446744073709551615UL, "implicit from UInt64 max");
        SameValue("6.500000000000000000000000000000000E1", (Dec128)'A', "implicit from Char");
        SameValue("2.500000000000000000000000000000000E-1", (Dec128)0.25f, "implicit from Single");
        SameValue("1.000000000000000000000000000000000E-1", (Dec128)0.1, "a double takes its shortest digits");
        Throws<OverflowException>(() => new Dec128(double.NaN), null, "constructor from a NaN double");
        Throws<ArgumentNullException>(() => new Dec128((int[])null), null, "bits null");
        Throws<ArgumentException>(() => new Dec128(new int[3]), "Bitfield must be 128-bit long (4 Int32s)", "bits of length 3");
        Throws<ArgumentException>(() => new Dec128(new int[] { 0, 0, 0, 0x7C000000 }), "Invalid bitfield", "NaN bits");
        int[] bits = Dec128.GetBits(1);
        Same("1,0,0,570949632", string.Join(",", bits), "GetBits of 1 (decQuad's layout)");
        SameValue("1.000000000000000000000000000000000E0", new Dec128(bits), "bits round trip");
        Same(0, D("123.4").GetHashCode(), "hash code is 0");
        Same(0, NaN().GetHashCode(), "hash code of NaN is 0");
    }

    static void ConversionsOut()
    {
        Throws<OverflowException>(() => Dec128.ToSByte(D("127.5")), null, "ToSByte(127.5)");
        Same((sbyte)-128, Dec128.ToSByte(-128), "ToSByte(-128)");
        Same(-1, Dec128.ToInt32(D("-1.9")), "ToInt32(-1.9)");
        Throws<OverflowException>(() => Dec128.ToByte(-1), null, "ToByte(-1)");
        Same((byte)255, Dec128.ToByte(255), "ToByte(255)");
        Throws<OverflowException>(() => Dec128.ToByte(D("255.9")), null, "ToByte(255.9): above the maximum as a decimal");
        Same((ushort)65535, Dec128.ToUInt16(65535), "ToUInt16 max");
        Throws<OverflowException>(() => ((char)(Dec128)65536).ToString(), null, "Char 65536");
        Same('A', (char)(Dec128)65, "explicit to Char");
        Same(4294967295u, Dec128.ToUInt32(D("4294967295")), "ToUInt32 max");
        Same(ulong.MaxValue, Dec128.ToUInt64(D("18446744073709551615")), "ToUInt64 max");
        Throws<OverflowException>(() => Dec128.ToInt64(D("9223372036854775808")), null, "ToInt64 beyond");
        Same(0, Dec128.ToInt32(NaN()), "a NaN passes the range test and converts to 0");
        Same(0.25, Dec128.ToDouble(D("0.25")), "ToDouble");
        Same(1.5f, Dec128.ToSingle(D("1.5")), "ToSingle");
        Throws<OverflowException>(() => Dec128.ToSingle(D("1E39")), null, "ToSingle beyond");
        Throws<OverflowException>(() => Dec128.ToDouble(D("1E309")), null, "ToDouble beyond");
        Throws<OverflowException>(() => Dec128.ToDouble(D("-Infinity")), null, "ToDouble of -Infinity");
        Same(12345L, Dec128.ToOACurrency(Dec128.FromOACurrency(12345)), "currency round trip");
        SameValue("1.234500000000000000000000000000000E1", Dec128.FromOACurrency(12345), "FromOACurrency(12345)");
        Same(1.5m, D("1.5").ToDecimal(null), "ToDecimal(1.5)");
        Same(-123456789.125m, D("-123456789.125").ToDecimal(null), "ToDecimal negative");
        Same(1m, Dec128.One.ToDecimal(null), "ToDecimal(1)");
        Throws<OverflowException>(() => D("1E40").ToDecimal(null), null, "ToDecimal beyond Decimal");

        IConvertible c = D("2");
        Same(TypeCode.Object, c.GetTypeCode(), "GetTypeCode");
        Check(c.ToBoolean(null) && !((IConvertible)Dec128.Zero).ToBoolean(null) && ((IConvertible)NaN()).ToBoolean(null), "ToBoolean");
        Throws<InvalidCastException>(() => c.ToChar(null), null, "IConvertible.ToChar");
        Throws<InvalidCastException>(() => c.ToDateTime(null), null, "IConvertible.ToDateTime");
        Same((object)2L, c.ToType(typeof(long), null), "ToType Int64");
        Same((object)2m, c.ToType(typeof(decimal), null), "ToType Decimal");
        Throws<InvalidCastException>(() => c.ToType(typeof(char), null), null, "ToType Char");
        Throws<InvalidCastException>(() => c.ToType(typeof(string), null), null, "ToType String");
        Throws<ArgumentNullException>(() => c.ToType(null, null), null, "ToType null");
        Same((object)2, Convert.ChangeType(D("2"), typeof(int), CultureInfo.InvariantCulture), "Convert.ChangeType to Int32");
    }

    // ToDecimal parses the 34-digit text of ToString as it stands: the Decimal
    // keeps every digit its scale (28 places) and its 96-bit coefficient
    // allow, trailing zeros included, whatever the value's own exponent; the
    // rest is rounded by Decimal.Parse (half even). Compared as invariant
    // text, which shows the scale.
    static void DecimalScale()
    {
        string none = null;
        var rows = new[] {
            // Trailing zeros kept up to 29 digits or 28 places.
            new { what = "Dec128(123.45) from a double", value = new Dec128(123.45), text = "123.45000000000000000000000000" },
            new { what = "123.4500: its own exponent does not show", value = D("123.4500"), text = "123.45000000000000000000000000" },
            new { what = "1", value = Dec128.One, text = "1.0000000000000000000000000000" },
            new { what = "1.5", value = D("1.5"), text = "1.5000000000000000000000000000" },
            new { what = "12345678901234567890.12345: 29 digits", value = D("12345678901234567890.12345"), text = "12345678901234567890.123450000" },
            new { what = "1E28: no place left", value = D("1E28"), text = "10000000000000000000000000000" },
            new { what = "the largest Decimal", value = D("79228162514264337593543950335"), text = "79228162514264337593543950335" },
            // Negative values and exponents.
            new { what = "-0.5", value = D("-0.5"), text = "-0.5000000000000000000000000000" },
            new { what = "-1E-28: the last place", value = D("-1E-28"), text = "-0.0000000000000000000000000001" },
            // More digits than the Decimal holds: rounded half even at the 28th place.
            new { what = "34 digits rounded to 28 places", value = D("1.234567890123456789012345678850000"), text = "1.2345678901234567890123456788" },
            new { what = "a half rounds to even, up", value = D("1.234567890123456789012345678950000"), text = "1.2345678901234567890123456790" },
            new { what = "more than a half rounds up", value = D("1.234567890123456789012345678851"), text = "1.2345678901234567890123456789" },
            new { what = "1.5E-28 to 2E-28", value = D("1.5E-28"), text = "0.0000000000000000000000000002" },
            new { what = "1E-29 below the last place: zero of 28 places", value = D("1E-29"), text = "0.0000000000000000000000000000" },
            new { what = "all nines round up into a new digit", value = D("9.999999999999999999999999999999999"), text = "10.000000000000000000000000000" },
            // Zeros print as 0.000...E0 whatever their exponent.
            new { what = "0", value = D("0"), text = "0.0000000000000000000000000000" },
            new { what = "0E+100", value = D("0E+100"), text = "0.0000000000000000000000000000" },
            new { what = "0E-6000", value = D("0E-6000"), text = "0.0000000000000000000000000000" },
            // Beyond the Decimal's range.
            new { what = "the largest Decimal + 1", value = D("79228162514264337593543950336"), text = none },
            new { what = "-1E29", value = D("-1E29"), text = none },
            new { what = "1E40", value = D("1E40"), text = none },
        };
        foreach (var r in rows)
        {
            if (r.text == null)
            {
                Throws<OverflowException>(() => r.value.ToDecimal(null), null, "ToDecimal " + r.what);
                continue;
            }
            Same(r.text, r.value.ToDecimal(null).ToString(CultureInfo.InvariantCulture), "ToDecimal " + r.what);
        }
        Same("1.0000000000000000000000000000", DecimalValues.DecfToDecimal(true).ToString(CultureInfo.InvariantCulture), "DecfToDecimal(true)");
        Same("12.500000000000000000000000000", DecimalValues.DecfToDecimal(D("12.5")._dvalue).ToString(CultureInfo.InvariantCulture),
             "DecfToDecimal(12.5)");
        decimal round = D("-12.345").ToDecimal(null);
        SameValue("-1.234500000000000000000000000000000E1", new Dec128(DecimalValues.DecimalToDecf(round)), "the trailing zeros read back");
    }

    static void Text()
    {
        Same("1.000000000000000000000000000000000E0", Dec128.One.ToString(), "ToString(1)");
        Same("-5.000000000000000000000000000000000E-1", D("-0.5").ToString(), "ToString(-0.5)");
        Same("Infinity", D("Infinity").ToString(), "ToString(Infinity)");
        Same("-Infinity", D("-Infinity").ToString(), "ToString(-Infinity)");
        Same("NaN", NaN().ToString(), "ToString(NaN)");
        Throws<OverflowException>(() => D("Infinity").ToDecimal(null), null, "ToDecimal(Infinity)");
        Throws<OverflowException>(() => NaN().ToDecimal(null), null, "ToDecimal(NaN)");
        Throws<Exception>(() => Dec128.One.ToString("G"), "not implemented yet", "ToString(format)");
        Throws<Exception>(() => Dec128.One.ToString(CultureInfo.InvariantCulture), "not implemented yet", "ToString(provider)");
        Throws<Exception>(() => Dec128.Parse("1", NumberStyles.Any), "not implemented yet", "Parse(style)");
        Throws<ArgumentNullException>(() => Dec128.Parse(null), null, "Parse(null)");
        Throws<OverflowException>(() => Dec128.Parse("abc"), null, "Parse(abc)");
        Throws<OverflowException>(() => Dec128.Parse("1,5"), null, "Parse with a comma");
        Throws<OverflowException>(() => Dec128.Parse("1\0junk"), null, "Parse with a zero unit inside");
        Throws<OverflowException>(() => Dec128.Parse("1\0"), null, "Parse with a zero unit at the end");
        Throws<OverflowException>(() => Dec128.Parse("1 "), null, "Parse with a blank at the end");
        Dec128 r;
        Check(Dec128.TryParse("2.5", out r) && r.ToString() == "2.500000000000000000000000000000000E0", "TryParse");
        Check(!Dec128.TryParse("x", out r) && r.ToString().StartsWith("0"), "TryParse of x");
        Check(!Dec128.TryParse("1", NumberStyles.Any, null, out r), "TryParse with style always fails");
        Throws<ArgumentException>(() => Dec128.One.CompareTo((object)1), "Object is not a Kelvro::Dec128", "CompareTo(Int32)");
        Same(1, Dec128.One.CompareTo((object)null), "CompareTo(null)");
        Check(!Dec128.One.Equals((object)1) && !Dec128.One.Equals(null) && Dec128.One.Equals((object)D("1.0")), "Equals(Object)");
    }

    static void Module()
    {
        apldecf128 v = D("12.5")._dvalue;
        Same(12.5m, DecimalValues.DecfToDecimal(v), "DecfToDecimal");
        Same(1m, DecimalValues.DecfToDecimal(true), "DecfToDecimal(true)");
        Same(12.5, DecimalValues.DecfToDouble(v), "DecfToDouble");
        Same(12.5f, DecimalValues.DecfToSingle(v), "DecfToSingle");
        Same(0.0, DecimalValues.DecfToDouble(false), "DecfToDouble(false)");
        SameValue("-1.234500000000000000000000000000000E1", new Dec128(DecimalValues.DecimalToDecf(-12.345m)), "DecimalToDecf");
        SameValue("7.922816251426433759354395033500000E28", new Dec128(DecimalValues.DecimalToDecf(decimal.MaxValue)), "DecimalToDecf(max)");
        object boxed = DecimalValues.DecfToDec128(v);
        Check(boxed is Dec128 && ((Dec128)boxed).ToString() == "1.250000000000000000000000000000000E1", "DecfToDec128");
    }

    static int Main(string[] args)
    {
        // A culture whose decimal separator is a comma: no text route may use it.
        Thread.CurrentThread.CurrentCulture = new CultureInfo("de-DE");
        Vectors(args.Length > 0 ? args[0] : "dec128_vectors.txt");
        Tolerance();
        Arithmetic();
        Construction();
        ConversionsOut();
        DecimalScale();
        Text();
        Module();
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }
}
