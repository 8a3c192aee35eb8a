// An assembly whose dependency (dep_base.dll) is not beside it: listing its
// types fails, its other lookups still answer.
namespace DepUse
{
    public class User : Dep.Base { }
    public class Plain { }
}
