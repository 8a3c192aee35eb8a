// Shortest correctly rounded double-to-decimal digits, mode 0 of the
// classic dtoa interface.
//
//   int decpt, sign;
//   char* end;
//   char* s = dtoa(0.1, 0, 0, &decpt, &sign, &end);  // "1", decpt 0, sign 0
//
// The digits are those of std::to_chars' shortest form: the shortest string
// that reads back as the double under round-to-nearest, the closer of two
// equally short candidates and the even last digit on a tie, no trailing
// zeros. They are identical to the big-integer digit loop of the classic
// algorithm, which lives in the test tree as the reference they are compared
// with on ten million bit patterns.
//
// Thread safety: no lock and no shared state. The result is a buffer of the
// calling thread; it stays valid until that thread's next dtoa call.
//
// Tested by tests/decimal/dtoa_test.cpp (and decf_threads_test.cpp).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Mode 0 (mode and ndigits are ignored; other modes give the mode-0 digits):
// value = 0.digits x 10^*decpt; *sign is the sign bit of dd (so -0.0 and
// negative NaNs report 1). Infinity and NaN give "Infinity"/"NaN" with
// *decpt 9999; zero gives "0" with *decpt 1. *rve (if rve is not null)
// receives the address of the terminating zero. No failure is possible.
char* dtoa(double dd, int mode, int ndigits, int* decpt, int* sign, char** rve);
// Gives a result back. The buffer belongs to the calling thread and is reused
// by its next call, so there is nothing to free; null is accepted.
void freedtoa(char* s);

#ifdef __cplusplus
}  // extern "C"
#endif
