// A test auxiliary processor for zuvadar's limits: the real command loop with
//   0 fill  0x24  returns an int32 vector of n elements (n the int32 scalar on
//                 the right), element i holding i % 1000
//   1 huge  0x24  announces a result of 2^32 - 2 words (32 GiB, more than the
//                 parent can hold), hands the channel over and waits: the
//                 parent must give up on the result and end this process
#include <cstdint>

#include "ap/ap_error.h"
#include "ap/aploop.h"

namespace {

Pocket* fill(Pocket*, Pocket* right) {
  if (!right || pocket_type(right) != ET_INT32 || array_count(right) != 1) ap_error11();
  const int32_t n = *static_cast<int32_t*>(arraystart(right));
  if (n < 0) ap_error11();
  const uint64_t shape = uint64_t(n);
  Pocket* p = mkarray(ET_INT32, 1, &shape);
  int32_t* d = static_cast<int32_t*>(arraystart(p));
  for (int32_t i = 0; i < n; ++i) d[i] = i % 1000;
  return p;
}

Pocket* huge(Pocket*, Pocket*) {
  ap_write_word(0xFFFFFFFFull);  // block words + 1, in the low 32 bits
  ap_write_word(uint64_t(KIND_SIMPLE) | uint64_t(1) << 4 | uint64_t(ET_INT32) << 8);
  for (;;) ap_read_word();
}

const ap_command table[] = {{u"fill", 0x24, fill}, {u"huge", 0x24, huge}};

}  // namespace

int main(int argc, char** argv) { ap_entry(argc, argv, table, int(sizeof table / sizeof table[0])); }
