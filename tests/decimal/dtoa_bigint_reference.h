// The big-integer digit loop of the classic shortest double-to-decimal
// conversion (mode 0), kept in the test tree as the reference that dtoa's
// digits are compared with.
#pragma once

#include <string>

// The shortest digits of dd (value = 0.digits x 10^*decpt, *sign the sign
// bit), with dtoa's texts for zero, infinities and NaNs. Thread-safe (one
// lock around the loop's shared big-integer pool).
std::string dtoa_bigint_reference(double dd, int* decpt, int* sign);
// Doubles of the loop's private pool handed out so far (of 925).
int dtoa_bigint_pool_doubles_used();
