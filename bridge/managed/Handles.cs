// Object handles: the 64-bit values that keep .NET objects alive for the host.
//
// The bridge keeps its own table rather than handing out raw GC handle
// numbers, so that a stale or foreign value is recognised instead of being
// taken for another object. A handle encodes a table slot (low 32 bits, 1-based)
// and that slot's generation (high 32 bits), XORed with a key drawn at random
// for each table (one table per application domain) and scrambled by an
// invertible 64-bit mixer, so that neighbouring values (h + 1, h - 1) decode to
// unrelated slots and generations. Releasing a slot bumps its generation, so a
// released handle never matches again; a value from another table, or a
// made-up value, decodes to a slot that is out of range or whose generation
// differs, except by a chance of about (live slots) / 2^64. The key has bit 31
// set and slot numbers stay below 2^31, and the mixer maps only 0 to 0, so
// every live handle is nonzero.
//
// Each slot holds a GCHandle (normal or weak). Operations take one lock and
// cost O(1) (amortised for growth). No operation throws.
// Tested by tests/bridge/bridge_handles_test.cpp.
using System;
using System.Runtime.InteropServices;

namespace KelvroBridge
{
    public static class Handles
    {
        static readonly object gate = new object();
        static GCHandle[] targets = new GCHandle[64];
        static uint[] generations = new uint[64];
        static int[] nextFree = new int[64];
        static int freeHead = -1;
        static int used;
        static int live;
        static readonly ulong key = NewKey();

        static ulong NewKey()
        {
            byte[] b = Guid.NewGuid().ToByteArray();
            ulong k = BitConverter.ToUInt64(b, 0) ^ BitConverter.ToUInt64(b, 8);
            return k | 0x80000000UL;
        }

        /// <summary>Number of handles currently allocated in this domain's table.</summary>
        public static int LiveCount { get { lock (gate) return live; } }

        const ulong M1 = 0xbf58476d1ce4e5b9UL, M2 = 0x94d049bb133111ebUL;
        static readonly ulong M1inv = Inverse(M1), M2inv = Inverse(M2);

        // Multiplicative inverse modulo 2^64 of an odd number (Newton's steps).
        static ulong Inverse(ulong m)
        {
            ulong x = m;
            for (int i = 0; i < 6; i++) x *= 2 - m * x;
            return x;
        }

        static ulong Mix(ulong x)
        {
            x ^= x >> 30; x *= M1;
            x ^= x >> 27; x *= M2;
            x ^= x >> 31;
            return x;
        }

        static ulong UndoShift(ulong y, int s)
        {
            ulong x = y;
            for (int i = s; i < 64; i += s) x = y ^ (x >> s);
            return x;
        }

        static ulong Unmix(ulong x)
        {
            x = UndoShift(x, 31); x *= M2inv;
            x = UndoShift(x, 27); x *= M1inv;
            return UndoShift(x, 30);
        }

        static long Encode(int slot) { return (long)Mix((((ulong)generations[slot]) << 32 | (uint)(slot + 1)) ^ key); }

        // The slot of a live handle, or -1 for a value this table never gave
        // out or has released since.
        static int Decode(long handle)
        {
            ulong raw = Unmix((ulong)handle) ^ key;
            long slot = (long)(uint)raw - 1;
            if (slot < 0 || slot >= used) return -1;
            int s = (int)slot;
            if (generations[s] != (uint)(raw >> 32) || !targets[s].IsAllocated) return -1;
            return s;
        }

        static long Allocate(object o, GCHandleType kind)
        {
            lock (gate)
            {
                int slot;
                if (freeHead >= 0)
                {
                    slot = freeHead;
                    freeHead = nextFree[slot];
                }
                else
                {
                    if (used == targets.Length)
                    {
                        if (used >= int.MaxValue / 2) return 0;
                        Array.Resize(ref targets, used * 2);
                        Array.Resize(ref generations, used * 2);
                        Array.Resize(ref nextFree, used * 2);
                    }
                    slot = used++;
                    generations[slot] = 1;
                }
                targets[slot] = GCHandle.Alloc(o, kind);
                live++;
                return Encode(slot);
            }
        }

        static void Release(int slot)
        {
            targets[slot].Free();
            targets[slot] = default(GCHandle);
            uint g = generations[slot] + 1;
            generations[slot] = g == 0 ? 1u : g;
            nextFree[slot] = freeHead;
            freeHead = slot;
            live--;
        }

        /// <summary>0 for null; otherwise a new strong handle.</summary>
        public static long SaveObject(object o)
        {
            return o == null ? 0 : Allocate(o, GCHandleType.Normal);
        }

        /// <summary>A new weak handle (also for null).</summary>
        public static long SaveObjectWeak(object o)
        {
            return Allocate(o, GCHandleType.Weak);
        }

        /// <summary>The object; null for 0, for a collected weak target and for a
        /// value that is not a live handle of this table.</summary>
        public static object GetSavedObject(long handle)
        {
            if (handle == 0) return null;
            lock (gate)
            {
                int s = Decode(handle);
                return s < 0 ? null : targets[s].Target;
            }
        }

        /// <summary>Takes the object and releases the handle; null for 0 or a
        /// value that is not a live handle.</summary>
        public static object DeleteSavedObject(long handle)
        {
            if (handle == 0) return null;
            lock (gate)
            {
                int s = Decode(handle);
                if (s < 0) return null;
                object o = targets[s].Target;
                Release(s);
                return o;
            }
        }

        /// <summary>As DeleteSavedObject, and tells whether a handle was released.</summary>
        public static bool TryDelete(long handle, out object target)
        {
            target = null;
            if (handle == 0) return false;
            lock (gate)
            {
                int s = Decode(handle);
                if (s < 0) return false;
                target = targets[s].Target;
                Release(s);
                return true;
            }
        }

        /// <summary>0 for 0 or a handle without object; otherwise a new strong handle.</summary>
        public static long DupSavedObject(long handle)
        {
            return SaveObject(GetSavedObject(handle));
        }

        /// <summary>The type behind a nonzero type handle, else the object's own type; null when both are absent.</summary>
        public static Type GetSavedType(object o, long typeHandle)
        {
            if (typeHandle != 0) return GetSavedObject(typeHandle) as Type;
            return o == null ? null : o.GetType();
        }

        /// <summary>1 for 0 and for a live handle with an object; 0 for a live
        /// handle whose object is gone (or null); -1 for a value that is not a
        /// live handle of this table (released, foreign or made up).</summary>
        public static int IsAllocated(long handle)
        {
            if (handle == 0) return 1;
            lock (gate)
            {
                int s = Decode(handle);
                if (s < 0) return -1;
                return targets[s].Target != null ? 1 : 0;
            }
        }
    }
}
