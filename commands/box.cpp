// The `box` command: delimited vector to matrix and matrix to delimited vector.
// See box.h for the contract, the defaults and the checks.
//
// Algorithm. After the argument checks and the early return for an empty
// right argument, the two arguments are brought to one element type through
// the conversion matrix. One worker, a template over the element's value
// type, then does the work for every supported type, as the line commands do:
// the one-byte types (0, 2, 7) as bytes, int16 and int32 as unsigned bit
// patterns of their width, float64 as doubles (so that 0.0 matches -0.0 and a
// NaN matches nothing) and the two wider character types as their units.
// Vector to matrix counts the rows (delimiters + 1) and the widest piece in a
// first pass, then copies each piece into its row and pads it with the fill.
// Matrix to vector keeps each row up to its last element that is not the fill
// and joins the rows with the delimiter; only the one-byte types leave out the
// delimiter after an all-fill row (see box.h).
//
// Cost: O(n) in the elements of the right argument, two passes, one
// allocation for the result. No state outside the call.
//
// Tested by tests/box/box_test.cpp.
#include "commands/box.h"

#include <algorithm>

#include "core/error.h"
#include "ap/aploop.h"
#include "commands/commands.h"
#include "commands/conv_matrix.h"

namespace {

constexpr int kElementSize[10] = {1, -1, 1, 2, 4, 8, 4, 1, 2, 4};

// Delimited vector (rank 0 or 1) to a matrix of `type`.
template <class T>
Pocket* split(const Pocket* right, unsigned type, T delimiter, T fill) {
  const T* data = static_cast<const T*>(arraystart(right));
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
  T* out = static_cast<T*>(arraystart(result));
  const uint64_t width = dims[1];
  uint64_t col = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (data[i] == delimiter) {
      out = std::fill_n(out, width - col, fill);
      col = 0;
    } else {
      *out++ = data[i];
      ++col;
    }
  }
  std::fill_n(out, width - col, fill);
  return result;
}

// Matrix to a delimited vector of `type`. With `drop_blank_rows` a row that
// is all fill writes no delimiter after it.
template <class T>
Pocket* join(const Pocket* right, unsigned type, T delimiter, T fill, bool drop_blank_rows) {
  const T* data = static_cast<const T*>(arraystart(right));
  const uint64_t rows = pocket_dims(right)[0];
  const uint64_t width = pocket_dims(right)[1];
  auto kept = [&](uint64_t r) {
    const T* row = data + r * width;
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
  T* out = static_cast<T*>(arraystart(result));
  for (uint64_t r = 0; r < rows; ++r) {
    const uint64_t k = kept(r);
    out = std::copy_n(data + r * width, k, out);
    if (delimiter_after(r, k)) *out++ = delimiter;
  }
  return result;
}

// The worker for one value type: the delimiter and the fill from the left
// argument (`count` elements of T, or none) or the type's default, then the
// direction by the right argument's rank.
template <class T>
Pocket* box_typed(const Pocket* left, const Pocket* right, uint64_t count, T standard, bool one_byte) {
  T delimiter = standard;
  T fill = standard;
  if (left != nullptr) {
    const T* l = static_cast<const T*>(arraystart(left));
    delimiter = l[0];
    if (count == 2) fill = l[1];
  }
  const unsigned type = pocket_type(right);
  if (pocket_rank(right) < 2) return split(right, type, delimiter, fill);
  // Blank rows of a text (or rows of the older form's character 4) leave no
  // empty piece behind when the delimiter is that same character.
  const bool drop_blank_rows = one_byte && delimiter == fill && (fill == T(4) || fill == T(32));
  return join(right, type, delimiter, fill, drop_blank_rows);
}

// Rejects what box cannot read: an absent block, a nested block (by element
// type or by kind) and a header whose element type is not one of 0-13.
void require_simple(const Pocket* p) {
  if (p == nullptr || pocket_type(p) == ET_NESTED || pocket_type(p) >= ET_COUNT || pocket_kind(p) != KIND_SIMPLE)
    ap_error11();
}

}  // namespace

int box_element_size(unsigned type) { return type < 10 ? kElementSize[type] : 0; }

Pocket* box_convert(const Pocket* left, const Pocket* right, uint64_t count) {
  const unsigned type = pocket_type(right);
  const uint8_t standard = type == ET_CHAR0 ? 4 : type == ET_INT8 ? 0 : 32;
  return box_typed<uint8_t>(left, right, count, standard, true);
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
      return box_typed<uint16_t>(use_left, use_right, count, 0, false);
    case ET_INT32:
      return box_typed<uint32_t>(use_left, use_right, count, 0, false);
    case ET_FLOAT:
      return box_typed<double>(use_left, use_right, count, 0.0, false);
    case ET_CHAR16:
      return box_typed<uint16_t>(use_left, use_right, count, 32, false);
    case ET_CHAR32:
      return box_typed<uint32_t>(use_left, use_right, count, 32, false);
    default:
      // Complex and the 16-byte types have no box operations.
      ap_error16();
  }
}
