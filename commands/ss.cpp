// The `ss` command: regular-expression search and replace over four-byte text.
//
//   ss text pattern              positions (int32, from 1) of the matches,
//                                or an empty int8 vector when none
//   1 1 ss text pattern          (bits: case-insensitive, mask) an int8 mask
//   ss text pattern replacement  the text with every match replaced literally
//
// Arguments are checked in a fixed order (right: nested 11, rank 4, 2 or 3
// items 5; left: rank 4, 1 or 2 elements 5, bits 11; items: character type 11,
// rank 4), then converted to four-byte text, the pattern compiled (an empty
// pattern reuses the previous program with its fold mode and anchoring) and the
// matches collected one after another. An empty match at the start of the
// match in hand ends the search without being recorded.
//
// Cost: the search (see regex_match.cpp) plus one copy of the text for a
// replacement. Everything allocated here is released on every exit, errors
// included; the replacement buffer is allocated only after the pattern has
// compiled.
//
// Tested by tests/ss/ss_command_test.cpp.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/error.h"
#include "commands/commands.h"
#include "commands/regex.h"
#include "commands/ss.h"

namespace {

constexpr size_t kReplGrowth = 0x200000;  // characters

// Replacement output: the buffer, its write position and the replacement text.
struct FreeDeleter {
  void operator()(uint32_t* p) const { std::free(p); }
};
std::unique_ptr<uint32_t, FreeDeleter> repl_out;
size_t repl_written = 0;
const uint32_t* repl_text = nullptr;
size_t repl_text_count = 0;

// Releases the replacement buffer when a replace call ends, however it ends.
struct ReplScope {
  ~ReplScope() {
    repl_out.reset();
    repl_written = 0;
    repl_text = nullptr;
    repl_text_count = 0;
  }
};

// The left argument's flags: case-insensitive and mask.
void read_flags(const Pocket* left, bool& fold, bool& mask) {
  fold = mask = false;
  if (!left) return;
  const unsigned rank = pocket_rank(left);
  if (rank > 1) ap_signal_error(4);
  const uint64_t count = array_count_dims(left);
  if (count != 1 && count != 2) ap_signal_error(5);
  const unsigned type = pocket_type(left);
  const uint8_t* data = static_cast<const uint8_t*>(arraystart(left));
  if (rank == 0 && type == ET_INT8) {
    const int8_t v = static_cast<int8_t>(data[0]);
    if (v != 0 && v != 1) ap_signal_error(11);
    fold = v == 1;
    return;
  }
  if (type != ET_BIT) ap_signal_error(11);
  fold = (data[0] & 0x80) != 0;
  if (count == 2) mask = (data[0] & 0x40) != 0;
}

}  // namespace

uint64_t repl_capacity = kReplGrowth;

// Checks every item (character type 11, then rank 0 or 1 else 4) and replaces
// each item that is not four-byte text by a four-byte copy.
void ss_args_to_char32(Pocket* right) {
  Pocket** items = array_items(right);
  const uint64_t n = pocket_dims(right)[0];
  for (uint64_t i = 0; i < n; ++i) {
    if (!items[i] || !is_char_type(pocket_type(items[i])) ||
        (pocket_kind(items[i]) != KIND_SIMPLE))
      ap_signal_error(11);
  }
  for (uint64_t i = 0; i < n; ++i) {
    if (pocket_rank(items[i]) > 1) ap_signal_error(4);
  }
  for (uint64_t i = 0; i < n; ++i) {
    Pocket* item = items[i];
    const unsigned type = pocket_type(item);
    if (type == ET_CHAR32) continue;
    const unsigned rank = pocket_rank(item);
    const uint64_t count = array_count_dims(item);
    Pocket* wide = array_new(ET_CHAR32, rank, pocket_dims(item)).release();
    uint32_t* dst = static_cast<uint32_t*>(arraystart(wide));
    const void* src = arraystart(item);
    if (ELTYPE_PROPS[type].bytes == 1) {
      const uint8_t* s = static_cast<const uint8_t*>(src);
      for (uint64_t k = 0; k < count; ++k) dst[k] = s[k];
    } else {
      const uint16_t* s = static_cast<const uint16_t*>(src);
      for (uint64_t k = 0; k < count; ++k) dst[k] = s[k];
    }
    array_free(item);
    items[i] = wide;
  }
}

// Three forms: to null stores the count written and returns the buffer; from
// null sets the replacement (from the block `to`) and allocates the output;
// otherwise appends text[from..to) and the replacement.
uint32_t* regex_emit(const uint32_t* from, const uint32_t* to, size_t* out_count) {
  if (!to) {
    if (out_count) *out_count = repl_written;
    return repl_out.get();
  }
  if (!from) {
    const Pocket* repl = reinterpret_cast<const Pocket*>(to);
    repl_text = static_cast<const uint32_t*>(arraystart(repl));
    repl_text_count = size_t(array_count_dims(repl));
    repl_out.reset(static_cast<uint32_t*>(checked_malloc(size_t(repl_capacity) * sizeof(uint32_t))));
    repl_written = 0;
    return repl_out.get();
  }
  const size_t span = size_t(to - from);
  const size_t needed = repl_written + repl_text_count + span;
  if (repl_capacity < needed) {
    while (repl_capacity < needed) repl_capacity += kReplGrowth;
    uint32_t* old = repl_out.release();
    void* grown = std::realloc(old, size_t(repl_capacity) * sizeof(uint32_t));
    if (!grown) {
      repl_out.reset(old);
      ap_error10();
    }
    repl_out.reset(static_cast<uint32_t*>(grown));
  }
  uint32_t* out = repl_out.get() + repl_written;
  if (span) std::memcpy(out, from, span * sizeof(uint32_t));
  if (repl_text_count) std::memcpy(out + span, repl_text, repl_text_count * sizeof(uint32_t));
  repl_written += span + repl_text_count;
  return repl_out.get();
}

Pocket* cmd_ss(Pocket* left, Pocket* right) {
  // The right argument: text, pattern and an optional replacement.
  if (!right || pocket_kind(right) != KIND_NESTED || pocket_type(right) != ET_NESTED) ap_signal_error(11);
  if (pocket_rank(right) != 1) ap_signal_error(4);
  const uint64_t items = pocket_dims(right)[0];
  if (items != 2 && items != 3) ap_signal_error(5);
  const bool replace = items == 3;
  // The left argument: case folding and the mask form.
  bool fold, mask;
  read_flags(left, fold, mask);
  // The items as four-byte text.
  ss_args_to_char32(right);
  Pocket* const* slot = array_items(right);
  const uint32_t* text = static_cast<const uint32_t*>(arraystart(slot[0]));
  const size_t n = size_t(array_count_dims(slot[0]));
  const uint32_t* pattern = static_cast<const uint32_t*>(arraystart(slot[1]));
  const size_t pattern_length = size_t(array_count_dims(slot[1]));
  // Compile the pattern into the program buffer.
  regex_program_ensure();
  regex_compile(pattern, regex_program, regex_program + REGEX_PROGRAM_WORDS, pattern_length, fold ? 1 : 0);
  if (n > 0x7FFFFFFFu) ap_signal_error(10);
  // Replacement output, now that the pattern has compiled.
  ReplScope repl_scope;
  if (replace) regex_emit(nullptr, reinterpret_cast<const uint32_t*>(slot[2]), nullptr);

  // Successive matches, each searched from the end of the one before.
  RegexMatchState st;
  RegexSearchScope search(st, text, n, regex_program, regex_program + REGEX_PROGRAM_WORDS);
  std::vector<uint32_t> starts;   // search: recorded match starts
  size_t tail_from = 0;           // end of the last recorded match
  auto record = [&](size_t u, size_t m) {
    if (replace) {
      regex_emit(text + tail_from, text + u, nullptr);
    } else if (u < n) {
      // Only an anchored pattern on the empty text matches at the end
      // position, where the text has no element: such a match is not counted.
      starts.push_back(uint32_t(u));
    }
    tail_from = m;
  };
  if (regex_step(st, 0)) {
    size_t u = st.match_start, m = st.match_end;
    for (;;) {
      const bool found = regex_step(st, m) != 0;
      if (found && !regex_anchored && st.match_start == u) break;  // the empty match again
      record(u, m);
      if (!found || regex_anchored) break;
      u = st.match_start;
      m = st.match_end;
    }
  }

  // The result: the replaced text, the mask, or the match positions.
  if (replace) {
    size_t written = 0;
    const uint32_t* out = regex_emit(nullptr, nullptr, &written);
    const uint64_t total = uint64_t(written) + uint64_t(n - tail_from);
    Pocket* result = array_new(ET_CHAR32, 1, &total).release();
    uint32_t* dst = static_cast<uint32_t*>(arraystart(result));
    if (written) std::memcpy(dst, out, written * sizeof(uint32_t));
    if (n > tail_from) std::memcpy(dst + written, text + tail_from, (n - tail_from) * sizeof(uint32_t));
    return result;
  }
  if (mask) {
    const uint64_t len = n;
    Pocket* result = array_new(ET_INT8, 1, &len).release();
    uint8_t* dst = static_cast<uint8_t*>(arraystart(result));
    if (n) std::memset(dst, 0, n);
    for (uint32_t u : starts) dst[u] = 1;
    return result;
  }
  if (starts.empty()) {
    const uint64_t zero = 0;
    return array_new(ET_INT8, 1, &zero).release();
  }
  const uint64_t count = starts.size();
  Pocket* result = array_new(ET_INT32, 1, &count).release();
  int32_t* dst = static_cast<int32_t*>(arraystart(result));
  for (size_t k = 0; k < starts.size(); ++k) dst[k] = int32_t(starts[k] + 1);
  return result;
}
