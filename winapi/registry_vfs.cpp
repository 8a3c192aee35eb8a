// The registry stand-in's SQLite file layer and SQLite across fork (see
// registry_vfs.h).
//
// Divisions: the gate and the list of files; the files' calls; the layer's
// own calls (all passed to the file layer beneath); registering a layer;
// fork.
//
// Tested by tests/registry/registry_fork_test.cpp.
#include "winapi/registry_vfs.h"

#include <sqlite3.h>

#include <cstddef>
#include <iterator>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace registry_vfs {
namespace {

// ---- The gate and the list of files ------------------------------------------

std::mutex& gate() {
  static auto* m = new std::mutex;  // never destroyed: exit handlers may close the store
  return *m;
}

// A file open through the layer: SQLite's handle of it (its methods are the
// layer's), the links of the list, then the file of the layer beneath.
struct File {
  sqlite3_file base;
  File* prev;
  File* next;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
static_assert(std::is_standard_layout_v<File> && offsetof(File, base) == 0);
static_assert(sizeof(File) % alignof(sqlite3_int64) == 0 && sizeof(File) % alignof(void*) == 0,
              "the file beneath starts aligned");

File* files = nullptr;  // every file open through the layer (under the gate)

void listed(File* f) {
  f->prev = nullptr;
  f->next = files;
  if (files) files->prev = f;
  files = f;
}

void unlisted(File* f) {
  if (f->prev) f->prev->next = f->next;
  if (f->next) f->next->prev = f->prev;
  if (files == f) files = f->next;
  f->prev = f->next = nullptr;
}

// ---- The files' calls ----------------------------------------------------------

sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real(); }
const sqlite3_io_methods& beneath(sqlite3_file* f) { return *real(f)->pMethods; }

int file_close(sqlite3_file* f) {
  std::lock_guard<std::mutex> hold(gate());
  const int rc = beneath(f).xClose(real(f));
  unlisted(reinterpret_cast<File*>(f));
  return rc;
}
int file_read(sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return beneath(f).xRead(real(f), p, n, at); }
int file_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
  return beneath(f).xWrite(real(f), p, n, at);
}
int file_truncate(sqlite3_file* f, sqlite3_int64 size) { return beneath(f).xTruncate(real(f), size); }
int file_sync(sqlite3_file* f, int flags) { return beneath(f).xSync(real(f), flags); }
int file_size(sqlite3_file* f, sqlite3_int64* size) { return beneath(f).xFileSize(real(f), size); }
int file_lock(sqlite3_file* f, int level) {
  std::lock_guard<std::mutex> hold(gate());
  return beneath(f).xLock(real(f), level);
}
int file_unlock(sqlite3_file* f, int level) {
  std::lock_guard<std::mutex> hold(gate());
  return beneath(f).xUnlock(real(f), level);
}
int file_check_reserved(sqlite3_file* f, int* out) {
  std::lock_guard<std::mutex> hold(gate());
  return beneath(f).xCheckReservedLock(real(f), out);
}
int file_control(sqlite3_file* f, int op, void* arg) { return beneath(f).xFileControl(real(f), op, arg); }
int file_sector_size(sqlite3_file* f) { return beneath(f).xSectorSize(real(f)); }
int file_characteristics(sqlite3_file* f) { return beneath(f).xDeviceCharacteristics(real(f)); }
int file_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** p) {
  std::lock_guard<std::mutex> hold(gate());
  return beneath(f).xShmMap(real(f), page, size, extend, p);
}
int file_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  std::lock_guard<std::mutex> hold(gate());
  return beneath(f).xShmLock(real(f), offset, n, flags);
}
void file_shm_barrier(sqlite3_file* f) {
  std::lock_guard<std::mutex> hold(gate());
  beneath(f).xShmBarrier(real(f));
}
int file_shm_unmap(sqlite3_file* f, int remove) {
  std::lock_guard<std::mutex> hold(gate());
  return beneath(f).xShmUnmap(real(f), remove);
}
int file_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** p) { return beneath(f).xFetch(real(f), at, n, p); }
int file_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return beneath(f).xUnfetch(real(f), at, p); }

// The layer's methods in the three versions a file beneath may have: a
// file offers what its own methods offer.
constexpr sqlite3_io_methods methods_of_version(int version) {
  return {version,        file_close,          file_read,       file_write,     file_truncate,
          file_sync,      file_size,           file_lock,       file_unlock,    file_check_reserved,
          file_control,   file_sector_size,    file_characteristics,
          file_shm_map,   file_shm_lock,       file_shm_barrier, file_shm_unmap, file_fetch,
          file_unfetch};
}
const sqlite3_io_methods kMethods[] = {methods_of_version(1), methods_of_version(2), methods_of_version(3)};

// ---- The layer's own calls --------------------------------------------------

sqlite3_vfs* under(sqlite3_vfs* v) { return static_cast<sqlite3_vfs*>(v->pAppData); }

int vfs_open(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  File* file = reinterpret_cast<File*>(f);
  file->base.pMethods = nullptr;
  file->prev = file->next = nullptr;
  sqlite3_file* r = file->real();
  r->pMethods = nullptr;
  const int rc = under(v)->xOpen(under(v), name, r, flags, out_flags);
  if (!r->pMethods) return rc;  // nothing was opened: SQLite will not close it
  const int version = r->pMethods->iVersion < 1 ? 1 : r->pMethods->iVersion > 3 ? 3 : r->pMethods->iVersion;
  {
    std::lock_guard<std::mutex> hold(gate());
    listed(file);
  }
  file->base.pMethods = &kMethods[version - 1];
  return rc;
}
int vfs_delete(sqlite3_vfs* v, const char* name, int sync_dir) { return under(v)->xDelete(under(v), name, sync_dir); }
int vfs_access(sqlite3_vfs* v, const char* name, int flags, int* out) {
  return under(v)->xAccess(under(v), name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs* v, const char* name, int n, char* out) {
  return under(v)->xFullPathname(under(v), name, n, out);
}
void* vfs_dl_open(sqlite3_vfs* v, const char* name) { return under(v)->xDlOpen(under(v), name); }
void vfs_dl_error(sqlite3_vfs* v, int n, char* out) { under(v)->xDlError(under(v), n, out); }
void (*vfs_dl_sym(sqlite3_vfs* v, void* lib, const char* symbol))(void) {
  return under(v)->xDlSym(under(v), lib, symbol);
}
void vfs_dl_close(sqlite3_vfs* v, void* lib) { under(v)->xDlClose(under(v), lib); }
int vfs_randomness(sqlite3_vfs* v, int n, char* out) { return under(v)->xRandomness(under(v), n, out); }
int vfs_sleep(sqlite3_vfs* v, int us) { return under(v)->xSleep(under(v), us); }
int vfs_current_time(sqlite3_vfs* v, double* out) { return under(v)->xCurrentTime(under(v), out); }
int vfs_last_error(sqlite3_vfs* v, int n, char* out) { return under(v)->xGetLastError(under(v), n, out); }
int vfs_current_time_int64(sqlite3_vfs* v, sqlite3_int64* out) {
  return under(v)->xCurrentTimeInt64(under(v), out);
}
int vfs_set_system_call(sqlite3_vfs* v, const char* name, sqlite3_syscall_ptr call) {
  return under(v)->xSetSystemCall(under(v), name, call);
}
sqlite3_syscall_ptr vfs_get_system_call(sqlite3_vfs* v, const char* name) {
  return under(v)->xGetSystemCall(under(v), name);
}
const char* vfs_next_system_call(sqlite3_vfs* v, const char* name) {
  return under(v)->xNextSystemCall(under(v), name);
}

// ---- Registering a layer ------------------------------------------------------

struct Layer {
  sqlite3_vfs vfs{};
  std::string name;
};

// The layers registered, one per file layer beneath (under the gate); never
// unregistered, as connections may use them until the process ends.
std::vector<Layer*>& layers() {
  static auto* all = new std::vector<Layer*>;
  return *all;
}

// A layer over `beneath`, each call passed on; the calls `beneath` lacks
// stay absent.
Layer* layer_over(sqlite3_vfs* beneath, size_t number) {
  auto* l = new Layer;
  l->name = "kelvro-registry-" + std::to_string(number);
  sqlite3_vfs& v = l->vfs;
  v.iVersion = beneath->iVersion < 3 ? beneath->iVersion : 3;
  v.szOsFile = int(sizeof(File)) + beneath->szOsFile;
  v.mxPathname = beneath->mxPathname;
  v.zName = l->name.c_str();
  v.pAppData = beneath;
  v.xOpen = vfs_open;
  v.xDelete = vfs_delete;
  v.xAccess = vfs_access;
  v.xFullPathname = vfs_full_pathname;
  v.xDlOpen = beneath->xDlOpen ? vfs_dl_open : nullptr;
  v.xDlError = beneath->xDlError ? vfs_dl_error : nullptr;
  v.xDlSym = beneath->xDlSym ? vfs_dl_sym : nullptr;
  v.xDlClose = beneath->xDlClose ? vfs_dl_close : nullptr;
  v.xRandomness = vfs_randomness;
  v.xSleep = vfs_sleep;
  v.xCurrentTime = vfs_current_time;
  v.xGetLastError = beneath->xGetLastError ? vfs_last_error : nullptr;
  if (v.iVersion >= 2) v.xCurrentTimeInt64 = beneath->xCurrentTimeInt64 ? vfs_current_time_int64 : nullptr;
  if (v.iVersion >= 3) {
    v.xSetSystemCall = beneath->xSetSystemCall ? vfs_set_system_call : nullptr;
    v.xGetSystemCall = beneath->xGetSystemCall ? vfs_get_system_call : nullptr;
    v.xNextSystemCall = beneath->xNextSystemCall ? vfs_next_system_call : nullptr;
  }
  return l;
}

// ---- Fork -------------------------------------------------------------------------

// SQLite's static mutexes, outermost first, as SQLite nests them: a shared
// cache's open holds OPEN and then the file layer's VFS1; a temporary
// file's name holds VFS1 and draws random bytes under PRNG; the first draw
// finds the default file layer under MAIN; MEM, taken by SQLite's every
// allocation, holds nothing else; the page cache's LRU holds PMEM and MEM.
// The application's and other file layers' mutexes go where nothing of
// SQLite's own nests around them.
constexpr int kStatics[] = {
    SQLITE_MUTEX_STATIC_OPEN, SQLITE_MUTEX_STATIC_VFS1, SQLITE_MUTEX_STATIC_VFS2, SQLITE_MUTEX_STATIC_VFS3,
    SQLITE_MUTEX_STATIC_PRNG, SQLITE_MUTEX_STATIC_MAIN, SQLITE_MUTEX_STATIC_APP1, SQLITE_MUTEX_STATIC_APP2,
    SQLITE_MUTEX_STATIC_APP3, SQLITE_MUTEX_STATIC_LRU,  SQLITE_MUTEX_STATIC_PMEM, SQLITE_MUTEX_STATIC_MEM,
};

void leave_statics() {
  for (size_t i = std::size(kStatics); i-- > 0;) sqlite3_mutex_leave(sqlite3_mutex_alloc(kStatics[i]));
}

}  // namespace

const char* name() {
  sqlite3_vfs* beneath = sqlite3_vfs_find(nullptr);
  if (!beneath) return nullptr;
  std::lock_guard<std::mutex> hold(gate());
  for (Layer* l : layers())
    if (l->vfs.pAppData == beneath) return l->name.c_str();
  Layer* l = layer_over(beneath, layers().size());
  if (sqlite3_vfs_register(&l->vfs, 0) != SQLITE_OK) {
    delete l;
    return nullptr;
  }
  layers().push_back(l);
  return l->name.c_str();
}

void fork_prepare() {
  // A first use of SQLite that is under way finishes first: a child must not
  // find it half done.
  sqlite3_initialize();
  gate().lock();
  for (int id : kStatics) sqlite3_mutex_enter(sqlite3_mutex_alloc(id));
}

void fork_parent() {
  leave_statics();
  gate().unlock();
}

void fork_child() {
  leave_statics();  // giving a lock up may free memory, under MEM
  for (File* f = files; f; f = f->next) {
    sqlite3_file* r = f->real();
    r->pMethods->xUnlock(r, SQLITE_LOCK_NONE);
  }
  files = nullptr;  // the inherited files stay open as they are, never used
  gate().unlock();
}

}  // namespace registry_vfs
