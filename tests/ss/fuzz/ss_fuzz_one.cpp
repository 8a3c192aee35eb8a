// See ss_fuzz_one.h.
#include "tests/ss/fuzz/ss_fuzz_one.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ap/ap_error.h"
#include "core/pocket.h"
#include "commands/commands.h"
#include "commands/regex.h"
#include "tests/ss/reference_matcher.h"

namespace {

// Bytes from 0x80 up index the 28-entry table modulo its length, so 0x80 and 0x9C both give
// 0x2227. The byte 0xFF never gets here, because ss_fuzz_check takes it as a separator first.
char32_t decode_byte(uint8_t b) {
  static const char32_t specials[] = {
      0x2227, 0x85, 0x24B6, 0x24CF, 0x2206, 0x2359, 0, 0x200000, 0x1FFFFF, 0xFFFFFFFF,
      'a', 'b', '\\', '*', '[', ']', '{', '}', ',', '(', ')', '.', '$', '-', '<', '>', '1', '2',
  };
  if (b < 0x80) return b;
  return specials[(b - 0x80) % (sizeof specials / sizeof specials[0])];
}

// Widening is one-way: once a character forces ET_CHAR32, no later one narrows the type again.
// ET_CHAR16 can hold 0x2227 but not 0x200000, and ET_CHAR8 holds neither.
Pocket* make_text(const std::u32string& s, unsigned type) {
  // A text that does not fit the narrow type is sent as four-byte text.
  for (char32_t c : s)
    if ((type != ET_CHAR32 && c > 0xFFFF) || ((type == ET_CHAR0 || type == ET_CHAR8) && c > 0xFF)) type = ET_CHAR32;
  const uint64_t n = s.size();
  Pocket* p = mkarray(type, 1, &n);
  void* d = arraystart(p);
  for (size_t i = 0; i < s.size(); ++i) {
    // The casts lose nothing, since the loop above has already widened any text with a character
    // too large for the type.
    if (ELTYPE_PROPS[type].bytes == 1) static_cast<uint8_t*>(d)[i] = uint8_t(s[i]);
    else if (ELTYPE_PROPS[type].bytes == 2) static_cast<uint16_t*>(d)[i] = uint16_t(s[i]);
    else static_cast<uint32_t*>(d)[i] = uint32_t(s[i]);
  }
  return p;
}

// Counts escaped and literal marks too, so the result is an upper bound on the repetitions the
// pattern can compile to.
size_t count_repeats(const std::u32string& p) {
  size_t k = 0;
  for (char32_t c : p) k += c == '*' || c == '{';
  return k;
}

}  // namespace

std::string ss_fuzz_check(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  set_error_callback(nullptr);  // a raise throws ApSignal by itself
  if (!ap_return_point_is_set()) ap_set_return_point();
  const uint8_t flags = data[0];
  std::u32string parts[3];
  int part = 0;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0xFF) {
      // The third separator ends the input, which keeps part within the three strings.
      if (++part == 3) break;
      continue;
    }
    // Characters past the cap are dropped but reading goes on, so an overlong text still leaves
    // the pattern and replacement intact.
    if (parts[part].size() < 4096) parts[part].push_back(decode_byte(data[i]));
  }
  const bool fold = flags & 1, mask = flags & 2, replace = flags & 4;
  static const unsigned types[4] = {ET_CHAR32, ET_CHAR8, ET_CHAR16, ET_CHAR0};
  const unsigned text_type = types[(flags >> 3) & 3];

  // The options are packed from the high bit down: fold is 0x80 and mask 0x40, so flags 3 give the
  // byte 0xC0.
  uint64_t n_left = 2;
  Pocket* left = mkarray(ET_BIT, 1, &n_left);
  *static_cast<uint8_t*>(arraystart(left)) = uint8_t((fold ? 0x80 : 0) | (mask ? 0x40 : 0));
  const uint64_t n_items = replace ? 3 : 2;
  Pocket* right = mkarray(ET_NESTED, 1, &n_items);
  array_items(right)[0] = make_text(parts[0], text_type);
  array_items(right)[1] = make_text(parts[1], ET_CHAR32);
  if (replace) array_items(right)[2] = make_text(parts[2], ET_CHAR32);

  int error = 0;
  // Stays null when cmd_ss raises, so it may be read below only where error is 0.
  Pocket* result = nullptr;
  try {
    result = cmd_ss(left, right);
  } catch (const ApSignal& s) {
    ap_return_point_restore();
    error = s.code;
  }
  std::string problem;
  // The program in the reused buffer must equal the same pattern compiled into
  // a fresh zeroed buffer (no stale words from earlier programs in a class).
  if (regex_program && !parts[1].empty() && parts[1][0] != 0x85 && (error == 0 || error == 249)) {
    std::unique_ptr<uint32_t, decltype(&std::free)> fresh(
        static_cast<uint32_t*>(std::calloc(REGEX_PROGRAM_WORDS, sizeof(uint32_t))), &std::free);
    // Compiling also sets regex_anchored. The value cmd_ss left is put back afterwards, because
    // the reference run below depends on it.
    const int anchored = regex_anchored;
    const RegexCompileResult r =
        regex_compile_checked(reinterpret_cast<const uint32_t*>(parts[1].data()), fresh.get(),
                              fresh.get() + REGEX_PROGRAM_WORDS, parts[1].size(), fold);
    regex_anchored = anchored;
    // Both compilations must fail alike: a class holding 0x200000 has to give 249 each time and
    // leave word 0 of the shared program zero.
    if (r.code != RXE_NONE) {
      // Then the error came from the compilation, which left no program.
      if (regex_apl_error(r.code) != error) problem = "a fresh compilation gives another error";
      else if (regex_program[0] != 0) problem = "a failed compilation left a program";
    } else if (!std::equal(fresh.get(), fresh.get() + r.words, regex_program)) {
      problem = "the reused program buffer differs from a fresh compilation";
    }
  }
  // The reference takes exponential time on some patterns, hence the tight limits. A nonzero first
  // program word is also required below, which tells a 249 raised while matching from one raised
  // by the compiler.
  const bool small = parts[0].size() <= 10 && parts[1].size() <= 24 && count_repeats(parts[1]) <= 6;
  if (small && regex_program && regex_program[0] != 0 && (error == 0 || error == 249) && !parts[1].empty() &&
      parts[1][0] != 0x85) {
    // The reference interprets the very words cmd_ss compiled, so this compares matching and the
    // search loop, not the translation of the pattern.
    const ReferenceOutcome ref = reference_ss(regex_program, regex_anchored != 0, parts[0], replace ? &parts[2] : nullptr);
    if (ref.error != error) {
      problem = "error " + std::to_string(error) + " but reference " + std::to_string(ref.error);
    } else if (!error) {
      const void* d = arraystart(result);
      const uint64_t n = array_count_dims(result);
      if (replace) {
        std::u32string got(static_cast<const char32_t*>(d), size_t(n));
        if (got != ref.replaced) problem = "replacement differs from the reference";
      } else {
        // Both result forms are brought back to zero-based starts: a mask has one element per text
        // position, and positions count from 1, so 1 5 becomes 0 4. A result of another type
        // leaves the list empty, which agrees only if the reference found nothing.
        std::vector<size_t> starts;
        if (mask) {
          for (uint64_t i = 0; i < n; ++i)
            if (static_cast<const int8_t*>(d)[i]) starts.push_back(size_t(i));
        } else if (pocket_type(result) == ET_INT32) {
          for (uint64_t i = 0; i < n; ++i) starts.push_back(size_t(static_cast<const int32_t*>(d)[i] - 1));
        }
        if (starts != ref.starts) problem = "positions differ from the reference";
      }
    }
  }
  array_free(result);
  array_free(left);
  array_free(right);
  return problem;
}
