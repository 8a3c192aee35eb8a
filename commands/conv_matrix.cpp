// Element-type conversion matrix: the converters and the 14 x 14 table that
// holds them. See conv_matrix.h for the table, the cell codes and the contract.
//
// Each converter checks that its argument is a simple block of the cell's
// source type, allocates the result with the argument's shape and maps the
// elements one by one in ravel order. Blocks are held by a small owner while
// they are built, so an error raised part-way (an infinite double, the type-13
// steps, an allocation failure) frees them before it leaves.
//
// Tested by tests/conv_matrix/conv_matrix_test.cpp.
#include "commands/conv_matrix.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "core/error.h"
#include "decimal/decf.h"
#include "strings/gformat.h"

Pocket* conv_result = nullptr;
uint64_t conv_count = 0;

namespace {

struct Complex {
  double re;
  double im;
};
static_assert(sizeof(Complex) == 16);
static_assert(sizeof(apldecf128) == 16);

// The cells assume their row's element type; anything else would be read at
// the wrong width, so it is refused as a wrong type.
void require_source(const Pocket* p, unsigned from) {
  if (p == nullptr || pocket_kind(p) != KIND_SIMPLE || pocket_type(p) != from) ap_error11();
}

// A result block of type `to` with the shape of `like`, owned by the caller.
Pocket* new_result(const Pocket* like, unsigned to) {
  conv_alloc_result(to, pocket_rank(like), pocket_dims(like));
  return conv_result;
}

template <class T>
T load(const void* base, uint64_t i) {
  T v;
  std::memcpy(&v, static_cast<const char*>(base) + i * sizeof(T), sizeof(T));
  return v;
}

template <class T>
void store(void* base, uint64_t i, const T& v) {
  std::memcpy(static_cast<char*>(base) + i * sizeof(T), &v, sizeof(T));
}

// Bit i of a bits block: bit 7 - (i mod 8) of byte i / 8.
int bit_at(const void* data, uint64_t i) {
  return (static_cast<const uint8_t*>(data)[i >> 3] >> (7 - (i & 7))) & 1;
}

// Element i of an integer source, sign-extended (bits are 0 or 1).
template <unsigned From>
int64_t int_at(const void* data, uint64_t i) {
  if constexpr (From == ET_BIT) return bit_at(data, i);
  else if constexpr (From == ET_INT8) return load<int8_t>(data, i);
  else if constexpr (From == ET_INT16) return load<int16_t>(data, i);
  else {
    static_assert(From == ET_INT32);
    return load<int32_t>(data, i);
  }
}

// Stores an integer (at most 32 bits wide) as element i of a target type.
template <unsigned To>
void put_int(void* out, uint64_t i, int64_t v) {
  if constexpr (To == ET_INT8) store(out, i, int8_t(v));
  else if constexpr (To == ET_INT16) store(out, i, int16_t(v));
  else if constexpr (To == ET_INT32) store(out, i, int32_t(v));
  else if constexpr (To == ET_FLOAT) store(out, i, double(v));
  else if constexpr (To == ET_COMPLEX) store(out, i, Complex{double(v), 0.0});
  else {
    static_assert(To == ET_DECF);
    store(out, i, decf_from_int32(int32_t(v)));
  }
}

// Integer (or bits) source to a wider numeric target: cells B, S, F, X, D.
template <unsigned From, unsigned To>
Pocket* map_ints(const Pocket* p) {
  require_source(p, From);
  PocketPtr r(new_result(p, To));
  const void* in = arraystart(p);
  void* out = arraystart(r.get());
  for (uint64_t i = 0, n = array_count(p); i < n; ++i) put_int<To>(out, i, int_at<From>(in, i));
  return r.release();
}

// Cell B.
template <unsigned To>
Pocket* conv_bits_to_number(const Pocket* p) {
  return map_ints<ET_BIT, To>(p);
}

// Cell S.
template <unsigned From, unsigned To>
Pocket* conv_int_widen(const Pocket* p) {
  return map_ints<From, To>(p);
}

// Cell F.
template <unsigned From>
Pocket* conv_int_to_float(const Pocket* p) {
  return map_ints<From, ET_FLOAT>(p);
}

// Cell C: character codes are unsigned, so they widen by zero extension.
template <unsigned From, unsigned To>
Pocket* conv_char_widen(const Pocket* p) {
  using In = std::conditional_t<From == ET_CHAR8, uint8_t, uint16_t>;
  using Out = std::conditional_t<To == ET_CHAR16, uint16_t, uint32_t>;
  static_assert(sizeof(Out) > sizeof(In));
  require_source(p, From);
  PocketPtr r(new_result(p, To));
  const void* in = arraystart(p);
  void* out = arraystart(r.get());
  for (uint64_t i = 0, n = array_count(p); i < n; ++i) store(out, i, Out(load<In>(in, i)));
  return r.release();
}

// Cell X.
template <unsigned From>
Pocket* conv_to_complex(const Pocket* p) {
  if constexpr (From != ET_FLOAT) {
    return map_ints<From, ET_COMPLEX>(p);
  } else {
    require_source(p, ET_FLOAT);
    PocketPtr r(new_result(p, ET_COMPLEX));
    const void* in = arraystart(p);
    void* out = arraystart(r.get());
    for (uint64_t i = 0, n = array_count(p); i < n; ++i) store(out, i, Complex{load<double>(in, i), 0.0});
    return r.release();
  }
}

// Cell D.
template <unsigned From>
Pocket* conv_to_decimal(const Pocket* p) {
  if constexpr (From != ET_FLOAT) {
    return map_ints<From, ET_DECF>(p);
  } else {
    require_source(p, ET_FLOAT);
    PocketPtr r(new_result(p, ET_DECF));
    const void* in = arraystart(p);
    void* out = arraystart(r.get());
    for (uint64_t i = 0, n = array_count(p); i < n; ++i) store(out, i, decf_from_double(load<double>(in, i)));
    return r.release();
  }
}

// Decimal128 elements to doubles (cells G and H): a double that comes out
// infinite cannot stand for the decimal, so the conversion fails with 11; the
// partly built result is freed by its owner on the way out.
template <unsigned To>
Pocket* decimal_to_binary(const Pocket* p) {
  require_source(p, ET_DECF);
  PocketPtr r(new_result(p, To));
  const void* in = arraystart(p);
  void* out = arraystart(r.get());
  for (uint64_t i = 0, n = array_count(p); i < n; ++i) {
    const double d = decf_to_double(load<apldecf128>(in, i));
    if constexpr (To == ET_FLOAT) store(out, i, d);
    else store(out, i, Complex{d, 0.0});
    if (double_is_infinite(d)) ap_error11();
  }
  return r.release();
}

// The element steps of type 13. Each raises 16 at the first element, so only
// an empty block comes back: an empty decimal128 (type 12) block.
Pocket* decimal_to_type13_step(const Pocket* dec) {
  PocketPtr r(new_result(dec, ET_DECF));
  const void* in = arraystart(dec);
  void* out = arraystart(r.get());
  for (uint64_t i = 0, n = array_count(dec); i < n; ++i)
    store(out, i, dec128_unsupported_conversion_alt(load<apldecf128>(in, i)));
  return r.release();
}

Pocket* type13_to_decimal_step(const Pocket* p) {
  require_source(p, ET_DECF2);
  PocketPtr r(new_result(p, ET_DECF));
  const void* in = arraystart(p);
  void* out = arraystart(r.get());
  for (uint64_t i = 0, n = array_count(p); i < n; ++i)
    store(out, i, dec128_unsupported_conversion(load<apldecf128>(in, i)));
  return r.release();
}

// Cell T.
template <unsigned From>
Pocket* conv_to_type13(const Pocket* p) {
  if constexpr (From == ET_DECF) {
    require_source(p, ET_DECF);
    return decimal_to_type13_step(p);
  } else if constexpr (From == ET_BIT) {
    return conv_then_to_type13(p, conv_bits_to_number<ET_DECF>);
  } else {
    return conv_then_to_type13(p, conv_to_decimal<From>);
  }
}

// Cell U.
template <unsigned To>
Pocket* conv_from_type13(const Pocket* p) {
  if constexpr (To == ET_DECF) {
    return type13_to_decimal_step(p);
  } else {
    static_assert(To == ET_FLOAT);
    PocketPtr mid(type13_to_decimal_step(p));
    return conv_decimal_to_float(mid.get());
  }
}

}  // namespace

Pocket* conv_copy(const Pocket* p) {
  if (p == nullptr || pocket_kind(p) != KIND_SIMPLE || pocket_type(p) >= ET_COUNT) ap_error11();
  Pocket* r = alloc_array_block(p->nwords, pocket_type(p), pocket_rank(p));
  if (!r) ap_error10();  // no handler installed: raise it here
  std::memcpy(r, p, size_t(p->nwords) * 8);
  return r;
}

Pocket* conv_cannot(const Pocket*) { ap_error11(); }
Pocket* conv_unsupported(const Pocket*) { ap_error16(); }

Pocket* conv_decimal_to_float(const Pocket* p) { return decimal_to_binary<ET_FLOAT>(p); }
Pocket* conv_decimal_to_complex(const Pocket* p) { return decimal_to_binary<ET_COMPLEX>(p); }

int double_class(double x) {
  switch (std::fpclassify(x)) {
    case FP_ZERO: return 0;
    case FP_SUBNORMAL: return 1;
    case FP_NAN: return 3;
    case FP_INFINITE: return 4;
    default: return 2;
  }
}

int double_is_infinite(double x) { return std::isinf(x) ? 1 : 0; }

void* conv_alloc_result(unsigned to, unsigned rank, const uint64_t* dims) {
  Pocket* r = array_new(to, rank, dims).release();
  conv_result = r;
  conv_count = array_count(r);
  return arraystart(r);
}

Pocket* conv_then_to_type13(const Pocket* p, conv_fn first) {
  PocketPtr mid(first(p));
  return decimal_to_type13_step(mid.get());
}

int assert_report(const char16_t* test, const char16_t* file, int line) {
  char16_t text[256];
  return gsprintf(text, std::size(text), u" %ls failed in file %ls at line %d", test, file, line);
}

namespace {
constexpr conv_fn EQ = conv_copy;
constexpr conv_fn E11 = conv_cannot;
constexpr conv_fn E16 = conv_unsupported;
constexpr conv_fn G = conv_decimal_to_float;
constexpr conv_fn H = conv_decimal_to_complex;
}  // namespace

const conv_fn conv_matrix[ET_COUNT][ET_COUNT] = {
    // 0 older one-byte characters: only to themselves
    {EQ, E11, E11, E11, E11, E11, E16, E16, E16, E16, E11, E11, E11, E11},
    // 1 bits
    {E11, EQ, conv_bits_to_number<ET_INT8>, conv_bits_to_number<ET_INT16>, conv_bits_to_number<ET_INT32>,
     conv_bits_to_number<ET_FLOAT>, E16, E11, E11, E11, conv_bits_to_number<ET_COMPLEX>, E11,
     conv_bits_to_number<ET_DECF>, conv_to_type13<ET_BIT>},
    // 2 int8
    {E11, E16, EQ, conv_int_widen<ET_INT8, ET_INT16>, conv_int_widen<ET_INT8, ET_INT32>, conv_int_to_float<ET_INT8>,
     E16, E11, E11, E11, conv_to_complex<ET_INT8>, E11, conv_to_decimal<ET_INT8>, conv_to_type13<ET_INT8>},
    // 3 int16
    {E11, E16, E16, EQ, conv_int_widen<ET_INT16, ET_INT32>, conv_int_to_float<ET_INT16>, E16, E11, E11, E11,
     conv_to_complex<ET_INT16>, E11, conv_to_decimal<ET_INT16>, conv_to_type13<ET_INT16>},
    // 4 int32
    {E11, E16, E16, E16, EQ, conv_int_to_float<ET_INT32>, E16, E11, E11, E11, conv_to_complex<ET_INT32>, E11,
     conv_to_decimal<ET_INT32>, conv_to_type13<ET_INT32>},
    // 5 float64
    {E11, E16, E16, E16, E16, EQ, E16, E11, E11, E11, conv_to_complex<ET_FLOAT>, E11, conv_to_decimal<ET_FLOAT>,
     conv_to_type13<ET_FLOAT>},
    // 6 nested: nothing, not even to itself
    {E16, E16, E16, E16, E16, E16, E16, E16, E16, E16, E11, E11, E11, E11},
    // 7 one-byte characters
    {E11, E11, E11, E11, E11, E11, E16, EQ, conv_char_widen<ET_CHAR8, ET_CHAR16>, conv_char_widen<ET_CHAR8, ET_CHAR32>,
     E11, E11, E11, E11},
    // 8 two-byte characters
    {E11, E11, E11, E11, E11, E11, E16, E11, EQ, conv_char_widen<ET_CHAR16, ET_CHAR32>, E11, E11, E11, E11},
    // 9 four-byte characters
    {E11, E11, E11, E11, E11, E11, E16, E11, E11, EQ, E11, E11, E11, E11},
    // 10 complex
    {E11, E16, E16, E16, E16, E16, E16, E11, E11, E11, EQ, E11, E11, E11},
    // 11 the further 16-byte type: only to itself
    {E11, E11, E11, E11, E11, E11, E11, E11, E11, E11, E11, EQ, E11, E11},
    // 12 decimal128
    {E11, E16, E16, E16, E16, G, E16, E11, E11, E11, H, E11, EQ, conv_to_type13<ET_DECF>},
    // 13 the second decimal form
    {E11, E16, E16, E16, E16, conv_from_type13<ET_FLOAT>, E16, E11, E11, E11, E16, E11, conv_from_type13<ET_DECF>,
     EQ},
};
