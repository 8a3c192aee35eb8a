// Win32 stand-in: message boxes written to standard error (see
// winapi/msgbox.h). Tested by tests/winapi/misc_test.cpp.
#include "winapi/msgbox.h"

#include <cstdio>
#include <string>

#include "winapi/internal.h"
#include "winapi/utf_coder.h"

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
  std::string line = caption ? utf16_to_utf8(caption) : std::string("Error");
  line += ": ";
  if (text) line += utf16_to_utf8(text);
  line += '\n';
  fputs(line.c_str(), stderr);
  fflush(stderr);
  // Buttons of each set, in order; the default is the first unless
  // MB_DEFBUTTON2/3 names one the set has.
  static const int sets[7][3] = {
      {IDOK, 0, 0},          {IDOK, IDCANCEL, 0},       {IDABORT, IDRETRY, IDIGNORE},
      {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO, 0},        {IDRETRY, IDCANCEL, 0},
      {IDCANCEL, IDTRYAGAIN, IDCONTINUE},
  };
  UINT set = type & 0xF;
  if (set > 6) set = 0;
  UINT which = (type >> 8) & 0xF;
  if (which > 2 || sets[set][which] == 0) which = 0;
  return sets[set][which];
}
