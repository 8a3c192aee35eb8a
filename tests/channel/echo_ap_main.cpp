// A test auxiliary processor: the real command loop with a table of test
// handlers, so that arrays of every element type, errors and the channel's
// hand-overs can be exercised end to end before (and apart from) the utility
// commands.
//   0 echo   0x3C  returns its right argument block itself; raises 99 when a
//                  16-byte element type arrives off a 16-byte boundary
//   1 left   0x3C  returns a copy of its left argument (null when absent)
//   2 raise  0x24  raises the first 32-bit integer of its right argument; a
//                  second, when there is one, is the milliseconds the raise
//                  then takes to get back to the loop (a child that comes
//                  back late from a report, by when the parent has handed
//                  the next call over)
//   3 sink   0x24  returns the sum of the bytes of a one-byte character vector
//   4 pid    0x24  returns its process id
//   5 die    0x24  ends the process at once (no handlers, no answer): a peer
//                  that dies in the middle of a call
//   6 nap    0x24  sleeps the milliseconds of the first 32-bit integer of its
//                  right argument, then raises the second when there is one
//                  and it is not 0, else returns the argument: a peer slow to
//                  answer or to report
//   7 queued 0x24  returns the number of messages its thread holds taken in
//                  and not yet retrieved or served (a long session must not
//                  let it grow)
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "ap/ap_error.h"
#include "ap/aploop.h"
#include "ap/channel.h"

namespace {

bool aligned_deep(const Pocket* p) {
  if (!p) return true;
  if (pocket_kind(p) == KIND_NESTED) {
    for (uint64_t i = 0, n = array_count(p); i < n; ++i)
      if (!aligned_deep(array_items(p)[i])) return false;
    return true;
  }
  const unsigned t = pocket_type(p);
  if (ELTYPE_PROPS[t].bytes == 16) return (reinterpret_cast<uintptr_t>(arraystart(p)) & 15) == 0;
  return true;
}

Pocket* copy_block(const Pocket* p) {
  if (!p) return nullptr;
  Pocket* q = mkarray(pocket_type(p), pocket_rank(p), pocket_dims(p));
  if (pocket_kind(p) == KIND_NESTED) {
    for (uint64_t i = 0, n = array_count(p); i < n; ++i) array_items(q)[i] = copy_block(array_items(p)[i]);
  } else {
    std::memcpy(arraystart(q), arraystart(p),
                size_t(p->nwords - 2 - pocket_rank(p)) * 8);
  }
  return q;
}

Pocket* int_scalar(int64_t v) {
  Pocket* p = mkarray(ET_INT32, 0, nullptr);
  *static_cast<int32_t*>(arraystart(p)) = int32_t(v);
  return p;
}

Pocket* echo(Pocket*, Pocket* right) {
  if (!aligned_deep(right)) ap_signal_error(99);
  return right;
}
Pocket* left(Pocket* l, Pocket*) { return copy_block(l); }
Pocket* raise_code(Pocket*, Pocket* right) {
  if (!right || pocket_type(right) != ET_INT32 || array_count(right) < 1) ap_error11();
  const int32_t* v = static_cast<const int32_t*>(arraystart(right));
  // The report goes out as the raise begins; this runs as it unwinds.
  struct Late {
    useconds_t us;
    ~Late() { usleep(us); }
  } late{array_count(right) > 1 ? useconds_t(v[1]) * 1000 : 0};
  ap_signal_error(v[0]);
}
Pocket* sink(Pocket*, Pocket* right) {
  if (!right || pocket_type(right) != ET_CHAR8) ap_error11();
  const uint8_t* b = static_cast<const uint8_t*>(arraystart(right));
  int64_t sum = 0;
  for (uint64_t i = 0, n = array_count(right); i < n; ++i) sum += b[i];
  return int_scalar(sum);
}
Pocket* pid(Pocket*, Pocket*) { return int_scalar(getpid()); }
[[noreturn]] Pocket* die(Pocket*, Pocket*) { _exit(3); }
Pocket* nap(Pocket*, Pocket* right) {
  if (!right || pocket_type(right) != ET_INT32 || array_count(right) < 1) ap_error11();
  const int32_t* v = static_cast<const int32_t*>(arraystart(right));
  usleep(useconds_t(v[0]) * 1000);
  if (array_count(right) > 1 && v[1] != 0) ap_signal_error(v[1]);
  return right;
}

Pocket* queued(Pocket*, Pocket*) { return int_scalar(int64_t(winapi_queued_message_count())); }

const ap_command table[] = {
    {u"echo", 0x3C, echo}, {u"left", 0x3C, left}, {u"raise", 0x24, raise_code},
    {u"sink", 0x24, sink}, {u"pid", 0x24, pid},     {u"die", 0x24, die},
    {u"nap", 0x24, nap},   {u"queued", 0x24, queued},
};

}  // namespace

// ECHO_AP_DELAY_MS, when set, delays the start (a child slow to connect).
// ECHO_AP_WATCH_MS, when set, makes every wait for the parent watch the wake
// word (on one CPU too; sleeping on it and looking at its queue between
// sleeps) for up to that long, whether the parent is known to use the words
// or not: the child is then watching whenever the parent wakes it.
// ECHO_AP_NO_WORD, when set, makes it a child that does not know the wake
// words (it neither watches nor wakes there).
int main(int argc, char** argv) {
  if (const char* delay = getenv("ECHO_AP_DELAY_MS")) usleep(useconds_t(atoi(delay)) * 1000);
  if (const char* watch = getenv("ECHO_AP_WATCH_MS")) {
    chan_set_spin_mode(chan_spin_mode::always);
    const uint64_t ns = uint64_t(atoll(watch)) * 1'000'000u;
    chan_set_spin_bounds({ns, ns});
  }
  if (getenv("ECHO_AP_NO_WORD")) chan_set_word_wakes(false);
  ap_entry(argc, argv, table, int(sizeof table / sizeof table[0]));
}
