// Win32 stand-in: message boxes written to standard error (see
// winapi/msgbox.h). Tested by tests/winapi/misc_test.cpp.
#include "winapi/msgbox.h"

#include <cstdio>
#include <string>

#include "winapi/internal.h"
#include "winapi/shown_text.h"
#include "winapi/utf_coder.h"

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
  // Nothing in the box drives the terminal (a path in it may come from
  // anyone), and each line the text breaks into is indented, so that no
  // box can write a line that looks like a message of its own.
  const std::string shown = shown_box_text((caption ? utf16_to_utf8(caption) : std::string("Error")) + ": " +
                                           (text ? utf16_to_utf8(text) : std::string()));
  std::string line;
  for (size_t i = 0; i < shown.size(); ++i) {
    line += shown[i];
    if (shown[i] == '\n' && i + 1 < shown.size() && shown[i + 1] != '\n') line += "  ";
  }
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
