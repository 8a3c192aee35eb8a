// Managed fixtures of the installer-action tests: XML comparison of two files,
// the save seam (a temporary file whose writes fail after a number of bytes,
// or whose permission bits are recorded before it is written),
// and GetNetConfigFile. Paths arrive as addresses of zero-terminated UTF-8.
using System;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Xml;
using KelvroBridge;
using Mono.Unix.Native;

// Writes through to the real stream until `limit` bytes, then fails.
sealed class FailingStream : Stream
{
    readonly Stream inner;
    long left;

    public FailingStream(Stream inner, long limit)
    {
        this.inner = inner;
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
        typeof(InstallerActions).GetField("OpenTemporary", BindingFlags.NonPublic | BindingFlags.Static);
    static Func<int, Stream> original;

    static Func<int, Stream> Original()
    {
        if (original == null) original = (Func<int, Stream>)seam.GetValue(null);
        return original;
    }

    /// <summary>From now on a save writes `limit` bytes of the temporary
    /// file and then fails; a negative limit restores real saves.</summary>
    public static long FailSavesAfter(long limit)
    {
        Func<int, Stream> real = Original();
        if (limit < 0) seam.SetValue(null, real);
        else seam.SetValue(null, new Func<int, Stream>(fd => new FailingStream(real(fd), limit)));
        return 0;
    }

    static readonly System.Collections.Generic.List<long> modes = new System.Collections.Generic.List<long>();

    /// <summary>From now on (`on` non-zero) the permission bits of each
    /// temporary file are recorded when its stream is opened, before the
    /// document is written to it; 0 restores real saves. The records start
    /// afresh.</summary>
    public static long ObserveTemporaries(long on)
    {
        Func<int, Stream> real = Original();
        modes.Clear();
        if (on == 0)
        {
            seam.SetValue(null, real);
            return 0;
        }
        seam.SetValue(null, new Func<int, Stream>(fd =>
        {
            Stat st;
            modes.Add(Syscall.fstat(fd, out st) == 0 ? (long)st.st_mode & 0xFFF : -1);
            return real(fd);
        }));
        return 0;
    }

    /// <summary>The number of temporary files recorded, and the permission
    /// bits of the one numbered `index` (-1 for none).</summary>
    public static long TemporaryCount() { return modes.Count; }
    public static long TemporaryMode(long index) { return index >= 0 && index < modes.Count ? modes[(int)index] : -1; }

    public static long NetConfigFile(long buffer, long capacity)
    {
        return InstallerActions.GetNetConfigFile(new IntPtr(buffer), (int)capacity);
    }

    public static long NetConfigFileLength()
    {
        return RuntimeEnvironment.SystemConfigurationFile.Length;
    }
}
