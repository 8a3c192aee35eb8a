// Managed fixtures of the data-table call-in tests: tables built from a short
// text, their contents described as text (invariant culture, "null" for a
// null cell), the thread's culture, and a value whose text cannot be made.
using System;
using System.Data;
using System.Globalization;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using KelvroBridge;

public sealed class ThrowingText
{
    public override string ToString() { throw new InvalidOperationException("no text for this value"); }
}

public static class DataTableFixtures
{
    static string Text(long p) { return Marshal.PtrToStringUni(new IntPtr(p)); }

    static long Put(string s, long buffer, long capacity)
    {
        int n = (int)Math.Min(s.Length, capacity - 1);
        Marshal.Copy(s.ToCharArray(), 0, new IntPtr(buffer), n);
        Marshal.WriteInt16(new IntPtr(buffer), 2 * n, 0);
        return n;
    }

    /// <summary>Columns "Int32,String!,Double?": a type name of the System
    /// namespace (or "Object"); "!" makes the column unique, "?" refuses
    /// nulls. Rows "1|a|2.5;2|b|null": cells in the invariant culture,
    /// "null" a null cell, "throwing" a ThrowingText.</summary>
    public static long NewTable(long columns, long rows)
    {
        DataTable t = new DataTable("fixture");
        string spec = Text(columns);
        if (spec.Length > 0)
        {
            foreach (string c in spec.Split(','))
            {
                string name = c.TrimEnd('!', '?');
                DataColumn column = t.Columns.Add("c" + t.Columns.Count, Type.GetType("System." + name, true));
                column.Unique = c.Contains("!");
                column.AllowDBNull = !c.Contains("?");
            }
        }
        string text = Text(rows);
        if (text.Length > 0)
        {
            foreach (string r in text.Split(';'))
            {
                string[] cells = spec.Length == 0 ? new string[0] : r.Split('|');
                DataRow row = t.NewRow();
                for (int c = 0; c < cells.Length; c++)
                {
                    Type type = t.Columns[c].DataType;
                    if (cells[c] == "null") row[c] = DBNull.Value;
                    else if (cells[c] == "throwing") row[c] = new ThrowingText();
                    else row[c] = type == typeof(object) ? cells[c] : Convert.ChangeType(cells[c], type, CultureInfo.InvariantCulture);
                }
                t.Rows.Add(row);
            }
        }
        return Handles.SaveObject(t);
    }

    /// <summary>"1|a|2.5;2|b|null" (invariant culture).</summary>
    public static long Describe(long table, long buffer, long capacity)
    {
        DataTable t = (DataTable)Handles.GetSavedObject(table);
        StringBuilder s = new StringBuilder();
        foreach (DataRow row in t.Rows)
        {
            if (s.Length > 0) s.Append(';');
            for (int c = 0; c < t.Columns.Count; c++)
            {
                if (c > 0) s.Append('|');
                object v = row[c];
                s.Append(v == DBNull.Value ? "null" : Convert.ToString(v, CultureInfo.InvariantCulture));
            }
        }
        return Put(s.ToString(), buffer, capacity);
    }

    /// <summary>The calling thread's culture ("" the invariant one).</summary>
    public static long SetCulture(long name)
    {
        string n = Text(name);
        CultureInfo c = n.Length == 0 ? CultureInfo.InvariantCulture : new CultureInfo(n);
        Thread.CurrentThread.CurrentCulture = c;
        return 0;
    }

    public static long NewObject() { return Handles.SaveObject(new object()); }
}
