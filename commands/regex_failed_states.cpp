// See regex_failed_states.h.
#include "commands/regex_failed_states.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Keeps the failed matcher states as a hash set in one flat array of 32-bit words. init fixes the
// slot width and empties the set for a new search; the text must stay in place afterwards, because
// slots hold offsets into it. insert and contains both hash through hash_of, and same then decides
// whether two keys are equal. Zero capacity turns the set off: contains answers false and insert
// does nothing.
constexpr uint64_t kPrime = (uint64_t(1) << 61) - 1;
constexpr uint64_t kBase = 0x1F3D5B79A2C4E68Bull % kPrime;  // any base away from 0 and 1
constexpr uint32_t kEmpty = UINT32_MAX;                      // no instruction has this index
constexpr size_t kFirstCapacity = 1024;

// Needs a and b below kPrime. As 2^61 is 1 modulo kPrime, the product's high bits are added to its
// low 61; the sum is below 2 * kPrime, so one subtraction is enough.
uint64_t mul_mod(uint64_t a, uint64_t b) {
  const unsigned __int128 p = (unsigned __int128)a * b;
  uint64_t r = uint64_t(p & kPrime) + uint64_t(p >> 61);
  if (r >= kPrime) r -= kPrime;
  return r;
}

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 31);
}

}  // namespace

void RegexFailedStates::init(const uint32_t* text, size_t length, size_t max_groups) {
  text_ = text;
  length_ = length;
  prefix_.clear();
  power_.clear();
  slots_.clear();
  capacity_ = used_ = 0;
  width_ = 5 + 2 * std::min(max_groups, kMaxGroups);
  if (length >= kEmpty) return;  // positions are kept in 32 bits: remember nothing
  by_content_ = max_groups && length <= kContentKeyLimit;
  try {
    if (by_content_) {
      prefix_.resize(length + 1);
      power_.resize(length + 1);
      prefix_[0] = 0;
      power_[0] = 1;
      for (size_t k = 0; k < length; ++k) {
        // The + 1 makes a zero character change the hash of an empty prefix.
        const uint64_t h = mul_mod(prefix_[k], kBase) + uint64_t(text[k]) + 1;
        prefix_[k + 1] = h >= kPrime ? h - kPrime : h;
        power_[k + 1] = mul_mod(power_[k], kBase);
      }
    }
  } catch (const std::bad_alloc&) {
    prefix_ = {};
    power_ = {};
    by_content_ = false;  // same answers, keyed by position
  }
  try {
    slots_.assign(kFirstCapacity * width_, 0);
  } catch (const std::bad_alloc&) {
    return;  // remember nothing
  }
  capacity_ = kFirstCapacity;
  // Zero is a valid instruction index, so zeroed slots must be marked empty explicitly.
  for (size_t s = 0; s < capacity_; ++s) slots_[s * width_ + 2] = kEmpty;
}

uint64_t RegexFailedStates::hash_of(uint32_t inst, uint32_t position, const GroupText* groups,
                                    size_t count) const {
  uint64_t h = mix(mix(0, inst), position);
  for (size_t g = 0; g < count; ++g) {
    uint64_t v = groups[g].start;
    if (by_content_) {
      const size_t s = groups[g].start, e = s + groups[g].length;
      const uint64_t sub = mul_mod(prefix_[s], power_[e - s]);
      // Removes the part before s, adding kPrime when the difference would be negative. For s = 1,
      // e = 2, prefix_[2] is (t[0] + 1) * kBase + t[1] + 1 and sub is (t[0] + 1) * kBase, leaving
      // t[1] + 1 wherever that character stands.
      v = prefix_[e] >= sub ? prefix_[e] - sub : prefix_[e] + kPrime - sub;
    }
    h = mix(mix(h, v), groups[g].length);
  }
  return h;
}

bool RegexFailedStates::same(const uint32_t* slot, uint32_t inst, uint32_t position,
                             const GroupText* groups, size_t count) const {
  if (slot[2] != inst || slot[3] != position || slot[4] != count) return false;
  for (size_t g = 0; g < count; ++g) {
    const uint32_t start = slot[5 + 2 * g], length = slot[6 + 2 * g];
    if (length != groups[g].length) return false;
    if (start == groups[g].start) continue;
    if (!by_content_ || std::memcmp(text_ + start, text_ + groups[g].start, size_t(length) * 4) != 0)
      return false;
  }
  return true;
}

bool RegexFailedStates::contains(uint32_t inst, uint32_t position, const GroupText* groups,
                                 size_t count) const {
  if (capacity_ == 0) return false;
  const uint64_t h = hash_of(inst, position, groups, count);
  const uint32_t lo = uint32_t(h), hi = uint32_t(h >> 32);
  for (size_t s = h & (capacity_ - 1);; s = (s + 1) & (capacity_ - 1)) {
    const uint32_t* slot = &slots_[s * width_];
    // Slots are not freed singly, so an empty one ends the probe chain. insert leaves at least a
    // quarter of them empty, which guarantees the loop stops.
    if (slot[2] == kEmpty) return false;
    if (slot[0] == lo && slot[1] == hi && same(slot, inst, position, groups, count)) return true;
  }
}

void RegexFailedStates::place(const uint32_t* key, uint64_t hash) {
  for (size_t s = hash & (capacity_ - 1);; s = (s + 1) & (capacity_ - 1)) {
    uint32_t* slot = &slots_[s * width_];
    if (slot[2] == kEmpty) {
      std::memcpy(slot, key, width_ * sizeof(uint32_t));
      ++used_;
      return;
    }
  }
}

void RegexFailedStates::grow() {
  std::vector<uint32_t> fresh(2 * capacity_ * width_, 0);  // may throw: nothing changed then
  std::swap(fresh, slots_);
  const size_t old_capacity = capacity_;
  capacity_ *= 2;
  used_ = 0;
  for (size_t s = 0; s < capacity_; ++s) slots_[s * width_ + 2] = kEmpty;
  // After the swap, fresh holds the old slots. Their stored hashes are reused, so no group text is
  // hashed again.
  for (size_t s = 0; s < old_capacity; ++s) {
    const uint32_t* slot = &fresh[s * width_];
    if (slot[2] != kEmpty) place(slot, uint64_t(slot[0]) | uint64_t(slot[1]) << 32);
  }
}

void RegexFailedStates::insert(uint32_t inst, uint32_t position, const GroupText* groups,
                               size_t count) {
  if (capacity_ == 0 || count > (width_ - 5) / 2) return;
  if (2 * (used_ + 1) > capacity_) {
    // With one group a slot is 28 bytes: the table stops at 2^23 slots and takes 6291456 states,
    // three quarters of them.
    if (2 * capacity_ * width_ * sizeof(uint32_t) <= kBudgetBytes) {
      try {
        grow();
      } catch (const std::bad_alloc&) {
        // Keep the table as it is: a state not remembered is only tried again.
      }
    }
    if (4 * (used_ + 1) > 3 * capacity_) return;  // full: keep probes short
  }
  // place copies width_ words whatever count is, so the unused group words need a defined value.
  uint32_t key[5 + 2 * kMaxGroups] = {};
  const uint64_t h = hash_of(inst, position, groups, count);
  key[0] = uint32_t(h);
  key[1] = uint32_t(h >> 32);
  key[2] = inst;
  key[3] = position;
  key[4] = uint32_t(count);
  for (size_t g = 0; g < count; ++g) {
    key[5 + 2 * g] = groups[g].start;
    key[6 + 2 * g] = groups[g].length;
  }
  place(key, h);
}
