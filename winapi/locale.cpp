// Win32 stand-in: the user's number separators from the locale variables
// (see winapi/locale.h). Tested by tests/winapi/session_support_test.cpp.
#include "winapi/locale.h"

#include <clocale>
#include <cwchar>
#include <langinfo.h>
#include <locale.h>
#include <string>

#include "winapi/utf_coder.h"
#include "winapi/winerror.h"

namespace {

// The separator's text in the locale the variables name, as UTF-16.
std::u16string separator(nl_item item) {
  locale_t loc = newlocale(LC_NUMERIC_MASK | LC_CTYPE_MASK, "", locale_t(0));
  if (!loc) loc = newlocale(LC_NUMERIC_MASK | LC_CTYPE_MASK, "C", locale_t(0));
  if (!loc) return item == RADIXCHAR ? u"." : u"";
  std::string bytes = nl_langinfo_l(item, loc);
  // Decode in that locale's own character set (uselocale changes only this
  // thread's locale, and only for the decoding).
  locale_t previous = uselocale(loc);
  std::u16string out;
  mbstate_t st{};
  const char* p = bytes.c_str();
  size_t left = bytes.size();
  while (left > 0) {
    wchar_t wc = 0;
    size_t n = mbrtowc(&wc, p, left, &st);
    if (n == 0 || n == size_t(-1) || n == size_t(-2)) break;
    char16_t units[2];
    out.append(units, size_t(utf16_from_code_point(uint32_t(wc), units)));
    p += n;
    left -= n;
  }
  uselocale(previous);
  freelocale(loc);
  return out;
}

}  // namespace

int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR buffer, int count) {
  if ((locale != LOCALE_USER_DEFAULT && locale != LOCALE_SYSTEM_DEFAULT) ||
      (type != LOCALE_SDECIMAL && type != LOCALE_STHOUSAND) || count < 0 || (count > 0 && !buffer)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string text = separator(type == LOCALE_SDECIMAL ? RADIXCHAR : THOUSEP);
  const int needed = int(text.size()) + 1;
  if (count == 0) return needed;
  if (count < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  return needed;
}
