// Native libraries and the engine loader's file calls of the Win32 stand-in:
// last errors 126, 193, 127; a copy opened delete-on-close disappears at
// close while the library loaded from it stays usable; pattern search;
// _wsearchenv over absolute PATH folders only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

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
