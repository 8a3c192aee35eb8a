// The per-thread context: defaults, rounding-mode selection, accrued
// exceptions, per-thread independence, the constants' encodings, the class
// predicates and the unsupported-conversion steps.
#include <gtest/gtest.h>

#include <thread>

#include "ap/ap_error.h"
#include "tests/decimal/decf_test_util.h"

using namespace decf_test;

namespace {

// A fresh thread is needed to see the defaults, since earlier tests may have changed this thread's
// context. The context is copied inside the thread, so nothing refers to that thread's block after
// it ends.
TEST(DecfContext, NewThreadStartsFromTheTemplate) {
  decf_context seen{};
  // -1 is not a selectable mode, so a value that was never written cannot pass for the default.
  int32_t round = -1;
  std::thread([&] {
    round = fe_dec_getround();
    seen = get_thread_context()->context;
  }).join();
  EXPECT_EQ(round, 3);
  EXPECT_EQ(seen.digits, 9);
  EXPECT_EQ(seen.emax, 6144);
  EXPECT_EQ(seen.emin, -6143);
  EXPECT_EQ(seen.traps, 0u);
  EXPECT_EQ(seen.status, 0u);
  EXPECT_EQ(seen.clamp, 1);
  EXPECT_TRUE(decf_thread_init());
}

TEST(DecfContext, OnlyFiveModesCanBeSelected) {
  CleanContext clean;
  for (int32_t bad : {1, 4, 7, -1, 8, 100}) {
    // Floor is set again before each bad value, so the reading after it shows that a refused call
    // leaves the mode alone. Among the bad values, 1 and 4 lie between valid modes: a plain range
    // test would not be enough.
    ASSERT_EQ(fe_dec_setround(DECF_ROUND_FLOOR), 0);
    EXPECT_EQ(fe_dec_setround(bad), -1) << bad;
    EXPECT_EQ(fe_dec_getround(), DECF_ROUND_FLOOR) << bad;
  }
  for (int32_t good : {0, 2, 3, 5, 6}) {
    EXPECT_EQ(fe_dec_setround(good), 0);
    EXPECT_EQ(fe_dec_getround(), good);
  }
}

TEST(DecfContext, ModesAndFlagsArePerThread) {
  CleanContext clean;
  fe_dec_setround(DECF_ROUND_FLOOR);
  decf_div(DECF_ONE, decf_from_int32(0));
  int32_t other_round = -1;
  // 99 is a start value that differs from the expected 0, so the check cannot pass unless the
  // thread has stored its status.
  uint32_t other_status = 99;
  std::thread([&] {
    other_round = fe_dec_getround();
    other_status = get_thread_context()->context.status;
  }).join();
  EXPECT_EQ(other_round, DECF_ROUND_HALF_EVEN);
  EXPECT_EQ(other_status, 0u);
  // The other direction: running the second thread has not reset the mode or the flag of this one.
  EXPECT_EQ(fe_dec_getround(), DECF_ROUND_FLOOR);
  EXPECT_EQ(status(), static_cast<uint32_t>(DECF_DIVISION_BY_ZERO));
}

TEST(DecfContext, AccruedExceptionsClearOnlyTheirThreeFlags) {
  CleanContext clean;
  decf_div(DECF_ONE, decf_from_int32(0));  // division by zero
  decf_div(DECF_ONE, decf_from_int32(3));  // inexact
  // Reading also clears: the first call returns division by zero, the second 0. Inexact is neither
  // returned nor cleared, so it is still in the status afterwards.
  EXPECT_EQ(decf_accrued_exception(), static_cast<uint32_t>(DECF_DIVISION_BY_ZERO));
  EXPECT_EQ(decf_accrued_exception(), 0u);
  EXPECT_EQ(status(), static_cast<uint32_t>(DECF_INEXACT));
  // Overflow and invalid are accrued too; underflow stays like inexact.
  decf_mul(D("1E+6000"), D("1E+6000"));
  decf_mul(D("1E-6000"), D("1E-6000"));
  decf_sub(D("Infinity"), D("Infinity"));
  // The overflow and underflow products also raise inexact, yet only overflow and invalid are
  // returned here; underflow and inexact stay behind.
  EXPECT_EQ(decf_accrued_exception(), static_cast<uint32_t>(DECF_OVERFLOW | DECF_INVALID));
  EXPECT_EQ(status(), static_cast<uint32_t>(DECF_INEXACT | DECF_UNDERFLOW));
}

TEST(DecfContext, SetThreadContextInstallsACallerBlock) {
  CleanContext clean;
  decf_thread_context* own = get_thread_context();
  decf_thread_context mine{};
  // Copying the template gives the fields other than the mode valid values before the block goes
  // into use.
  mine.context = default_decf_context;
  mine.context.round = DECF_ROUND_DOWN;
  // The thread works on this block itself, not on a copy: the division below leaves its flag in
  // mine.
  set_thread_context(&mine);
  EXPECT_EQ(fe_dec_getround(), DECF_ROUND_DOWN);
  decf_div(DECF_ONE, decf_from_int32(0));
  EXPECT_EQ(mine.context.status, static_cast<uint32_t>(DECF_DIVISION_BY_ZERO));
  // mine lives on the stack, so the thread's own block has to be back before the function returns;
  // otherwise the thread would keep a pointer to dead storage.
  set_thread_context(own);
  EXPECT_EQ(get_thread_context(), own);
}

// The high word holds sign and exponent: 0.5 is coefficient 5 with the exponent field one step
// lower than that of 1, and the two values of magnitude 2^31 differ in the top bit alone. The low
// word packs decimal digits, three to ten bits, so 2^32 does not appear there as 0x100000000.
TEST(DecfConstants, EncodingsArePinned) {
  struct Row {
    const char* name;
    apldecf128 value;
    uint64_t hi, lo;
    const char* text;
  } rows[] = {
      {"one", DECF_ONE, 0x2208000000000000ull, 1, "1"},
      {"half", DECF_HALF, 0x2207c00000000000ull, 5, "0.5"},
      {"2^32", DECF_2P32, 0x2208000000000000ull, 0x0000000115afb57aull, "4294967296"},
      {"2^31", DECF_2P31, 0x2208000000000000ull, 0x000000008c78af48ull, "2147483648"},
      {"-2^31", DECF_NEG2P31, 0xa208000000000000ull, 0x000000008c78af48ull, "-2147483648"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.value.longs[1], r.hi) << r.name;
    EXPECT_EQ(r.value.longs[0], r.lo) << r.name;
    EXPECT_TRUE(same_bytes(r.value, D(r.text))) << r.name;
  }
  // Byte order: little-endian, the sign in the last byte.
  EXPECT_EQ(DECF_ONE.bytes[0], 1);
  EXPECT_EQ(DECF_ONE.bytes[15], 0x22);
  EXPECT_EQ(DECF_NEG2P31.bytes[15], 0xa2);
}

// decf_signbit reports the bare sign, even of -0 and -NaN, whereas decf_isnegative and
// decf_ispositive are both false for zeros and NaNs.
TEST(DecfPredicates, ClassTable) {
  struct Row {
    const char* text;
    uint32_t zero, negative, positive, signbit, nan, inf, finite;
  } rows[] = {
      {"0", 1, 0, 0, 0, 0, 0, 1},          {"-0", 1, 0, 0, 1, 0, 0, 1},
      {"1.5", 0, 0, 1, 0, 0, 0, 1},        {"-1.5", 0, 1, 0, 1, 0, 0, 1},
      {"Infinity", 0, 0, 1, 0, 0, 1, 0},   {"-Infinity", 0, 1, 0, 1, 0, 1, 0},
      {"NaN", 0, 0, 0, 0, 1, 0, 0},        {"-NaN", 0, 0, 0, 1, 1, 0, 0},
      {"sNaN", 0, 0, 0, 0, 1, 0, 0},       {"1E-6176", 0, 0, 1, 0, 0, 0, 1},
  };
  for (const Row& r : rows) {
    apldecf128 x = D(r.text);
    // Both sides are reduced to true or false, so a predicate may return any nonzero value for
    // yes.
    EXPECT_EQ(decf_iszero(x) != 0, r.zero != 0) << r.text;
    EXPECT_EQ(decf_isnegative(x) != 0, r.negative != 0) << r.text;
    EXPECT_EQ(decf_ispositive(x) != 0, r.positive != 0) << r.text;
    EXPECT_EQ(decf_signbit(x) != 0, r.signbit != 0) << r.text;
    EXPECT_EQ(decf_isnan(x) != 0, r.nan != 0) << r.text;
    EXPECT_EQ(decf_isinf(x) != 0, r.inf != 0) << r.text;
    EXPECT_EQ(decf_isfinite(x) != 0, r.finite != 0) << r.text;
  }
}

TEST(DecfUnsupported, BothStepsRaiseError16) {
  ap_set_return_point();  // the raise returns to a command loop, here the catch below
  for (auto step : {dec128_unsupported_conversion, dec128_unsupported_conversion_alt}) {
    for (apldecf128 x : {DECF_ONE, D("NaN"), apldecf128{}}) {
      try {
        step(x);
        // Reached only when a step comes back instead of raising, which would otherwise go
        // unnoticed.
        ADD_FAILURE() << "returned";
      } catch (const ApSignal& s) {
        EXPECT_EQ(s.code, 16);
      }
    }
  }
}

}  // namespace
