// A user of the damaged-assembly seed (fz000000.dll), compiled as
// fz200000.dll: reading its metadata resolves types of the seed beside it.
namespace SeedUser
{
    public class Big : Seed.Box<int> { }
    public class Round : Seed.Shape
    {
        public Seed.Overlay Where;
        public override double Size { get { return 1; } }
        public Seed.Box<long>.Inner<object> Nested() { return null; }
    }
}
