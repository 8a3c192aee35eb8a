// The interpreter's records that a workspace export reads: class records,
// list nodes (interfaces, attributes, signatures), member symbols, function,
// field and event definitions, parameter blocks and type-name blocks, all
// read at fixed byte offsets of the interpreter's blocks.
//
// A list node is held while it is read: registered in a local with its owner
// count raised once (LocalRef.HoldBorrowed), and let go once (the local's
// pop releases that one count). Nothing lowers a count by hand, so after a
// call-in every record block has its count as before and the local stack is
// at its old depth. Tested by tests/bridge/bridge_export_test.cpp.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace KelvroBridge
{
    public static class ExportRecords
    {
        // ---- offsets ------------------------------------------------------
        public const int NodeNext = 16, NodeFieldCount = 24, NodeFirstField = 32;
        public const int ClassInfo = 72, ClassFlags = 96;
        public const int InfoInterfaces = 80, InfoAttributes = 88;
        public const int InterfaceId = 32;
        public const int AttributeName = 32, AttributeArguments = 40, AttributeTarget = 48;
        public const int SymbolDefinition = 32;
        public const int FunctionSymbols = 16, FunctionTokens = 24, FunctionNetInfo = 56;
        public const int NetSignatures = 40, NetAttributes = 48, NetPropertyNames = 56, NetFlags = 72;
        public const int SignatureResult = 32, SignatureParameters = 40, SignatureName = 48, ResultTypeName = 40;
        public const int ParameterCount = 24, ParameterFirst = 32;
        public const int FieldInitial = 16, FieldTypeName = 24, FieldTriggered = 40;
        public const int EventSignature = 32;
        public const long InterfaceClass = 0x10000;

        public static IntPtr Word(IntPtr block, int offset)
        {
            return block == IntPtr.Zero ? IntPtr.Zero : Marshal.ReadIntPtr(block, offset);
        }

        public static long Long(IntPtr block, int offset)
        {
            return block == IntPtr.Zero ? 0 : Marshal.ReadInt64(block, offset);
        }

        /// <summary>The block a local holds.</summary>
        public static IntPtr Held(IntPtr local)
        {
            return local == IntPtr.Zero ? IntPtr.Zero : Marshal.ReadIntPtr(local);
        }

        /// <summary>The text of a character vector, or null for none.</summary>
        public static string Text(IntPtr block)
        {
            return block == IntPtr.Zero ? null : PockConversion.PockToString(block);
        }

        /// <summary>Each node of a list from its first node: the node is held
        /// in a local (one raise of its count) while the caller reads it, and
        /// let go (one release) before the next is taken.</summary>
        public static IEnumerable<IntPtr> Nodes(IntPtr skelvro, IntPtr first)
        {
            IntPtr node = first;
            while (node != IntPtr.Zero)
            {
                using (LocalRef local = new LocalRef(skelvro))
                {
                    local.HoldBorrowed(node);
                    yield return local.Block;
                    node = Word(local.Block, NodeNext);
                }
            }
        }

        /// <summary>A member symbol's name (zero-terminated UTF-16 at byte 48).</summary>
        public static string SymbolName(IntPtr symbol) { return Symbols.SymToString(symbol); }
    }

    /// <summary>One parameter of a signature's parameter block.</summary>
    public sealed class ParameterRecord
    {
        public string Name;
        public IntPtr TypeName;
        public long Flags;

        /// <summary>The parameters of a parameter block (2n at byte 24, name
        /// and type name per parameter from byte 32, then n flag words).</summary>
        public static ParameterRecord[] Read(IntPtr block)
        {
            if (block == IntPtr.Zero) return new ParameterRecord[0];
            long n = ExportRecords.Long(block, ExportRecords.ParameterCount) / 2;
            ParameterRecord[] r = new ParameterRecord[n];
            for (int k = 0; k < n; k++)
            {
                r[k] = new ParameterRecord
                {
                    Name = ExportRecords.Text(ExportRecords.Word(block, ExportRecords.ParameterFirst + 16 * k)),
                    TypeName = ExportRecords.Word(block, ExportRecords.ParameterFirst + 8 + 16 * k),
                    Flags = ExportRecords.Long(block, ExportRecords.ParameterFirst + 8 * (2 * (int)n + k)),
                };
            }
            return r;
        }
    }
}
