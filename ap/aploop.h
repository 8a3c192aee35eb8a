// The auxiliary processor's program: entry, start-up, announcement of the
// command table, the command loop, and the wire form of words and arrays.
//
// Wire form (64-bit little-endian words in the channel's byte stream):
//  registration: -1, n, then per command L, the 2L bytes of the UTF-16 name,
//    the flags and the index (sign-extended); with AP_REPLY one word back;
//  call: the index word, then the arguments the flags announce (left, right);
//    the result when AP_RESULT; the index -1 (low 32 bits) ends the loop and
//    is answered with the word 0;
//  array: 0 for an absent array; else (block words + 1) in the low 32 bits,
//    the header word, then for a simple block its dimensions and data, for a
//    nested block its dimensions and each item in this same form.
//
// What arrives is checked before it is trusted: a word count below 3, a kind
// other than simple or nested, an element type of 14 or more (11), a block
// too small for its dimensions, a nested block whose item count differs from
// its shape, nesting deeper than 1000, or a block of 2^32 - 1 words or more
// to send: error 10. A partly read array is freed before the raise.
//
// The parent's side of the same streams (reading the registrations, making a
// call, ending the loop) is here too, on the child's descriptor, so that both
// sides share one reading of the flags.
//
// Tested by tests/channel/aploop_unit_test.cpp and the whole-process tests in
// tests/channel/channel_process_test.cpp and tests/zuvadar.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/pocket.h"
#include "platform/window_services.h"
#include "winapi/window.h"

constexpr uint32_t AP_RIGHT = 0x04;
constexpr uint32_t AP_LEFT = 0x08;
constexpr uint32_t AP_LEFT_OPTIONAL = 0x10;
constexpr uint32_t AP_RESULT = 0x20;
constexpr uint32_t AP_REPLY = 0x100;

using ap_handler = Pocket* (*)(Pocket* left, Pocket* right);

struct ap_command {
  const char16_t* name;
  uint64_t flags;  // a 32-bit value in a 64-bit slot
  ap_handler handler;
};
static_assert(sizeof(ap_command) == 24);

// Kept by the entry.
// ap_instance, the program's instance, is in platform/window_services.h.
extern char16_t* ap_command_line;  // the command tail as one UTF-16 line
extern int ap_show_state;
extern HWND ap_parent;
extern Pocket** ap_left_slot;
extern Pocket** ap_right_slot;
extern Pocket** ap_result_slot;
extern uint32_t ap_reply_word;

// Called once when the command loop ends (before the last wait); null: none.
extern void (*ap_loop_end_hook)();

// The entry: keeps the command tail rebuilt from argv, installs the error
// raiser as the array call-back, sets MXCSR to 0x1F80, and runs ap_main.
[[noreturn]] int ap_entry(int argc, char** argv, const ap_command* table, int count);
// The command tail of argv[1..]: arguments joined by blanks, an argument that
// holds a blank written back with its value in double quotes (TERM="a b").
// UTF-8 becomes UTF-16 (an invalid byte stands for itself).
char16_t* ap_build_command_tail(int argc, char** argv);

[[noreturn]] void ap_main(const ap_command* table, int count);
void ap_init(int n);
void ap_register_command(const char16_t* name, int flags, int index);
void ap_announce(const ap_command* table, int count);

void ap_write_word(uint64_t w);
uint64_t ap_read_word();
using ap_transfer_fn = int (*)(int d, void* buf, uint32_t n);
// Moves `bytes` bytes in pieces of at most 0xFFF8, then 0x10000 bytes.
// -1 with EINTR or EAGAIN repeats; other errno ends the process with it;
// a transfer of 0 bytes raises 16.
void ap_transfer_bytes(ap_transfer_fn fn, int d, void* buf, uint64_t bytes);
void ap_transfer_words(ap_transfer_fn fn, int d, void* buf, uint64_t count);

Pocket* ap_read_array();
void ap_write_array(const Pocket* b);
void ap_write_array_free(Pocket* b);

// The same on any descriptor (the parent side reads from its child's window).
uint64_t ap_read_word_from(int d);
void ap_write_word_to(int d, uint64_t w);
Pocket* ap_read_array_from(int d);
void ap_write_array_to(int d, const Pocket* b);

// ---- The parent's side, on the child's descriptor d ----

// One command as the child announced it.
struct ap_announcement {
  std::u16string name;
  uint64_t flags;  // the flags word as sent (sign-extended 32-bit value)
  int64_t index;
};

// Bounds the parent puts on what a child may announce.
constexpr uint64_t AP_MAX_ANNOUNCED = 4096;
constexpr uint64_t AP_MAX_NAME_UNITS = 4096;

// Reads the registration stream into *out, answering each AP_REPLY with the
// word 0. Null on success, else a text saying what is not a registration
// stream (the first word is not -1, too many commands, a name too long); the
// stream is then out of step. Channel failures and codes the child sends
// raise (ApSignal in a parent).
const char* ap_read_announcements(int d, std::vector<ap_announcement>* out);
// One call of `command`: its index word, then the arguments its flags
// announce (left then right for AP_LEFT | AP_RIGHT, right for AP_RIGHT), then
// the result when it has AP_RESULT (else null). The result belongs to the
// caller. An error the child reports raises here with its number.
Pocket* ap_call_child(int d, const ap_announcement& command, const Pocket* left, const Pocket* right);
// Ends the child's command loop: the index -1, then the child's answer word
// (0 from a well-behaved child), which is returned.
uint64_t ap_end_child_loop(int d);
