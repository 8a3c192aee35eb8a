// Memory of failed matcher states whose outcome depends on group text, used
// by the ss matcher for patterns with back-references.
//
// A state is (instruction, text position) plus, for every group that a later
// back-reference reads, the group's text so far: t[start, end) for a closed
// group, t[start, position) for a group still open. Two states with the same
// instruction, position and group texts have the same future, wherever in the
// text those group texts were found, so they are keyed by text, not by where
// the group started: '\(a*\)a*a*a*\1b' on a run of a's then has a number of
// distinct states quadratic in the text length instead of quartic.
//
// Group texts are compared through a polynomial hash modulo 2^61 - 1 over the
// text's prefixes (computed once per search, 16 bytes per character) and then
// character by character, so a hash collision costs time, never a wrong
// answer. Texts longer than kContentKeyLimit characters are keyed by the
// groups' positions instead (same answers, more states).
//
// The table is open addressing with linear probing over fixed-width slots:
// no allocation per state. It starts small, doubles while at most half full,
// and stops growing at kBudgetBytes; once full, further failures are not
// remembered (the matcher only tries those states again).
//
// Tested through the matcher by tests/ss/regex_match_test.cpp (agreement with
// the reference matcher on back-reference patterns) and
// tests/ss/regex_failed_states_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class RegexFailedStates {
 public:
  static constexpr size_t kMaxGroups = 9;
  static constexpr size_t kBudgetBytes = size_t(256) << 20;    // the slot table
  static constexpr size_t kContentKeyLimit = size_t(1) << 22;  // characters

  // One group's text in a key: where it was found and how long it is.
  struct GroupText {
    uint32_t start;
    uint32_t length;
  };

  // Prepares for a search of text[0..length) in which a key holds at most
  // `max_groups` group texts. Memory: the prefix hashes (content keys only)
  // and a first table of a few KB.
  void init(const uint32_t* text, size_t length, size_t max_groups);

  // Whether the state was recorded as failed. `groups` has `count` entries,
  // in a fixed order for each instruction.
  bool contains(uint32_t inst, uint32_t position, const GroupText* groups, size_t count) const;
  // Records the state as failed (nothing when the table is full).
  void insert(uint32_t inst, uint32_t position, const GroupText* groups, size_t count);

  size_t size() const { return used_; }
  size_t capacity() const { return capacity_; }
  bool keyed_by_content() const { return by_content_; }

 private:
  uint64_t hash_of(uint32_t inst, uint32_t position, const GroupText* groups, size_t count) const;
  bool same(const uint32_t* slot, uint32_t inst, uint32_t position, const GroupText* groups,
            size_t count) const;
  void grow();
  void place(const uint32_t* key, uint64_t hash);

  const uint32_t* text_ = nullptr;
  size_t length_ = 0;
  bool by_content_ = false;
  std::vector<uint64_t> prefix_;  // hash of text[0..k)
  std::vector<uint64_t> power_;   // base^k
  size_t width_ = 0;              // words per slot: hash (2), inst, position, count, 2 per group
  size_t capacity_ = 0;           // slots, a power of two
  size_t used_ = 0;
  std::vector<uint32_t> slots_;   // word 2 of an empty slot is kEmpty
};
