// Processes: command-line splitting, CreateProcessW with an environment block
// and quoted arguments, the idle handshake's three outcomes, exit codes,
// termination, a child whose parent ends, OpenProcess and CloseHandle.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <vector>

#include "test_support.h"
#include "winapi/internal.h"
#include "winapi/process.h"
#include "winapi/utf_coder.h"
#include "winapi/winerror.h"

using namespace winapi_test;

namespace {

std::string helper_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string self(buf, n > 0 ? size_t(n) : 0);
  return self.substr(0, self.rfind('/') + 1) + "winapi_child";
}

std::u16string u16(const std::string& s) { return utf8_to_utf16(s); }

std::string temp_file() {
  char path[] = "/tmp/winapi_test_XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  return path;
}

std::vector<std::string> read_words(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string all = ss.str();
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == 0) words.push_back(all.substr(start, i - start)), start = i + 1;
  return words;
}

// Starts the helper with the given argument text; null handle on failure.
PROCESS_INFORMATION start(const std::string& tail, void* env = nullptr, DWORD flags = 0) {
  std::u16string line = u"\"" + u16(helper_path()) + u"\" " + u16(tail);
  PROCESS_INFORMATION pi{};
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, env, nullptr, &si, &pi)) return {};
  return pi;
}

DWORD finish(PROCESS_INFORMATION& pi) {
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  DWORD code = 12345;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_TRUE(CloseHandle(pi.hThread));
  EXPECT_TRUE(CloseHandle(pi.hProcess));
  return code;
}

struct SplitCase {
  const char16_t* line;
  std::vector<std::u16string> words;
};

TEST(CommandLine, SplitsByThePlatformRules) {
  const SplitCase cases[] = {
      // blanks and tabs separate; runs of them count once
      {u"prog a  b\tc", {u"prog", u"a", u"b", u"c"}},
      {u"  prog   ", {u"prog"}},
      // the program name: quotes group, backslashes are plain
      {u"\"C:\\a b\\p.exe\" x", {u"C:\\a b\\p.exe", u"x"}},
      {u"pro\"g n\"ame x", {u"prog name", u"x"}},
      {u"C:\\dir\\ x", {u"C:\\dir\\", u"x"}},
      // quotes in arguments
      {u"p \"a b\" c", {u"p", u"a b", u"c"}},
      {u"p a\"b c\"d", {u"p", u"ab cd"}},
      {u"p \"\"", {u"p", u""}},
      {u"p \"unterminated arg", {u"p", u"unterminated arg"}},
      // backslashes before a quote: 2n -> n and a delimiter, 2n+1 -> n and a quote
      {u"p a\\\"b", {u"p", u"a\"b"}},
      {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},
      {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},
      {u"p a\\b\\\\c", {u"p", u"a\\b\\\\c"}},
      {u"p \"end\\\\\"", {u"p", u"end\\"}},
      // "" inside a quoted part is a literal quote
      {u"p \"a\"\"b\"", {u"p", u"a\"b"}},
  };
  for (const SplitCase& c : cases) {
    std::vector<std::u16string> words;
    EXPECT_TRUE(winapi_detail::split_command_line(c.line, words)) << utf16_to_utf8(c.line);
    EXPECT_EQ(words, c.words) << utf16_to_utf8(c.line);
  }
  std::vector<std::u16string> words;
  EXPECT_FALSE(winapi_detail::split_command_line(u"", words));
  EXPECT_FALSE(winapi_detail::split_command_line(u"  \t ", words));
  EXPECT_FALSE(winapi_detail::split_command_line(u"\"\" x", words));
}

TEST(CreateProcess, QuotedArgumentsReachTheChild) {
  std::string out = temp_file();
  PROCESS_INFORMATION pi = start("args " + out + " plain \"two words\" back\\\\slash \\\"q\\\" \u00e9t\u00e9 \"\"");
  ASSERT_NE(pi.hProcess, nullptr);
  EXPECT_EQ(pi.dwProcessId, pi.dwThreadId);
  EXPECT_EQ(finish(pi), 0u);
  EXPECT_EQ(read_words(out),
            (std::vector<std::string>{"plain", "two words", "back\\\\slash", "\"q\"", "\u00e9t\u00e9", ""}));
  unlink(out.c_str());
}

TEST(CreateProcess, EnvironmentBlockBecomesTheChildsEnvironment) {
  std::string out = temp_file();
  std::u16string block = u"ALPHA=1";
  block += u'\0';
  block += u"SPACED=a b";
  block += u'\0';
  block += u"WIDE=\u00fc\u20ac";
  block += u'\0';
  block += u"KELVRO_WINAPI_START=999:999";  // the layer's own: replaced, then hidden
  block += u'\0';
  block += u'\0';
  PROCESS_INFORMATION pi = start("env " + out + " ALPHA SPACED WIDE PATH KELVRO_WINAPI_START", block.data(),
                                 CREATE_UNICODE_ENVIRONMENT);
  ASSERT_NE(pi.hProcess, nullptr);
  EXPECT_EQ(finish(pi), 0u);
  EXPECT_EQ(read_words(out), (std::vector<std::string>{"1", "a b", "\u00fc\u20ac", "<unset>", "<unset>"}));

  // A narrow block without CREATE_UNICODE_ENVIRONMENT.
  const char narrow[] = "ALPHA=narrow\0\0";
  pi = start("env " + out + " ALPHA", const_cast<char*>(narrow), 0);
  ASSERT_NE(pi.hProcess, nullptr);
  EXPECT_EQ(finish(pi), 0u);
  EXPECT_EQ(read_words(out), (std::vector<std::string>{"narrow"}));
  unlink(out.c_str());
}

TEST(CreateProcess, Failures) {
  std::u16string missing = u"/nonexistent/program arg";
  PROCESS_INFORMATION pi{};
  STARTUPINFOW si{};
  SetLastError(0);
  EXPECT_FALSE(CreateProcessW(nullptr, missing.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  std::u16string not_on_path = u"no_such_program_anywhere_42";
  EXPECT_FALSE(CreateProcessW(nullptr, not_on_path.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  std::u16string blank = u"   ";
  EXPECT_FALSE(CreateProcessW(nullptr, blank.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(pi.hProcess, nullptr) << "nothing filled on failure";
}

TEST(WaitForInputIdle, ThreeOutcomes) {
  // The child waits for messages: 0.
  PROCESS_INFORMATION pi = start("idle");
  ASSERT_NE(pi.hProcess, nullptr);
  EXPECT_EQ(WaitForInputIdle(pi.hProcess, INFINITE), 0u);
  EXPECT_EQ(WaitForInputIdle(pi.hProcess, 0), 0u) << "stays idle-reported";
  ASSERT_TRUE(PostThreadMessageW(pi.dwThreadId, WM_QUIT, 0, 0));
  EXPECT_EQ(finish(pi), 0u);

  // The child never waits for messages: WAIT_TIMEOUT.
  pi = start("block");
  ASSERT_NE(pi.hProcess, nullptr);
  EXPECT_EQ(WaitForInputIdle(pi.hProcess, 50), WAIT_TIMEOUT);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(TerminateProcess(pi.hProcess, 9));
  EXPECT_EQ(finish(pi), 9u) << "the code given to TerminateProcess";

  // The child ends without waiting for messages: WAIT_FAILED.
  pi = start("exit 7");
  ASSERT_NE(pi.hProcess, nullptr);
  EXPECT_EQ(WaitForInputIdle(pi.hProcess, INFINITE), WAIT_FAILED);
  EXPECT_EQ(finish(pi), 7u);

  pi = start("abort");
  ASSERT_NE(pi.hProcess, nullptr);
  EXPECT_EQ(finish(pi), 3u) << "an abort reads as exit code 3";

  EXPECT_EQ(WaitForInputIdle(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(Process, ChildWhoseStarterEndsStopsWaiting) {
  // An intermediate process starts the helper and ends; the helper, waiting
  // for messages, must notice and end instead of waiting for ever. Also when
  // a shell stands between them (the helper is then a grandchild).
  for (bool through_shell : {false, true}) {
    Pipe pids, may_end;
    pid_t middle = fork_child([&] {
      fcntl(pids.w, F_SETFD, 0);  // the helper inherits the pipe
      std::string report = "\"" + helper_path() + "\" report " + std::to_string(pids.w);
      std::u16string line = through_shell ? u"/bin/sh -c \"" + u16(report) + u"; true\"" : u16(report);
      PROCESS_INFORMATION pi{};
      STARTUPINFOW si{};
      if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 1;
      if (WaitForInputIdle(pi.hProcess, INFINITE) != 0) return 2;
      may_end.get();  // until the test watches the helper
      return 0;
    });
    close(pids.w);
    pids.w = -1;
    pid_t helper = 0;
    ASSERT_EQ(read(pids.r, &helper, sizeof helper), ssize_t(sizeof helper));
    int helper_fd = static_cast<int>(syscall(SYS_pidfd_open, helper, 0));
    ASSERT_GE(helper_fd, 0);
    may_end.put(1);
    EXPECT_EQ(wait_child(middle), 0) << "idle reported, shell: " << through_shell;
    pollfd pf{helper_fd, POLLIN, 0};
    // A generous bound only guards against hanging the suite; it passes at once.
    EXPECT_EQ(poll(&pf, 1, 60000), 1) << "the orphaned child is still waiting, shell: " << through_shell;
    close(helper_fd);
  }
}

TEST(Process, OpenProcessAndHandles) {
  HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(self));
  EXPECT_FALSE(CloseHandle(self)) << "closed twice";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));

  pid_t gone = fork_child([] { return 0; });
  ASSERT_EQ(wait_child(gone), 0);
  SetLastError(0);
  EXPECT_EQ(OpenProcess(PROCESS_DUP_HANDLE, FALSE, DWORD(gone)), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  // A child reached through OpenProcess shares the exit record.
  PROCESS_INFORMATION pi = start("exit 5");
  ASSERT_NE(pi.hProcess, nullptr);
  HANDLE again = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pi.dwProcessId);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(finish(pi), 5u);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(again, &code));
  EXPECT_EQ(code, 5u);
  EXPECT_TRUE(CloseHandle(again));
}

}  // namespace
