// Shortest correctly rounded double-to-decimal digits (David M. Gay's
// algorithm on big integers of 32-bit words), mode 0 only. The digits of
// finite nonzero doubles come from a table of powers of five without big
// integers (decimal/dtoa_shortest.h), identical to the big-integer loop's,
// which remains for whatever the table path cannot prove; the result buffer
// is always a record of the pool below.
//
// All state (the big-integer free lists, the private pool, the cached powers
// of 5 and the last result) is process-wide. A caller holds the conversion
// lock from the call of dtoa until it has consumed the digits: take it with
// `dtoa_lock()`/`dtoa_unlock()` (or the C++ guard `DtoaLockGuard`).
//
// Tested by tests/decimal/dtoa_test.cpp.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Mode 0 (ndigits ignored): the shortest digit string that reads back as dd
// under round-to-nearest, no trailing zeros; value = 0.digits x 10^*decpt.
// *sign is the sign bit. Infinity and NaN give "Infinity"/"NaN" with *decpt
// 9999; zero gives "0" with *decpt 1. *rve (if rve is not null) receives the
// address of the terminating zero. The text stays valid until the next call
// or freedtoa. Other modes are not supported and give the mode-0 digits.
char* dtoa(double dd, int mode, int ndigits, int* decpt, int* sign, char** rve);
// Returns a dtoa result to the free lists.
void freedtoa(char* s);

void dtoa_lock(void);
void dtoa_unlock(void);

// Diagnostics: the same conversion with the digits always taken from the
// big-integer loop (never from the table-driven digits), as a reference for
// tests. Same contract, buffer and lock as dtoa.
char* dtoa_bigint_reference(double dd, int* decpt, int* sign, char** rve);

// Diagnostics: doubles of the private pool handed out so far (of 925). Takes
// the lock itself: do not call it while holding the lock.
int dtoa_pool_doubles_used(void);

#ifdef __cplusplus
}  // extern "C"

struct DtoaLockGuard {
  DtoaLockGuard() { dtoa_lock(); }
  ~DtoaLockGuard() { dtoa_unlock(); }
  DtoaLockGuard(const DtoaLockGuard&) = delete;
  DtoaLockGuard& operator=(const DtoaLockGuard&) = delete;
};
#endif
