// The session key queue: readers as tables of queued entries, calls, results
// and the queue left behind; writers with a full queue and the both-or-
// neither rule for prefixes and chords; deferred keys and the refresh
// message; modifiers from the key-state table; waits served by window
// procedures, interrupted, and the input drain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pump.h"
#include "platform/session_term.h"
#include "tests/session/session_fixture.h"

// Shown in failure messages.
void PrintTo(const SessionKeyEntry& e, std::ostream* o) {
  *o << "{" << e.code << ", " << e.modifier << ", " << e.flags << "}";
}

namespace {

using Entries = std::vector<SessionKeyEntry>;

// Writes the array directly, so no seen flag is set, no refresh is posted and no beep sounds,
// which lets a test build states that the writers would not produce. There is no bounds check: the
// list must fit the array.
void fill(const Entries& entries) {
  key_queue.count = 0;
  for (const SessionKeyEntry& e : entries) key_queue.entries[key_queue.count++] = e;
}
// Copies the live entries in order. The head is always at index 0, so the copy needs no
// wrap-around, and leftovers past count are not compared.
Entries queued() { return Entries(key_queue.entries, key_queue.entries + key_queue.count); }

// Flags of an entry that a reader may take at once. An entry with 0 here is still waiting for its
// refresh.
constexpr uint32_t R = kKeyReady;

// Adds nothing to SessionTest. Several tests count on starting with an empty queue and a cleared
// seen flag without resetting them themselves.
class KeyQueue : public SessionTest {};

// ---- readers that do not wait ----

enum class Call { kRead, kReadEx, kPeek, kAvailable };
struct ReadRow {
  const char* what;
  Entries before;
  Call call;
  // For kReadEx this is both the return value and the code written through the pointer.
  int32_t result;
  int32_t modifier;  // kReadEx only
  Entries after;
};

// Having no key is -2 for the two reads but -1 for peek and availability. Entries with code 0 at
// the head are removed even by the calls that take no key: peeking at {0, 66} answers 66 and
// leaves one entry. A head of -1 stops the plain read, which answers -2 and leaves the queue
// alone, while read_ex takes it.
TEST_F(KeyQueue, ReadsWithoutWaiting) {
  const ReadRow rows[] = {
      {"empty read", {}, Call::kRead, -2, 0, {}},
      {"empty read_ex", {}, Call::kReadEx, -2, 0, {}},
      {"empty peek", {}, Call::kPeek, -1, 0, {}},
      {"empty availability", {}, Call::kAvailable, -1, 0, {}},
      {"zeros discarded", {{0, 0, R}, {65, 0, R}}, Call::kRead, 65, 0, {}},
      {"only zeros: peek finds the queue empty", {{0, 0, R}, {0, 3, R}}, Call::kPeek, -1, 0, {}},
      {"only zeros: none available", {{0, 0, R}}, Call::kAvailable, -1, 0, {}},
      {"peek leaves the key", {{0, 0, R}, {66, -1, R}}, Call::kPeek, 66, 0, {{66, -1, R}}},
      {"available leaves the key", {{66, 0, R}}, Call::kAvailable, 1, 0, {{66, 0, R}}},
      {"-1 holds back read", {{-1, 0, R}, {65, 0, R}}, Call::kRead, -2, 0, {{-1, 0, R}, {65, 0, R}}},
      {"-1 is taken by read_ex", {{-1, 5, R}, {65, 0, R}}, Call::kReadEx, -1, 5, {{65, 0, R}}},
      {"read_ex gives the modifier word", {{65, -1, R}, {66, 0, R}}, Call::kReadEx, 65, -1, {{66, 0, R}}},
      {"peek reports a -1 head", {{-1, 0, R}}, Call::kPeek, -1, 0, {{-1, 0, R}}},
      {"a -1 head is available", {{-1, 0, R}}, Call::kAvailable, 1, 0, {{-1, 0, R}}},
      {"special codes are keys", {{-91, 0, R}}, Call::kRead, -91, 0, {}},
  };
  for (const ReadRow& row : rows) {
    fill(row.before);
    // No row expects 123, so an output that read_ex fails to write shows up as a mismatch, also on
    // an empty queue, where it must store -2 and 0.
    int32_t code = 123, modifier = 123, result = 0;
    switch (row.call) {
      case Call::kRead: result = session_read_key(nullptr, 0); break;
      case Call::kReadEx:
        result = session_read_key_ex(nullptr, 0, &code, &modifier);
        EXPECT_EQ(code, row.result) << row.what;
        EXPECT_EQ(modifier, row.modifier) << row.what;
        break;
      case Call::kPeek: result = session_peek_key(); break;
      case Call::kAvailable: result = session_key_available(); break;
    }
    EXPECT_EQ(result, row.result) << row.what;
    EXPECT_EQ(queued(), row.after) << row.what;
  }
}

TEST_F(KeyQueue, NoKeyWithoutWaitingAnswersWithoutPumping) {
  HWND w = make_window(10, 10);
  ASSERT_TRUE(PostMessageW(w, WM_USER + 1, 0, 0));
  EXPECT_EQ(session_read_key(nullptr, 0), -2);
  // Starts at 7 so that the 0 stored when there is no key can be told from an untouched variable.
  int32_t code = 0, modifier = 7;
  EXPECT_EQ(session_read_key_ex(nullptr, 0, &code, &modifier), -2);
  EXPECT_EQ(modifier, 0);
  EXPECT_TRUE(seen.empty()) << "nothing was dispatched";
  MSG m;
  EXPECT_TRUE(PeekMessageW(&m, w, WM_USER + 1, WM_USER + 1, PM_NOREMOVE)) << "the message is still queued";
}

// ---- writers ----

TEST_F(KeyQueue, WritersQueueTheirEntriesAndSetTheSeenFlag) {
  EXPECT_EQ(session_key_seen(), 0);
  EXPECT_EQ(session_queue_key(5), 1);
  session_queue_key_nomod(7);
  session_queue_marked_key(65);
  // One marked key takes two places, the prefix and then the key. The nomod writer differs from
  // the plain one only in storing -1 as the modifier.
  EXPECT_EQ(queued(), (Entries{{5, 0, R}, {7, -1, R}, {TTY_PREFIX, 0, R}, {65, 0, R}}));
  EXPECT_EQ(session_key_seen(), 1);
  // Changes the newest entry only: {65, 0} becomes {65, 9}.
  session_set_last_modifier(9);
  EXPECT_EQ(queued().back(), (SessionKeyEntry{65, 9, R}));
}

TEST_F(KeyQueue, MarkedKeysThatTheDecoderReadsItselfQueueNothing) {
  for (int32_t code : {8, 9, 10, 13, 27}) {
    session_queue_marked_key(code);
    EXPECT_EQ(key_queue.count, 0u) << code;
    // The flag must stay clear too, so these codes leave no trace of having been offered.
    EXPECT_EQ(session_key_seen(), 0) << code;
  }
  session_set_last_modifier(3);  // empty: nothing to change
  session_drop_key();            // empty: nothing to drop
  EXPECT_EQ(key_queue.count, 0u);
}

TEST_F(KeyQueue, FullQueueLosesTheKeyWithOneBeep) {
  for (int i = 0; i < 256; ++i) ASSERT_EQ(session_queue_key(1000 + i), 1);
  // The beep count is a running total, so the checks compare against a value taken just before the
  // calls.
  const uint64_t beeps = winapi_beep_count();
  EXPECT_EQ(session_queue_key(1), 0) << "the 257th key";
  EXPECT_EQ(winapi_beep_count(), beeps + 1);
  session_queue_key_nomod(2);
  session_queue_key_deferred(3);
  // The other two writers are refused in the same way with one beep each, making three with the
  // first.
  EXPECT_EQ(winapi_beep_count(), beeps + 3);
  EXPECT_EQ(key_queue.count, 256u);
  // The last place still holds 1000 + 255, so the refused keys overwrote nothing.
  EXPECT_EQ(key_queue.entries[255].code, 1255);
}

// A prefix or a chord never stands alone: when only one entry fits, or the
// refresh post fails, neither is queued and one beep sounds.
TEST_F(KeyQueue, PrefixAndChordAreQueuedWithTheirKeyOrNotAtAll) {
  // Fills 255 of 256 places. One entry would still fit, which tells a check for two places from a
  // plain check for a full queue.
  for (int i = 0; i < 255; ++i) session_queue_key(1000 + i);
  uint64_t beeps = winapi_beep_count();
  session_queue_marked_key(65);
  EXPECT_EQ(key_queue.count, 255u);
  EXPECT_EQ(winapi_beep_count(), beeps + 1);

  winapi_set_key_state(VK_CONTROL, 0x80);
  // The Ctrl event queues nothing itself but records the modifier, so the event for 65 that
  // follows needs a chord entry as well as the key.
  session_key_event(VK_CONTROL);
  beeps = winapi_beep_count();
  session_key_event(65);
  EXPECT_EQ(key_queue.count, 255u) << "chord and key need two places";
  EXPECT_EQ(winapi_beep_count(), beeps + 1);

  // The count goes from 255 to 253, so chord and key would now fit and the refusal below can come
  // only from the missing refresh post. The chord must not stay behind either.
  session_drop_key();
  session_drop_key();  // two places now, but no refresh can be posted
  session_set_refresh_post(nullptr);
  beeps = winapi_beep_count();
  session_key_event(65);
  EXPECT_EQ(key_queue.count, 253u);
  EXPECT_EQ(winapi_beep_count(), beeps + 1);
}

TEST_F(KeyQueue, PurgeKeepsOnlyTheTwoCodesWithoutAKeyName) {
  // The survivors keep their order, modifier and flags, and an entry that is not ready is kept
  // like a ready one.
  fill({{65, 0, R}, {-91, 4, R}, {66, 0, R}, {-90, -1, 0}});
  EXPECT_EQ(session_has_special_key(), 1);
  session_purge_keys_if_enabled();
  EXPECT_EQ(queued(), (Entries{{-91, 4, R}, {-90, -1, 0}}));
  fill({{65, 0, R}, {66, 0, R}});
  EXPECT_EQ(session_has_special_key(), 0);
  session_purge_keys();
  EXPECT_TRUE(queued().empty());
}

// Each refresh readies one entry, the oldest that is waiting, so every deferred key needs a
// refresh of its own. With 2 and 3 waiting, the first call readies 2 and the second readies 3.
TEST(SessionRefresh, MarksTheFirstEntryNotReady) {
  fill({{1, 0, R}, {2, 0, 0}, {3, 0, 0}});
  session_refresh();
  EXPECT_EQ(queued(), (Entries{{1, 0, R}, {2, 0, R}, {3, 0, 0}}));
  session_refresh();
  session_refresh();  // all ready: unchanged
  EXPECT_EQ(queued(), (Entries{{1, 0, R}, {2, 0, R}, {3, 0, R}}));
  key_queue.count = 0;
  session_refresh();  // empty: nothing to do
  EXPECT_EQ(key_queue.count, 0u);
}

// ---- deferred keys ----

TEST_F(KeyQueue, DeferredKeyIsTakenOnlyOnceTheRefreshIsDispatched) {
  session_queue_key_deferred(65);
  // This key is ready at once but stands behind the deferred one, so it must not overtake it.
  session_queue_key(66);
  EXPECT_EQ(queued(), (Entries{{65, 0, 0}, {66, 0, R}}));
  MSG m;
  // PM_NOREMOVE leaves the refresh in the message queue, where the read below has to find and
  // dispatch it.
  ASSERT_TRUE(PeekMessageW(&m, refresh_window, WM_AP_SESSION, WM_AP_SESSION, PM_NOREMOVE));
  // Even a read that does not wait pumps until the head is ready: the
  // refresh comes first, then the key, then the one behind it.
  EXPECT_EQ(session_read_key(nullptr, 0), 65);
  EXPECT_FALSE(PeekMessageW(&m, refresh_window, WM_AP_SESSION, WM_AP_SESSION, PM_NOREMOVE));
  EXPECT_EQ(session_read_key(nullptr, 1), 66);
}

// The channel's own window carries the request, and its procedure makes the
// key ready; before that window exists (or after it is gone) the request
// fails, and a deferred key is refused rather than left waiting for ever.
TEST_F(KeyQueue, DeferredKeyThroughTheChannelsOwnWindow) {
  session_set_refresh_post(post_session_refresh);
  ASSERT_EQ(chan_own_window(), nullptr);
  EXPECT_EQ(post_session_refresh(), 0);
  const uint64_t beeps = winapi_beep_count();
  session_queue_key_deferred(65);
  EXPECT_EQ(key_queue.count, 0u) << "a key nothing would ever make ready";
  EXPECT_EQ(winapi_beep_count(), beeps + 1);
  // The seen flag is set although the key was refused.
  EXPECT_EQ(session_key_seen(), 1);

  // The hook is cleared first, so the deferred key accepted below proves that registering the
  // class installed it again.
  session_set_refresh_post(nullptr);
  ASSERT_EQ(chan_register_class(nullptr), 1);  // installs post_session_refresh
  session_queue_key_deferred(66);
  EXPECT_EQ(queued(), (Entries{{66, 0, 0}}));
  EXPECT_EQ(session_read_key(nullptr, 1), 66);
  chan_destroy_window();  // and its liveness timer with it
  EXPECT_EQ(post_session_refresh(), 0);
}

TEST_F(KeyQueue, KeyEventWithCtrlQueuesTheChordThenTheDeferredKey) {
  winapi_set_key_state(VK_CONTROL, 0x80);
  session_key_event(VK_CONTROL);
  EXPECT_EQ(key_queue.count, 0u);
  session_key_event(65);
  // The chord entry is ready immediately, while the key behind it waits for its refresh. That is
  // why the second read below has to pump.
  EXPECT_EQ(queued(), (Entries{{2, -1, R}, {65, 0, 0}}));
  int32_t code = 0, modifier = 0;
  EXPECT_EQ(session_read_key_ex(nullptr, 1, &code, &modifier), 2);
  EXPECT_EQ(modifier, -1);
  EXPECT_EQ(session_read_key(nullptr, 1), 65);
  // Without a modifier down only the key is queued.
  winapi_clear_key_state();
  // Clearing the table alone does not change the recorded modifiers. This event makes the session
  // read them again.
  session_key_event(VK_CONTROL);
  session_key_event(66);
  EXPECT_EQ(queued(), (Entries{{66, 0, 0}}));
}

// ---- modifiers ----

TEST_F(KeyQueue, ModifiersFromTheKeyStateTable) {
  struct Row {
    int vk;
    BYTE state;
    uint32_t bits;
  };
  // Shift, Ctrl and Alt count by the high bit of the state byte, which means down. The lock keys
  // count by the low bit, which means toggled on. The rows giving 0 set the wrong bit for their
  // key.
  const Row rows[] = {
      {VK_SHIFT, 0x80, kModShift},       {VK_SHIFT, 0x01, 0},  // toggled, not down
      {VK_CONTROL, 0x80, kModCtrl},      {VK_MENU, 0x80, kModAlt},
      {VK_CAPITAL, 0x01, kModCapsLock},  {VK_CAPITAL, 0x80, 0},  // down, not on
      {VK_NUMLOCK, 0x01, kModNumLock},   {VK_SCROLL, 0x01, kModScrollLock},
  };
  for (const Row& row : rows) {
    winapi_clear_key_state();
    // The value is overwritten for each row, so bits found by the previous row cannot leak into
    // the next.
    session_modifiers = 0x100;  // bits above 5 are kept
    winapi_set_key_state(row.vk, row.state);
    session_read_modifiers();
    EXPECT_EQ(session_modifiers, 0x100 | row.bits) << row.vk << " " << int(row.state);
    EXPECT_EQ(session_caps_lock_told(), row.bits == kModCapsLock ? 1 : 0) << row.vk;
  }
}

TEST_F(KeyQueue, KeyEventsAndReleasesOfModifierAndLockKeys) {
  // Static, because a lambda without captures can still reach it. It then outlives the test, hence
  // the clear when the test is run again.
  static std::vector<int> told;
  told.clear();
  session_set_caps_lock_sink([](int on) { told.push_back(on); });
  winapi_set_key_state(VK_CAPITAL, 0x01);
  session_key_event(VK_CAPITAL);
  EXPECT_EQ(session_modifiers, kModCapsLock);
  winapi_set_key_state(VK_SHIFT, 0x80);
  // Shift is already down in the table, so a read here would add kModShift and fail the next
  // check.
  session_key_up(65);  // not a modifier: nothing is read
  EXPECT_EQ(session_modifiers, kModCapsLock);
  session_key_up(VK_SHIFT);
  EXPECT_EQ(session_modifiers, kModCapsLock | kModShift);
  winapi_set_key_state(VK_CAPITAL, 0);
  session_key_event(VK_SHIFT);
  // The 1 comes from the Caps Lock event and the 0 from the Shift event after the lock went off.
  // The release of Shift in between read the modifiers but added no entry.
  EXPECT_EQ(told, (std::vector<int>{1, 0})) << "each modifier event tells the Caps Lock state";
  EXPECT_EQ(key_queue.count, 0u);
  EXPECT_EQ(session_key_seen(), 0) << "modifier events queue nothing";
  session_set_caps_lock_sink(nullptr);
}

// ---- waits ----

TEST_F(KeyQueue, WaitingReadIsServedByAWindowProcedure) {
  HWND w = make_window(640, 400);
  // The queue is empty when the read starts, so it can return only if it dispatches the posted
  // message and then looks at the queue again.
  on_message = [](UINT) { session_queue_key(77); };
  ASSERT_TRUE(PostMessageW(w, WM_USER + 1, 0, 0));
  EXPECT_EQ(session_read_key(nullptr, 1), 77);
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1}));
}

TEST_F(KeyQueue, MinusOneHoldsAWaitingReadUntilSomethingRemovesIt) {
  HWND w = make_window(640, 400);
  fill({{-1, 0, R}});
  on_message = [](UINT msg) {
    if (msg == WM_USER + 1) return;  // a message that changes nothing: the read keeps waiting
    // The -1 is the only entry, and a plain read never takes it. Removing it before queuing 78
    // puts the new key at the head, which ends the wait.
    session_drop_key();
    session_queue_key(78);
  };
  ASSERT_TRUE(PostMessageW(w, WM_USER + 1, 0, 0));
  ASSERT_TRUE(PostMessageW(w, WM_USER + 2, 0, 0));
  EXPECT_EQ(session_read_key(nullptr, 1), 78);
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
}

TEST_F(KeyQueue, WaitingReadPlacesTheCaretOnASessionWindowWithTheFocus) {
  HWND w = make_window(640, 400);
  session_install(SessionSetup{w, nullptr, 8, 16, 0});
  session_cursor_row = 3;
  session_cursor_col = 5;
  ASSERT_TRUE(CreateCaret(w, nullptr, 8, 2));
  SetFocus(w);
  on_message = [](UINT) { session_queue_key(79); };
  ASSERT_TRUE(PostMessageW(w, WM_USER + 1, 0, 0));
  EXPECT_EQ(session_read_key(nullptr, 1), 79);
  // Column 5 times the cell width of 8 gives 40. Row 3 ends at 4 * 16 = 64, and the caret is 2
  // high, so its top is at 62.
  EXPECT_EQ(winapi_caret().position.x, 40);
  EXPECT_EQ(winapi_caret().position.y, 4 * 16 - 2) << "underline caret at the bottom of the cell";
  SetFocus(nullptr);
  DestroyCaret();
}

TEST_F(KeyQueue, InterruptDuringAWaitLeavesItWith1007) {
  HWND w = make_window(10, 10);
  on_message = [](UINT) { interrupt_request(); };
  ASSERT_TRUE(PostMessageW(w, WM_USER + 1, 0, 0));
  EXPECT_EQ(raised([] { session_read_key(nullptr, 1); }), 1007);
  EXPECT_EQ(key_queue.count, 0u);
}

TEST_F(KeyQueue, WaitUntilPumpsBetweenCalls) {
  HWND w = make_window(10, 10);
  static int answer;
  // Assigned apart from the declaration, since a static initializer would run only once. The -1
  // keeps the wait going until the handler stores 5.
  answer = -1;
  on_message = [](UINT msg) { answer = int(msg - WM_USER); };
  ASSERT_TRUE(PostMessageW(w, WM_USER + 5, 0, 0));
  EXPECT_EQ(session_wait_until([] { return answer; }), 5);
}

TEST_F(KeyQueue, DrainInputDispatchesWhatIsWaitingAndNothingMore) {
  HWND w = make_window(10, 10);
  EXPECT_EQ(session_input_pending(), 0);
  EXPECT_EQ(session_drain_input(1), 0);
  for (UINT i = 1; i <= 3; ++i) ASSERT_TRUE(PostMessageW(w, WM_USER + i, 0, 0));
  EXPECT_NE(session_input_pending(), 0);
  // The result is 0 here as it was with nothing waiting, so the dispatched messages are checked
  // through seen, in posting order.
  EXPECT_EQ(session_drain_input(1), 0);
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3}));
  EXPECT_EQ(session_input_pending(), 0);
}

}  // namespace
