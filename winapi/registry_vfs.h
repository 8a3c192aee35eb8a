// The registry stand-in's SQLite file layer and what SQLite needs across
// fork (internal to winapi/registry_db.cpp).
//
// The store is opened through a thin layer over SQLite's default file layer
// (the default when the first connection opens, or a later one: one layer
// per default met). Everything passes through; two things are added, so that
// a process may fork at any moment while other threads use the registry and
// its child may use the registry at once:
//  - The calls that take, give up or test SQLite's locks on a file, and the
//    closing of a file, run under one mutex, the gate. SQLite's default file
//    layer keeps, per file of the process, lock counts and a mutex shared by
//    every connection on that file (POSIX locks belong to a process, not to
//    a connection): no thread is inside those calls when the process forks.
//  - Every file open through the layer is listed. A child inherits its
//    parent's connections but none of its POSIX locks, and a connection the
//    child opens on the same file shares the counts its copies carry: it
//    would wait for locks nobody in the child holds, or read without one.
//    fork_child sets the counts of every inherited file back to none. That
//    gives up only the child's own locks (it has none), never its parent's;
//    the child otherwise never reads, writes or closes what it inherited.
//
// fork_prepare, called last before fork by the layer's handler, makes
// SQLite ready for it (initialised), then takes the gate and SQLite's
// static mutexes in the order SQLite nests them; none is held across a
// wait for another program (a busy connection waits holding none), so a
// fork is delayed only by calls already under way inside them. SQLite
// holds no static mutex around a call of the layer as long as the
// connection has a page cache of its own (a shared cache's open holds one
// while it opens the file): the store is opened with a private cache.
// fork_parent gives them back; fork_child resets the inherited files and
// gives them back.
//
// Cost: one indirect call more per file call, an uncontended mutex per lock
// call. Thread safety: any thread.
//
// Tested by tests/registry/registry_fork_test.cpp, and by every registry
// test through the store.
#pragma once

namespace registry_vfs {

// The name to open the store with: the layer over SQLite's current default
// file layer, registered on first use (not as the default). Null when it
// cannot be had.
const char* name();

void fork_prepare();
void fork_parent();
void fork_child();

}  // namespace registry_vfs
