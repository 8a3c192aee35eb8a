// Local references (LOCALP) and the operations that hand .NET objects to the
// host as interpreter objects.
//
// A LocalRef is a 32-byte record in unmanaged memory (it must not move while
// the host has it linked), zeroed and registered with PushLocal when made. It
// is left through exactly one of Keep (PopLocalKeep: the block becomes the
// caller's) or Dispose (PopLocal: the block is released); `using` makes the
// pop happen on every path out, exceptions included. Word 0 is the block; the
// other three words belong to the host. Tested by tests/bridge.
using System;
using System.Runtime.InteropServices;

namespace KelvroBridge
{
    public sealed class LocalRef : IDisposable
    {
        public const int Size = 32;
        readonly IntPtr memory;
        IntPtr record;   // the record while registered, else zero

        public LocalRef(IntPtr skelvro)
        {
            memory = Interfaces.Memory(skelvro);
            record = Marshal.AllocHGlobal(Size);
            for (int i = 0; i < Size; i += 8) Marshal.WriteInt64(record, i, 0);
            try
            {
                HostNative.IKelvroMemoryManager_PushLocal(memory, record);
            }
            catch
            {
                Marshal.FreeHGlobal(record);
                record = IntPtr.Zero;
                throw;
            }
        }

        /// <summary>Address of the record (what host slots and call-ins take).</summary>
        public IntPtr Address { get { return record; } }

        /// <summary>The protected block, or zero.</summary>
        public IntPtr Block
        {
            get { return record == IntPtr.Zero ? IntPtr.Zero : Marshal.ReadIntPtr(record); }
        }

        /// <summary>Stores a block the local owns, releasing the one it held.</summary>
        public void Replace(IntPtr block)
        {
            if (record == IntPtr.Zero) throw new ObjectDisposedException("LocalRef");
            if (Block != IntPtr.Zero) HostNative.IKelvroMemoryManager_ReleaseLocal(memory, record);
            Marshal.WriteIntPtr(record, block);
        }

        /// <summary>Stores a block the bridge does not own (a caller's argument,
        /// a record linked elsewhere): its owner count goes up by one first, so
        /// that the release done by PopLocal balances.</summary>
        public void HoldBorrowed(IntPtr block)
        {
            if (block != IntPtr.Zero) Pockets.AddOwner(block);
            Replace(block);
        }

        /// <summary>Unregisters the local keeping its block, which is returned
        /// to the caller (who owns it from then on).</summary>
        public IntPtr Keep()
        {
            if (record == IntPtr.Zero) throw new ObjectDisposedException("LocalRef");
            IntPtr block = Block;
            IntPtr r = record;
            record = IntPtr.Zero;
            try
            {
                HostNative.IKelvroMemoryManager_PopLocalKeep(memory, r);
            }
            finally
            {
                Marshal.FreeHGlobal(r);
            }
            return block;
        }

        /// <summary>Unregisters the local and releases its block (PopLocal).</summary>
        public void Dispose()
        {
            if (record == IntPtr.Zero) return;
            IntPtr r = record;
            record = IntPtr.Zero;
            try
            {
                HostNative.IKelvroMemoryManager_PopLocal(memory, r);
            }
            finally
            {
                Marshal.FreeHGlobal(r);
            }
        }
    }

    /// <summary>Header fields of array blocks the bridge touches.</summary>
    public static class Pockets
    {
        /// <summary>Adds one to the owner count (byte 2 of the header word,
        /// modulo 256); the bridge never lowers it.</summary>
        public static void AddOwner(IntPtr block)
        {
            IntPtr countByte = new IntPtr(block.ToInt64() + 8 + 2);
            Marshal.WriteByte(countByte, (byte)(Marshal.ReadByte(countByte) + 1));
        }
    }

    /// <summary>The interpreter's name blocks: the text is the zero-terminated
    /// UTF-16 string that starts at byte 48 of the block.</summary>
    public static class Symbols
    {
        public const int TextOffset = 48;

        /// <summary>Number of UTF-16 units of the name (0 for no block).</summary>
        public static int symlen(IntPtr symbol)
        {
            if (symbol == IntPtr.Zero) return 0;
            int n = 0;
            while (Marshal.ReadInt16(symbol, TextOffset + 2 * n) != 0) n++;
            return n;
        }

        /// <summary>The name as a string (null for no block).</summary>
        public static string SymToString(IntPtr symbol)
        {
            return symbol == IntPtr.Zero ? null : Marshal.PtrToStringUni(new IntPtr(symbol.ToInt64() + TextOffset));
        }
    }

    /// <summary>Hands .NET objects to the host as interpreter objects.</summary>
    public static class WorkspaceObjects
    {
        /// <summary>The host makes or finds its object for the handle (with the
        /// declared type, 0 for none) and puts its block into the local.</summary>
        public static int SaveInWorkspace(IntPtr skelvro, long handle, long typeHandle, IntPtr local)
        {
            return HostNative.IKelvroObjects_StoreObject(Interfaces.Objects(skelvro), handle, typeHandle, local);
        }

        /// <summary>1 when the host knows the object and put its block into the local.</summary>
        public static int FindWorkspaceObject(IntPtr skelvro, long handle, IntPtr local)
        {
            HostNative.IKelvroObjects_FindObject(Interfaces.Objects(skelvro), handle, local);
            return local != IntPtr.Zero && Marshal.ReadIntPtr(local) != IntPtr.Zero ? 1 : 0;
        }

        /// <summary>The host's block for a .NET object (with its declared type,
        /// or none), handed to the caller.</summary>
        public static IntPtr CreateComPlusObject(IntPtr skelvro, object o, Type type)
        {
            using (LocalRef local = new LocalRef(skelvro))
            {
                SaveInWorkspace(skelvro, Handles.SaveObject(o), type == null ? 0 : Handles.SaveObject(type), local.Address);
                return local.Keep();
            }
        }
    }
}
