// Call-in 40, ReadUnicodeFile: a Unicode text file as a 16-bit character
// vector. The file must start with a signature: EF BB (UTF-8; the third
// signature byte is skipped whatever it is) or FF FE (UTF-16 little-endian).
// The count is the number of bytes after the signature to decode, -1 for all
// of them; a count past the end decodes only the bytes there are. Anything
// else (no signature, a file under two bytes, a UTF-8 signature cut after two
// bytes, a missing file, a directory, a negative count other than -1) gives 0.
// The result is always a vector of the decoded UTF-16 units, empty for an
// empty text.
//
// Cost: one read of the bytes, one count and one decode straight into the
// host's block. Tested by tests/bridge/bridge_text_file_test.cpp.
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using KelvroBridge;

public partial class ToKelvroDelegates
{
    static readonly Encoding Utf8Text = new UTF8Encoding(false, false);
    static readonly Encoding Utf16Text = new UnicodeEncoding(false, false, false);

    unsafe IntPtr Impl_ReadUnicodeFile(IntPtr skelvro, IntPtr file, int byteCount)
    {
        if (file == IntPtr.Zero || byteCount < -1) return IntPtr.Zero;
        byte[] bytes;
        int read;
        Encoding encoding;
        using (FileStream s = new FileStream(Marshal.PtrToStringUni(file), FileMode.Open, FileAccess.Read, FileShare.ReadWrite))
        {
            byte[] start = new byte[3];
            if (s.Length < 2 || ReadFully(s, start, 0, 2) < 2) return IntPtr.Zero;
            long signature;
            if (start[0] == 0xEF && start[1] == 0xBB)
            {
                encoding = Utf8Text;
                signature = 3;
                if (ReadFully(s, start, 2, 1) < 1) return IntPtr.Zero;  // the third byte must be there
            }
            else if (start[0] == 0xFF && start[1] == 0xFE)
            {
                encoding = Utf16Text;
                signature = 2;
            }
            else return IntPtr.Zero;
            long want = byteCount == -1 ? Math.Max(0, s.Length - signature) : byteCount;
            // Never more than the file holds: a large count allocates nothing.
            want = Math.Min(want, Math.Max(0, s.Length - s.Position));
            bytes = new byte[want];
            read = ReadFully(s, bytes, 0, bytes.Length);
        }
        fixed (byte* p = bytes)
        {
            int k = read == 0 ? 0 : encoding.GetCharCount(p, read);
            IntPtr block = Host.NewArray(skelvro, Blocks.WCHAR16, 1, k);
            if (block == IntPtr.Zero) return IntPtr.Zero;
            if (k > 0) encoding.GetChars(p, read, (char*)Blocks.Data(block).ToPointer(), k);
            return block;
        }
    }

    static int ReadFully(Stream s, byte[] buffer, int offset, int count)
    {
        int total = 0;
        while (total < count)
        {
            int n = s.Read(buffer, offset + total, count - total);
            if (n <= 0) break;
            total += n;
        }
        return total;
    }
}
