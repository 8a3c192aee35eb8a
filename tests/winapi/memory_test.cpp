// File mappings: a mapping made in one process and duplicated into another
// through OpenProcess/DuplicateHandle shares its bytes, the rest of its last
// page included; refused arguments; views are tracked by address.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include "test_support.h"
#include "winapi/memory.h"
#include "winapi/process.h"
#include "winapi/winerror.h"

using namespace winapi_test;

namespace {

constexpr DWORD kSize = 0x10030;  // the channel's size: not a multiple of the page

// Rounds up to a whole number of pages; an exact multiple stays as it is. With 4096-byte pages,
// kSize is 65584, sixteen pages and 48 bytes, so (65584 + 4095) / 4096 gives 17 and the result is
// 69632.
size_t page_end(size_t n) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

TEST(Mapping, DuplicatedIntoAnotherProcessSharesBytes) {
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, nullptr);
  ASSERT_NE(mapping, nullptr);
  auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kSize));
  ASSERT_NE(view, nullptr);
  // The view is asked for with kSize bytes, but pages are mapped whole, so with 4096-byte pages
  // index 69631 can still be read and written.
  const size_t last = page_end(kSize) - 1;
  EXPECT_EQ(view[kSize - 1], 0) << "zero filled";
  EXPECT_EQ(view[kSize], 0) << "the last page past the size: zero filled";
  EXPECT_EQ(view[last], 0);
  // The parent marks bytes 0, kSize - 1 and last; the child writes only bytes 1 and kSize. Neither
  // side overwrites the other's marks, so each direction of sharing is checked on its own.
  view[0] = 0x11;
  view[kSize - 1] = 0x22;
  view[last] = 0x44;
  const DWORD parent = GetCurrentProcessId();
  const uint64_t handle_number = uint64_t(reinterpret_cast<uintptr_t>(mapping));
  Pipe done;
  // The child knows only the parent's id and the handle's number, as a
  // started auxiliary processor does.
  pid_t pid = fork_child([&] {
    // Each step that can fail returns a number of its own, so the status compared after wait_child
    // tells which step went wrong.
    HANDLE mine = nullptr;
    HANDLE proc = OpenProcess(PROCESS_DUP_HANDLE, FALSE, parent);
    if (!proc) return 1;
    HANDLE theirs = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle_number));
    if (!DuplicateHandle(proc, theirs, GetCurrentProcess(), &mine, 0, FALSE, DUPLICATE_SAME_ACCESS)) return 2;
    // The process handle is needed only for the duplication; the mapping is used through the new
    // handle after this one is closed.
    CloseHandle(proc);
    auto* v = static_cast<unsigned char*>(MapViewOfFile(mine, FILE_MAP_WRITE, 0, 0, kSize));
    if (!v) return 3;
    if (v[0] != 0x11 || v[kSize - 1] != 0x22) return 4;
    if (v[last] != 0x44) return 6;  // the tail of the last page is shared too
    v[1] = 0x33;
    v[kSize] = 0x55;
    if (!UnmapViewOfFile(v) || !CloseHandle(mine)) return 5;
    return 0;
  });
  // Waiting for the child first also orders the accesses: its writes are done before the parent
  // reads them below.
  EXPECT_EQ(wait_child(pid), 0);
  EXPECT_EQ(view[1], 0x33) << "the child's write is visible here";
  EXPECT_EQ(view[kSize], 0x55) << "and past the requested size in the last page";
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_TRUE(CloseHandle(mapping));
}

TEST(Mapping, DuplicateFailures) {
  HANDLE self = OpenProcess(PROCESS_DUP_HANDLE, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  // A recognisable value rather than null, so that the check further down can tell an untouched
  // output from one that was reset.
  HANDLE out = reinterpret_cast<HANDLE>(uintptr_t(0xABC));
  // A descriptor number that is not open.
  Pipe go;
  const DWORD parent = GetCurrentProcessId();
  pid_t pid = fork_child([&] {
    HANDLE proc = OpenProcess(PROCESS_DUP_HANDLE, FALSE, parent);
    HANDLE got = nullptr;
    HANDLE unused = reinterpret_cast<HANDLE>(uintptr_t(999999));
    if (DuplicateHandle(proc, unused, GetCurrentProcess(), &got, 0, FALSE, DUPLICATE_SAME_ACCESS)) return 1;
    if (GetLastError() != DWORD(ERROR_INVALID_HANDLE) || got != nullptr) return 2;
    // This handle is opened without PROCESS_DUP_HANDLE. The expected error is ERROR_ACCESS_DENIED,
    // not the ERROR_INVALID_HANDLE of the step before, so the missing right is what must be
    // reported.
    HANDLE no_right = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, parent);
    HANDLE stdout_handle = reinterpret_cast<HANDLE>(uintptr_t(1));
    if (DuplicateHandle(no_right, stdout_handle, GetCurrentProcess(), &got, 0, FALSE, DUPLICATE_SAME_ACCESS)) return 3;
    if (GetLastError() != DWORD(ERROR_ACCESS_DENIED)) return 4;
    return 0;
  });
  EXPECT_EQ(wait_child(pid), 0);
  // Into another process: not offered.
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  HANDLE other = OpenProcess(PROCESS_DUP_HANDLE, FALSE, 1);
  // Whether process 1 can be opened depends on the system and the user, so the refusal is checked
  // only when a handle was obtained.
  if (other) {
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), mapping, other, &out, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    CloseHandle(other);
  }
  EXPECT_EQ(out, reinterpret_cast<HANDLE>(uintptr_t(0xABC))) << "left unchanged on failure";
  // Within this process: a second descriptor on the same memory.
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(self, mapping, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  // A length of 0 maps from the offset to the end of the mapping. The write goes through the
  // original handle's view and is read through the copy's read-only view.
  auto* a = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  auto* b = static_cast<char*>(MapViewOfFile(copy, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a[100] = 'x';
  EXPECT_EQ(b[100], 'x');
  UnmapViewOfFile(a);
  UnmapViewOfFile(b);
  CloseHandle(copy);
  CloseHandle(mapping);
  CloseHandle(self);
}

TEST(Mapping, RefusedArguments) {
  struct Case {
    const char* what;
    HANDLE file;
    DWORD protect;
    DWORD size;
    const char16_t* name;
  };
  // Each row departs in one argument from a call that succeeds elsewhere in these tests, so a
  // refusal can be put down to that argument.
  const Case cases[] = {
      {"size 0", INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, nullptr},
      {"a named mapping", INVALID_HANDLE_VALUE, PAGE_READWRITE, 4096, u"name"},
      {"a real file", reinterpret_cast<HANDLE>(uintptr_t(1)), PAGE_READWRITE, 4096, nullptr},
      {"an unknown protection", INVALID_HANDLE_VALUE, 0x40, 4096, nullptr},
  };
  for (const Case& c : cases) {
    // Cleared for each row, or the error left by the previous row would satisfy the check below.
    SetLastError(0);
    EXPECT_EQ(CreateFileMappingW(c.file, nullptr, c.protect, 0, c.size, c.name), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << c.what;
  }
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, nullptr);
  ASSERT_NE(mapping, nullptr);
  // The three refusals sit around the 8192-byte mapping: an offset inside a page, an offset that
  // leaves nothing to map, and a length one byte too long.
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 100, 0), nullptr) << "offset not page aligned";
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 8192, 0), nullptr) << "offset at the end";
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 8193), nullptr) << "longer than the mapping";
  // A size that is not a whole number of pages grows to one: a view may take
  // the whole last page, and no more.
  HANDLE odd = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, nullptr);
  ASSERT_NE(odd, nullptr);
  void* whole = MapViewOfFile(odd, FILE_MAP_WRITE, 0, 0, page_end(kSize));
  EXPECT_NE(whole, nullptr);
  EXPECT_TRUE(UnmapViewOfFile(whole));
  // With 4096-byte pages the view above took 69632 bytes; 69633 would need an eighteenth page.
  EXPECT_EQ(MapViewOfFile(odd, FILE_MAP_WRITE, 0, 0, page_end(kSize) + 1), nullptr);
  EXPECT_TRUE(CloseHandle(odd));
  EXPECT_EQ(MapViewOfFile(reinterpret_cast<HANDLE>(uintptr_t(999999)), FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  char* v = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 4096, 0));
  ASSERT_NE(v, nullptr);
  // The refused call must leave the view in place, since the unmapping with its true start has to
  // succeed next. Nothing is mapped between the last two calls, so the address cannot belong to a
  // new view when it is tried again.
  EXPECT_FALSE(UnmapViewOfFile(v + 1)) << "not the start of a view";
  EXPECT_TRUE(UnmapViewOfFile(v));
  EXPECT_FALSE(UnmapViewOfFile(v)) << "already unmapped";
  EXPECT_TRUE(CloseHandle(mapping));
}

}  // namespace
