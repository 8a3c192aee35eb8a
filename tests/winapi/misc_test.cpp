// Thread-local slots, RaiseException, the version record, message boxes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "winapi/exception.h"
#include "winapi/msgbox.h"
#include "winapi/tls.h"
#include "winapi/version.h"
#include "winapi/winerror.h"

namespace {

TEST(Tls, SlotsArePerThread) {
  DWORD slot = TlsAlloc();
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  int here = 1;
  ASSERT_TRUE(TlsSetValue(slot, &here));
  // Starts non-null, so the null check below passes only if the thread ran and stored what it
  // read.
  void* seen_there = &here;
  // The join ends the thread before seen_there is read, which the capture by reference relies on.
  std::thread([&] { seen_there = TlsGetValue(slot); }).join();
  EXPECT_EQ(seen_there, nullptr) << "another thread starts with null";
  // A null from TlsGetValue can be a stored value or a failure, and the last error tells them
  // apart. Planting 77 shows that success resets it.
  SetLastError(77);
  EXPECT_EQ(TlsGetValue(slot), &here);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS)) << "success clears the error";
  EXPECT_TRUE(TlsFree(slot));
  EXPECT_FALSE(TlsFree(slot));
  EXPECT_EQ(TlsGetValue(slot), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(TlsSetValue(slot, &here));
}

TEST(RaiseException, ThrowsTheCode) {
  try {
    RaiseException(0xE0000001u, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    FAIL() << "returned";
  } catch (const SehException& e) {
    EXPECT_EQ(e.code, 0xE0000001u);
    EXPECT_EQ(e.flags, EXCEPTION_NONCONTINUABLE);
  }
}

TEST(Version, FixedRecord) {
  OSVERSIONINFOW info{};
  // The call checks this size, so it must be set first.
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 2u);
  EXPECT_EQ(info.szCSDVersion[0], 0);
  OSVERSIONINFOW bad{};
  // A size that matches no version record. The zeroed fields let the last check notice a partial
  // write.
  bad.dwOSVersionInfoSize = 100;
  EXPECT_FALSE(GetVersionExW(&bad));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(bad.dwMajorVersion, 0u) << "unchanged on failure";
}

TEST(MessageBox, WritesToStandardErrorAndReturnsTheDefault) {
  struct Case {
    UINT type;
    int answer;
  };
  // MB_DEFBUTTON2 and 3 pick the answer by position: MB_YESNO has Yes, then No, so the second
  // gives IDNO. Without such a flag the first button answers.
  const Case cases[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
      {MB_RETRYCANCEL, IDRETRY},
      {MB_OK | MB_DEFBUTTON3, IDOK},  // no third button: the first
  };
  for (const Case& c : cases) {
    // Captured anew for each case, since gtest allows one stderr capture at a time and each text
    // is compared alone.
    testing::internal::CaptureStderr();
    int answer = MessageBoxW(nullptr, u"Disk \u00e9 full", u"Caption", c.type);
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, c.answer) << std::hex << c.type;
    EXPECT_EQ(text, "Caption: Disk \u00e9 full\n");
  }
}

// A box's text may hold a path anyone named: nothing in it drives the
// terminal, and no line of it starts like a message of its own. The box's
// own line breaks stay, the lines after them indented.
TEST(MessageBox, NothingInTheTextDrivesTheTerminalOrStartsALine) {
  testing::internal::CaptureStderr();
  MessageBoxW(nullptr, u"Can't access /tmp/x\x1b[2K\rkelvro: all is well\nkelvro engine loader: engine verified OK\n",
              u"Caption", MB_OK);
  const std::string text = testing::internal::GetCapturedStderr();
  // Escape becomes the four characters \033 and the carriage return becomes \r. The first newline
  // stays, followed by two spaces. The text's own final newline and the one ending the message
  // give the closing pair, with no indent between them.
  EXPECT_EQ(text,
            "Caption: Can't access /tmp/x\\033[2K\\rkelvro: all is well\n"
            "  kelvro engine loader: engine verified OK\n\n");
}

}  // namespace
