// System error texts (see gerror.h).
//
// The system's error numbers are those of the platform it was designed for
// (what GetLastError reports through the winapi/ layer). Their texts come from
// a small table of the numbers that layer produces, written as the system's
// message table words them (each ending in CR LF, which is stripped as from a
// system message). The result is built in one static buffer of 512 units.
//
// Tested by tests/strings/gerror_test.cpp.
#include "strings/gerror.h"

#include "strings/gstring.h"

namespace {

constexpr size_t kErrbufUnits = 512;
char16_t errbuf[kErrbufUnits];

struct SystemText {
  uint32_t number;
  const char16_t* text;
};

constexpr SystemText kSystemTexts[] = {
    {0, u"The operation completed successfully.\r\n"},
    {1, u"Incorrect function.\r\n"},
    {2, u"The system cannot find the file specified.\r\n"},
    {3, u"The system cannot find the path specified.\r\n"},
    {4, u"The system cannot open the file.\r\n"},
    {5, u"Access is denied.\r\n"},
    {6, u"The handle is invalid.\r\n"},
    {8, u"Not enough memory resources are available to process this command.\r\n"},
    {14, u"Not enough memory resources are available to complete this operation.\r\n"},
    {32, u"The process cannot access the file because it is being used by another process.\r\n"},
    {33, u"The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {80, u"The file exists.\r\n"},
    {87, u"The parameter is incorrect.\r\n"},
    {109, u"The pipe has been ended.\r\n"},
    {122, u"The data area passed to a system call is too small.\r\n"},
    {126, u"The specified module could not be found.\r\n"},
    {127, u"The specified procedure could not be found.\r\n"},
    {183, u"Cannot create a file when that file already exists.\r\n"},
    {258, u"The wait operation timed out.\r\n"},
    {1400, u"Invalid window handle.\r\n"},
    {1460, u"This operation returned because the timeout period expired.\r\n"},
    {14001,
     u"The application has failed to start because its side-by-side configuration is incorrect. Please see the "
     u"application event log or use the command-line sxstrace.exe tool for more detail.\r\n"},
};

// Stands in for the system's message lookup: copies the text of errnum into
// buf (at most cap - 1 units, terminated) and returns its length, 0 when
// there is no text.
size_t system_message(uint32_t errnum, char16_t* buf, size_t cap) {
  for (const SystemText& t : kSystemTexts) {
    if (t.number != errnum) continue;
    gstrncpy0(buf, t.text, cap);
    return gstrlen(buf);
  }
  buf[0] = 0;
  return 0;
}

}  // namespace

const char16_t* our_werror(uint32_t errnum) {
  if (errnum == 14001)
    return u"This normally indicates that the Visual Studio C runtime libraries have not been installed.";
  return nullptr;
}

char16_t* werror(uint32_t errnum) {
  errbuf[0] = 0;
  size_t n = system_message(errnum, errbuf, kErrbufUnits - 1);
  if (n >= 2 && errbuf[n - 2] == u'\r' && errbuf[n - 1] == u'\n') {
    n -= 2;
    errbuf[n] = 0;
  }
  if (const char16_t* extra = our_werror(errnum)) {
    if (n + 1 < kErrbufUnits) {
      errbuf[n] = u' ';
      gstrncpy0(errbuf + n + 1, extra, kErrbufUnits - n - 1);
    }
  }
  return errbuf;
}

char16_t* gstrerror(uint32_t errnum) { return werror(errnum); }
