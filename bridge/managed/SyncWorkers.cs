// The workers a synchronisation thread runs for the interpreter's requests,
// by request code. Each is a partial method of ThreadSync: the subsystem that
// does the work supplies the body in a file of its own, e.g.
//
//     public partial class ThreadSync
//     {
//         static partial void Serve_GetField(IntPtr skelvro, IntPtr map) { ... }
//     }
//
// A worker without a body is left out by the compiler, and the request is
// answered with its outputs zero (the loop still writes the reply and, for
// the two-phase requests, marks the record at 272 served). The worker reads
// its inputs from and writes its outputs to the ThreadMap as the request
// table says; it catches its own exceptions and reports them through the
// record (RequestReplies in NetFromApl.cs).
using System;

public partial class ThreadSync
{
    static partial void Serve_GetField(IntPtr skelvro, IntPtr map);           // 13: 160, 168 -> 72, 180
    static partial void Serve_SetField(IntPtr skelvro, IntPtr map);           // 15: 160, 168, 40 -> 180
    static partial void Serve_GetProperty(IntPtr skelvro, IntPtr map);        // 17: 160, 168, 40 -> 112, 180
    static partial void Serve_SetProperty(IntPtr skelvro, IntPtr map);        // 19: 160, 168, 40, 252 -> 180
    static partial void Serve_InvokeMethodMatch(IntPtr skelvro, IntPtr map);  // 21: record at 272
    static partial void Serve_Load(IntPtr skelvro, IntPtr map);               // 23: 144, 136, 184, 40 -> 112
    static partial void Serve_ToString(IntPtr skelvro, IntPtr map);           // 25: 160, 184 -> 72, 180
    static partial void Serve_InvokePropMatch(IntPtr skelvro, IntPtr map);    // 35, 37: record at 272
    static partial void Serve_CallEvent(IntPtr skelvro, IntPtr map);          // 39: record 0, 8, 16 -> record 24, 64
    static partial void Serve_OleOp(IntPtr skelvro, IntPtr map);              // 45: 184 -> 180
    static partial void Serve_CallBaseConstructor(IntPtr skelvro, IntPtr map);  // 47: 160, 168, 40 -> 180
    static partial void Serve_EnumeratorCreate(IntPtr skelvro, IntPtr map);   // 49: 160 -> 112
    static partial void Serve_EnumeratorGetAll(IntPtr skelvro, IntPtr map);   // 51: 160, 72 -> 180
}
