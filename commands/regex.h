// Regular-expression engine behind `ss`: compiler, program format and matcher.
//
// SYNTAX (patterns are four-byte characters)
//   c        any other character matches itself
//   .        any one character
//   [...]    one character of a class; U+2227 first negates it; a ']' first is a
//            member when another ']' follows; 'l-c' is a range; a '-' first or
//            last is a member. A negated class never matches 0 or 8..31.
//   x*       zero or more of the atom x (greedy); '*' first, or right after a
//            group mark, is a literal '*'
//   x\{m\}  x\{m,\}  x\{m,n\}   intervals, bounds 0..255; a max of 255 means
//            "no bound" (at most 20000 repetitions beyond the minimum); '\{'
//            with no atom before it is a literal '{'
//            A literal '*' or '{' written this way is never an atom itself: a
//            following '*' or interval sees the atom before it ('**' is two
//            literal stars, '*\{2\}' the literals '*{2}').
//   \( \)    a group (at most 9, never nested); \1..\9 the text a closed group
//            matched
//   \< \>    start and end of a word (word characters: 0-9 A-Z a-z U+24B6..U+24CF)
//   U+2227 first   anchors the pattern at the start of the search
//   $ last   the end of the text; anywhere else a literal '$'
//   \N       the character 133; a 133 in the pattern ends it
//   \c       any other escaped character is literal (\. \* \[ \$ \\ \})
// In case-insensitive mode letters fold with their capitals and with the
// circled capitals U+24B6..U+24CF, and U+2206 folds with U+2359.
//
// PROGRAM FORMAT: 32-bit words; an opcode word followed by its operands (table
// below). Bit 0 of an opcode marks '*' (opcode | 1); bits 0 and 1 mark an
// interval (opcode | 3) with two words {min, max} after the operands. Example:
// 'ab*c' compiles to 4 97 5 98 4 99 22.
//
// ERRORS are values (`RegexError`) carried with the pattern offset where they
// arose; `regex_error` turns one into its APL error number at the boundary. A
// compilation that fails leaves no reusable program (word 0 of the buffer is 0,
// so a later empty pattern raises 243) and `regex_anchored` as it was.
//
// MATCHING (`regex_step`, `regex_advance`) is a backtracking search with the
// greedy order of the classic recursive matcher, run on an explicit stack whose
// depth is bounded by the number of repeated atoms. It remembers which
// (instruction, position) states already failed, so a search without
// back-references costs O(text length x program length) in the usual case
// instead of growing exponentially; a state that a later back-reference makes
// depend on group positions is remembered together with those positions
// (polynomial, not exponential, but of higher degree).
//
// THREADS: none of this is re-entrant; the program buffer and the anchoring
// flag are module-level, as the single-threaded auxiliary processor allows.
//
// Tested by tests/ss/ (regex_compile_test, regex_match_test, ss_command_test,
// the random comparison with the reference matcher, the fuzz regressions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// ---- Opcodes -----------------------------------------------------------------
enum RegexOpcode : uint32_t {
  RX_GROUP_OPEN = 2,      // operand: group 0-8
  RX_CHAR = 4,            // operand: character
  RX_ANY = 8,             // no operand
  RX_CLASS = 12,          // operand: 65536-word bitmap of 2^21 bits
  RX_END_ANCHOR = 20,     // no operand
  RX_END = 22,            // no operand
  RX_GROUP_CLOSE = 24,    // operand: group
  RX_BACKREF = 36,        // operand: group 0-8
  RX_WORD_START = 40,     // one operand word, written as 0
  RX_WORD_END = 44,       // no operand
  RX_FOLDED_CHAR = 48,    // operand: regex_upper of the character
};
constexpr uint32_t RX_STAR = 1;         // opcode | 1: zero or more
constexpr uint32_t RX_INTERVAL = 3;     // opcode | 3: {min, max} follow the operands
constexpr uint32_t RX_REPEAT_MASK = 3;

constexpr uint32_t REGEX_PROGRAM_WORDS = 0x200000;    // 8 MB
constexpr uint32_t REGEX_CLASS_WORDS = 65536;         // 2^21 bits
constexpr uint32_t REGEX_MAX_CHAR = 0x1FFFFF;         // highest class member
constexpr uint32_t REGEX_MAX_GROUPS = 9;
constexpr uint32_t REGEX_UNBOUNDED = 255;             // interval max meaning "no bound"
constexpr uint32_t REGEX_UNBOUNDED_EXTRA = 20000;     // repetitions allowed beyond min then
constexpr uint32_t REGEX_LINE_END = 133;              // ends a pattern; '\N'
constexpr uint32_t REGEX_ANCHOR_CHAR = 0x2227;

// ---- Error codes (value -> APL error by regex_error) ---------------------------
enum RegexError : int {
  RXE_NONE = 0,
  RXE_BOUND_TOO_BIG = 11,     // interval bound above 255               -> 10
  RXE_BOUND_DIGIT = 16,       // non-digit where a bound digit belongs;
                              // also a repetition of something that matches no
                              // character ('\<*', '\(\{2\}', '\1\{2\}', a second
                              // interval on one atom)                   -> 240
  RXE_GROUP_NOT_CLOSED = 25,  // '\n' before group n is closed          -> 241
  RXE_ESCAPE_END = 36,        // '\' before 133 or at the pattern's end  -> 242
  RXE_NO_PROGRAM = 41,        // empty pattern and no earlier program    -> 243
  RXE_GROUP = 42,             // unbalanced or nested groups             -> 244
  RXE_TOO_MANY_GROUPS = 43,   // a tenth '\('                            -> 10
  RXE_SECOND_COMMA = 44,      // '\{1,2,3\}'                             -> 245
  RXE_INTERVAL_OPEN = 45,     // interval not closed by '\}'             -> 246
  RXE_INTERVAL_ORDER = 46,    // max below min                           -> 247
  RXE_CLASS = 49,             // ']' outside a class; a class meeting 0,
                              // 133 or the pattern's end               -> 248
  RXE_PROGRAM_FULL = 50,      // program buffer full                     -> 10
  RXE_CHAR_RANGE = 51,        // class member or tested text character
                              // above 0x1FFFFF                          -> 249
};

// APL error number of a compile or match error code.
int regex_apl_error(int code);
// Raises that APL error through ap_signal_error; does not return.
[[noreturn]] void regex_error(int code);

// ---- Case folding ------------------------------------------------------------
uint32_t regex_upper(uint32_t c);    // a-z, U+24B6..U+24CF -> A-Z; U+2359 -> U+2206
uint32_t regex_lower(uint32_t c);    // A-Z, U+24B6..U+24CF -> a-z; U+2206 -> U+2359
uint32_t regex_circled(uint32_t c);  // a-z, A-Z -> U+24B6..U+24CF
bool regex_is_word_char(uint32_t c); // 0-9 A-Z a-z U+24B6..U+24CF

// ---- Class bitmaps (character c is bit c mod 32 of word c / 32) --------------
void regex_class_set(uint32_t* bitmap, uint32_t c);       // > 0x1FFFFF raises 249
bool regex_class_test(const uint32_t* bitmap, uint32_t c);  // > 0x1FFFFF raises 249

// ---- Program buffer and compiler ----------------------------------------------
// The module-level program buffer (null before the first `ss`) and anchoring.
extern uint32_t* regex_program;
extern int regex_anchored;

// Allocates and zeroes `regex_program` on first use (error 10 on failure).
void regex_program_ensure();
// Frees it (the command loop does this when it ends); the next use starts afresh.
void regex_program_release();

struct RegexCompileResult {
  RegexError code;   // RXE_NONE on success
  size_t offset;     // pattern offset where the error arose
  size_t words;      // words written on success (RX_END included)
};

// Compiles pattern[0..length) into program[0..program_end). `fold` selects the
// case-insensitive form. An empty pattern (or one starting with 133) keeps the
// previous program when word 0 is non-zero. On failure word 0 is set to 0 and
// `regex_anchored` keeps its old value.
RegexCompileResult regex_compile_checked(const uint32_t* pattern, uint32_t* program,
                                         const uint32_t* program_end, size_t length, int fold);
// The same, raising the error's APL number on failure.
void regex_compile(const uint32_t* pattern, uint32_t* program, const uint32_t* program_end,
                   size_t length, int fold);

// ---- Matcher -------------------------------------------------------------------
// One search over one text with one program. Positions are indices into the
// text; the end position is the text's length. Match results are left in
// `match_start` / `match_end`, group positions in `group_start` / `group_end`.
struct RegexSearch;  // defined in regex_match.cpp

struct RegexMatchState {
  const uint32_t* text = nullptr;   // text_start
  size_t length = 0;
  size_t match_start = 0;
  size_t match_end = 0;
  size_t group_start[REGEX_MAX_GROUPS] = {};
  size_t group_end[REGEX_MAX_GROUPS] = {};
  RegexSearch* search = nullptr;    // decoded program, backtracking stack, memo
};

// Prepares a search of text[0..length) with `program` (which must end with
// RX_END, as every compiled program does). Must be paired with regex_search_end.
void regex_search_begin(RegexMatchState& st, const uint32_t* text, size_t length,
                        const uint32_t* program, const uint32_t* program_end);
void regex_search_end(RegexMatchState& st);

// RAII pairing of the two calls above.
class RegexSearchScope {
 public:
  RegexSearchScope(RegexMatchState& st, const uint32_t* text, size_t length,
                   const uint32_t* program, const uint32_t* program_end)
      : st_(st) {
    regex_search_begin(st, text, length, program, program_end);
  }
  ~RegexSearchScope() { regex_search_end(st_); }
  RegexSearchScope(const RegexSearchScope&) = delete;
  RegexSearchScope& operator=(const RegexSearchScope&) = delete;

 private:
  RegexMatchState& st_;
};

// First match starting at a position from `first` to the end position (only at
// `first` when anchored). Sets match_start and match_end; 1 found, 0 not.
int regex_step(RegexMatchState& st, size_t first);
// 1 when the program matches at `position` (match_end set), else 0. A text
// character above 0x1FFFFF tested against a class raises 249.
int regex_advance(RegexMatchState& st, size_t position);

// Called every kRegexPollSteps steps of a search (a step: one instruction
// tried, or one remembered state looked up), so that a long search can be
// abandoned: the hook may raise, and the search's memory is released by its
// RegexSearchScope. Null: no call. By default it is the channel's poll of
// codes from the parent (chan_poll_code), so an interrupt ends a long search.
extern void (*regex_poll_hook)();
constexpr uint32_t kRegexPollSteps = 1u << 16;

// Interval counters as the matcher loads them from {min, max}.
extern uint32_t regex_interval_min_left;
extern uint32_t regex_interval_extra_left;
void regex_set_interval(const uint32_t* pair);

// Small helpers of the module.
int regex_equal_run(const uint32_t* a, const uint32_t* b, size_t n);
void zero_words(uint32_t* first, uint32_t* last);
void* checked_malloc(size_t n);               // failure raises 10
void* checked_realloc(void* p, size_t n);     // failure raises 10
