// Array blocks to .NET values (call-in 60) and back (call-in 57), with the
// test host supplying the blocks, locals and object references.
//
// Each direction is one table. Blocks -> values: a block built here, a target
// type (or none) and the expected value described as text by the managed
// fixture (type, shape, elements), or the conversion exception ("!" type:
// message) that the typed conversion raises; call-in 60 must then answer 0.
// Values -> blocks: a sample .NET value by name and the expected block
// described here (element type, shape, data; references by their object).
// After every row: no host problem, no local left registered, the block's
// owner count back where it was, no block leaked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bridge/callin_ids.h"
#include "decimal/decf.h"
#include "hosts/bridge_host/test_host.h"
#include "tests/bridge/bridge_fixture.h"

namespace {

using bridge_host::TestHost;
using bridge_test::exports;
using bridge_test::fixture;

std::string narrow(const std::u16string& s) {
  std::string r;
  for (char16_t c : s) r.push_back(c < 0x80 ? char(c) : '?');
  return r;
}

// Passes the address of the string's own storage as an integer, so the string must outlive the
// fixture call. Callers keep it in a named local for that reason.
int64_t text_arg(const std::u16string& s) { return reinterpret_cast<int64_t>(s.c_str()); }

// Runs a fixture that writes a description into a buffer.
std::string described(const char* method, std::vector<int64_t> args) {
  // The fixture gets the buffer address and its size in UTF-16 units as its last two arguments,
  // after those of the caller.
  std::u16string buffer(8192, u'\0');
  args.push_back(reinterpret_cast<int64_t>(buffer.data()));
  args.push_back(int64_t(buffer.size()));
  // n is the length the fixture reports. It is capped at 8191 below, so a description longer than
  // the buffer is cut instead of being read past its end.
  int64_t n = fixture(method, args);
  return narrow(buffer.substr(0, size_t(std::min<int64_t>(n, int64_t(buffer.size()) - 1))));
}

std::string describe_object(int64_t handle) { return described("ValueFixtures::Describe", {handle}); }

// Decimal routines taken from the bridge library itself, so the tests build and print decimals
// with the same code that the library exports.
struct DecimalTools {
  apldecf128 (*parse)(const char16_t*) = nullptr;
  void (*cecvt)(apldecf128, int32_t, char*, int32_t*, int32_t*) = nullptr;
};

const DecimalTools& decimals() {
  // Looked up once, on the first call. The library handle is not closed, which keeps the two
  // function pointers valid for the rest of the run.
  static const DecimalTools d = [] {
    std::string path = bridge_test::bridge_dir() + "/" + kBridgeLibraryName;
    void* lib = dlopen(path.c_str(), RTLD_NOW);
    DecimalTools x;
    x.parse = reinterpret_cast<decltype(x.parse)>(dlsym(lib, "netgate_wcstod128"));
    x.cecvt = reinterpret_cast<decltype(x.cecvt)>(dlsym(lib, "netgate_decf_cecvt"));
    return x;
  }();
  return d;
}

// A decimal as sign, digits without trailing zeros and exponent: -1.2345E1.
std::string decimal_text(apldecf128 v) {
  // 34 is the number of significant digits of a decimal128; with the terminator they fit into 40
  // bytes.
  char digits[40];
  int32_t decpt = 0, sign = 0;
  decimals().cecvt(v, 34, digits, &decpt, &sign);
  std::string d = digits;
  while (d.size() > 1 && d.back() == '0') d.pop_back();
  std::string r = sign ? "-" : "";
  // The digits come without a point and decpt says where it belongs. Digits 12345 with decpt 2
  // mean 12.345; the text puts one digit before the point, so the exponent is decpt - 1 and the
  // result 1.2345E1. A single digit is written without a point, as in 2E0.
  r += d.substr(0, 1);
  if (d.size() > 1) r += "." + d.substr(1);
  return r + "E" + std::to_string(decpt - 1);
}

// Builds blocks through the host's allocator.
class Maker {
 public:
  explicit Maker(TestHost& host) : host_(host) {}

  // Starting the product at 1 makes an empty shape a scalar with one element, while a shape such
  // as {0, 3} gives none. The element data is left as the host's allocator delivers it.
  Pocket* block(unsigned type, std::vector<uint64_t> shape) {
    uint64_t n = 1;
    for (uint64_t d : shape) n *= d;
    Pocket* p = host_.new_array(int32_t(type), int32_t(shape.size()), int64_t(n));
    for (size_t i = 0; i < shape.size(); ++i) pocket_dims(p)[i] = shape[i];
    return p;
  }
  // The values are narrowed to the element type. They are not checked against the shape, so the
  // caller must give no more values than the shape has room for. A type other than the three below
  // leaves the data untouched.
  Pocket* ints(unsigned type, std::vector<uint64_t> shape, std::vector<int64_t> v) {
    Pocket* p = block(type, shape);
    void* d = arraystart(p);
    for (size_t i = 0; i < v.size(); ++i) {
      if (type == ET_INT8) static_cast<int8_t*>(d)[i] = int8_t(v[i]);
      if (type == ET_INT16) static_cast<int16_t*>(d)[i] = int16_t(v[i]);
      if (type == ET_INT32) static_cast<int32_t*>(d)[i] = int32_t(v[i]);
    }
    return p;
  }
  Pocket* floats(std::vector<uint64_t> shape, std::vector<double> v) {
    Pocket* p = block(ET_FLOAT, shape);
    // A byte copy works since an ET_FLOAT element is an 8-byte double, and v holds the elements in
    // row order.
    std::memcpy(arraystart(p), v.data(), v.size() * 8);
    return p;
  }
  // Bits packed eight to a byte, first element in the most significant bit.
  Pocket* bits(std::vector<uint64_t> shape, std::vector<int> v) {
    Pocket* p = block(ET_BIT, shape);
    uint8_t* d = static_cast<uint8_t*>(arraystart(p));
    // Ones are set and zeros are skipped, so this depends on the block's data starting out as
    // zero. For {1, 0, 1} the byte becomes 0xA0; the ninth element goes to the top bit of the
    // second byte.
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i]) d[i / 8] |= uint8_t(0x80 >> (i % 8));
    }
    return p;
  }
  // Codes are stored as given and not validated, which lets a row put a lone surrogate or a code
  // above 0x10FFFF into a char32 block. ET_CHAR0 and ET_CHAR8 both take one byte per character.
  Pocket* chars(unsigned type, std::vector<uint64_t> shape, std::u32string v) {
    Pocket* p = block(type, shape);
    void* d = arraystart(p);
    for (size_t i = 0; i < v.size(); ++i) {
      if (type == ET_CHAR16) static_cast<char16_t*>(d)[i] = char16_t(v[i]);
      else if (type == ET_CHAR32) static_cast<char32_t*>(d)[i] = v[i];
      else static_cast<uint8_t*>(d)[i] = uint8_t(v[i]);
    }
    return p;
  }
  Pocket* decs(std::vector<uint64_t> shape, std::vector<std::u16string> v) {
    Pocket* p = block(ET_DECF, shape);
    // Parsed from text, not converted from a double, so that a decimal fraction gets exactly the
    // digits written in the row.
    for (size_t i = 0; i < v.size(); ++i) static_cast<apldecf128*>(arraystart(p))[i] = decimals().parse(v[i].c_str());
    return p;
  }
  // The item pointers are stored without raising their owner counts: the new block takes them
  // over, and releasing it releases them. With shape {0} one item may still be given; it goes to
  // slot 0 as the prototype.
  Pocket* nest(std::vector<uint64_t> shape, std::vector<Pocket*> items) {
    Pocket* p = block(ET_NESTED, shape);
    for (size_t i = 0; i < items.size(); ++i) array_items(p)[i] = items[i];
    return p;
  }
  // The reference block stands for the object behind the handle; handle 0 makes a reference to no
  // object.
  Pocket* ref(int64_t handle) { return host_.new_reference(handle); }

 private:
  TestHost& host_;
};

// The text form of a block: t<type>[dims]{data}; references by their object.
std::string describe_block(const Pocket* p) {
  if (p == nullptr) return "null";
  // A reference is recognised by its low 16 header bits before type, rank and dimensions are read,
  // since its third word is an object handle and not the first dimension.
  if ((p->header & 0xFFFF) == 0x58D5) {
    int64_t h = int64_t(reinterpret_cast<const uint64_t*>(p)[2]);
    return h == 0 ? "ref:null" : "ref:" + describe_object(h);
  }
  unsigned type = pocket_type(p), rank = pocket_rank(p);
  std::string r = "t" + std::to_string(type) + "[";
  // A scalar has no dimensions, so the loop is skipped and n stays 1: 42 is written as t4[]{42}.
  uint64_t n = 1;
  for (unsigned d = 0; d < rank; ++d) {
    if (d > 0) r += ",";
    r += std::to_string(pocket_dims(p)[d]);
    n *= pocket_dims(p)[d];
  }
  r += "]{";
  const void* data = arraystart(p);
  if (type == ET_CHAR0 || type == ET_CHAR8 || type == ET_CHAR16 || type == ET_CHAR32) {
    std::string text;
    for (uint64_t i = 0; i < n; ++i) {
      uint32_t c = type == ET_CHAR16   ? static_cast<const char16_t*>(data)[i]
                   : type == ET_CHAR32 ? static_cast<const char32_t*>(data)[i]
                                       : static_cast<const uint8_t*>(data)[i];
      // Printable ASCII is kept and everything else is escaped, so each unit of a surrogate pair
      // shows up separately. A char32 code above 0xFFFF takes more than four hex digits. Quotes
      // and backslashes are not escaped.
      if (c >= 0x20 && c < 0x7F) {
        text.push_back(char(c));
      } else {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u%04X", c);
        text += buf;
      }
    }
    return r + "\"" + text + "\"}";
  }
  // An empty nested array still holds one item, its prototype, so slot 0 can be read although n is
  // 0. An empty string array prints as t6[0]{proto:ref:RuntimeType:System.String}.
  if (type == ET_NESTED && n == 0) return r + "proto:" + describe_block(array_items(p)[0]) + "}";
  for (uint64_t i = 0; i < n; ++i) {
    if (i > 0) r += ",";
    switch (type) {
      // The first element sits in the top bit of a byte, matching Maker::bits: element 2 is tested
      // with mask 0x20.
      case ET_BIT: r += (static_cast<const uint8_t*>(data)[i / 8] & (0x80 >> (i % 8))) ? "1" : "0"; break;
      case ET_INT8: r += std::to_string(static_cast<const int8_t*>(data)[i]); break;
      case ET_INT16: r += std::to_string(static_cast<const int16_t*>(data)[i]); break;
      case ET_INT32: r += std::to_string(static_cast<const int32_t*>(data)[i]); break;
      case ET_FLOAT: {
        char buf[40];
        // Seventeen significant digits tell any two doubles apart, yet a value with an exact short
        // form stays short: 1.5 prints as 1.5 and 4000000000 without an exponent.
        std::snprintf(buf, sizeof buf, "%.17g", static_cast<const double*>(data)[i]);
        r += buf;
        break;
      }
      case ET_DECF: r += decimal_text(static_cast<const apldecf128*>(data)[i]); break;
      // Items describe themselves, references among them included. There is no depth limit, so
      // this must not be called on a block that contains itself.
      case ET_NESTED: r += describe_block(array_items(p)[i]); break;
      default: r += "?"; break;
    }
  }
  return r + "}";
}

// Gives each test its own host, block maker and call-in table, and applies the common end checks
// in TearDown.
class BridgeValues : public ::testing::Test {
 public:
  void SetUp() override {
    t = static_cast<const CallInTable*>(exports().init(host.interfaces(), nullptr, nullptr));
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null table.
    ASSERT_NE(t, nullptr);
    s = host.interfaces();
  }
  void TearDown() override {
    // Handles the host kept for its object references are still alive at this point; they are
    // destroyed here so that they do not pile up from test to test.
    for (int64_t h : host.stored_handles()) t->Destroy(h, 0);
    EXPECT_EQ(host.local_depth(), 0u);
    for (const auto& p : host.problems()) ADD_FAILURE() << p;
  }
  int64_t type_handle(const char* name) {
    // Handle 0 means no target type and selects the default mapping. A non-zero result belongs to
    // the caller, who has to destroy it.
    if (name == nullptr || *name == 0) return 0;
    std::u16string n(name, name + std::strlen(name));
    return fixture("ValueFixtures::TypeOf", {text_arg(n)});
  }
  // Makes a new object on every call and returns a handle to it. The caller hands it on to a
  // reference, passes it with the destroy flag, or destroys it.
  int64_t sample(const char* name) {
    std::u16string n(name, name + std::strlen(name));
    return fixture("ValueFixtures::NewSample", {text_arg(n)});
  }

  TestHost host;
  // Declared after host because it is initialised with it; members are constructed in the order of
  // their declaration.
  Maker make{host};
  const CallInTable* t = nullptr;
  sKelvroInterfaces* s = nullptr;
};

struct ToNetCase {
  const char* what;
  // The block is built when its row runs, not when the table is made, so a row can be checked for
  // leaks on its own. The test object is passed for rows that need a sample object to refer to.
  std::function<Pocket*(Maker&, BridgeValues&)> block;
  const char* target;    // type name, "" for none
  std::string expected;  // description, "null", or "!Exception: message"
};

// The message ends with the full name of the type that could not be reached, which the rows
// append.
const std::string kNoConv = "!KelvroNoConversionException: Cannot convert to type ";

TEST_F(BridgeValues, BlocksToValuesThroughCallIn60) {
  // Some rows capture this by reference. They are run inside this function, so it is still alive
  // when they are called.
  const std::u32string grin = U"\U0001F600";
  const std::vector<ToNetCase> cases = {
      // ---- default mapping, every element type at ranks 0, 1 and 2 ----
      {"char0 scalar", [](Maker& m, BridgeValues&) { return m.chars(ET_CHAR0, {}, U"A"); }, "", "Char:A"},
      {"char0 vector", [](Maker& m, BridgeValues&) { return m.chars(ET_CHAR0, {2}, U"ab"); }, "", "String:\"ab\""},
      {"char0 matrix", [](Maker& m, BridgeValues&) { return m.chars(ET_CHAR0, {2, 2}, U"abcd"); }, "", "Char[2,2]{a,b,c,d}"},
      {"bit scalar", [](Maker& m, BridgeValues&) { return m.bits({}, {1}); }, "", "Boolean:True"},
      {"nine bits", [](Maker& m, BridgeValues&) { return m.bits({9}, {1, 0, 1, 1, 0, 0, 0, 1, 1}); }, "",
       "Boolean[9]{True,False,True,True,False,False,False,True,True}"},
      {"bit matrix", [](Maker& m, BridgeValues&) { return m.bits({2, 3}, {0, 1, 0, 1, 1, 0}); }, "",
       "Boolean[2,3]{False,True,False,True,True,False}"},
      {"int8 scalar", [](Maker& m, BridgeValues&) { return m.ints(ET_INT8, {}, {-5}); }, "", "Int16:-5"},
      {"int8 vector", [](Maker& m, BridgeValues&) { return m.ints(ET_INT8, {3}, {1, -1, 127}); }, "", "Int16[3]{1,-1,127}"},
      {"int8 matrix", [](Maker& m, BridgeValues&) { return m.ints(ET_INT8, {2, 2}, {1, -2, 3, -128}); }, "", "Int16[2,2]{1,-2,3,-128}"},
      {"int16 scalar", [](Maker& m, BridgeValues&) { return m.ints(ET_INT16, {}, {-300}); }, "", "Int32:-300"},
      {"int16 vector", [](Maker& m, BridgeValues&) { return m.ints(ET_INT16, {2}, {-300, 7}); }, "", "Int16[2]{-300,7}"},
      {"int16 matrix", [](Maker& m, BridgeValues&) { return m.ints(ET_INT16, {1, 2}, {1, 2}); }, "", "Int16[1,2]{1,2}"},
      {"int32 scalar", [](Maker& m, BridgeValues&) { return m.ints(ET_INT32, {}, {42}); }, "", "Int32:42"},
      {"int32 vector", [](Maker& m, BridgeValues&) { return m.ints(ET_INT32, {3}, {1, -2, 2147483647}); }, "", "Int32[3]{1,-2,2147483647}"},
      {"int32 matrix", [](Maker& m, BridgeValues&) { return m.ints(ET_INT32, {2, 3}, {1, 2, 3, 4, 5, 6}); }, "", "Int32[2,3]{1,2,3,4,5,6}"},
      {"float scalar", [](Maker& m, BridgeValues&) { return m.floats({}, {0.5}); }, "", "Double:0.5"},
      {"float vector", [](Maker& m, BridgeValues&) { return m.floats({2}, {0.1, -1e300}); }, "", "Double[2]{0.1,-1E+300}"},
      {"float matrix", [](Maker& m, BridgeValues&) { return m.floats({2, 1}, {1, 2}); }, "", "Double[2,1]{1,2}"},
      {"nested scalar", [](Maker& m, BridgeValues&) { return m.nest({}, {m.ints(ET_INT32, {}, {7})}); }, "", "Object[1]{Int32:7}"},
      {"nested vector", [](Maker& m, BridgeValues&) {
         // Each item follows its own default mapping: the scalar becomes a boxed Int32 and the
         // character vector a String, not an array.
         return m.nest({2}, {m.ints(ET_INT32, {}, {42}), m.chars(ET_CHAR16, {3}, U"abc")}); }, "",
       "Object[2]{Int32:42,String:\"abc\"}"},
      {"nested matrix", [](Maker& m, BridgeValues&) {
         // The mapping recurses. The inner nested vector turns into an Object array of its own,
         // and its int8 scalar becomes an Int16 as it would at the top level.
         return m.nest({1, 2}, {m.floats({}, {1.5}), m.nest({1}, {m.ints(ET_INT8, {}, {3})})}); }, "",
       "Object[1,2]{Double:1.5,Object[1]{Int16:3}}"},
      {"char8 scalar", [](Maker& m, BridgeValues&) { return m.chars(ET_CHAR8, {}, U"\u00E9"); }, "", "Char:\\u00E9"},
      {"char8 vector", [](Maker& m, BridgeValues&) { return m.chars(ET_CHAR8, {2}, U"\u00FFa"); }, "", "String:\"\\u00FFa\""},
      {"char8 matrix", [](Maker& m, BridgeValues&) { return m.chars(ET_CHAR8, {1, 2}, U"xy"); }, "", "Char[1,2]{x,y}"},
      {"char16 scalar", [](Maker& m, BridgeValues&) { return m.chars(ET_CHAR16, {}, U"\u2395"); }, "", "Char:\\u2395"},
      {"one-char vector is a string", [](Maker& m, BridgeValues&) { return m.chars(ET_CHAR16, {1}, U"a"); }, "", "String:\"a\""},
      {"char16 matrix: [1,0] is the fourth character", [](Maker& m, BridgeValues&) { return m.chars(ET_CHAR16, {2, 3}, U"abcdef"); }, "",
       "Char[2,3]{a,b,c,d,e,f}"},
      {"char32 scalar keeps the low 16 bits", [&](Maker& m, BridgeValues&) { return m.chars(ET_CHAR32, {}, grin); }, "", "Char:\\uF600"},
      {"char32 vector: surrogate pairs, bad codes U+FFFD", [](Maker& m, BridgeValues&) {
         // Five codes give six UTF-16 units: 0x1F600 needs a pair, while the lone surrogate and
         // the code beyond Unicode become one U+FFFD each. A scalar has room for one Char, so
         // there 0x1F600 is cut to 0xF600 instead.
         return m.chars(ET_CHAR32, {5}, std::u32string{U'a', 0x1F600, 0xD800, 0x110000, U'b'}); }, "",
       "String:\"a\\uD83D\\uDE00\\uFFFD\\uFFFDb\""},
      {"char32 matrix", [&](Maker& m, BridgeValues&) { return m.chars(ET_CHAR32, {1, 2}, U"a" + grin); }, "", "Char[1,2]{a,\\uF600}"},
      {"decimal scalar", [](Maker& m, BridgeValues&) { return m.decs({}, {u"1.5"}); }, "", "Decimal:1.5000000000000000000000000000"},
      {"decimal vector", [](Maker& m, BridgeValues&) { return m.decs({2}, {u"-2", u"0.125"}); }, "",
       "Decimal[2]{-2.0000000000000000000000000000,0.1250000000000000000000000000}"},
      {"decimal matrix", [](Maker& m, BridgeValues&) { return m.decs({1, 1}, {u"1E10"}); }, "",
       "Decimal[1,1]{10000000000.000000000000000000}"},
      {"decimal beyond Decimal", [](Maker& m, BridgeValues&) { return m.decs({}, {u"1E40"}); }, "",
       "!OverflowException: Value was either too large or too small for a Decimal."},
      {"complex", [](Maker& m, BridgeValues&) { return m.block(ET_COMPLEX, {1}); }, "", kNoConv + "System.Object"},
      {"type 11", [](Maker& m, BridgeValues&) { return m.block(ET_SIXTEEN, {}); }, "", kNoConv + "System.Object"},
      {"type 13", [](Maker& m, BridgeValues&) { return m.block(ET_DECF2, {2}); }, "", kNoConv + "System.Object"},
      // ---- empty arrays ----
      {"empty char vector", [](Maker& m, BridgeValues&) { return m.block(ET_CHAR16, {0}); }, "", "String:\"\""},
      {"empty int vector", [](Maker& m, BridgeValues&) { return m.block(ET_INT32, {0}); }, "", "Int32[0]{}"},
      {"empty bit vector", [](Maker& m, BridgeValues&) { return m.block(ET_BIT, {0}); }, "", "Boolean[0]{}"},
      {"empty int8 matrix", [](Maker& m, BridgeValues&) { return m.block(ET_INT8, {0, 3}); }, "", "Int16[0,3]{}"},
      {"empty nested vector with prototype", [](Maker& m, BridgeValues&) {
         // The prototype does not count as an element, so the result has length 0 and no trace of
         // the Int32.
         return m.nest({0}, {m.ints(ET_INT32, {}, {0})}); }, "", "Object[0]{}"},
      {"empty vector to a scalar: no conversion", [](Maker& m, BridgeValues&) { return m.block(ET_INT32, {0}); }, "System.Int32",
       kNoConv + "System.Int32"},
      {"empty char vector to Char", [](Maker& m, BridgeValues&) { return m.block(ET_CHAR8, {0}); }, "System.Char",
       kNoConv + "System.Char"},
      {"empty bit vector to Boolean", [](Maker& m, BridgeValues&) { return m.block(ET_BIT, {0}); }, "System.Boolean",
       kNoConv + "System.Boolean"},
      {"empty int vector to Int32[]", [](Maker& m, BridgeValues&) { return m.block(ET_INT16, {0}); }, "System.Int32[]", "Int32[0]{}"},
      // ---- object references and nulls ----
      {"reference", [](Maker& m, BridgeValues& f) { return m.ref(f.sample("string")); }, "", "String:\"abc\""},
      {"reference to no object", [](Maker& m, BridgeValues&) { return m.ref(0); }, "", "null"},
      {"reference to String as Int32: no value, no exception", [](Maker& m, BridgeValues& f) {
         // A reference whose object does not fit the target gives null without an exception,
         // unlike an array without a converter, which raises one.
         return m.ref(f.sample("string")); }, "System.Int32", "null"},
      {"reference through an implicit operator", [](Maker& m, BridgeValues&) { return m.ints(ET_INT32, {}, {5}); }, "Meters", "Meters:5m"},
      {"nested with references and nulls", [](Maker& m, BridgeValues& f) {
         // A reference to no object turns into a null element; the items around it are converted
         // as usual.
         return m.nest({3}, {m.ref(f.sample("int")), m.ref(0), m.chars(ET_CHAR8, {2}, U"ab")}); }, "",
       "Object[3]{Int32:42,null,String:\"ab\"}"},
      {"ByRef value into an array", [](Maker& m, BridgeValues& f) { return m.ref(f.sample("byref-ints")); },
       "System.Int32[]", "Int32[2]{1,2}"},
      {"ByRef doubles converted into Int32[]", [](Maker& m, BridgeValues& f) {
         return m.ref(f.sample("byref-doubles")); }, "System.Int32[]", "Int32[2]{2,-2}"},
      {"ByRef holding null into an array: no conversion", [](Maker& m, BridgeValues& f) {
         return m.ref(f.sample("byref-null")); }, "System.Int32[]", "null"},
      {"ByRef for a by-reference type", [](Maker& m, BridgeValues& f) { return m.ref(f.sample("byref-int")); },
       "System.Double&", "Double:7"},
      // ---- rank and special targets ----
      {"scalar to an array type", [](Maker& m, BridgeValues&) { return m.ints(ET_INT32, {}, {1}); }, "System.Int32[]", "null"},
      {"vector to a matrix type", [](Maker& m, BridgeValues&) { return m.ints(ET_INT32, {2}, {1, 2}); }, "System.Int32[,]", "null"},
      {"DateTime is refused", [](Maker& m, BridgeValues&) { return m.ints(ET_INT32, {}, {5}); }, "System.DateTime",
       kNoConv + "System.DateTime"},
      {"DateTime[] is refused", [](Maker& m, BridgeValues&) { return m.ints(ET_INT32, {1}, {5}); }, "System.DateTime[]",
       kNoConv + "System.DateTime[]"},
      {"Int64 has no class", [](Maker& m, BridgeValues&) { return m.ints(ET_INT32, {}, {5}); }, "System.Int64",
       kNoConv + "System.Int64"},
      {"System.Array takes a Char array for a vector", [](Maker& m, BridgeValues&) { return m.chars(ET_CHAR8, {2}, U"ab"); },
       "System.Array", "Char[2]{a,b}"},
      {"System.Array with numbers", [](Maker& m, BridgeValues&) { return m.ints(ET_INT32, {2}, {1, 2}); }, "System.Array", "Int32[2]{1,2}"},
      {"a class the array is not", [](Maker& m, BridgeValues&) { return m.ints(ET_INT32, {2}, {1, 2}); }, "System.Text.StringBuilder",
       kNoConv + "System.Text.StringBuilder"},
      // ---- typed arrays ----
      {"bits to Int32[]", [](Maker& m, BridgeValues&) { return m.bits({3}, {1, 0, 1}); }, "System.Int32[]", "Int32[3]{1,0,1}"},
      {"bits to Double[,]", [](Maker& m, BridgeValues&) { return m.bits({1, 2}, {0, 1}); }, "System.Double[,]", "Double[1,2]{0,1}"},
      {"bits to Object[]", [](Maker& m, BridgeValues&) { return m.bits({2}, {1, 0}); }, "System.Object[]", "Object[2]{Boolean:True,Boolean:False}"},
      {"int16 256 0 to Boolean[]", [](Maker& m, BridgeValues&) { return m.ints(ET_INT16, {2}, {256, 0}); }, "System.Boolean[]",
       "Boolean[2]{True,False}"},
      {"int16 to UInt16[]", [](Maker& m, BridgeValues&) { return m.ints(ET_INT16, {2}, {-2, 5}); }, "System.UInt16[]", "UInt16[2]{65534,5}"},
      {"int16 to UInt32[]", [](Maker& m, BridgeValues&) { return m.ints(ET_INT16, {1}, {-2}); }, "System.UInt32[]", "UInt32[1]{65534}"},
      {"int16 300 to Byte[]", [](Maker& m, BridgeValues&) { return m.ints(ET_INT16, {1}, {300}); }, "System.Byte[]", "Byte[1]{44}"},
      {"int8 to Byte[]", [](Maker& m, BridgeValues&) { return m.ints(ET_INT8, {2}, {-1, 2}); }, "System.Byte[]", "Byte[2]{255,2}"},
      {"int8 to SByte[,]", [](Maker& m, BridgeValues&) { return m.ints(ET_INT8, {1, 2}, {-1, 2}); }, "System.SByte[,]", "SByte[1,2]{-1,2}"},
      {"int8 to Decimal[]", [](Maker& m, BridgeValues&) { return m.ints(ET_INT8, {2}, {-1, 2}); }, "System.Decimal[]", "Decimal[2]{-1,2}"},
      {"int8 to Object[]", [](Maker& m, BridgeValues&) { return m.ints(ET_INT8, {2}, {-1, 2}); }, "System.Object[]",
       "Object[2]{Int16:-1,Int16:2}"},
      {"int32 to Colour[]", [](Maker& m, BridgeValues&) { return m.ints(ET_INT32, {2}, {0, 1}); }, "Colour[]", "Colour[2]{Red,Green}"},
      {"int8 to a byte-based enum array", [](Maker& m, BridgeValues&) { return m.ints(ET_INT8, {2}, {2, 0}); }, "Small[]", "Small[2]{C,A}"},
      {"int32 to Single[]", [](Maker& m, BridgeValues&) { return m.ints(ET_INT32, {1}, {16777217}); }, "System.Single[]", "Single[1]{16777216}"},
      {"float to Single[]", [](Maker& m, BridgeValues&) { return m.floats({2}, {1e300, 0.5}); }, "System.Single[]", "Single[2]{Infinity,0.5}"},
      {"float to Double[,]", [](Maker& m, BridgeValues&) { return m.floats({1, 2}, {1, 2}); }, "System.Double[,]", "Double[1,2]{1,2}"},
      {"float to Dec128[]", [](Maker& m, BridgeValues&) { return m.floats({1}, {0.1}); }, "Kelvro.Dec128[]",
       "Dec128[1]{1.000000000000000000000000000000000E-1}"},
      {"decimal to Double[]", [](Maker& m, BridgeValues&) { return m.decs({2}, {u"1.5", u"-3"}); }, "System.Double[]", "Double[2]{1.5,-3}"},
      {"decimal to Object[]", [](Maker& m, BridgeValues&) { return m.decs({1}, {u"2.5"}); }, "System.Object[]", kNoConv + "System.Object[]"},
      {"char vector to String[]", [](Maker& m, BridgeValues&) { return m.chars(ET_CHAR16, {3}, U"abc"); }, "System.String[]",
       "String[1]{\"abc\"}"},
      {"char vector to Char[]", [](Maker& m, BridgeValues&) { return m.chars(ET_CHAR0, {3}, U"abc"); }, "System.Char[]", "Char[3]{a,b,c}"},
      {"char32 vector to Char[]: surrogate pairs", [&](Maker& m, BridgeValues&) { return m.chars(ET_CHAR32, {2}, U"a" + grin); },
       "System.Char[]", "Char[3]{a,\\uD83D,\\uDE00}"},
      {"char matrix to Char[,]", [](Maker& m, BridgeValues&) { return m.chars(ET_CHAR8, {2, 2}, U"abcd"); }, "System.Char[,]",
       "Char[2,2]{a,b,c,d}"},
      {"char32 matrix to Char[,]: no value", [](Maker& m, BridgeValues&) { return m.chars(ET_CHAR32, {1, 2}, U"ab"); }, "System.Char[,]",
       kNoConv + "System.Char[,]"},
      // An Object[] target takes the characters in an array of its own type
      // (a String, or a Char array, would not be an Object array).
      {"char vector to Object[]: the characters", [](Maker& m, BridgeValues&) { return m.chars(ET_CHAR16, {2}, U"ab"); }, "System.Object[]",
       "Object[2]{Char:a,Char:b}"},
      {"char matrix to Object[,]: the characters", [](Maker& m, BridgeValues&) { return m.chars(ET_CHAR0, {2, 2}, U"abcd"); },
       "System.Object[,]", "Object[2,2]{Char:a,Char:b,Char:c,Char:d}"},
      {"char32 matrix to Object[,]: low 16 bits", [&](Maker& m, BridgeValues&) { return m.chars(ET_CHAR32, {1, 2}, U"a" + grin); },
       "System.Object[,]", "Object[1,2]{Char:a,Char:\\uF600}"},
      {"nested to String[]", [](Maker& m, BridgeValues&) {
         // The empty character vector becomes an empty string and not a null element.
         return m.nest({2}, {m.chars(ET_CHAR16, {2}, U"ab"), m.chars(ET_CHAR8, {0}, U"")}); }, "System.String[]", "String[2]{\"ab\",\"\"}"},
      {"nested has no Int32 converter", [](Maker& m, BridgeValues&) {
         // Refused although both items could become an Int32 on their own. The exception names the
         // array type, in contrast to the row below whose item fails.
         return m.nest({2}, {m.ints(ET_INT32, {}, {4}), m.ints(ET_INT8, {}, {-1})}); }, "System.Int32[]", kNoConv + "System.Int32[]"},
      {"nested to Object[]", [](Maker& m, BridgeValues&) {
         // For Object[] the items keep their default mapping, so the one-element int8 vector
         // arrives as an Int16 array and not as a single number.
         return m.nest({2}, {m.ints(ET_INT32, {}, {4}), m.ints(ET_INT8, {1}, {-1})}); }, "System.Object[]",
       "Object[2]{Int32:4,Int16[1]{-1}}"},
      {"nested to String: no value", [](Maker& m, BridgeValues&) { return m.nest({1}, {m.chars(ET_CHAR8, {1}, U"a")}); }, "System.String",
       kNoConv + "System.String"},
      {"nested item not convertible", [](Maker& m, BridgeValues&) {
         // The exception names System.String and not System.String[], because it comes from
         // converting the item, not from choosing the array.
         return m.nest({1}, {m.floats({}, {1.5})}); }, "System.String[]", kNoConv + "System.String"},
  };
  for (const ToNetCase& c : cases) {
    SCOPED_TRACE(c.what);
    Pocket* block = c.block(make, *this);
    ASSERT_NE(block, nullptr);
    // Saved before the calls so that the owner count and the rest of the header can be compared
    // with it afterwards.
    uint64_t header = block->header;
    int64_t th = type_handle(c.target);
    int64_t h = t->delPockToType(s, block, th);
    // The same conversion again through a fixture, since call-in 60 answers 0 both for null and
    // for an exception. This way the two cases and the message can be told apart.
    std::string direct = described("ValueFixtures::Convert", {reinterpret_cast<int64_t>(s), reinterpret_cast<int64_t>(block), th});
    EXPECT_EQ(direct, c.expected);
    if (c.expected == "null" || c.expected[0] == '!') {
      EXPECT_EQ(h, 0) << "call-in 60 answers 0 when there is no value";
    } else {
      ASSERT_NE(h, 0);
      EXPECT_EQ(describe_object(h), c.expected);
      // Destroy answers 1 for a handle that was still live, which shows that the call-in returned
      // one the caller owns.
      EXPECT_EQ(t->Destroy(h, 0), 1);
    }
    // Matching an implicit operator lets the host prepare the block (header
    // bits 12-13); nothing else of the header changes.
    EXPECT_EQ(block->header & ~uint64_t(0x3000), header & ~uint64_t(0x3000)) << "the owner count is balanced";
    EXPECT_EQ(host.local_depth(), 0u);
    // Rows without a target have no type handle to destroy.
    if (th != 0) t->Destroy(th, 0);
    host.release(block);
  }
  // Releasing the outer blocks must have freed the nested items as well, since the rows never
  // release those themselves.
  EXPECT_EQ(host.live_blocks(), 0u);
}

// Every (element class, target class) pair on a scalar (or one-element)
// block: the value, or the conversion exception for a pair without a
// converter. Targets in class order: Char, SByte, Byte, Boolean, Int16,
// UInt16, Int32, UInt32, Single, Double, String, Object, Enum, Decimal, Dec128.
TEST_F(BridgeValues, EveryPairOfElementAndTargetClass) {
  // The order of these names is the order of the columns in each row's expected list; a target
  // added or moved here needs the same change in every row.
  const char* targets[15] = {"System.Char",   "System.SByte",  "System.Byte",   "System.Boolean", "System.Int16",
                             "System.UInt16", "System.Int32",  "System.UInt32", "System.Single",  "System.Double",
                             "System.String", "System.Object", "Colour",        "System.Decimal", "Kelvro.Dec128"};
  // Shorthand for the exception text, which depends on the column and is filled in by the loop
  // below.
  const char* X = "X";  // no converter
  struct Row {
    const char* what;
    std::function<Pocket*(Maker&)> block;
    // One entry for each of the 15 targets; the loop indexes it without a check, so a shorter list
    // would be read past its end.
    std::vector<const char*> expected;
  };
  // Narrowing keeps the low bits: int16 300 to Byte is 300 - 256 = 44. Widening a negative number
  // to an unsigned type goes through the unsigned type of the element's own width, so int8 -1
  // gives 255 as UInt32 and int16 -2 gives 65534, while int32 -1 gives 4294967295. 16777217 is
  // 2^24 + 1, which a Single cannot hold, hence 16777216.
  const std::vector<Row> rows = {
      {"char0 A", [](Maker& m) { return m.chars(ET_CHAR0, {}, U"A"); },
       {"Char:A", X, X, X, X, X, X, X, X, X, "String:\"A\"", "Char:A", X, X, X}},
      {"char8 A", [](Maker& m) { return m.chars(ET_CHAR8, {}, U"A"); },
       {"Char:A", X, X, X, X, X, X, X, X, X, "String:\"A\"", "Char:A", X, X, X}},
      {"char16 A", [](Maker& m) { return m.chars(ET_CHAR16, {1}, U"A"); },
       {"Char:A", X, X, X, X, X, X, X, X, X, "String:\"A\"", "String:\"A\"", X, X, X}},
      {"char32 U+1F600", [](Maker& m) { return m.chars(ET_CHAR32, {}, U"\U0001F600"); },
       {X, X, X, X, X, X, X, X, X, X, "String:\"\\uD83D\\uDE00\"", "Char:\\uF600", X, X, X}},
      {"bit 1", [](Maker& m) { return m.bits({}, {1}); },
       {X, X, X, "Boolean:True", "Int16:1", "UInt16:1", "Int32:1", "UInt32:1", "Single:1", "Double:1", X, "Boolean:True",
        "Colour:Green", X, X}},
      {"int8 -1", [](Maker& m) { return m.ints(ET_INT8, {}, {-1}); },
       {X, "SByte:-1", "Byte:255", "Boolean:True", "Int16:-1", "UInt16:255", "Int32:-1", "UInt32:255", "Single:-1", "Double:-1",
        X, "Int16:-1", "Colour:-1", "Decimal:-1", "Dec128:-1.000000000000000000000000000000000E0"}},
      {"int16 300", [](Maker& m) { return m.ints(ET_INT16, {}, {300}); },
       {X, X, "Byte:44", "Boolean:True", "Int16:300", "UInt16:300", "Int32:300", "UInt32:300", "Single:300", "Double:300", X,
        "Int32:300", "300", "Decimal:300", "Dec128:3.000000000000000000000000000000000E2"}},
      {"int16 -2", [](Maker& m) { return m.ints(ET_INT16, {}, {-2}); },
       {X, X, "Byte:254", "Boolean:True", "Int16:-2", "UInt16:65534", "Int32:-2", "UInt32:65534", "Single:-2", "Double:-2", X,
        "Int32:-2", "Colour:-2", "Decimal:-2", "Dec128:-2.000000000000000000000000000000000E0"}},
      {"int32 -1", [](Maker& m) { return m.ints(ET_INT32, {}, {-1}); },
       {X, X, X, "Boolean:True", X, X, "Int32:-1", "UInt32:4294967295", "Single:-1", "Double:-1", X, "Int32:-1", "Colour:-1",
        "Decimal:-1", "Dec128:-1.000000000000000000000000000000000E0"}},
      {"int32 16777217", [](Maker& m) { return m.ints(ET_INT32, {}, {16777217}); },
       {X, X, X, "Boolean:True", X, X, "Int32:16777217", "UInt32:16777217", "Single:16777216", "Double:16777217", X,
        "Int32:16777217", "Colour:16777217", "Decimal:16777217", "Dec128:1.677721700000000000000000000000000E7"}},
      {"float 1E300", [](Maker& m) { return m.floats({}, {1e300}); },
       {X, X, X, X, X, X, X, X, "Single:Infinity", "Double:1E+300", X, "Double:1E+300", X,
        "!OverflowException: Value was either too large or too small for a Decimal.",
        "Dec128:1.000000000000000000000000000000000E300"}},
      {"float NaN", [](Maker& m) { return m.floats({}, {std::nan("")}); },
       {X, X, X, X, X, X, X, X, "Single:NaN", "Double:NaN", X, "Double:NaN", X,
        "!OverflowException: Value was either too large or too small for a Decimal.",
        "!OverflowException: Arithmetic operation resulted in an overflow."}},
      {"decimal 1.5", [](Maker& m) { return m.decs({}, {u"1.5"}); },
       {X, X, X, X, X, X, X, X, "Single:1.5", "Double:1.5", X, "Decimal:1.5000000000000000000000000000", X,
        "Decimal:1.5000000000000000000000000000", "Dec128:1.500000000000000000000000000000000E0"}},
      {"nested 1", [](Maker& m) { return m.nest({}, {m.ints(ET_INT32, {}, {1})}); },
       {X, X, X, X, X, X, X, X, X, X, X, "Object[1]{Int32:1}", X, X, X}},
      {"complex", [](Maker& m) { return m.block(ET_COMPLEX, {}); }, {X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
      {"type 13", [](Maker& m) { return m.block(ET_DECF2, {}); }, {X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}},
  };
  for (const Row& r : rows) {
    for (int k = 0; k < 15; ++k) {
      SCOPED_TRACE(std::string(r.what) + " to " + targets[k]);
      // Built anew for every pair, because it is released at the end of the pass.
      Pocket* block = r.block(make);
      int64_t th = type_handle(targets[k]);
      std::string expected = r.expected[size_t(k)];
      if (expected == "X") expected = kNoConv + targets[k];
      // The int16 300 row writes its enum column as the bare number; the type name is added here.
      if (expected == "300") expected = "Colour:300";
      EXPECT_EQ(described("ValueFixtures::Convert", {reinterpret_cast<int64_t>(s), reinterpret_cast<int64_t>(block), th}), expected);
      int64_t h = t->delPockToType(s, block, th);
      // No row in this table expects null, so a missing handle and an expected exception must
      // coincide.
      EXPECT_EQ(h != 0, expected[0] != '!');
      if (h != 0) t->Destroy(h, 0);
      t->Destroy(th, 0);
      host.release(block);
    }
  }
  EXPECT_EQ(host.live_blocks(), 0u);
}

// Element i of a simple vector (argument lists), and of a nested vector.
TEST_F(BridgeValues, ElementIndexSelectsOneElement) {
  // The index is passed on top of the target type. With -1 the whole array is converted, as the
  // row that yields Int32[3] shows.
  struct Case {
    const char* what;
    std::function<Pocket*(Maker&)> block;
    int64_t index;
    const char* target;
    const char* expected;
  };
  // Bits and integers treat an index beyond the end differently: bit 7 of a two-bit vector reads
  // as 0, while index 2 of a two-element int32 vector raises the exception. A one-element bit
  // vector answers with its single bit even for index 5. A bit taken as Object comes out as a
  // Byte, not as a Boolean.
  const std::vector<Case> cases = {
      {"bit 2 of 1 0 1 as Int16", [](Maker& m) { return m.bits({3}, {1, 0, 1}); }, 2, "System.Int16", "Int16:1"},
      {"one bit for every index", [](Maker& m) { return m.bits({1}, {1}); }, 5, "System.Int32", "Int32:1"},
      {"bit beyond the count reads 0", [](Maker& m) { return m.bits({2}, {1, 1}); }, 7, "System.Int32", "Int32:0"},
      {"int8 1 2 3, index 1, Object", [](Maker& m) { return m.ints(ET_INT8, {3}, {1, 2, 3}); }, 1, "System.Object", "Int16:2"},
      {"int32 1 2 3, index 1, Object", [](Maker& m) { return m.ints(ET_INT32, {3}, {1, 2, 3}); }, 1, "System.Object", "Int32:2"},
      {"int32 1 2 3, index -1, Object", [](Maker& m) { return m.ints(ET_INT32, {3}, {1, 2, 3}); }, -1, "System.Object",
       "Int32[3]{1,2,3}"},
      {"bit index 1 as Object", [](Maker& m) { return m.bits({2}, {0, 1}); }, 1, "System.Object", "Byte:1"},
      {"index beyond an int vector", [](Maker& m) { return m.ints(ET_INT32, {2}, {1, 2}); }, 2, "System.Int32",
       "!KelvroNoConversionException: Cannot convert to type System.Int32"},
      {"nested item 1", [](Maker& m) { return m.nest({2}, {m.ints(ET_INT32, {}, {4}), m.chars(ET_CHAR8, {2}, U"hi")}); }, 1,
       "System.String", "String:\"hi\""},
      {"nested item that is a reference", [](Maker& m) { return m.nest({1}, {m.ref(0)}); }, 0, "System.String",
       "!KelvroNoConversionException: Cannot convert to type System.String"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pocket* block = c.block(make);
    int64_t th = type_handle(c.target);
    // Goes through a fixture because the call-in used in the other tests takes no element index.
    EXPECT_EQ(described("ValueFixtures::ConvertAt", {reinterpret_cast<int64_t>(s), reinterpret_cast<int64_t>(block), c.index, th}), c.expected);
    t->Destroy(th, 0);
    host.release(block);
  }
}

// A sample's name is resolved by the managed fixture; the expected text is in the form that
// describe_block writes.
struct ToBlockCase {
  const char* sample;
  const char* expected;
};

TEST_F(BridgeValues, ValuesToBlocksThroughCallIn57) {
  // Values go to a type that can hold them: byte 200 does not fit signed 8 bits and becomes t3,
  // ushort 65535 becomes t4, uint 4000000000 becomes the float type t5. A scalar and an array of
  // one .NET type may differ: true gives t4, but bool[] gives t2. Single values stay flat in a
  // matrix and are nested in a vector. Lower bounds are dropped, so int[5..7] has shape 3.
  const std::vector<ToBlockCase> cases = {
      {"true", "t4[]{1}"},
      {"false", "t4[]{0}"},
      {"char", "t8[]{\"Z\"}"},
      {"sbyte", "t2[]{-5}"},
      {"byte200", "t3[]{200}"},
      {"short", "t3[]{-300}"},
      {"ushort", "t4[]{65535}"},
      {"int", "t4[]{42}"},
      {"uint", "t5[]{4000000000}"},
      {"single", "t5[]{1.5}"},
      {"double", "t5[]{-2.25}"},
      {"decimal", "t12[]{-1.2345E1}"},
      {"dec128", "t12[]{1.5E0}"},
      {"string", "t8[3]{\"abc\"}"},
      {"emptystring", "t8[0]{\"\"}"},
      {"surrogates", "t8[4]{\"a\\uD83D\\uDE00b\"}"},
      {"long", "ref:Int64:5"},
      {"ulong", "ref:UInt64:5"},
      {"datetime", "ref:DateTime:01/02/2026 00:00:00"},
      {"enum", "ref:Colour:Green"},
      {"object", "ref:Object:System.Object"},
      {"bool[]", "t2[3]{1,0,1}"},
      {"char[]", "t8[3]{\"hey\"}"},
      {"sbyte[]", "t2[2]{-1,2}"},
      {"byte[]", "t3[2]{255,1}"},
      {"short[]", "t3[2]{-2,3}"},
      {"int[]", "t4[3]{1,-2,3}"},
      {"double[]", "t5[2]{0.5,-1}"},
      {"single[]", "t6[2]{t5[]{1.5},t5[]{2}}"},
      {"long[]", "t6[2]{ref:Int64:1,ref:Int64:2}"},
      {"string[]", "t6[2]{t8[2]{\"ab\"},t8[0]{\"\"}}"},
      {"emptystring[]", "t6[0]{proto:ref:RuntimeType:System.String}"},
      {"emptyint[]", "t4[0]{}"},
      {"object[]", "t6[3]{t4[]{1},ref:null,t8[2]{\"ab\"}}"},
      {"bool[,]", "t2[2,2]{1,0,0,1}"},
      {"char[,]", "t8[2,3]{\"abcdef\"}"},
      {"byte[,]", "t3[2,2]{255,0,1,2}"},
      {"short[,]", "t3[2,2]{-1,2,3,4}"},
      {"int[,]", "t4[2,3]{1,2,3,4,5,6}"},
      {"single[,]", "t5[2,2]{1.5,2,3,4}"},
      {"double[,]", "t5[2,2]{1.5,2,3,4}"},
      {"sbyte[,]", "t6[2,1]{t2[]{-1},t2[]{2}}"},
      {"string[,]", "t6[2,1]{t8[1]{\"a\"},t8[1]{\"b\"}}"},
      {"int[5..7]", "t4[3]{0,0,0}"},
      {"int[1,5..7]", "t4[1,3]{7,8,9}"},
      {"decimal[]", "t6[2]{t12[]{1.5E0},t12[]{-2E0}}"},
      {"dec128[]", "t6[2]{t12[]{2E0},t12[]{-5E-1}}"},
      {"nested", "t6[2]{t4[2]{1,2},t6[2]{t8[1]{\"x\"},t8[]{\"y\"}}}"},
  };
  for (const ToBlockCase& c : cases) {
    SCOPED_TRACE(c.sample);
    int64_t h = sample(c.sample);
    ASSERT_NE(h, 0);
    // The last argument is the destroy flag. With 1 the call-in releases the handle itself, so the
    // loop has no Destroy of its own.
    Pocket* block = static_cast<Pocket*>(t->delObjectToPock(s, h, 1));
    // InUse answers -1 for a handle that is gone and 1 for a live one, as the test of the flag
    // further down shows.
    EXPECT_EQ(t->InUse(h), -1) << "the destroy flag released the handle";
    ASSERT_NE(block, nullptr);
    // Compared as text, so a failure shows type, shape and data of the whole block at once, nested
    // items included.
    EXPECT_EQ(describe_block(block), c.expected);
    EXPECT_EQ(host.local_depth(), 0u);
    host.release(block);
  }
  EXPECT_EQ(host.live_blocks(), 0u);
}

TEST_F(BridgeValues, CopyArrayKeepsLowerBoundsAndConvertsEachElement) {
  // Takes no block and no sample: the fixture makes the array, copies it and describes the copy.
  // The bounds in the text show that the copy still runs from 1 to 3 and was not moved to start at
  // 0.
  EXPECT_EQ(described("ValueFixtures::CopyWithLowerBound", {}), "Int32[1..3]{1,2,-4} from 1 to 3");
}

TEST_F(BridgeValues, CallIn57KeepsTheHandleWithoutTheFlagAndAnswersZeroForNone) {
  int64_t h = sample("int");
  Pocket* block = static_cast<Pocket*>(t->delObjectToPock(s, h, 0));
  ASSERT_NE(block, nullptr);
  // Without the flag the handle survives the conversion and has to be destroyed explicitly, which
  // the last steps rely on.
  EXPECT_EQ(t->InUse(h), 1);
  host.release(block);
  EXPECT_EQ(t->Destroy(h, 0), 1);
  // Handle 0 stands for no object and gives no block, in contrast to a null element inside an
  // array, which becomes a reference to nothing.
  EXPECT_EQ(t->delObjectToPock(s, 0, 0), nullptr);
  // Must come after the Destroy above: h is now a stale number, and even with the destroy flag set
  // it has to be answered with null.
  EXPECT_EQ(t->delObjectToPock(s, h, 1), nullptr) << "a released handle names no object";
}

TEST_F(BridgeValues, TheSameObjectGivesTheSameReference) {
  // The sample is an array whose first two elements are one and the same object.
  int64_t h = sample("shared[]");
  Pocket* block = static_cast<Pocket*>(t->delObjectToPock(s, h, 1));
  ASSERT_NE(block, nullptr);
  Pocket** items = array_items(block);
  EXPECT_EQ(items[0], items[1]) << "the host's reference is found and shared";
  // Bits 16 to 23 count the owners beyond the first, so 1 stands for the two slots of the outer
  // block.
  EXPECT_EQ((items[0]->header >> 16) & 0xFF, 1u) << "shared by two owners";
  // Converting the second element makes another handle to the same object. Once the existing
  // reference is found that handle has no use, and keeping it would leave two entries here.
  EXPECT_EQ(host.stored_handles().size(), 1u) << "one handle kept by the host, the second released";
  // Both slots give up their share of the one reference; TearDown then destroys the handle that
  // the host stored.
  host.release(block);
}

TEST_F(BridgeValues, RoundTripsThroughBothCallIns) {
  // String with a surrogate pair, and the empty string, back and forth.
  const std::vector<std::u32string> texts = {U"", U"a\U0001F600b", U"\u2395x"};
  for (const auto& text : texts) {
    // The block holds one element per code point, but the way back produces 16-bit characters, so
    // the lengths can differ: three codes around U+1F600 come back as four units.
    Pocket* block = make.chars(ET_CHAR32, {text.size()}, text);
    // No target type is given, so the default mapping makes a String of the vector, the empty one
    // included.
    int64_t h = t->delPockToType(s, block, 0);
    ASSERT_NE(h, 0);
    Pocket* back = static_cast<Pocket*>(t->delObjectToPock(s, h, 1));
    ASSERT_NE(back, nullptr);
    // Built with an explicit length, since the block's data is counted by its dimension and not by
    // a terminator.
    std::u16string units(static_cast<const char16_t*>(arraystart(back)), pocket_dims(back)[0]);
    std::u16string expected;
    for (char32_t c : text) {
      // The expected units are computed here independently of the bridge. For 0x1F600 the offset
      // is 0xF600: its upper bits 0x3D give 0xD83D and its low ten bits 0x200 give 0xDE00.
      if (c > 0xFFFF) {
        expected.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
        expected.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
      } else {
        expected.push_back(char16_t(c));
      }
    }
    EXPECT_EQ(units, expected);
    host.release(back);
    host.release(block);
  }
}

// A host record with no interfaces at all: no slot is called, nothing is
// written, the call-ins answer what they can (the default mapping needs no
// host) or their failure value.
TEST_F(BridgeValues, AHostWithoutInterfacesIsNeverCalled) {
  // Value-initialised, so its members are zero. The blocks in this test still come from the real
  // test host; just the calls under test receive this record.
  sKelvroInterfaces bare{};
  Pocket* ints = make.ints(ET_INT32, {2}, {5, 6});
  int64_t h = t->delPockToType(&bare, ints, 0);
  // Reading a simple array needs nothing from the host, so this direction works even here.
  ASSERT_NE(h, 0);
  EXPECT_EQ(describe_object(h), "Int32[2]{5,6}");
  EXPECT_EQ(t->delObjectToPock(&bare, h, 0), nullptr) << "no NewArray: no block";
  // The failed call was made without the destroy flag, so it must leave the handle to the caller,
  // who still destroys it below.
  EXPECT_EQ(t->InUse(h), 1);
  int64_t text = sample("string");
  // Passed with the destroy flag, which is why this handle, unlike h and object, is not destroyed
  // at the end.
  EXPECT_EQ(t->delObjectToPock(&bare, text, 1), nullptr) << "no NewCharVector: no block";
  int64_t object = sample("object");
  // Counted after the sample object is made, so its own handle is in the baseline and a difference
  // can only come from the call below.
  int64_t live = fixture("LiveHandles");
  EXPECT_EQ(t->delObjectToPock(&bare, object, 0), nullptr) << "no StoreObject: no reference";
  EXPECT_EQ(fixture("LiveHandles"), live) << "the handle made for the reference was released";
  // The reference is made by the test host and then read with the empty record, so the object
  // behind it exists and just the way to reach it is absent.
  Pocket* ref = make.ref(object);
  EXPECT_EQ(t->delPockToType(&bare, ref, 0), 0) << "no ObjectOfRef: no object";
  EXPECT_EQ(t->Destroy(h, 0), 1);
  EXPECT_EQ(t->Destroy(object, 0), 1);
  host.release(ref);
  host.release(ints);
  // The test host counts its own lookups; zero shows that the bridge did not reach it by some
  // other path than the record it was given.
  EXPECT_EQ(host.object_of_ref_calls(), 0u);
}

// A nested block that contains itself (only a broken host makes one) is
// refused instead of running the stack out.
TEST_F(BridgeValues, ABlockContainingItselfIsRefused) {
  Pocket* loop = make.block(ET_NESTED, {1});
  // The block is stored in itself without raising its owner count, so the count stays at a single
  // owner throughout the test.
  array_items(loop)[0] = loop;
  EXPECT_EQ(t->delPockToType(s, loop, 0), 0);
  int64_t th = type_handle("System.String[]");
  // The typed conversion walks the items by another route than the default mapping, so it needs
  // its own proof that it ends.
  EXPECT_EQ(t->delPockToType(s, loop, th), 0);
  // The call-ins answer just 0; the fixture shows that the cause is the nesting limit and not a
  // missing converter.
  EXPECT_EQ(described("ValueFixtures::Convert", {reinterpret_cast<int64_t>(s), reinterpret_cast<int64_t>(loop), 0}),
            "!InvalidOperationException: array nested too deeply");
  t->Destroy(th, 0);
  int64_t cyclic = sample("cyclic");
  // The same refusal in the other direction. Blocks allocated before the limit was reached have to
  // be given back, which the live block count at the end confirms.
  EXPECT_EQ(t->delObjectToPock(s, cyclic, 1), nullptr) << "an object array containing itself";
  EXPECT_EQ(host.local_depth(), 0u);
  // The cycle is cut before the release; otherwise releasing the block would lead back to the
  // block itself through its item.
  array_items(loop)[0] = nullptr;
  // Zero in these bits means a single owner, so each conversion that gave up midway also undid the
  // owners it had added.
  EXPECT_EQ(loop->header & 0xFF0000, 0u) << "owner counts balanced on the way out";
  host.release(loop);
  EXPECT_EQ(host.live_blocks(), 0u) << "the half-made blocks were released";
}

}  // namespace
