// Array JSON of zuvadar: parsing with full checks first, then building the
// block in one pass ("text" decoded straight into it); printing walks the
// block by element type into a buffered sink.
#include "hosts/zuvadar/array_json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

extern "C" {
#include "decQuad.h"
}
#include "strings/utf.h"

using nlohmann::json;

namespace {

constexpr int kMaxDepth = 1000;

struct BlockFree {
  void operator()(Pocket* p) const { array_free(p); }
};
using BlockPtr = std::unique_ptr<Pocket, BlockFree>;

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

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

bool parse_decimal(const json& v, uint8_t out[16]) {
  if (!v.is_string() && !v.is_number()) return false;
  std::string s = v.is_string() ? v.get<std::string>() : v.dump();
  decContext ctx;
  decContextDefault(&ctx, DEC_INIT_DECQUAD);
  decQuad q;
  decQuadFromString(&q, s.c_str(), &ctx);
  if (ctx.status & DEC_Conversion_syntax) return false;
  std::memcpy(out, &q, 16);
  return true;
}

std::string decimal_text(const uint8_t* p) {
  decQuad q;
  std::memcpy(&q, p, 16);
  char buf[DECQUAD_String];
  decQuadToString(&q, buf);
  return buf;
}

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
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > hi) return false;
    *out = int64_t(u);
    return true;
  }
  if (!v.is_number_integer()) return false;
  const int64_t x = v.get<int64_t>();
  if (x < lo || (x >= 0 && uint64_t(x) > hi)) return false;
  *out = x;
  return true;
}

// Units of a UTF-8 text as elements of a character type (see array_json.h):
// false with *error set when a character does not fit the type.
bool count_text(const std::string& s, unsigned type, uint64_t* count, std::string* error) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  const uint64_t limit = type == ET_CHAR16 ? 0x10FFFF : char_limit(type);
  uint64_t n = 0;
  for (uint64_t i = 0; i < s.size();) {
    uint32_t v = p[i];
    int len = 1;
    if (v >= 0x80) len = utf8_decode_char_n(&v, p + i, s.size() - i);
    if (len < 0) return fail(error, "\"text\" is not valid UTF-8");
    if (v > limit) return fail(error, "character " + std::to_string(n) + " does not fit type " + std::to_string(type));
    n += (type == ET_CHAR16 && v > 0xFFFF) ? 2 : 1;
    i += uint64_t(len);
  }
  *count = n;
  return true;
}

// Decodes a text counted by count_text into the block's data.
void store_text(const std::string& s, unsigned type, void* data) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  uint8_t* bytes = static_cast<uint8_t*>(data);
  char16_t* units = static_cast<char16_t*>(data);
  uint32_t* chars = static_cast<uint32_t*>(data);
  for (uint64_t i = 0; i < s.size();) {
    uint32_t v = p[i];
    int len = 1;
    if (v >= 0x80) len = utf8_decode_char_n(&v, p + i, s.size() - i);
    i += uint64_t(len);
    if (type == ET_CHAR32) *chars++ = v;
    else if (type == ET_CHAR16) units += utf16_from_code_point(v, units);
    else *bytes++ = uint8_t(v);
  }
}

// Checks and builds one array (the caller frees on failure through BlockPtr).
bool build(const json& j, Pocket** out, std::string* error, int depth) {
  *out = nullptr;
  if (depth > kMaxDepth) return fail(error, "arrays nested too deeply");
  if (j.is_null()) return true;
  if (!j.is_object()) return fail(error, "an array must be a JSON object or null");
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
  if (shape.size() > 15) return fail(error, "rank above 15");
  uint64_t dims[15];
  bool empty = false;
  for (size_t i = 0; i < shape.size(); ++i) {
    int64_t d;
    if (!integer_in(shape[i], 0, UINT64_MAX, &d)) return fail(error, "dimensions must be non-negative integers");
    dims[i] = uint64_t(d);
    if (dims[i] == 0) empty = true;
  }
  // An empty axis makes the array empty wherever it stands.
  uint64_t count = empty ? 0 : 1;
  for (size_t i = 0; i < shape.size() && !empty; ++i) {
    if (count > (uint64_t(1) << 40) / dims[i]) return fail(error, "array too large");
    count *= dims[i];
  }

  const bool has_text = j.contains("text");
  const bool has_data = j.contains("data");
  if (has_text && has_data) return fail(error, "give either \"data\" or \"text\"");
  if (j.contains("prototype") && !(type == ET_NESTED && count == 0))
    return fail(error, "\"prototype\" belongs to an empty nested array");

  const json* data = nullptr;
  uint64_t elements = 0;
  if (has_text) {
    if (!is_char_type(type)) return fail(error, "\"text\" needs a character type");
    if (!j["text"].is_string()) return fail(error, "\"text\" must be a string");
    if (!count_text(j["text"].get_ref<const std::string&>(), type, &elements, error)) return false;
  } else if (has_data) {
    data = &j["data"];
    if (!data->is_array()) return fail(error, "\"data\" must be a list");
    elements = data->size();
  } else if (count != 0) {
    return fail(error, "\"data\" is missing");
  }
  if (elements != count)
    return fail(error, std::string(has_text ? "\"text\"" : "\"data\"") + " holds " + std::to_string(elements) +
                           " elements, the shape asks for " + std::to_string(count));

  BlockPtr block(mkarray(type, uint32_t(shape.size()), dims));
  if (!block) return fail(error, "no memory for the array");
  uint8_t* base = static_cast<uint8_t*>(arraystart(block.get()));
  if (type == ET_BIT) std::memset(base, 0, size_t((count + 7) / 8));
  if (has_text) {
    store_text(j["text"].get_ref<const std::string&>(), type, base);
    *out = block.release();
    return true;
  }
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
        if (x) base[i / 8] |= uint8_t(0x80 >> (i % 8));
        break;
      }
      case ET_INT8:
      case ET_INT16:
      case ET_INT32: {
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
        if (!build(v, &item, error, depth + 1)) return false;
        array_items(block.get())[i] = item;
        break;
      }
      default:
        return fail(error, "unknown type");
    }
  }
  if (type == ET_NESTED && count == 0 && j.contains("prototype")) {
    Pocket* item = nullptr;
    if (!build(j["prototype"], &item, error, depth + 1)) return false;
    array_items(block.get())[0] = item;
  }
  *out = block.release();
  return true;
}

}  // namespace

bool array_from_json(const json& j, Pocket** out, std::string* error) { return build(j, out, error, 0); }

bool array_from_json_text(const std::string& text, Pocket** out, std::string* error) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    *out = nullptr;
    *error = "not valid JSON: " + text.substr(0, 60);
    return false;
  }
  return array_from_json(j, out, error);
}

void JsonSink::put(const char* s, size_t n) {
  while (n > 0) {
    if (used_ == sizeof buffer_) flush();
    const size_t k = n < sizeof buffer_ - used_ ? n : sizeof buffer_ - used_;
    std::memcpy(buffer_ + used_, s, k);
    used_ += k;
    s += k;
    n -= k;
  }
}

bool JsonSink::flush() {
  if (used_ > 0) {
    if (text_) text_->append(buffer_, used_);
    else if (!failed_ && std::fwrite(buffer_, 1, used_, file_) != used_) failed_ = true;
    used_ = 0;
  }
  return !failed_;
}

namespace {

void put_integer(JsonSink& out, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.put(buf, size_t(r.ptr - buf));
}

void put_double(JsonSink& out, double d) {
  if (std::isnan(d)) return out.put("\"NaN\"", 5);
  if (std::isinf(d)) return d > 0 ? out.put("\"Infinity\"", 10) : out.put("\"-Infinity\"", 11);
  if (d == 0 && std::signbit(d)) return out.put("\"-0\"", 4);
  if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) return put_integer(out, int64_t(d));
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  out.put(buf, size_t(r.ptr - buf));
}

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
      if (u[i] < 0xD800 || u[i] > 0xDFFF) continue;
      if (u[i] > 0xDBFF || i + 1 == count || u[i + 1] < 0xDC00 || u[i + 1] > 0xDFFF) return false;
      ++i;
    }
  } else if (type == ET_CHAR32) {
    const uint32_t* c = static_cast<const uint32_t*>(data);
    for (uint64_t i = 0; i < count; ++i)
      if (c[i] > 0x10FFFF || (c[i] >= 0xD800 && c[i] <= 0xDFFF)) return false;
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

void put_text(JsonSink& out, const void* data, unsigned type, uint64_t count) {
  out.put('"');
  if (type == ET_CHAR16) {
    const char16_t* u = static_cast<const char16_t*>(data);
    for (uint64_t i = 0; i < count; ++i) {
      uint32_t c = u[i];
      if (c >= 0xD800 && c <= 0xDBFF) c = 0x10000 + ((c - 0xD800) << 10) + (u[++i] - 0xDC00u);
      put_char(out, c);
    }
  } else if (type == ET_CHAR32) {
    const uint32_t* c = static_cast<const uint32_t*>(data);
    for (uint64_t i = 0; i < count; ++i) put_char(out, c[i]);
  } else {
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
    const auto r = std::to_chars(buf, buf + sizeof buf, pocket_dims(p)[i]);
    out.put(buf, size_t(r.ptr - buf));
  }
  out.put(']');
  const uint64_t count = array_count_dims(p);
  const uint8_t* base = static_cast<const uint8_t*>(arraystart(p));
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
  if (type == ET_NESTED && count == 0) {
    out.put(",\"prototype\":", 13);
    array_write_json(array_items(p)[0], out);
  }
  out.put('}');
}

std::string array_to_json_text(const Pocket* p) {
  std::string text;
  {
    JsonSink sink(&text);
    array_write_json(p, sink);
  }
  return text;
}
