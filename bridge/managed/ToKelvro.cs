// The runtime of exported workspaces: ToKelvro finds and loads the
// interpreter engine (a native library), obtains its interfaces, has it load
// the workspace the assembly carries, and forwards calls, field accesses and
// instance creation to it through the synchronisation requests
// (ThreadSync.SyncCall and its kin). Also the attribute classes an exported
// assembly carries and the exception classes of the engine path, all in the
// global namespace.
//
// Platform: the engine is "kelvro130_64rt_unicode.so" (".so" for ".dll"),
// loaded with dlopen through the stand-in layer's LoadLibraryW; a bare name
// is found by the dynamic loader's search. The code-base directory is the
// folder of the assembly's file path (Assembly.Location), not its code base
// read as a URI, which misreads folders named with "#", "?", "\" or "%20".
// A private copy (isolation 1 and 2) that this load made keeps its name
// while the process may have it mapped (the dynamic loader lists the
// library under it) and is removed at the process's end, as delete-on-close
// removes it once unmapped.
//
// The engine and its copy are found, made and checked natively
// (native/engine_copy.cpp). The engine is taken only from a folder that no
// other user can change (the folder, every folder above it and the file
// belong to the caller or the superuser and nobody else can write them):
// the folder beside the assembly when it passes, else PATH's absolute
// folders that pass. The copy goes beside the assembly when that folder
// passes too and the caller may create files in it, else into the caller's
// private folder (a folder others can write, one of root's that the caller
// cannot write, a read-only medium), so another user's file under the
// copy's predictable name neither blocks the load nor is loaded. Each
// refusal (an engine, a folder, what the copy's name holds) is said once on
// standard error, with the path and what would make it acceptable. What a
// load killed while copying or loading left (its temporary, its copy under
// the copy's name) is removed or taken over by the next load; a copy a live
// load holds is left to it. A link under the name is never followed, an
// existing copy is loaded only when it is the caller's own regular file
// with the engine's bytes (a stale one of the caller's is replaced),
// anything else under the name refuses the load (error 5). The engine is
// therefore found first: an existing copy with no engine to compare it with
// is not loaded (error 126). The copy is loaded through the descriptor it
// was examined through, never again by its name, so the library that runs
// is the file examined; it is then listed under the copy's path (dladdr,
// backtraces, debuggers see that name). DeleteOld deletes only the caller's own files.
//
// Mended faults:
// - A workspace load that throws unsubscribes both domain handlers before the
//   engine is freed, so a later unload calls no freed code.
// - Dispose clears `skelvro` with the record it frees and unsubscribes; later
//   requests throw ObjectDisposedException.
// - A relative KelvroSourceFileAttribute path does not choose the folder of
//   the engine copy (it would be the working directory): only an absolute
//   path does; otherwise the assembly's folder.
// Choice: an engine found neither beside the assembly nor along PATH (isolation
// 1, 2) reports error 126, as a bare name the loader cannot find does; one
// that was there but refused wherever it was found reports 5 (access
// denied), not "not found".
//
// Call stays a real frame (stack sections look for "ToKelvro.Call(").
// Tested by tests/bridge/managed/EngineLoaderTest.cs.
using System;
using System.IO;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Runtime.Serialization.Formatters.Binary;
using System.Text;
using KelvroBridge;

public enum tagISOLATION
{
    KelvroIsolationProcess = 0,
    KelvroIsolationApplication = 1,
    KelvroIsolationAssembly = 2,
}

[AttributeUsage(AttributeTargets.Assembly)]
public class BinaryAttribute : Attribute
{
    public byte[] _ws;
    public BinaryAttribute(byte[] ws) { _ws = ws; }
}

[AttributeUsage(AttributeTargets.Field)]
public class InitialFieldValue : Attribute
{
    public byte[] _bytes;
    public InitialFieldValue(byte[] bytes) { _bytes = bytes; }
}

[AttributeUsage(AttributeTargets.Assembly)]
public class KelvroSourceFileAttribute : Attribute
{
    public string file;
    public KelvroSourceFileAttribute(string file) { this.file = file; }
}

[AttributeUsage(AttributeTargets.Assembly)]
public class KelvroDebugAttribute : Attribute
{
    public int debug;
    public KelvroDebugAttribute(int debug) { this.debug = debug; }
}

[AttributeUsage(AttributeTargets.Assembly)]
public class KelvroIsolationAttribute : Attribute
{
    public tagISOLATION isolation;
    public KelvroIsolationAttribute(tagISOLATION isolation) { this.isolation = isolation; }
}

[Serializable]
public class KelvroLoadException : Exception
{
    public KelvroLoadException(string message) : base(message) { }
    public unsafe KelvroLoadException(char* message) : base(new string(message)) { }
    protected KelvroLoadException(System.Runtime.Serialization.SerializationInfo info,
                                  System.Runtime.Serialization.StreamingContext context) : base(info, context) { }
}

[Serializable]
public class KelvroInitFieldException : Exception
{
    public KelvroInitFieldException(string message, Exception inner) : base(message, inner) { }
    protected KelvroInitFieldException(System.Runtime.Serialization.SerializationInfo info,
                                       System.Runtime.Serialization.StreamingContext context) : base(info, context) { }
}

[Serializable]
public class KelvroCreateInstanceException : Exception
{
    public KelvroCreateInstanceException(string message) : base(message) { }
    protected KelvroCreateInstanceException(System.Runtime.Serialization.SerializationInfo info,
                                            System.Runtime.Serialization.StreamingContext context) : base(info, context) { }
}

public class ToKelvro : IDisposable
{
    IntPtr skelvro;
    IntPtr my_skelvro;
    int idx_class;
    int debug;
    ToKelvroDelegates delegates;
    string _AssemblyName;
    tagISOLATION _isolation;
    IntPtr _ptrs;

    EventHandler unloadHandler, exitHandler;
    bool disposed;

    // The last engine file name built (the design keeps it in one static
    // buffer of 260 units).
    static string lastName = "";
    internal static string LastEngineName { get { return lastName; } }

    static ToKelvro()
    {
        // A plain `mono` program: the host-interface shims must be known to
        // the runtime before the engine's interfaces are called.
        SyncNative.netgate_JoinRuntime();
    }

    // ---- constructors ----

    public ToKelvro(Assembly assembly, string className, int debug, Type type)
    {
        _ToKelvro(assembly, className, debug, type);
    }

    public ToKelvro(Assembly assembly, string className, int debug, Type type, string classConstructor, string initializer)
    {
        int index = _ToKelvro(assembly, className, debug, type);
        if (index == 0) return;
        if (initializer != null) Call(initializer, null, index, null, null);
        if (classConstructor != null) Call(classConstructor, null, index, null, null);
    }

    public ToKelvro(IntPtr interfaces, IntPtr table, int classIndex, int debug)
    {
        skelvro = interfaces;
        _ptrs = table;
        idx_class = classIndex;
        this.debug = debug;
        delegates = new ToKelvroDelegates(_ptrs.ToInt64());
    }

    // ---- engine file names ----

    /// <summary>"kelvro130" + "_64" (64 bits) + "rt" (run-time engine) +
    /// "_unicode" (unicode), with this platform's library suffix.</summary>
    public static string dllname(int bits, int runtime, int unicode)
    {
        string name = String.Format("kelvro{0}{1}{2}{3}{4}.so", 13, 0, bits == 64 ? "_64" : "", runtime != 0 ? "rt" : "",
                                    unicode != 0 ? "_unicode" : "");
        if (name.Length >= 260) name = name.Substring(0, 259);
        lastName = name;
        return name;
    }

    static string EngineFileName(int debug) { return dllname(64, debug == 0 ? 1 : 0, 1); }

    // ---- binding ----

    int _ToKelvro(Assembly assembly, string className, int debugFlag, Type type)
    {
        EngineFileName(debugFlag);
        _isolation = GetIsolationSetting(assembly);
        debug = debugFlag;
        _AssemblyName = assembly.GetName().Name;

        uint error;
        IntPtr engine = LoadCachedLibrary(assembly, out error);
        IntPtr entry = IntPtr.Zero;
        if (engine != IntPtr.Zero)
        {
            entry = SyncNative.netgate_GetProcAddress(engine, "Kelvro_GetIKelvro");
            if (entry == IntPtr.Zero) error = SyncNative.netgate_GetLastError();
        }
        if (entry == IntPtr.Zero)
            throw new KelvroLoadException(String.Format("Could not load Kelvro APL engine. Error {0}.", (int)error));

        my_skelvro = Marshal.AllocHGlobal(Interfaces.Size);
        for (int i = 0; i < Interfaces.Size; i += 8) Marshal.WriteInt64(my_skelvro, i, 0);
        skelvro = my_skelvro;
        IntPtr kelvro = SyncNative.netgate_CallPointerFunction(entry);
        Marshal.WriteIntPtr(skelvro, 0, kelvro);
        Marshal.WriteIntPtr(skelvro, 8, Query(kelvro, 2));
        Marshal.WriteIntPtr(skelvro, 16, Query(kelvro, 3));
        Marshal.WriteIntPtr(skelvro, 24, Query(kelvro, 4));
        Marshal.WriteIntPtr(skelvro, 32, Query(kelvro, 5));

        unloadHandler = unload_domain;
        exitHandler = unload_process;
        AppDomain.CurrentDomain.DomainUnload += unloadHandler;
        AppDomain.CurrentDomain.ProcessExit += exitHandler;

        delegates = new ToKelvroDelegates(skelvro);

        string source = GetSourceFileAttribute(assembly);
        string workspace = !String.IsNullOrEmpty(source) ? Path.GetFileName(source) : _AssemblyName;
        try
        {
            GetWorkspace(assembly, type, className, workspace);
        }
        catch
        {
            Unsubscribe();
            SyncNative.netgate_FreeLibrary(engine);
            throw;
        }
        return idx_class;
    }

    // QueryInterface of the engine's IKelvro for the interface numbered n
    // (the identifiers of host_interfaces.h: 4b6c760n-6b76-4e01-8000-00000000000n).
    static unsafe IntPtr Query(IntPtr kelvro, int n)
    {
        byte[] iid = new Guid(0x4b6c7600 + n, 0x6b76, 0x4e01, new byte[] { 0x80, 0, 0, 0, 0, 0, 0, (byte)n }).ToByteArray();
        IntPtr answer = IntPtr.Zero;
        fixed (byte* id = iid)
        {
            if (HostNative.IKelvro_QueryInterface(kelvro, (IntPtr)id, (IntPtr)(&answer)) != 0) return IntPtr.Zero;
        }
        return answer;
    }

    void Unsubscribe()
    {
        if (unloadHandler != null) AppDomain.CurrentDomain.DomainUnload -= unloadHandler;
        if (exitHandler != null) AppDomain.CurrentDomain.ProcessExit -= exitHandler;
        unloadHandler = exitHandler = null;
    }

    static tagISOLATION GetIsolationSetting(Assembly assembly)
    {
        int setting = 0;
        string value = System.Configuration.ConfigurationManager.AppSettings["KelvroIsolationMode"];
        if (value != null)
        {
            if (String.Equals(value, "KelvroIsolationAssembly", StringComparison.OrdinalIgnoreCase)) setting = 2;
            else if (String.Equals(value, "KelvroIsolationApplication", StringComparison.OrdinalIgnoreCase)) setting = 1;
        }
        int attribute = (int)GetIsolationAttribute(assembly);
        return (tagISOLATION)Math.Max(setting, attribute);
    }

    static T TheOne<T>(Assembly assembly) where T : Attribute
    {
        object[] found = assembly.GetCustomAttributes(typeof(T), false);
        return found.Length == 1 ? (T)found[0] : null;
    }

    static tagISOLATION GetIsolationAttribute(Assembly assembly)
    {
        KelvroIsolationAttribute a = TheOne<KelvroIsolationAttribute>(assembly);
        return a == null ? tagISOLATION.KelvroIsolationProcess : a.isolation;
    }

    static string GetSourceFileAttribute(Assembly assembly)
    {
        KelvroSourceFileAttribute a = TheOne<KelvroSourceFileAttribute>(assembly);
        return a == null ? null : a.file;
    }

    // The folder of the assembly's own file, taken from its path as it is:
    // a code base read back as a URI takes "#" and "?" for the start of a
    // fragment or query, "\" for a separator and "%20" for an escape, and
    // so names another folder. Empty for an assembly without a file (loaded
    // from bytes, or emitted): then only PATH is searched.
    static string CodeBaseFolder(Assembly assembly)
    {
        string file = assembly.Location;
        return String.IsNullOrEmpty(file) ? "" : Path.GetDirectoryName(file);
    }

    IntPtr LoadCachedLibrary(Assembly assembly, out uint error)
    {
        string file = EngineFileName(debug);
        error = 0;
        IntPtr library;
        switch (_isolation)
        {
            case tagISOLATION.KelvroIsolationProcess:
                library = SyncNative.netgate_LoadLibraryW(file);
                error = library == IntPtr.Zero ? SyncNative.netgate_GetLastError() : 0;
                return library;
            case tagISOLATION.KelvroIsolationApplication:
            case tagISOLATION.KelvroIsolationAssembly:
                break;
            default:
                return IntPtr.Zero;
        }
        string source = GetSourceFileAttribute(assembly);
        string codeBase = CodeBaseFolder(assembly);
        string folder = !String.IsNullOrEmpty(source) && Path.IsPathRooted(source) ? Path.GetDirectoryName(source) : codeBase;
        string copy = (_isolation == tagISOLATION.KelvroIsolationAssembly ? _AssemblyName + "_" : "") + MapAppDomainName() + "_" + file;
        if (codeBase.Length > 0) DeleteOld(codeBase);
        library = MakeTempCopy(folder, file, copy);
        error = library == IntPtr.Zero ? SyncNative.netgate_GetLastError() : 0;
        return library;
    }

    /// <summary>Loads the private copy `copy` of the engine `file`, taken
    /// from `folder` or along PATH (native/engine_copy.cpp): the copy this
    /// process loaded before, else the caller's own copy with the engine's
    /// bytes when there is one, else a new copy; a copy no live load holds
    /// is held by this one and removed at the process's end. Null (last error set) when no folder holds
    /// the engine (126), when engines were there but none may be trusted
    /// (5), when the name holds anything else (5), or when the library does
    /// not load.</summary>
    static IntPtr MakeTempCopy(string folder, string file, string copy)
    {
        return SyncNative.netgate_LoadEngineCopy(folder, file, copy);
    }

    /// <summary>Deletes the caller's own copies of an older engine
    /// generation in the folder; another user's files are left.</summary>
    static void DeleteOld(string folder)
    {
        FindData data = new FindData();
        IntPtr find = SyncNative.netgate_FindFirstFileW(Path.Combine(folder, "*_ad_*kelvro120*"), ref data);
        if (find == SyncNative.InvalidHandle) return;
        try
        {
            do
            {
                SyncNative.netgate_DeleteOwnFile(Path.Combine(folder, data.FileName));
            } while (SyncNative.netgate_FindNextFileW(find, ref data) != 0);
        }
        finally
        {
            SyncNative.netgate_FindClose(find);
        }
    }

    static string MapAppDomainName()
    {
        StringBuilder b = new StringBuilder("_ad_");
        foreach (char c in AppDomain.CurrentDomain.FriendlyName)
        {
            bool keep = SyncNative.netgate_gisdigit(c) != 0 || SyncNative.netgate_gisalpha(c) != 0;
            b.Append(keep ? c : '_');
        }
        string s = b.ToString();
        return s.Length > 255 ? s.Substring(0, 255) : s;
    }

    void GetWorkspace(Assembly assembly, Type type, string className, string workspace)
    {
        BinaryAttribute binary = TheOne<BinaryAttribute>(assembly);
        if (binary != null) Load(binary._ws, assembly, type, className, workspace);
    }

    // The KelvroLoad record (88 bytes) handed to the engine.
    const int LoadSize = 88;

    void Load(byte[] ws, Assembly assembly, Type type, string className, string workspace)
    {
        IntPtr bytes = Marshal.AllocHGlobal(Math.Max(1, ws.Length));
        IntPtr wsName = Marshal.StringToHGlobalUni(workspace);
        IntPtr klass = Marshal.StringToHGlobalUni(className ?? "");
        IntPtr domain = Marshal.StringToHGlobalUni(AppDomain.CurrentDomain.FriendlyName);
        IntPtr cell = Marshal.AllocHGlobal(8);
        IntPtr record = Marshal.AllocHGlobal(LoadSize);
        try
        {
            Marshal.Copy(ws, 0, bytes, ws.Length);
            if (HostNative.IKelvroObjects_EngineReady(Interfaces.Objects(skelvro)) == 0)
                throw new KelvroLoadException("Could not start Kelvro APL engine");
            for (int i = 0; i < LoadSize; i += 8) Marshal.WriteInt64(record, i, 0);
            Marshal.WriteInt64(cell, 0);
            Marshal.WriteIntPtr(record, 0, bytes);
            Marshal.WriteInt32(record, 8, ws.Length);
            Marshal.WriteInt64(record, 16, Handles.SaveObject(assembly));
            Marshal.WriteInt64(record, 24, Handles.SaveObject(type));
            Marshal.WriteIntPtr(record, 40, wsName);
            Marshal.WriteIntPtr(record, 48, klass);
            Marshal.WriteIntPtr(record, 56, cell);
            Marshal.WriteIntPtr(record, 64, domain);
            Marshal.WriteInt64(record, 72, delegates.GetThunks());
            Marshal.WriteInt32(record, 80, (int)_isolation);
            ThreadSync.SyncLoad(skelvro, Table, record);
            idx_class = Marshal.ReadInt32(cell);
        }
        finally
        {
            Marshal.FreeHGlobal(record);
            Marshal.FreeHGlobal(cell);
            Marshal.FreeHGlobal(domain);
            Marshal.FreeHGlobal(klass);
            Marshal.FreeHGlobal(wsName);
            Marshal.FreeHGlobal(bytes);
        }
        if (idx_class == 0) throw new KelvroLoadException("Cannot find APL namespace for class");
    }

    void unload_domain(object sender, EventArgs e)
    {
        if (skelvro == IntPtr.Zero) return;
        ThreadSync.SyncUnloadDomain(skelvro, Table, AppDomain.CurrentDomain.FriendlyName, _AssemblyName);
    }

    void unload_process(object sender, EventArgs e) { }

    // ---- forwarding ----

    IntPtr Table
    {
        get
        {
            if (disposed) throw new ObjectDisposedException("ToKelvro");
            return new IntPtr(delegates.GetThunks());
        }
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    public object Call(string function, string property, int target, object arguments, Type resultType)
    {
        IntPtr table = Table;
        return ThreadSync.SyncCall(skelvro, target != 0 ? target : idx_class, idx_class, table, function, property,
                                   arguments, resultType);
    }

    public int InstanceCreate(object instance, string initializer)
    {
        // Emitted classes call this without a null check: a class whose
        // engine never loaded has no ToKelvro.
        if ((object)this == null) throw new KelvroLoadException("Kelvro APL engine was not loaded");
        IntPtr table = Table;
        long weak = Handles.SaveObjectWeak(instance);
        long index = ThreadSync.SyncCreateInstance(skelvro, table, idx_class, weak, 0);
        if (index == 0) throw new KelvroCreateInstanceException("Cannot create instance in APL workspace");
        if (initializer != null) Call(initializer, null, (int)index, null, null);
        return (int)index;
    }

    public void InstanceDestroy(int index) { }

    public object GetTriggeredField(int index, string field, Type type)
    {
        return ThreadSync.SyncAccessField(skelvro, index, idx_class, Table, field, null, type);
    }

    public void SetTriggeredField(int index, string field, object value, Type type)
    {
        ThreadSync.SyncAccessField(skelvro, index, idx_class, Table, field, value, type);
    }

    static object InitialValue(FieldInfo field)
    {
        object[] found = field.GetCustomAttributes(typeof(InitialFieldValue), false);
        if (found.Length != 1) return null;
        using (MemoryStream stream = new MemoryStream(((InitialFieldValue)found[0])._bytes))
            return new BinaryFormatter().Deserialize(stream);
    }

    static FieldInfo FindField(Type type, string name, BindingFlags kind)
    {
        return type.GetField(name, BindingFlags.DeclaredOnly | BindingFlags.Public | BindingFlags.NonPublic | kind);
    }

    public void InitializeInstanceField(object instance, Type type, string field)
    {
        try
        {
            FieldInfo f = FindField(type, field, BindingFlags.Instance);
            if (f == null || f.GetCustomAttributes(typeof(InitialFieldValue), false).Length != 1) return;
            f.SetValue(instance, InitialValue(f));
        }
        catch (Exception e)
        {
            throw new KelvroInitFieldException("The field " + field + " could not be initialized", e);
        }
    }

    public void InitializeSharedField(Type type, string field)
    {
        FieldInfo f = FindField(type, field, BindingFlags.Static);
        if (f == null || f.GetCustomAttributes(typeof(InitialFieldValue), false).Length != 1) return;
        f.SetValue(null, InitialValue(f));
    }

    // ---- disposal ----

    public void Dispose()
    {
        Dispose(true);
        GC.SuppressFinalize(this);
    }

    protected virtual void Dispose(bool disposing)
    {
        if (!disposing) return;
        Unsubscribe();
        disposed = true;
        if (my_skelvro != IntPtr.Zero)
        {
            if (skelvro == my_skelvro) skelvro = IntPtr.Zero;
            Marshal.FreeHGlobal(my_skelvro);
            my_skelvro = IntPtr.Zero;
        }
    }
}
