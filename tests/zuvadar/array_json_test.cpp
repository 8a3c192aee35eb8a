// The array JSON of zuvadar: round trips of every element type, the input
// conveniences ("text", special float strings), and malformed input refused
// with a message and no block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ap/ap_error.h"
#include "hosts/zuvadar/array_json.h"

namespace {

struct BlockFree {
  void operator()(Pocket* p) const { array_free(p); }
};
using BlockPtr = std::unique_ptr<Pocket, BlockFree>;

BlockPtr parse(const std::string& text) {
  Pocket* p = nullptr;
  std::string error;
  EXPECT_TRUE(array_from_json_text(text, &p, &error)) << text << ": " << error;
  return BlockPtr(p);
}

// Text in, the same text out (canonical inputs).
TEST(ArrayJson, RoundTripsOfEveryType) {
  const char* cases[] = {
      R"({"type":0,"shape":[2],"data":[65,255]})",
      R"({"type":1,"shape":[2,5],"data":[1,0,1,1,0,0,0,0,1,1]})",
      R"({"type":2,"shape":[3],"data":[-128,0,127]})",
      R"({"type":3,"shape":[2],"data":[-32768,32767]})",
      R"({"type":4,"shape":[],"data":[-2147483648]})",
      R"({"type":5,"shape":[6],"data":[1.5,-2,"NaN","Infinity","-Infinity","-0"]})",
      R"({"type":7,"shape":[1,1,2],"data":[0,233]})",
      R"({"type":8,"shape":[1],"data":[65535]})",
      R"({"type":9,"shape":[2],"data":[128512,2147483647]})",
      R"({"type":10,"shape":[1],"data":[[1.25,"-0"]]})",
      R"({"type":11,"shape":[1],"data":["000102030405060708090a0b0c0d0eff"]})",
      R"({"type":12,"shape":[3],"data":["1","-0.0012","1.234567890123456789012345678901234E+6144"]})",
      R"({"type":13,"shape":[1],"data":["ffffffffffffffffffffffffffffffff"]})",
      R"({"type":6,"shape":[2],"data":[{"type":7,"shape":[0],"data":[]},null]})",
      R"({"type":6,"shape":[0],"data":[],"prototype":{"type":4,"shape":[],"data":[0]}})",
      R"({"type":6,"shape":[2,0],"data":[],"prototype":null})",
  };
  for (const char* text : cases) {
    BlockPtr p = parse(text);
    ASSERT_NE(p, nullptr) << text;
    EXPECT_EQ(array_to_json(p.get()).dump(), text);
  }
}

TEST(ArrayJson, InputConveniences) {
  BlockPtr t = parse(R"({"type":9,"shape":[3],"text":"a\u00e9\ud83d\ude00"})");
  EXPECT_EQ(array_to_json(t.get()).dump(), R"({"type":9,"shape":[3],"data":[97,233,128512]})");
  BlockPtr f = parse(R"({"type":5,"shape":[2],"data":[3,2.0]})");
  EXPECT_EQ(array_to_json(f.get()).dump(), R"({"type":5,"shape":[2],"data":[3,2]})");
  Pocket* absent = reinterpret_cast<Pocket*>(1);
  std::string error;
  EXPECT_TRUE(array_from_json_text("null", &absent, &error));
  EXPECT_EQ(absent, nullptr);
  // 16-byte elements land on a 16-byte boundary at odd rank too.
  BlockPtr d = parse(R"({"type":12,"shape":[1],"data":["7"]})");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(arraystart(d.get())) & 15, 0u);
}

TEST(ArrayJson, MalformedInputIsRefused) {
  const char* cases[] = {
      "{",                                                      // not JSON
      "[1,2]",                                                  // not an object
      R"({"shape":[1],"data":[1]})",                            // no type
      R"({"type":14,"shape":[],"data":[0]})",                   // type out of range
      R"({"type":4,"shape":[-1],"data":[]})",                   // negative dimension
      R"({"type":4,"shape":[2],"data":[1]})",                   // too few elements
      R"({"type":4,"shape":[],"data":[1,2]})",                  // too many for a scalar
      R"({"type":4,"shape":[1],"data":[2147483648]})",          // does not fit
      R"({"type":2,"shape":[1],"data":[1.5]})",                 // not an integer
      R"({"type":7,"shape":[1],"data":[256]})",                 // character too wide
      R"({"type":8,"shape":[1],"text":"\ud83d\ude00"})",        // needs 4 bytes
      R"({"type":4,"shape":[1],"text":"a"})",                   // text on numbers
      R"({"type":1,"shape":[1],"data":[2]})",                   // not a bit
      R"({"type":5,"shape":[1],"data":["nan"]})",               // wrong spelling
      R"({"type":10,"shape":[1],"data":[1]})",                  // not a pair
      R"({"type":12,"shape":[1],"data":["1x"]})",               // not a decimal
      R"({"type":11,"shape":[1],"data":["00"]})",               // short hex
      R"({"type":6,"shape":[1],"data":[5]})",                   // item not an array
      R"({"type":6,"shape":[1],"data":[{"type":99}]})",         // bad item
      R"({"type":4,"shape":[0],"data":[],"prototype":null})",   // prototype on a simple array
      R"({"type":4,"shape":[1],"data":[1],"colour":1})",        // unknown key
      R"({"type":4,"shape":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1],"data":[1]})",  // rank 16
  };
  for (const char* text : cases) {
    Pocket* p = reinterpret_cast<Pocket*>(1);
    std::string error;
    EXPECT_FALSE(array_from_json_text(text, &p, &error)) << text;
    EXPECT_EQ(p, nullptr) << text;
    EXPECT_FALSE(error.empty()) << text;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

}  // namespace
