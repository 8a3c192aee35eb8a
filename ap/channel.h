// The channel between a parent and a child auxiliary processor: one shared
// mapping of 0x10030 bytes (a six-word header and a 64 KiB data area) plus
// private window messages between two hidden windows.
//
// The channel carries a byte stream in one direction at a time. The header's
// reader-window word is the lock: 0 means free; a writer claims a free
// channel (writer := own window, reader := own window while it fills it,
// reader := peer when it hands it over, so the peer never reads a stream that
// is still being written) and its bytes stay there until the reader consumes
// the last one, which frees the channel. Every
// hand-over posts WM_AP_WAKE to the other side and waits, pumping messages,
// until a wake (or a code) arrives. Positions are absolute addresses in the
// view of the process named by `base`; each step rebases them first.
//
// Descriptors are 32-bit: -1..256 are C-runtime file descriptors, any other
// value is a peer's window handle. The same code serves both roles: a program
// named "zuvadar" creates the mapping (the parent), any other program opens
// its parent's mapping through "Kelvro_task_swap_env".
//
// Robustness beyond the bare protocol:
//  - a wake sent before a process posts its own hand-over wake is stale (no
//    answer can precede the question) and ends no wait, so a leftover wake
//    can never let both sides touch the channel at once; so is a wake sent
//    before a report (which ends every hand-over): the hand-over wake of the
//    next call, which a child reporting an error takes in while it waits for
//    the reply to its code and then never waits for. Stale wakes the process
//    has taken in are dropped from its queue at each wait and each report,
//    so they never pile up however many calls fail;
//  - while it waits, a process checks every 200 ms (a check may come up to
//    20 ms late: the waits block in the own window's receive, see
//    winapi_wait_on_window) that the window it waits on still exists: a
//    vanished child ends the wait (error 16, the end of the channel; the
//    expected outcome after a quit request), a vanished parent ends the
//    child (a process watching its wake word checks between its sleeps);
//    a child that this process started is found gone by its process, which
//    the parent holds, not by its window's socket name, which any process
//    may bind once the child has died (a code sent to such a child is
//    abandoned with its process too, so the quit code returns);
//  - header positions outside the data area are refused (error 16);
//  - after a hand-over the peer may run at once (read, answer, free): what a
//    process needs from the header (whom to wake) is taken before it;
//  - each window takes messages only from its peer process (and its own), and
//    a child ends as soon as its parent does, even in the middle of a call;
//  - a wake may go through a word in the shared mapping instead of a message
//    when the peer is watching that word (ap/chan_spin.h): before a wait for
//    the peer's answer a process may claim its word and watch it (a few busy
//    checks, then a sleep in the kernel on the word itself), and a process
//    about to post a wake first tries to hand it over through the peer's
//    word, waking it in the kernel when it sleeps there. A watch for a peer
//    known to use the words (it took this process's wake through its word,
//    or woke it through its own) may sleep up to 20 ms, looking at the queue
//    every 5 ms meanwhile (a wake message, the liveness tick, an interrupt
//    are served there); a watch for any other peer is a 50 us probe. A
//    process about to send a code to a peer watching its word asks it to
//    look at its queue first, so the code is served at once. A wake put into
//    the word of a peer found asleep there, whose sleep the kernel did not
//    find and whose window is gone, is taken back and fails as the post to
//    it would (error 11). The words lie beyond the protocol's 0x10030 bytes,
//    in the rest of the mapping's last page (a view covers whole pages; that
//    tail starts zero and is shared like the rest, and only the two peers
//    hold the mapping). A peer that does not know them never claims its
//    word, so every wake to it goes as a message, and never wakes through
//    the other's, so the watching side's rule soon stops watching for it. A
//    wake through the word keeps the order of messages: codes are sent, not
//    posted, and the sender waits for their reply, so a code is always taken
//    before any later wake; after a send whose reply never came, the next
//    wake to that peer goes as a message behind it.
//
// Tested by tests/channel/channel_unit_test.cpp and the whole-process tests
// in tests/channel/channel_process_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ap/chan_spin.h"
#include "core/fd_dirty.h"  // fd_dirty_mask, fd_mark_dirty: the written descriptors
#include "winapi/window.h"

constexpr UINT WM_AP_WAKE = 0x500;
constexpr UINT WM_AP_CODE = 0x501;
constexpr UINT WM_AP_KILLPEER = 0x502;
constexpr UINT WM_AP_NOP = 0x503;
constexpr UINT WM_AP_SESSION = 0x580;

constexpr uint64_t CHAN_MAPPING_SIZE = 0x10030;
constexpr uint64_t CHAN_HEADER_SIZE = 48;
constexpr uint64_t CHAN_DATA_SIZE = 0x10000;

struct chan_header {
  uint64_t base;           // view address of the process that last adjusted the header
  uint64_t end;            // base + 0x10030
  uint64_t write_pos;      // address of the next byte to write
  uint64_t read_pos;       // address of the next byte to read
  uint64_t reader_window;  // whom the bytes are for; 0: free
  uint64_t writer_window;  // who wrote them
};
static_assert(sizeof(chan_header) == 48);
static_assert(offsetof(chan_header, base) == 0);
static_assert(offsetof(chan_header, end) == 8);
static_assert(offsetof(chan_header, write_pos) == 16);
static_assert(offsetof(chan_header, read_pos) == 24);
static_assert(offsetof(chan_header, reader_window) == 32);
static_assert(offsetof(chan_header, writer_window) == 40);

// The wake words, one per direction, each on a cache line of its own in the
// tail of the mapping's last page (which holds at least 4096 - 0x30 bytes).
struct chan_spin_words {
  alignas(64) uint64_t to_parent;  // the parent's: its claim, or a child's wake for it
  alignas(64) uint64_t to_child;   // shared by the children, told apart by their tags
};
constexpr uint64_t CHAN_SPIN_OFFSET = 0x10040;
static_assert(sizeof(chan_spin_words) == 128);
static_assert(offsetof(chan_spin_words, to_child) == 64);
static_assert(CHAN_SPIN_OFFSET >= CHAN_MAPPING_SIZE && CHAN_SPIN_OFFSET % 64 == 0);
static_assert(CHAN_SPIN_OFFSET + sizeof(chan_spin_words) <= 0x11000, "within the last 4 KiB page");

extern const char* const CHAN_ENV_NAME;       // "Kelvro_task_swap_env"
extern const char16_t* const CHAN_CLASS_BASE;  // "Kelvro_task_swap_class"
extern const char* const CHAN_PARENT_ROLE;    // "zuvadar"


// Descriptor <-> window.
inline HWND chan_window_of(int d) { return reinterpret_cast<HWND>(static_cast<intptr_t>(d)); }
inline int chan_descriptor_of(HWND w) { return static_cast<int>(reinterpret_cast<intptr_t>(w)); }
inline bool chan_is_crt_descriptor(int d) { return d >= -1 && d <= 256; }

// The program name that decides the role; by default the running program's
// own name. Tests acting as the parent set "zuvadar".
void chan_set_program_name(const char* name);
bool chan_is_parent_role();

void chan_map_shared();
HWND chan_connect_parent();
int chan_read(int d, void* buf, uint32_t n);
int chan_write(int d, const void* buf, uint32_t n);
// Sends `code` to the peer (message 0x501); for the quit code -1 then waits
// until the peer has ended. A quit code that cannot be sent raises 11 at once.
void chan_report_code(HWND peer, int code);
void chan_wait_free(HWND own);
void chan_wait();
// The wait of a parent for the wake of the child it started (`process`),
// without a post. It also ends, at the next liveness tick, once that process
// has ended or the reader-window word no longer holds this process's window
// (the child connected, but its wake came from a process this window does
// not take messages from: one the started program forked). The caller looks
// at the word to tell which.
void chan_wait_for_connect(HANDLE process);
void chan_wake_and_wait(HWND w);
// Serves what is queued for this process without waiting; a code the peer
// sent meanwhile (an interrupt) is then raised, abandoning the running
// command. Long computations call it every so often.
void chan_poll_code();
void chan_request_kill(HWND peer);
int chan_pair_holds(HWND a, HWND b);
void chan_rebase();
// The rebasing step on any header, as seen from a view at `view_address`.
void chan_rebase_view(chan_header* header, const void* view_address);
int chan_register_class(HINSTANCE instance);
int chan_create_window(HINSTANCE instance);
LRESULT chan_wndproc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
HWND chan_own_window();
HWND ap_window();
// Posts WM_AP_SESSION to the own window; 1 when the post succeeded, 0 when it
// failed or there is no own window (nothing would dispatch it). The session
// layer reaches it through session_set_refresh_post, installed with the window.
int post_session_refresh();
void chan_unmap();
void chan_exit_wake_parent();
void chan_destroy_window();

// The parent window recorded at connect time (null without a parent).
HWND chan_parent_window();
// The view (null when unmapped) and the mapping handle.
chan_header* chan_view();
HANDLE chan_mapping_handle();
// The six words that free and empty the channel, built from this view.
const uint64_t* chan_template();
// Frees the channel when it holds bytes meant for this process (used by a
// parent after it refused what a child sent).
void chan_discard_incoming();

// Makes every wake sent to this process until now stale (none of them can
// answer a hand-over that has not been offered yet): a stale wake ends no
// wait. Told apart by the stamp the message layer puts on each message, so
// nothing is drained from the window's socket; the stale wakes (and the
// no-ops that followed codes already served) this thread has already taken
// in are dropped from its queue, since a wait that ends through the wake
// word retrieves nothing. Every wait that hands the channel over calls it,
// and so does every report (a report ends every hand-over offered before).
void chan_discard_stale_wakes();

// Test seam: a function run right after each hand-over of a filled channel
// (null: none), to stand for a writer delayed there while its peer runs.
void chan_set_hand_over_hook(void (*hook)());

// The watch and the word wakes (ap/chan_spin.h): the mode, whether this
// process uses the words at all (by default yes; a test turns it off to
// stand for a peer that does not know them), how long a watch lasts (a test
// widens it to make every answer come while it watches), and what this
// process's waits and wakes did so far. Setting the mode starts the rules
// afresh (no misses counted, nothing to skip, the shortest busy checks).
void chan_set_spin_mode(chan_spin_mode mode);
chan_spin_mode chan_default_spin_mode();
void chan_set_word_wakes(bool on);
void chan_set_spin_bounds(const chan_spin_bounds& bounds);
struct chan_spin_counts {
  uint64_t hits;           // watches that took a wake through the word
  uint64_t asked_to_look;  // watches the peer ended to have its code served
  uint64_t misses;         // watches that ended without either
  uint64_t skipped;        // waits the rule let go without a watch
  uint64_t word_busy;      // waits that found the word held by a sibling
  uint64_t sleeps;         // watches that slept on the word in the kernel
  uint64_t looks;          // looks at the queue between such sleeps
  uint64_t woke_by_word;   // wakes this process gave through the peer's word
  uint64_t roused;         // of those, wakes of a peer sleeping on its word
  uint64_t told_to_look;   // codes sent to a peer that watched its word
  uint64_t woke_by_post;   // wakes it posted as messages
  uint64_t message_wakes;  // live wake messages that ended a wait here
};
chan_spin_counts chan_spin_stats();

// Frees the wake word a peer that has ended may still hold (a claim, or a
// wake it never took), so its siblings can use the word again. Only for a
// peer known to be gone: a live one would lose a wake.
void chan_release_word_of(HWND gone);

// Test access: the wait flag and the pending code.
int chan_wait_flag();
int chan_pending_code();
