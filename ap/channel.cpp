// The parent channel: mapping, header rebasing, the byte stream over window
// hand-overs, reports, the deferred peer kill, the hidden window and its
// procedure, and the exit handlers. See channel.h for the protocol.
//
// Cost: each byte is copied once into the mapping and once out of it; a
// transfer of n bytes costs ceil(n / 65536) hand-overs, each one posted
// message and one wait in each direction, or instead a wake through the
// peer's word (no system call while it checks the word, one kernel wake
// while it sleeps on it) and a watch of the own word (ap/chan_spin.h).
// Nothing here allocates.
//
// Tested by tests/channel/channel_unit_test.cpp (rebasing, the handle rule,
// the wait) and tests/channel/channel_process_test.cpp (two processes).
#include "ap/channel.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <unistd.h>

#include "ap/ap_error.h"
#include "ap/chan_platform.h"
#include "ap/spawn.h"
#include "winapi/memory.h"
#include "winapi/process.h"
#include "winapi/winerror.h"

const char* const CHAN_ENV_NAME = "Kelvro_task_swap_env";
const char16_t* const CHAN_CLASS_BASE = u"Kelvro_task_swap_class";
const char* const CHAN_PARENT_ROLE = "zuvadar";

namespace {

// Wakes sent before this moment (message clock) are stale: they end no wait.
uint64_t wakes_after = 0;

chan_header* view = nullptr;
HANDLE mapping = nullptr;
HWND own_window = nullptr;
HWND parent_window = nullptr;
bool parent_gone = false;
bool parent_role = false;  // this process made the mapping
volatile int wait_flag = 1;
volatile int pending_code = 0;
uint64_t template_words[6];
const char* program_name = nullptr;
DWORD parent_pid = 0;  // from the channel variable (children only)

// The peer this process is filling the channel for and has not yet handed it
// to. Until the hand-over the reader word names this process itself, so the
// peer keeps off the header (it waits on the holder) instead of reading, and
// resetting positions, while the stream is still being written.
uint64_t filling_for = 0;

// Test seam: runs right after a hand-over, in place of a writer that is
// delayed there.
void (*hand_over_hook)() = nullptr;

// The window a wait watches for liveness, and what the check found.
HWND watched_window = nullptr;
bool watched_gone = false;

constexpr UINT_PTR kLivenessTimer = 0x4B4C;  // never the session timer (id 0)
constexpr UINT kLivenessMs = 200;

// The spin: what the rule says, the mode, how many CPUs the thread may use
// (looked up again every kCpuLookEvery waits: an affinity can change), and
// what the waits and wakes did.
chan_spin_rule spin_rule;
chan_yield_rule yield_rule;
chan_spin_mode spin_mode = chan_default_spin_mode();
bool word_wakes = true;
chan_spin_bounds spin_bounds;
unsigned spin_cpus = 0;
unsigned waits_since_cpu_look = 0;
constexpr unsigned kCpuLookEvery = 64;
chan_spin_counts spin_counts{};

// A peer a code was sent to without a reply confirming it was taken: the code
// may still wait in its queue, so the next wake to it goes as a message,
// behind the code.
HWND message_owed_to = nullptr;

chan_spin_words* spin_words() {
  return view ? reinterpret_cast<chan_spin_words*>(reinterpret_cast<uint8_t*>(view) + CHAN_SPIN_OFFSET) : nullptr;
}
// The word this process claims while it watches, and the one its peers
// watch. A parent's children share theirs (one mapping for them all), told
// apart by their tags.
uint64_t* own_wake_word() {
  chan_spin_words* w = spin_words();
  return w ? (parent_role ? &w->to_parent : &w->to_child) : nullptr;
}
uint64_t* peer_wake_word() {
  chan_spin_words* w = spin_words();
  return w ? (parent_role ? &w->to_child : &w->to_parent) : nullptr;
}
uint32_t tag_of(HWND w) { return uint32_t(uintptr_t(w)); }

// The peer that last showed it uses the words: it took a wake of this
// process through its word, or woke this process through its own. A watch
// for it may sleep on the word for long (its wake will come there); a watch
// for any other peer is a short probe, so one that does not know the words
// costs little before the rule stops watching for it.
HWND word_peer = nullptr;

enum class Woke { failed, by_word, by_message };

bool peer_has_ended(HWND peer);

// Wakes `to`: through its word when it watches or sleeps on it, else by the
// message. A sleeper the kernel did not find asleep is either between two
// steps (it will see the word) or gone: a gone one gets its wake taken back
// and the wake fails, as the post to its window would.
Woke wake_peer(HWND to) {
  if (word_wakes && to != message_owed_to) {
    uint64_t* word = peer_wake_word();
    const chan_word_road road = word ? chan_word_wake(word, tag_of(to)) : chan_word_road::none;
    if (road == chan_word_road::sleeping) {
      ++spin_counts.roused;
      if (chan_word_rouse(word) == 0 && peer_has_ended(to)) {
        chan_word_release(word, tag_of(to));
        return Woke::failed;
      }
    }
    if (road != chan_word_road::none) {
      ++spin_counts.woke_by_word;
      word_peer = to;
      return Woke::by_word;
    }
  }
  if (!PostMessageW(to, WM_AP_WAKE, 0, 0)) return Woke::failed;
  if (to == message_owed_to) message_owed_to = nullptr;
  ++spin_counts.woke_by_post;
  return Woke::by_message;
}

// Whether this wait watches the word; a wait the rule lets go is counted as
// skipped.
bool spin_this_wait() {
  if (!view || !word_wakes) return false;
  if (spin_cpus == 0 || ++waits_since_cpu_look >= kCpuLookEvery) {
    spin_cpus = chan_spin_cpus();
    waits_since_cpu_look = 0;
  }
  if (!chan_spin_allowed(spin_mode, spin_cpus)) return false;
  if (chan_spin_wanted(spin_rule)) return true;
  spin_rule = chan_spin_next(spin_rule, chan_spin_result::skipped);
  ++spin_counts.skipped;
  return false;
}

// Claims the own word for a watch; false when a sibling holds it.
bool claim_own_word() {
  if (chan_word_claim(own_wake_word(), tag_of(own_window))) return true;
  ++spin_counts.word_busy;
  return false;
}

// Between two sleeps on the word: serves what came meanwhile, as the
// blocking wait would (a code, a wake message, the liveness tick, an
// interrupt); true when that ended the wait. A few messages at most: a
// deferred kill request posts itself again while a wait is in progress.
constexpr int kLookMessages = 4;
bool look_between_sleeps(void*) {
  interrupt_check();
  MSG m;
  for (int i = 0; i < kLookMessages && !wait_flag && PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE); ++i)
    pump_one_message();
  return wait_flag != 0;
}

// Watches the claimed word (busy checks on more than one CPU, then a sleep
// on it), then settles it: true when the wake came through it (the wait is
// over), false when it will come as a message or the wait ended otherwise.
// `trusted`: the peer is known to use the words, so the sleep may last long;
// `woke_by_word`: this wait's wake went into the peer's word (where the busy
// checks see whether the peer has taken it). `watch` is checked for
// liveness meanwhile, as in the blocking wait.
bool watch_own_word(HWND watch, bool trusted, bool woke_by_word) {
  struct Leave {
    int exceptions = std::uncaught_exceptions();
    ~Leave() {
      watched_window = nullptr;
      // A raise out of a look leaves the process no longer waiting.
      if (std::uncaught_exceptions() > exceptions) wait_flag = 1;
    }
  } leave;
  watched_window = watch;
  watched_gone = false;
  chan_watch_plan plan;
  plan.busy_first = spin_cpus > 1;
  plan.yields = chan_yield_wanted(yield_rule);
  if (woke_by_word) {
    plan.peer_word = peer_wake_word();
    plan.peer_woken = chan_word_woken(tag_of(watch));
  }
  plan.limit_ns = trusted ? spin_bounds.sleep_ns : spin_bounds.probe_ns;
  plan.look = look_between_sleeps;
  const chan_watch_outcome o = chan_watch_word(own_wake_word(), tag_of(own_window), plan);
  // A peer that asked this process to look at its queue (a code is coming)
  // uses the words as much as one that woke it through the word.
  const bool through_word = o.hit || o.asked_to_look;
  spin_rule = chan_spin_next(spin_rule, through_word ? chan_spin_result::hit : chan_spin_result::miss);
  ++(o.hit ? spin_counts.hits : o.asked_to_look ? spin_counts.asked_to_look : spin_counts.misses);
  yield_rule = plan.yields ? chan_yield_next(yield_rule, o.yield_stolen) : chan_yield_skipped(yield_rule);
  if (o.slept) ++spin_counts.sleeps;
  spin_counts.looks += o.looks;
  if (through_word) word_peer = watch;
  return o.hit;
}

// Header words are shared with another process: every access is atomic so the
// compiler neither caches nor tears them.
uint64_t hget(const uint64_t& w) { return __atomic_load_n(&w, __ATOMIC_ACQUIRE); }
void hset(uint64_t& w, uint64_t v) { __atomic_store_n(&w, v, __ATOMIC_RELEASE); }

uint64_t wword(HWND w) { return uint64_t(int64_t(reinterpret_cast<intptr_t>(w))); }
HWND wnd(uint64_t w) { return reinterpret_cast<HWND>(static_cast<intptr_t>(w)); }

uint8_t* data_start() { return reinterpret_cast<uint8_t*>(view) + CHAN_HEADER_SIZE; }
uint8_t* data_end() { return reinterpret_cast<uint8_t*>(view) + CHAN_MAPPING_SIZE; }

void write_template() {
  filling_for = 0;
  // The lock word last but one: positions first, then reader and writer.
  hset(view->base, template_words[0]);
  hset(view->end, template_words[1]);
  hset(view->write_pos, template_words[2]);
  hset(view->read_pos, template_words[3]);
  hset(view->writer_window, 0);
  hset(view->reader_window, 0);
}

[[noreturn]] void parent_has_ended() {
  // Nobody is left to report to or to wake: end with the handlers, quietly.
  parent_gone = true;
  exit(1);
}

// A peer that ended while the header names it can never hand the channel
// back: free it for the others; and a wake word it still held (a claim, or a
// wake it never took) is freed for its siblings.
void release_if_held_by(HWND gone) {
  if (!view) return;
  if (hget(view->reader_window) == wword(gone) || hget(view->writer_window) == wword(gone)) write_template();
  chan_release_word_of(gone);
}

// Pumps messages until a wake, a code or the disappearance of `watch` sets
// the wait flag. A raise out of a pump step (an interrupt, a software
// exception) leaves the process no longer waiting.
void pump_until_woken(HWND watch) {
  struct Leave {
    ~Leave() {
      watched_window = nullptr;
      wait_flag = 1;
    }
  } leave;
  watched_window = watch;
  watched_gone = false;
  wait_enter_hook(1, 4);
  while (!wait_flag) pump_one_message();
  wait_leave_hook(1, 4);
}

// Whether the peer behind a window has ended. A child this process started
// is known by its process, which this process holds: a stranger may bind the
// socket name of a dead child's window, and then the name answers. Any other
// window (a child's parent, whose end the child also learns from its parent
// watch) by whether its socket still takes connections.
bool peer_has_ended(HWND peer) {
  const int ended = chan_child_ended(peer);
  return ended >= 0 ? ended == 1 : !IsWindow(peer);
}

// The wait of every hand-over. `post_to` is woken first (null: no post);
// `watch` is the window whose disappearance ends the wait.
void wait_for_wake(HWND post_to, HWND watch) {
  if (pending_code) {
    // A code that arrived outside a wait (while a send of ours was waiting
    // for its reply) has already abandoned the transfer.
    int c = pending_code;
    pending_code = 0;
    ap_signal_error(c);
  }
  if (post_to && chan_child_end_known(post_to)) {
    // A child whose end this process has seen takes no wake, whatever now
    // answers at its window's name (another process of this user may have
    // bound it): the wake fails at once, as a post to a window that is gone.
    release_if_held_by(post_to);
    ap_error11();
  }
  wait_flag = 0;
  bool claimed = false;
  bool trusted = false;  // the peer is known to use the words
  bool woke_by_word = false;
  if (post_to) {
    chan_discard_stale_wakes();
    // The word is claimed after the stale wakes are discarded and before the
    // peer is woken: a wake through it is then one sent after this
    // hand-over, like a live wake message, and the answer cannot come before
    // the claim.
    claimed = spin_this_wait() && claim_own_word();
    const Woke woke = wake_peer(post_to);
    if (woke == Woke::failed) {
      if (claimed) chan_word_settle(own_wake_word(), tag_of(own_window));
      if (peer_has_ended(post_to)) {
        if (post_to == parent_window && !parent_gone) parent_has_ended();
        release_if_held_by(post_to);
      }
      ap_error11();
    }
    // A peer that took this wake through its word watches its own: it will
    // answer through this process's word.
    woke_by_word = woke == Woke::by_word;
    trusted = woke_by_word || post_to == word_peer;
  }
  if (claimed && watch_own_word(watch, trusted, woke_by_word)) wait_flag = 1;
  if (!wait_flag) pump_until_woken(watch);
  if (pending_code) {
    int c = pending_code;
    pending_code = 0;
    ap_signal_error(c);
  }
  if (watched_gone) {
    watched_gone = false;
    if (watch == parent_window && parent_window) parent_has_ended();
    release_if_held_by(watch);
    ap_error16();
  }
}

// The started child whose connection chan_wait_for_connect awaits.
HANDLE connecting_process = nullptr;

void liveness_tick() {
  if (wait_flag) return;
  if (connecting_process) {
    if (hget(view->reader_window) != wword(own_window) || WaitForSingleObject(connecting_process, 0) == WAIT_OBJECT_0)
      wait_flag = 1;
    return;
  }
  if (!watched_window) return;
  if (peer_has_ended(watched_window)) {
    watched_gone = true;
    wait_flag = 1;
  }
}

// Positions must lie in the data area, read before write.
void check_positions() {
  const uint64_t s = uint64_t(reinterpret_cast<uintptr_t>(data_start()));
  const uint64_t e = uint64_t(reinterpret_cast<uintptr_t>(data_end()));
  const uint64_t r = hget(view->read_pos), w = hget(view->write_pos);
  if (hget(view->end) != e || r < s || w > e || r > w) {
    write_template();
    ap_error16();
  }
}

HWND create_checked_window(HINSTANCE instance, int depth) {
  if (depth > 16) return nullptr;
  HWND h = CreateWindowExW(0, unique_class_name(CHAN_CLASS_BASE), nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, instance,
                           nullptr);
  if (!h) return nullptr;
  const intptr_t v = reinterpret_cast<intptr_t>(h);
  if (v != intptr_t(int32_t(v)) || (v >= -1 && v <= 256)) {
    // Refused: make the replacement first, then destroy this one, so the
    // layer never hands the refused value out again meanwhile.
    HWND other = create_checked_window(instance, depth + 1);
    DestroyWindow(h);
    return other;
  }
  return h;
}

}  // namespace

// From now on every wake already sent is stale, and so is every no-op posted
// to let a pump step return (the code it followed has been served). Those
// this thread has already taken in (a send's wait, a post's wait or a look
// between sleeps takes in what reaches the window) are dropped here: a wait
// that ends through the wake word retrieves nothing, so no retrieval would
// ever take them. One still in the window's socket comes in later and is
// dropped by the next discard, or retrieved and ignored.
void chan_discard_stale_wakes() {
  wakes_after = winapi_message_clock_ns();
  if (!own_window) return;
  winapi_drop_posted_messages(own_window, WM_AP_WAKE, wakes_after);
  winapi_drop_posted_messages(own_window, WM_AP_NOP, wakes_after);
}

void chan_set_program_name(const char* name) { program_name = name; }

bool chan_is_parent_role() {
  const char* name = program_name ? program_name : program_invocation_short_name;
  return name && std::strcmp(name, CHAN_PARENT_ROLE) == 0;
}

HWND chan_own_window() { return own_window; }
HWND chan_parent_window() { return parent_window; }
HWND ap_window() { return parent_window ? parent_window : own_window; }
chan_header* chan_view() { return view; }
HANDLE chan_mapping_handle() { return mapping; }
const uint64_t* chan_template() { return template_words; }
int chan_wait_flag() { return wait_flag; }
void chan_set_spin_mode(chan_spin_mode mode) {
  spin_mode = mode;
  spin_rule = chan_spin_rule{};
  yield_rule = chan_yield_rule{};
}
// On one CPU too: the watch sleeps on the word at once there, and the peer
// answers through it with one kernel wake, well ahead of the message's round
// trip, beside a busy process as on an idle machine.
chan_spin_mode chan_default_spin_mode() { return chan_spin_mode::always; }
void chan_set_word_wakes(bool on) { word_wakes = on; }
void chan_set_spin_bounds(const chan_spin_bounds& bounds) { spin_bounds = bounds; }
chan_spin_counts chan_spin_stats() { return spin_counts; }
int chan_pending_code() { return pending_code; }
void chan_release_word_of(HWND gone) {
  if (view) chan_word_release(peer_wake_word(), tag_of(gone));
}

void chan_map_shared() {
  if (view) return;
  HANDLE h = nullptr;
  if (chan_is_parent_role()) {
    h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(CHAN_MAPPING_SIZE), nullptr);
  } else {
    const char* value = getenv(CHAN_ENV_NAME);
    if (!value || std::strlen(value) != 33) return;
    unsigned long long pid = 0, handle = 0;
    int used = 0;
    if (sscanf(value, "%16llx %16llx%n", &pid, &handle, &used) != 2 || used != 33) return;
    parent_pid = DWORD(uint32_t(pid));
    HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, parent_pid);
    if (!process) return;
    HANDLE dup = nullptr;
    const HANDLE source = reinterpret_cast<HANDLE>(uintptr_t(uint32_t(handle)));
    if (!DuplicateHandle(process, source, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS)) dup = nullptr;
    CloseHandle(process);
    h = dup;
  }
  if (!h) return;
  void* v = MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, SIZE_T(CHAN_MAPPING_SIZE));
  if (!v) {
    CloseHandle(h);
    return;
  }
  mapping = h;
  view = static_cast<chan_header*>(v);
  parent_role = chan_is_parent_role();
  atexit(chan_unmap);
  const uint64_t base = uint64_t(reinterpret_cast<uintptr_t>(v));
  template_words[0] = base;
  template_words[1] = base + CHAN_MAPPING_SIZE;
  template_words[2] = base + CHAN_HEADER_SIZE;
  template_words[3] = base + CHAN_HEADER_SIZE;
  template_words[4] = 0;
  template_words[5] = 0;
  if (chan_is_parent_role()) write_template();
}

void chan_rebase_view(chan_header* header, const void* view_address) {
  const uint64_t mine = uint64_t(reinterpret_cast<uintptr_t>(view_address));
  const uint64_t base = hget(header->base);
  if (base == mine) return;
  const uint64_t delta = mine - base;  // modular: works in either direction
  hset(header->end, hget(header->end) + delta);
  hset(header->write_pos, hget(header->write_pos) + delta);
  hset(header->read_pos, hget(header->read_pos) + delta);
  hset(header->base, mine);
}

void chan_rebase() { chan_rebase_view(view, view); }

HWND chan_connect_parent() {
  atexit(chan_exit_wake_parent);
  chan_map_shared();
  if (!view) return nullptr;
  const uint64_t word = hget(view->reader_window);
  if (word == 0) return nullptr;
  parent_window = wnd(word);
  winapi_set_parent_death_handler(parent_has_ended);
  // The waits notice a parent's end only while they wait; a long computation
  // would outlive it: a watcher ends this process at once.
  winapi_exit_when_parent_ends(1);
  // Only the parent may post to this window from now on.
  if (parent_pid) winapi_accept_messages_from(own_window, parent_pid);
  wait_flag = 0;
  hset(view->reader_window, wword(own_window));
  if (!PostMessageW(parent_window, WM_AP_WAKE, 0, 0)) {
    if (!IsWindow(parent_window)) parent_has_ended();
    ap_error11();
  }
  pump_until_woken(parent_window);
  if (watched_gone) parent_has_ended();
  if (pending_code) {
    int c = pending_code;
    pending_code = 0;
    ap_signal_error(c);
  }
  return parent_window;
}

// Publishes the reader of a channel this process has filled: from now on the
// peer may read it, answer and free the channel at any moment (a stale wake
// can have let it go already), so a caller takes whatever it needs from the
// header before this call, never after it.
static void hand_over_filled() {
  if (!view || !filling_for) return;
  const uint64_t own = wword(own_window);
  if (hget(view->writer_window) == own && hget(view->reader_window) == own) hset(view->reader_window, filling_for);
  filling_for = 0;
  if (hand_over_hook) hand_over_hook();
}

void chan_set_hand_over_hook(void (*hook)()) { hand_over_hook = hook; }

void chan_wait() { wait_for_wake(nullptr, nullptr); }
void chan_wait_for_connect(HANDLE process) {
  struct Leave {
    ~Leave() { connecting_process = nullptr; }
  } leave;
  connecting_process = process;
  wait_for_wake(nullptr, nullptr);
}
void chan_wake_and_wait(HWND w) {
  if (!w || w == own_window) {
    // A hand-over to nobody, or to this process itself (it wrote bytes to
    // itself and now waits on them): no wake can ever come. Free the channel.
    if (view) write_template();
    ap_error16();
  }
  wait_for_wake(w, w);
}

int chan_pair_holds(HWND a, HWND b) {
  if (!view) return 0;
  const uint64_t r = hget(view->reader_window), w = hget(view->writer_window);
  return (r == wword(a) && w == wword(b)) || (r == wword(b) && w == wword(a));
}

int chan_read(int d, void* buf, uint32_t n) {
  if (n == 0) return 0;
  if (chan_is_crt_descriptor(d)) return int(read(d, buf, n));
  if (!view) {
    errno = EBADF;
    return -1;
  }
  const uint64_t own = wword(own_window);
  if (hget(view->writer_window) == own) {
    // The peer to wake is taken before the hand-over: once handed over, the
    // reader word may already be 0 (read and freed) or name the peer's answer.
    const HWND peer = wnd(filling_for ? filling_for : hget(view->reader_window));
    hand_over_filled();
    if (peer) chan_wake_and_wait(peer);
  }
  for (;;) {
    const uint64_t r = hget(view->reader_window);
    if (r == own) break;
    chan_wake_and_wait(r == 0 ? chan_window_of(d) : wnd(r));
  }
  uint8_t* out = static_cast<uint8_t*>(buf);
  uint64_t total = 0, left = n;
  for (;;) {
    chan_rebase();
    check_positions();
    const uint64_t rp = hget(view->read_pos), wp = hget(view->write_pos);
    const uint64_t avail = wp - rp;
    if (left > avail) {
      std::memcpy(out + total, reinterpret_cast<const void*>(uintptr_t(rp)), size_t(avail));
      total += avail;
      left -= avail;
      // Emptied positions hand the data area back to the writer: take its
      // window first.
      const HWND writer = wnd(hget(view->writer_window));
      const uint64_t start = uint64_t(reinterpret_cast<uintptr_t>(data_start()));
      hset(view->read_pos, start);
      hset(view->write_pos, start);
      chan_wake_and_wait(writer);
      continue;
    }
    std::memcpy(out + total, reinterpret_cast<const void*>(uintptr_t(rp)), size_t(left));
    total += left;
    hset(view->read_pos, rp + left);
    if (rp + left == wp) write_template();
    return int(total);
  }
}

int chan_write(int d, const void* buf, uint32_t n) {
  if (n == 0) return 0;
  if (chan_is_crt_descriptor(d)) {
    fd_mark_dirty(d);
    return int(write(d, buf, n));
  }
  if (!view) {
    errno = EBADF;
    return -1;
  }
  const uint64_t own = wword(own_window);
  const uint64_t peer = uint64_t(int64_t(d));
  const uint8_t* in = static_cast<const uint8_t*>(buf);
  uint64_t total = 0, left = n;
  while (left > 0) {
    const uint64_t held_for = hget(view->reader_window);
    const bool holding = hget(view->writer_window) == own &&
                         (held_for == peer || (held_for == own && filling_for == peer));
    if (!holding) {
      for (;;) {
        const uint64_t r = hget(view->reader_window);
        if (r == 0) break;
        if (r == own) {
          // Unread bytes meant for this very process: writing cannot make
          // progress (the holder to wake is ourselves). Drop them and refuse.
          write_template();
          ap_error16();
        }
        chan_wake_and_wait(wnd(r));
      }
      hset(view->writer_window, own);
      hset(view->reader_window, own);
      filling_for = peer;
    }
    chan_rebase();
    check_positions();
    const uint64_t wp = hget(view->write_pos);
    const uint64_t room = uint64_t(reinterpret_cast<uintptr_t>(data_end())) - wp;
    if (left > room) {
      std::memcpy(reinterpret_cast<void*>(uintptr_t(wp)), in + total, size_t(room));
      hset(view->write_pos, wp + room);
      total += room;
      left -= room;
      hand_over_filled();
      chan_wake_and_wait(chan_window_of(d));
    } else {
      std::memcpy(reinterpret_cast<void*>(uintptr_t(wp)), in + total, size_t(left));
      hset(view->write_pos, wp + left);
      total += left;
      left = 0;
    }
  }
  return int(total);
}

void chan_wait_free(HWND own) {
  for (;;) {
    const uint64_t r = hget(view->reader_window);
    if (r == 0 || r == wword(own)) return;
    chan_wake_and_wait(wnd(r));
  }
}

void chan_report_code(HWND peer, int code) {
  if (!view) return;
  if (hget(view->reader_window) != 0 && !chan_pair_holds(own_window, peer)) chan_wait_free(own_window);
  write_template();
  if (code == -1) {
    // Any wake queued now came before the request; only the peer's exit wake
    // (or its disappearance) may end the wait below.
    wait_flag = 0;
    chan_discard_stale_wakes();
  }
  // A peer watching its word would find the code only at its next look (or
  // when its watch ends): it is asked to look at its queue now.
  if (word_wakes) {
    uint64_t* word = peer_wake_word();
    if (word && chan_word_attend(word, tag_of(peer))) ++spin_counts.told_to_look;
  }
  SetLastError(0);
  // To a child this process started, the send ends with the child's
  // process: once it has died, a stranger may answer at its window's name
  // and never reply.
  const WPARAM from = reinterpret_cast<WPARAM>(own_window);
  const HANDLE child = chan_child_process(peer);
  const LRESULT answer = child ? winapi_send_message_watching(peer, WM_AP_CODE, from, LPARAM(int64_t(code)), child)
                               : SendMessageW(peer, WM_AP_CODE, from, LPARAM(int64_t(code)));
  const DWORD why = answer == 0 ? GetLastError() : 0;
  if (why != 0) message_owed_to = peer;
  if (code != -1) {
    // The report ended every hand-over offered so far. A wake the peer sent
    // meanwhile (it may have taken the code and handed the next call over
    // already; this process then reads that call without a wait) answers
    // none of this process's later waits: it goes now, with any other stale
    // one the send's wait took in.
    chan_discard_stale_wakes();
  }
  if (code == -1) {
    // A quit code that never left this process (no socket for the reply, for
    // one) is not waited for: the peer would never end, nor the wait. A peer
    // that is gone is the wait's own business below.
    if (why != 0 && why != ERROR_INVALID_WINDOW_HANDLE) {
      wait_flag = 1;
      ap_error11();
    }
    pump_until_woken(peer);
    watched_gone = false;  // the expected outcome
    if (pending_code) {
      int c = pending_code;
      pending_code = 0;
      ap_signal_error(c);
    }
  }
}

void chan_poll_code() {
  pump_pending_messages();
  if (pending_code) {
    int c = pending_code;
    pending_code = 0;
    ap_signal_error(c);
  }
}

void chan_request_kill(HWND peer) {
  PostMessageW(own_window, WM_AP_KILLPEER, reinterpret_cast<WPARAM>(peer), 0);
}

void chan_discard_incoming() {
  if (view && hget(view->reader_window) == wword(own_window)) write_template();
}

LRESULT chan_wndproc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_AP_WAKE:
      // A wake sent before this process's own hand-over cannot answer it.
      if (winapi_message_stamp() >= wakes_after && !wait_flag) {
        wait_flag = 1;
        ++spin_counts.message_wakes;
      }
      return 0;
    case WM_AP_CODE: {
      ReplyMessage(0);
      const int code = int(int32_t(uint32_t(uint64_t(lparam))));
      if (code == -1) ap_signal_error(-1);
      pending_code = code;
      wait_flag = 1;
      // A sent message is served inside the message wait without ending it;
      // a posted no-op lets the pump step return so the wait sees the code.
      PostMessageW(hwnd, WM_AP_NOP, 0, 0);
      return 0;
    }
    case WM_AP_KILLPEER:
      if (wait_flag == 0) {
        Sleep(0);
        PostMessageW(hwnd, WM_AP_KILLPEER, wparam, 0);
      } else {
        chan_report_code(reinterpret_cast<HWND>(wparam), -1);
      }
      return 0;
    case WM_AP_NOP:
      return 0;
    case WM_AP_SESSION:
      session_refresh();
      return 0;
    case WM_TIMER:
      if (wparam == kLivenessTimer) {
        liveness_tick();
      } else {
        session_timer_tick();
      }
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

int chan_register_class(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.lpfnWndProc = chan_wndproc;
  wc.lpszClassName = CHAN_CLASS_BASE;
  if (!register_window_class(&wc)) {
    UnregisterClassW(unique_class_name(CHAN_CLASS_BASE), instance);
    WNDCLASSEXW again{};
    again.lpfnWndProc = chan_wndproc;
    again.lpszClassName = CHAN_CLASS_BASE;
    if (!register_window_class(&again)) return 0;
  }
  return chan_create_window(instance);
}

int chan_create_window(HINSTANCE instance) {
  HWND h = create_checked_window(instance, 0);
  if (!h) return 0;
  own_window = h;
  timer_window = h;
  atexit(chan_destroy_window);
  session_set_refresh_post(post_session_refresh);
  EnableWindow(h, FALSE);
  SetTimer(h, kLivenessTimer, kLivenessMs, nullptr);
  // Every wait of this thread is for this window's messages: let them block
  // in its receive (the liveness tick may come a little late).
  winapi_wait_on_window(h);
  return 1;
}

int post_session_refresh() {
  // Without a window of its own nothing would ever dispatch the request.
  return own_window && PostMessageW(own_window, WM_AP_SESSION, 0, 0) ? 1 : 0;
}

void chan_unmap() {
  if (view) UnmapViewOfFile(view);
  view = nullptr;
  if (mapping) CloseHandle(mapping);
  mapping = nullptr;
}

void chan_exit_wake_parent() {
  if (parent_window && !parent_gone) PostMessageW(parent_window, WM_AP_WAKE, 0, 0);
}

void chan_destroy_window() {
  if (own_window) DestroyWindow(own_window);
  own_window = nullptr;
}
