// Native libraries and the engine loader's file calls of the Win32 stand-in:
// last errors 126, 193, 127; a copy opened delete-on-close disappears at
// close while the library loaded from it stays usable; pattern search;
// _wsearchenv over absolute PATH folders only; a library loaded through the
// descriptor it was examined by is that file, whatever its name holds, and
// is listed under its own name; without /proc such a load says so.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"
#include "winapi/files.h"
#include "winapi/module.h"
#include "winapi/winerror.h"

#ifndef TEST_LIBRARY
#error TEST_LIBRARY names the test library
#endif

namespace {

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
bool exists(const std::string& p) { struct stat st {}; return stat(p.c_str(), &st) == 0; }

struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/winapi_lib_XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

TEST(Library, LoadFailuresGiveTheDesignPlatformsErrors) {
  TempDir dir;
  std::ofstream(dir.path + "/text.so") << "not a library";
  struct Case { std::string name; DWORD error; } cases[] = {
      {dir.path + "/missing.so", ERROR_MOD_NOT_FOUND},
      {"kelvro_no_such_library_anywhere.so", ERROR_MOD_NOT_FOUND},
      {dir.path + "/text.so", ERROR_BAD_EXE_FORMAT},
  };
  for (auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(u16(c.name).c_str()), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
}

TEST(Library, ExportsAreFoundAndMissingOnesGive127) {
  HMODULE m = LoadLibraryW(u16(TEST_LIBRARY).c_str());
  ASSERT_NE(m, nullptr);
  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(m, "winapi_test_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(m, "no_such_export"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(m));
}

TEST(Library, DeleteOnCloseCopyGoesAtCloseAndTheLoadedLibraryStays) {
  TempDir dir;
  std::string copy = dir.path + "/_ad_copy.so";
  ASSERT_TRUE(CopyFileW(u16(TEST_LIBRARY).c_str(), u16(copy).c_str(), FALSE));
  EXPECT_FALSE(CopyFileW(u16(TEST_LIBRARY).c_str(), u16(copy).c_str(), TRUE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
  HANDLE f = CreateFileW(u16(copy).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  HMODULE m = LoadLibraryW(u16(copy).c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(exists(copy));
  EXPECT_TRUE(CloseHandle(f));
  EXPECT_FALSE(exists(copy));
  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(m, "winapi_test_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  FreeLibrary(m);
  EXPECT_EQ(CreateFileW(u16(copy).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_FLAG_DELETE_ON_CLOSE, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

// The inode of the file mapped at the address of `module`'s export, as the
// process's memory map tells (0 when not found).
ino_t mapped_inode(HMODULE module) {
  const auto address = reinterpret_cast<uintptr_t>(GetProcAddress(module, "winapi_test_answer"));
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long long from = 0, to = 0, inode = 0;
    if (sscanf(line.c_str(), "%llx-%llx %*s %*s %*s %llu", &from, &to, &inode) == 3 && address >= from && address < to)
      return ino_t(inode);
  }
  return 0;
}

ino_t inode_of(int fd) {
  struct stat st {};
  fstat(fd, &st);
  return st.st_ino;
}

// Loaded through its descriptor, a library is the file opened, even when
// another file took its name after it was opened (the rename a writer of the
// folder could make between a check and a load by name). A second load of
// the same file gives the same handle; loads of other files never do, also
// once the descriptors they were given are closed and their numbers used
// again, and once a library was freed for good (then it is not known again).
TEST(Library, LoadedThroughADescriptorIsTheFileOpened) {
  TempDir dir;
  const std::string name = dir.path + "/lib.so";
  auto fresh_copy = [&](const std::string& at) {
    return CopyFileW(u16(TEST_LIBRARY).c_str(), u16(at).c_str(), FALSE) != 0;
  };
  ASSERT_TRUE(fresh_copy(name));
  const int examined = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(examined, 0);
  // Another file renamed over the name after it was opened: a text that
  // cannot load, so a load by name would fail.
  std::ofstream(dir.path + "/other") << "not a library";
  ASSERT_EQ(rename((dir.path + "/other").c_str(), name.c_str()), 0);
  HMODULE first = winapi_load_library_fd(examined);
  ASSERT_NE(first, nullptr) << GetLastError();
  EXPECT_EQ(mapped_inode(first), inode_of(examined));
  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(first, "winapi_test_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);

  // The same file again, through another descriptor or by its identity:
  // the same library.
  const int again = open(("/proc/self/fd/" + std::to_string(examined)).c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(winapi_load_library_fd(again), first);
  close(again);
  struct stat file {};
  ASSERT_EQ(fstat(examined, &file), 0);
  close(examined);
  EXPECT_EQ(winapi_library_loaded_from(file.st_dev, file.st_ino), first);

  // Other files, each given through a descriptor whose number the one
  // before used: each is its own library, mapped from its own file.
  std::vector<HMODULE> loaded{first};
  for (int i = 0; i < 3; ++i) {
    const std::string other = dir.path + "/lib" + std::to_string(i) + ".so";
    ASSERT_TRUE(fresh_copy(other));
    const int fd = open(other.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    HMODULE m = winapi_load_library_fd(fd);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(mapped_inode(m), inode_of(fd)) << other;
    for (HMODULE before : loaded) EXPECT_NE(m, before) << other;
    loaded.push_back(m);
    close(fd);
  }
  // Freed for good, then another file through the same kind of descriptor.
  for (size_t i = 1; i < loaded.size(); ++i) EXPECT_TRUE(FreeLibrary(loaded[i]));
  const std::string last = dir.path + "/last.so";
  ASSERT_TRUE(fresh_copy(last));
  const int fd = open(last.c_str(), O_RDONLY | O_CLOEXEC);
  HMODULE m = winapi_load_library_fd(fd);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(mapped_inode(m), inode_of(fd));
  close(fd);
  FreeLibrary(m);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(FreeLibrary(first));
  // Gone for good: not known again by its identity.
  SetLastError(0);
  EXPECT_EQ(winapi_library_loaded_from(file.st_dev, file.st_ino), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));

  // What is not a library fails as a load by name does.
  const int text = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  SetLastError(0);
  EXPECT_EQ(winapi_load_library_fd(text), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
  close(text);
}

// The name the dynamic loader lists `module` under, as dladdr gives it for
// its export and as dl_iterate_phdr gives it for the object mapped there.
std::string listed_name(HMODULE module, std::string* iterated) {
  void* address = reinterpret_cast<void*>(GetProcAddress(module, "winapi_test_answer"));
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  struct Seen {
    const void* base;
    std::string* name;
  } seen{info.dli_fbase, iterated};
  dl_iterate_phdr(
      [](struct dl_phdr_info* i, size_t, void* data) {
        auto* s = static_cast<Seen*>(data);
        for (int h = 0; h < i->dlpi_phnum; ++h)
          if (i->dlpi_phdr[h].p_type == PT_LOAD && reinterpret_cast<const void*>(i->dlpi_addr + i->dlpi_phdr[h].p_vaddr -
                                                                                   i->dlpi_phdr[h].p_offset) == s->base) {
            *s->name = i->dlpi_name;
            return 1;
          }
        return 0;
      },
      &seen);
  return info.dli_fname;
}

// Loaded through its descriptor with the name of its file, a library is
// listed under that name (dladdr, dl_iterate_phdr), not "/proc/self/fd/N";
// a name that does not name the file loaded (another file now, a link to
// it, a relative name) is not put in the list. A later load with a name
// keeps the name a library is listed under.
TEST(Library, LoadedThroughADescriptorIsListedUnderItsFilesName) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string name;                                     // the name given
    std::function<void(const std::string& file)> change;  // after the file is opened
    bool listed;
  } cases[] = {
      {"its own name", dir.path + "/own.so", [](const std::string&) {}, true},
      {"a name another file took", dir.path + "/taken.so",
       [&](const std::string& file) {
         std::ofstream(dir.path + "/other") << "not a library";
         rename((dir.path + "/other").c_str(), file.c_str());
       },
       false},
      {"a link to the file", dir.path + "/link.so",
       [&](const std::string& file) {
         rename(file.c_str(), (file + ".real").c_str());
         symlink((file + ".real").c_str(), file.c_str());
       },
       false},
      {"a relative name", "relative.so", [](const std::string&) {}, false},
  };
  for (auto& c : cases) {
    const std::string file = c.name[0] == '/' ? c.name : dir.path + "/" + c.name;
    ASSERT_TRUE(CopyFileW(u16(TEST_LIBRARY).c_str(), u16(file).c_str(), FALSE)) << c.what;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << c.what;
    c.change(file);
    HMODULE m = winapi_load_library_fd(fd, c.name.c_str());
    ASSERT_NE(m, nullptr) << c.what << ": " << GetLastError();
    std::string iterated;
    const std::string listed = listed_name(m, &iterated);
    if (c.listed)
      EXPECT_EQ(listed, c.name) << c.what;
    else
      EXPECT_EQ(listed.rfind("/proc/self/fd/", 0), 0u) << c.what << ": listed as " << listed;
    EXPECT_EQ(iterated, listed) << c.what;
    EXPECT_EQ(mapped_inode(m), inode_of(fd)) << c.what;
    // Again, with another name: the same library, listed as before.
    HMODULE again = winapi_load_library_fd(fd, (dir.path + "/again.so").c_str());
    EXPECT_EQ(again, m) << c.what;
    EXPECT_EQ(listed_name(m, &iterated), listed) << c.what;
    close(fd);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_TRUE(FreeLibrary(m));
  }
}

// In a process without /proc (here a mount namespace with an empty file
// system over it) a load through a descriptor cannot reach the file: it
// fails with ERROR_NOT_SUPPORTED, not with 126 ("not found").
TEST(Library, WithoutProcALoadThroughADescriptorSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting over /proc in a namespace of its own needs root";
  TempDir dir;
  const std::string file = dir.path + "/lib.so";
  ASSERT_TRUE(CopyFileW(u16(TEST_LIBRARY).c_str(), u16(file).c_str(), FALSE));
  const pid_t pid = winapi_test::fork_child([&] {
    if (unshare(CLONE_NEWNS) != 0) return 80;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 81;
    if (mount("none", "/proc", "tmpfs", 0, nullptr) != 0) return 82;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 83;
    SetLastError(0);
    if (winapi_load_library_fd(fd, file.c_str()) != nullptr) return 1;
    return GetLastError() == ERROR_NOT_SUPPORTED ? 0 : 2;
  });
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "80-83: the child could not set up; 1: loaded; 2: another error";
}

TEST(Files, PatternSearchAndDelete) {
  TempDir dir;
  for (const char* n : {"a_ad_xkelvro120.so", "b_ad_kelvro120_y", "_ad_kelvro130.so", "other"})
    std::ofstream(dir.path + "/" + n) << "x";
  std::set<std::u16string> found;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(u16(dir.path + "/*_ad_*kelvro120*").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  do {
    found.insert(data.cFileName);
    EXPECT_TRUE(DeleteFileW(u16(dir.path + "/").append(data.cFileName).c_str()));
  } while (FindNextFileW(h, &data));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(h));
  EXPECT_EQ(found, (std::set<std::u16string>{u"a_ad_xkelvro120.so", u"b_ad_kelvro120_y"}));
  EXPECT_TRUE(exists(dir.path + "/_ad_kelvro130.so"));
  EXPECT_EQ(FindFirstFileW(u16(dir.path + "/*.none").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteFileW(u16(dir.path + "/gone").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(u16(dir.path).c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(u16(dir.path + "/other").c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW(u16(dir.path + "/gone").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A name with a lone surrogate names no file: it is refused, and the file whose
// name holds the replacement character (U+FFFD) is neither copied over nor found.
TEST(Files, ALoneSurrogateInANameIsRefusedNotReplaced) {
  TempDir dir;
  const std::string replaced = dir.path + "/a\xEF\xBF\xBD";  // "a" U+FFFD
  std::ofstream(replaced) << "kept";
  std::ofstream(dir.path + "/source") << "new";
  std::u16string lone = u16(dir.path + "/a");
  lone += char16_t(0xD800);
  EXPECT_FALSE(CopyFileW(u16(dir.path + "/source").c_str(), lone.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
  std::ifstream in(replaced);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "kept");
  EXPECT_EQ(GetFileAttributesW(lone.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
  WIN32_FIND_DATAW data;
  EXPECT_EQ(FindFirstFileW(lone.c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(Files, SearchEnvUsesAbsoluteFoldersOnlyAndIgnoresNameCase) {
  TempDir first, second;
  std::ofstream(second.path + "/engine.so") << "x";
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(second.path.c_str()), 0);
  WCHAR buffer[MAX_PATH];
  struct Case { std::string value; std::string expect; } cases[] = {
      {first.path + ":" + second.path, second.path + "/engine.so"},
      {first.path + ":.:relative", ""},  // the working directory holds it, but is not searched
      {"", ""},
  };
  for (auto& c : cases) {
    setenv("KELVRO_SEARCH_TEST", c.value.c_str(), 1);
    _wsearchenv(u"engine.so", u"kelvro_search_test", buffer);
    EXPECT_EQ(std::u16string(buffer), u16(c.expect)) << c.value;
  }
  unsetenv("KELVRO_SEARCH_TEST");
  _wsearchenv(u"engine.so", u"KELVRO_SEARCH_TEST", buffer);
  EXPECT_EQ(buffer[0], 0);
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
