// The four line commands ltov, vtol, mtol and ltom (see linecmds.h).
//
// Algorithm: ltov and ltom make two passes over the text, one to count
// (items; rows and the widest line) and one to build, so that each result is
// allocated once at its final size. mtol allocates the largest possible result
// (every row whole plus a delimiter), writes it, then shrinks the block's
// recorded size in place. vtol widens every item into one four-byte vector.
// Each command has one worker per character width (a template over the code
// unit); one-byte workers serve both one-byte element types.
//
// Cost: linear in the argument and the result. Delimiters are found 64 bytes
// at a time with vector compares; lines are moved with the typed copy and
// fill kernels, looked up once per call, except ltom's short rows, which are
// copied and padded inline from the line lengths its shape pass remembered.
//
// Checks, in order: ltov and ltom test the right argument's type before the
// left argument; mtol tests the left argument first; vtol returns a character
// right argument itself before looking at the left one. A missing right
// argument or a missing item of a nested argument counts as an argument of the
// wrong type (11). A result under construction is freed when an error leaves
// the command.
//
// Tested by tests/linecmds/linecmds_test.cpp.
#include "commands/linecmds.h"

#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/error.h"
#include "commands/commands.h"
#include "strings/tkernels.h"

namespace {

// The line commands' character types: 0 and 7 (one byte), 8, 9.
bool is_line_char_type(unsigned t) { return t == ET_CHAR0 || t == ET_CHAR8 || t == ET_CHAR16 || t == ET_CHAR32; }

// Bit i set where the byte i of the 64 bytes at p begins a character equal to
// the delimiter (vector compare, four 16-byte lanes).
#if defined(__SSE2__)
template <class C>
inline uint64_t delimiter_mask(const C* p, __m128i d) {
  const auto* v = reinterpret_cast<const __m128i*>(p);
  uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(v + k);
    __m128i eq;
    if constexpr (sizeof(C) == 1) eq = _mm_cmpeq_epi8(x, d);
    else if constexpr (sizeof(C) == 2) eq = _mm_cmpeq_epi16(x, d);
    else eq = _mm_cmpeq_epi32(x, d);
    mask |= uint64_t(uint32_t(_mm_movemask_epi8(eq))) << (16 * k);
  }
  // keep one bit per character: its first byte
  if constexpr (sizeof(C) == 2) mask &= 0x5555555555555555ull;
  if constexpr (sizeof(C) == 4) mask &= 0x1111111111111111ull;
  return mask;
}

template <class C>
inline __m128i splat(C d) {
  if constexpr (sizeof(C) == 1) return _mm_set1_epi8(char(d));
  else if constexpr (sizeof(C) == 2) return _mm_set1_epi16(short(d));
  else return _mm_set1_epi32(int(d));
}
#endif

// Calls on_line(start, length) for each line of the text in order: every
// line that a delimiter ends, then the unterminated rest when there is one.
// A delimiter beyond the range of C never matches. The text is scanned 64
// bytes at a time; a vector compare marks the delimiters in a bit mask.
template <class C, class OnLine>
void for_each_line(const C* text, uint64_t n, uint32_t delim, OnLine on_line) {
  uint64_t start = 0;
  if (delim <= C(~C(0))) {
    const C d = C(delim);
    uint64_t i = 0;
#if defined(__SSE2__)
    constexpr uint64_t kPerBlock = 64 / sizeof(C);
    const __m128i dv = splat<C>(d);
    for (; n - i >= kPerBlock; i += kPerBlock) {
      for (uint64_t mask = delimiter_mask(text + i, dv); mask != 0; mask &= mask - 1) {
        const uint64_t at = i + uint64_t(__builtin_ctzll(mask)) / sizeof(C);
        on_line(start, at - start);
        start = at + 1;
      }
    }
#endif
    for (; i < n; ++i) {
      if (text[i] == d) {
        on_line(start, i - start);
        start = i + 1;
      }
    }
  }
  if (start < n) on_line(start, n - start);
}

// Lines of a text: number of lines (delimiters, plus one for an unterminated
// last line) and the longest line, compared in 64 bits.
template <class C>
LineShape count_lines(const C* text, uint64_t n, uint32_t delim) {
  LineShape r{0, 0};
  for_each_line(text, n, delim, [&](uint64_t, uint64_t len) {
    ++r.lines;
    r.widest = max_unsigned(r.widest, len);
  });
  return r;
}

// ---- ltov ---------------------------------------------------------------------

template <class C>
Pocket* ltov_worker(Pocket* left, Pocket* right, uint32_t type) {
  const uint32_t delim = line_delimiter(left);
  const uint64_t n = array_count(right);
  const C* text = static_cast<const C*>(arraystart(right));
  const LineShape lc = count_lines(text, n, delim);

  PocketPtr result = array_new(ET_NESTED, 1, &lc.lines);
  Pocket** slot = array_items(result.get());
  if (n == 0) {
    // The empty result keeps an empty vector of the argument's type as its prototype.
    slot[0] = vector_from_chars(text, type, 0);
    return result.release();
  }
  for_each_line(text, n, delim,
                [&](uint64_t start, uint64_t len) { *slot++ = vector_from_chars(text + start, type, len); });
  return result.release();
}

// ---- ltom ---------------------------------------------------------------------

// The shape pass remembers the lengths of up to this many lines for the
// build pass, which then needs no second scan for them; lines beyond it are
// found again by scanning. The buffer is kept (per thread) for the next call,
// so a repeated call on a large text neither allocates nor faults it in.
constexpr size_t kRememberedLines = size_t(1) << 20;
// Lines of at most this many bytes are copied (and their pads filled) inline:
// the typed kernels, called through their table, cost more than a short line.
constexpr size_t kInlineLineBytes = 256;

std::vector<uint32_t>& remembered_lengths() {
  thread_local std::vector<uint32_t> lengths;
  return lengths;
}

// Copies b bytes (at most kInlineLineBytes) with 16-byte moves, the last one
// overlapping; shorter copies move 8, 4, then single bytes.
inline void copy_short(uint8_t* d, const uint8_t* s, size_t b) {
  if (b >= 16) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= b; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    if (i < b)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + b - 16),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + b - 16)));
#else
    std::memcpy(d, s, b);
#endif
    return;
  }
  if (b >= 8) {
    uint64_t x, y;
    std::memcpy(&x, s, 8);
    std::memcpy(&y, s + b - 8, 8);
    std::memcpy(d, &x, 8);
    std::memcpy(d + b - 8, &y, 8);
    return;
  }
  if (b >= 4) {
    uint32_t x, y;
    std::memcpy(&x, s, 4);
    std::memcpy(&y, s + b - 4, 4);
    std::memcpy(d, &x, 4);
    std::memcpy(d + b - 4, &y, 4);
    return;
  }
  for (size_t i = 0; i < b; ++i) d[i] = s[i];
}

template <class C>
Pocket* ltom_worker(Pocket* left, Pocket* right, uint32_t type) {
  const uint32_t delim = line_delimiter(left);
  const uint64_t n = array_count(right);
  const C* text = static_cast<const C*>(arraystart(right));

  // Shape pass: rows and width, remembering the first lines' lengths.
  std::vector<uint32_t>& lengths = remembered_lengths();
  lengths.clear();
  LineShape lc{0, 0};
  bool remembering = true;
  for_each_line(text, n, delim, [&](uint64_t, uint64_t len) {
    ++lc.lines;
    lc.widest = max_unsigned(lc.widest, len);
    if (remembering && (lengths.size() == kRememberedLines || len > UINT32_MAX)) remembering = false;
    if (remembering) lengths.push_back(uint32_t(len));
  });

  const uint64_t shape[2] = {lc.lines, lc.widest};
  PocketPtr result = array_new(type, 2, shape);
  C* row = static_cast<C*>(arraystart(result.get()));
  // The copy and fill kernels of this width, looked up once for all rows.
  const TmemcpyFn copy = tmemcpy_table[kernel_entry(type, type)];
  const TmemsetFn fill = tmemset_table[kernel_entry(type)];
  const uint64_t width = lc.widest;
  const bool inline_rows = width * sizeof(C) <= kInlineLineBytes;
  auto put_line = [&](const C* from, uint64_t len) {
    if (inline_rows) {
      copy_short(reinterpret_cast<uint8_t*>(row), reinterpret_cast<const uint8_t*>(from), size_t(len * sizeof(C)));
      for (uint64_t i = len; i < width; ++i) row[i] = C(32);
    } else {
      copy(row, from, len);
      fill(row + len, 32, width - len);
    }
    row += width;
  };
  // Build pass: the remembered lines, then a scan for the rest.
  uint64_t start = 0;
  for (const uint32_t len : lengths) {
    put_line(text + start, len);
    start += uint64_t(len) + 1;
  }
  if (lengths.size() < lc.lines)
    for_each_line(text + start, n - start, delim, [&](uint64_t at, uint64_t len) { put_line(text + start + at, len); });
  return result.release();
}

// ---- mtol ---------------------------------------------------------------------

template <class C>
Pocket* mtol_worker(Pocket* right, uint32_t type, uint32_t delim) {
  const unsigned rank = pocket_rank(right);
  const uint64_t* dims = pocket_dims(right);
  uint64_t rows = 1;
  uint64_t width = 1;
  if (rank > 0) {
    width = dims[rank - 1];
    // The product of the leading dimensions; any zero among them makes it 0
    // however large the others are.
    bool overflow = false;
    for (unsigned i = 0; i + 1 < rank; ++i) {
      if (dims[i] == 0) {
        rows = 0;
        overflow = false;
        break;
      }
      overflow |= __builtin_mul_overflow(rows, dims[i], &rows);
    }
    if (overflow) ap_error10();
  }
  uint64_t room;
  if (__builtin_mul_overflow(rows, width + 1, &room) || width + 1 == 0) ap_error10();

  PocketPtr result = array_new(type, 1, &room);
  C* out = static_cast<C*>(arraystart(result.get()));
  C* const first = out;
  const C* row = static_cast<const C*>(arraystart(right));
  const C stored_delim = C(delim);  // the delimiter in the argument's width
  for (uint64_t r = 0; r < rows; ++r, row += width) {
    uint64_t len = width;
    while (len > 0 && row[len - 1] == C(32)) --len;
    tmemcpy(out, type, row, type, len);
    out += len;
    *out++ = stored_delim;
  }
  // Shrink in place to what was written; the tail of the last word is zeroed.
  array_shrink(result.get(), uint64_t(out - first));
  return result.release();
}

}  // namespace

// ---- helpers --------------------------------------------------------------------

uint32_t line_delimiter(const Pocket* left) {
  if (!left) return DEFAULT_LINE_DELIMITER;
  if (array_count(left) != 1) ap_signal_error(5);
  const void* p = arraystart(left);
  switch (pocket_type(left)) {
    case ET_CHAR0:
    case ET_CHAR8:
      return *static_cast<const uint8_t*>(p);
    case ET_CHAR16:
      return *static_cast<const uint16_t*>(p);
    case ET_CHAR32:
      return *static_cast<const uint32_t*>(p);
    default:
      ap_error11();
  }
}

Pocket* vector_from_chars(const void* p, uint32_t t, uint64_t n) {
  Pocket* v = array_new(t, 1, &n).release();
  tmemcpy(arraystart(v), t, p, t, n);
  return v;
}

uint64_t max_unsigned(uint64_t a, uint64_t b) { return a > b ? a : b; }

LineShape line_shape(const void* text, uint32_t t, uint64_t n, uint32_t delim) {
  switch (t) {
    case ET_CHAR0:
    case ET_CHAR8: return count_lines(static_cast<const uint8_t*>(text), n, delim);
    case ET_CHAR16: return count_lines(static_cast<const uint16_t*>(text), n, delim);
    case ET_CHAR32: return count_lines(static_cast<const uint32_t*>(text), n, delim);
    default: ap_error11();
  }
}

void copy_line_padded(void* dst, uint32_t t, const void* src, uint64_t width, uint64_t n) {
  tmemcpy(dst, t, src, t, n);
  const uint64_t bytes = t == ET_CHAR32 ? 4 : t == ET_CHAR16 ? 2 : 1;
  tmemset(static_cast<char*>(dst) + n * bytes, t, 32, width - n);
}

// ---- handlers ---------------------------------------------------------------------

Pocket* cmd_ltov(Pocket* left, Pocket* right) {
  switch (right ? pocket_type(right) : ET_COUNT) {
    case ET_CHAR0: return ltov_worker<uint8_t>(left, right, ET_CHAR0);
    case ET_CHAR8: return ltov_worker<uint8_t>(left, right, ET_CHAR8);
    case ET_CHAR16: return ltov_worker<uint16_t>(left, right, ET_CHAR16);
    case ET_CHAR32: return ltov_worker<uint32_t>(left, right, ET_CHAR32);
    default: ap_error11();
  }
}

Pocket* cmd_ltom(Pocket* left, Pocket* right) {
  switch (right ? pocket_type(right) : ET_COUNT) {
    case ET_CHAR0: return ltom_worker<uint8_t>(left, right, ET_CHAR0);
    case ET_CHAR8: return ltom_worker<uint8_t>(left, right, ET_CHAR8);
    case ET_CHAR16: return ltom_worker<uint16_t>(left, right, ET_CHAR16);
    case ET_CHAR32: return ltom_worker<uint32_t>(left, right, ET_CHAR32);
    default: ap_error11();
  }
}

Pocket* cmd_mtol(Pocket* left, Pocket* right) {
  const uint32_t delim = line_delimiter(left);
  switch (right ? pocket_type(right) : ET_COUNT) {
    case ET_CHAR0: return mtol_worker<uint8_t>(right, ET_CHAR0, delim);
    case ET_CHAR8: return mtol_worker<uint8_t>(right, ET_CHAR8, delim);
    case ET_CHAR16: return mtol_worker<uint16_t>(right, ET_CHAR16, delim);
    case ET_CHAR32: return mtol_worker<uint32_t>(right, ET_CHAR32, delim);
    default: ap_error11();
  }
}

Pocket* cmd_vtol(Pocket* left, Pocket* right) {
  if (!right) ap_error11();
  const unsigned type = pocket_type(right);
  if (is_line_char_type(type)) return right;
  if (type != ET_NESTED) ap_error11();

  const uint32_t delim = line_delimiter(left);
  const uint64_t items = array_count(right);
  Pocket* const* item = array_items(right);
  uint64_t total = items;
  for (uint64_t i = 0; i < items; ++i) {
    if (!item[i] || !is_line_char_type(pocket_type(item[i]))) ap_error11();
    if (__builtin_add_overflow(total, array_count(item[i]), &total)) ap_error10();
  }
  PocketPtr result = array_new(ET_CHAR32, 1, &total);
  uint32_t* out = static_cast<uint32_t*>(arraystart(result.get()));
  for (uint64_t i = 0; i < items; ++i) {
    const uint64_t n = array_count(item[i]);
    tmemcpy(out, ET_CHAR32, arraystart(item[i]), pocket_type(item[i]), n);
    out += n;
    *out++ = delim;
  }
  return result.release();
}
