// References for the benchmarks of the data-table and text-file call-ins:
// the same work done by plain C# in the same process.
using System;
using System.Data;
using System.IO;
using System.Runtime.InteropServices;
using KelvroBridge;

public static class BenchFixtures
{
    /// <summary>A table of n rows: Int32, Double, String, Boolean.</summary>
    public static long NewTable(long n)
    {
        DataTable t = EmptyTable();
        for (int r = 0; r < n; r++) t.Rows.Add(r, r + 0.5, "row" + r, (r & 1) == 0);
        return Handles.SaveObject(t);
    }

    static DataTable EmptyTable()
    {
        DataTable t = new DataTable("bench");
        t.Columns.Add("i", typeof(int));
        t.Columns.Add("d", typeof(double));
        t.Columns.Add("s", typeof(string));
        t.Columns.Add("b", typeof(bool));
        return t;
    }

    public static long NewEmptyTable() { return Handles.SaveObject(EmptyTable()); }

    public static long ClearRows(long table)
    {
        ((DataTable)Handles.GetSavedObject(table)).Rows.Clear();
        return 0;
    }

    /// <summary>Every cell copied into an object[,].</summary>
    public static long CopyCells(long table)
    {
        DataTable t = (DataTable)Handles.GetSavedObject(table);
        int rows = t.Rows.Count, columns = t.Columns.Count;
        object[,] cells = new object[rows, columns];
        for (int r = 0; r < rows; r++)
        {
            DataRow row = t.Rows[r];
            for (int c = 0; c < columns; c++) cells[r, c] = row[c];
        }
        return cells.Length;
    }

    /// <summary>n rows added to the table from typed values.</summary>
    public static long AddTypedRows(long table, long n)
    {
        DataTable t = (DataTable)Handles.GetSavedObject(table);
        for (int r = 0; r < n; r++)
        {
            DataRow row = t.NewRow();
            row[0] = r;
            row[1] = r + 0.5;
            row[2] = "row" + r;
            row[3] = (r & 1) == 0;
            t.Rows.Add(row);
        }
        return t.Rows.Count;
    }

    public static long ReadAllText(long path)
    {
        return File.ReadAllText(Marshal.PtrToStringUni(new IntPtr(path))).Length;
    }
}

/// <summary>The reference of the assembly-load benchmark: the runtime's own
/// load from a path and the metadata reader over the result, with nothing
/// else in between.</summary>
public static class AssemblyBenchFixtures
{
    public static long LoadAndRead(long skelvro, long path)
    {
        System.Reflection.Assembly a = System.Reflection.Assembly.LoadFrom(Marshal.PtrToStringUni(new IntPtr(path)));
        using (MetadataReader r = new MetadataReader(new IntPtr(skelvro))) return r.ReadAssembly(a);
    }
}
