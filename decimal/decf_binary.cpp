// The declet tables of decf_binary.h, computed at compile time from the
// densely packed decimal rules.
#include "decimal/decf_binary.h"

#include <array>

namespace decf_detail {
namespace {

// Declet bits p q r s t u v w x y, p the highest (bit 9).
constexpr uint16_t declet_value(uint32_t d) {
  auto bit = [d](int n) { return (d >> n) & 1u; };
  const uint32_t pqr = (d >> 7) & 7, stu = (d >> 4) & 7, wxy = d & 7;
  const uint32_t p = bit(9), q = bit(8), r = bit(7), s = bit(6), t = bit(5), u = bit(4), y = bit(0);
  uint32_t d2, d1, d0;
  if (!bit(3)) {
    d2 = pqr, d1 = stu, d0 = wxy;
  } else {
    switch ((d >> 1) & 3) {
      case 0: d2 = pqr, d1 = stu, d0 = 8 + y; break;
      case 1: d2 = pqr, d1 = 8 + u, d0 = 4 * s + 2 * t + y; break;
      case 2: d2 = 8 + r, d1 = stu, d0 = 4 * p + 2 * q + y; break;
      default:
        switch ((d >> 5) & 3) {
          case 0: d2 = 8 + r, d1 = 8 + u, d0 = 4 * p + 2 * q + y; break;
          case 1: d2 = 8 + r, d1 = 4 * p + 2 * q + u, d0 = 8 + y; break;
          case 2: d2 = pqr, d1 = 8 + u, d0 = 8 + y; break;
          default: d2 = 8 + r, d1 = 8 + u, d0 = 8 + y; break;
        }
    }
  }
  return static_cast<uint16_t>(d2 * 100 + d1 * 10 + d0);
}

constexpr std::array<uint32_t, 1024> make_declet_values(uint32_t scale) {
  std::array<uint32_t, 1024> t{};
  for (uint32_t d = 0; d < 1024; ++d) t[d] = declet_value(d) * scale;
  return t;
}

// The canonical declet of a value is its lowest: the non-canonical ones
// differ from it only in the two top bits, which the canonical one has clear.
constexpr std::array<uint16_t, 1000> make_value_declets() {
  std::array<uint16_t, 1000> t{};
  std::array<bool, 1000> seen{};
  for (uint32_t d = 0; d < 1024; ++d) {
    const uint16_t v = declet_value(d);
    if (!seen[v]) seen[v] = true, t[v] = static_cast<uint16_t>(d);
  }
  return t;
}

static_assert(make_declet_values(1)[0x3ff] == 999 && make_value_declets()[999] == 0xff &&
              make_value_declets()[123] == 0xa3);

}  // namespace

alignas(64) extern const std::array<uint32_t, 1024> kDecletScaled[3] = {
    make_declet_values(1), make_declet_values(1000), make_declet_values(1000000)};
extern const std::array<uint16_t, 1000> kValueDeclet = make_value_declets();
}  // namespace decf_detail
