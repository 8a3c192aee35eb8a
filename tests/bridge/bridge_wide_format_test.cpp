// gsprintf of the bridge's build of the wide-string layer: an entry of the
// bridge library that formats through the managed half, giving the layer's
// text for the formats the bridge uses (the engine's file name, its load
// error, 64-bit integers through "j", UTF-16 strings through "%ls"); bounded
// output; long formats; a thread the runtime never saw; and, in child
// processes, a first call that starts the managed half and a library without
// its managed half, which formats nothing.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bridge/host_interfaces.h"
#include "tests/bridge/bridge_fixture.h"

extern char** environ;

namespace {

using namespace bridge_test;

using Gsprintf = int (*)(char16_t*, size_t, const char16_t*, ...);

Gsprintf bridge_gsprintf() {
  static const Gsprintf f = [] {
    exports();  // the library, loaded once from the build tree
    std::string path = bridge_dir() + "/" + kBridgeLibraryName;
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    return lib == nullptr ? nullptr : reinterpret_cast<Gsprintf>(dlsym(lib, "gsprintf"));
  }();
  return f;
}

// The bridge's gsprintf into 512 units; checks that the count it answers is
// the length of the text.
template <typename... Args>
std::u16string fmt16(const char16_t* fmt, Args... args) {
  Gsprintf gsprintf = bridge_gsprintf();
  if (gsprintf == nullptr) {
    ADD_FAILURE() << "the bridge library has no gsprintf";
    return u"<none>";
  }
  char16_t buf[512];
  const int n = gsprintf(buf, 512, fmt, args...);
  EXPECT_EQ(n, int(std::u16string(buf).size()));
  return buf;
}

TEST(BridgeWideFormat, TheBridgesFormatsGiveTheLayersText) {
  // The engine's file name, release and debug, and its load error.
  EXPECT_EQ(fmt16(u"kelvro%i%i%ls%ls%ls.dll", 13, 0, u"_64", u"rt", u"_unicode"), u"kelvro130_64rt_unicode.dll");
  EXPECT_EQ(fmt16(u"kelvro%i%i%ls%ls%ls.dll", 13, 0, u"_64", u"", u"_unicode"), u"kelvro130_64_unicode.dll");
  EXPECT_EQ(fmt16(u"Could not load Kelvro APL engine. Error %i.", 126),
            u"Could not load Kelvro APL engine. Error 126.");
  // "j" is a 64-bit integer, and the arguments after one are read from the
  // right place.
  EXPECT_EQ(fmt16(u"%jd", int64_t(1) << 40), u"1099511627776");
  EXPECT_EQ(fmt16(u"%jx", int64_t(255)), u"ff");
  EXPECT_EQ(fmt16(u"%jd|%ju", INT64_MIN, UINT64_MAX), u"-9223372036854775808|18446744073709551615");
  EXPECT_EQ(fmt16(u"%-08jX|", int64_t(0xBEEF)), u"BEEF    |");
  EXPECT_EQ(fmt16(u"%jd %d %ls", int64_t(1) << 33, 42, u"end"), u"8589934592 42 end");
  // "%S" does not end the rewrite's scan, so the "j" after it stays: the
  // formatter still reads a 64-bit value.
  EXPECT_EQ(fmt16(u"%S%jd", "n", int64_t(1) << 40), u"n1099511627776");
  // The platform's conventions: UTF-16 "%ls" and "%s", 16-digit "%p", 32-bit
  // "%ld", null strings, floats in the C locale.
  EXPECT_EQ(fmt16(u"%ls%p", u"Kelvro_task_swap_class", reinterpret_cast<void*>(uintptr_t(0x7f3a0012bcULL))),
            u"Kelvro_task_swap_class0000007F3A0012BC");
  EXPECT_EQ(fmt16(u"%s|%ls|%.2ls", u"w\u00e9", static_cast<const char16_t*>(nullptr), u"abc"), u"w\u00e9|(null)|ab");
  EXPECT_EQ(fmt16(u"%ld %lx %016x", -1, 0xFFFFFFFFu, 1234u), u"-1 ffffffff 00000000000004d2");
  EXPECT_EQ(fmt16(u"%5d|%-5d|%05d|%+d|%*d", 42, 42, -42, 42, 4, 1), u"   42|42   |-0042|+42|   1");
  EXPECT_EQ(fmt16(u"%.2f|%e|100%%", 3.14159, 1.5), u"3.14|1.500000e+00|100%");
}

TEST(BridgeWideFormat, TextThatDoesNotFitGivesMinusOneAndAnEmptyBuffer) {
  Gsprintf gsprintf = bridge_gsprintf();
  ASSERT_NE(gsprintf, nullptr);
  char16_t buf[8];
  EXPECT_EQ(gsprintf(buf, 8, u"%ls", u"1234567"), 7);  // 7 units and the terminator
  EXPECT_EQ(std::u16string(buf), u"1234567");
  buf[0] = u'x';
  EXPECT_EQ(gsprintf(buf, 8, u"%ls", u"12345678"), -1);
  EXPECT_EQ(buf[0], 0);
  buf[0] = u'x';
  EXPECT_EQ(gsprintf(buf, 8, u"%jd", int64_t(1) << 40), -1);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(gsprintf(buf, 1, u""), 0);
  EXPECT_EQ(gsprintf(buf, 1, u"a"), -1);
  EXPECT_EQ(buf[0], 0);
  // Capacity 0: nothing written at all.
  buf[0] = u'z';
  EXPECT_EQ(gsprintf(buf, 0, u"a"), -1);
  EXPECT_EQ(buf[0], u'z');
}

TEST(BridgeWideFormat, LongFormatsOnAndOffTheManagedStack) {
  Gsprintf gsprintf = bridge_gsprintf();
  ASSERT_NE(gsprintf, nullptr);
  // 600 and 20000 units of text before a 64-bit conversion: the rewritten
  // format fits the managed stack's buffer in the first, not in the second.
  for (size_t text : {size_t(600), size_t(20000)}) {
    std::u16string fmt(text, u'a');
    fmt += u"%jd|%ls";
    std::vector<char16_t> buf(text + 64);
    const int n = gsprintf(buf.data(), buf.size(), fmt.c_str(), int64_t(-1) << 40, u"z");
    EXPECT_EQ(n, int(text + 16)) << text;
    EXPECT_EQ(std::u16string(buf.data()).substr(text - 2), u"aa-1099511627776|z") << text;
  }
}

TEST(BridgeWideFormat, FromAThreadTheRuntimeNeverSaw) {
  Gsprintf gsprintf = bridge_gsprintf();
  ASSERT_NE(gsprintf, nullptr);
  char16_t buf[64] = {};
  int n = -5;
  std::thread worker([&] { n = gsprintf(buf, 64, u"%ls%jd", u"t", int64_t(1) << 40); });
  worker.join();
  EXPECT_EQ(n, 14);
  EXPECT_EQ(std::u16string(buf), u"t1099511627776");
}

// Runs wide_format_child on a library; its one line of output.
std::string run_child(const std::string& library) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  char* argv[] = {const_cast<char*>(WIDE_FORMAT_CHILD), const_cast<char*>(library.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, WIDE_FORMAT_CHILD, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return "spawn failed";
  }
  std::string out;
  char chunk[256];
  for (ssize_t k; (k = read(fds[0], chunk, sizeof chunk)) > 0;) out.append(chunk, size_t(k));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child status " + std::to_string(status);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(BridgeWideFormat, FirstCallOfAProcessStartsTheManagedHalf) {
  // No runtime in the child before the call; its gsprintf starts it.
  EXPECT_EQ(run_child(bridge_dir() + "/" + kBridgeLibraryName), "26|kelvro130_64rt_unicode.dll|1");
}

TEST(BridgeWideFormat, WithoutItsManagedHalfTheLibraryFormatsNothing) {
  // A copy of the native library alone in a folder: the runtime starts but the
  // managed half cannot be opened, so there is no formatter to hand to.
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/wide_format_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  fs::copy_file(fs::path(bridge_dir()) / kBridgeLibraryName, folder / kBridgeLibraryName);
  const std::string out = run_child((folder / kBridgeLibraryName).string());
  fs::remove_all(folder);
  EXPECT_EQ(out, "-1||1");
}

}  // namespace
