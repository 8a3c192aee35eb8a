// See reference_matcher.h.
#include "tests/ss/reference_matcher.h"

#include "commands/regex.h"

namespace {

// Thrown from any depth of recursion in Ref and turned into an error number by reference_ss.
struct Raise {
  int apl;
};

// Group bounds are not rolled back when a branch fails. That is harmless because the compiler
// rejects a back-reference to an unclosed group, so every path to one has passed both marks and
// set them anew.
struct Ref {
  const uint32_t* t;
  size_t n;
  size_t match_end = 0;
  size_t gs[9] = {}, ge[9] = {};

  // The low two bits of op say how the atom repeats (0 once, 1 star, 3 interval), so masking them
  // lets 4, 5 and 7 share one test. Folded operands were stored already folded, so only the text
  // character is folded here.
  bool one(uint32_t op, const uint32_t* operand, uint32_t c) const {
    switch (op & ~3u) {
      case RX_CHAR: return c == operand[0];
      case RX_FOLDED_CHAR: return regex_upper(c) == operand[0];
      case RX_ANY: return true;
      default:  // class
        // The bitmap has 65536 words of 32 bits and ends at 0x1FFFFF. The raise happens only when
        // a class is actually tested against such a character.
        if (c > 0x1FFFFF) throw Raise{249};
        return (operand[c / 32] >> (c % 32)) & 1;
    }
  }

  static size_t operand_words(uint32_t base) {
    switch (base) {
      case RX_CHAR: case RX_FOLDED_CHAR: return 1;
      case RX_CLASS: return 65536;
      default: return 0;
    }
  }

  // Single steps loop in place, and each repetition calls advance on the rest of the program for
  // every length it may take, longest first. The first path to reach RX_END wins and sets
  // match_end.
  bool advance(const uint32_t* pc, size_t p) {
    for (;;) {
      const uint32_t op = *pc;
      const bool end = p >= n;
      switch (op) {
        case RX_CHAR: case RX_FOLDED_CHAR: case RX_ANY: case RX_CLASS:
          if (end || !one(op, pc + 1, t[p])) return false;
          ++p;
          pc += 1 + operand_words(op);
          continue;
        case RX_END_ANCHOR:
          if (!end) return false;
          ++pc;
          continue;
        case RX_END:
          match_end = p;
          return true;
        case RX_GROUP_OPEN:
          if (end) return false;
          gs[pc[1]] = p;
          pc += 2;
          continue;
        case RX_GROUP_CLOSE:
          // Group marks fail at the end of the text, so \(a\) does not match the text a: the
          // closing mark is reached at position 1, which is the end.
          if (end) return false;
          ge[pc[1]] = p;
          pc += 2;
          continue;
        case RX_BACKREF: {
          if (end) return false;
          // The copy is compared without folding, even in a case-insensitive program. An empty
          // group matches here, but not at the end of the text.
          const size_t len = ge[pc[1]] - gs[pc[1]];
          for (size_t k = 0; k < len; ++k)
            if (p + k >= n || t[p + k] != t[gs[pc[1]] + k]) return false;
          p += len;
          pc += 2;
          continue;
        }
        case RX_WORD_START:
          if (end) return false;
          // Only the preceding character is examined; the current one need not be a word
          // character.
          if (p != 0 && regex_is_word_char(t[p - 1])) return false;
          pc += 2;
          continue;
        case RX_WORD_END:
          if (!end && regex_is_word_char(t[p])) return false;
          ++pc;
          continue;
        case RX_CHAR | 1: case RX_FOLDED_CHAR | 1: case RX_ANY | 1: case RX_CLASS | 1: {
          const uint32_t* rest = pc + 1 + operand_words(op & ~3u);
          size_t q = p;
          while (q < n && one(op, pc + 1, t[q])) ++q;
          // Counting down from q + 1 lets the loop try p itself without wrapping below zero when p
          // is 0. For a*ab on aaab, q is 3; the rest fails there and matches from 2.
          for (size_t r = q + 1; r-- > p;)
            if (advance(rest, r)) return true;
          return false;
        }
        case RX_BACKREF | 1: {
          const size_t g = pc[1], len = ge[g] - gs[g];
          const uint32_t* rest = pc + 2;
          // An empty group would never move q, and the loop below would not end.
          if (len == 0) return advance(rest, p);
          size_t q = p;
          for (;;) {
            bool whole = q + len <= n;
            for (size_t k = 0; whole && k < len; ++k) whole = t[q + k] == t[gs[g] + k];
            if (!whole) break;
            q += len;
          }
          // Gives back whole copies only. With p 2, len 2 and q 6 it tries 6, 4 and 2, and the
          // test before the subtraction stops it going below p.
          for (size_t r = q;; r -= len) {
            if (advance(rest, r)) return true;
            if (r < p + len) return false;
          }
        }
        case RX_CHAR | 3: case RX_FOLDED_CHAR | 3: case RX_ANY | 3: case RX_CLASS | 3: {
          // Unlike the star, an interval fails at the end of the text even when its minimum is 0.
          if (end) return false;
          const uint32_t* pair = pc + 1 + operand_words(op & ~3u);
          const uint32_t* rest = pair + 2;
          const size_t min = pair[0];
          // An upper bound of 255 means open-ended, cut here at 20000 beyond the minimum; 2,5
          // gives 3 extra.
          const size_t extra = pair[1] == 255 ? 20000 : pair[1] - pair[0];
          size_t q = p;
          for (size_t k = 0; k < min; ++k) {
            if (q >= n || !one(op, pc + 1, t[q])) return false;
            ++q;
          }
          const size_t floor = q;
          for (size_t k = 0; k < extra && q < n && one(op, pc + 1, t[q]); ++k) ++q;
          for (size_t r = q + 1; r-- > floor;)
            if (advance(rest, r)) return true;
          return false;
        }
        default:
          ++pc;  // an unknown word is skipped
          continue;
      }
    }
  }
};

}  // namespace

ReferenceOutcome reference_ss(const uint32_t* program, bool anchored, const std::u32string& text,
                              const std::u32string* replacement) {
  ReferenceOutcome out;
  Ref ref{reinterpret_cast<const uint32_t*>(text.data()), text.size()};
  size_t match_start = 0;
  auto step = [&](size_t first) -> bool {
    if (anchored) {
      match_start = first;
      return ref.advance(program, first);
    }
    // The end of the text is tried as a start too, so that patterns matching nothing can succeed
    // there.
    for (size_t p = first; p <= ref.n; ++p) {
      if (ref.advance(program, p)) {
        match_start = p;
        return true;
      }
    }
    return false;
  };
  size_t tail = 0;
  auto record = [&](size_t u, size_t m) {
    if (replacement) {
      out.replaced += text.substr(tail, u - tail);
      // A match starting at the end of the text is not listed in search mode, though replace mode
      // still inserts the replacement there.
      out.replaced += *replacement;
    } else if (u < text.size()) {
      out.starts.push_back(u);
    }
    tail = m;
  };
  try {
    if (step(0)) {
      size_t u = match_start, m = ref.match_end;
      for (;;) {
        const bool found = step(m);
        // A match is recorded only after the next one is looked for. An empty match is found again
        // at the same start and ends the loop unrecorded: a* on aab records 0 to 2, then drops the
        // empty match at 2. An anchored match is recorded even when empty.
        if (found && !anchored && match_start == u) break;
        record(u, m);
        if (!found || anchored) break;
        u = match_start;
        m = ref.match_end;
      }
    }
  } catch (const Raise& r) {
    out.error = r.apl;
    return out;
  }
  // Without any recorded match tail is still 0, so the text comes back unchanged.
  if (replacement) out.replaced += text.substr(tail);
  return out;
}
