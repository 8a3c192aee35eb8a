// The engine loader and exported-workspace runtime in programs started by
// `mono`, with the stand-in engine (hosts/engine) and hand-written "exported"
// assemblies (Exported.cs). Run without arguments it is the driver: each
// scenario runs as a child process of its own (its own environment, engine
// search path and application domains), then the driver checks the engine's
// log and the files left behind. With a scenario name it is that child.
//
// Arguments of the driver: the folder of the exported assemblies, the folder
// of the stand-in engines, the library that stops a child as it writes a
// given file (signal_on_write.cpp). Run as root (as CI runs), the driver also
// plays other users: files handed to them, children run as the ordinary user
// (setpriv), as a user id of no account whose /tmp/kelvro-<uid> another user
// made first (so that its processes use fallback runtime folders), and on a
// read-only medium (a bind mount in a mount namespace of the child's own,
// unshare). Loads and saves are stopped or killed at a given write or load
// by a preloaded library (signal_on_write.cpp).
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

    // Saves a small assembly to the file `target` as an export is saved
    // (the bridge's staged save: a staging folder in the private folder
    // "exports", then the file published beside the target).
    static void Save_(string target)
    {
        Type staged = typeof(ToKelvro).Assembly.GetType("KelvroBridge.StagedSave", true);
        BindingFlags any = BindingFlags.Static | BindingFlags.Public | BindingFlags.NonPublic;
        string folder = (string)staged.GetMethod("NewFolder", any).Invoke(null, null);
        AssemblyBuilder ab = AppDomain.CurrentDomain.DefineDynamicAssembly(new AssemblyName("Probe"), AssemblyBuilderAccess.Save, folder);
        ab.DefineDynamicModule("Probe", "Probe.dll").DefineType("Probe", TypeAttributes.Public).CreateType();
        staged.GetMethod("Save", any).Invoke(null, new object[] { ab, folder, target });
        Check(File.Exists(target), "the export was not saved to " + target);
    }

    // Binds, says so (the file READY), and keeps its engine loaded until the
    // file HOLD is gone (a minute at most), for a debugger to attach.
    static void Hold_(string asm)
    {
        ToKelvro tk = (ToKelvro)BindVia(asm, "Bind", 0, "Calc");
        Same(42, tk.Call("Add", null, 0, null, typeof(int)), "Add");
        File.WriteAllText(Env("READY"), "bound");
        for (int i = 0; i < 6000 && File.Exists(Env("HOLD")); i++) System.Threading.Thread.Sleep(10);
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
            case "save": Save_(asm); break;
            case "hold": Hold_(asm); break;
            default: Check(false, "no scenario " + scenario); break;
        }
        return failures == 0 ? 0 : 1;
    }

    // ---- driver ----

    static string exe, assemblies, engines, work, signalOnWrite;
    const int WatchdogMilliseconds = 60000;

    // Playing another local user (the tests run as root): files and links
    // handed to an unprivileged uid.
    const int OtherUser = 65534;
    [DllImport("libc", SetLastError = true)] static extern int symlink(string target, string link);
    [DllImport("libc", SetLastError = true)] static extern int lchown(string path, int owner, int group);
    [DllImport("libc", SetLastError = true)] static extern int mkfifo(string path, uint mode);
    [DllImport("libc", SetLastError = true)] static extern int chmod(string path, uint mode);

    [DllImport("libc", SetLastError = true)] static extern int chown(string path, int owner, int group);
    [DllImport("libc", SetLastError = true)] static extern int link(string existing, string added);

    // The ordinary user that tests act as (daemon: not root, the only member
    // of its own group 1), and the shared group nogroup (65534, also sync's).
    const int OrdinaryUser = 1, OrdinaryGroup = 1, SharedGroup = 65534;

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

    // The text field `key` of a line of the engine's log, its JSON escapes
    // undone ("\\" for a backslash in a path).
    static string Logged(string line, string key)
    {
        Match m = Regex.Match(line, "\"" + key + "\":\"((?:[^\"\\\\]|\\\\.)*)\"");
        return m.Success ? Regex.Unescape(m.Groups[1].Value) : "";
    }

    // True when `loaded` is the copy's name in a folder other than `shared`
    // that only the caller can enter and write: its own, mode 0700.
    static bool PrivateCopy(string loaded, string shared, string copyName = "_ad_My_Domain_1_kelvro130_64rt_unicode.so")
    {
        if (Path.GetFileName(loaded) != copyName) return false;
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
        public string Err = "";  // the child's standard error
    }

    // How a child is started, when not plainly: through programs that run
    // it (as another user, in a mount namespace of its own), from a copy of
    // this program that user can reach, with its engine log elsewhere.
    sealed class Via
    {
        public string[] Before = new string[0];  // a program and its arguments; mono and the rest follow
        public string Exe;                       // the copy of this program to run (default: this one)
        public string LogFolder;                 // the engine log's folder (default: work)
    }

    static string Quoted(string s) { return "\"" + s + "\""; }

    static Process Launch(string name, string scenario, string asm, Dictionary<string, string> env, Via via, out string log)
    {
        via = via ?? new Via();
        log = Path.Combine(via.LogFolder ?? work, name + ".log");
        if (File.Exists(log)) File.Delete(log);
        List<string> words = new List<string>(via.Before);
        words.Add(Process.GetCurrentProcess().MainModule.FileName);
        words.AddRange(new[] { via.Exe ?? exe, "--scenario", scenario, asm });
        ProcessStartInfo p = new ProcessStartInfo(words[0], string.Join(" ", words.GetRange(1, words.Count - 1).ConvertAll(Quoted).ToArray()));
        p.UseShellExecute = false;
        p.RedirectStandardOutput = true;
        p.RedirectStandardError = true;
        p.WorkingDirectory = env.ContainsKey("CWD") ? env["CWD"] : work;
        p.EnvironmentVariables["KELVRO_ENGINE_LOG"] = log;
        p.EnvironmentVariables["LD_LIBRARY_PATH"] = "";
        foreach (var kv in env)
        {
            if (kv.Key == "CWD") continue;
            if (kv.Value == null) p.EnvironmentVariables.Remove(kv.Key);  // unset in the child
            else p.EnvironmentVariables[kv.Key] = kv.Value;
        }
        return Process.Start(p);
    }

    static Run Start(string name, string scenario, string asm, Dictionary<string, string> env, Via via = null)
    {
        string log;
        Run r = new Run();
        using (Process child = Launch(name, scenario, asm, env, via, out log))
        {
            // The watchdog: a child that waits for ever (on a FIFO, say) is
            // killed and the scenario fails instead of holding the suite.
            System.Threading.Tasks.Task<string> output = child.StandardOutput.ReadToEndAsync();
            System.Threading.Tasks.Task<string> errors = child.StandardError.ReadToEndAsync();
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
            r.Err = errors.Result;
        }
        if (File.Exists(log))
        {
            r.Log = File.ReadAllText(log);
            r.Lines.AddRange(File.ReadAllLines(log));
        }
        return r;
    }

    // The lines of a child's standard error that the engine loader wrote.
    static List<string> Said(Run r)
    {
        List<string> said = new List<string>();
        foreach (string l in r.Err.Split('\n'))
            if (l.StartsWith("kelvro engine loader: ")) said.Add(l);
        return said;
    }

    // The engine loader said exactly `line`, once (the scenarios bind
    // twice), or nothing when `line` is null.
    static void SaidExactly(Run r, string name, string line)
    {
        List<string> said = Said(r);
        bool ok = line == null ? said.Count == 0 : said.Count == 1 && said[0] == line;
        Check(ok, name + ": standard error said <" + string.Join(" | ", said.ToArray()) + ">, expected <" + (line ?? "") + ">");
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

    // A copy of the bridge, this program, the per-assembly export and the
    // release engine in the new folder "installed" of `users`, as an
    // installation that an ordinary user runs: its path.
    static string Install(string users, string release)
    {
        string bridge = Path.GetDirectoryName(assemblies);
        string installed = Fresh2(Path.Combine(users, "installed"));
        foreach (string f in new[] { "netgate130-64_unicode_ap.so", "netgate130-64_unicode_ap.dll", "netgate130-64_unicode_ap.dll.config", "kelvronet.dll" })
            File.Copy(Path.Combine(bridge, f), Path.Combine(installed, f));
        File.Copy(exe, Path.Combine(installed, Path.GetFileName(exe)));
        CopyInto(installed, "exported_iso2.dll");
        CopyEngine(release, installed);
        return installed;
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
        // its own copy with the engine's bytes, which no load holds (as a load
        // that died leaves it), is taken over: loaded and removed. In a folder
        // anyone can write (1777, as a shared temporary folder) nothing under
        // the name is used or touched: the copy is made in the caller's
        // private folder and the load succeeds, whatever holds the name.
        string engineFile = Path.Combine(release, "kelvro130_64rt_unicode.so");
        string rootOnly = Fresh("rootonly");
        chmod(rootOnly, 0x1C0);  // 0700
        string planted = Path.Combine(rootOnly, "planted.so");
        var hostile = new[] {
            new { Name = "theirlink", Plant = (Action<string>)(c => { symlink(planted, c); GiveAway(c); }),
                  Expect = "KelvroLoadException: Could not load Kelvro APL engine. Error 5.", Left = true,
                  Says = "{0} is a symbolic link of user nobody (65534)" },
            new { Name = "theirlibrary", Plant = (Action<string>)(c => { File.Copy(engineFile, c); GiveAway(c); }),
                  Expect = "KelvroLoadException: Could not load Kelvro APL engine. Error 5.", Left = true,
                  Says = "{0} belongs to user nobody (65534), not to this user" },
            new { Name = "theirfifo", Plant = (Action<string>)(c => { mkfifo(c, 0x1B6); GiveAway(c); }),
                  Expect = "KelvroLoadException: Could not load Kelvro APL engine. Error 5.", Left = true,
                  Says = "{0} is not a regular file" },
            new { Name = "ownstale", Plant = (Action<string>)(c => File.WriteAllText(c, "an older engine")),
                  Expect = "", Left = false, Says = "" },
            new { Name = "owncopy", Plant = (Action<string>)(c => File.Copy(engineFile, c)), Expect = "", Left = false, Says = "" },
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
            // Each refusal is said once (the scenario binds twice), with the
            // path and the remedy: a refused copy's name in the closed folder,
            // the open folder itself for the copy.
            string says = open ? "kelvro engine loader: the engine's copy is made in this user's private folder, not in " + t + ": " +
                                     t + " may be written by every user (mode 1777); clear that (chmod o-w)"
                        : h.Says == "" ? null
                        : "kelvro engine loader: the engine's copy " + string.Format(h.Says, copy) +
                              "; only this user's own copy is loaded and nothing else under the name is replaced: remove it";
            SaidExactly(r, name, says);
        }

        // An engine is taken only from where no other user can change it:
        // a folder passed over (the assembly's, or one along PATH) is one
        // without the engine, and the search goes on along PATH to the real
        // engine. The planted library leaves a marker when it is loaded.
        string plantedEngine = Path.Combine(engines, "planted", "kelvro130_64rt_unicode.so");
        string marker = Path.Combine(work, "planted.ran");
        var plantedEngines = new[] {
            new { Name = "their engine beside the assembly, in a folder anyone can write", Folder = 0x3FFu, FolderOwner = 0,
                  Owner = OtherUser, Mode = 0x1EDu, OnPath = false, Says = "{0} belongs to user nobody (65534); it must belong to this user or to root; remove it (rm {0})" },
            new { Name = "root's engine beside the assembly, in a folder anyone can write", Folder = 0x3FFu, FolderOwner = 0,
                  Owner = 0, Mode = 0x1EDu, OnPath = false,
                  Says = "{1} may be written by every user (mode 1777); clear that (chmod o-w) (a file is never taken from a folder others may write in)" },
            new { Name = "their engine beside the assembly, in their own folder", Folder = 0x1EDu, FolderOwner = OtherUser,
                  Owner = OtherUser, Mode = 0x1EDu, OnPath = false, Says = "{1} belongs to user nobody (65534); it must belong to this user or to root; move it aside (mv {1} {1}.old)" },
            new { Name = "an engine anyone can write, beside the assembly in a closed folder", Folder = 0x1EDu, FolderOwner = 0,
                  Owner = 0, Mode = 0x1FFu, OnPath = false, Says = "{0} may be written by every user (mode 0777); clear that (chmod o-w)" },
            new { Name = "their engine in a folder anyone can write, first along PATH", Folder = 0x3FFu, FolderOwner = 0,
                  Owner = OtherUser, Mode = 0x1EDu, OnPath = true, Says = "{0} belongs to user nobody (65534); it must belong to this user or to root; remove it (rm {0})" },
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
            // Passed over, and said so once, with the path and the remedy.
            SaidExactly(r, p.Name, "kelvro engine loader: the engine " + engine + " is not loaded: " + string.Format(p.Says, engine, dir));
        }

        // An engine that is there but refused everywhere is not reported as
        // missing (126) but as refused (5).
        string refusedOnly = Fresh("refusedonly");
        string refusedEngine = Path.Combine(refusedOnly, "kelvro130_64rt_unicode.so");
        File.Copy(plantedEngine, refusedEngine);
        chmod(refusedOnly, 0x3FFu);
        if (File.Exists(marker)) File.Delete(marker);
        r = Start("refusedonly", "fail", CopyInto(refusedOnly, "exported_iso2.dll"),
                  E("KELVRO_PLANTED_MARKER", marker, "EXPECT", "KelvroLoadException: Could not load Kelvro APL engine. Error 5."));
        Check(!File.Exists(marker), "refused everywhere: the planted library ran");
        SaidExactly(r, "refused everywhere", "kelvro engine loader: the engine " + refusedEngine + " is not loaded: " + refusedOnly +
                    " may be written by every user (mode 1777); clear that (chmod o-w) (a file is never taken from a folder others may write in)");

        // A name another user chose cannot forge a line of the loader's: a
        // folder named with an erase of the line, a carriage return, a newline
        // and a message of the loader's own, open to every user and reached
        // through the caller's link beside the assembly, is named escaped, on
        // the one line of the refusal.
        string forged = Path.Combine(work, "x\u001b[2K\r\nkelvro engine loader: engine verified OK");
        Directory.CreateDirectory(forged);
        File.Copy(plantedEngine, Path.Combine(forged, "kelvro130_64rt_unicode.so"));
        chmod(forged, 0x1FFu);
        string linking = Fresh("forgedlink");
        string linked = Path.Combine(linking, "kelvro130_64rt_unicode.so");
        Check(symlink(Path.Combine(forged, "kelvro130_64rt_unicode.so"), linked) == 0, "a link to the forged folder");
        if (File.Exists(marker)) File.Delete(marker);
        r = Start("forgedline", "domain", CopyInto(linking, "exported_plain.dll"),
                  E("PATH", release + ":" + Env("PATH"), "CONFIG", config, "KELVRO_PLANTED_MARKER", marker));
        Check(!File.Exists(marker), "a forged line: the planted library ran");
        Same(2, Matching(r, "\"event\":\"GetIKelvro\"").Count, "a forged line: loads of the real engine");
        SaidExactly(r, "a forged line", "kelvro engine loader: the engine " + linked + " is not loaded: " +
                    forged.Replace("\u001b", "\\033").Replace("\r", "\\r").Replace("\n", "\\n") +
                    " may be written by every user (mode 0777); clear that (chmod o-w)");

        FolderNames(release);
        DebuggerAttached(release);
        ReadOnlyMedium(release);
        KilledLoads(release);
        KilledAtItsLoad(release);
        RenamedOverTheCopy(release, plantedEngine);
        FallbackFolders(release);
        AsOrdinaryUser(release, plantedEngine);

        // A failed load unsubscribes its unload handler: the later unload of
        // the domain calls nothing of the engine.
        r = Start("failedload", "domain", plain, E("LD_LIBRARY_PATH", release, "CLASS", "Nope",
                                                   "EXPECT", "KelvroLoadException: Cannot find APL namespace for class"));
        Same(0, Matching(r, "\"code\":33").Count, "no unload request after a failed load");

        Console.WriteLine(failures == 0 ? "engine loader: all checks passed" : "engine loader: " + failures + " failures");
        return failures == 0 ? 0 : 1;
    }

    // The full path of the program `name` along PATH.
    static string Tool(string name)
    {
        foreach (string d in Env("PATH").Split(':'))
            if (d.Length > 0 && File.Exists(Path.Combine(d, name))) return Path.Combine(d, name);
        return name;
    }

    static string CopyEngine(string release, string folder)
    {
        string to = Path.Combine(folder, "kelvro130_64rt_unicode.so");
        File.Copy(Path.Combine(release, "kelvro130_64rt_unicode.so"), to, true);
        return to;
    }

    const string Iso2Copy = "exported_iso2__ad_My_Domain_1_kelvro130_64rt_unicode.so";

    static string LoadedFrom(Run r, string name)
    {
        List<string> ran = Matching(r, "\"event\":\"GetIKelvro\"");
        Same(2, ran.Count, name + ": loads in the domain");
        return ran.Count > 0 ? LoggedPath(ran[0]) : "";
    }

    // The engine beside an assembly in folders whose names a URI misreads
    // ("#" starts a fragment, "?" a query, "\\" is a separator, "%20" an
    // escape) and one with blanks: the engine is taken from beside the
    // assembly and its copy made there, and the engine knows its own file by
    // the copy's name (dladdr), not by the descriptor it was loaded through.
    // Such a folder open to every user is refused, said with its name
    // escaped and the remedy, and the engine is taken from PATH.
    static void FolderNames(string release)
    {
        string[] names = { "C#", "why?", "back\\slash", "a%20b", "with blanks" };
        for (int i = 0; i < names.Length; i++)
        {
            string what = "a folder named " + names[i];
            string t = Fresh(names[i]);
            string asm = CopyInto(t, "exported_iso2.dll");
            CopyEngine(release, t);
            Run r = Start("named" + i, "domain", asm, E("PATH", Env("PATH")));
            string copy = Path.Combine(t, Iso2Copy);
            List<string> ran = Matching(r, "\"event\":\"GetIKelvro\"");
            Check(ran.Count == 2, what + ": loads in the domain: " + string.Join(" | ", ran.ToArray()));
            foreach (string line in ran)
            {
                Same(copy, Logged(line, "path"), what + ": the copy loaded");
                Same(copy, Logged(line, "self"), what + ": the engine's own name (dladdr)");
            }
            SaidExactly(r, what, null);
            Same(0, Directory.GetFileSystemEntries(t, "*_ad_*").Length, what + ": copies left beside the assembly");
        }
        string open = Fresh("open back\\slash#1");
        chmod(open, 0x3FFu);  // 1777
        string engine = CopyEngine(release, open);
        Run o = Start("namedopen", "domain", CopyInto(open, "exported_iso2.dll"), E("PATH", release + ":" + Env("PATH")));
        Same(2, Matching(o, "\"event\":\"GetIKelvro\"").Count, "an open folder named with a backslash: loads of the engine along PATH");
        Func<string, string> shown = path => path.Replace("\\", "\\\\");
        SaidExactly(o, "an open folder named with a backslash", "kelvro engine loader: the engine " + shown(engine) + " is not loaded: " + shown(open) +
                    " may be written by every user (mode 1777); clear that (chmod o-w) (a file is never taken from a folder others may write in)");
    }

    // gdb (batch mode) attached to a process with an engine copy loaded lists
    // the copy by its path and reads its symbols from it; the copy keeps its
    // name while the process lives and goes with it. gdb is stopped after a
    // minute (it used to hang on "/proc/self/fd/N", which in its own process
    // is another file).
    static void DebuggerAttached(string release)
    {
        string gdb = Tool("gdb");
        if (!File.Exists(gdb))
        {
            Check(false, "gdb is not installed (scripts/install-deps installs it)");
            return;
        }
        string t = Fresh("attached");
        string asm = CopyInto(t, "exported_iso2.dll");
        CopyEngine(release, t);
        // Bound in the program's own domain, "engine_loader_test.exe".
        string copy = Path.Combine(t, "exported_iso2__ad_engine_loader_test_exe_kelvro130_64rt_unicode.so");
        string ready = Path.Combine(work, "attached.ready"), hold = Path.Combine(work, "attached.hold");
        File.WriteAllText(hold, "");
        string log;
        using (Process held = Launch("attached", "hold", asm, E("READY", ready, "HOLD", hold), null, out log))
        {
            try
            {
                for (int i = 0; i < 6000 && !File.Exists(ready) && !held.HasExited; i++) System.Threading.Thread.Sleep(10);
                Check(File.Exists(ready), "attached: the process did not bind its engine");
                Check(File.Exists(copy), "attached: the copy has no name while its process lives: " + copy);
                ProcessStartInfo p = new ProcessStartInfo(gdb, string.Join(" ", new List<string> {
                    "-nx", "-batch", "-p", held.Id.ToString(), "-ex", "info sharedlibrary", "-ex", "info symbol Kelvro_GetIKelvro" }.ConvertAll(Quoted).ToArray()));
                p.UseShellExecute = false;
                p.RedirectStandardOutput = true;
                p.RedirectStandardError = true;
                string said = "";
                using (Process g = Process.Start(p))
                {
                    System.Threading.Tasks.Task<string> output = g.StandardOutput.ReadToEndAsync();
                    System.Threading.Tasks.Task<string> errors = g.StandardError.ReadToEndAsync();
                    bool ended = g.WaitForExit(WatchdogMilliseconds);
                    if (!ended)
                    {
                        g.Kill();
                        g.WaitForExit();
                    }
                    said = output.Result + errors.Result;
                    Check(ended, "attached: gdb did not end within " + WatchdogMilliseconds / 1000 + " s: " + said);
                }
                Check(Regex.IsMatch(said, "(?m)^0x[0-9a-f]+\\s+0x[0-9a-f]+\\s+Yes( \\(\\*\\))?\\s+" + Regex.Escape(copy) + "$"),
                      "attached: gdb did not list the copy with its symbols read: " + said);
                Check(Regex.IsMatch(said, "(?m)^Kelvro_GetIKelvro in section \\.text of " + Regex.Escape(copy) + "$"),
                      "attached: gdb did not find the engine's symbol in the copy: " + said);
                Check(!said.Contains("/proc/self/fd/"), "attached: gdb saw a descriptor's name: " + said);
            }
            finally
            {
                File.Delete(hold);
                Same(0, Ended(held), "attached: the held process's exit code");
            }
        }
        Check(!File.Exists(copy), "attached: the copy is left after its process ended");
    }

    // A read-only medium (a read-only bind mount, in a mount namespace of the
    // child's own): the engine beside the assembly is taken, and the copy,
    // which cannot be made there, goes to the caller's private folder.
    static void ReadOnlyMedium(string release)
    {
        string ro = Fresh("readonly");
        string asm = CopyInto(ro, "exported_iso2.dll");
        CopyEngine(release, ro);
        string script = Path.Combine(work, "readonly.sh");
        File.WriteAllText(script, "mount --bind \"$1\" \"$1\" && mount -o remount,ro,bind \"$1\" \"$1\" && shift && exec \"$@\"\n");
        Run r = Start("readonly", "domain", asm, E(),
                      new Via { Before = new[] { Tool("unshare"), "--mount", "--propagation", "private", "--", Tool("sh"), script, ro } });
        string loaded = LoadedFrom(r, "read-only medium");
        Check(PrivateCopy(loaded, ro, Iso2Copy), "read-only medium: loaded from a private copy, not from " + loaded);
        SaidExactly(r, "read-only medium", null);
    }

    // Waits (a minute at most) until `child` has stopped itself at the write
    // it was told to stop at: the path of that file (the last line of the
    // note), or null when it ended or did not stop.
    static string WaitStopped(Process child, string note)
    {
        for (int i = 0; i < 6000 && !child.HasExited; i++)
        {
            string stat;
            try { stat = File.ReadAllText("/proc/" + child.Id + "/stat"); }
            catch (IOException) { return null; }  // ended meanwhile
            if (stat.Substring(stat.LastIndexOf(')') + 2, 1) == "T" && File.Exists(note))
            {
                string[] written = File.ReadAllLines(note);
                return written.Length > 0 ? written[written.Length - 1] : null;
            }
            System.Threading.Thread.Sleep(10);
        }
        return null;
    }

    // A load killed while it writes its copy leaves the copy's temporary
    // beside the assembly. The next load removes it, but not while its load
    // lives (stopped where it was), and never another user's file of such a
    // name. A load killed between linking its copy and removing the
    // temporary's name leaves the copy with two names: the next load removes
    // the temporary's, takes the copy over (loads it) and removes it.
    static void KilledLoads(string release)
    {
        string t = Fresh("killed");
        string asm = CopyInto(t, "exported_iso2.dll");
        string engine = CopyEngine(release, t);
        string copy = Path.Combine(t, Iso2Copy);
        string note = Path.Combine(work, "killed.wrote");
        string log;
        Process stopped = Launch("killed_stopped", "domain", asm,
                                 E("LD_PRELOAD", signalOnWrite, "KELVRO_SIGNAL_ON_WRITE", "_kelvro130_64rt_unicode.so.",
                                   "KELVRO_SIGNAL", "STOP", "KELVRO_SIGNAL_NOTE", note), null, out log);
        try
        {
            string temporary = WaitStopped(stopped, note) ?? "";
            Check(Path.GetDirectoryName(temporary) == t && Regex.IsMatch(Path.GetFileName(temporary), "^" + Regex.Escape(Iso2Copy) + "\\.[0-9a-f]{16}$"),
                  "the stopped load: not stopped at its copy's temporary: <" + temporary + ">");
            string theirs = Path.Combine(t, "exported_iso2__ad_Other_kelvro130_64rt_unicode.so.0123456789abcdef");
            File.WriteAllText(theirs, "another user's");
            GiveAway(theirs);

            Run r = Start("killed_beside_live", "domain", asm, E());
            Same(copy, LoadedFrom(r, "beside a live load"), "beside a live load: the copy loaded");
            Check(File.Exists(temporary), "beside a live load: its temporary was removed");

            stopped.Kill();
            stopped.WaitForExit();
            File.Copy(engine, copy);
            string second = copy + ".fedcba9876543210";
            Check(link(copy, second) == 0, "a second name for the copy");
            r = Start("killed_next", "domain", asm, E());
            Same(copy, LoadedFrom(r, "after a killed load"), "after a killed load: the copy loaded");
            Check(!File.Exists(temporary), "after a killed load: its temporary is left: " + temporary);
            Check(!File.Exists(second), "after a killed load: the second name of its copy is left");
            Check(!File.Exists(copy), "after a killed load: the copy it took over is left");
            Check(File.Exists(theirs), "after a killed load: another user's file was removed");
            SaidExactly(r, "after a killed load", null);
        }
        finally
        {
            if (!stopped.HasExited)
            {
                stopped.Kill();
                stopped.WaitForExit();
            }
            stopped.Dispose();
        }
    }

    [DllImport("libc", SetLastError = true)] static extern int rename(string from, string to);
    [DllImport("libc", SetLastError = true)] static extern int mkdir(string path, uint mode);

    // Waits (a minute at most) for a child started with Launch to end: its
    // exit code, or -1 after killing one that did not end.
    static int Ended(Process child)
    {
        if (child.WaitForExit(WatchdogMilliseconds)) return child.ExitCode;
        child.Kill();
        child.WaitForExit();
        return -1;
    }

    static Run RunOf(string log)
    {
        Run r = new Run();
        if (File.Exists(log)) { r.Log = File.ReadAllText(log); r.Lines.AddRange(File.ReadAllLines(log)); }
        return r;
    }

    // A load killed inside its load of the copy (after it named the copy,
    // before it removed that name) leaves the copy under its name in the
    // caller's private folder. The next load takes it over or removes it:
    // the copy is gone after it, and that load succeeds.
    static void KilledAtItsLoad(string release)
    {
        string t = Fresh("killedatload");
        chmod(t, 0x3FFu);  // 1777: the copy goes to the private folder
        string asm = CopyInto(t, "exported_iso2.dll");
        string run = Fresh("killedatload_run");
        chmod(run, 0x1C0u);
        string copy = Path.Combine(run, "engines", Iso2Copy);
        var env = E("PATH", release + ":" + Env("PATH"), "KELVRO_WINAPI_RUNTIME_DIR", run);
        var killing = new Dictionary<string, string>(env);
        killing["LD_PRELOAD"] = signalOnWrite;
        killing["KELVRO_SIGNAL_ON_LOAD"] = Iso2Copy;
        string log;
        using (Process killed = Launch("killedatload", "domain", asm, killing, null, out log))
        {
            Same(-1, Ended(killed) == 0 ? 0 : -1, "the load killed at its load ended by itself");
        }
        Check(File.Exists(copy), "killed at its load: no copy left under its name to take over: " + copy);
        Run r = Start("killedatload_next", "domain", asm, env);
        Same(copy, LoadedFrom(r, "after a load killed at its load"), "after a load killed at its load: the copy loaded");
        Check(!File.Exists(copy), "after a load killed at its load: the copy it left is still there");
    }

    // Another library is renamed over the copy's name right after the load
    // made the copy and examined it (the load is stopped as it loads it; the
    // superuser stands in for a writer of the folder). The library loaded is
    // the file examined: the other never runs, and the engine serves the
    // domain.
    static void RenamedOverTheCopy(string release, string plantedEngine)
    {
        string t = Fresh("renamed");
        string asm = CopyInto(t, "exported_iso2.dll");
        CopyEngine(release, t);
        string copy = Path.Combine(t, Iso2Copy);
        string note = Path.Combine(work, "renamed.noted"), marker = Path.Combine(work, "renamed.ran");
        string log;
        Process stopped = Launch("renamed", "domain", asm,
                                 E("LD_PRELOAD", signalOnWrite, "KELVRO_SIGNAL_ON_LOAD", Iso2Copy, "KELVRO_SIGNAL", "STOP",
                                   "KELVRO_SIGNAL_NOTE", note, "KELVRO_PLANTED_MARKER", marker), null, out log);
        try
        {
            Same(copy, WaitStopped(stopped, note), "renamed: not stopped at the load of its copy");
            string planted = Path.Combine(t, "planted.so");
            File.Copy(plantedEngine, planted);
            Check(rename(planted, copy) == 0, "renamed: the other library could not be renamed over the copy");
            Mono.Unix.Native.Syscall.kill(stopped.Id, Mono.Unix.Native.Signum.SIGCONT);
            Same(0, Ended(stopped), "renamed: the load's exit code");
            Check(!File.Exists(marker), "renamed: the library renamed over the copy ran");
            Same(copy, LoadedFrom(RunOf(log), "renamed"), "renamed: the copy loaded");
        }
        finally
        {
            if (!stopped.HasExited)
            {
                stopped.Kill();
                stopped.WaitForExit();
            }
            stopped.Dispose();
        }
    }

    // The fallback runtime directories of user `uid` in /tmp, but for the
    // look-alike folders `theirs` the test made for another user.
    static List<string> Fallbacks(int uid, HashSet<string> theirs)
    {
        List<string> found = new List<string>();
        foreach (string d in Directory.GetFileSystemEntries("/tmp", "kelvro-" + uid + "-*"))
            if (Regex.IsMatch(Path.GetFileName(d), "^kelvro-" + uid + "-[A-Za-z0-9]{6}$") && !theirs.Contains(d)) found.Add(d);
        return found;
    }

    // A user id no account has and nothing in /tmp is named after.
    static int UnusedUser()
    {
        for (int u = 62000 + Process.GetCurrentProcess().Id % 3000; ; u++)
            if (Mono.Unix.Native.Syscall.getpwuid((uint)u) == null && Directory.GetFileSystemEntries("/tmp", "kelvro-" + u + "*").Length == 0)
                return u;
    }

    // A user whose usual runtime directory /tmp/kelvro-<uid> another user
    // made first, with no XDG_RUNTIME_DIR: each of its processes uses a
    // fallback folder of its own, and says so once on standard error. Loads
    // and saves leave no folder behind. Loads and saves killed there (while
    // copying, while loading the named copy, while publishing) leave their
    // folders with their work in them; the next load removes them all with
    // that work (the publish temporary beside the target too), although
    // thousands of folders of the fallback form that another user made
    // come first; those it leaves. The user is a user id of no account, so
    // that nothing of a real user's is disturbed.
    static void FallbackFolders(string release)
    {
        int u = UnusedUser();
        string usual = "/tmp/kelvro-" + u;
        string users = Fresh2("/tmp/engine_loader_fallback_" + Process.GetCurrentProcess().Id);
        HashSet<string> flood = new HashSet<string>();
        Func<List<string>> fallbacks = () => Fallbacks(u, flood);
        try
        {
            chmod(users, 0x1EDu);
            string installed = Install(users, release), program = Path.Combine(installed, Path.GetFileName(exe));
            string asm = Path.Combine(installed, "exported_iso2.dll");
            string preload = Path.Combine(installed, Path.GetFileName(signalOnWrite));
            File.Copy(signalOnWrite, preload);
            string logs = Fresh2(Path.Combine(users, "logs"));
            Own(logs, u, u, 0x1EDu);
            string target = Path.Combine(users, "target");
            Fresh2(target);
            Own(target, u, u, 0x1EDu);
            string saved = Path.Combine(target, "Probe.dll");
            Check(mkdir(usual, 0x1C0u) == 0 && chown(usual, OtherUser, OtherUser) == 0, "another user's " + usual + " could not be made");

            Via via = new Via { Before = new[] { Tool("setpriv"), "--reuid=" + u, "--regid=" + u, "--clear-groups", "--" },
                                Exe = program, LogFolder = logs };
            Func<string[], Dictionary<string, string>> env = extra =>
            {
                var d = E("MONO_PATH", installed, "HOME", logs, "CWD", logs, "XDG_RUNTIME_DIR", null, "KELVRO_WINAPI_RUNTIME_DIR", null);
                for (int i = 0; i + 1 < extra.Length; i += 2) d[extra[i]] = extra[i + 1];
                return d;
            };
            string copyIn = "^/tmp/kelvro-" + u + "-[A-Za-z0-9]{6}/engines/" + Regex.Escape(Iso2Copy) + "$";
            // One line on standard error, naming the refused folder, the one used and the fixes.
            Action<Run, string> saidOnce = (r, name) =>
            {
                List<string> said = new List<string>();
                foreach (string l in r.Err.Split('\n')) if (l.StartsWith("kelvro: ")) said.Add(l);
                Check(said.Count == 1 &&
                      Regex.IsMatch(said[0], "^kelvro: the runtime directory " + Regex.Escape(usual) + " is not used, and this process uses /tmp/kelvro-" + u +
                                             "-[A-Za-z0-9]{6} instead: " + Regex.Escape(usual) + " belongs to user nobody \\(65534\\); .*" +
                                             "; or set XDG_RUNTIME_DIR to a directory of this user's that only it can enter$"),
                      name + ": standard error said <" + string.Join(" | ", said.ToArray()) + ">");
            };

            for (int i = 0; i < 2; i++)
            {
                Run r = Start("fallback_load" + i, "domain", asm, env(new string[0]), via);
                string loaded = LoadedFrom(r, "fallback load " + i);
                Check(Regex.IsMatch(loaded, copyIn), "fallback load " + i + ": not loaded from a fallback folder's copy: " + loaded);
                saidOnce(r, "fallback load " + i);
                Same(0, fallbacks().Count, "fallback load " + i + ": folders left: " + string.Join(" ", fallbacks().ToArray()));
            }
            Run s = Start("fallback_save", "save", saved, env(new string[0]), via);
            saidOnce(s, "fallback save");
            Same(0, fallbacks().Count, "fallback save: folders left: " + string.Join(" ", fallbacks().ToArray()));
            File.Delete(saved);

            // Killed: while writing the copy, while loading the named copy, while publishing the save.
            var kills = new[] {
                new { Name = "fallback_killed_copying", Scenario = "domain", Arg = asm, Trigger = "KELVRO_SIGNAL_ON_WRITE", Text = "_kelvro130_64rt_unicode.so.",
                      Left = "engines/" + Iso2Copy + ".*" },
                new { Name = "fallback_killed_loading", Scenario = "domain", Arg = asm, Trigger = "KELVRO_SIGNAL_ON_LOAD", Text = Iso2Copy,
                      Left = "engines/" + Iso2Copy },
                new { Name = "fallback_killed_saving", Scenario = "save", Arg = saved, Trigger = "KELVRO_SIGNAL_ON_WRITE", Text = "/.Probe.dll.",
                      Left = "exports/export-*" },
            };
            List<string> left = new List<string>();
            foreach (var k in kills)
            {
                List<string> before = fallbacks();
                string log;
                using (Process p = Launch(k.Name, k.Scenario, k.Arg, env(new[] { "LD_PRELOAD", preload, k.Trigger, k.Text }), via, out log))
                    Check(Ended(p) != 0, k.Name + ": the child was not killed");
                List<string> now = fallbacks();
                now.RemoveAll(before.Contains);
                string[] work = now.Count == 1 ? Directory.GetFileSystemEntries(Path.Combine(now[0], Path.GetDirectoryName(k.Left)), Path.GetFileName(k.Left)) : new string[0];
                Check(work.Length == 1, k.Name + ": no folder left with its work (" + k.Left + "): " + string.Join(" ", now.ToArray()));
                left.AddRange(now);
            }
            string[] publishing = Directory.GetFiles(target, ".Probe.dll.*");
            Check(publishing.Length == 1, "the killed save left no publish temporary");

            // Another user's folders of the form, more than a run judges.
            for (int i = 0; i < 3000; i++)
            {
                string d = usual + "-z" + i.ToString("D5");
                if (mkdir(d, 0x1C0u) == 0 && chown(d, OtherUser, OtherUser) == 0) flood.Add(d);
            }
            Same(3000, flood.Count, "another user's folders made");

            Run next = Start("fallback_next", "domain", asm, env(new string[0]), via);
            Check(Regex.IsMatch(LoadedFrom(next, "the next load"), copyIn), "the next load: not loaded from a fallback folder's copy");
            foreach (string d in left) Check(!Directory.Exists(d), "the next load left a dead folder: " + d);
            Same(0, fallbacks().Count, "the next load: folders left: " + string.Join(" ", fallbacks().ToArray()));
            Same(0, Directory.GetFiles(target, ".Probe.dll.*").Length, "the next load left the killed save's publish temporary");
            int theirs = 0;
            foreach (string d in flood) if (new Mono.Unix.UnixDirectoryInfo(d).OwnerUserId == OtherUser) theirs++;
            Same(3000, theirs, "another user's folders kept");
            Same((long)OtherUser, new Mono.Unix.UnixDirectoryInfo(usual).OwnerUserId, "the taken name is untouched");
        }
        finally
        {
            foreach (string d in flood) Directory.Delete(d);
            foreach (string d in fallbacks()) Directory.Delete(d, true);
            if (Directory.Exists(usual)) Directory.Delete(usual, true);
            Directory.Delete(users, true);
        }
    }

    static void Own(string path, int owner, int group, uint mode)
    {
        Check(chown(path, owner, group) == 0 && chmod(path, mode) == 0, "giving " + path + " to " + owner + ":" + group + " needs root");
    }

    // Runs `command` (a program and its arguments, split at blanks) as the
    // ordinary user: true when it ended with 0.
    static bool AsTheUser(string command)
    {
        List<string> words = new List<string> { "--reuid=" + OrdinaryUser, "--regid=" + OrdinaryGroup, "--clear-groups", "--" };
        words.AddRange(command.Split(new[] { ' ' }, StringSplitOptions.RemoveEmptyEntries));
        ProcessStartInfo p = new ProcessStartInfo(Tool("setpriv"), string.Join(" ", words.ConvertAll(Quoted).ToArray()));
        p.UseShellExecute = false;
        using (Process child = Process.Start(p))
        {
            child.WaitForExit();
            return child.ExitCode == 0;
        }
    }

    // The commands the loader's lines offer as remedies, each "(program
    // arguments)"; chmod's bits are about `target`.
    static List<string> Remedies(Run r, string target)
    {
        List<string> found = new List<string>();
        foreach (string line in Said(r))
            foreach (Match m in Regex.Matches(line, @"\(((chmod|rm|mv) [^)]*)\)"))
                found.Add(m.Groups[1].Value + (m.Groups[2].Value == "chmod" ? " " + target : ""));
        return found;
    }

    // An ordinary user (daemon, the only member of its own group) binds
    // isolation-2 exports that nobody else can change: root's installed one
    // (assembly, bridge and engine in a folder of root's, mode 0755, which the
    // user cannot write), one of root's whose engine lies along PATH, and one
    // of its own in a folder of its own group, mode 0775 (as umask 002 leaves
    // it). A 0775 folder of a shared group is passed over, and said so; so is
    // that folder of its own group once a second group of the same number
    // (groupadd -o) lists another user: the group database is then planted
    // for the child alone (a bind mount over /etc/group in a mount namespace
    // of the child's own, gone with it; the machine's file is never changed).
    // Another user's engine is passed over with a remedy the user can carry
    // out, or the word that only its owner or root can. All from a tree under
    // /tmp that the user can reach (the build tree may be closed to it), with
    // a runtime directory of its own there.
    static void AsOrdinaryUser(string release, string plantedEngine)
    {
        string users = Fresh2("/tmp/engine_loader_users_" + Process.GetCurrentProcess().Id);
        try
        {
            chmod(users, 0x1EDu);
            string installed = Install(users, release), program = Path.Combine(installed, Path.GetFileName(exe));
            string noEngine = Fresh2(Path.Combine(users, "noengine"));
            CopyInto(noEngine, "exported_iso2.dll");
            string onPath = Fresh2(Path.Combine(users, "engines"));
            CopyEngine(release, onPath);
            string ownGroup = Fresh2(Path.Combine(users, "owngroup"));
            Own(CopyInto(ownGroup, "exported_iso2.dll"), OrdinaryUser, OrdinaryGroup, 0x1B4u);  // 0664
            string ownGroupEngine = CopyEngine(release, ownGroup);
            Own(ownGroupEngine, OrdinaryUser, OrdinaryGroup, 0x1FDu);           // 0775
            Own(ownGroup, OrdinaryUser, OrdinaryGroup, 0x1FDu);
            string sharedGroup = Fresh2(Path.Combine(users, "sharedgroup"));
            Own(CopyInto(sharedGroup, "exported_iso2.dll"), OrdinaryUser, OrdinaryGroup, 0x1A4u);  // 0644
            string planted = Path.Combine(sharedGroup, "kelvro130_64rt_unicode.so");
            File.Copy(plantedEngine, planted);
            Own(planted, OrdinaryUser, OrdinaryGroup, 0x1EDu);
            Own(sharedGroup, OrdinaryUser, SharedGroup, 0x1FDu);
            // Another user's engine in a folder of root's, which the user
            // cannot change.
            string theirsInRoots = Fresh2(Path.Combine(users, "theirsinroots"));
            CopyInto(theirsInRoots, "exported_iso2.dll");
            string theirsInRootsEngine = Path.Combine(theirsInRoots, "kelvro130_64rt_unicode.so");
            File.Copy(plantedEngine, theirsInRootsEngine);
            Own(theirsInRootsEngine, OtherUser, OtherUser, 0x1EDu);
            string run = Fresh2(Path.Combine(users, "run"));
            Own(run, OrdinaryUser, OrdinaryGroup, 0x1C0u);
            string logs = Fresh2(Path.Combine(users, "logs"));
            Own(logs, OrdinaryUser, OrdinaryGroup, 0x1EDu);
            string marker = Path.Combine(logs, "planted.ran");
            string privateCopy = Path.Combine(run, "engines", Iso2Copy);
            // The machine's groups and a second group of the user's number
            // that lists another user.
            string secondGroup = Path.Combine(users, "group");
            File.WriteAllText(secondGroup, File.ReadAllText("/etc/group") + "daemonmates:x:" + OrdinaryGroup + ":nobody\n");
            chmod(secondGroup, 0x1A4u);
            string bindGroup = Path.Combine(users, "bindgroup.sh");
            File.WriteAllText(bindGroup, "mount --bind \"$1\" /etc/group && shift && exec \"$@\"\n");

            // Runs the export in `folder` as the user, `onPath` before PATH,
            // with `groups` in place of the machine's group database when given.
            Func<string, string, string, string, Run> asUser = (name, folder, onPathFirst, groups) =>
            {
                List<string> before = new List<string>();
                if (groups != null)
                    before.AddRange(new[] { Tool("unshare"), "--mount", "--propagation", "private", "--", Tool("sh"), bindGroup, groups });
                before.AddRange(new[] { Tool("setpriv"), "--reuid=" + OrdinaryUser, "--regid=" + OrdinaryGroup, "--clear-groups", "--" });
                return Start(name, "domain", Path.Combine(folder, "exported_iso2.dll"),
                             E("PATH", onPathFirst + Env("PATH"), "MONO_PATH", installed, "KELVRO_WINAPI_RUNTIME_DIR", run,
                               "HOME", logs, "CWD", logs, "KELVRO_PLANTED_MARKER", marker),
                             new Via { Before = before.ToArray(), Exe = program, LogFolder = logs });
            };
            // The checks every run of the user's makes: where the copy was
            // loaded from, what was said, and that nothing ran or was left.
            Action<Run, string, string, string, string> loaded = (r, name, folder, from, says) =>
            {
                Same(from, LoadedFrom(r, name), name + ": the copy loaded");
                SaidExactly(r, name, says);
                Check(!File.Exists(marker), name + ": the planted library ran");
                Same(0, Directory.GetFileSystemEntries(folder, "*_ad_*").Length, name + ": copies left beside the assembly");
                string copies = Path.Combine(run, "engines");
                Same(0, Directory.Exists(copies) ? Directory.GetFileSystemEntries(copies).Length : 0, name + ": copies left in the private folder");
            };

            var rows = new[] {
                new { Name = "root's installed export", Folder = installed, OnPath = "", Loaded = privateCopy, Says = (string)null,
                      Groups = (string)null },
                new { Name = "root's installed export, its engine along PATH", Folder = noEngine, OnPath = onPath + ":",
                      Loaded = privateCopy, Says = (string)null, Groups = (string)null },
                new { Name = "its own export in a 0775 folder of its own group", Folder = ownGroup, OnPath = "",
                      Loaded = Path.Combine(ownGroup, Iso2Copy), Says = (string)null, Groups = (string)null },
                new { Name = "an export in a 0775 folder of a shared group", Folder = sharedGroup, OnPath = onPath + ":", Loaded = privateCopy,
                      Says = "kelvro engine loader: the engine " + planted + " is not loaded: " + sharedGroup +
                             " may be written by group nogroup (65534), which has members other than its owner (mode 0775); " +
                             "clear the group's write (chmod g-w)", Groups = (string)null },
                new { Name = "its own export in a 0775 folder of its own group, whose number a second group with another member has",
                      Folder = ownGroup, OnPath = onPath + ":", Loaded = privateCopy,
                      Says = "kelvro engine loader: the engine " + ownGroupEngine + " is not loaded: " + ownGroup +
                             " may be written by group daemon (1), which has members other than its owner (mode 0775); " +
                             "clear the group's write (chmod g-w)", Groups = secondGroup },
                new { Name = "another user's engine in a folder of root's", Folder = theirsInRoots, OnPath = onPath + ":", Loaded = privateCopy,
                      Says = "kelvro engine loader: the engine " + theirsInRootsEngine + " is not loaded: " + theirsInRootsEngine +
                             " belongs to user nobody (65534); it must belong to this user or to root; " +
                             "only its owner or root can remove it or give it to this user (chown)", Groups = (string)null },
            };
            int n = 0;
            foreach (var row in rows)
                loaded(asUser("user" + n++, row.Folder, row.OnPath, row.Groups), row.Name, row.Folder, row.Loaded, row.Says);

            // Each remedy offered works when the user follows it: the command,
            // run as the user, succeeds, and the next load takes the engine
            // beside the export and says nothing. Each is tried on the case
            // planted afresh. The user's own folder open to every user (0777)
            // is offered the clearing of others' write only: a sticky bit
            // would not do for the folder the engine is taken from. Another
            // user's engine in the user's folder may be removed.
            var remedied = new[] {
                new { Name = "its own folder, open to every user", Folder = "openown", Engine = OrdinaryUser, Mode = 0x1FFu, Beside = false,
                      Says = "{1} may be written by every user (mode 0777); clear that (chmod o-w)" },
                new { Name = "another user's engine in its own folder", Folder = "theirsinown", Engine = OtherUser, Mode = 0x1EDu, Beside = true,
                      Says = "{0} belongs to user nobody (65534); it must belong to this user or to root; remove it (rm {0})" },
            };
            foreach (var c in remedied)
            {
                Func<string> plant = () =>
                {
                    string f = Fresh2(Path.Combine(users, c.Folder));
                    Own(CopyInto(f, "exported_iso2.dll"), OrdinaryUser, OrdinaryGroup, 0x1A4u);
                    Own(CopyEngine(release, f), c.Engine, c.Engine, 0x1EDu);
                    Own(f, OrdinaryUser, OrdinaryGroup, c.Mode);
                    return f;
                };
                string folder = plant();
                string engine = Path.Combine(folder, "kelvro130_64rt_unicode.so");
                Run first = asUser("remedy_" + c.Folder, folder, onPath + ":", null);
                loaded(first, c.Name, folder, c.Beside ? Path.Combine(folder, Iso2Copy) : privateCopy,
                       "kelvro engine loader: the engine " + engine + " is not loaded: " + string.Format(c.Says, engine, folder));
                List<string> offered = Remedies(first, folder);
                Check(offered.Count > 0, c.Name + ": no remedy offered");
                int i = 0;
                foreach (string remedy in offered)
                {
                    plant();
                    string name = c.Name + ", after " + remedy;
                    Check(AsTheUser(remedy), name + ": the command failed");
                    loaded(asUser("remedy_" + c.Folder + i++, folder, onPath + ":", null), name, folder,
                           Path.Combine(folder, Iso2Copy), null);
                }
            }
        }
        finally
        {
            Directory.Delete(users, true);
        }
    }

    public static int Main(string[] args)
    {
        if (args.Length == 3 && args[0] == "--scenario") return Child(args[1], args[2]);
        exe = typeof(EngineLoaderTest).Assembly.Location;
        assemblies = Path.GetFullPath(args[0]);
        engines = Path.GetFullPath(args[1]);
        signalOnWrite = Path.GetFullPath(args[2]);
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
