// hex: the hexadecimal image of an array block's 64-bit memory words, nested
// items included.
//
// Each word is 16 upper-case digits, most significant first. Groups within a
// block are separated by a blank; every item block, at any depth, starts with
// the character 133 instead. The order is depth-first: the argument's own
// words, then each item block followed by its own items. A structure of W
// words in all gives 17 x W - 1 characters. The words shown are the blocks as
// they lie in memory: counts, headers, dimensions, data and item addresses.
//
// Two passes over the structure through array_walk: one counts the words,
// one writes them. Errors: a block (argument or item) whose kind is neither
// simple nor nested, or an empty item slot, 16; allocation failure 10.
// The running count and output position are module state: not reentrant.
//
// Tested by tests/commands/hex_test.cpp.
#include "core/error.h"
#include "commands/commands.h"

namespace {

using WalkCallback = void (*)(const Pocket* block, unsigned depth);

uint64_t running_count;   // characters of the result, plus one
char16_t* output;         // next character to write
char16_t* output_end;     // one past the result's last character

constexpr uint64_t kCharsPerWord = 17;
constexpr char16_t kItemMark = 133;

// Calls back on the block, then walks a nested block's item slots. An empty
// slot raises 16 before anything looks at it; a block of another kind raises
// 16 after its callback has run.
void array_walk(const Pocket* block, WalkCallback callback, unsigned depth) {
  if (!block) ap_error16();
  callback(block, depth);
  const unsigned kind = pocket_kind(block);
  if (kind == KIND_SIMPLE) return;
  if (kind != KIND_NESTED) ap_error16();
  Pocket* const* items = array_items(block);
  for (uint64_t i = 0, n = array_count(block); i < n; ++i) array_walk(items[i], callback, depth + 1);
}

void add_words(uint64_t words) {
  if (words > (UINT64_MAX - running_count) / kCharsPerWord) ap_error10();
  running_count += kCharsPerWord * words;
}

void hex_count_words(const Pocket* block, unsigned) { add_words(block->nwords); }

void put(char16_t c) {
  if (output < output_end) *output++ = c;
}

// The block's words, the first preceded by `lead` unless lead is 0.
void write_words(const Pocket* block, char16_t lead) {
  static const char digits[] = "0123456789ABCDEF";
  const uint64_t* words = reinterpret_cast<const uint64_t*>(block);
  for (uint64_t w = 0, n = block->nwords; w < n; ++w) {
    if (w > 0)
      put(u' ');
    else if (lead)
      put(lead);
    for (int shift = 60; shift >= 0; shift -= 4) put(char16_t(digits[(words[w] >> shift) & 0xF]));
  }
}

void hex_dump_block(const Pocket* block, unsigned) { write_words(block, kItemMark); }

}  // namespace

Pocket* cmd_hex(Pocket*, Pocket* right) {
  if (!right) ap_error11();  // an absent right argument
  running_count = 0;
  add_words(right->nwords);
  const unsigned kind = pocket_kind(right);
  if (kind != KIND_NESTED && kind != KIND_SIMPLE) ap_error16();
  Pocket* const* items = array_items(right);
  const uint64_t slots = kind == KIND_NESTED ? array_count(right) : 0;
  for (uint64_t i = 0; i < slots; ++i) array_walk(items[i], hex_count_words, 1);

  uint64_t length = running_count ? running_count - 1 : 0;
  Pocket* result = array_new(ET_CHAR16, 1, &length).release();
  output = static_cast<char16_t*>(arraystart(result));
  output_end = output + length;
  write_words(right, 0);
  for (uint64_t i = 0; i < slots; ++i) array_walk(items[i], hex_dump_block, 1);
  return result;
}
