// The three constant tables of the APL character map and their lazily built
// inverses. See apl_char_map.h.
#include "terminal/apl_char_map.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "core/error.h"

// Converts among positions in a 256-character APL set, code points, terminal bytes and key codes.
// The forward directions for positions simply index a constant table with a byte, so no bounds
// check is needed. The reverse directions go through inverses derived from the same tables: two
// function-local statics for code points and key characters, and one heap array for terminal
// bytes. A lookup that finds nothing yields 0, which for code points is also the position of code
// point 0, so callers cannot tell the two apart.
const uint16_t apl_char_map[kAplChars] = {
    0x0000, 0x0008, 0x000A, 0x000D, 0x0020, 0x000C, 0x0006, 0x0007, 0x001B, 0x0009, 0x2336, 0x026B, 0x0025, 0x0027, 0x237A, 0x2375,
    0x005F, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x0001, 0x0002, 0x00AF, 0x002E, 0x236C,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x0003, 0x22A2, 0x00A5, 0x0024, 0x00A3, 0x00A2,
    0x2206, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x0004, 0x0005, 0x00FD, 0x00B7, 0x007F,
    0x2359, 0x00C1, 0x00C2, 0x00C3, 0x00C7, 0x00C8, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D2, 0x00D3, 0x00D4,
    0x00D5, 0x00D9, 0x00DA, 0x00DB, 0x00DD, 0x00FE, 0x00E3, 0x00EC, 0x00F0, 0x00F2, 0x00F5, 0x007B, 0x20AC, 0x007D, 0x22A3, 0x2337,
    0x00A8, 0x00C0, 0x00C4, 0x00C5, 0x00C6, 0x2368, 0x00C9, 0x00D1, 0x00D6, 0x00D8, 0x00DC, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E4,
    0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00ED, 0x00EE, 0x00EF, 0x00F1, 0x005B, 0x002F, 0x233F, 0x005C, 0x2340,
    0x003C, 0x2264, 0x003D, 0x2265, 0x003E, 0x2260, 0x2228, 0x2227, 0x002D, 0x002B, 0x00F7, 0x00D7, 0x003F, 0x220A, 0x2374, 0x007E,
    0x2191, 0x2193, 0x2373, 0x25CB, 0x002A, 0x2308, 0x230A, 0x2207, 0x2218, 0x0028, 0x2282, 0x2283, 0x2229, 0x222A, 0x22A5, 0x22A4,
    0x007C, 0x003B, 0x002C, 0x2371, 0x2372, 0x2352, 0x234B, 0x2349, 0x233D, 0x2296, 0x235F, 0x2339, 0x0021, 0x2355, 0x234E, 0x236B,
    0x236A, 0x2261, 0x2262, 0x00F3, 0x00F4, 0x00F6, 0x00F8, 0x0022, 0x0023, 0x001E, 0x0026, 0x00B4, 0x2518, 0x2510, 0x250C, 0x2514,
    0x253C, 0x2500, 0x251C, 0x2524, 0x2534, 0x252C, 0x2502, 0x0040, 0x00F9, 0x00FA, 0x00FB, 0x005E, 0x00FC, 0x0060, 0x2223, 0x00B6,
    0x003A, 0x2377, 0x00BF, 0x00A1, 0x22C4, 0x2190, 0x2192, 0x235D, 0x0029, 0x005D, 0x001F, 0x00A0, 0x00A7, 0x2395, 0x235E, 0x2363,
};

// Position 14, whose code point is 0x237A, has byte 184 here, and the inverse takes 184 back to
// 14. Each byte value must occur exactly once: term_inverse_build fills an uninitialized array
// through this table, so a missing value would leave an entry unset.
const uint8_t term_byte_map[kAplChars] = {
    0, 8, 10, 13, 32, 12, 6, 7, 27, 9, 11, 14, 37, 39, 184, 190,
    95, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 1, 2, 175, 46, 171,
    48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 3, 164, 165, 36, 163, 162,
    145, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79,
    80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 4, 5, 253, 183, 127,
    143, 193, 194, 195, 199, 200, 202, 203, 204, 205, 206, 207, 208, 210, 211, 212,
    213, 217, 218, 219, 221, 222, 227, 236, 240, 242, 245, 123, 128, 125, 129, 166,
    168, 192, 196, 197, 198, 254, 201, 209, 214, 216, 220, 223, 224, 225, 226, 228,
    229, 230, 231, 232, 233, 234, 235, 237, 238, 239, 241, 91, 47, 154, 92, 153,
    60, 136, 61, 137, 62, 172, 159, 94, 45, 43, 247, 215, 63, 185, 189, 126,
    134, 135, 188, 177, 42, 151, 152, 146, 176, 40, 155, 156, 157, 158, 131, 130,
    124, 59, 44, 139, 138, 148, 147, 179, 178, 180, 181, 142, 33, 149, 150, 144,
    174, 173, 187, 243, 244, 246, 248, 34, 35, 30, 38, 28, 16, 17, 18, 19,
    20, 21, 22, 23, 24, 25, 26, 64, 249, 250, 251, 15, 252, 96, 29, 182,
    58, 186, 191, 161, 170, 132, 133, 169, 41, 93, 31, 160, 167, 140, 141, 255,
};

// Private-use characters by key code; the pairs after the first 113 carry no
// character and take part in no lookup.
const KeyCharPair key_char_pairs[kKeyCharPairs] = {
    {-3, 0xF800}, {-4, 0xF801}, {-5, 0xF802}, {-6, 0xF803}, {-7, 0xF804}, {-8, 0xF805},
    {-9, 0xF806}, {-10, 0xF807}, {-11, 0xF808}, {-12, 0xF809}, {-13, 0xF80A}, {-14, 0xF80B},
    {-15, 0xF80C}, {-16, 0xF80D}, {-17, 0xF80E}, {-18, 0xF80F}, {-19, 0xF810}, {-20, 0xF811},
    {-21, 0xF812}, {-22, 0xF813}, {-23, 0xF814}, {-24, 0xF815}, {-25, 0xF816}, {-26, 0xF817},
    {-27, 0xF818}, {-28, 0xF819}, {-29, 0xF81A}, {-30, 0xF81B}, {-31, 0xF81C}, {-32, 0xF81D},
    {-33, 0xF81E}, {-34, 0xF81F}, {-35, 0xF820}, {-36, 0xF821}, {-37, 0xF822}, {-38, 0xF823},
    {-39, 0xF824}, {-40, 0xF825}, {-41, 0xF826}, {-42, 0xF827}, {-43, 0xF828}, {-44, 0xF829},
    {-45, 0xF82A}, {-46, 0xF82B}, {-47, 0xF82C}, {-48, 0xF82D}, {-49, 0xF82E}, {-50, 0xF82F},
    {-51, 0xF830}, {-52, 0xF831}, {-53, 0xF832}, {-54, 0xF833}, {-55, 0xF834}, {-56, 0xF835},
    {-57, 0xF836}, {-58, 0xF837}, {-59, 0xF838}, {-60, 0xF839}, {-61, 0xF83A}, {-62, 0xF83B},
    {-63, 0xF83C}, {-64, 0xF83D}, {-65, 0xF83E}, {-66, 0xF83F}, {-67, 0xF840}, {-68, 0xF841},
    {-69, 0xF842}, {-70, 0xF843}, {-71, 0xF844}, {-72, 0xF845}, {-73, 0xF846}, {-74, 0xF847},
    {-75, 0xF848}, {-76, 0xF849}, {-77, 0xF84A}, {-78, 0xF84B}, {-79, 0xF84C}, {-80, 0xF84D},
    {-81, 0xF84E}, {-82, 0xF84F}, {-83, 0xF850}, {-84, 0xF851}, {-85, 0xF852}, {-86, 0xF853},
    {-87, 0xF854}, {-88, 0xF855}, {-89, 0xF856}, {-107, 0xF857}, {-92, 0xF859}, {-93, 0xF85A},
    {-94, 0xF85B}, {-95, 0xF85C}, {-96, 0xF85D}, {-97, 0xF85E}, {-99, 0xF85F}, {-100, 0xF860},
    {-101, 0xF886}, {-102, 0xF887}, {-103, 0xF88D}, {-104, 0xF88E}, {-105, 0xF88F}, {-106, 0xF890},
    {-256, 0xF700}, {-257, 0xF701}, {-258, 0xF702}, {-259, 0xF703}, {-260, 0xF704}, {-261, 0xF705},
    {-262, 0xF706}, {-263, 0xF707}, {-264, 0xF708}, {-265, 0xF709}, {-266, 0xF70A}, {-90, 0x0000},
    {-91, 0x0000}, {193, 0x0000}, {194, 0x0000}, {195, 0x0000}, {199, 0x0000}, {200, 0x0000},
    {202, 0x0000}, {203, 0x0000}, {204, 0x0000}, {205, 0x0000}, {206, 0x0000}, {207, 0x0000},
    {208, 0x0000}, {210, 0x0000}, {211, 0x0000}, {212, 0x0000}, {213, 0x0000}, {217, 0x0000},
    {218, 0x0000}, {219, 0x0000}, {221, 0x0000}, {254, 0x0000}, {227, 0x0000}, {236, 0x0000},
    {240, 0x0000}, {242, 0x0000}, {245, 0x0000}, {-87022, 0x0000}, {-87023, 0x0000}, {-87024, 0x0000},
    {-87025, 0x0000}, {-87027, 0x0000},
};

namespace {

// One entry of the sorted inverse. A position fits in a byte because the map has 256 entries.
struct CodePosition {
  uint16_t code_point;
  uint8_t position;
};

// Code point -> position: a direct table below kAplDirectLimit and all 256
// pairs sorted by code point.
struct AplInverse {
  // Zero-initialized, so a code point missing from the map reads as position 0.
  std::array<uint8_t, kAplDirectLimit> direct{};
  // Holds all pairs, including those the direct table also covers, so the search alone can answer
  // for any code point.
  std::array<CodePosition, kAplChars> sorted{};
  AplInverse() {
    for (size_t pos = 0; pos < kAplChars; ++pos) {
      sorted[pos] = {apl_char_map[pos], static_cast<uint8_t>(pos)};
      // The test keeps the write inside the array. The highest code point in the map is now 0x25CB
      // (9,675), so every entry passes; one added at 9,728 or above would be reachable through the
      // sorted pairs only.
      if (apl_char_map[pos] < kAplDirectLimit) direct[apl_char_map[pos]] = static_cast<uint8_t>(pos);
    }
    // The binary search in search_sorted needs this order. Equal code points would land in an
    // unspecified order, so the map must not repeat one.
    std::sort(sorted.begin(), sorted.end(),
              [](const CodePosition& a, const CodePosition& b) { return a.code_point < b.code_point; });
  }
};

// The static is constructed on the first call and then shared by both code point lookups.
const AplInverse& apl_inverse() {
  static const AplInverse inverse;
  return inverse;
}

// Finds the first pair not below the code point, then checks for equality, because lower_bound
// also stops at the next higher entry when the value is absent. Searching for 0x2336 gives
// position 10. The comparison is made in 32 bits, so a value above 65,535 runs to the end and
// gives 0 instead of matching by its low half.
uint8_t search_sorted(uint32_t code_point) {
  const auto& sorted = apl_inverse().sorted;
  auto it = std::lower_bound(sorted.begin(), sorted.end(), code_point,
                             [](const CodePosition& p, uint32_t cp) { return p.code_point < cp; });
  return it != sorted.end() && it->code_point == code_point ? it->position : 0;
}

// Terminal byte -> position; allocated on first use, never released.
uint8_t* term_inverse = nullptr;

// Character -> key code: the pairs sorted by character, with the range of
// the non-zero characters.
struct KeyInverse {
  // A sorted copy; the constant table keeps its own order.
  std::array<KeyCharPair, kKeyCharPairs> sorted{};
  size_t first = 0;  // first pair with a non-zero character
  // Both stay 0 if no pair has a character. With the present table they are 0xF700 and 0xF890.
  uint16_t low = 0, high = 0;
  KeyInverse() {
    std::copy(std::begin(key_char_pairs), std::end(key_char_pairs), sorted.begin());
    // Sorting moves the 33 pairs with character 0 to the front, so first becomes 33. It also makes
    // equal characters neighbours, which the duplicate check below depends on.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const KeyCharPair& a, const KeyCharPair& b) { return a.ch < b.ch; });
    while (first < sorted.size() && sorted[first].ch == 0) ++first;
    // Starts after the first non-zero pair, since the pairs with character 0 legitimately share
    // it.
    for (size_t i = first + 1; i < sorted.size(); ++i)
      if (sorted[i].ch == sorted[i - 1].ch) ap_fatal_syserror(789);
    // With no usable pair, first equals the size, and sorted[first] would be out of range.
    if (first < sorted.size()) {
      low = sorted[first].ch;
      high = sorted.back().ch;
    }
  }
};

// The duplicate check runs inside this one-time construction, so a bad table shows up at the first
// key lookup and not at program start.
const KeyInverse& key_inverse() {
  static const KeyInverse inverse;
  return inverse;
}

}  // namespace

// Example: 0x2336 is 9,014, below the limit, so the answer 10 comes from a single array read.
uint8_t apl_index_of(uint32_t code_point) {
  if (code_point < kAplDirectLimit) return apl_inverse().direct[code_point];
  return search_sorted(code_point);
}

// Gives the same answers as apl_index_of, at the cost of a binary search instead of an index.
uint8_t apl_index_of_wide(uint32_t code_point) { return search_sorted(code_point); }

// Each in[i] is read before out[i] is written, which matters at i = 0, where the write covers
// in[0] itself. The output needs room for twice as many bytes as the input.
void apl_widen(uint16_t* out, const uint8_t* in, size_t count) {
  // From the end: out[i] covers in[2i] and in[2i+1], never a byte still unread.
  for (size_t i = count; i-- > 0;) out[i] = apl_char_map[in[i]];
}

// Going forward also works in place: byte i is written after unit i has been read, and the unread
// units begin at byte 2i + 2. A code point outside the map becomes 0, so widening the result does
// not bring it back.
void apl_narrow(uint8_t* out, const uint16_t* in, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = apl_index_of(in[i]);
}

void copy_units16(uint16_t* out, const uint16_t* in, size_t count) {
  // The count is in units, hence the multiplication. The test avoids calling memcpy with pointers
  // that may be null when there is nothing to copy.
  if (count) std::memcpy(out, in, count * sizeof(uint16_t));
}

int32_t pass_second(int32_t, int32_t second) { return second; }

// With overlapping regions this suits an output below the input. With out = in + 1 it would repeat
// in[0] throughout, which is what the backward copy avoids.
void copy_bytes(uint8_t* out, const uint8_t* in, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = in[i];
}

void copy_bytes_backward(uint8_t* out, const uint8_t* in, size_t count) {
  for (size_t i = count; i-- > 0;) out[i] = in[i];
}

// Counts all pairs, including the 33 that carry no character.
size_t key_char_count() { return kKeyCharPairs; }

// Undone exactly by term_bytes_to_index, because the table is a permutation.
void term_bytes_from_index(uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) bytes[i] = term_byte_map[bytes[i]];
}

// Repeated calls return at once, so callers may invoke it before each use.
void term_inverse_build() {
  if (term_inverse) return;
  // The nothrow form turns a failed allocation into an APL error instead of a C++ exception. The
  // loop below relies on ap_signal_error not returning.
  auto* inverse = new (std::nothrow) uint8_t[kAplChars];
  if (!inverse) ap_signal_error(10);
  // From the top down, so each byte keeps the lowest position mapping to it.
  for (size_t pos = kAplChars; pos-- > 0;) inverse[term_byte_map[pos]] = static_cast<uint8_t>(pos);
  // Set only once the array is filled, so a non-null pointer means a complete inverse.
  term_inverse = inverse;
}

void term_bytes_to_index(uint8_t* bytes, size_t count) {
  term_inverse_build();
  for (size_t i = 0; i < count; ++i) bytes[i] = term_inverse[bytes[i]];
}

// Example: 0xF800 gives -3. The value 0xF858 lies within the range but belongs to no pair, so the
// search stops at 0xF859, the equality test fails and the result is 0.
int32_t key_char_map(int32_t value) {
  const KeyInverse& inv = key_inverse();
  // A value outside 16 bits is no character of the table (its low 16 bits
  // might be one).
  if (value < inv.low || value > inv.high) return 0;
  // Leaves out the leading pairs with character 0, so a search can never return one of their
  // codes.
  auto begin = inv.sorted.begin() + static_cast<std::ptrdiff_t>(inv.first);
  auto it = std::lower_bound(begin, inv.sorted.end(), value,
                             [](const KeyCharPair& p, int32_t v) { return p.ch < v; });
  return it != inv.sorted.end() && it->ch == value ? it->code : 0;
}

// Zero can stand for "not found" because no pair in the table has key code 0. Thus 0xF858 comes
// back unchanged, while 0xF800 becomes -3.
int32_t key_char_map_or_self(int32_t value) {
  int32_t code = key_char_map(value);
  return code ? code : value;
}
