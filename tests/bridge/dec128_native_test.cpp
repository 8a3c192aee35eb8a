// The bridge's native tolerant comparison (tolerant, tolerant_magnitude,
// tolint) and its process-wide tolerance, called through the library's
// exports as the managed half calls them. Values are built from text by the
// library's own parser.
#include <gtest/gtest.h>

#include <thread>

#include "decimal/decf.h"
#include "tests/bridge/bridge_fixture.h"

namespace {

// The export signatures as this test declares them. dlsym checks no types, so each pointer must
// match the library's own declaration in arguments and return type.
struct Native {
  int32_t (*tolerant)(apldecf128, apldecf128, apldecf128);
  int32_t (*tolerant_magnitude)(apldecf128, apldecf128, apldecf128);
  int32_t (*tolint)(apldecf128, apldecf128, apldecf128);
  apldecf128 (*parse)(const char16_t*);
  apldecf128 (*get_ct)();
  void (*set_ct)(apldecf128);
};

// Loads the library and looks up the exports on the first call only; later calls reuse the same
// static table. The handle is not closed, so the pointers stay valid for every test.
const Native& native() {
  static const Native n = [] {
    std::string path = bridge_test::bridge_dir() + "/" + kBridgeLibraryName;
    void* lib = dlopen(path.c_str(), RTLD_NOW);
    EXPECT_NE(lib, nullptr) << dlerror();
    Native x{};
    x.tolerant = reinterpret_cast<decltype(x.tolerant)>(dlsym(lib, "tolerant"));
    x.tolerant_magnitude = reinterpret_cast<decltype(x.tolerant_magnitude)>(dlsym(lib, "tolerant_magnitude"));
    x.tolint = reinterpret_cast<decltype(x.tolint)>(dlsym(lib, "tolint"));
    x.parse = reinterpret_cast<decltype(x.parse)>(dlsym(lib, "netgate_wcstod128"));
    x.get_ct = reinterpret_cast<decltype(x.get_ct)>(dlsym(lib, "netgate_get_ct"));
    x.set_ct = reinterpret_cast<decltype(x.set_ct)>(dlsym(lib, "netgate_set_ct"));
    return x;
  }();
  return n;
}

apldecf128 D(const char16_t* text) { return native().parse(text); }

// One comparison, with operands and tolerance as text that D parses when the case runs; the last
// field is the expected answer, 1 for equal and 0 for not.
struct Case {
  const char16_t* a;
  const char16_t* b;
  const char16_t* ct;
  int tolerant;
};

TEST(Dec128Native, TolerantEquality) {
  // The tolerance scales with the operands: 1 and 1.00000000001 differ by 1E-11, within 1E-10,
  // while 1.0000000002 is 2E-10 away. Zero therefore matches only zero: 1E-20 allows a difference
  // of only about 1E-30.
  const Case cases[] = {
      {u"1.0", u"1.00", u"0", 1},
      {u"1", u"1.000000000000000000000000000000001", u"0", 0},
      {u"NaN", u"NaN", u"0", 0},
      {u"NaN", u"NaN", u"1E-10", 0},
      {u"1", u"1.00000000001", u"1E-10", 1},
      {u"1.00000000001", u"1", u"1E-10", 1},
      {u"-1", u"-1.00000000001", u"1E-10", 1},
      {u"1", u"1.0000000002", u"1E-10", 0},
      {u"1", u"-1", u"1E-10", 0},
      {u"0", u"1E-20", u"1E-10", 0},
      {u"1E-20", u"0", u"1E-10", 0},
      {u"0", u"0", u"1E-10", 1},
      {u"1", u"NaN", u"1E-10", 0},
      {u"-1", u"NaN", u"1E-10", 0},
      // x * ct underflows to zero: the relative form decides.
      {u"1E-6170", u"1.00000000001E-6170", u"1E-10", 1},
      {u"1E-6170", u"1.1E-6170", u"1E-10", 0},
      {u"1", u"1.00000000001", u"NaN", 0},
      {u"Infinity", u"Infinity", u"1E-10", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(native().tolerant(D(c.a), D(c.b), D(c.ct)), c.tolerant)
        << std::string(c.a, c.a + std::char_traits<char16_t>::length(c.a)) << " vs "
        << std::string(c.b, c.b + std::char_traits<char16_t>::length(c.b));
  }
}

TEST(Dec128Native, MagnitudeAndIntegers) {
  // The bound is inclusive: 100 * 1E-10 allows 1E-8, exactly the first difference; the next line's
  // 1E-7 is too large.
  EXPECT_EQ(native().tolerant_magnitude(D(u"100"), D(u"99.99999999"), D(u"1E-10")), 1);
  EXPECT_EQ(native().tolerant_magnitude(D(u"100"), D(u"99.9999999"), D(u"1E-10")), 0);
  EXPECT_EQ(native().tolint(D(u"2.9999999999999"), D(u"3"), D(u"1E-10")), 1);
  EXPECT_EQ(native().tolint(D(u"2.9999999999999"), D(u"3"), D(u"0")), 0);
  // Against zero: |x| < ct.
  EXPECT_EQ(native().tolint(D(u"5E-11"), D(u"0"), D(u"1E-10")), 1);
  EXPECT_EQ(native().tolint(D(u"-5E-11"), D(u"0"), D(u"1E-10")), 1);
  // Equal to the tolerance is already too far here, because the test against zero is strict.
  EXPECT_EQ(native().tolint(D(u"1E-10"), D(u"0"), D(u"1E-10")), 0);
}

TEST(Dec128Native, ToleranceIsProcessWide) {
  apldecf128 zero{};
  apldecf128 before = native().get_ct();
  apldecf128 ct = D(u"1E-12");
  // Set on another thread, so a tolerance kept per thread would leave this thread's value
  // unchanged; the join makes the write finish before it is read.
  std::thread([&] { native().set_ct(ct); }).join();
  apldecf128 seen = native().get_ct();
  EXPECT_EQ(seen.longs[0], ct.longs[0]);
  EXPECT_EQ(seen.longs[1], ct.longs[1]);
  // Put back because later tests in this process would otherwise see 1E-12.
  native().set_ct(before);
  EXPECT_EQ(native().tolerant(D(u"1"), D(u"1.000000000001"), native().get_ct()),
            before.longs[0] == zero.longs[0] && before.longs[1] == zero.longs[1] ? 0 : 1);
}

}  // namespace
