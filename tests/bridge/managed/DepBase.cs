// The dependency that the missing-dependency fixture cannot find at run time.
namespace Dep
{
    public class Base { }
}
