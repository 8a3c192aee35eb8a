// The engine loader and exported-workspace runtime in programs started by
// `mono`, with the stand-in engine (hosts/engine) and hand-written "exported"
// assemblies (Exported.cs). Run without arguments it is the driver: each
// scenario runs as a child process of its own (its own environment, engine
// search path and application domains), then the driver checks the engine's
// log and the files left behind. With a scenario name it is that child.
//
// Arguments of the driver: the folder of the exported assemblies, the folder
// of the stand-in engines.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Reflection;
using System.Reflection.Emit;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;

public static class EngineLoaderTest
{
    static int failures;

    static void Check(bool ok, string what)
    {
        if (ok) return;
        failures++;
        Console.WriteLine("FAIL: " + what);
    }

    static void Same(object expected, object actual, string what)
    {
        Check(Equals(expected, actual), what + ": expected <" + expected + ">, got <" + actual + ">");
    }

    static string Failure(Action a)
    {
        try { a(); return "no exception"; }
        catch (TargetInvocationException e) { return e.InnerException.GetType().FullName + ": " + e.InnerException.Message; }
        catch (Exception e) { return e.GetType().FullName + ": " + e.Message; }
    }

    static object BindVia(string assemblyPath, string method, params object[] args)
    {
        Type calc = Assembly.LoadFrom(assemblyPath).GetType("Calc", true);
        return calc.GetMethod(method).Invoke(null, args);
    }

    static string Env(string name) { return Environment.GetEnvironmentVariable(name) ?? ""; }

    // ---- children ----

    static void Process_(string asm)
    {
        ToKelvro tk = (ToKelvro)BindVia(asm, "Bind", 0, "Calc");
        Same(42, tk.Call("Add", null, 0, new object[0], typeof(int)), "Add");
        Same("hello", tk.Call("Hello", null, 0, null, typeof(string)), "Hello");
        Same(7, tk.Call("Echo", null, 0, new object[] { 7 }, typeof(int)), "Echo");
        Same("System.Exception: kaboom", Failure(() => tk.Call("Boom", null, 0, null, null)), "Boom");
        Same("System.MissingMethodException: Method not found Missing", Failure(() => tk.Call("Missing", null, 0, null, null)), "Missing");
        Same("System.Exception: Attempt to use object out of scope", Failure(() => tk.Call("Scope", null, 0, null, typeof(int))), "Scope");
        Same(12, tk.InstanceCreate(new object(), "InstInit"), "InstanceCreate");
        Same(9, tk.GetTriggeredField(12, "Counter", typeof(int)), "GetTriggeredField");
        BindVia(asm, "BindWithInitialisers", "ClassCtor", "Init");
        Same("KelvroLoadException: Cannot find APL namespace for class", Failure(() => BindVia(asm, "Bind", 0, "Nope")), "no class");
        Same("KelvroLoadException: Kelvro APL engine was not loaded", Failure(() => InstanceCreateOnNull()), "InstanceCreate on null");
        FieldInitialisers(tk);
        tk.Dispose();
        Check(Failure(() => tk.Call("Add", null, 0, null, typeof(int))).StartsWith("System.ObjectDisposedException"), "Call after Dispose");
    }

    static CustomAttributeBuilder InitialValue(byte[] bytes)
    {
        return new CustomAttributeBuilder(typeof(InitialFieldValue).GetConstructor(new[] { typeof(byte[]) }), new object[] { bytes });
    }

    static byte[] Serialised(object o)
    {
        using (MemoryStream m = new MemoryStream())
        {
            new System.Runtime.Serialization.Formatters.Binary.BinaryFormatter().Serialize(m, o);
            return m.ToArray();
        }
    }

    // Fields carrying their initial values as the exporter writes them.
    static void FieldInitialisers(ToKelvro tk)
    {
        AssemblyBuilder ab = AppDomain.CurrentDomain.DefineDynamicAssembly(new AssemblyName("Fields"), AssemblyBuilderAccess.Run);
        TypeBuilder tb = ab.DefineDynamicModule("Fields").DefineType("WithFields", TypeAttributes.Public);
        tb.DefineField("count", typeof(int), FieldAttributes.Private).SetCustomAttribute(InitialValue(Serialised(42)));
        tb.DefineField("shared", typeof(string), FieldAttributes.Public | FieldAttributes.Static).SetCustomAttribute(InitialValue(Serialised("hi")));
        tb.DefineField("broken", typeof(int), FieldAttributes.Private).SetCustomAttribute(InitialValue(new byte[] { 1, 2, 3 }));
        tb.DefineField("plain", typeof(int), FieldAttributes.Public);
        Type t = tb.CreateType();
        object o = Activator.CreateInstance(t);
        tk.InitializeInstanceField(o, t, "count");
        Same(42, t.GetField("count", BindingFlags.NonPublic | BindingFlags.Instance).GetValue(o), "instance field initialised");
        tk.InitializeSharedField(t, "shared");
        Same("hi", t.GetField("shared").GetValue(null), "shared field initialised");
        tk.InitializeInstanceField(o, t, "plain");
        Same(0, t.GetField("plain").GetValue(o), "a field without an initial value stays");
        Exception caught = null;
        try { tk.InitializeInstanceField(o, t, "broken"); } catch (Exception e) { caught = e; }
        Check(caught is KelvroInitFieldException && caught.Message == "The field broken could not be initialized" && caught.InnerException != null,
              "a value that does not deserialise: " + caught);
    }

    // Emitted code calls InstanceCreate without a null check (`call`, not
    // `callvirt`), as an exported class whose engine never loaded does.
    static void InstanceCreateOnNull()
    {
        DynamicMethod m = new DynamicMethod("CreateOnNull", typeof(int), Type.EmptyTypes, typeof(EngineLoaderTest).Module);
        ILGenerator il = m.GetILGenerator();
        il.Emit(OpCodes.Ldnull);
        il.Emit(OpCodes.Newobj, typeof(object).GetConstructor(Type.EmptyTypes));
        il.Emit(OpCodes.Ldnull);
        il.Emit(OpCodes.Call, typeof(ToKelvro).GetMethod("InstanceCreate"));
        il.Emit(OpCodes.Ret);
        ((Func<int>)m.CreateDelegate(typeof(Func<int>)))();
    }

    static void Debug_(string asm)
    {
        ToKelvro tk = (ToKelvro)BindVia(asm, "Bind", 1, "Calc");
        Same(42, tk.Call("Add", null, 0, null, typeof(int)), "Add on the debug engine");
    }

    static void Fail_(string asm)
    {
        Same(Env("EXPECT"), Failure(() => BindVia(asm, "Bind", 0, "Calc")), "failure text");
    }

    static void NoBinary_(string asm)
    {
        ToKelvro tk = (ToKelvro)BindVia(asm, "Bind", 0, "Calc");
        Same(0, typeof(ToKelvro).GetField("idx_class", BindingFlags.NonPublic | BindingFlags.Instance).GetValue(tk), "class index");
    }

    // Binds twice in a domain "My Domain#1" (with the given configuration
    // file), then unloads the domain.
    static void Domain_(string asm)
    {
        AppDomainSetup setup = new AppDomainSetup();
        setup.ApplicationBase = AppDomain.CurrentDomain.BaseDirectory;
        if (Env("CONFIG") != "") setup.ConfigurationFile = Env("CONFIG");
        AppDomain d = AppDomain.CreateDomain("My Domain#1", null, setup);
        d.SetData("asm", asm);
        d.DoCallBack(InDomain);
        string result = (string)d.GetData("result");
        Same(Env("EXPECT") == "" ? "ok" : Env("EXPECT"), result, "in the domain");
        AppDomain.Unload(d);
    }

    static void InDomain()
    {
        string asm = (string)AppDomain.CurrentDomain.GetData("asm");
        string result = "ok";
        try
        {
            for (int i = 0; i < 2; i++)
            {
                ToKelvro tk = (ToKelvro)BindVia(asm, "Bind", 0, Env("CLASS") == "" ? "Calc" : Env("CLASS"));
                object r = tk.Call("Add", null, 0, null, typeof(int));
                if (!Equals(r, 42)) result = "Add gave " + r;
            }
        }
        catch (Exception e)
        {
            result = Failure(() => { throw e; });
        }
        AppDomain.CurrentDomain.SetData("result", result);
    }

    static int Child(string scenario, string asm)
    {
        switch (scenario)
        {
            case "process": Process_(asm); break;
            case "debug": Debug_(asm); break;
            case "fail": Fail_(asm); break;
            case "nobinary": NoBinary_(asm); break;
            case "domain": Domain_(asm); break;
            default: Check(false, "no scenario " + scenario); break;
        }
        return failures == 0 ? 0 : 1;
    }

    // ---- driver ----

    static string exe, assemblies, engines, work;
    const int WatchdogMilliseconds = 60000;

    // Playing another local user (the tests run as root): files and links
    // handed to an unprivileged uid.
    const int OtherUser = 65534;
    [DllImport("libc", SetLastError = true)] static extern int symlink(string target, string link);
    [DllImport("libc", SetLastError = true)] static extern int lchown(string path, int owner, int group);
    [DllImport("libc", SetLastError = true)] static extern int mkfifo(string path, uint mode);
    [DllImport("libc", SetLastError = true)] static extern int chmod(string path, uint mode);

    [DllImport("libc", SetLastError = true)] static extern int chown(string path, int owner, int group);

    // An entry as lstat sees it: kind, owner, inode and size.
    struct Entry
    {
        public Mono.Unix.FileTypes Kind;
        public long Owner, Inode, Size;
    }

    static Entry EntryOf(string path)
    {
        Mono.Unix.UnixSymbolicLinkInfo i = new Mono.Unix.UnixSymbolicLinkInfo(path);
        if (!i.Exists) return new Entry();
        return new Entry { Kind = i.FileType, Owner = i.OwnerUserId, Inode = i.Inode, Size = i.Length };
    }

    static string LoggedPath(string line)
    {
        Match m = Regex.Match(line, "\"path\":\"([^\"]*)\"");
        return m.Success ? m.Groups[1].Value : "";
    }

    // True when `loaded` is the copy's name in a folder other than `shared`
    // that only the caller can enter and write: its own, mode 0700.
    static bool PrivateCopy(string loaded, string shared)
    {
        if (Path.GetFileName(loaded) != "_ad_My_Domain_1_kelvro130_64rt_unicode.so") return false;
        string folder = Path.GetDirectoryName(loaded);
        if (folder == shared) return false;
        Mono.Unix.UnixSymbolicLinkInfo f = new Mono.Unix.UnixSymbolicLinkInfo(folder);
        return f.Exists && f.FileType == Mono.Unix.FileTypes.Directory && f.OwnerUserId == Mono.Unix.Native.Syscall.geteuid() &&
               ((int)f.FileAccessPermissions & 0x1FF) == 0x1C0;
    }

    static void GiveAway(string path)
    {
        Check(lchown(path, OtherUser, OtherUser) == 0, "playing another user needs root: lchown " + path + " failed");
    }

    sealed class Run
    {
        public string Log = "";
        public List<string> Lines = new List<string>();
    }

    static Run Start(string name, string scenario, string asm, Dictionary<string, string> env)
    {
        string log = Path.Combine(work, name + ".log");
        if (File.Exists(log)) File.Delete(log);
        ProcessStartInfo p = new ProcessStartInfo(Process.GetCurrentProcess().MainModule.FileName,
                                                  "\"" + exe + "\" --scenario " + scenario + " \"" + asm + "\"");
        p.UseShellExecute = false;
        p.RedirectStandardOutput = true;
        p.WorkingDirectory = env.ContainsKey("CWD") ? env["CWD"] : work;
        p.EnvironmentVariables["KELVRO_ENGINE_LOG"] = log;
        p.EnvironmentVariables["LD_LIBRARY_PATH"] = "";
        foreach (var kv in env)
            if (kv.Key != "CWD") p.EnvironmentVariables[kv.Key] = kv.Value;
        using (Process child = Process.Start(p))
        {
            // The watchdog: a child that waits for ever (on a FIFO, say) is
            // killed and the scenario fails instead of holding the suite.
            System.Threading.Tasks.Task<string> output = child.StandardOutput.ReadToEndAsync();
            if (!child.WaitForExit(WatchdogMilliseconds))
            {
                child.Kill();
                child.WaitForExit();
                Check(false, name + ": the child did not end within " + WatchdogMilliseconds / 1000 + " s");
            }
            else
            {
                Check(child.ExitCode == 0, name + ": the child failed (" + child.ExitCode + ")");
            }
            if (output.Result.Length > 0) Console.Write(output.Result);
        }
        Run r = new Run();
        if (File.Exists(log))
        {
            r.Log = File.ReadAllText(log);
            r.Lines.AddRange(File.ReadAllLines(log));
        }
        return r;
    }

    static Dictionary<string, string> E(params string[] kv)
    {
        Dictionary<string, string> d = new Dictionary<string, string>();
        for (int i = 0; i + 1 < kv.Length; i += 2) d[kv[i]] = kv[i + 1];
        return d;
    }

    static List<string> Matching(Run r, string pattern)
    {
        List<string> found = new List<string>();
        foreach (string l in r.Lines) if (Regex.IsMatch(l, pattern)) found.Add(l);
        return found;
    }

    static string Fresh(string name)
    {
        string d = Path.Combine(work, name);
        if (Directory.Exists(d)) Directory.Delete(d, true);
        Directory.CreateDirectory(d);
        return d;
    }

    static string CopyInto(string folder, string file)
    {
        string to = Path.Combine(folder, file);
        File.Copy(Path.Combine(assemblies, file), to, true);
        return to;
    }

    static int Driver()
    {
        string release = Path.Combine(engines, "release"), debug = Path.Combine(engines, "debug");
        string plain = Path.Combine(assemblies, "exported_plain.dll");

        // Isolation 0: the bare release name along the loader's search.
        Run r = Start("process", "process", plain, E("LD_LIBRARY_PATH", release));
        // Three bindings in the process: one library, its entry called three times.
        Same(3, Matching(r, "\"count\":[123],\"event\":\"GetIKelvro\",\"path\":\"" + Regex.Escape(release) + "/kelvro130_64rt_unicode.so\"").Count,
             "release engine loaded by its bare name, once for the process");
        List<string> loads = Matching(r, "\"code\":7");
        Check(loads.Count >= 1 && Regex.IsMatch(loads[0], "\"assembly_handle\":true") && Regex.IsMatch(loads[0], "\"class_name\":\"Calc\"") &&
              Regex.IsMatch(loads[0], "\"domain\":\"engine_loader_test.exe\"") &&
              Regex.IsMatch(loads[0], "\"isolation\":0") && Regex.IsMatch(loads[0], "\"reserved\":0") &&
              Regex.IsMatch(loads[0], "\"table\":true") && Regex.IsMatch(loads[0], "\"type_handle\":true") &&
              Regex.IsMatch(loads[0], "\"ws_name\":\"exported_plain\"") && Regex.IsMatch(loads[0], "\"ws_length\":" + new FileInfo(Path.Combine(assemblies, "calc.ws")).Length),
              "the load record as logged: " + (loads.Count > 0 ? loads[0] : "none"));
        List<string> calls = Matching(r, "\"name\":\"(Init|ClassCtor)\"");
        Check(calls.Count == 2 && calls[0].Contains("\"Init\"") && calls[1].Contains("\"ClassCtor\""), "initialiser before the class constructor");
        Check(Matching(r, "\"code\":5,").Count == 1 && Matching(r, "\"code\":5,.*\"instance\":12").Count == 1, "one instance created, numbered as the workspace says");

        r = Start("debug", "debug", plain, E("LD_LIBRARY_PATH", debug));
        Same(1, Matching(r, "\"path\":\"" + Regex.Escape(debug) + "/kelvro130_64_unicode.so\"").Count, "debug engine name");

        string bogus = Fresh("bogus");
        File.WriteAllText(Path.Combine(bogus, "kelvro130_64rt_unicode.so"), "not a library");
        Start("missing", "fail", plain, E("EXPECT", "KelvroLoadException: Could not load Kelvro APL engine. Error 126."));
        Start("noexport", "fail", plain, E("LD_LIBRARY_PATH", Path.Combine(engines, "noexport"),
                                           "EXPECT", "KelvroLoadException: Could not load Kelvro APL engine. Error 127."));
        Start("notloadable", "fail", plain, E("LD_LIBRARY_PATH", bogus,
                                              "EXPECT", "KelvroLoadException: Could not load Kelvro APL engine. Error 193."));
        Start("notready", "fail", plain, E("LD_LIBRARY_PATH", release, "KELVRO_ENGINE_READY", "0",
                                           "EXPECT", "KelvroLoadException: Could not start Kelvro APL engine"));
        Start("nobinary", "nobinary", Path.Combine(assemblies, "exported_nobinary.dll"), E("LD_LIBRARY_PATH", release));

        // Isolation 1 from the application setting: a private copy beside the
        // assembly, made from the engine along PATH, reused in the domain.
        string config = Path.Combine(work, "isolation.config");
        File.WriteAllText(config, "<configuration><appSettings><add key=\"KelvroIsolationMode\" value=\"KelvroIsolationApplication\"/></appSettings></configuration>");
        string t1 = Fresh("iso1");
        string asm1 = CopyInto(t1, "exported_plain.dll");
        File.WriteAllText(Path.Combine(t1, "x_ad_oldkelvro120.so"), "an older generation");
        string theirOld = Path.Combine(t1, "y_ad_oldkelvro120.so");
        File.WriteAllText(theirOld, "another user's file of the older generation's name");
        GiveAway(theirOld);
        r = Start("iso1", "domain", asm1, E("PATH", "relative:" + release + ":" + Env("PATH"), "CONFIG", config));
        string copy1 = Path.Combine(t1, "_ad_My_Domain_1_kelvro130_64rt_unicode.so");
        List<string> gets = Matching(r, "\"event\":\"GetIKelvro\"");
        Check(gets.Count == 2 && gets[0].Contains("\"path\":\"" + copy1 + "\"") && gets[1].Contains("\"count\":2"),
              "isolation 1: one copy per domain, reused: " + string.Join(" | ", gets.ToArray()));
        Check(!File.Exists(copy1), "no copy left after exit");
        Check(!File.Exists(Path.Combine(t1, "x_ad_oldkelvro120.so")), "DeleteOld removed the older copy");
        Check(File.Exists(theirOld), "DeleteOld removed another user's file");
        List<string> unloads = Matching(r, "\"code\":33");
        Check(unloads.Count >= 1 && unloads[0].Contains("\"domain\":\"My Domain#1\"") && unloads[0].Contains("\"assembly\":\"exported_plain\""),
              "the unload of the domain reached the engine: " + string.Join(" | ", unloads.ToArray()));

        // Isolation 2 from the setting in upper case, and from the attribute
        // (with no setting); the engine beside the assembly.
        string upper = Path.Combine(work, "upper.config");
        File.WriteAllText(upper, "<configuration><appSettings><add key=\"KelvroIsolationMode\" value=\"KELVROISOLATIONASSEMBLY\"/></appSettings></configuration>");
        string t2 = Fresh("iso2");
        string asm2 = CopyInto(t2, "exported_plain.dll");
        File.Copy(Path.Combine(release, "kelvro130_64rt_unicode.so"), Path.Combine(t2, "kelvro130_64rt_unicode.so"));
        r = Start("iso2setting", "domain", asm2, E("CONFIG", upper));
        Check(Matching(r, "\"path\":\"" + Regex.Escape(Path.Combine(t2, "exported_plain__ad_My_Domain_1_kelvro130_64rt_unicode.so")) + "\"").Count == 2,
              "isolation 2 from the setting in upper case");
        string t3 = Fresh("iso2attr");
        string asm3 = CopyInto(t3, "exported_iso2.dll");
        r = Start("iso2attribute", "domain", asm3, E("PATH", release + ":" + Env("PATH")));
        Check(Matching(r, "\"path\":\"" + Regex.Escape(Path.Combine(t3, "exported_iso2__ad_My_Domain_1_kelvro130_64rt_unicode.so")) + "\"").Count == 2,
              "isolation 2 from the attribute");
        Check(Directory.GetFiles(t3, "*_ad_*").Length == 0, "no copy left after exit (isolation 2)");

        // A relative source-file path: the copy goes beside the assembly,
        // never into the working directory.
        string t4 = Fresh("relsrc"), cwd = Fresh("cwd");
        string asm4 = CopyInto(t4, "exported_relsrc.dll");
        r = Start("relsrc", "domain", asm4, E("PATH", release + ":" + Env("PATH"), "CONFIG", config, "CWD", cwd));
        Check(Matching(r, "\"path\":\"" + Regex.Escape(Path.Combine(t4, "_ad_My_Domain_1_kelvro130_64rt_unicode.so")) + "\"").Count == 2,
              "relative source path: the copy beside the assembly");
        Check(Matching(r, "\"ws_name\":\"calc.src\"").Count >= 1, "workspace name from the source file attribute");

        // The copy's name taken first. In a folder closed to other users
        // (only root could have put the entry there) the entry is judged:
        // another user's dangling link (nothing is created where it points),
        // another user's library (the engine's own bytes, even: it never
        // runs), another user's FIFO (never waited on) each refuse the load;
        // the caller's own stale copy is replaced (and removed once loaded);
        // its own copy with the engine's bytes is reused and left. In a folder
        // anyone can write (1777, as a shared temporary folder) nothing under
        // the name is used or touched: the copy is made in the caller's
        // private folder and the load succeeds, whatever holds the name.
        string engineFile = Path.Combine(release, "kelvro130_64rt_unicode.so");
        string rootOnly = Fresh("rootonly");
        chmod(rootOnly, 0x1C0);  // 0700
        string planted = Path.Combine(rootOnly, "planted.so");
        var hostile = new[] {
            new { Name = "theirlink", Plant = (Action<string>)(c => { symlink(planted, c); GiveAway(c); }),
                  Expect = "KelvroLoadException: Could not load Kelvro APL engine. Error 5.", Left = true },
            new { Name = "theirlibrary", Plant = (Action<string>)(c => { File.Copy(engineFile, c); GiveAway(c); }),
                  Expect = "KelvroLoadException: Could not load Kelvro APL engine. Error 5.", Left = true },
            new { Name = "theirfifo", Plant = (Action<string>)(c => { mkfifo(c, 0x1B6); GiveAway(c); }),
                  Expect = "KelvroLoadException: Could not load Kelvro APL engine. Error 5.", Left = true },
            new { Name = "ownstale", Plant = (Action<string>)(c => File.WriteAllText(c, "an older engine")),
                  Expect = "", Left = false },
            new { Name = "owncopy", Plant = (Action<string>)(c => File.Copy(engineFile, c)), Expect = "", Left = true },
        };
        foreach (bool open in new[] { false, true })
        foreach (var h in hostile)
        {
            string name = (open ? "open_" : "closed_") + h.Name;
            string t = Fresh(name);
            chmod(t, open ? 0x3FFu : 0x1EDu);  // 1777: anyone may add a name; 0755: only root
            string asm = CopyInto(t, "exported_plain.dll");
            string copy = Path.Combine(t, "_ad_My_Domain_1_kelvro130_64rt_unicode.so");
            h.Plant(copy);
            Entry before = EntryOf(copy);
            string expect = open ? "" : h.Expect;
            r = Start(name, "domain", asm, E("PATH", release + ":" + Env("PATH"), "CONFIG", config, "EXPECT", expect));
            Check(!File.Exists(planted), name + ": a file was created through the link");
            List<string> ran = Matching(r, "\"event\":\"GetIKelvro\"");
            if (expect == "")
            {
                string loaded = ran.Count > 0 ? LoggedPath(ran[0]) : "";
                Check(ran.Count == 2 && (open ? PrivateCopy(loaded, t) : loaded == copy),
                      name + ": loaded from " + (open ? "a private" : "the") + " copy: " + string.Join(" | ", ran.ToArray()));
            }
            else
            {
                Check(ran.Count == 0, name + ": an engine ran: " + string.Join(" | ", ran.ToArray()));
            }
            bool left = Directory.GetFileSystemEntries(t, "_ad_*").Length == 1;
            Check(left == (open || h.Left), name + (open || h.Left ? ": the name's entry is gone" : ": the replaced copy was left"));
            if (open) Check(EntryOf(copy).Equals(before), name + ": the entry under the name was changed");
            foreach (string e in Directory.GetFileSystemEntries(t))
                Check(!Regex.IsMatch(e, "\\.so\\..+$"), name + ": a temporary copy was left: " + e);
        }

        // An engine is taken only from where no other user can change it:
        // a folder passed over (the assembly's, or one along PATH) is one
        // without the engine, and the search goes on along PATH to the real
        // engine. The planted library leaves a marker when it is loaded.
        string plantedEngine = Path.Combine(engines, "planted", "kelvro130_64rt_unicode.so");
        string marker = Path.Combine(work, "planted.ran");
        var plantedEngines = new[] {
            new { Name = "their engine beside the assembly, in a folder anyone can write", Folder = 0x3FFu, FolderOwner = 0,
                  Owner = OtherUser, Mode = 0x1EDu, OnPath = false },
            new { Name = "root's engine beside the assembly, in a folder anyone can write", Folder = 0x3FFu, FolderOwner = 0,
                  Owner = 0, Mode = 0x1EDu, OnPath = false },
            new { Name = "their engine beside the assembly, in their own folder", Folder = 0x1EDu, FolderOwner = OtherUser,
                  Owner = OtherUser, Mode = 0x1EDu, OnPath = false },
            new { Name = "an engine anyone can write, beside the assembly in a closed folder", Folder = 0x1EDu, FolderOwner = 0,
                  Owner = 0, Mode = 0x1FFu, OnPath = false },
            new { Name = "their engine in a folder anyone can write, first along PATH", Folder = 0x3FFu, FolderOwner = 0,
                  Owner = OtherUser, Mode = 0x1EDu, OnPath = true },
        };
        int row = 0;
        foreach (var p in plantedEngines)
        {
            string id = "planted" + row++;
            string t = Fresh(id), shared = Fresh(id + "path");
            string asm = CopyInto(t, "exported_plain.dll");
            string dir = p.OnPath ? shared : t;
            string engine = Path.Combine(dir, "kelvro130_64rt_unicode.so");
            File.Copy(plantedEngine, engine);
            Check(chown(engine, p.Owner, p.Owner) == 0 && chmod(engine, p.Mode) == 0, p.Name + ": planting needs root");
            Check(chown(dir, p.FolderOwner, p.FolderOwner) == 0 && chmod(dir, p.Folder) == 0, p.Name + ": planting needs root");
            if (File.Exists(marker)) File.Delete(marker);
            r = Start(id, "domain", asm, E("PATH", (p.OnPath ? shared + ":" : "") + release + ":" + Env("PATH"),
                                                       "CONFIG", config, "KELVRO_PLANTED_MARKER", marker));
            Check(!File.Exists(marker), p.Name + ": the planted library ran");
            Same(2, Matching(r, "\"event\":\"GetIKelvro\"").Count, p.Name + ": loads of the real engine");
        }

        // A failed load unsubscribes its unload handler: the later unload of
        // the domain calls nothing of the engine.
        r = Start("failedload", "domain", plain, E("LD_LIBRARY_PATH", release, "CLASS", "Nope",
                                                   "EXPECT", "KelvroLoadException: Cannot find APL namespace for class"));
        Same(0, Matching(r, "\"code\":33").Count, "no unload request after a failed load");

        Console.WriteLine(failures == 0 ? "engine loader: all checks passed" : "engine loader: " + failures + " failures");
        return failures == 0 ? 0 : 1;
    }

    public static int Main(string[] args)
    {
        if (args.Length == 3 && args[0] == "--scenario") return Child(args[1], args[2]);
        exe = typeof(EngineLoaderTest).Assembly.Location;
        assemblies = Path.GetFullPath(args[0]);
        engines = Path.GetFullPath(args[1]);
        // Beside the test's files in the build tree: an engine or a copy
        // beside an assembly counts only in a folder that no other user can
        // write, below folders that are root's or the caller's (a shared
        // sticky folder such as /tmp may lie above, but holds nothing itself).
        work = Fresh2(Path.Combine(Path.GetDirectoryName(assemblies), "engine_loader_" + Process.GetCurrentProcess().Id));
        string open = OpenFolderAbove(work);
        if (open != null)
        {
            Console.WriteLine("FAIL: " + open + " is writable by other users: the build tree must lie in folders only root or the caller can change");
            Directory.Delete(work, true);
            return 1;
        }
        try
        {
            return Driver();
        }
        finally
        {
            Directory.Delete(work, true);
        }
    }

    // The first folder from `path` up to the root that another user could
    // change (not root's or the caller's, or writable by group or others
    // without being sticky above `path`), or null.
    static string OpenFolderAbove(string path)
    {
        for (string d = path; d != null; d = Path.GetDirectoryName(d))
        {
            Mono.Unix.UnixFileInfo f = new Mono.Unix.UnixFileInfo(d);
            bool owner = f.OwnerUserId == 0 || f.OwnerUserId == Mono.Unix.Native.Syscall.geteuid();
            bool othersWrite = ((int)f.FileAccessPermissions & 0x12) != 0;
            bool sticky = (f.FileSpecialAttributes & Mono.Unix.FileSpecialAttributes.Sticky) != 0;
            if (!owner || (othersWrite && (d == path || !sticky))) return d;
        }
        return null;
    }

    static string Fresh2(string d)
    {
        if (Directory.Exists(d)) Directory.Delete(d, true);
        Directory.CreateDirectory(d);
        return d;
    }
}
