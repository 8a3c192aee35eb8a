// Call-ins 81 (GetDataTableContents) and 80 (SetDataTableContents): a whole
// System.Data.DataTable as a nested R x C matrix of cells, and back.
//
// Flags: the flags local holds a nested vector of up to four items, any of
// them absent (no block): 0 text columns (element c nonzero: column c goes as
// text), 1 empty cells when writing (element r x C + c), 2 replacement blocks
// for null cells when reading (a nested vector, item c for column c), 3 row
// positions when writing (element r: the table row that data row r replaces;
// without it rows are appended). Flag vectors are read with `nthint`; a flags
// block that is not a nested vector, an item that is not what it should be or
// is too short counts as no flag.
//
// Reading: every cell is converted in row order into the matrix, which sits in
// the result local (its address re-read after each allocation). A replacement
// block gains one owner per cell it fills; once its owner count is 255 further
// cells get a copy, so the count never wraps. An empty table gets an empty
// vector as prototype: characters when its first column holds Char or String,
// else 8-bit integers. After an exception the partial matrix is released, the
// local left empty, the exception written as error lines and 90 answered.
//
// Writing: the data must be a nested matrix (else 11) with the table's column
// count (else 5). Every row is converted and every position checked before
// the table is touched; if adding or replacing a row still fails, this call's
// rows are undone in reverse order, so a failed call leaves the table's rows
// as they were. Text cells reach typed columns through the type's Parse.
//
// Texts are made and parsed in the invariant culture, whatever the process's.
// Tested by tests/bridge/bridge_data_table_test.cpp.
using System;
using System.Collections.Generic;
using System.Data;
using System.Globalization;
using System.Reflection;
using System.Runtime.InteropServices;
using KelvroBridge;

public partial class ToKelvroDelegates
{
    // ---- flags ------------------------------------------------------------

    const int TextFlags = 0, EmptyFlags = 1, Replacements = 2, RowPositions = 3;

    /// <summary>Flag item `index` of the flags local, or zero when missing.</summary>
    static IntPtr FlagItem(IntPtr flagsLocal, int index)
    {
        if (flagsLocal == IntPtr.Zero) return IntPtr.Zero;
        IntPtr flags = Marshal.ReadIntPtr(flagsLocal);
        if (!IsNestedOfRank(flags, 1)) return IntPtr.Zero;
        if ((long)Blocks.Bound(flags) <= index) return IntPtr.Zero;
        return Blocks.Item(flags, index);
    }

    static bool IsNestedOfRank(IntPtr b, int rank)
    {
        return b != IntPtr.Zero && !Blocks.IsObjectRef(b) && Blocks.Kind(b) == Blocks.KindNested &&
               Blocks.Rank(b) == rank && Blocks.Fits(b);
    }

    static bool Flag(IntPtr vector, long n) { return Blocks.nthint(vector, n, 0) != 0; }

    /// <summary>The replacement block for column c, or zero.</summary>
    static IntPtr Replacement(IntPtr replacements, int c)
    {
        if (!IsNestedOfRank(replacements, 1) || (long)Blocks.Bound(replacements) <= c) return IntPtr.Zero;
        return Blocks.Item(replacements, c);
    }

    // ---- GetDataTableContents (81) -------------------------------------------

    int Impl_GetDataTableContents(IntPtr skelvro, long table, IntPtr resultLocal, IntPtr flagsLocal)
    {
        DataTable t = Handles.GetSavedObject(table) as DataTable;
        if (t == null || resultLocal == IntPtr.Zero) return 11;
        bool placed = false;
        try
        {
            int rows = t.Rows.Count, columns = t.Columns.Count;
            IntPtr matrix = Host.NewArray(skelvro, Blocks.PNTR, 2, (long)rows * columns);
            if (matrix == IntPtr.Zero) throw new OutOfMemoryException("no block for the table's contents");
            IntPtr held = Marshal.ReadIntPtr(resultLocal);
            if (held != IntPtr.Zero) HostNative.IKelvroMemoryManager_ReleaseLocal(Interfaces.Memory(skelvro), resultLocal);
            Marshal.WriteIntPtr(resultLocal, matrix);
            placed = true;
            SetDims(matrix, rows, columns);
            if ((long)rows * columns == 0)
            {
                bool text = columns > 0 && IsTextType(t.Columns[0].DataType);
                SetItem(resultLocal, 0, Host.NewArray(skelvro, text ? Blocks.NCHAR : Blocks.SINT, 1, 0));
                return 0;
            }
            bool[] asText = new bool[columns];
            IntPtr textFlags = FlagItem(flagsLocal, TextFlags);
            for (int c = 0; c < columns; c++) asText[c] = Flag(textFlags, c);
            long i = 0;
            for (int r = 0; r < rows; r++)
            {
                DataRow row = t.Rows[r];
                for (int c = 0; c < columns; c++, i++)
                    SetItem(resultLocal, i, Cell(skelvro, row[c], asText[c], flagsLocal, c));
            }
            return 0;
        }
        catch (Exception e)
        {
            CallInFault.Absorb(e);
            if (placed)
            {
                HostNative.IKelvroMemoryManager_ReleaseLocal(Interfaces.Memory(skelvro), resultLocal);
                Marshal.WriteIntPtr(resultLocal, IntPtr.Zero);
            }
            ExceptionSupport._DisplayException(skelvro, e, 0);
            return 90;
        }
    }

    static bool IsTextType(Type t)
    {
        TypeCode code = Type.GetTypeCode(t);
        return code == TypeCode.Char || code == TypeCode.String;
    }

    static unsafe void SetDims(IntPtr matrix, long rows, long columns)
    {
        long* w = (long*)matrix.ToPointer();
        w[2] = rows;
        w[3] = columns;
    }

    // Stores an item of the matrix held by the local (re-read: the host may
    // have moved it while the item was made).
    static unsafe void SetItem(IntPtr local, long i, IntPtr item)
    {
        IntPtr matrix = Marshal.ReadIntPtr(local);
        ((IntPtr*)Blocks.Data(matrix).ToPointer())[i] = item;
    }

    // The flags are read again for each null cell: the host may move blocks.
    static IntPtr Cell(IntPtr skelvro, object value, bool asText, IntPtr flagsLocal, int c)
    {
        if (value == DBNull.Value)
        {
            Func<IntPtr> replacement = () => Replacement(FlagItem(flagsLocal, Replacements), c);
            if (replacement() != IntPtr.Zero) return ShareOrCopy(skelvro, replacement);
        }
        if (asText) return ObjectConversion.StringToPock(skelvro, Convert.ToString(value, CultureInfo.InvariantCulture));
        return ObjectConversion.ObjectToPock(skelvro, value);
    }

    // One more owner of the block while its count can still go up, else a
    // copy. `read` finds the block again after anything that may allocate
    // (the flags local keeps it alive, so it is never held here).
    static IntPtr ShareOrCopy(IntPtr skelvro, Func<IntPtr> read)
    {
        IntPtr block = read();
        if (Marshal.ReadByte(block, 8 + 2) < 255)
        {
            Pockets.AddOwner(block);
            return block;
        }
        return CopyBlock(skelvro, read);
    }

    /// <summary>A new block equal to the one `read` finds: simple blocks byte
    /// for byte, nested ones item by item (each shared or copied in turn),
    /// references as a new reference to the same object.</summary>
    static unsafe IntPtr CopyBlock(IntPtr skelvro, Func<IntPtr> read)
    {
        IntPtr b = read();
        if (Blocks.IsObjectRef(b))
            return ObjectConversion.ObjectToNewPock(skelvro, PockConversion.ObjectOfReference(skelvro, b));
        if (!Blocks.Fits(b)) throw new InvalidOperationException("a replacement block is malformed");
        int rank = Blocks.Rank(b);
        bool nested = Blocks.Kind(b) == Blocks.KindNested;
        long count = (long)Blocks.Bound(b);
        using (LocalRef copy = new LocalRef(skelvro))
        {
            IntPtr made = Host.NewArray(skelvro, nested ? Blocks.PNTR : Blocks.ElementType(b), rank, count);
            if (made == IntPtr.Zero) throw new OutOfMemoryException("no block for a copy");
            copy.Replace(made);
            b = read();
            for (int d = 0; d < rank; d++) ((long*)made.ToPointer())[2 + d] = Blocks.Dim(b, d);
            if (!nested)
            {
                // Same type, rank and count: the data areas have the same size.
                long bytes = 8 * (Math.Min(*(long*)b.ToPointer(), *(long*)made.ToPointer()) - 2 - rank);
                Blocks.Copy(Blocks.Data(b).ToPointer(), Blocks.Data(made).ToPointer(), bytes);
                return copy.Keep();
            }
            long slots = Math.Max(count, 1);  // an empty nested block keeps its prototype
            for (long i = 0; i < slots; i++)
            {
                long k = i;
                Func<IntPtr> item = () => Blocks.Item(read(), k);
                SetItem(copy.Address, i, item() == IntPtr.Zero ? IntPtr.Zero : ShareOrCopy(skelvro, item));
            }
            return copy.Keep();
        }
    }

    // ---- SetDataTableContents (80) ---------------------------------------------

    int Impl_SetDataTableContents(IntPtr skelvro, long table, IntPtr dataLocal, IntPtr flagsLocal)
    {
        DataTable t = Handles.GetSavedObject(table) as DataTable;
        if (t == null || dataLocal == IntPtr.Zero) return 11;
        IntPtr data = Marshal.ReadIntPtr(dataLocal);
        if (!IsNestedOfRank(data, 2)) return 11;
        long rows = Blocks.Dim(data, 0);
        int columns = t.Columns.Count;
        if (Blocks.Dim(data, 1) != columns) return 5;
        try
        {
            IntPtr textFlags = FlagItem(flagsLocal, TextFlags);
            IntPtr emptyFlags = FlagItem(flagsLocal, EmptyFlags);
            IntPtr positions = FlagItem(flagsLocal, RowPositions);
            bool replace = positions != IntPtr.Zero;

            // Everything that can fail before the table changes.
            object[][] values = new object[rows][];
            int[] at = new int[rows];
            MethodInfo[] parse = new MethodInfo[columns];
            bool[] parseWithCulture = new bool[columns];
            for (int c = 0; c < columns; c++) parse[c] = ParseOf(t.Columns[c].DataType, out parseWithCulture[c]);
            for (long r = 0; r < rows; r++)
            {
                object[] row = new object[columns];
                for (int c = 0; c < columns; c++)
                {
                    long i = r * columns + c;
                    if (Flag(emptyFlags, i)) row[c] = DBNull.Value;
                    else if (Flag(textFlags, c)) row[c] = FromText(skelvro, Blocks.Item(data, i), parse[c], parseWithCulture[c]);
                    else row[c] = PockConversion.PockToType(skelvro, Blocks.Item(data, i), -1, t.Columns[c].DataType);
                }
                values[r] = row;
                if (replace)
                {
                    at[r] = Blocks.nthint(positions, r, -1);
                    if (at[r] < 0 || at[r] >= t.Rows.Count)
                        throw new IndexOutOfRangeException("row position " + at[r] + " is not a row of the table (" + t.Rows.Count + " rows)");
                }
            }

            // Apply, remembering how to undo.
            List<DataRow> added = new List<DataRow>();
            List<object[]> removed = new List<object[]>();
            List<int> where = new List<int>();
            try
            {
                for (long r = 0; r < rows; r++)
                {
                    DataRow row = t.NewRow();
                    row.ItemArray = values[r];
                    if (replace)
                    {
                        // The values, taken while the row still has them.
                        object[] old = t.Rows[at[r]].ItemArray;
                        t.Rows.RemoveAt(at[r]);
                        removed.Add(old);
                        where.Add(at[r]);
                        t.Rows.InsertAt(row, at[r]);
                    }
                    else t.Rows.Add(row);
                    added.Add(row);
                }
            }
            catch (Exception)
            {
                Undo(t, added, removed, where);
                throw;
            }
            return 0;
        }
        catch (Exception e)
        {
            CallInFault.Absorb(e);
            ExceptionSupport._DisplayException(skelvro, e, 0);
            return 90;
        }
    }

    // Takes this call's rows out and puts replaced rows back, newest first.
    static void Undo(DataTable t, List<DataRow> added, List<object[]> removed, List<int> where)
    {
        for (int k = Math.Max(added.Count, removed.Count) - 1; k >= 0; k--)
        {
            if (k < added.Count && added[k].RowState != DataRowState.Detached) t.Rows.Remove(added[k]);
            if (k < removed.Count)
            {
                DataRow back = t.NewRow();
                back.ItemArray = removed[k];
                t.Rows.InsertAt(back, where[k]);
            }
        }
    }

    /// <summary>The type's public static Parse taking one text, or null; when
    /// the type also parses with a format provider, that one (used with the
    /// invariant culture).</summary>
    static MethodInfo ParseOf(Type t, out bool withCulture)
    {
        withCulture = false;
        MethodInfo one = t.GetMethod("Parse", BindingFlags.Public | BindingFlags.Static, null, new[] { typeof(string) }, null);
        if (one == null) return null;
        MethodInfo two = t.GetMethod("Parse", BindingFlags.Public | BindingFlags.Static, null,
                                     new[] { typeof(string), typeof(IFormatProvider) }, null);
        if (two != null && two.ReturnType == one.ReturnType)
        {
            withCulture = true;
            return two;
        }
        return one;
    }

    static object FromText(IntPtr skelvro, IntPtr cell, MethodInfo parse, bool withCulture)
    {
        string s = (string)PockConversion.PockToType(skelvro, cell, -1, typeof(string));
        if (parse == null) return s;
        try
        {
            return withCulture ? parse.Invoke(null, new object[] { s, CultureInfo.InvariantCulture })
                               : parse.Invoke(null, new object[] { s });
        }
        catch (TargetInvocationException e)
        {
            throw e.InnerException ?? e;
        }
    }
}
