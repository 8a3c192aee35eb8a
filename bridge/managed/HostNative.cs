// The host interfaces as the managed half reaches them: one internal call per
// slot, each a native shim that checks the interface, its slot table and the
// slot for null before calling (a missing slot answers 0 or does nothing),
// plus readers of the sKelvroInterfaces record. Texts go out as pointers to
// pinned zero-terminated UTF-16 (a .NET string is zero-terminated in memory).
// Tested by tests/bridge.
using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace KelvroBridge
{
    internal static class HostNative
    {
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern int IKelvro_QueryInterface(IntPtr self, IntPtr iid, IntPtr outInterface);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern uint IKelvro_AddRef(IntPtr self);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern uint IKelvro_Release(IntPtr self);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void IKelvro_WriteInfo(IntPtr self, int indent, IntPtr text);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void IKelvro_WriteWarning(IntPtr self, int indent, IntPtr text);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void IKelvro_WriteError(IntPtr self, int indent, IntPtr text);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern IntPtr IKelvro_RegisterCallIns(IntPtr self, IntPtr entries, int count);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern int IKelvro_KeepAbort(IntPtr self);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void IKelvro_ReleaseCallIns(IntPtr self, IntPtr table);

        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern long IKelvroObjects_ObjectOfRef(IntPtr self, IntPtr reference);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern int IKelvroObjects_StoreObject(IntPtr self, long handle, long type, IntPtr local);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void IKelvroObjects_TakeException(IntPtr self, long exception);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern int IKelvroObjects_ResolveTypeName(IntPtr self, IntPtr nameLocal);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void IKelvroObjects_SetEventTable(IntPtr self, long objectNumber, long table);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern long IKelvroObjects_InstanceObject(IntPtr self, long instanceNumber);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern IntPtr IKelvroObjects_FindObject(IntPtr self, long handle, IntPtr local);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern long IKelvroObjects_TemplateNamespace(IntPtr self, long classNumber, IntPtr name);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern int IKelvroObjects_EngineReady(IntPtr self);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern long IKelvroObjects_PerformRequest(IntPtr self, IntPtr threadMap);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern long IKelvroObjects_InterfaceTypeOf(IntPtr self, IntPtr interfaceRef);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void IKelvroObjects_WrapDispatch(IntPtr self, IntPtr dispatch, IntPtr slot);

        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern int IKelvroMemoryManager_QueryInterface(IntPtr self, IntPtr iid, IntPtr outInterface);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern IntPtr IKelvroMemoryManager_NewArray(IntPtr self, int type, int rank, long count);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern IntPtr IKelvroMemoryManager_NewRecord(IntPtr self, int kind, long words, long pointerWords);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void IKelvroMemoryManager_PushLocal(IntPtr self, IntPtr local);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void IKelvroMemoryManager_PopLocal(IntPtr self, IntPtr local);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern int IKelvroMemoryManager_PopLocalKeep(IntPtr self, IntPtr local);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern int IKelvroMemoryManager_ReleaseLocal(IntPtr self, IntPtr local);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern IntPtr IKelvroMemoryManager_FunctionNameOf(IntPtr self, IntPtr local, IntPtr outInstance, IntPtr outClass);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void IKelvroMemoryManager_PrepareArgList(IntPtr self, IntPtr local, IntPtr simpleList);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern IntPtr IKelvroMemoryManager_NewCharVector(IntPtr self, IntPtr units, long count);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void IKelvroMemoryManager_PrepareSimple(IntPtr self, IntPtr block);

        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern IntPtr IKelvroSync_PostRequest(IntPtr self, uint threadId, int code, IntPtr request);

        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern uint IKelvroMetaData_Release(IntPtr self);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern int IKelvroMetaData_IsInstalled(IntPtr self, IntPtr assemblyName);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern int IKelvroMetaData_InstallAssembly(IntPtr self, IntPtr recordLocal);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern int IKelvroMetaData_NamespaceOf(IntPtr self, IntPtr moduleRecord, IntPtr nameLocal);

        /// <summary>Native address that the entry wrappers write their number to.</summary>
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern IntPtr TraceSlot();
    }

    /// <summary>Fields of the host's sKelvroInterfaces record (six pointers).</summary>
    public static class Interfaces
    {
        public const int Size = 48;

        static IntPtr Field(IntPtr skelvro, int index)
        {
            return skelvro == IntPtr.Zero ? IntPtr.Zero : Marshal.ReadIntPtr(skelvro, index * IntPtr.Size);
        }

        public static IntPtr Kelvro(IntPtr skelvro) { return Field(skelvro, 0); }
        public static IntPtr Objects(IntPtr skelvro) { return Field(skelvro, 1); }
        public static IntPtr Memory(IntPtr skelvro) { return Field(skelvro, 2); }
        public static IntPtr Trans(IntPtr skelvro) { return Field(skelvro, 3); }
        public static IntPtr Sync(IntPtr skelvro) { return Field(skelvro, 4); }
        public static IntPtr Semap(IntPtr skelvro) { return Field(skelvro, 5); }
    }

    /// <summary>IKelvroMetaData: obtained from the memory manager's
    /// QueryInterface for each use and released right after it.</summary>
    public static class MetaData
    {
        static readonly byte[] iid =
            new Guid(0x4b6c7606, 0x6b76, 0x4e01, new byte[] { 0x80, 0, 0, 0, 0, 0, 0, 6 }).ToByteArray();

        /// <summary>Runs `use` with the interface and releases it; `none` when
        /// the host offers no such interface.</summary>
        public static unsafe T Use<T>(IntPtr skelvro, Func<IntPtr, T> use, T none)
        {
            IntPtr metadata = IntPtr.Zero;
            fixed (byte* id = iid)
            {
                int hr = HostNative.IKelvroMemoryManager_QueryInterface(Interfaces.Memory(skelvro), (IntPtr)id, (IntPtr)(&metadata));
                if (hr != 0 || metadata == IntPtr.Zero) return none;
            }
            try
            {
                return use(metadata);
            }
            finally
            {
                HostNative.IKelvroMetaData_Release(metadata);
            }
        }

        /// <summary>1 when the host reports the assembly as installed, else 0.</summary>
        public static int IsInstalled(IntPtr skelvro, string assemblyName)
        {
            return Use(skelvro, m => AskInstalled(m, assemblyName ?? ""), 0);
        }

        static unsafe int AskInstalled(IntPtr metadata, string name)
        {
            fixed (char* p = name) return HostNative.IKelvroMetaData_IsInstalled(metadata, (IntPtr)p) != 0 ? 1 : 0;
        }
    }

    /// <summary>Friendlier forms of the slots the bridge calls most.</summary>
    public static class Host
    {
        public static unsafe void WriteInfo(IntPtr skelvro, int indent, string text)
        {
            fixed (char* p = text ?? "") HostNative.IKelvro_WriteInfo(Interfaces.Kelvro(skelvro), indent, (IntPtr)p);
        }

        public static unsafe void WriteWarning(IntPtr skelvro, int indent, string text)
        {
            fixed (char* p = text ?? "") HostNative.IKelvro_WriteWarning(Interfaces.Kelvro(skelvro), indent, (IntPtr)p);
        }

        public static unsafe void WriteError(IntPtr skelvro, int indent, string text)
        {
            fixed (char* p = text ?? "") HostNative.IKelvro_WriteError(Interfaces.Kelvro(skelvro), indent, (IntPtr)p);
        }

        /// <summary>Hands an exception to the host as a new strong handle (the
        /// host owns it); does nothing when the host has no object interface.</summary>
        public static void TakeException(IntPtr skelvro, Exception e)
        {
            IntPtr objects = Interfaces.Objects(skelvro);
            if (objects == IntPtr.Zero || e == null) return;
            HostNative.IKelvroObjects_TakeException(objects, Handles.SaveObject(e));
        }

        public static IntPtr NewArray(IntPtr skelvro, int type, int rank, long count)
        {
            return HostNative.IKelvroMemoryManager_NewArray(Interfaces.Memory(skelvro), type, rank, count);
        }

        public static unsafe IntPtr NewCharVector(IntPtr skelvro, string text)
        {
            string s = text ?? "";
            fixed (char* p = s) return HostNative.IKelvroMemoryManager_NewCharVector(Interfaces.Memory(skelvro), (IntPtr)p, s.Length);
        }
    }
}
