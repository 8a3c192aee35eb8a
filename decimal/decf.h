// The decimal128 layer: the value type `apldecf128`, the per-thread decimal
// context, conversions to and from integers, doubles and text, the digit
// extraction used for printing, and the arithmetic, comparison, rounding and
// square root built on decNumber's decQuad module.
//
// Every operation fetches the calling thread's context (created on first use,
// never freed), rounds by its mode and adds IEEE condition flags to its status.
// Nothing traps and nothing is reported: invalid operations give NaNs, zeros or
// infinities and leave flags. The header does not need decNumber's headers;
// the context record mirrors decNumber's decContext and decf_context.cpp
// checks that the two layouts agree.
//
// Tested by tests/decimal/ (decf_*_test.cpp and the decTest runner).
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <uchar.h>

#ifdef __cplusplus
extern "C" {
#endif

// One decimal128 value in decQuad's layout: the 128-bit interchange encoding
// with a densely packed coefficient, stored as a little-endian 128-bit integer
// (longs[0] the low 64 bits, longs[1] the high 64 bits, sign in bytes[15]).
typedef union apldecf128 {
  uint8_t bytes[16];
  uint32_t words[4];
  uint64_t longs[2];
} apldecf128;

// A 64-bit unsigned integer also addressable as two 32-bit halves, low first.
typedef union all64_t {
  uint64_t value;
  uint32_t half[2];
} all64_t;

// Named constants (exponent 0 unless noted).
extern const apldecf128 DECF_ONE;      // 1
extern const apldecf128 DECF_HALF;     // 0.5: coefficient 5, exponent -1
extern const apldecf128 DECF_2P32;     // 4294967296
extern const apldecf128 DECF_2P31;     // 2147483648
extern const apldecf128 DECF_NEG2P31;  // -2147483648

// Rounding modes in decNumber's numbering; only these five can be selected.
enum {
  DECF_ROUND_CEILING = 0,    // toward plus infinity
  DECF_ROUND_HALF_UP = 2,    // half away from zero
  DECF_ROUND_HALF_EVEN = 3,  // default
  DECF_ROUND_DOWN = 5,       // toward zero
  DECF_ROUND_FLOOR = 6       // toward minus infinity
};

// Condition flags in the context's status (decNumber's IEEE-only set).
enum {
  DECF_INEXACT = 0x01,
  DECF_DIVISION_BY_ZERO = 0x02,
  DECF_UNDERFLOW = 0x04,
  DECF_OVERFLOW = 0x08,
  DECF_INVALID = 0x10,
  DECF_ACCRUED_MASK = 0x1A  // division by zero, overflow, invalid
};

// decNumber's context record, field for field (decContext without the subset
// extension).
typedef struct decf_context {
  int32_t digits;
  int32_t emax;
  int32_t emin;
  int32_t round;  // decNumber's rounding enumeration
  uint32_t traps;
  uint32_t status;
  uint8_t clamp;
} decf_context;

// The per-thread block: context, then the two result areas of the digit
// extraction functions.
typedef struct decf_thread_context {
  decf_context context;
  uint32_t text_buffer[35];  // result area of decf_acecvt
  char digit_buffer[36];     // result area of decf_cecvt
} decf_thread_context;

// Template of every new thread's context: digits 9, emax 6144, emin -6143,
// round 3, traps 0, status 0, clamp 1.
extern const decf_context default_decf_context;

// ---- Context ----------------------------------------------------------------

// Allocates the process's thread-local slot on the first call; false only when
// the system has no slot left. Later calls return true.
bool decf_thread_init(void);
// The calling thread's block, created from default_decf_context on first use.
decf_thread_context* get_thread_context(void);
// Installs a caller-owned block as the calling thread's context.
void set_thread_context(decf_thread_context* context);

int32_t fe_dec_getround(void);
// 0 and the mode stored for 0, 2, 3, 5, 6; -1 and no change otherwise.
int32_t fe_dec_setround(int32_t newmode);
// The status masked with 0x1A; those three flags are then cleared.
uint32_t decf_accrued_exception(void);

// ---- Predicates (non-zero when true) -----------------------------------------

uint32_t decf_iszero(apldecf128 x);
uint32_t decf_isnegative(apldecf128 x);  // less than zero
uint32_t decf_ispositive(apldecf128 x);  // greater than zero
uint32_t decf_signbit(apldecf128 x);     // sign bit set (also -0, -NaN, -Inf)
uint32_t decf_isnan(apldecf128 x);       // quiet or signalling
uint32_t decf_isinf(apldecf128 x);
uint32_t decf_isfinite(apldecf128 x);

// Debugging hooks: a place for a breakpoint or a trace of a value (with a
// message text, or by address). Both do nothing.
void debug_print_decf(const char* text, apldecf128 x);
void debug_decf(const apldecf128* x);

// ---- Conversions ---------------------------------------------------------------

apldecf128 decf_from_int32(int32_t x);
apldecf128 decf_from_uint32(uint32_t x);
apldecf128 decf_from_int64(int64_t x);
apldecf128 decf_from_uint64(uint64_t x);

// Truncated toward zero whatever the thread's mode; no inexact flag. For the
// 32-bit forms a value that does not fit, an infinity or a NaN gives 0 and the
// invalid-operation flag. The 64-bit forms outside the 32-bit range are put
// together from two 32-bit halves (decf_to_all64_t): a half that does not fit
// is 0 with the flag, so 2^64 + 5 gives 5 with the flag.
int32_t decf_to_int32(apldecf128 x);
uint32_t decf_to_uint32(apldecf128 x);
int64_t decf_to_int64(apldecf128 x);
uint64_t decf_to_uint64(apldecf128 x);
// Internal step of the 64-bit conversions: high and low 32-bit halves of x
// truncated; a half that does not fit is 0 with the invalid-operation flag.
all64_t decf_to_all64_t(apldecf128 x);

// Through decQuad's text and the C library's strtod in the C locale; errno
// reports strtod's range error; a non-finite result raises the processor's
// overflow flag.
double decf_to_double(apldecf128 x);
// The decimal with the fewest digits that converts back to the same double.
apldecf128 decf_from_double(double x);

// The whole text as one number in decNumber's syntax (otherwise a quiet NaN
// and the invalid-operation flag); *end (if end is not null) receives begin.
apldecf128 strtod128(const char* begin, char** end);
// The same for zero-terminated 16-bit text; units above 255 never form a
// valid number.
apldecf128 wcstod128(const char16_t* begin, char16_t** end);
// Stores wcstod128(begin, end) into *out and returns out (the wide-string
// layer's entry; decimal/gstrtod128.cpp).
apldecf128* gstrtod128(apldecf128* out, const char16_t* begin, char16_t** end);

// pp digits of x rounded half up on the digit string, *decpt and *sign as for
// ecvt; the text lives in the thread's digit buffer until the next call. For an
// infinity or a NaN the digits are empty and *decpt is 0; pp is clamped to
// 1..35.
char* decf_cecvt(apldecf128 x, int32_t pp, int32_t* decpt, int32_t* sign);
// The same digits as 4-byte characters in the thread's text buffer (pp at most
// 34).
uint32_t* decf_acecvt(apldecf128 x, int32_t pp, int32_t* decpt, int32_t* sign);

// Element steps of the conversion matrix for conversions that do not exist;
// both raise APL error 16 and never return.
#ifdef __cplusplus
#define DECF_NORETURN [[noreturn]]
#else
#define DECF_NORETURN _Noreturn
#endif
DECF_NORETURN apldecf128 dec128_unsupported_conversion(apldecf128 x);
DECF_NORETURN apldecf128 dec128_unsupported_conversion_alt(apldecf128 x);

// ---- Arithmetic ----------------------------------------------------------------

apldecf128 decf_add(apldecf128 a, apldecf128 b);
apldecf128 decf_sub(apldecf128 a, apldecf128 b);
apldecf128 decf_mul(apldecf128 a, apldecf128 b);
apldecf128 decf_div(apldecf128 a, apldecf128 b);
apldecf128 decf_negate(apldecf128 x);  // 0 - x

// Numerical comparisons; false when a NaN takes part (decf_neq: true). They
// never change the status.
uint32_t decf_eq(apldecf128 a, apldecf128 b);
uint32_t decf_neq(apldecf128 a, apldecf128 b);
uint32_t decf_gt(apldecf128 a, apldecf128 b);
uint32_t decf_gte(apldecf128 a, apldecf128 b);
uint32_t decf_lt(apldecf128 a, apldecf128 b);
uint32_t decf_lte(apldecf128 a, apldecf128 b);

apldecf128 fmind128(apldecf128 a, apldecf128 b);
apldecf128 fmaxd128(apldecf128 a, apldecf128 b);
apldecf128 fabsd128(apldecf128 x);
apldecf128 copysignd128(apldecf128 a, apldecf128 b);

apldecf128 ceild128(apldecf128 x);
apldecf128 floord128(apldecf128 x);
apldecf128 truncd128(apldecf128 x);
apldecf128 rintd128(apldecf128 x);  // thread's mode, raises inexact

apldecf128 fmodd128(apldecf128 x, apldecf128 y);       // sign of x
apldecf128 remainderd128(apldecf128 x, apldecf128 y);  // within +-y/2
apldecf128 quantized128(apldecf128 x, apldecf128 y);

// Exponent of the leading digit; 0 and the invalid-operation flag for a zero,
// an infinity or a NaN.
int32_t ilogbd128(apldecf128 x);
apldecf128 scalbnd128(apldecf128 x, int32_t n);
apldecf128 scalbnD128(apldecf128 x, apldecf128 n);

apldecf128 decf_round(apldecf128 x, int32_t dec);  // dec significant digits
apldecf128 decf_canonise(apldecf128 x);            // 34-digit coefficient
apldecf128 decf_canonise_safe(apldecf128 x);
apldecf128 sqrtd128(apldecf128 x);

#ifdef __cplusplus
}  // extern "C"
#endif
