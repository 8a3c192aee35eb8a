// The array JSON of zuvadar: round trips of every element type, characters
// of every width through "text" (and as "data" where they cannot be text),
// the input conveniences, values outside their element type's range and
// other malformed input refused with a message and no block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ap/ap_error.h"
#include "hosts/zuvadar/array_json.h"

namespace {

PocketPtr parse(const std::string& text) {
  Pocket* p = nullptr;
  std::string error;
  EXPECT_TRUE(array_from_json_text(text, &p, &error)) << text << ": " << error;
  return PocketPtr(p);
}

// Text in, the same text out (canonical inputs).
TEST(ArrayJson, RoundTripsOfEveryType) {
  const char* cases[] = {
      R"({"type":0,"shape":[2],"text":"Aÿ"})",
      R"({"type":1,"shape":[2,5],"data":[1,0,1,1,0,0,0,0,1,1]})",
      R"({"type":2,"shape":[3],"data":[-128,0,127]})",
      R"({"type":3,"shape":[2],"data":[-32768,32767]})",
      R"({"type":4,"shape":[],"data":[-2147483648]})",
      R"({"type":5,"shape":[6],"data":[1.5,-2,"NaN","Infinity","-Infinity","-0"]})",
      R"({"type":7,"shape":[1,1,2],"text":"\u0000é"})",
      R"({"type":8,"shape":[1],"text":"€"})",
      R"({"type":9,"shape":[2],"data":[128512,2147483647]})",
      R"({"type":10,"shape":[1],"data":[[1.25,"-0"]]})",
      R"({"type":11,"shape":[1],"data":["000102030405060708090a0b0c0d0eff"]})",
      R"({"type":12,"shape":[3],"data":["1","-0.0012","1.234567890123456789012345678901234E+6144"]})",
      R"({"type":13,"shape":[1],"data":["ffffffffffffffffffffffffffffffff"]})",
      R"({"type":6,"shape":[2],"data":[{"type":7,"shape":[0],"text":""},null]})",
      R"({"type":6,"shape":[0],"data":[],"prototype":{"type":4,"shape":[],"data":[0]}})",
      R"({"type":6,"shape":[2,0],"data":[],"prototype":null})",
  };
  for (const char* text : cases) {
    PocketPtr p = parse(text);
    ASSERT_NE(p, nullptr) << text;
    EXPECT_EQ(array_to_json_text(p.get()), text);
  }
}

// Characters of each width through "text": what goes in comes back, as
// text, and the block holds the expected elements. Type 8 holds UTF-16
// units (a character above U+FFFF fills two).
TEST(ArrayJson, CharactersOfEveryWidthRoundTripThroughText) {
  struct Row {
    const char* hazard;
    unsigned type;
    const char* text;  // the JSON string's contents
    std::vector<uint32_t> elements;
  } rows[] = {
      {"empty", 7, R"()", {}},
      {"ASCII, one byte", 7, R"(abc)", {'a', 'b', 'c'}},
      {"Latin-1 top, one byte (old form)", 0, R"(\u00ff\u00e9)", {0xFF, 0xE9}},
      {"JSON escapes and controls", 7, R"(\"\\\n\u0000\u001f\u007f\u0085)", {'"', '\\', '\n', 0, 0x1F, 0x7F, 0x85}},
      {"two bytes below the surrogates", 8, R"(\u20ac\ud7ff)", {0x20AC, 0xD7FF}},
      {"two bytes above the surrogates", 8, R"(\ue000\uffff)", {0xE000, 0xFFFF}},
      {"two bytes, a pair", 8, R"(a\ud83d\ude00)", {'a', 0xD83D, 0xDE00}},
      {"four bytes, largest code point", 9, R"(\udbff\udfff)", {0x10FFFF}},
      {"four bytes, mixed widths", 9, R"(a\u00e9\u20ac\ud83d\ude00)", {'a', 0xE9, 0x20AC, 0x1F600}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.hazard);
    const std::string in = "{\"type\":" + std::to_string(r.type) + ",\"shape\":[" + std::to_string(r.elements.size()) +
                           "],\"text\":\"" + r.text + "\"}";
    PocketPtr p = parse(in);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(array_count(p.get()), r.elements.size());
    for (size_t i = 0; i < r.elements.size(); ++i) {
      const void* d = arraystart(p.get());
      const uint32_t e = r.type == 9   ? static_cast<const uint32_t*>(d)[i]
                         : r.type == 8 ? static_cast<const uint16_t*>(d)[i]
                                       : static_cast<const uint8_t*>(d)[i];
      EXPECT_EQ(e, r.elements[i]) << i;
    }
    // Printed as text: parsing the output gives the same JSON value, and the
    // output parsed again prints identically.
    const std::string out = array_to_json_text(p.get());
    EXPECT_EQ(nlohmann::json::parse(out), nlohmann::json::parse(in)) << out;
    EXPECT_NE(out.find("\"text\":"), std::string::npos) << out;
    EXPECT_EQ(array_to_json_text(parse(out).get()), out);
  }
}

// Texts of 4096 bytes and more are decoded apart from the JSON library: the
// same elements as through the library, the same refusals.
TEST(ArrayJson, LongTextsReadAsShortOnes) {
  const std::string piece = R"(a\"\\\/\b\f\n\r\t\u0000\u00e9\u20ac\ud83d\ude00)";
  const std::string raw = "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // the last three again, as UTF-8
  std::string text, short_text = piece + raw;
  while (text.size() < 8192) text += piece + raw;
  const size_t repeats = text.size() / short_text.size();
  for (unsigned type : {8u, 9u}) {
    SCOPED_TRACE(type);
    const size_t per = type == 8 ? 18 : 16;  // elements of one piece and its raw copy
    auto json_of = [&](const std::string& t, size_t count) {
      return R"({"type":6,"shape":[2],"data":[{"type":)" + std::to_string(type) + R"(,"shape":[)" + std::to_string(count) +
             R"(],"text":")" + t + R"("},{"type":7,"shape":[1],"text":"z"}]})";
    };
    PocketPtr long_one = parse(json_of(text, per * repeats));
    PocketPtr short_one = parse(json_of(short_text, per));
    ASSERT_NE(long_one, nullptr);
    ASSERT_NE(short_one, nullptr);
    const Pocket* l = array_items(long_one.get())[0];
    const Pocket* s1 = array_items(short_one.get())[0];
    const size_t width = type == 8 ? 2 : 4;
    for (size_t k = 0; k < repeats; ++k)
      EXPECT_EQ(std::memcmp(static_cast<const char*>(arraystart(l)) + k * per * width, arraystart(s1), per * width), 0) << k;
  }
  const std::string filler(5000, 'x');
  const char* refused[] = {
      R"(\ud83d)",   // a lone high surrogate
      R"(\ude00x)",  // a lone low surrogate
      "\x01",        // a raw control character
      "\xed\xa0\x80",  // a surrogate in UTF-8
      "\xc3",        // UTF-8 cut short
      R"(\x)",       // an unknown escape
      R"(\u12)",     // a short \u escape
  };
  for (const char* bad : refused) {
    Pocket* p = reinterpret_cast<Pocket*>(1);
    std::string error;
    EXPECT_FALSE(array_from_json_text(R"({"type":9,"shape":[5001],"text":")" + filler + bad + R"("})", &p, &error)) << bad;
    EXPECT_EQ(p, nullptr);
  }
  // A "text" that is a number stays an error, however long the rest is.
  Pocket* p = nullptr;
  std::string error;
  EXPECT_FALSE(array_from_json_text(R"({"type":6,"shape":[2],"data":[{"type":9,"shape":[5000],"text":")" + filler.substr(0, 5000) +
                                        R"("},{"type":9,"shape":[1],"text":0}]})",
                                    &p, &error));
  EXPECT_EQ(error, "\"text\" must be a string");
}

// What cannot be text prints as data (and still reads back as data).
TEST(ArrayJson, CharactersThatAreNotTextPrintAsData) {
  const char* cases[] = {
      R"({"type":8,"shape":[1],"data":[55357]})",                // lone high surrogate
      R"({"type":8,"shape":[2],"data":[56832,97]})",             // lone low surrogate
      R"({"type":8,"shape":[2],"data":[56832,55357]})",          // a pair reversed
      R"({"type":8,"shape":[2],"data":[97,55357]})",             // high surrogate last
      R"({"type":9,"shape":[1],"data":[55296]})",                // a surrogate as a code point
      R"({"type":9,"shape":[2],"data":[97,1114112]})",           // above U+10FFFF
      R"({"type":9,"shape":[1],"data":[4294967295]})",           // the largest element
  };
  for (const char* text : cases) {
    PocketPtr p = parse(text);
    ASSERT_NE(p, nullptr) << text;
    EXPECT_EQ(array_to_json_text(p.get()), text);
  }
}

TEST(ArrayJson, InputConveniences) {
  PocketPtr t = parse(R"({"type":9,"shape":[3],"data":[97,233,128512]})");
  EXPECT_EQ(array_to_json_text(t.get()), "{\"type\":9,\"shape\":[3],\"text\":\"a\xc3\xa9\xf0\x9f\x98\x80\"}");
  PocketPtr f = parse(R"({"type":5,"shape":[2],"data":[3,2.0]})");
  EXPECT_EQ(array_to_json_text(f.get()), R"({"type":5,"shape":[2],"data":[3,2]})");
  // An empty axis anywhere makes an empty array, whatever the other axes hold.
  for (const char* shape : {"[0,18446744073709551615]", "[18446744073709551615,0]"}) {
    PocketPtr e = parse(std::string(R"({"type":4,"shape":)") + shape + R"(,"data":[]})");
    ASSERT_NE(e, nullptr) << shape;
    EXPECT_EQ(array_count(e.get()), 0u);
    EXPECT_EQ(array_to_json_text(e.get()), std::string(R"({"type":4,"shape":)") + shape + R"(,"data":[]})");
  }
  Pocket* absent = reinterpret_cast<Pocket*>(1);
  std::string error;
  EXPECT_TRUE(array_from_json_text("null", &absent, &error));
  EXPECT_EQ(absent, nullptr);
  // 16-byte elements land on a 16-byte boundary at odd rank too.
  PocketPtr d = parse(R"({"type":12,"shape":[1],"data":["7"]})");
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
      // values of 2^63 and more (unsigned in JSON) never wrap into range
      R"({"type":2,"shape":[1],"data":[18446744073709551488]})",  // int8 -128 if wrapped
      R"({"type":3,"shape":[1],"data":[18446744073709518848]})",  // int16 -32768 if wrapped
      R"({"type":4,"shape":[1],"data":[9223372036854775808]})",   // 2^63
      R"({"type":4,"shape":[1],"data":[18446744071562067968]})",  // int32 minimum if wrapped
      R"({"type":1,"shape":[1],"data":[18446744073709551617]})",  // 2^64 + 1
      R"({"type":7,"shape":[1],"data":[18446744073709551361]})",  // 2^64 - 255
      R"({"type":9,"shape":[1],"data":[4294967296]})",            // above 32 bits
      R"({"type":4,"shape":[18446744073709551615,2],"data":[]})",  // too large and not empty
      R"({"type":2,"shape":[1],"data":[1.5]})",                 // not an integer
      R"({"type":7,"shape":[1],"data":[256]})",                 // character too wide
      R"({"type":8,"shape":[1],"text":"\ud83d\ude00"})",        // a pair is two units
      R"({"type":7,"shape":[1],"text":"\u0100"})",               // above one byte
      R"({"type":7,"shape":[3],"text":"ab"})",                   // text shorter than the shape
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
