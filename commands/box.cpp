// The `box` command: delimited vector to matrix and matrix to delimited vector.
// See box.h for the contract, the defaults and the checks.
//
// Algorithm. After the argument checks and the early return for an empty
// right argument, the two arguments are brought to one element type through
// the conversion matrix. One-byte types (0, 2, 7) go to box_convert, which
// works on bytes directly; int16, int32, float64 and the two wider character
// types go through the three per-type operations of box_type_ops (set the
// delimiter and fill, emit, compare), driven by one generic routine.
// Vector to matrix counts the rows (delimiters + 1) and the widest piece in a
// first pass, then copies each piece into its row and pads it with the fill.
// Matrix to vector keeps each row up to its last element that is not the fill
// and joins the rows with the delimiter.
//
// Cost: O(n) in the elements of the right argument, two passes, one
// allocation for the result.
//
// Tested by tests/box/box_test.cpp.
#include "commands/box.h"

#include <algorithm>
#include <cstring>

#include "core/error.h"
#include "ap/aploop.h"
#include "commands/commands.h"
#include "commands/conv_matrix.h"

uint64_t box_delimiter = 0;
uint64_t box_fill = 0;
const uint8_t* box_src = nullptr;
uint8_t* box_dst = nullptr;

namespace {

template <class T>
T read_at(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The 8-byte slots hold a value in its element's width, in the low bytes.
template <class T>
uint64_t to_slot(T v) {
  uint64_t s = 0;
  std::memcpy(&s, &v, sizeof v);
  return s;
}

template <class T>
T from_slot(uint64_t s) {
  T v;
  std::memcpy(&v, &s, sizeof v);
  return v;
}

// ---- Row 0: delimiter and fill ------------------------------------------------

template <class T, T Default>
void set_delimiters(const Pocket* left, uint64_t count) {
  box_delimiter = box_fill = to_slot(Default);
  if (left == nullptr) return;
  const auto* d = static_cast<const uint8_t*>(arraystart(left));
  box_delimiter = to_slot(read_at<T>(d));
  if (count == 2) box_fill = to_slot(read_at<T>(d + sizeof(T)));
}

void box_set_delimiters_i16(const Pocket* left, uint64_t count) { set_delimiters<uint16_t, 0>(left, count); }
void box_set_delimiters_i32(const Pocket* left, uint64_t count) { set_delimiters<uint32_t, 0>(left, count); }
void box_set_delimiters_f64(const Pocket* left, uint64_t count) { set_delimiters<double, 0.0>(left, count); }
void box_set_delimiters_c16(const Pocket* left, uint64_t count) { set_delimiters<uint16_t, 32>(left, count); }
void box_set_delimiters_c32(const Pocket* left, uint64_t count) { set_delimiters<uint32_t, 32>(left, count); }

// ---- Row 1: emit ----------------------------------------------------------------

template <size_t Width>
void emit(int code) {
  switch (code) {
    case BOX_SKIP:
      box_src += Width;
      break;
    case BOX_EMIT_FILL:
      std::memcpy(box_dst, &box_fill, Width);
      box_dst += Width;
      break;
    case BOX_EMIT_ELEMENT:
      std::memcpy(box_dst, box_src, Width);
      box_dst += Width;
      break;
    case BOX_EMIT_DELIMITER:
      std::memcpy(box_dst, &box_delimiter, Width);
      box_dst += Width;
      break;
    default:
      break;
  }
}

void box_emit16(int code) { emit<2>(code); }
void box_emit32(int code) { emit<4>(code); }
void box_emit64(int code) { emit<8>(code); }

// ---- Row 2: compare -------------------------------------------------------------

// Integers and characters compare as bit patterns; float64 as doubles, so
// that 0.0 matches -0.0 and a NaN matches nothing.
template <class T>
bool match(int code, const void* address) {
  if (code == BOX_IS_DELIMITER) return read_at<T>(box_src) == from_slot<T>(box_delimiter);
  return read_at<T>(address) == from_slot<T>(box_fill);
}

bool box_match16(int code, const void* address) { return match<uint16_t>(code, address); }
bool box_match32(int code, const void* address) { return match<uint32_t>(code, address); }
bool box_match_f64(int code, const void* address) { return match<double>(code, address); }

constexpr int kElementSize[10] = {1, -1, 1, 2, 4, 8, 4, 1, 2, 4};

// ---- The per-type path ----------------------------------------------------------

Pocket* box_per_type(const Pocket* left, const Pocket* right, uint64_t count, unsigned type) {
  box_type_ops.set[type](left, count);
  const box_emit_fn put = box_type_ops.emit[type];
  const box_compare_fn is = box_type_ops.compare[type];
  const auto* data = static_cast<const uint8_t*>(arraystart(right));

  if (pocket_rank(right) < 2) {
    const uint64_t n = array_count(right);
    uint64_t dims[2] = {1, 0};
    uint64_t run = 0;
    box_src = data;
    for (uint64_t i = 0; i < n; ++i, put(BOX_SKIP)) {
      if (is(BOX_IS_DELIMITER, nullptr)) {
        ++dims[0];
        dims[1] = std::max(dims[1], run);
        run = 0;
      } else {
        ++run;
      }
    }
    dims[1] = std::max(dims[1], run);
    Pocket* result = array_new(type, 2, dims).release();
    box_src = data;
    box_dst = static_cast<uint8_t*>(arraystart(result));
    run = 0;
    for (uint64_t i = 0; i < n; ++i, put(BOX_SKIP)) {
      if (is(BOX_IS_DELIMITER, nullptr)) {
        for (; run < dims[1]; ++run) put(BOX_EMIT_FILL);
        run = 0;
      } else {
        put(BOX_EMIT_ELEMENT);
        ++run;
      }
    }
    for (; run < dims[1]; ++run) put(BOX_EMIT_FILL);
    return result;
  }

  const uint64_t rows = pocket_dims(right)[0];
  const uint64_t width = pocket_dims(right)[1];
  const uint64_t size = uint64_t(box_element_size(type));
  auto kept = [&](uint64_t r) {
    const uint8_t* row = data + r * width * size;
    uint64_t k = width;
    while (k > 0 && is(BOX_IS_FILL, row + (k - 1) * size)) --k;
    return k;
  };
  uint64_t length = rows - 1;  // one delimiter between each two rows
  for (uint64_t r = 0; r < rows; ++r) length += kept(r);
  Pocket* result = array_new(type, 1, &length).release();
  box_dst = static_cast<uint8_t*>(arraystart(result));
  for (uint64_t r = 0; r < rows; ++r) {
    box_src = data + r * width * size;
    for (uint64_t k = kept(r); k > 0; --k) {
      put(BOX_EMIT_ELEMENT);
      put(BOX_SKIP);
    }
    if (r + 1 < rows) put(BOX_EMIT_DELIMITER);
  }
  return result;
}

// Rejects what box cannot read: an absent block, a nested block (by element
// type or by kind) and a header whose element type is not one of 0-13.
void require_simple(const Pocket* p) {
  if (p == nullptr || pocket_type(p) == ET_NESTED || pocket_type(p) >= ET_COUNT || pocket_kind(p) != KIND_SIMPLE)
    ap_error11();
}

}  // namespace

const box_ops_table box_type_ops = {
    // set: types 0-9
    {box_set_delimiters_i16, box_set_delimiters_i16, box_set_delimiters_i16, box_set_delimiters_i16,
     box_set_delimiters_i32, box_set_delimiters_f64, box_set_delimiters_i16, box_set_delimiters_i16,
     box_set_delimiters_c16, box_set_delimiters_c32},
    // emit
    {box_emit16, box_emit16, box_emit16, box_emit16, box_emit32, box_emit64, box_emit16, box_emit16, box_emit16,
     box_emit32},
    // compare
    {box_match16, box_match16, box_match16, box_match16, box_match32, box_match_f64, box_match16, box_match16,
     box_match16, box_match32},
};

int box_element_size(unsigned type) { return type < 10 ? kElementSize[type] : 0; }

Pocket* box_convert(const Pocket* left, const Pocket* right, uint64_t count) {
  const unsigned type = pocket_type(right);
  const uint8_t default_value = type == ET_CHAR0 ? 4 : type == ET_INT8 ? 0 : 32;
  uint8_t delimiter = default_value;
  uint8_t fill = default_value;
  if (left != nullptr) {
    const auto* l = static_cast<const uint8_t*>(arraystart(left));
    delimiter = l[0];
    if (count == 2) fill = l[1];
  }
  const auto* data = static_cast<const uint8_t*>(arraystart(right));

  if (pocket_rank(right) < 2) {
    const uint64_t n = array_count(right);
    uint64_t dims[2] = {1, 0};
    uint64_t run = 0;
    for (uint64_t i = 0; i < n; ++i) {
      if (data[i] == delimiter) {
        ++dims[0];
        dims[1] = std::max(dims[1], run);
        run = 0;
      } else {
        ++run;
      }
    }
    dims[1] = std::max(dims[1], run);
    Pocket* result = array_new(type, 2, dims).release();
    uint8_t* out = static_cast<uint8_t*>(arraystart(result));
    const uint64_t width = dims[1];
    uint64_t col = 0;
    for (uint64_t i = 0; i < n; ++i) {
      if (data[i] == delimiter) {
        std::memset(out, fill, width - col);
        out += width - col;
        col = 0;
      } else {
        *out++ = data[i];
        ++col;
      }
    }
    std::memset(out, fill, width - col);
    return result;
  }

  // Blank rows of a text (or rows of the older form's character 4) leave no
  // empty piece behind when the delimiter is that same character.
  const bool drop_blank_rows = delimiter == fill && (fill == 4 || fill == 32);
  const uint64_t rows = pocket_dims(right)[0];
  const uint64_t width = pocket_dims(right)[1];
  auto kept = [&](uint64_t r) {
    const uint8_t* row = data + r * width;
    uint64_t k = width;
    while (k > 0 && row[k - 1] == fill) --k;
    return k;
  };
  auto delimiter_after = [&](uint64_t r, uint64_t k) { return r + 1 < rows && !(drop_blank_rows && k == 0); };
  uint64_t length = 0;
  for (uint64_t r = 0; r < rows; ++r) {
    const uint64_t k = kept(r);
    length += k + (delimiter_after(r, k) ? 1 : 0);
  }
  Pocket* result = array_new(type, 1, &length).release();
  uint8_t* out = static_cast<uint8_t*>(arraystart(result));
  for (uint64_t r = 0; r < rows; ++r) {
    const uint64_t k = kept(r);
    std::memcpy(out, data + r * width, k);
    out += k;
    if (delimiter_after(r, k)) *out++ = delimiter;
  }
  return result;
}

Pocket* cmd_box(Pocket* left, Pocket* right) {
  // Argument checks, in this order.
  require_simple(right);
  if (pocket_rank(right) > 2) ap_signal_error(4);
  uint64_t count = 0;
  if (left != nullptr) {
    require_simple(left);
    if (pocket_rank(left) > 1) ap_signal_error(4);
    count = array_count(left);
    if (count != 1 && count != 2) ap_signal_error(5);
  }

  // Nothing to split or join: an empty block of the right argument's type.
  if (array_count(right) == 0) {
    static const uint64_t zeros[2] = {0, 0};
    return array_new(pocket_type(right), pocket_rank(right) == 2 ? 1 : 2, zeros).release();
  }

  // Unify the element types: the lower type code is converted to the higher;
  // bits become int8.
  const unsigned lt = left != nullptr ? pocket_type(left) : 0;
  const unsigned rt = pocket_type(right);
  PocketPtr new_left;
  PocketPtr new_right;
  if (left != nullptr && lt > rt) {
    new_right.reset(conv_matrix[rt][lt](right));
  } else if (left != nullptr && rt > lt) {
    new_left.reset(conv_matrix[lt][rt](left));
  } else if (rt == ET_BIT) {  // equal codes 1, or no left argument
    new_right.reset(conv_matrix[ET_BIT][ET_INT8](right));
    if (left != nullptr) new_left.reset(conv_matrix[ET_BIT][ET_INT8](left));
  }
  // Hand the converted blocks to the loop's slots, freeing the blocks they
  // replace; a converted block whose slot does not hold the argument stays
  // with its owner here and is freed on return.
  const Pocket* use_left = new_left.get() ? new_left.get() : left;
  const Pocket* use_right = new_right.get() ? new_right.get() : right;
  const bool hand_left = new_left.get() && ap_left_slot != nullptr && *ap_left_slot == left;
  const bool hand_right = new_right.get() && ap_right_slot != nullptr && *ap_right_slot == right;
  if (hand_left) *ap_left_slot = new_left.release();
  if (hand_right) *ap_right_slot = new_right.release();
  if (hand_left) array_free(left);
  if (hand_right && !(hand_left && right == left)) array_free(right);

  const unsigned type = pocket_type(use_right);
  switch (type) {
    case ET_CHAR0:
    case ET_INT8:
    case ET_CHAR8:
      return box_convert(use_left, use_right, count);
    case ET_INT16:
    case ET_INT32:
    case ET_FLOAT:
    case ET_CHAR16:
    case ET_CHAR32:
      return box_per_type(use_left, use_right, count, type);
    default:
      // Complex and the 16-byte types have no box operations.
      ap_error16();
  }
}
