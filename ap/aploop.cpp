// The command loop and the wire form of words and arrays (see aploop.h).
//
// Cost: a simple array crosses as one contiguous piece of its block; a nested
// array costs one header piece per item. Arguments are rebuilt in memory of
// this process, so handlers may change them.
#include "ap/aploop.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ap/ap_error.h"
#include "ap/fd_layer.h"
#include "ap/chan_platform.h"
#include "ap/channel.h"
#include "ap/fpcontrol.h"
#include "platform/config.h"
#include "strings/utf.h"

// Runs a child process that announces its commands to a parent, then serves calls: read an index,
// read the arguments the flags ask for, run the handler, write the result. Words and arrays are
// built on ap_transfer_bytes, and the forms without a descriptor look one up from ap_parent, so
// ap_init has to connect before they are used. The left, right and result blocks live in ap_main's
// frame and are reachable through the slot pointers. The last three functions run in the parent
// and mirror the child's order of reads and writes.
char16_t* ap_command_line = nullptr;
int ap_show_state = 1;
HWND ap_parent = nullptr;
Pocket** ap_left_slot = nullptr;
Pocket** ap_right_slot = nullptr;
Pocket** ap_result_slot = nullptr;
uint32_t ap_reply_word = 0;
void (*ap_loop_end_hook)() = nullptr;

namespace {

constexpr uint64_t kFirstPiece = 0xFFF8;
constexpr uint64_t kNextPiece = 0x10000;
constexpr int kMaxDepth = 1000;

// Gives chan_write the signature of ap_transfer_fn, so one transfer loop serves both directions.
int write_fn(int d, void* buf, uint32_t n) { return chan_write(d, buf, n); }

int parent_descriptor() { return chan_descriptor_of(ap_parent); }

void report_to_parent(int code) {
  // ap_init installs this function before it has connected; until then ap_parent is null and a
  // code is dropped here.
  if (ap_parent) chan_report_code(ap_parent, code);
}

// Product of the dimensions; false when it overflows.
bool shape_count(const uint64_t* dims, unsigned rank, uint64_t* out) {
  uint64_t c = 1;
  for (unsigned i = 0; i < rank; ++i) {
    // Settles the product at 0 and keeps the division below from dividing by zero. Rank 0 skips
    // the loop and gives 1.
    if (dims[i] == 0) {
      *out = 0;
      return true;
    }
    // Tested before multiplying: with c = 2^40 and a dimension of 2^24 the quotient is 2^40 - 1,
    // so the shape is refused instead of wrapping to 0.
    if (c > UINT64_MAX / dims[i]) return false;
    c *= dims[i];
  }
  *out = c;
  return true;
}

Pocket* read_array(int d, int depth) {
  const uint64_t u = ap_read_word_from(d);
  const uint32_t low = uint32_t(u);
  if (low == 0) return nullptr;
  const uint64_t h = ap_read_word_from(d);
  if (low < 3) ap_error10();  // a block has at least its two words and one more
  // The sender adds one to the block's word count: a rank 1 array with one data word has 4 words
  // (count, header, dimension, data), so low is 5 and words is 4.
  const uint64_t words = uint64_t(low) - 1;
  const unsigned kind = unsigned(h & 0xF), rank = unsigned((h >> 4) & 0xF), type = unsigned((h >> 8) & 0xF);
  if (kind != KIND_SIMPLE && kind != KIND_NESTED) ap_error10();
  if (type >= ET_COUNT) ap_error11();
  if ((kind == KIND_NESTED) != (type == ET_NESTED)) ap_error10();  // item pointers only in nested blocks
  // low is at least 3 here, so words is at least 2 and the subtraction cannot wrap.
  if (words - 2 < rank) ap_error10();
  // Bounds the recursion, so that deep nesting raises instead of exhausting the stack.
  if (depth > kMaxDepth) ap_error10();

  PocketPtr block(alloc_array_block(words, type, rank));
  if (!block) ap_error10();  // no handler installed (zuvadar): raise it here
  uint64_t* w = pocket_words(block.get());
  w[0] = words;
  // Marked simple until its item slots are valid, so that a raise frees the
  // memory alone and never walks slots that hold nothing yet.
  w[1] = (h & ~uint64_t(0xF)) | KIND_SIMPLE;
  if (kind == KIND_SIMPLE) {
    // Every word is read first so that the stream stays in step; then the
    // shape is checked against what arrived.
    ap_transfer_words(chan_read, d, w + 2, words - 2);
    uint64_t count = 0, need = 0;
    // Spare words after the data are accepted; only a shape that needs more than arrived is
    // refused. A nested block, below, must match its item count exactly.
    if (!shape_count(w + 2, rank, &count) || !array_data_words(type, count, &need) || need > words - 2 - rank)
      ap_error10();
    w[1] = h;
    return block.release();
  }
  ap_transfer_words(chan_read, d, w + 2, rank);
  const uint64_t items = words - 2 - rank;
  uint64_t count = 0;
  if (!shape_count(w + 2, rank, &count)) ap_error10();
  if (count == 0) count = 1;  // an empty nested array keeps its prototype slot
  if (count != items) ap_error10();
  Pocket** slots = array_items(block.get());
  // Cleared before the header says nested: if a deeper read raises, freeing this block finds the
  // items read so far and null in the remaining slots.
  std::memset(slots, 0, size_t(items) * 8);
  w[1] = h;
  for (uint64_t i = 0; i < items; ++i) slots[i] = read_array(d, depth + 1);
  return block.release();
}

void write_array(int d, const Pocket* b, int depth) {
  if (!b) {
    ap_write_word_to(d, 0);
    return;
  }
  // The count plus one must fit in 32 bits: 0xFFFFFFFF words would be sent as 0x100000000, whose
  // low half is 0 and reads as an absent array.
  if (b->nwords >= 0xFFFFFFFFull || b->nwords < 2 + uint64_t(pocket_rank(b))) ap_error10();
  if (depth > kMaxDepth) ap_error10();
  const uint64_t u = b->nwords + 1;
  ap_write_word_to(d, u);
  uint64_t* from = const_cast<uint64_t*>(reinterpret_cast<const uint64_t*>(b)) + 1;
  if (pocket_kind(b) == KIND_SIMPLE) {
    // Sends everything after the count word: a block of 4 words has u = 5, so 3 words follow.
    ap_transfer_words(write_fn, d, from, u - 2);
    return;
  }
  const unsigned rank = pocket_rank(b);
  ap_transfer_words(write_fn, d, from, rank + 1);
  Pocket** items = array_items(b);
  // The item count comes from the block size, not the shape: rank 1 with 3 items has 6 words, u =
  // 7 and n = 7 - 3 - 1 = 3. An empty nested array thus still sends its prototype slot.
  for (uint64_t i = 0, n = u - 3 - rank; i < n; ++i) write_array(d, items[i], depth + 1);
}

void append_utf8(std::u16string& out, const char* s) { utf8_append_utf16(out, s); }

}  // namespace

void ap_transfer_bytes(ap_transfer_fn fn, int d, void* buf, uint64_t bytes) {
  uint8_t* p = static_cast<uint8_t*>(buf);
  uint64_t limit = kFirstPiece;
  while (bytes > 0) {
    const uint32_t piece = uint32_t(bytes < limit ? bytes : limit);
    uint64_t done = 0;
    // A short transfer is continued within the same piece. 200000 bytes go as pieces of 65528,
    // 65536, 65536 and 3400.
    while (done < piece) {
      const int got = fn(d, p + done, uint32_t(piece - done));
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        exit(errno);
      }
      if (got == 0) fd_transfer_empty();
      done += uint64_t(got);
    }
    p += piece;
    bytes -= piece;
    limit = kNextPiece;
  }
}

void ap_transfer_words(ap_transfer_fn fn, int d, void* buf, uint64_t count) {
  // Keeps count * 8 from wrapping to a small byte count.
  if (count > (UINT64_MAX >> 3)) ap_error10();
  ap_transfer_bytes(fn, d, buf, count * 8);
}

uint64_t ap_read_word_from(int d) {
  uint64_t w = 0;
  ap_transfer_words(chan_read, d, &w, 1);
  return w;
}

void ap_write_word_to(int d, uint64_t w) { ap_transfer_words(write_fn, d, &w, 1); }
Pocket* ap_read_array_from(int d) { return read_array(d, 0); }
void ap_write_array_to(int d, const Pocket* b) { write_array(d, b, 0); }

uint64_t ap_read_word() { return ap_read_word_from(parent_descriptor()); }
void ap_write_word(uint64_t w) { ap_write_word_to(parent_descriptor(), w); }
Pocket* ap_read_array() { return read_array(parent_descriptor(), 0); }
void ap_write_array(const Pocket* b) { write_array(parent_descriptor(), b, 0); }
void ap_write_array_free(Pocket* b) {
  ap_write_array(b);
  array_free(b);
}

char16_t* ap_build_command_tail(int argc, char** argv) {
  std::u16string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line.push_back(u' ');
    const char* a = argv[i];
    if (!std::strchr(a, ' ')) {
      append_utf8(line, a);
      continue;
    }
    const char* eq = std::strchr(a, '=');
    // Only a name without blanks stays outside the quotes: an argument a b=c is quoted whole, as
    // "a b=c".
    if (eq && !std::memchr(a, ' ', size_t(eq - a))) {
      std::string name(a, size_t(eq - a) + 1);
      append_utf8(line, name.c_str());
      a = eq + 1;
    }
    line.push_back(u'"');
    append_utf8(line, a);
    line.push_back(u'"');
  }
  char16_t* out = static_cast<char16_t*>(std::malloc((line.size() + 1) * sizeof(char16_t)));
  if (!out) return nullptr;
  std::memcpy(out, line.data(), line.size() * sizeof(char16_t));
  out[line.size()] = 0;
  return out;
}

void ap_init(int n) {
  os_version_check();
  chan_register_class(ap_instance);
  // The quit code may arrive while the handshake still waits: its SIGILL must
  // already end the process cleanly, with the exit handlers.
  signal(SIGILL, ap_on_sigill);
  ap_set_report_function(report_to_parent);
  ap_parent = chan_connect_parent();
  if (!ap_parent) {
    ap_set_report_function(nullptr);
    printf("An AP must have a parent\n");
    fflush(stdout);
    exit(0);
  }
  signal(SIGABRT, ap_on_abort);
  // Registered only once there is a parent, so the exit above does not run it. From here on, an
  // exit with ap_clean_exit still 0 reports 77.
  atexit(ap_on_exit);
  ap_write_word(uint64_t(-1));
  ap_write_word(uint64_t(int64_t(n)));
}

void ap_register_command(const char16_t* name, int flags, int index) {
  uint64_t len = 0;
  while (name[len]) ++len;
  ap_write_word(len);
  chan_write(parent_descriptor(), name, uint32_t(len * 2));
  ap_write_word(uint64_t(int64_t(flags)));
  ap_write_word(uint64_t(int64_t(index)));
  // The reply is read before the next command is announced, because the parent writes it at this
  // point of the stream. A later reply overwrites an earlier one.
  if (flags & AP_REPLY) ap_reply_word = uint32_t(ap_read_word());
}

void ap_announce(const ap_command* table, int count) {
  ap_init(count);
  for (int i = 0; i < count; ++i) ap_register_command(table[i].name, int(table[i].flags), i);
}

void ap_main(const ap_command* table, int count) {
  ap_announce(table, count);
  Pocket* left = nullptr;
  Pocket* right = nullptr;
  Pocket* result = nullptr;
  ap_left_slot = &left;
  ap_right_slot = &right;
  ap_result_slot = &result;
  // Set only after the announcement: no try block surrounds ap_announce, so a raise there has to
  // end the process rather than throw ApSignal.
  ap_set_return_point();
  for (;;) {
    try {
      // Freeing at the top of each turn also cleans up after a turn that a raise cut short.
      left = array_free(left);
      // A handler may return its right argument as the result; the shared block is then freed
      // once, through result.
      if (right != result) {
        right = array_free(right);
      } else {
        right = nullptr;
      }
      result = array_free(result);

      const uint64_t w = ap_read_word();
      if (uint32_t(w) == 0xFFFFFFFFu) break;
      if (w >= uint64_t(count)) ap_fatal("main");
      const ap_command& cmd = table[w];
      // 0x04 reads right and 0x0C reads left, then right. 0x08 alone reads nothing, and
      // ap_call_child sends nothing for it, so the two sides stay in step.
      const uint64_t args = cmd.flags & (AP_LEFT | AP_RIGHT);
      if (args == AP_RIGHT) {
        right = ap_read_array();
      } else if (args == (AP_LEFT | AP_RIGHT)) {
        left = ap_read_array();
        right = ap_read_array();
      }
      result = cmd.handler(left, right);
      if (cmd.flags & AP_RESULT) ap_write_array(result);
    } catch (const ApSignal&) {
      ap_return_point_restore();
    }
  }
  left = array_free(left);
  if (right != result) right = array_free(right);
  result = array_free(result);
  try {
    ap_write_word(0);
    if (ap_loop_end_hook) ap_loop_end_hook();
    // Waits for the parent to finish: a quit code arriving here ends the process through
    // ap_on_sigill, with ap_clean_exit set.
    ap_read_word();
  } catch (const ApSignal&) {
  }
  exit(0);
}

int ap_entry(int argc, char** argv, const ap_command* table, int count) {
  ap_command_line = ap_build_command_tail(argc, argv);
  config_set_command_tail(ap_command_line);
  ap_show_state = 1;
  ap_install_error_handler();
  fp_reset_mxcsr();
  ap_main(table, count);
}

const char* ap_read_announcements(int d, std::vector<ap_announcement>* out) {
  out->clear();
  if (ap_read_word_from(d) != ~uint64_t(0)) return "its registration does not begin with -1";
  const uint64_t n = ap_read_word_from(d);
  if (n > AP_MAX_ANNOUNCED) return "it announces too many commands";
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t len = ap_read_word_from(d);
    // Checked before the string is allocated, so a bad length cannot demand a huge buffer.
    if (len > AP_MAX_NAME_UNITS) return "a command name is too long";
    ap_announcement c{std::u16string(size_t(len), u'\0'), 0, 0};
    if (len) ap_transfer_bytes(chan_read, d, c.name.data(), len * 2);
    c.flags = ap_read_word_from(d);
    c.index = int64_t(ap_read_word_from(d));
    // The child is blocked in ap_register_command until this word arrives; reading on first would
    // leave both sides waiting.
    if (c.flags & AP_REPLY) ap_write_word_to(d, 0);
    out->push_back(std::move(c));
  }
  return nullptr;
}

Pocket* ap_call_child(int d, const ap_announcement& command, const Pocket* left, const Pocket* right) {
  ap_write_word_to(d, uint64_t(command.index));
  const uint64_t args = command.flags & (AP_LEFT | AP_RIGHT);
  if (args == (AP_LEFT | AP_RIGHT)) {
    write_array(d, left, 0);
    write_array(d, right, 0);
  } else if (args == AP_RIGHT) {
    write_array(d, right, 0);
  }
  return (command.flags & AP_RESULT) ? read_array(d, 0) : nullptr;
}

uint64_t ap_end_child_loop(int d) {
  ap_write_word_to(d, ~uint64_t(0));
  // This answer is not the child's exit: it still runs its end hook and then waits in one more
  // read.
  return ap_read_word_from(d);
}
