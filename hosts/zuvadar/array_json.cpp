// Array JSON of zuvadar: parsing with full checks first, then building the
// block in one pass ("text" decoded straight into it); printing walks the
// block by element type into a buffered sink.
#include "hosts/zuvadar/array_json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

extern "C" {
#include "decQuad.h"
}
#include "strings/utf.h"

using nlohmann::json;

namespace {

// Bounds the recursion of build: the outermost array has depth 0 and each item or prototype adds
// one, so depth 1000 is still accepted and 1001 is refused.
constexpr int kMaxDepth = 1000;

// Returns false in every case, so a check can set the message and leave in one return statement.
bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// JSON has no number form for NaN and the infinities, so those come as strings, and so does
// negative zero. These four spellings match what put_double prints, which lets such values survive
// a round trip; other strings are refused.
bool parse_double(const json& v, double* out) {
  if (v.is_number()) {
    *out = v.get<double>();
    return true;
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s == "NaN") *out = std::numeric_limits<double>::quiet_NaN();
    else if (s == "Infinity") *out = std::numeric_limits<double>::infinity();
    else if (s == "-Infinity") *out = -std::numeric_limits<double>::infinity();
    else if (s == "-0") *out = -0.0;
    else return false;
    return true;
  }
  return false;
}

// Takes exactly 32 digits in either case, two per byte with the high digit first: "0a" gives 0 *
// 16 + 10 = 10. Digits follow memory order, so the first pair is byte 0, as hex16 prints them.
bool parse_hex16(const json& v, uint8_t out[16]) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() != 32) return false;
  for (int i = 0; i < 16; ++i) {
    unsigned b = 0;
    for (int k = 0; k < 2; ++k) {
      char c = s[size_t(2 * i + k)];
      unsigned d;
      if (c >= '0' && c <= '9') d = unsigned(c - '0');
      else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
      else return false;
      b = b * 16 + d;
    }
    out[i] = uint8_t(b);
  }
  return true;
}

std::string hex16(const uint8_t* p) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

// A string keeps all digits the caller wrote. A JSON number has already been read by the library,
// so its dump() text is what gets converted, and digits beyond a double may be gone.
bool parse_decimal(const json& v, uint8_t out[16]) {
  if (!v.is_string() && !v.is_number()) return false;
  std::string s = v.is_string() ? v.get<std::string>() : v.dump();
  decContext ctx;
  // This initialisation leaves traps off, so a bad string only sets a status bit, tested below,
  // and raises no signal.
  decContextDefault(&ctx, DEC_INIT_DECQUAD);
  decQuad q;
  decQuadFromString(&q, s.c_str(), &ctx);
  // Only bad syntax is refused; a value that had to be rounded to the decimal's precision is
  // accepted.
  if (ctx.status & DEC_Conversion_syntax) return false;
  std::memcpy(out, &q, 16);
  return true;
}

std::string decimal_text(const uint8_t* p) {
  decQuad q;
  // Copied into a local because the element pointer is plain bytes and decQuadToString wants a
  // decQuad object.
  std::memcpy(&q, p, 16);
  char buf[DECQUAD_String];
  decQuadToString(&q, buf);
  return buf;
}

// Largest value one element of a character type can hold. For ET_CHAR16 that is one unit, so
// count_text uses a wider limit for whole characters there.
uint64_t char_limit(unsigned type) {
  switch (type) {
    case ET_CHAR0:
    case ET_CHAR8: return 0xFF;
    case ET_CHAR16: return 0xFFFF;
    default: return 0xFFFFFFFF;
  }
}

// An integer element within [lo, hi]: JSON keeps values of 2^63 and more as
// unsigned, so both forms are compared as they are, never converted first.
bool integer_in(const json& v, int64_t lo, uint64_t hi, int64_t* out) {
  // Tested before the signed form because is_number_integer is true for unsigned values too. With
  // hi at UINT64_MAX the cast to int64_t may wrap, and the caller has to cast back to uint64_t to
  // get the value.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > hi) return false;
    *out = int64_t(u);
    return true;
  }
  if (!v.is_number_integer()) return false;
  const int64_t x = v.get<int64_t>();
  // The sign is tested before the cast, so a negative value never reaches the unsigned comparison,
  // where it would look huge.
  if (x < lo || (x >= 0 && uint64_t(x) > hi)) return false;
  *out = x;
  return true;
}

// Units of a UTF-8 text as elements of a character type (see array_json.h):
// false with *error set when a character does not fit the type.
bool count_text(const std::string& s, unsigned type, uint64_t* count, std::string* error) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  // UTF-16 can hold a character above U+FFFF as two units, so the limit for ET_CHAR16 is the last
  // code point, not 0xFFFF.
  const uint64_t limit = type == ET_CHAR16 ? 0x10FFFF : char_limit(type);
  uint64_t n = 0;
  for (uint64_t i = 0; i < s.size();) {
    if (p[i] < 0x80) {  // a run of ASCII, one element a byte
      const uint64_t start = i;
      while (i < s.size() && p[i] < 0x80) ++i;
      n += i - start;
      continue;
    }
    uint32_t v = p[i];
    int len = 1;
    if (v >= 0x80) len = utf8_decode_char_n(&v, p + i, s.size() - i);
    if (len < 0) return fail(error, "\"text\" is not valid UTF-8");
    // The number reported is the element index reached so far, which for ET_CHAR16 counts units,
    // not characters.
    if (v > limit) return fail(error, "character " + std::to_string(n) + " does not fit type " + std::to_string(type));
    // For ET_CHAR16 the text "a" followed by U+1F600 counts 1 + 2 = 3 elements, so it needs a
    // shape of three.
    n += (type == ET_CHAR16 && v > 0xFFFF) ? 2 : 1;
    i += uint64_t(len);
  }
  *count = n;
  return true;
}

// Decodes a text counted by count_text into the block's data.
void store_text(const std::string& s, unsigned type, void* data) {
  // Nothing is checked here: the text must have passed count_text with the same type, and data
  // must have room for the count it gave. The three typed pointers share one start, and only the
  // one that fits the type advances.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  uint8_t* bytes = static_cast<uint8_t*>(data);
  char16_t* units = static_cast<char16_t*>(data);
  uint32_t* chars = static_cast<uint32_t*>(data);
  for (uint64_t i = 0; i < s.size();) {
    // The two wider types are left out because their elements are not single bytes; their ASCII
    // characters go through the general path below with a length of 1.
    if (type != ET_CHAR32 && type != ET_CHAR16 && p[i] < 0x80) {  // one-byte ASCII runs as they are
      const uint64_t start = i;
      while (i < s.size() && p[i] < 0x80) ++i;
      std::memcpy(bytes, p + start, size_t(i - start));
      bytes += i - start;
      continue;
    }
    uint32_t v = p[i];
    int len = 1;
    if (v >= 0x80) len = utf8_decode_char_n(&v, p + i, s.size() - i);
    i += uint64_t(len);
    if (type == ET_CHAR32) *chars++ = v;
    else if (type == ET_CHAR16) units += utf16_from_code_point(v, units);
    else *bytes++ = uint8_t(v);
  }
}

// Long "text" values taken out of the input before the JSON library reads it
// (see array_from_json_text); in the JSON that remains, each is the number of
// its slot here.
using LongTexts = std::vector<std::string>;

// Checks and builds one array (the caller frees on failure through PocketPtr).
bool build(const json& j, Pocket** out, std::string* error, int depth, const LongTexts* long_texts) {
  *out = nullptr;
  // Tested before anything else is read, so the native stack stays bounded however deep the input
  // nests.
  if (depth > kMaxDepth) return fail(error, "arrays nested too deeply");
  // Null is a valid array here: the call succeeds and leaves *out null, which is how a null item
  // of a nested array is stored.
  if (j.is_null()) return true;
  if (!j.is_object()) return fail(error, "an array must be a JSON object or null");
  // Unknown keys are errors, so a misspelt optional key such as "prototype" is reported instead of
  // being ignored.
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& k = it.key();
    if (k != "type" && k != "shape" && k != "data" && k != "text" && k != "prototype")
      return fail(error, "unknown key \"" + k + "\"");
  }
  if (!j.contains("type") || !j["type"].is_number_integer()) return fail(error, "\"type\" must be an integer 0-13");
  const int64_t t = j["type"].get<int64_t>();
  if (t < 0 || t >= int64_t(ET_COUNT)) return fail(error, "\"type\" must be an integer 0-13");
  const unsigned type = unsigned(t);
  if (!j.contains("shape") || !j["shape"].is_array()) return fail(error, "\"shape\" must be a list");
  const json& shape = j["shape"];
  // Must come before the loop below, since dims has room for 15 entries only.
  if (shape.size() > 15) return fail(error, "rank above 15");
  uint64_t dims[15];
  bool empty = false;
  for (size_t i = 0; i < shape.size(); ++i) {
    int64_t d;
    // The full unsigned range is let through as int64_t and restored by the cast on the next line:
    // 2^64 - 1 passes as -1 and comes back whole. Size is judged later, on the product.
    if (!integer_in(shape[i], 0, UINT64_MAX, &d)) return fail(error, "dimensions must be non-negative integers");
    dims[i] = uint64_t(d);
    if (dims[i] == 0) empty = true;
  }
  // An empty axis makes the array empty wherever it stands.
  uint64_t count = empty ? 0 : 1;
  // Skipped when an axis is 0, which avoids dividing by zero and lets the other axes be of any
  // size. An empty shape runs no step and leaves count at 1, a scalar.
  for (size_t i = 0; i < shape.size() && !empty; ++i) {
    // Dividing first keeps the product from overflowing. Shape [2^20, 2^20] passes with exactly
    // 2^40 elements; a further axis of 2 fails because 2^40 > 2^39.
    if (count > (uint64_t(1) << 40) / dims[i]) return fail(error, "array too large");
    count *= dims[i];
  }

  const bool has_text = j.contains("text");
  const bool has_data = j.contains("data");
  if (has_text && has_data) return fail(error, "give either \"data\" or \"text\"");
  // An empty nested array has no items to show its structure, so only there is a prototype
  // accepted; it is built at the end.
  if (j.contains("prototype") && !(type == ET_NESTED && count == 0))
    return fail(error, "\"prototype\" belongs to an empty nested array");

  const json* data = nullptr;
  const std::string* text = nullptr;
  uint64_t elements = 0;
  if (has_text) {
    if (!is_char_type(type)) return fail(error, "\"text\" needs a character type");
    const json& t = j["text"];
    // A pointer is kept, not a copy, so the text stays owned by the JSON value or by long_texts. A
    // number is accepted only when long_texts is given and has that slot; otherwise it is an error
    // like any other non-string.
    if (t.is_string()) text = &t.get_ref<const std::string&>();
    else if (long_texts && t.is_number_unsigned() && t.get<uint64_t>() < long_texts->size())
      text = &(*long_texts)[size_t(t.get<uint64_t>())];
    else return fail(error, "\"text\" must be a string");
    // Validates and counts in one pass before the block exists; store_text relies on both results.
    if (!count_text(*text, type, &elements, error)) return false;
  } else if (has_data) {
    data = &j["data"];
    if (!data->is_array()) return fail(error, "\"data\" must be a list");
    elements = data->size();
  } else if (count != 0) {
    return fail(error, "\"data\" is missing");
  }
  // With neither "data" nor "text", elements is still 0 and count must be 0 too, so the check
  // passes for an empty array.
  if (elements != count)
    return fail(error, std::string(has_text ? "\"text\"" : "\"data\"") + " holds " + std::to_string(elements) +
                           " elements, the shape asks for " + std::to_string(count));

  // The PocketPtr holds the block until release(), so an early return below gives the caller no
  // half-filled array and *out stays null.
  PocketPtr block(mkarray(type, uint32_t(shape.size()), dims));
  if (!block) return fail(error, "no memory for the array");
  uint8_t* base = static_cast<uint8_t*>(arraystart(block.get()));
  // Bits are OR-ed in one at a time, so the bytes must start at zero; this also clears the spare
  // bits of the last byte. Nine bits take (9 + 7) / 8 = 2 bytes.
  if (type == ET_BIT) std::memset(base, 0, size_t((count + 7) / 8));
  if (has_text) {
    store_text(*text, type, base);
    *out = block.release();
    return true;
  }
  // The test of data covers an empty array given without "data", where the pointer is still null.
  for (uint64_t i = 0; data && i < count; ++i) {
    const json& v = (*data)[size_t(i)];
    switch (type) {
      case ET_CHAR0:
      case ET_CHAR8:
      case ET_CHAR16:
      case ET_CHAR32: {
        int64_t x;
        if (!integer_in(v, 0, char_limit(type), &x))
          return fail(error, "character " + std::to_string(i) + " does not fit type " + std::to_string(type));
        const uint32_t c = uint32_t(x);
        if (type == ET_CHAR16) reinterpret_cast<uint16_t*>(base)[i] = uint16_t(c);
        else if (type == ET_CHAR32) reinterpret_cast<uint32_t*>(base)[i] = c;
        else base[i] = uint8_t(c);
        break;
      }
      case ET_BIT: {
        int64_t x;
        if (!integer_in(v, 0, 1, &x)) return fail(error, "bits must be 0 or 1");
        // The first bit is the highest of its byte: element 0 sets 0x80 in byte 0 and element 9
        // sets 0x40 in byte 1. put_element reads in the same order.
        if (x) base[i / 8] |= uint8_t(0x80 >> (i % 8));
        break;
      }
      case ET_INT8:
      case ET_INT16:
      case ET_INT32: {
        // The negative bound stays signed, while the upper one is non-negative and can be passed
        // as uint64_t without change.
        const int64_t lo = type == ET_INT8 ? INT8_MIN : type == ET_INT16 ? INT16_MIN : INT32_MIN;
        const int64_t hi = type == ET_INT8 ? INT8_MAX : type == ET_INT16 ? INT16_MAX : INT32_MAX;
        int64_t x;
        if (!integer_in(v, lo, uint64_t(hi), &x))
          return fail(error, "integer " + std::to_string(i) + " does not fit type " + std::to_string(type));
        if (type == ET_INT8) reinterpret_cast<int8_t*>(base)[i] = int8_t(x);
        else if (type == ET_INT16) reinterpret_cast<int16_t*>(base)[i] = int16_t(x);
        else reinterpret_cast<int32_t*>(base)[i] = int32_t(x);
        break;
      }
      case ET_FLOAT: {
        double d;
        if (!parse_double(v, &d)) return fail(error, "element " + std::to_string(i) + " is not a number");
        reinterpret_cast<double*>(base)[i] = d;
        break;
      }
      case ET_COMPLEX: {
        double re, im;
        if (!v.is_array() || v.size() != 2 || !parse_double(v[0], &re) || !parse_double(v[1], &im))
          return fail(error, "complex elements are [re, im] pairs");
        // The real and imaginary parts lie side by side, so element i takes doubles 2i and 2i + 1.
        reinterpret_cast<double*>(base)[2 * i] = re;
        reinterpret_cast<double*>(base)[2 * i + 1] = im;
        break;
      }
      case ET_DECF:
        if (!parse_decimal(v, base + 16 * i)) return fail(error, "element " + std::to_string(i) + " is not a decimal");
        break;
      case ET_SIXTEEN:
      case ET_DECF2:
        if (!parse_hex16(v, base + 16 * i)) return fail(error, "16-byte elements are 32 hexadecimal digits");
        break;
      case ET_NESTED: {
        Pocket* item = nullptr;
        // The inner call has already set *error, and it leaves item null on failure, so there is
        // nothing to free here.
        if (!build(v, &item, error, depth + 1, long_texts)) return false;
        // Storing the pointer hands the item to the outer block; no other owner remains.
        array_items(block.get())[i] = item;
        break;
      }
      default:
        return fail(error, "unknown type");
    }
  }
  // The prototype sits in item slot 0 although count is 0, and array_write_json reads it from
  // there.
  if (type == ET_NESTED && count == 0 && j.contains("prototype")) {
    Pocket* item = nullptr;
    if (!build(j["prototype"], &item, error, depth + 1, long_texts)) return false;
    array_items(block.get())[0] = item;
  }
  *out = block.release();
  return true;
}

// The contents of a JSON string (between its quotes) decoded to UTF-8, with
// JSON's rules: escapes, surrogate pairs in \u escapes, no raw control
// characters, well-formed UTF-8 of at most U+10FFFF without surrogates.
bool decode_json_string(const char* p, size_t n, std::string* out) {
  // Reads four hex digits at a position, failing when fewer than four bytes remain or one is not a
  // hex digit.
  auto hex4 = [&](size_t at, uint32_t* v) {
    if (at + 4 > n) return false;
    *v = 0;
    for (size_t k = at; k < at + 4; ++k) {
      const char c = p[k];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      *v = *v * 16 + uint32_t(d);
    }
    return true;
  };
  out->clear();
  out->reserve(n);
  for (size_t i = 0; i < n;) {
    const uint8_t c = uint8_t(p[i]);
    if (c >= 0x20 && c < 0x80 && c != '\\') {
      const size_t start = i;
      while (i < n && uint8_t(p[i]) >= 0x20 && uint8_t(p[i]) < 0x80 && p[i] != '\\') ++i;
      out->append(p + start, i - start);
    } else if (c == '\\') {
      if (i + 1 >= n) return false;
      const char e = p[i + 1];
      i += 2;
      switch (e) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t v, low;
          if (!hex4(i, &v)) return false;
          i += 4;
          // A low surrogate is valid only as the second half of a pair, which is consumed below,
          // so one met here stands alone and is refused.
          if (utf16_is_low_surrogate(v)) return false;
          if (utf16_is_high_surrogate(v)) {
            if (i + 2 > n || p[i] != '\\' || p[i + 1] != 'u' || !hex4(i + 2, &low) || !utf16_is_low_surrogate(low))
              return false;
            i += 6;
            v = utf16_pair_value(v, low);
          }
          uint8_t buf[6];
          out->append(reinterpret_cast<const char*>(buf), size_t(utf8_encode_char(v, buf)));
          break;
        }
        default: return false;
      }
    } else if (c < 0x20) {
      return false;
    } else {
      uint32_t v;
      const int len = utf8_decode_char_n(&v, reinterpret_cast<const uint8_t*>(p + i), n - i);
      // A byte of 0x80 or more must start a sequence of two to four bytes, so a length below 2
      // covers a decoding error as well. What passes is copied unchanged.
      if (len < 2 || len > 4 || v > 0x10FFFF || utf16_is_surrogate(v)) return false;
      out->append(p + i, size_t(len));
      i += size_t(len);
    }
  }
  return true;
}

// The JSON library reads a string one character at a time with bookkeeping
// for its error messages; a long text spends most of a call there. So each
// "text" value of at least kLongText bytes is decoded here, in one pass, and
// replaced in the JSON by the number of its slot in *texts. Strings are
// delimited exactly as JSON does (a backslash escapes the next character).
// False, with nothing to use, when the input is not of the plain form this
// handles (a "text" key with a value that is not a string, an unterminated
// or undecodable string): the library then reads the original and reports.
constexpr size_t kLongText = 4096;

// Walks the tokens just closely enough to find strings that follow a "text" key and a colon, at
// whatever nesting. Everything else is copied verbatim, so the library still checks the rest of
// the syntax.
bool take_long_texts(const std::string& in, std::string* reduced, LongTexts* texts) {
  const size_t n = in.size();
  bool after_text_key = false;  // the last token was the string "text"
  bool text_value = false;      // ... followed by ':'
  size_t copied = 0;
  for (size_t i = 0; i < n;) {
    const char c = in[i];
    if (c == '"') {
      // The closing quote is the first one after an even run of backslashes.
      size_t j = i + 1;
      for (;;) {
        // Jumps from quote to quote, which keeps a long text cheap to cross.
        const void* q = std::memchr(in.data() + j, '"', n - j);
        if (!q) return false;
        j = size_t(static_cast<const char*>(q) - in.data());
        // Counts the backslashes right before the quote, stopping at the opening quote. One means
        // the quote is escaped and the search goes on; two are an escaped backslash, and the quote
        // closes the string.
        size_t backslashes = 0;
        while (j - backslashes > i + 1 && in[j - 1 - backslashes] == '\\') ++backslashes;
        if (backslashes % 2 == 0) break;
        ++j;
      }
      const size_t length = j - i - 1;
      if (text_value) {
        // The length is that of the source between the quotes, before decoding. Shorter values
        // stay in the JSON as strings, which build accepts alongside slot numbers.
        if (length >= kLongText) {
          std::string decoded;
          if (!decode_json_string(in.data() + i + 1, length, &decoded)) return false;
          // Copies what lies between the last replacement and this opening quote, then puts the
          // slot number in place of the quoted string. The first long text turns {"text":"..."}
          // into {"text":0}.
          reduced->append(in, copied, i - copied);
          reduced->append(std::to_string(texts->size()));
          texts->push_back(std::move(decoded));
          copied = j + 1;
        }
        text_value = after_text_key = false;
      } else {
        // A string value that happens to be "text" sets this flag too, but no colon follows it, so
        // the next token clears it.
        after_text_key = length == 4 && in.compare(i + 1, 4, "text") == 0;
      }
      i = j + 1;
      continue;
    }
    // White space leaves both flags as they are, since JSON allows it on either side of the colon.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    if (text_value) return false;  // a "text" value that is not a string
    text_value = c == ':' && after_text_key;
    after_text_key = false;
    ++i;
  }
  // With no long text found there is nothing to gain, and the caller parses the original.
  if (texts->empty()) return false;
  reduced->append(in, copied, n - copied);
  return true;
}

}  // namespace

// Without a list of long texts, a number given as "text" is refused by build.
bool array_from_json(const json& j, Pocket** out, std::string* error) { return build(j, out, error, 0, nullptr); }

bool array_from_json_text(const std::string& text, Pocket** out, std::string* error) {
  *out = nullptr;
  std::string reduced;
  LongTexts texts;
  // An input shorter than kLongText cannot contain a text that long, so the scan is skipped. If
  // the scan fails, partial contents of reduced and texts are ignored.
  const bool took = text.size() >= kLongText && take_long_texts(text, &reduced, &texts);
  // The last argument turns exceptions off; a syntax error then gives a discarded value, tested
  // next.
  json j = json::parse(took ? reduced : text, nullptr, false);
  if (j.is_discarded()) {
    *error = "not valid JSON: " + text.substr(0, 60);
    return false;
  }
  // build keeps pointers into texts and j while it runs, and both live until it returns.
  return build(j, out, error, 0, took ? &texts : nullptr);
}

// Splits data larger than the free room: with 65530 bytes used, ten bytes go in as 6 and, after a
// flush, 4.
void JsonSink::put(const char* s, size_t n) {
  while (n > 0) {
    // Emptying a full buffer first guarantees that k is at least 1, so the loop makes progress.
    if (used_ == sizeof buffer_) flush();
    const size_t k = n < sizeof buffer_ - used_ ? n : sizeof buffer_ - used_;
    std::memcpy(buffer_ + used_, s, k);
    used_ += k;
    s += k;
    n -= k;
  }
}

// After a failed write nothing more goes to the file, yet the buffer is still emptied, so later
// puts have room and the walk can finish. The failure stays set and every later call reports it.
bool JsonSink::flush() {
  if (used_ > 0) {
    if (text_) text_->append(buffer_, used_);
    else if (!failed_ && std::fwrite(buffer_, 1, used_, file_) != used_) failed_ = true;
    used_ = 0;
  }
  return !failed_;
}

namespace {

// The longest int64_t takes 20 characters with its sign, so to_chars cannot run out of room. It
// writes no terminator, hence the explicit length.
void put_integer(JsonSink& out, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.put(buf, size_t(r.ptr - buf));
}

void put_double(JsonSink& out, double d) {
  if (std::isnan(d)) return out.put("\"NaN\"", 5);
  if (std::isinf(d)) return d > 0 ? out.put("\"Infinity\"", 10) : out.put("\"-Infinity\"", 11);
  // Must precede the whole-number case, which would turn -0.0 into the integer 0 and lose the
  // sign.
  if (d == 0 && std::signbit(d)) return out.put("\"-0\"", 4);
  // Whole values below 2^53 in size fit int64_t exactly, so 3.0 prints as 3. Larger ones go to the
  // general form.
  if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) return put_integer(out, int64_t(d));
  char buf[32];
  // Without a format argument to_chars gives the shortest text that reads back as the same double.
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  out.put(buf, size_t(r.ptr - buf));
}

// Escapes nothing, so it suits only text without quotes or backslashes, such as the decimal and
// hexadecimal strings passed by put_element.
void put_quoted(JsonSink& out, const std::string& s) {
  out.put('"');
  out.put(s);
  out.put('"');
}

// Whether characters print as "text" (see array_json.h).
bool forms_text(const void* data, unsigned type, uint64_t count) {
  if (type == ET_CHAR16) {
    const char16_t* u = static_cast<const char16_t*>(data);
    for (uint64_t i = 0; i < count; ++i) {
      if (!utf16_is_surrogate(u[i])) continue;
      // The end test comes before u[i + 1] is read, so a high surrogate in the last place is
      // refused without reading past the data.
      if (!utf16_is_high_surrogate(u[i]) || i + 1 == count || !utf16_is_low_surrogate(u[i + 1])) return false;
      // Steps over the low half, which would otherwise be taken for an unpaired surrogate on the
      // next turn.
      ++i;
    }
  } else if (type == ET_CHAR32) {
    const uint32_t* c = static_cast<const uint32_t*>(data);
    for (uint64_t i = 0; i < count; ++i)
      if (c[i] > 0x10FFFF || utf16_is_surrogate(c[i])) return false;
  }
  return true;
}

// One character of a JSON string: " and \ escaped, the control characters
// (below U+0020, and U+007F to U+009F) as \u00XX so that they stay visible,
// else its UTF-8 bytes.
inline void put_char(JsonSink& out, uint32_t c) {
  if (c >= 0xA0) {
    uint8_t buf[6];
    const int n = utf8_encode_char(c, buf);
    out.put(reinterpret_cast<const char*>(buf), size_t(n));
  } else if (c == '"' || c == '\\') {
    out.put('\\');
    out.put(char(c));
  } else if (c < 0x20 || c >= 0x7F) {
    static const char hex[] = "0123456789abcdef";
    const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
    out.put(esc, 6);
  } else {
    out.put(char(c));
  }
}

// Call it for ET_CHAR16 only after forms_text has returned true: the unit after a high surrogate
// is taken as its low half unchecked.
void put_text(JsonSink& out, const void* data, unsigned type, uint64_t count) {
  out.put('"');
  if (type == ET_CHAR16) {
    const char16_t* u = static_cast<const char16_t*>(data);
    for (uint64_t i = 0; i < count; ++i) {
      uint32_t c = u[i];
      if (utf16_is_high_surrogate(c)) c = utf16_pair_value(c, u[++i]);
      put_char(out, c);
    }
  } else if (type == ET_CHAR32) {
    const uint32_t* c = static_cast<const uint32_t*>(data);
    for (uint64_t i = 0; i < count; ++i) put_char(out, c[i]);
  } else {
    // Each byte is a code point, not UTF-8, so a byte of 0xE9 is printed as the two bytes of
    // U+00E9.
    const uint8_t* b = static_cast<const uint8_t*>(data);
    for (uint64_t i = 0; i < count; ++i) put_char(out, b[i]);
  }
  out.put('"');
}

void put_element(JsonSink& out, const Pocket* p, const uint8_t* base, uint64_t i) {
  switch (pocket_type(p)) {
    case ET_CHAR0:
    case ET_CHAR8: return put_integer(out, base[i]);
    case ET_CHAR16: return put_integer(out, reinterpret_cast<const uint16_t*>(base)[i]);
    case ET_CHAR32: return put_integer(out, reinterpret_cast<const uint32_t*>(base)[i]);
    // Element 9 is in byte 1, shifted down by 7 - 1 = 6, which matches the mask used in build.
    case ET_BIT: return out.put(char('0' + ((base[i / 8] >> (7 - i % 8)) & 1)));
    case ET_INT8: return put_integer(out, reinterpret_cast<const int8_t*>(base)[i]);
    case ET_INT16: return put_integer(out, reinterpret_cast<const int16_t*>(base)[i]);
    case ET_INT32: return put_integer(out, reinterpret_cast<const int32_t*>(base)[i]);
    case ET_FLOAT: return put_double(out, reinterpret_cast<const double*>(base)[i]);
    case ET_COMPLEX:
      out.put('[');
      put_double(out, reinterpret_cast<const double*>(base)[2 * i]);
      out.put(',');
      put_double(out, reinterpret_cast<const double*>(base)[2 * i + 1]);
      return out.put(']');
    case ET_DECF: return put_quoted(out, decimal_text(base + 16 * i));
    case ET_SIXTEEN:
    case ET_DECF2: return put_quoted(out, hex16(base + 16 * i));
    // Calls back into array_write_json, which prints null for a null item.
    case ET_NESTED: return array_write_json(array_items(p)[i], out);
    default: return;
  }
}

}  // namespace

void array_write_json(const Pocket* p, JsonSink& out) {
  if (!p) return out.put("null", 4);
  const unsigned type = pocket_type(p), rank = pocket_rank(p);
  out.put("{\"type\":", 8);
  put_integer(out, type);
  out.put(",\"shape\":[", 10);
  for (unsigned i = 0; i < rank; ++i) {
    if (i) out.put(',');
    char buf[24];
    // The dimension is converted in its own type rather than through put_integer, whose int64_t
    // would show a very large one as negative.
    const auto r = std::to_chars(buf, buf + sizeof buf, pocket_dims(p)[i]);
    out.put(buf, size_t(r.ptr - buf));
  }
  out.put(']');
  const uint64_t count = array_count_dims(p);
  const uint8_t* base = static_cast<const uint8_t*>(arraystart(p));
  // An empty character array passes forms_text without a look at its data and prints "text":"".
  if (is_char_type(type) && forms_text(base, type, count)) {
    out.put(",\"text\":", 8);
    put_text(out, base, type, count);
  } else {
    out.put(",\"data\":[", 9);
    for (uint64_t i = 0; i < count; ++i) {
      if (i) out.put(',');
      put_element(out, p, base, i);
    }
    out.put(']');
  }
  // Follows an empty "data" list and reads the slot that build fills, so an empty nested array
  // keeps its prototype in a round trip.
  if (type == ET_NESTED && count == 0) {
    out.put(",\"prototype\":", 13);
    array_write_json(array_items(p)[0], out);
  }
  out.put('}');
}

std::string array_to_json_text(const Pocket* p) {
  std::string text;
  {
    // The inner scope matters: the sink's destructor flushes the last bytes into text, and that
    // has to happen before text is returned.
    JsonSink sink(&text);
    array_write_json(p, sink);
  }
  return text;
}
