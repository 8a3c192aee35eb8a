// Managed fixtures of the installer-action tests: XML comparison of two files,
// the save seam (a temporary file whose writes fail after a number of bytes),
// and GetNetConfigFile. Paths arrive as addresses of zero-terminated UTF-8.
using System;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Xml;
using KelvroBridge;

// Writes through to a real file until `limit` bytes, then fails.
sealed class FailingStream : Stream
{
    readonly FileStream inner;
    long left;

    public FailingStream(string path, long limit)
    {
        inner = new FileStream(path, FileMode.CreateNew, FileAccess.Write);
        left = limit;
    }

    public override void Write(byte[] buffer, int offset, int count)
    {
        int n = (int)Math.Min(count, left);
        inner.Write(buffer, offset, n);
        left -= n;
        if (n < count) throw new IOException("no space left on device (test)");
    }

    public override bool CanRead { get { return false; } }
    public override bool CanSeek { get { return false; } }
    public override bool CanWrite { get { return true; } }
    public override long Length { get { return inner.Length; } }
    public override long Position { get { return inner.Position; } set { throw new NotSupportedException(); } }
    public override void Flush() { inner.Flush(); }
    public override int Read(byte[] b, int o, int c) { throw new NotSupportedException(); }
    public override long Seek(long o, SeekOrigin s) { throw new NotSupportedException(); }
    public override void SetLength(long v) { throw new NotSupportedException(); }

    protected override void Dispose(bool disposing)
    {
        if (disposing) inner.Dispose();
        base.Dispose(disposing);
    }
}

public static class InstallerFixtures
{
    static string Utf8(long address)
    {
        IntPtr p = new IntPtr(address);
        int n = 0;
        while (Marshal.ReadByte(p, n) != 0) n++;
        byte[] bytes = new byte[n];
        Marshal.Copy(p, bytes, 0, n);
        return Encoding.UTF8.GetString(bytes);
    }

    // The document without insignificant white space, attributes in order.
    static string Canonical(string path)
    {
        XmlDocument d = new XmlDocument();
        d.PreserveWhitespace = false;
        d.Load(path);
        XmlNode root = d.DocumentElement;
        return root == null ? "" : root.OuterXml;
    }

    /// <summary>1 when both files parse to the same elements, attributes (in
    /// order) and texts; else 0, with both forms on standard error.</summary>
    public static long SameXml(long actualPath, long expectedPath)
    {
        string a = Canonical(Utf8(actualPath));
        string e = Canonical(Utf8(expectedPath));
        if (a == e) return 1;
        Console.Error.WriteLine("actual:   " + a);
        Console.Error.WriteLine("expected: " + e);
        return 0;
    }

    static readonly FieldInfo seam =
        typeof(InstallerActions).GetField("CreateTemporary", BindingFlags.NonPublic | BindingFlags.Static);
    static object original;

    /// <summary>From now on a save writes `limit` bytes of the temporary
    /// file and then fails; a negative limit restores real saves.</summary>
    public static long FailSavesAfter(long limit)
    {
        if (original == null) original = seam.GetValue(null);
        if (limit < 0) seam.SetValue(null, original);
        else seam.SetValue(null, new Func<string, Stream>(path => new FailingStream(path, limit)));
        return 0;
    }

    public static long NetConfigFile(long buffer, long capacity)
    {
        return InstallerActions.GetNetConfigFile(new IntPtr(buffer), (int)capacity);
    }

    public static long NetConfigFileLength()
    {
        return RuntimeEnvironment.SystemConfigurationFile.Length;
    }
}
