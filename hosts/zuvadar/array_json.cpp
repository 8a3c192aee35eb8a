// Array JSON of zuvadar: parsing with full checks first, then building the
// block in one pass; printing walks the block by element type.
#include "hosts/zuvadar/array_json.h"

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

ordered_json double_to_json(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  if (d == 0 && std::signbit(d)) return "-0";
  if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) return int64_t(d);
  return d;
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
  uint64_t count = 1;
  bool empty = false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (!shape[i].is_number_unsigned() && !(shape[i].is_number_integer() && shape[i].get<int64_t>() >= 0))
      return fail(error, "dimensions must be non-negative integers");
    dims[i] = shape[i].get<uint64_t>();
    if (dims[i] == 0) empty = true;
    else if (!empty && count > (uint64_t(1) << 40) / dims[i]) return fail(error, "array too large");
    else if (!empty) count *= dims[i];
  }
  if (empty) count = 0;

  const bool has_text = j.contains("text");
  const bool has_data = j.contains("data");
  if (has_text && has_data) return fail(error, "give either \"data\" or \"text\"");
  if (j.contains("prototype") && !(type == ET_NESTED && count == 0))
    return fail(error, "\"prototype\" belongs to an empty nested array");

  json text_data;
  const json* data = nullptr;
  if (has_text) {
    if (!is_char_type(type)) return fail(error, "\"text\" needs a character type");
    if (!j["text"].is_string()) return fail(error, "\"text\" must be a string");
    const std::string& s = j["text"].get_ref<const std::string&>();
    text_data = json::array();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
    uint64_t i = 0;
    while (i < s.size()) {
      uint32_t v;
      int n = utf8_decode_char_n(&v, p + i, s.size() - i);
      if (n < 0) return fail(error, "\"text\" is not valid UTF-8");
      text_data.push_back(v);
      i += uint64_t(n);
    }
    data = &text_data;
  } else if (has_data) {
    data = &j["data"];
    if (!data->is_array()) return fail(error, "\"data\" must be a list");
  } else {
    if (count != 0) return fail(error, "\"data\" is missing");
    text_data = json::array();
    data = &text_data;
  }
  if (data->size() != count)
    return fail(error, "\"data\" holds " + std::to_string(data->size()) + " elements, the shape asks for " +
                           std::to_string(count));

  BlockPtr block(mkarray(type, uint32_t(shape.size()), dims));
  if (!block) return fail(error, "no memory for the array");
  uint8_t* base = static_cast<uint8_t*>(arraystart(block.get()));
  if (type == ET_BIT) std::memset(base, 0, size_t((count + 7) / 8));
  for (uint64_t i = 0; i < count; ++i) {
    const json& v = (*data)[size_t(i)];
    switch (type) {
      case ET_CHAR0:
      case ET_CHAR8:
      case ET_CHAR16:
      case ET_CHAR32: {
        if (!v.is_number_integer() || v.get<int64_t>() < 0 || uint64_t(v.get<int64_t>()) > char_limit(type))
          return fail(error, "character " + std::to_string(i) + " does not fit type " + std::to_string(type));
        const uint32_t c = uint32_t(v.get<int64_t>());
        if (type == ET_CHAR16) reinterpret_cast<uint16_t*>(base)[i] = uint16_t(c);
        else if (type == ET_CHAR32) reinterpret_cast<uint32_t*>(base)[i] = c;
        else base[i] = uint8_t(c);
        break;
      }
      case ET_BIT: {
        if (!v.is_number_integer() || (v.get<int64_t>() != 0 && v.get<int64_t>() != 1))
          return fail(error, "bits must be 0 or 1");
        if (v.get<int64_t>()) base[i / 8] |= uint8_t(0x80 >> (i % 8));
        break;
      }
      case ET_INT8:
      case ET_INT16:
      case ET_INT32: {
        const int64_t lo = type == ET_INT8 ? INT8_MIN : type == ET_INT16 ? INT16_MIN : INT32_MIN;
        const int64_t hi = type == ET_INT8 ? INT8_MAX : type == ET_INT16 ? INT16_MAX : INT32_MAX;
        if (!v.is_number_integer() || v.get<int64_t>() < lo || v.get<int64_t>() > hi)
          return fail(error, "integer " + std::to_string(i) + " does not fit type " + std::to_string(type));
        const int64_t x = v.get<int64_t>();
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

ordered_json array_to_json(const Pocket* p) {
  if (!p) return nullptr;
  ordered_json j;
  const unsigned type = pocket_type(p), rank = pocket_rank(p);
  j["type"] = type;
  ordered_json shape = ordered_json::array();
  for (unsigned i = 0; i < rank; ++i) shape.push_back(pocket_dims(p)[i]);
  j["shape"] = shape;
  const uint64_t count = array_count_dims(p);
  const uint8_t* base = static_cast<const uint8_t*>(arraystart(p));
  ordered_json data = ordered_json::array();
  for (uint64_t i = 0; i < count; ++i) {
    switch (type) {
      case ET_CHAR0:
      case ET_CHAR8: data.push_back(base[i]); break;
      case ET_CHAR16: data.push_back(reinterpret_cast<const uint16_t*>(base)[i]); break;
      case ET_CHAR32: data.push_back(reinterpret_cast<const uint32_t*>(base)[i]); break;
      case ET_BIT: data.push_back((base[i / 8] >> (7 - i % 8)) & 1); break;
      case ET_INT8: data.push_back(reinterpret_cast<const int8_t*>(base)[i]); break;
      case ET_INT16: data.push_back(reinterpret_cast<const int16_t*>(base)[i]); break;
      case ET_INT32: data.push_back(reinterpret_cast<const int32_t*>(base)[i]); break;
      case ET_FLOAT: data.push_back(double_to_json(reinterpret_cast<const double*>(base)[i])); break;
      case ET_COMPLEX:
        data.push_back(ordered_json::array({double_to_json(reinterpret_cast<const double*>(base)[2 * i]),
                                            double_to_json(reinterpret_cast<const double*>(base)[2 * i + 1])}));
        break;
      case ET_DECF: data.push_back(decimal_text(base + 16 * i)); break;
      case ET_SIXTEEN:
      case ET_DECF2: data.push_back(hex16(base + 16 * i)); break;
      case ET_NESTED: data.push_back(array_to_json(array_items(p)[i])); break;
      default: break;
    }
  }
  j["data"] = data;
  if (type == ET_NESTED && count == 0) j["prototype"] = array_to_json(array_items(p)[0]);
  return j;
}
