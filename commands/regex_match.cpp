// Regular-expression matcher of `ss`: runs a compiled program over a text.
//
// The program is decoded once per search into an instruction array. A match
// attempt walks the instructions in order; each repeated atom ('*' or an
// interval) takes its longest run and pushes a choice point that later yields
// the shorter runs, longest first. This is the order of the classic recursive
// matcher (so results are identical), but the choice points live on a heap
// stack holding at most one entry per repeated atom, so no pattern can exhaust
// the machine stack.
//
// Memory of failures, for states whose outcome depends on the position alone
// (every state of a program without back-references):
//   - per repeated atom, a bit per text position: "the instruction after this
//     atom already failed here" (kept in lazily allocated chunks, 32 MB at most);
//   - per repeated atom, one span [lo, hi] of positions known to fail after it,
//     merged as choice points are exhausted, so a new attempt skips a failed
//     stretch in one step;
//   - per repeated atom, the last run of matching characters, so a run is not
//     rescanned from every position inside it.
// Each (instruction, position) state is therefore settled once, and patterns
// such as '.*.*.*x' or 'a*a*a*b' cost time proportional to text length times
// program length rather than a power of the text length.
// A state that a later back-reference makes depend on a group's text is
// remembered in RegexFailedStates (regex_failed_states.h), keyed by the
// instruction, the position and those group texts.
//
// Every 2^16 steps the search calls regex_poll_hook, through which a code
// from the parent (an interrupt) abandons a long search.
//
// Tested by tests/ss/regex_match_test.cpp and the random comparison with the
// reference matcher in tests/ss/.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

#include "ap/channel.h"
#include "core/error.h"
#include "commands/regex.h"
#include "commands/regex_failed_states.h"

// By default a code from the parent (an interrupt) ends a long search.
void (*regex_poll_hook)() = chan_poll_code;
uint32_t regex_interval_min_left = 0;
uint32_t regex_interval_extra_left = 0;

void regex_set_interval(const uint32_t* pair) {
  regex_interval_min_left = pair[0];
  regex_interval_extra_left = pair[1] == REGEX_UNBOUNDED ? REGEX_UNBOUNDED_EXTRA : pair[1] - pair[0];
}

int regex_equal_run(const uint32_t* a, const uint32_t* b, size_t n) {
  return n == 0 || std::memcmp(a, b, n * sizeof(uint32_t)) == 0;
}

void* checked_malloc(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) ap_error10();
  return p;
}

void* checked_realloc(void* p, size_t n) {
  void* q = std::realloc(p, n ? n : 1);
  if (!q) ap_error10();
  return q;
}

namespace {

enum Kind : uint8_t {
  K_CHAR, K_FOLDED, K_ANY, K_CLASS,             // one character each
  K_END_ANCHOR, K_END, K_GROUP_OPEN, K_GROUP_CLOSE,
  K_BACKREF, K_WORD_START, K_WORD_END,
};
enum Rep : uint8_t { R_ONE, R_STAR, R_INTERVAL };

struct Inst {
  Kind kind;
  Rep rep;
  uint32_t arg = 0;                 // character or group
  const uint32_t* bitmap = nullptr; // class
  const uint32_t* pair = nullptr;   // interval {min, max}
  int32_t memo_row = -1;            // failure bits of the state after this atom
};

struct RunCache {                   // [s, e) all match; closed: e ends the run
  size_t s = 0, e = 0;
  bool closed = false, valid = false;
};

struct FailedSpan {                 // the state after the atom fails at lo..hi
  size_t lo = 0, hi = 0;
  bool valid = false;
};

struct Choice {
  uint32_t inst;
  size_t floor, top, r, step;
};

// Failure bits of the states after repeated atoms, one row per atom and one
// bit per position, allocated lazily in 4 KB chunks so that a search that
// settles quickly touches almost nothing. Past 32 MB further bits are not
// kept (a missing bit only costs time: the state is tried again).
class FailureBits {
 public:
  static constexpr size_t kChunkBits = 32768;
  static constexpr size_t kChunkWords = kChunkBits / 64;
  static constexpr size_t kBudgetBytes = size_t(32) << 20;

  void init(size_t rows, size_t positions) {
    rows_.clear();
    rows_.resize(rows);
    chunks_per_row_ = positions / kChunkBits + 1;
  }

  void set(size_t row, size_t x) {
    auto& table = rows_[row];
    if (table.empty()) {
      if (!charge(chunks_per_row_ * sizeof(void*))) return;
      table.resize(chunks_per_row_);
    }
    auto& chunk = table[x / kChunkBits];
    if (!chunk) {
      if (!charge(kChunkWords * sizeof(uint64_t))) return;
      chunk.reset(new uint64_t[kChunkWords]());
    }
    const size_t bit = x % kChunkBits;
    chunk[bit >> 6] |= uint64_t(1) << (bit & 63);
  }

  // Highest position in [floor, x] whose bit is clear; false if none.
  bool highest_clear(size_t row, size_t x, size_t floor, size_t& out) const {
    const auto& table = rows_[row];
    if (table.empty()) {
      out = x;
      return true;
    }
    for (;;) {
      const size_t ci = x / kChunkBits;
      const uint64_t* chunk = table[ci].get();
      if (!chunk) {
        out = x;
        return true;
      }
      const size_t base = ci * kChunkBits;
      size_t wi = (x - base) >> 6;
      const unsigned b = unsigned(x & 63);
      uint64_t mask = b == 63 ? ~uint64_t(0) : ((uint64_t(1) << (b + 1)) - 1);
      for (;;) {
        const uint64_t clear = ~chunk[wi] & mask;
        if (clear) {
          const size_t y = base + (wi << 6) + 63 - size_t(__builtin_clzll(clear));
          if (y < floor) return false;
          out = y;
          return true;
        }
        if (wi == 0 || base + (wi << 6) <= floor) break;
        --wi;
        mask = ~uint64_t(0);
      }
      if (base <= floor) return false;
      x = base - 1;
    }
  }

 private:
  bool charge(size_t bytes) {
    if (bytes_ + bytes > kBudgetBytes) return false;
    bytes_ += bytes;
    return true;
  }

  std::vector<std::vector<std::unique_ptr<uint64_t[]>>> rows_;
  size_t chunks_per_row_ = 1;
  size_t bytes_ = 0;
};

}  // namespace

struct RegexSearch {
  std::vector<Inst> prog;
  std::vector<RunCache> runs;
  std::vector<FailedSpan> spans;
  FailureBits bits;
  // Per state (instruction index): the groups its outcome depends on.
  std::vector<uint16_t> open_deps, closed_deps;
  RegexFailedStates failed_states;  // states that depend on group texts
  uint32_t poll_countdown = kRegexPollSteps;
  std::vector<Choice> stack;
};

namespace {

// Decodes the compiled words into instructions, up to and including RX_END.
// Unknown opcode words are skipped one at a time (a compiled program has none).
void decode(RegexSearch& s, const uint32_t* w, const uint32_t* end) {
  auto operand = [&](const uint32_t* at) -> uint32_t {
    if (at >= end) regex_error(RXE_NO_PROGRAM);
    return *at;
  };
  for (const uint32_t* at = w;;) {
    if (at >= end) regex_error(RXE_NO_PROGRAM);
    const uint32_t op = *at;
    Inst in{};
    size_t operands = 0;
    bool known = true;
    switch (op) {
      case RX_GROUP_OPEN: in.kind = K_GROUP_OPEN; operands = 1; break;
      case RX_GROUP_CLOSE: in.kind = K_GROUP_CLOSE; operands = 1; break;
      case RX_CHAR: case RX_CHAR | RX_STAR: case RX_CHAR | RX_INTERVAL:
        in.kind = K_CHAR; operands = 1; break;
      case RX_FOLDED_CHAR: case RX_FOLDED_CHAR | RX_STAR: case RX_FOLDED_CHAR | RX_INTERVAL:
        in.kind = K_FOLDED; operands = 1; break;
      case RX_ANY: case RX_ANY | RX_STAR: case RX_ANY | RX_INTERVAL:
        in.kind = K_ANY; break;
      case RX_CLASS: case RX_CLASS | RX_STAR: case RX_CLASS | RX_INTERVAL:
        in.kind = K_CLASS; operands = REGEX_CLASS_WORDS; break;
      case RX_END_ANCHOR: in.kind = K_END_ANCHOR; break;
      case RX_END: in.kind = K_END; break;
      case RX_BACKREF: case RX_BACKREF | RX_STAR: in.kind = K_BACKREF; operands = 1; break;
      case RX_WORD_START: in.kind = K_WORD_START; operands = 1; break;
      case RX_WORD_END: in.kind = K_WORD_END; break;
      default: known = false; break;
    }
    if (!known) { ++at; continue; }
    // Only the atoms that take '*' or an interval carry modifier bits (the
    // opcodes 2 and 22 have bit 1 set of their own).
    const bool repeatable = in.kind == K_CHAR || in.kind == K_FOLDED || in.kind == K_ANY ||
                            in.kind == K_CLASS || in.kind == K_BACKREF;
    const uint32_t rep = repeatable ? op & RX_REPEAT_MASK : 0;
    in.rep = rep == 0 ? R_ONE : rep == RX_STAR ? R_STAR : R_INTERVAL;
    if (in.kind == K_CLASS) {
      if (size_t(end - at) < 1 + size_t(REGEX_CLASS_WORDS)) regex_error(RXE_NO_PROGRAM);
      in.bitmap = at + 1;
    } else if (operands) {
      in.arg = operand(at + 1);
    }
    at += 1 + operands;
    if (in.rep == R_INTERVAL) {
      if (end - at < 2 || at[0] > at[1] || at[1] > REGEX_UNBOUNDED) regex_error(RXE_NO_PROGRAM);
      in.pair = at;
      at += 2;
    }
    if ((in.kind == K_GROUP_OPEN || in.kind == K_GROUP_CLOSE || in.kind == K_BACKREF) &&
        in.arg >= REGEX_MAX_GROUPS)
      regex_error(RXE_NO_PROGRAM);
    s.prog.push_back(in);
    if (in.kind == K_END) return;
  }
}

// The fold and the class test, carried inline on the matcher's hot path
// (same results as regex_upper and regex_class_test).
inline uint32_t fold_upper(uint32_t c) {
  if (c - 'a' < 26u) return c - 32;
  if (c - 0x24B6u < 26u) return c - 9333;
  if (c == 0x2359) return 0x2206;
  return c;
}

inline bool class_has(const uint32_t* bitmap, uint32_t c) {
  if (c > REGEX_MAX_CHAR) regex_error(RXE_CHAR_RANGE);
  return (bitmap[c >> 5] >> (c & 31)) & 1;
}

inline bool one_matches(const Inst& in, uint32_t c) {
  switch (in.kind) {
    case K_CHAR: return c == in.arg;
    case K_FOLDED: return fold_upper(c) == in.arg;
    case K_ANY: return true;
    default: return class_has(in.bitmap, c);
  }
}

class Engine {
 public:
  Engine(RegexMatchState& st) : st_(st), s_(*st.search), t_(st.text), n_(st.length) {}

  bool advance(size_t pos) {
    s_.stack.clear();
    uint32_t i = 0;
    size_t p = pos;
    for (;;) {
      tick();
      const Inst& in = s_.prog[i];
      bool ok;
      if (in.rep == R_ONE) {
        if (in.kind == K_END) {
          st_.match_end = p;
          return true;
        }
        ok = single(in, p);
      } else {
        ok = push_choice(i, p);
      }
      if (ok) {
        ++i;
        continue;
      }
      if (!backtrack(i, p)) return false;
    }
  }

 private:
  bool single(const Inst& in, size_t& p) {
    const bool at_end = p >= n_;
    switch (in.kind) {
      case K_CHAR: case K_FOLDED: case K_ANY: case K_CLASS:
        if (at_end || !one_matches(in, t_[p])) return false;
        ++p;
        return true;
      case K_END_ANCHOR:
        return at_end;
      case K_GROUP_OPEN:
        if (at_end) return false;
        st_.group_start[in.arg] = p;
        return true;
      case K_GROUP_CLOSE:
        if (at_end) return false;
        st_.group_end[in.arg] = p;
        return true;
      case K_BACKREF: {
        if (at_end) return false;
        const size_t gs = st_.group_start[in.arg], ge = st_.group_end[in.arg];
        if (ge < gs) return false;
        const size_t len = ge - gs;
        if (len > n_ - p || !regex_equal_run(t_ + p, t_ + gs, len)) return false;
        p += len;
        return true;
      }
      case K_WORD_START:
        if (at_end) return false;
        return p == 0 || !regex_is_word_char(t_[p - 1]);
      case K_WORD_END:
        return at_end || !regex_is_word_char(t_[p]);
      case K_END:
        return true;
    }
    return false;
  }

  // End of the run of matching characters from p, at most cap. The last run
  // found is remembered, so positions inside it (or running into it) are not
  // scanned again.
  size_t run_end(uint32_t i, size_t p, size_t cap) {
    const Inst& in = s_.prog[i];
    if (in.kind == K_ANY) return cap;
    RunCache& rc = s_.runs[i];
    size_t q = p;
    bool joined = rc.valid && rc.s <= p && p <= rc.e;
    if (!joined && rc.valid && p < rc.s) {
      // Scan up to the remembered run; if every character matches, join it.
      const size_t stop = std::min(cap, rc.s);
      while (q < stop && one_matches(in, t_[q])) ++q;
      if (q < stop || q == cap) {
        const bool closed = q < cap || q == n_;
        rc = RunCache{p, q, closed, true};
        return q;
      }
      joined = true;
    }
    if (joined) {
      if (rc.e >= cap) {
        rc.s = std::min(rc.s, p);
        return cap;
      }
      if (rc.closed) {
        rc.s = std::min(rc.s, p);
        return rc.e;
      }
      q = rc.e;
    }
    if (in.kind == K_CHAR) {
      while (q < cap && t_[q] == in.arg) ++q;
    } else {
      while (q < cap && one_matches(in, t_[q])) ++q;
    }
    const bool closed = q < cap || q == n_;
    if (joined) rc.s = std::min(rc.s, p);
    else rc.s = p;
    rc.e = q;
    rc.closed = closed;
    rc.valid = true;
    return q;
  }

  bool push_choice(uint32_t i, size_t& p) {
    const Inst& in = s_.prog[i];
    size_t lo, hi, step = 1;
    if (in.kind == K_BACKREF) {
      const size_t gs = st_.group_start[in.arg], ge = st_.group_end[in.arg];
      const size_t len = ge > gs ? ge - gs : 0;
      if (len == 0) return true;  // the empty group text matches the empty string
      size_t q = p;
      while (len <= n_ - q && regex_equal_run(t_ + q, t_ + gs, len)) q += len;
      lo = p;
      hi = q;
      step = len;
    } else if (in.rep == R_STAR) {
      lo = p;
      hi = run_end(i, p, n_);
    } else {
      if (p >= n_) return false;  // an interval fails at the end, even with min 0
      regex_set_interval(in.pair);
      const size_t min = regex_interval_min_left;
      const size_t cap = std::min(n_, p + min + regex_interval_extra_left);
      hi = run_end(i, p, cap);
      if (hi < p + min) return false;
      lo = p + min;
    }
    Choice c{i, lo, hi, hi, step};
    size_t r;
    if (!first_candidate(c, r)) {
      exhausted(c);
      return false;
    }
    c.r = r;
    s_.stack.push_back(c);
    p = r;
    return true;
  }

  bool memo_on(uint32_t i) const { return s_.prog[i].memo_row >= 0; }

  // Whether the state after choice atom i depends on the text position alone.
  bool plain(uint32_t i) const { return (s_.open_deps[i + 1] | s_.closed_deps[i + 1]) == 0; }

  // The group texts the state after choice atom i depends on, at position r:
  // a group still open contributes t[start, r), a closed one t[start, end).
  size_t group_texts(uint32_t i, size_t r, RegexFailedStates::GroupText* out) const {
    const uint16_t open = s_.open_deps[i + 1], closed = s_.closed_deps[i + 1];
    size_t count = 0;
    for (uint32_t g = 0; g < REGEX_MAX_GROUPS; ++g) {
      const size_t start = st_.group_start[g];
      if (open >> g & 1) out[count++] = {uint32_t(start), uint32_t(r - start)};
      else if (closed >> g & 1) out[count++] = {uint32_t(start), uint32_t(st_.group_end[g] - start)};
    }
    return count;
  }

  // Counts a step; every kRegexPollSteps steps the poll hook may end the search.
  void tick() {
    if (--s_.poll_countdown != 0) return;
    s_.poll_countdown = kRegexPollSteps;
    if (regex_poll_hook) regex_poll_hook();
  }

  bool known_failed(uint32_t i, size_t r) {
    tick();
    RegexFailedStates::GroupText groups[REGEX_MAX_GROUPS];
    const size_t count = group_texts(i, r, groups);
    return s_.failed_states.contains(i, uint32_t(r), groups, count);
  }

  // Next candidate below `limit` (exclusive) in c's range, longest first.
  bool candidate_below(const Choice& c, size_t limit, size_t& out) {
    if (!plain(c.inst)) {
      for (size_t r = limit; r > c.floor; --r) {
        if (!known_failed(c.inst, r - 1)) {
          out = r - 1;
          return true;
        }
      }
      return false;
    }
    const FailedSpan& sp = s_.spans[c.inst];
    const bool bits = memo_on(c.inst);
    size_t r = limit;
    while (r > c.floor) {
      size_t x = r - 1;
      if (sp.valid && sp.lo <= x && x <= sp.hi) {
        r = sp.lo;
        continue;
      }
      if (bits) {
        size_t y;
        if (!s_.bits.highest_clear(size_t(s_.prog[c.inst].memo_row), x, c.floor, y)) return false;
        if (sp.valid && sp.lo <= y && y <= sp.hi) {
          r = sp.lo;
          continue;
        }
        x = y;
      }
      out = x;
      return true;
    }
    return false;
  }

  // Candidates of a repeated back-reference: whole copies, longest first.
  bool copy_candidate(const Choice& c, size_t from, size_t& out) {
    for (size_t r = from;; r -= c.step) {
      if (plain(c.inst) || !known_failed(c.inst, r)) {
        out = r;
        return true;
      }
      if (r < c.floor + c.step) return false;
    }
  }

  bool first_candidate(const Choice& c, size_t& out) {
    if (c.step > 1) return copy_candidate(c, c.top, out);
    return candidate_below(c, c.top + 1, out);
  }

  bool next_candidate(const Choice& c, size_t& out) {
    if (c.step > 1) {
      if (c.r < c.floor + c.step) return false;
      return copy_candidate(c, c.r - c.step, out);
    }
    return candidate_below(c, c.r, out);
  }

  void mark_failed(const Choice& c) {
    if (!plain(c.inst)) {
      RegexFailedStates::GroupText groups[REGEX_MAX_GROUPS];
      const size_t count = group_texts(c.inst, c.r, groups);
      s_.failed_states.insert(c.inst, uint32_t(c.r), groups, count);
      return;
    }
    if (c.step == 1 && memo_on(c.inst)) s_.bits.set(size_t(s_.prog[c.inst].memo_row), c.r);
  }

  void exhausted(const Choice& c) {
    if (c.step != 1 || !plain(c.inst)) return;
    FailedSpan& sp = s_.spans[c.inst];
    if (sp.valid && !(c.top + 1 < sp.lo || sp.hi + 1 < c.floor)) {
      sp.lo = std::min(sp.lo, c.floor);
      sp.hi = std::max(sp.hi, c.top);
    } else {
      sp = FailedSpan{c.floor, c.top, true};
    }
  }

  bool backtrack(uint32_t& i, size_t& p) {
    while (!s_.stack.empty()) {
      Choice& c = s_.stack.back();
      mark_failed(c);
      size_t r;
      if (next_candidate(c, r)) {
        c.r = r;
        i = c.inst + 1;
        p = r;
        return true;
      }
      exhausted(c);
      s_.stack.pop_back();
    }
    return false;
  }

  RegexMatchState& st_;
  RegexSearch& s_;
  const uint32_t* t_;
  size_t n_;
};

}  // namespace

void regex_search_begin(RegexMatchState& st, const uint32_t* text, size_t length,
                        const uint32_t* program, const uint32_t* program_end) {
  regex_search_end(st);
  auto s = std::make_unique<RegexSearch>();
  decode(*s, program, program_end);
  s->runs.resize(s->prog.size());
  s->spans.resize(s->prog.size());
  // Which groups each state depends on: a group referred to at or after the
  // state and opened before it (its start), or also closed before it (start
  // and end). Without back-references every state depends on its position only.
  const size_t count = s->prog.size();
  s->open_deps.assign(count + 1, 0);
  s->closed_deps.assign(count + 1, 0);
  for (uint32_t g = 0; g < REGEX_MAX_GROUPS; ++g) {
    size_t open = SIZE_MAX, close = SIZE_MAX, last_use = 0;
    bool used = false;
    for (size_t i = 0; i < count; ++i) {
      const Inst& in = s->prog[i];
      if (in.arg != g) continue;
      if (in.kind == K_GROUP_OPEN) open = i;
      if (in.kind == K_GROUP_CLOSE) close = i;
      if (in.kind == K_BACKREF) used = true, last_use = i;
    }
    if (!used || open == SIZE_MAX || close == SIZE_MAX) continue;
    for (size_t i = open + 1; i <= last_use; ++i) {
      if (i <= close) s->open_deps[i] |= uint16_t(1u << g);
      else s->closed_deps[i] |= uint16_t(1u << g);
    }
  }
  size_t rows = 0;
  for (size_t i = 0; i < count; ++i) {
    Inst& in = s->prog[i];
    if (in.rep != R_ONE && (s->open_deps[i + 1] | s->closed_deps[i + 1]) == 0) in.memo_row = int32_t(rows++);
  }
  s->bits.init(rows, length + 1);
  size_t widest = 0;
  for (size_t i = 0; i <= count; ++i)
    widest = std::max<size_t>(widest, size_t(__builtin_popcount(s->open_deps[i] | s->closed_deps[i])));
  if (widest) s->failed_states.init(text, length, widest);
  st.text = text;
  st.length = length;
  st.search = s.release();
}

void regex_search_end(RegexMatchState& st) {
  delete st.search;
  st.search = nullptr;
}

int regex_advance(RegexMatchState& st, size_t position) {
  Engine e(st);
  return e.advance(position) ? 1 : 0;
}

int regex_step(RegexMatchState& st, size_t first) {
  Engine e(st);
  if (regex_anchored) {
    st.match_start = first;
    return e.advance(first) ? 1 : 0;
  }
  const size_t n = st.length;
  const uint32_t* t = st.text;
  const RegexSearch& s = *st.search;
  const Inst& lead = s.prog[0];
  const bool single_lead = lead.kind <= K_CLASS;  // one character per repetition
  // A start can be skipped without trying it when its character cannot begin
  // a match: the first instruction is one character that does not match, or a
  // star whose character does not match followed by one character that does
  // not match either. The class tests run in the order the attempt would run
  // them, so a character above 0x1FFFFF raises at the same place.
  const bool filter_one = lead.rep == R_ONE && single_lead && lead.kind != K_ANY;
  const Inst& second = s.prog.size() > 1 ? s.prog[1] : lead;
  const bool filter_star = lead.rep == R_STAR && single_lead && lead.kind != K_ANY && s.prog.size() > 1 &&
                           second.rep == R_ONE && second.kind <= K_CLASS && second.kind != K_ANY;
  for (size_t p = first; p <= n; ++p) {
    if (filter_one && p < n) {
      if (lead.kind == K_CHAR) {
        static_assert(sizeof(wchar_t) == sizeof(uint32_t));
        const wchar_t* hit = std::wmemchr(reinterpret_cast<const wchar_t*>(t + p),
                                          static_cast<wchar_t>(lead.arg), n - p);
        p = hit ? size_t(reinterpret_cast<const uint32_t*>(hit) - t) : n;
      } else {
        while (p < n && !one_matches(lead, t[p])) ++p;
      }
    } else if (filter_star) {
      while (p < n && !one_matches(lead, t[p]) && !one_matches(second, t[p])) ++p;
    }
    if (e.advance(p)) {
      st.match_start = p;
      return 1;
    }
    if (lead.rep == R_STAR && single_lead) {
      // The attempt at p tried the rest of the program after every end of the
      // run starting at p, and all failed; a start inside that run (or at its
      // end) would try a subset of the same ends. Go on after the run.
      const RunCache& rc = s.runs[0];
      const size_t run_end = lead.kind == K_ANY ? n : (rc.valid && rc.s <= p && p <= rc.e ? rc.e : p);
      if (run_end > p) p = run_end;
    }
  }
  return 0;
}
