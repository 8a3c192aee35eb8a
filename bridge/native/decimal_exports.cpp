// The decimal layer as the bridge's managed half reaches it: `Kelvro.Dec128`
// calls these exports through DllImport (a dllmap beside the assembly names
// this library), so the value type also works in a plain `mono` process that
// never started the bridge.
//
// - netgate_decf_*: the decimal layer's functions, passed through. The
//   bridge carries its own build of the layer (the support library is linked
//   in with its symbols kept local), so its per-thread decimal context is the
//   bridge's own.
// - tolerant, tolerant_magnitude, tolint: APL tolerant comparison.
// - netgate_get_ct / netgate_set_ct: the comparison tolerance, one 16-byte
//   value for the whole process (a managed static would exist once per
//   application domain). Guarded by a mutex so that no reader sees half a
//   value; starts at all-zero bits, a decimal zero.
//
// Values travel by value as 16-byte records (two integer registers). The layer
// answers NaNs and flags and never traps; should it raise, the export answers
// a quiet NaN (or 0) rather than let the raise reach the host (raise_guard.h).
// Tested by tests/bridge/dec128_native_test.cpp and tests/bridge/managed/Dec128Test.cs.
#include <cstdint>
#include <mutex>

#include "bridge/native/raise_guard.h"
#include "decimal/decf.h"

#define NETGATE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_ct_mutex;
apldecf128 g_ct{};  // all-zero bits: zero, every comparison exact

const apldecf128 kZero{};  // all-zero bits: a decimal zero

// What a decimal export answers when a raise left the layer: a quiet NaN.
const apldecf128& raised_nan() {
  static const apldecf128 nan = wcstod128(u"NaN", nullptr);
  return nan;
}

bool is_zero(apldecf128 x) { return decf_iszero(x) != 0; }

}  // namespace

// a and b of one sign, x >= y > 0: is x - y at most ct times x?
NETGATE_EXPORT int32_t tolerant_magnitude(apldecf128 x, apldecf128 y, apldecf128 ct) {
  apldecf128 t = decf_mul(x, ct);
  if (is_zero(t)) {
    // x * ct underflowed: compare in relative terms instead.
    return decf_gte(ct, decf_sub(DECF_ONE, decf_div(y, x))) ? 1 : 0;
  }
  return decf_gte(t, decf_sub(x, y)) ? 1 : 0;
}

NETGATE_EXPORT int32_t tolerant(apldecf128 a, apldecf128 b, apldecf128 ct) {
  if (decf_eq(a, b)) return 1;
  if (decf_eq(ct, kZero)) return 0;
  if (decf_gt(a, kZero)) {
    if (decf_lte(b, kZero) || decf_isnan(b)) return 0;
    return decf_gt(a, b) ? tolerant_magnitude(a, b, ct) : tolerant_magnitude(b, a, ct);
  }
  if (decf_lt(a, kZero)) {
    if (decf_gte(b, kZero) || decf_isnan(b)) return 0;
    apldecf128 na = decf_negate(a), nb = decf_negate(b);
    return decf_gt(na, nb) ? tolerant_magnitude(na, nb, ct) : tolerant_magnitude(nb, na, ct);
  }
  return 0;  // a is zero (equal only to zero) or NaN
}

NETGATE_EXPORT int32_t tolint(apldecf128 x, apldecf128 r, apldecf128 ct) {
  if (decf_eq(r, kZero)) return decf_lt(fabsd128(x), ct) ? 1 : 0;
  return tolerant(x, r, ct);
}

NETGATE_EXPORT apldecf128 netgate_get_ct() {
  std::lock_guard<std::mutex> lock(g_ct_mutex);
  return g_ct;
}

NETGATE_EXPORT void netgate_set_ct(apldecf128 ct) {
  std::lock_guard<std::mutex> lock(g_ct_mutex);
  g_ct = ct;
}

// ---- the decimal layer, passed through ---------------------------------------

NETGATE_EXPORT apldecf128 netgate_decf_add(apldecf128 a, apldecf128 b) {
  return netgate::guarded(raised_nan(), [&] { return decf_add(a, b); });
}
NETGATE_EXPORT apldecf128 netgate_decf_sub(apldecf128 a, apldecf128 b) {
  return netgate::guarded(raised_nan(), [&] { return decf_sub(a, b); });
}
NETGATE_EXPORT apldecf128 netgate_decf_mul(apldecf128 a, apldecf128 b) {
  return netgate::guarded(raised_nan(), [&] { return decf_mul(a, b); });
}
NETGATE_EXPORT apldecf128 netgate_decf_div(apldecf128 a, apldecf128 b) {
  return netgate::guarded(raised_nan(), [&] { return decf_div(a, b); });
}
NETGATE_EXPORT apldecf128 netgate_decf_negate(apldecf128 x) {
  return netgate::guarded(raised_nan(), [&] { return decf_negate(x); });
}
NETGATE_EXPORT int32_t netgate_decf_eq(apldecf128 a, apldecf128 b) {
  return netgate::guarded(int32_t(0), [&] { return decf_eq(a, b) ? 1 : 0; });
}
NETGATE_EXPORT int32_t netgate_decf_lt(apldecf128 a, apldecf128 b) {
  return netgate::guarded(int32_t(0), [&] { return decf_lt(a, b) ? 1 : 0; });
}
NETGATE_EXPORT int32_t netgate_decf_gt(apldecf128 a, apldecf128 b) {
  return netgate::guarded(int32_t(0), [&] { return decf_gt(a, b) ? 1 : 0; });
}
NETGATE_EXPORT int32_t netgate_decf_isnan(apldecf128 x) {
  return netgate::guarded(int32_t(0), [&] { return decf_isnan(x) ? 1 : 0; });
}
NETGATE_EXPORT int32_t netgate_decf_isinf(apldecf128 x) {
  return netgate::guarded(int32_t(0), [&] { return decf_isinf(x) ? 1 : 0; });
}
NETGATE_EXPORT apldecf128 netgate_floord128(apldecf128 x) {
  return netgate::guarded(raised_nan(), [&] { return floord128(x); });
}
NETGATE_EXPORT apldecf128 netgate_ceild128(apldecf128 x) {
  return netgate::guarded(raised_nan(), [&] { return ceild128(x); });
}
NETGATE_EXPORT apldecf128 netgate_rintd128(apldecf128 x) {
  return netgate::guarded(raised_nan(), [&] { return rintd128(x); });
}
NETGATE_EXPORT apldecf128 netgate_truncd128(apldecf128 x) {
  return netgate::guarded(raised_nan(), [&] { return truncd128(x); });
}
NETGATE_EXPORT apldecf128 netgate_fmodd128(apldecf128 x, apldecf128 y) {
  return netgate::guarded(raised_nan(), [&] { return fmodd128(x, y); });
}
NETGATE_EXPORT apldecf128 netgate_scalbnd128(apldecf128 x, int32_t n) {
  return netgate::guarded(raised_nan(), [&] { return scalbnd128(x, n); });
}
NETGATE_EXPORT int32_t netgate_ilogbd128(apldecf128 x) {
  return netgate::guarded(int32_t(0), [&] { return ilogbd128(x); });
}
NETGATE_EXPORT int32_t netgate_fe_dec_getround() {
  return netgate::guarded(int32_t(0), [&] { return fe_dec_getround(); });
}
NETGATE_EXPORT int32_t netgate_fe_dec_setround(int32_t mode) {
  return netgate::guarded(int32_t(0), [&] { return fe_dec_setround(mode); });
}
NETGATE_EXPORT apldecf128 netgate_wcstod128(const char16_t* text) {
  return netgate::guarded(raised_nan(), [&] { return wcstod128(text, nullptr); });
}

// The 34 digits (or fewer, see decf_cecvt) copied into the caller's buffer of
// at least 36 bytes, zero-terminated; the layer's own buffer is per thread.
NETGATE_EXPORT void netgate_decf_cecvt(apldecf128 x, int32_t digits, char* out, int32_t* decpt, int32_t* sign) {
  const char* d = netgate::guarded<const char*>("", [&] { return decf_cecvt(x, digits, decpt, sign); });
  int i = 0;
  for (; i < 35 && d[i] != 0; ++i) out[i] = d[i];
  out[i] = 0;
}

NETGATE_EXPORT apldecf128 netgate_decf_from_int32(int32_t v) {
  return netgate::guarded(raised_nan(), [&] { return decf_from_int32(v); });
}
NETGATE_EXPORT apldecf128 netgate_decf_from_uint32(uint32_t v) {
  return netgate::guarded(raised_nan(), [&] { return decf_from_uint32(v); });
}
NETGATE_EXPORT apldecf128 netgate_decf_from_int64(int64_t v) {
  return netgate::guarded(raised_nan(), [&] { return decf_from_int64(v); });
}
NETGATE_EXPORT apldecf128 netgate_decf_from_uint64(uint64_t v) {
  return netgate::guarded(raised_nan(), [&] { return decf_from_uint64(v); });
}
NETGATE_EXPORT apldecf128 netgate_decf_from_double(double v) {
  return netgate::guarded(raised_nan(), [&] { return decf_from_double(v); });
}
NETGATE_EXPORT int32_t netgate_decf_to_int32(apldecf128 x) {
  return netgate::guarded(int32_t(0), [&] { return decf_to_int32(x); });
}
NETGATE_EXPORT uint32_t netgate_decf_to_uint32(apldecf128 x) {
  return netgate::guarded(uint32_t(0), [&] { return decf_to_uint32(x); });
}
NETGATE_EXPORT int64_t netgate_decf_to_int64(apldecf128 x) {
  return netgate::guarded(int64_t(0), [&] { return decf_to_int64(x); });
}
NETGATE_EXPORT uint64_t netgate_decf_to_uint64(apldecf128 x) {
  return netgate::guarded(uint64_t(0), [&] { return decf_to_uint64(x); });
}
NETGATE_EXPORT double netgate_decf_to_double(apldecf128 x) {
  return netgate::guarded(double(0), [&] { return decf_to_double(x); });
}
