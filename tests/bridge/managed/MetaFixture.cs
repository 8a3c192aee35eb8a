// The assembly whose metadata tree the metadata tests check record by record
// (metadata_fixture.dll): a class chain, members of every kind, an
// enumeration, and types that are not visible outside the assembly.
using System;

namespace MetaFix
{
    public class Root { }
    public class Middle : Root { }

    public class Leaf : Middle
    {
        int secret = 1;
        public string Open = "";
        public Leaf() { }
        public int Size { get { return secret; } }
        public event EventHandler Changed;
        public void Poke() { if (Changed != null) Changed(this, EventArgs.Empty); }
    }

    public enum Shade { Light, Dark }

    internal class Internal { }

    public class Holder
    {
        public class Visible { }
        class Private { }
        internal class Inside { }
        public static int Count() { return typeof(Private).Name.Length + typeof(Inside).Name.Length; }
    }
}
