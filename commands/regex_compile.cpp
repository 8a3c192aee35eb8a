// Regular-expression compiler of `ss`: pattern -> program of 32-bit words.
//
// One left-to-right pass over the pattern; every element writes one
// instruction (a class writes 65537 words and clears its bitmap), '*' and
// '\{...\}' modify the last instruction written. Cost: O(pattern length) plus
// 256 KB of bitmap per class. The program never grows past the buffer: room is
// checked before each instruction and before the final RX_END.
//
// The end of the pattern reads as the character 133 wherever the compiler is
// inside an element: '\' at the end is error 36, a class left open is 49, an
// interval left open is 16 (while reading a bound) or 45 (after its '\').
// A repetition of something that matches no character ('*' after a word
// boundary, an interval after a group mark, a word boundary, an anchor or a
// back-reference, or a second interval on one atom) is refused with 16.
//
// Tested by tests/ss/regex_compile_test.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/error.h"
#include "commands/regex.h"

uint32_t* regex_program = nullptr;
int regex_anchored = 0;

int regex_apl_error(int code) {
  switch (code) {
    case RXE_BOUND_TOO_BIG: return 10;
    case RXE_BOUND_DIGIT: return 240;
    case RXE_GROUP_NOT_CLOSED: return 241;
    case RXE_ESCAPE_END: return 242;
    case RXE_NO_PROGRAM: return 243;
    case RXE_GROUP: return 244;
    case RXE_TOO_MANY_GROUPS: return 10;
    case RXE_SECOND_COMMA: return 245;
    case RXE_INTERVAL_OPEN: return 246;
    case RXE_INTERVAL_ORDER: return 247;
    case RXE_CLASS: return 248;
    case RXE_PROGRAM_FULL: return 10;
    case RXE_CHAR_RANGE: return 249;
    default: return 10;
  }
}

void regex_error(int code) { ap_signal_error(regex_apl_error(code)); }

uint32_t regex_upper(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0x24B6 && c <= 0x24CF) return c - 9333;
  if (c == 0x2359) return 0x2206;
  return c;
}

uint32_t regex_lower(uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0x24B6 && c <= 0x24CF) return c - 9301;
  if (c == 0x2206) return 0x2359;
  return c;
}

uint32_t regex_circled(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c + 9301;
  if (c >= 'A' && c <= 'Z') return c + 9333;
  return c;
}

bool regex_is_word_char(uint32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= 0x24B6 && c <= 0x24CF);
}

void regex_class_set(uint32_t* bitmap, uint32_t c) {
  if (c > REGEX_MAX_CHAR) regex_error(RXE_CHAR_RANGE);
  bitmap[c >> 5] |= uint32_t(1) << (c & 31);
}

bool regex_class_test(const uint32_t* bitmap, uint32_t c) {
  if (c > REGEX_MAX_CHAR) regex_error(RXE_CHAR_RANGE);
  return (bitmap[c >> 5] >> (c & 31)) & 1;
}

void zero_words(uint32_t* first, uint32_t* last) {
  if (last > first) std::memset(first, 0, size_t(last - first) * sizeof(uint32_t));
}

namespace {

// Word ranges [first, last) of regex_program that may hold non-zero words;
// every word outside them is zero. A class bitmap then needs clearing only
// where an earlier program wrote, instead of all 256 KB on every compilation.
using WordRange = std::pair<size_t, size_t>;
std::vector<WordRange> program_dirty;

// Sorts and merges; past 4096 ranges they collapse into one (still true).
void normalise(std::vector<WordRange>& r) {
  std::sort(r.begin(), r.end());
  std::vector<WordRange> out;
  for (const WordRange& w : r) {
    if (w.first >= w.second) continue;
    if (!out.empty() && w.first <= out.back().second) out.back().second = std::max(out.back().second, w.second);
    else out.push_back(w);
  }
  if (out.size() > 4096) out = {{out.front().first, out.back().second}};
  r.swap(out);
}

// Zeroes the dirty words of [first, last) and drops that span from the list.
void clear_span(uint32_t* program, size_t first, size_t last) {
  std::vector<WordRange> keep;
  for (const WordRange& w : program_dirty) {
    const size_t lo = std::max(w.first, first), hi = std::min(w.second, last);
    if (lo >= hi) {
      keep.push_back(w);
      continue;
    }
    zero_words(program + lo, program + hi);
    if (w.first < lo) keep.push_back({w.first, lo});
    if (hi < w.second) keep.push_back({hi, w.second});
  }
  program_dirty.swap(keep);
}

}  // namespace

void regex_program_ensure() {
  if (regex_program) return;
  regex_program = static_cast<uint32_t*>(std::calloc(REGEX_PROGRAM_WORDS, sizeof(uint32_t)));
  if (!regex_program) ap_error10();
  program_dirty.clear();
}

void regex_program_release() {
  std::free(regex_program);
  regex_program = nullptr;
  program_dirty.clear();
}

namespace {

// A compile error: unwinds the compiler to regex_compile_checked.
struct CompileFailure {
  RegexError code;
  size_t offset;
};

class Compiler {
 public:
  Compiler(const uint32_t* pattern, size_t length, uint32_t* program, const uint32_t* program_end,
           bool fold)
      : pat_(pattern), len_(length), prog_(program),
        cap_(size_t(program_end - program)), fold_(fold), tracked_(program == regex_program) {}

  // The word ranges this compilation may have written non-zero, for the
  // module's list of dirty words (called after success or failure).
  void record_written() {
    if (!tracked_) return;
    close_class();
    program_dirty.push_back({segment_start_, out_});
    normalise(program_dirty);
  }

  // Compiles from `pos`; returns the number of words written.
  size_t run(size_t pos) {
    pos_ = pos;
    while (pos_ < len_) {
      const uint32_t c = pat_[pos_];
      if (c == REGEX_LINE_END) break;  // the rest of the pattern is ignored
      element(c);
    }
    room(1);
    prog_[out_++] = RX_END;
    if (opened_ != closed_) fail(RXE_GROUP);
    return out_;
  }

 private:
  [[noreturn]] void fail(RegexError code) { throw CompileFailure{code, pos_}; }

  // Room for `words` more words, else the buffer is full.
  void room(size_t words) {
    if (words > cap_ - out_) fail(RXE_PROGRAM_FULL);
  }

  // The character at `at`, or 133 past the pattern's end.
  uint32_t at(size_t at) const { return at < len_ ? pat_[at] : REGEX_LINE_END; }

  // Room for an instruction of `words` words with opcode `op`, which becomes
  // the last atom.
  void begin_atom(size_t words, uint32_t op) {
    room(words);
    last_atom_ = out_;
    last_op_ = op;
    has_atom_ = true;
  }

  void literal(uint32_t c) {
    begin_atom(2, fold_ ? RX_FOLDED_CHAR : RX_CHAR);
    prog_[out_++] = last_op_;
    prog_[out_++] = fold_ ? regex_upper(c) : c;
  }

  // A '*' or '\{' with nothing to repeat is written as a literal, but it is
  // never an atom itself: the last atom stays what it was, so '**' is two
  // literal stars and '\(**' two literals after the group mark.
  void literal_not_atom(uint32_t c) {
    room(2);
    prog_[out_++] = fold_ ? RX_FOLDED_CHAR : RX_CHAR;
    prog_[out_++] = fold_ ? regex_upper(c) : c;
  }

  void simple(uint32_t op, size_t operands, uint32_t operand = 0) {
    begin_atom(1 + operands, op);
    prog_[out_++] = op;
    if (operands) prog_[out_++] = operand;
  }

  // The unmodified opcode of the last atom (group marks are compared exactly:
  // RX_GROUP_OPEN has bit 1 set).
  uint32_t last_base() const { return last_op_; }

  void element(uint32_t c) {
    switch (c) {
      case '.':
        ++pos_;
        simple(RX_ANY, 0);
        return;
      case '*':
        star();
        return;
      case '$':
        ++pos_;
        if (at(pos_) == REGEX_LINE_END) simple(RX_END_ANCHOR, 0);  // last, or before 133
        else literal('$');
        return;
      case '[':
        ++pos_;
        char_class();
        return;
      case ']':
        fail(RXE_CLASS);
      case '\\':
        escape();
        return;
      default:
        ++pos_;
        literal(c);
        return;
    }
  }

  void star() {
    if (!has_atom_ || last_base() == RX_GROUP_OPEN || last_base() == RX_GROUP_CLOSE) {
      ++pos_;
      literal_not_atom('*');
      return;
    }
    const uint32_t base = last_base();
    if (base == RX_WORD_START || base == RX_WORD_END || base == RX_END_ANCHOR) fail(RXE_BOUND_DIGIT);
    prog_[last_atom_] |= RX_STAR;
    ++pos_;
  }

  void escape() {
    const size_t start = pos_;
    const uint32_t c = at(pos_ + 1);
    if (pos_ + 1 >= len_ || c == REGEX_LINE_END) {
      pos_ = start;
      fail(RXE_ESCAPE_END);
    }
    pos_ += 2;
    switch (c) {
      case '(':
        if (opened_ == REGEX_MAX_GROUPS) { pos_ = start; fail(RXE_TOO_MANY_GROUPS); }
        simple(RX_GROUP_OPEN, 1, opened_++);
        return;
      case ')':
        if (++closed_ != opened_) { pos_ = start; fail(RXE_GROUP); }
        simple(RX_GROUP_CLOSE, 1, closed_ - 1);
        return;
      case '<':
        simple(RX_WORD_START, 1, 0);
        return;
      case '>':
        simple(RX_WORD_END, 0);
        return;
      case 'N':
        literal(REGEX_LINE_END);
        return;
      case '{':
        pos_ = start;
        interval();
        return;
      default:
        break;
    }
    if (c >= '1' && c <= '9') {
      const uint32_t group = c - '1';
      if (closed_ < group + 1) { pos_ = start; fail(RXE_GROUP_NOT_CLOSED); }
      simple(RX_BACKREF, 1, group);
      return;
    }
    literal(c);
  }

  // One interval bound: digits up to the next '\' or ','; the end of the
  // pattern reads as a non-digit.
  uint32_t bound() {
    const size_t first = pos_;
    uint32_t value = 0;
    for (;;) {
      const uint32_t c = at(pos_);
      if (pos_ < len_ && (c == '\\' || c == ',')) break;
      if (c < '0' || c > '9') fail(RXE_BOUND_DIGIT);
      if (value <= 255) value = value * 10 + (c - '0');
      ++pos_;
    }
    if (pos_ == first) fail(RXE_BOUND_DIGIT);
    if (value > 255) { pos_ = first; fail(RXE_BOUND_TOO_BIG); }
    return value;
  }

  void interval() {
    // pos_ is at the '\' of '\{'.
    if (!has_atom_) {
      pos_ += 2;
      literal_not_atom('{');
      return;
    }
    const uint32_t op = prog_[last_atom_];
    const uint32_t base = last_op_;
    const bool repeatable = base == RX_CHAR || base == RX_FOLDED_CHAR || base == RX_ANY || base == RX_CLASS;
    if (!repeatable || (op & RX_REPEAT_MASK) == RX_INTERVAL) fail(RXE_BOUND_DIGIT);
    room(2);
    pos_ += 2;
    const uint32_t min = bound();
    uint32_t max = min;
    if (at(pos_) == ',' && pos_ < len_) {
      ++pos_;
      if (pos_ < len_ && pat_[pos_] == ',') fail(RXE_SECOND_COMMA);
      if (pos_ < len_ && pat_[pos_] == '\\') {
        max = REGEX_UNBOUNDED;
      } else {
        max = bound();
        if (pat_[pos_] == ',') fail(RXE_SECOND_COMMA);
      }
    }
    // At the '\' that must begin '\}'.
    if (at(pos_ + 1) != '}' || pos_ + 1 >= len_) fail(RXE_INTERVAL_OPEN);
    pos_ += 2;
    if (max < min) fail(RXE_INTERVAL_ORDER);
    prog_[last_atom_] = op | RX_INTERVAL;
    prog_[out_++] = min;
    prog_[out_++] = max;
  }

  void add_member(uint32_t* bitmap, uint32_t c) {
    if (c > REGEX_MAX_CHAR) fail(RXE_CHAR_RANGE);
    if (!fold_) {
      note_bits(c, c);
      regex_class_set(bitmap, c);
      return;
    }
    const uint32_t lower = regex_lower(c), upper = regex_upper(c), circled = regex_circled(c);
    note_bits(lower, lower);
    note_bits(upper, upper);
    note_bits(circled, circled);
    regex_class_set(bitmap, lower);
    regex_class_set(bitmap, upper);
    regex_class_set(bitmap, circled);  // c itself when not a letter
  }

  // Sets the bits of lo..hi (both at most 0x1FFFFF).
  static void set_span(uint32_t* bitmap, uint32_t lo, uint32_t hi) {
    while (lo <= hi && (lo & 31)) { bitmap[lo >> 5] |= uint32_t(1) << (lo & 31); ++lo; }
    while (lo + 31 <= hi && lo <= hi) { bitmap[lo >> 5] = 0xFFFFFFFFu; lo += 32; }
    while (lo <= hi) { bitmap[lo >> 5] |= uint32_t(1) << (lo & 31); ++lo; }
  }

  // Records the words written so far and the set words of the class in hand.
  void close_class() {
    if (!in_class_) return;
    in_class_ = false;
    if (class_lo_ <= class_hi_) program_dirty.push_back({bitmap_at_ + class_lo_, bitmap_at_ + class_hi_ + 1});
  }

  void note_bits(uint32_t lo, uint32_t hi) {
    class_lo_ = std::min(class_lo_, size_t(lo >> 5));
    class_hi_ = std::max(class_hi_, size_t(hi >> 5));
  }

  void char_class() {
    // pos_ is just after '['.
    const size_t open = pos_ - 1;
    if (REGEX_CLASS_WORDS + 1 > cap_ - out_) { pos_ = open; fail(RXE_PROGRAM_FULL); }
    begin_atom(REGEX_CLASS_WORDS + 1, RX_CLASS);
    prog_[out_++] = RX_CLASS;
    uint32_t* bitmap = prog_ + out_;
    if (tracked_) {
      // The words before the bitmap are this program's; the bitmap is cleared
      // where earlier programs left words and then tracked bit by bit.
      program_dirty.push_back({segment_start_, out_});
      clear_span(prog_, out_, out_ + REGEX_CLASS_WORDS);
      bitmap_at_ = out_;
      class_lo_ = SIZE_MAX;
      class_hi_ = 0;
      in_class_ = true;
      segment_start_ = out_ + REGEX_CLASS_WORDS;
    } else {
      zero_words(bitmap, bitmap + REGEX_CLASS_WORDS);
    }
    out_ += REGEX_CLASS_WORDS;

    bool negated = false;
    if (pos_ < len_ && pat_[pos_] == REGEX_ANCHOR_CHAR) {
      negated = true;
      ++pos_;
    }
    bool have_prev = false;  // a member precedes: a '-' now makes a range
    uint32_t prev = 0;
    bool ended = false;
    if (pos_ < len_ && pat_[pos_] == ']') {
      bool later = false;
      for (size_t i = pos_ + 1; i < len_ && !later; ++i) later = pat_[i] == ']';
      ++pos_;
      if (later) {
        add_member(bitmap, ']');
      } else {
        ended = true;  // an empty class
      }
    }
    while (!ended) {
      if (pos_ >= len_) fail(RXE_CLASS);
      const uint32_t c = pat_[pos_];
      if (c == ']') { ++pos_; break; }
      if (c == 0 || c == REGEX_LINE_END) fail(RXE_CLASS);
      if (c == '-' && have_prev) {
        const uint32_t hi = at(pos_ + 1);
        if (pos_ + 1 < len_ && hi == ']') {
          add_member(bitmap, '-');
          pos_ += 2;
          break;
        }
        if (pos_ + 1 >= len_ || hi == 0 || hi == REGEX_LINE_END) { ++pos_; fail(RXE_CLASS); }
        ++pos_;
        if (hi > REGEX_MAX_CHAR) fail(RXE_CHAR_RANGE);
        if (prev < hi) {
          note_bits(prev, hi - 1);
          set_span(bitmap, prev, hi - 1);  // inside the range: not folded
        }
        add_member(bitmap, hi);
        prev = hi;
        ++pos_;
        continue;
      }
      add_member(bitmap, c);
      prev = c;
      have_prev = true;
      ++pos_;
    }
    if (negated) {
      note_bits(0, REGEX_MAX_CHAR);
      for (uint32_t i = 0; i < REGEX_CLASS_WORDS; ++i) bitmap[i] = ~bitmap[i];
      bitmap[0] &= 0xFE;
    }
    if (tracked_) close_class();
  }

  const uint32_t* pat_;
  size_t len_;
  uint32_t* prog_;
  size_t cap_;
  bool fold_;
  size_t pos_ = 0;
  size_t out_ = 0;
  size_t last_atom_ = 0;
  uint32_t last_op_ = 0;
  bool tracked_;              // compiling into regex_program: keep its dirty list
  size_t segment_start_ = 0;  // first word not yet recorded as written
  bool in_class_ = false;
  size_t bitmap_at_ = 0, class_lo_ = 0, class_hi_ = 0;
  bool has_atom_ = false;
  uint32_t opened_ = 0;
  uint32_t closed_ = 0;
};

}  // namespace

RegexCompileResult regex_compile_checked(const uint32_t* pattern, uint32_t* program,
                                         const uint32_t* program_end, size_t length, int fold) {
  if (length == 0 || pattern[0] == REGEX_LINE_END) {
    if (program && program < program_end && program[0] != 0) return {RXE_NONE, 0, 0};
    return {RXE_NO_PROGRAM, 0, 0};
  }
  const int old_anchored = regex_anchored;
  size_t start = 0;
  if (pattern[0] == REGEX_ANCHOR_CHAR) {
    regex_anchored = 1;
    start = 1;
  } else {
    regex_anchored = 0;
  }
  Compiler compiler(pattern, length, program, program_end, fold != 0);
  try {
    const size_t words = compiler.run(start);
    compiler.record_written();
    return {RXE_NONE, 0, words};
  } catch (const CompileFailure& f) {
    compiler.record_written();
    program[0] = 0;  // no partial program survives for a later empty pattern
    regex_anchored = old_anchored;
    return {f.code, f.offset, 0};
  } catch (...) {
    compiler.record_written();
    program[0] = 0;
    regex_anchored = old_anchored;
    throw;
  }
}

void regex_compile(const uint32_t* pattern, uint32_t* program, const uint32_t* program_end,
                   size_t length, int fold) {
  const RegexCompileResult r = regex_compile_checked(pattern, program, program_end, length, fold);
  if (r.code != RXE_NONE) regex_error(r.code);
}
