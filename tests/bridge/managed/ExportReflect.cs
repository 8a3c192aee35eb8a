// export_reflect.exe FILE: the description of a saved exported assembly
// (ExportDescribe) on standard output, after loading it from its file.
using System;
using System.Reflection;

public static class ExportReflect
{
    public static int Main(string[] args)
    {
        try
        {
            Console.Write(ExportDescribe.Assembly(Assembly.LoadFrom(args[0])));
            return 0;
        }
        catch (Exception e)
        {
            Console.WriteLine("failed: " + e);
            return 1;
        }
    }
}
