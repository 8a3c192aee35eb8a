// The UTF-16 formatter of the wide-string layer (see gformat.h).
//
// Two stages. `massage` rewrites the format so that the qualifier "j" reads
// "I64", the spelling of a 64-bit integer that the formatter proper knows.
// The formatter then walks the rewritten format once, sending text to a sink:
// a bounded buffer (crt_vswprintf_s, behind gvsprintf) or a C stream written
// as UTF-8 in chunks (gvfprintf). The bridge's build (KELVRO_WSTRING_BRIDGE)
// leaves out gvsprintf, gsprintf and the stream formatter: the bridge library
// supplies gsprintf, through its managed half, from the same two stages.
// Integers, strings, characters and pointers are formatted here;
// floating-point conversions go through the C library's snprintf while the
// calling thread runs under the C locale (uselocale), so the decimal point is
// always a full stop.
//
// Cost: linear in the format and the output. The rewritten format is on the
// stack unless it is longer than kStackFormat units.
//
// Tested by tests/strings/gformat_test.cpp.
#include "strings/gformat.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <string>
#include <vector>

#include "strings/gstring.h"
#if !KELVRO_WSTRING_BRIDGE
#include "strings/utf.h"
#endif

// ---- the format rewrite ------------------------------------------------------

size_t count_percent(const char16_t* fmt) {
  size_t n = 0;
  for (; *fmt; ++fmt)
    if (*fmt == u'%') ++n;
  return n;
}

int qualifier_class(unsigned gc) {
  switch (gc) {
    case u'%': case u'A': case u'E': case u'F': case u'G': case u'X': case u'a':
    case u'c': case u'd': case u'e': case u'f': case u'g': case u'i': case u'n':
    case u'o': case u'p': case u's': case u'u': case u'x':
      return 2;
    case u'L': case u'h': case u'j': case u'l': case u't': case u'z':
      return 1;
    default:
      return 0;
  }
}

size_t MassageFmtLen(const char16_t* fmt) { return gstrlen(fmt) + 3 * count_percent(fmt) + 2; }

// Copies unit by unit. After a "%", the units that follow are copied while
// they are of class 0; a unit of class 2 ends the conversion, and so does a
// unit of class 1, which, when it is a "j" not followed by another "j", is
// replaced by "I64". The copy then goes on plainly, so the unit after the end
// of a conversion never starts one. The terminator ends the copy wherever
// it appears and nothing after it is read.
void massage(char16_t* out, const char16_t* from) {
  for (;;) {
    char16_t c = *from++;
    *out++ = c;
    if (c == 0) return;
    if (c != u'%') continue;
    for (;;) {
      c = *from++;
      *out++ = c;
      if (c == 0) return;
      const int cls = qualifier_class(c);
      if (cls == 0) continue;
      if (cls == 1 && c == u'j' && *from != u'j') {
        out[-1] = u'I';
        *out++ = u'6';
        *out++ = u'4';
      }
      break;
    }
  }
}

// ---- sinks -------------------------------------------------------------------

namespace {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void put(const char16_t* s, size_t n) = 0;
  void fill(char16_t c, size_t n) {
    char16_t chunk[64];
    for (auto& u : chunk) u = c;
    while (n) {
      const size_t k = n < 64 ? n : 64;
      put(chunk, k);
      n -= k;
    }
  }
  uint64_t count = 0;  // units produced
};

// Bounded UTF-16 buffer: remembers overflow and keeps writing nothing after it.
class BufferSink final : public Sink {
 public:
  BufferSink(char16_t* buf, size_t cap) : buf_(buf), cap_(cap) {}
  void put(const char16_t* s, size_t n) override {
    count += n;
    if (overflow_) return;
    if (cap_ == 0 || n > cap_ - 1 - used_) {
      overflow_ = true;
      return;
    }
    memcpy(buf_ + used_, s, n * sizeof(char16_t));
    used_ += n;
  }
  bool overflow() const { return overflow_ || cap_ == 0; }
  size_t used() const { return used_; }

 private:
  char16_t* buf_;
  size_t cap_;
  size_t used_ = 0;
  bool overflow_ = false;
};

#if !KELVRO_WSTRING_BRIDGE
// C stream: UTF-16 converted to UTF-8 (an unpaired surrogate becomes U+FFFD).
// Units gather in a buffer that is converted and written in pieces; a high
// surrogate at a piece's end waits for the unit after it.
class StreamSink final : public Sink {
 public:
  explicit StreamSink(FILE* f) : f_(f) {}
  void put(const char16_t* s, size_t n) override {
    count += n;
    units_.append(s, n);
    if (units_.size() >= 4096) flush(false);
  }
  bool finish() {
    flush(true);
    return ok_;
  }

 private:
  void flush(bool last) {
    size_t n = units_.size();
    if (!last && n > 0 && utf16_is_high_surrogate(units_[n - 1])) --n;
    const std::string bytes = utf16_to_utf8(std::u16string_view(units_.data(), n));
    if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size()) ok_ = false;
    units_.erase(0, n);
  }
  FILE* f_;
  std::u16string units_;
  bool ok_ = true;
};
#endif

// ---- the formatter -------------------------------------------------------------

enum class Size { Default, Char, Short, Long64, Pointer, Narrow, Wide, LongDouble };

struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;  // -1: none
  Size size = Size::Default;
};

void put_ascii(Sink& out, const char* s, size_t n) {
  char16_t chunk[64];
  while (n) {
    const size_t k = n < 64 ? n : 64;
    for (size_t i = 0; i < k; ++i) chunk[i] = char16_t(static_cast<unsigned char>(s[i]));
    out.put(chunk, k);
    s += k;
    n -= k;
  }
}

// Pads a field of n units to the conversion's width with blanks.
template <typename Body>
void padded(Sink& out, const Spec& sp, size_t n, Body body) {
  const size_t w = sp.width > 0 ? size_t(sp.width) : 0;
  const size_t pad = w > n ? w - n : 0;
  if (!sp.left) out.fill(u' ', pad);
  body();
  if (sp.left) out.fill(u' ', pad);
}

void format_integer(Sink& out, const Spec& sp, char conv, uint64_t magnitude, bool negative) {
  char digits[24];
  int nd = 0;
  const unsigned radix = (conv == 'o') ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
  const char* set = (conv == 'X') ? "0123456789ABCDEF" : "0123456789abcdef";
  for (uint64_t v = magnitude; v; v /= radix) digits[nd++] = set[v % radix];
  // Minimum digits: the precision (default 1; precision 0 and value 0 give none).
  size_t min_digits = sp.precision < 0 ? 1 : size_t(sp.precision);
  if (sp.alt && conv == 'o' && min_digits <= size_t(nd)) min_digits = size_t(nd) + 1;  // a leading 0
  const size_t zeros = min_digits > size_t(nd) ? min_digits - size_t(nd) : 0;
  char prefix[2];
  size_t np = 0;
  if (conv == 'd' || conv == 'i') {
    if (negative) prefix[np++] = '-';
    else if (sp.plus) prefix[np++] = '+';
    else if (sp.space) prefix[np++] = ' ';
  } else if (sp.alt && radix == 16 && magnitude != 0) {
    prefix[np++] = '0';
    prefix[np++] = conv;
  }
  size_t body = np + zeros + size_t(nd);
  size_t zero_pad = 0;
  if (sp.zero && !sp.left && sp.precision < 0 && size_t(sp.width) > body) {
    zero_pad = size_t(sp.width) - body;
    body += zero_pad;
  }
  padded(out, sp, body, [&] {
    put_ascii(out, prefix, np);
    out.fill(u'0', zeros + zero_pad);
    char rev[24];
    for (int i = 0; i < nd; ++i) rev[i] = digits[nd - 1 - i];
    put_ascii(out, rev, size_t(nd));
  });
}

void format_float(Sink& out, const Spec& sp, char conv, long double value, bool is_long) {
  char spec[16];
  size_t k = 0;
  spec[k++] = '%';
  if (sp.plus) spec[k++] = '+';
  if (sp.space) spec[k++] = ' ';
  if (sp.alt) spec[k++] = '#';
  if (sp.zero && !sp.left) spec[k++] = '0';
  spec[k++] = '*';
  spec[k++] = '.';
  spec[k++] = '*';
  if (is_long) spec[k++] = 'L';
  spec[k++] = conv;
  spec[k] = 0;
  // The C locale for this thread while the C library formats the number.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  const locale_t previous = c_locale != locale_t(0) ? uselocale(c_locale) : locale_t(0);
  const int width = sp.zero && !sp.left ? sp.width : 0;  // blank padding is done below
  char small[128];
  std::string big;
  const char* text = small;
  int n = is_long ? snprintf(small, sizeof small, spec, width, sp.precision, value)
                  : snprintf(small, sizeof small, spec, width, sp.precision, double(value));
  if (n >= int(sizeof small)) {
    big.resize(size_t(n) + 1);
    n = is_long ? snprintf(big.data(), big.size(), spec, width, sp.precision, value)
                : snprintf(big.data(), big.size(), spec, width, sp.precision, double(value));
    text = big.c_str();
  }
  if (previous != locale_t(0)) uselocale(previous);
  if (n < 0) n = 0;
  padded(out, sp, size_t(n), [&] { put_ascii(out, text, size_t(n)); });
}

void format_wide_string(Sink& out, const Spec& sp, const char16_t* s) {
  if (!s) s = u"(null)";
  size_t n = 0;
  const size_t limit = sp.precision < 0 ? SIZE_MAX : size_t(sp.precision);
  while (n < limit && s[n]) ++n;
  padded(out, sp, n, [&] { out.put(s, n); });
}

void format_narrow_string(Sink& out, const Spec& sp, const char* s) {
  if (!s) s = "(null)";
  size_t n = 0;
  const size_t limit = sp.precision < 0 ? SIZE_MAX : size_t(sp.precision);
  while (n < limit && s[n]) ++n;
  padded(out, sp, n, [&] { put_ascii(out, s, n); });
}

bool is_conversion(char16_t c) {
  return c && std::strchr("diouxXcCsSpneEfFgGaA", int(c)) != nullptr && c < 0x80;
}

// va_list is passed by pointer so that every conversion consumes from one list.
void format_all(Sink& out, const char16_t* fmt, va_list* ap) {
  while (*fmt) {
    if (*fmt != u'%') {
      const char16_t* run = fmt;
      while (*fmt && *fmt != u'%') ++fmt;
      out.put(run, size_t(fmt - run));
      continue;
    }
    const char16_t* start = fmt++;
    if (*fmt == u'%') {
      out.put(fmt++, 1);
      continue;
    }
    Spec sp;
    for (;; ++fmt) {
      if (*fmt == u'-') sp.left = true;
      else if (*fmt == u'+') sp.plus = true;
      else if (*fmt == u' ') sp.space = true;
      else if (*fmt == u'#') sp.alt = true;
      else if (*fmt == u'0') sp.zero = true;
      else break;
    }
    if (*fmt == u'*') {
      int w = va_arg(*ap, int);
      if (w < 0) {
        sp.left = true;
        w = w == INT_MIN ? INT_MAX : -w;
      }
      sp.width = w;
      ++fmt;
    } else {
      for (; *fmt >= u'0' && *fmt <= u'9'; ++fmt) sp.width = sp.width > 99999999 ? sp.width : sp.width * 10 + (*fmt - u'0');
    }
    if (*fmt == u'.') {
      ++fmt;
      sp.precision = 0;
      if (*fmt == u'*') {
        const int p = va_arg(*ap, int);
        sp.precision = p < 0 ? -1 : p;
        ++fmt;
      } else {
        for (; *fmt >= u'0' && *fmt <= u'9'; ++fmt)
          sp.precision = sp.precision > 99999999 ? sp.precision : sp.precision * 10 + (*fmt - u'0');
      }
    }
    // Length qualifiers.
    if (fmt[0] == u'h' && fmt[1] == u'h') { sp.size = Size::Char; fmt += 2; }
    else if (fmt[0] == u'h') { sp.size = Size::Narrow; ++fmt; }  // short for integers
    else if (fmt[0] == u'l' && fmt[1] == u'l') { sp.size = Size::Long64; fmt += 2; }
    else if (fmt[0] == u'l' || fmt[0] == u'w') { sp.size = Size::Wide; ++fmt; }  // 32-bit for integers
    else if (fmt[0] == u'L') { sp.size = Size::LongDouble; ++fmt; }
    else if (fmt[0] == u'j') { sp.size = Size::Long64; ++fmt; }
    else if (fmt[0] == u'z' || fmt[0] == u't') { sp.size = Size::Pointer; ++fmt; }
    else if (fmt[0] == u'I' && fmt[1] == u'6' && fmt[2] == u'4') { sp.size = Size::Long64; fmt += 3; }
    else if (fmt[0] == u'I' && fmt[1] == u'3' && fmt[2] == u'2') { sp.size = Size::Default; fmt += 3; }
    else if (fmt[0] == u'I') { sp.size = Size::Pointer; ++fmt; }

    const char16_t conv16 = *fmt;
    if (!is_conversion(conv16)) {
      // Not a conversion this formatter knows: copy it as it stands.
      if (*fmt) ++fmt;
      out.put(start, size_t(fmt - start));
      continue;
    }
    ++fmt;
    const char conv = char(conv16);
    switch (conv) {
      case 'd':
      case 'i': {
        int64_t v;
        switch (sp.size) {
          case Size::Char: v = static_cast<signed char>(va_arg(*ap, int)); break;
          case Size::Narrow: v = static_cast<short>(va_arg(*ap, int)); break;
          case Size::Long64: v = va_arg(*ap, long long); break;
          case Size::Pointer: v = va_arg(*ap, int64_t); break;
          default: v = va_arg(*ap, int); break;
        }
        const uint64_t mag = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
        format_integer(out, sp, conv, mag, v < 0);
        break;
      }
      case 'o':
      case 'u':
      case 'x':
      case 'X': {
        uint64_t v;
        switch (sp.size) {
          case Size::Char: v = static_cast<unsigned char>(va_arg(*ap, unsigned)); break;
          case Size::Narrow: v = static_cast<unsigned short>(va_arg(*ap, unsigned)); break;
          case Size::Long64: v = va_arg(*ap, unsigned long long); break;
          case Size::Pointer: v = va_arg(*ap, uint64_t); break;
          default: v = va_arg(*ap, unsigned); break;
        }
        format_integer(out, sp, conv, v, false);
        break;
      }
      case 'c':
      case 'C': {
        const int c = va_arg(*ap, int);
        const bool narrow = (conv == 'C' && sp.size != Size::Wide) || sp.size == Size::Narrow;
        const char16_t unit = narrow ? char16_t(static_cast<unsigned char>(c)) : char16_t(c);
        padded(out, sp, 1, [&] { out.put(&unit, 1); });
        break;
      }
      case 's':
      case 'S': {
        const bool narrow = (conv == 'S' && sp.size != Size::Wide) || sp.size == Size::Narrow;
        if (narrow) format_narrow_string(out, sp, va_arg(*ap, const char*));
        else format_wide_string(out, sp, va_arg(*ap, const char16_t*));
        break;
      }
      case 'p': {
        const auto v = reinterpret_cast<uintptr_t>(va_arg(*ap, void*));
        char hex[16];
        for (int i = 0; i < 16; ++i) hex[i] = "0123456789ABCDEF"[(v >> (60 - 4 * i)) & 0xF];
        padded(out, sp, 16, [&] { put_ascii(out, hex, 16); });
        break;
      }
      case 'n':
        (void)va_arg(*ap, void*);  // refused: the count is never stored
        break;
      default: {  // e E f F g G a A
        if (sp.size == Size::LongDouble) format_float(out, sp, conv, va_arg(*ap, long double), true);
        else format_float(out, sp, conv, va_arg(*ap, double), false);
        break;
      }
    }
  }
}

}  // namespace

int crt_vswprintf_s(char16_t* buf, size_t bsize, const char16_t* fmt, va_list args) {
  if (bsize == 0) return -1;
  BufferSink out(buf, bsize);
  va_list ap;
  va_copy(ap, args);
  format_all(out, fmt, &ap);
  va_end(ap);
  if (out.overflow() || out.count > uint64_t(INT_MAX)) {
    buf[0] = 0;
    return -1;
  }
  buf[out.used()] = 0;
  return int(out.used());
}

#if !KELVRO_WSTRING_BRIDGE
namespace {

constexpr size_t kStackFormat = 256;

// The rewritten form of a format: on the stack unless it is long.
class Massaged {
 public:
  Massaged(const Massaged&) = delete;
  Massaged& operator=(const Massaged&) = delete;
  explicit Massaged(const char16_t* fmt) {
    const size_t need = MassageFmtLen(fmt);
    if (need > kStackFormat) {
      heap_.resize(need);
      text_ = heap_.data();
    }
    massage(text_, fmt);
  }
  const char16_t* text() const { return text_; }

 private:
  char16_t local_[kStackFormat];
  std::vector<char16_t> heap_;
  char16_t* text_ = local_;
};

}  // namespace

int gvsprintf(char16_t* buf, size_t bsize, const char16_t* fmt, va_list args) {
  if (bsize == 0) return -1;
  const Massaged rewritten(fmt);
  return crt_vswprintf_s(buf, bsize, rewritten.text(), args);
}

int gsprintf(char16_t* buf, size_t bsize, const char16_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = gvsprintf(buf, bsize, fmt, ap);
  va_end(ap);
  return n;
}

int gvfprintf(FILE* stream, const char16_t* fmt, va_list args) {
  StreamSink out(stream);
  const Massaged rewritten(fmt);
  va_list ap;
  va_copy(ap, args);
  format_all(out, rewritten.text(), &ap);
  va_end(ap);
  if (!out.finish() || out.count > uint64_t(INT_MAX)) return -1;
  return int(out.count);
}

int gfprintf(FILE* stream, const char16_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = gvfprintf(stream, fmt, ap);
  va_end(ap);
  return n;
}
#endif
