// A hand-written stand-in for an assembly exported from a workspace: the
// attributes the exporter puts on it (chosen by compile-time symbols, so one
// source gives several assemblies) and a class that forwards to ToKelvro.
// The workspace bytes come from ExportedWs.g.cs, generated from calc.ws.
using System;

#if SOURCE_RELATIVE
[assembly: KelvroSourceFileAttribute("sub/calc.src")]
#endif
#if ISOLATION_ASSEMBLY
[assembly: KelvroIsolationAttribute(tagISOLATION.KelvroIsolationAssembly)]
#endif
#if ISOLATION_APPLICATION
[assembly: KelvroIsolationAttribute(tagISOLATION.KelvroIsolationApplication)]
#endif

public class Calc
{
    public static ToKelvro Bind(int debug, string className)
    {
        return new ToKelvro(typeof(Calc).Assembly, className, debug, typeof(Calc));
    }

    public static ToKelvro BindWithInitialisers(string classConstructor, string initializer)
    {
        return new ToKelvro(typeof(Calc).Assembly, "Calc", 0, typeof(Calc), classConstructor, initializer);
    }
}
