// Runs decNumber's own decimal128 test vectors (the dq*.decTest files of
// Debian's libpython3.11-testsuite, read at test time from the installed
// package) through the decimal layer's functions. For every case whose
// features the layer offers, the result text and the five IEEE flags must
// agree. Skipped, with the reason counted per file:
//   - rounding modes the layer cannot select (half_down, up, 05up);
//   - null operands ("#"), which have no value to pass;
//   - comparisons with a signalling NaN: the layer's comparisons never raise
//     a flag (their boolean results are still checked);
//   - scaleb with an exponent below -12356, which the layer defines as +0;
//   - encodings whose input is not canonical (the layer holds canonical values).
// Conditions without an IEEE flag (Rounded, Subnormal, Clamped) are not
// compared; Conversion_syntax, Division_impossible, Division_undefined,
// Insufficient_storage and Invalid_context all mean the invalid flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "decimal/decf.h"
#include "decimal/decquad_compare.h"

namespace {

// Each test parameter names one vector file, which is read line by line, split into tokens and
// passed on as either a directive or a case. Directives change the current rounding mode and the
// record of whether the context fits decimal128, and cases depend on them, so lines must be
// handled in file order. A case turns its operands into apldecf128 values, calls the matching
// function and compares the value and the status word with the line. Outcomes are only collected
// during the run; the test body turns them into failures afterwards.
const char* kVectorDir = "/usr/lib/python3.11/test/decimaltestdata";

std::string lower(std::string s) {
  // The parameter is unsigned char because std::tolower is undefined for negative character values
  // other than EOF.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Splits a line into tokens, honouring '...' and "..." quoting (doubled
// quotes inside stand for one).
std::vector<std::string> tokenize(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    // A comment is recognised only where a token would start, so "--" inside quotes or in the
    // middle of a word such as 1--2 stays in the token.
    if (line.compare(i, 2, "--") == 0) break;
    std::string tok;
    char q = line[i];
    if (q == '\'' || q == '"') {
      ++i;
      while (i < line.size()) {
        if (line[i] == q) {
          if (i + 1 < line.size() && line[i + 1] == q) {
            tok += q;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        tok += line[i++];
      }
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) tok += line[i++];
    }
    // A quoted empty string is pushed as an empty token, which keeps the operands after it in
    // their positions.
    out.push_back(tok);
  }
  return out;
}

// One '#' and 32 hex digits, 16 bytes in all. The length test keeps the null operand "#" out; the
// digits themselves are not checked.
bool is_hex_literal(const std::string& s) { return s.size() == 33 && s[0] == '#'; }

apldecf128 from_hex(const std::string& s) {
  apldecf128 v{};
  // The text is most significant digit first while longs[1] is the high half: characters 1 to 16
  // go there, 17 to 32 to longs[0]. A '#' with 31 zeros and a final 1 gives longs[1] = 0 and
  // longs[0] = 1.
  v.longs[1] = std::stoull(s.substr(1, 16), nullptr, 16);
  v.longs[0] = std::stoull(s.substr(17, 16), nullptr, 16);
  return v;
}

std::string to_hex(apldecf128 v) {
  char buf[40];
  // Zero padding keeps both halves at 16 digits, so the text has the 33 characters of a literal
  // and can be compared with one.
  std::snprintf(buf, sizeof buf, "#%016llx%016llx", static_cast<unsigned long long>(v.longs[1]),
                static_cast<unsigned long long>(v.longs[0]));
  return buf;
}

std::string to_text(apldecf128 v) {
  // The bytes are copied into decNumber's own type, as reading them through a cast pointer would
  // break the aliasing rules.
  decQuad q;
  static_assert(sizeof q == sizeof v);
  std::memcpy(&q, &v, sizeof q);
  char buf[DECQUAD_String];
  decQuadToString(&q, buf);
  return buf;
}

// Returns a reference, so callers can clear the status word as well as read it.
uint32_t& status() { return get_thread_context()->context.status; }

apldecf128 operand(const std::string& s) {
  if (is_hex_literal(s)) return from_hex(s);
  apldecf128 v = strtod128(s.c_str(), nullptr);
  return v;
}

// Conditions are combined: "Overflow Inexact Rounded" gives DECF_OVERFLOW | DECF_INEXACT, since a
// name without a branch here adds no bit.
uint32_t expected_flags(const std::vector<std::string>& conds) {
  uint32_t f = 0;
  for (const std::string& c0 : conds) {
    std::string c = lower(c0);
    if (c == "inexact") f |= DECF_INEXACT;
    else if (c == "division_by_zero") f |= DECF_DIVISION_BY_ZERO;
    else if (c == "underflow") f |= DECF_UNDERFLOW;
    else if (c == "overflow") f |= DECF_OVERFLOW;
    else if (c == "invalid_operation" || c == "conversion_syntax" || c == "division_impossible" ||
             c == "division_undefined" || c == "insufficient_storage" || c == "invalid_context")
      f |= DECF_INVALID;
  }
  return f;
}

// Several decimal128 encodings can stand for one value, and only the canonical one can be expected
// back after a trip through text.
bool is_canonical(apldecf128 v) {
  decQuad q;
  std::memcpy(&q, &v, sizeof q);
  return decQuadIsCanonical(&q);
}

bool is_snan_text(const std::string& s) { return lower(s).find("snan") != std::string::npos; }

struct FileResult {
  int passed = 0;
  std::map<std::string, int> skipped;
  std::vector<std::string> failures;
};

// Holds the settings that carry over from one line to the next, so each file needs a Runner of its
// own. The FileResult is borrowed and must outlive it.
class Runner {
 public:
  explicit Runner(FileResult& r) : r_(r) {}

  void directive(const std::string& key, const std::string& value) {
    std::string k = lower(key), v = lower(value);
    if (k == "rounding") {
      static const std::map<std::string, int> modes = {
          {"ceiling", DECF_ROUND_CEILING}, {"half_up", DECF_ROUND_HALF_UP}, {"half_even", DECF_ROUND_HALF_EVEN},
          {"down", DECF_ROUND_DOWN}, {"floor", DECF_ROUND_FLOOR}};
      auto it = modes.find(v);
      // An unsupported mode leaves the previous one selected, but cases are skipped until a later
      // directive names a supported mode. Keys with no branch here are ignored.
      rounding_ok_ = it != modes.end();
      if (rounding_ok_) fe_dec_setround(it->second);
      rounding_name_ = v;
    } else if (k == "precision") {
      // Values are compared as text, and each directive updates only its own flag, so a file can
      // leave the decimal128 context and return to it.
      context_ok_precision_ = v == "34";
    } else if (k == "maxexponent") {
      context_ok_emax_ = v == "6144";
    } else if (k == "minexponent") {
      context_ok_emin_ = v == "-6143";
    } else if (k == "clamp") {
      context_ok_clamp_ = v == "1";
    }
  }

  void run_case(const std::vector<std::string>& t) {
    // id op operands... -> result conditions...
    auto arrow = std::find(t.begin(), t.end(), "->");
    // A line without an arrow, or with nothing after it, is dropped without being counted.
    if (arrow == t.end() || arrow + 1 == t.end()) return;
    const std::string& id = t[0];
    std::string op = lower(t[1]);
    // For "x1 add 1 2 -> 3 Inexact", args is {1, 2}, expected is "3" and conds is {Inexact}.
    std::vector<std::string> args(t.begin() + 2, arrow);
    std::string expected = *(arrow + 1);
    std::vector<std::string> conds(arrow + 2, t.end());
    uint32_t want_flags = expected_flags(conds);

    if (!rounding_ok_) return skip("rounding mode " + rounding_name_);
    if (!(context_ok_precision_ && context_ok_emax_ && context_ok_emin_ && context_ok_clamp_))
      return skip("context other than decimal128");
    for (const std::string& a : args)
      if (a == "#") return skip("null operand");

    std::vector<apldecf128> v;
    for (const std::string& a : args) v.push_back(operand(a));
    status() = 0;

    if (op == "compare") return run_compare(id, args, v, expected, want_flags);
    if (op == "logb") return run_logb(id, v[0], expected, want_flags);
    if (op == "apply") return run_apply(id, args[0], v[0], expected, want_flags);

    apldecf128 got;
    if (op == "add") got = decf_add(v[0], v[1]);
    else if (op == "subtract") got = decf_sub(v[0], v[1]);
    else if (op == "multiply") got = decf_mul(v[0], v[1]);
    else if (op == "divide") got = decf_div(v[0], v[1]);
    else if (op == "remainder") got = fmodd128(v[0], v[1]);
    else if (op == "quantize") got = quantized128(v[0], v[1]);
    else if (op == "minus") got = decf_negate(v[0]);
    else if (op == "abs") got = fabsd128(v[0]);
    else if (op == "max") got = fmaxd128(v[0], v[1]);
    else if (op == "min") got = fmind128(v[0], v[1]);
    else if (op == "tointegralx") got = rintd128(v[0]);
    else if (op == "scaleb") {
      // The limit itself still runs: -12356 is passed on and -12357 is skipped. A NaN exponent
      // also goes through to scalbnD128.
      if (!decf_isnan(v[1]) && decf_lt(v[1], decf_from_int32(-12356))) return skip("scaleb below -12356");
      got = scalbnD128(v[0], v[1]);
    } else {
      // Returning here also ensures that got is never read without having been assigned.
      return skip("operation " + op);
    }
    uint32_t got_flags = status() & 0x1F;
    // The form of the expected result picks the comparison: bits for a hex literal, otherwise
    // exact text. Text keeps the exponent, so 1.0 and 1.00 count as different results.
    std::string got_text = is_hex_literal(expected) ? to_hex(got) : to_text(got);
    bool ok = is_hex_literal(expected) ? lower(got_text) == lower(expected) : got_text == expected;
    // Flags must match exactly; an extra flag fails the case just as a missing one does.
    check(id, ok && got_flags == want_flags, got_text, got_flags, expected, want_flags);
  }

 private:
  void skip(const std::string& why) { ++r_.skipped[why]; }

  void check(const std::string& id, bool ok, const std::string& got, uint32_t got_flags, const std::string& want,
             uint32_t want_flags) {
    if (ok) {
      ++r_.passed;
      return;
    }
    char buf[64];
    // At most 40 characters even with two eight-digit values, so buf is large enough. The id and
    // the results are joined as strings and are not cut.
    std::snprintf(buf, sizeof buf, " (flags 0x%02x, expected 0x%02x)", got_flags, want_flags);
    r_.failures.push_back(id + ": got " + got + " expected " + want + buf);
  }

  void run_compare(const std::string& id, const std::vector<std::string>& args, const std::vector<apldecf128>& v,
                   const std::string& expected, uint32_t want_flags) {
    uint32_t eq = decf_eq(v[0], v[1]), neq = decf_neq(v[0], v[1]), lt = decf_lt(v[0], v[1]),
             lte = decf_lte(v[0], v[1]), gt = decf_gt(v[0], v[1]), gte = decf_gte(v[0], v[1]);
    uint32_t got_flags = status() & 0x1F;
    std::string got;
    // This also requires neq to be exactly 0 or 1, because it is compared with a bool.
    bool consistent = neq == !eq;
    // All six predicates must tell one story. For 1 against 2 only neq, lt and lte hold, giving
    // "-1"; for unordered operands only neq holds. Any other mix becomes "inconsistent", which
    // matches no expected result.
    if (!eq && !lt && !gt && !lte && !gte && neq) got = "NaN";
    else if (eq && lte && gte && !lt && !gt) got = "0";
    else if (lt && lte && !gt && !gte && !eq) got = "-1";
    else if (gt && gte && !lt && !lte && !eq) got = "1";
    else got = "inconsistent";
    // Any NaN result (with its payload and sign) means "unordered".
    std::string want = lower(expected).find("nan") != std::string::npos ? "NaN" : expected;
    bool signalling = is_snan_text(args[0]) || is_snan_text(args[1]);
    if (signalling) {
      // The layer's comparisons raise no flag; the result must still be "unordered".
      ++r_.skipped["flag check of comparisons with a signalling NaN (result still checked)"];
      want_flags = 0;
    }
    check(id, consistent && got == want && got_flags == want_flags, got, got_flags, want, want_flags);
  }

  void run_logb(const std::string& id, apldecf128 x, const std::string& expected, uint32_t want_flags) {
    int32_t n = ilogbd128(x);
    uint32_t got_flags = status() & 0x1F;
    // No leading digit (zero, infinity, NaN): 0 with the invalid flag added to
    // what decNumber's logB raises.
    std::string l = lower(expected);
    bool special = l.find("inf") != std::string::npos || l.find("nan") != std::string::npos;
    std::string want = special ? "0" : expected;
    if (special) want_flags |= DECF_INVALID;
    check(id, std::to_string(n) == want && got_flags == want_flags, std::to_string(n), got_flags, want, want_flags);
  }

  void run_apply(const std::string& id, const std::string& arg, apldecf128 v, const std::string& expected,
                 uint32_t want_flags) {
    if (is_hex_literal(arg)) {
      if (!is_canonical(v)) return skip("non-canonical encoding");
      // Bytes to text, and the text back to the same bytes.
      status() = 0;
      apldecf128 back = strtod128(expected.c_str(), nullptr);
      uint32_t got_flags = status() & 0x1F;
      // Both words are compared instead of using decf_eq, which could not tell apart equal values
      // with different exponents and does not hold for NaN.
      bool ok = to_text(v) == expected && back.longs[0] == v.longs[0] && back.longs[1] == v.longs[1];
      check(id, ok && got_flags == want_flags, to_text(v) + " / " + to_hex(back), got_flags, expected + " / " + arg,
            want_flags);
      return;
    }
    uint32_t got_flags = status() & 0x1F;  // flags of the text conversion
    std::string got = is_hex_literal(expected) ? to_hex(v) : to_text(v);
    bool ok = is_hex_literal(expected) ? lower(got) == lower(expected) : got == expected;
    check(id, ok && got_flags == want_flags, got, got_flags, expected, want_flags);
  }

  FileResult& r_;
  bool rounding_ok_ = true;
  // These defaults apply until a directive changes them; the name must agree with the mode
  // run_file selects before the first line.
  std::string rounding_name_ = "half_even";
  bool context_ok_precision_ = true, context_ok_emax_ = true, context_ok_emin_ = true, context_ok_clamp_ = true;
};

FileResult run_file(const std::string& path) {
  FileResult result;
  // A file that cannot be opened yields no lines and an empty result, which the minimum pass count
  // in the test then rejects.
  std::ifstream in(path);
  Runner runner(result);
  fe_dec_setround(DECF_ROUND_HALF_EVEN);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> t = tokenize(line);
    if (t.empty()) continue;
    // "rounding: floor" arrives as the tokens "rounding:" and "floor"; the colon is removed before
    // the key is looked up.
    if (t.size() >= 2 && t[0].back() == ':') {
      runner.directive(t[0].substr(0, t[0].size() - 1), t[1]);
      continue;
    }
    runner.run_case(t);
  }
  // Mode and flags outlive the Runner, so they are reset here to keep the file's last directive
  // from affecting later tests on this thread.
  fe_dec_setround(DECF_ROUND_HALF_EVEN);
  status() = 0;
  return result;
}

class DecTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DecTest, ResultsAndFlagsAgree) {
  std::string path = std::string(kVectorDir) + "/" + GetParam() + ".decTest";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " missing (install libpython3.11-testsuite)";
  FileResult r = run_file(path);
  std::ostringstream summary;
  summary << GetParam() << ": " << r.passed << " passed, " << r.failures.size() << " failed";
  for (const auto& [why, n] : r.skipped) summary << "; skipped " << n << " (" << why << ")";
  std::printf("%s\n", summary.str().c_str());
  // Guards against an empty success: without it, a file whose cases were all skipped would pass.
  EXPECT_GT(r.passed, 30) << summary.str();
  // Only the first 40 failures are listed one by one; the check below still fails the test and
  // shows the full count.
  for (size_t i = 0; i < r.failures.size() && i < 40; ++i) ADD_FAILURE() << r.failures[i];
  EXPECT_TRUE(r.failures.empty()) << summary.str();
}

// The file name serves as the test name unchanged, which works because these names contain only
// letters.
INSTANTIATE_TEST_SUITE_P(Vectors, DecTest,
                         ::testing::Values("dqAdd", "dqSubtract", "dqMultiply", "dqDivide", "dqRemainder",
                                           "dqQuantize", "dqScaleB", "dqToIntegral", "dqCompare", "dqMinus", "dqAbs",
                                           "dqMax", "dqMin", "dqLogB", "dqEncode"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
