// Synchronisation threads and calls from .NET into the interpreter, with the
// test host's stand-in interpreter thread: call-ins 61 and 62, the requests a
// synchronisation thread serves (reply code, outputs, releases of net_done),
// callbacks served both ways (through PerformRequest, and on the interpreter
// thread with nested requests on the calling .NET thread), the failure
// messages, and the ends of a synchronisation thread.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bridge/callin_ids.h"
#include "bridge/native/net_from_apl.h"
#include "bridge/thread_map.h"
#include "hosts/bridge_host/interpreter_thread.h"
#include "hosts/bridge_host/test_host.h"
#include "tests/bridge/bridge_fixture.h"

namespace {

using bridge_host::CallbackScript;
using bridge_host::CallbackSeen;
using bridge_host::InterpreterThread;
using bridge_host::NestedRequest;
using bridge_host::TestHost;
using bridge_test::exports;
using bridge_test::fixture;

// Units from 0x80 up turn into a question mark, one per UTF-16 unit, so a character stored as a
// surrogate pair shows as two. That keeps results comparable with plain literals; a test that must
// match exact units compares the u16string itself instead.
std::string narrow(const std::u16string& s) {
  std::string r;
  for (char16_t c : s) r.push_back(c < 0x80 ? char(c) : '?');
  return r;
}

// Gets the text form of how the last fixture call ended. The fixture fills a zeroed buffer of 1024
// units and its return value is taken as the number of units written, so substr drops the zero
// padding: for a callback that answered null, 7 units remain and the text is "ok:null".
std::string outcome() {
  std::u16string buffer(1024, u'\0');
  int64_t n = fixture("SyncFixtures::Outcome", {reinterpret_cast<int64_t>(buffer.data()), int64_t(buffer.size())});
  return narrow(buffer.substr(0, size_t(n)));
}

// Passes only the address, as fixtures take int64_t arguments. The string has to stay alive and
// unchanged for as long as the managed side may read it, which is why the callers keep names in
// local variables instead of passing temporaries.
int64_t ptr(const std::u16string& s) { return reinterpret_cast<int64_t>(s.c_str()); }

// Makes an Int32 block of rank 0 holding one item, the shape that show() prints as "i 42". Whoever
// receives the block has to see to its release; the request table below does so through
// value.block.
Pocket* int_scalar(TestHost& h, int32_t v) {
  Pocket* p = h.new_array(ET_INT32, 0, 1);
  *static_cast<int32_t*>(arraystart(p)) = v;
  return p;
}

Pocket* text(TestHost& h, const std::u16string& s) { return h.new_char_vector(s.data(), int64_t(s.size())); }

// The value is a function and not a finished block because the case tables are built without a
// host; the block is made once a host is at hand to allocate it. Left null, the script ends
// without supplying a result.
CallbackScript ends(CallbackScript::End end, std::function<Pocket*(TestHost&)> value = nullptr) {
  CallbackScript s;
  s.end = end;
  s.value = std::move(value);
  return s;
}

// Script for a callback that the interpreter reports as failed. The status picks the exception the
// caller gets: -1 is a missing function, -2 an object out of scope, and other values such as 3 or
// 7 give the generic runtime error.
CallbackScript failed(int32_t status) {
  CallbackScript s;
  s.end = CallbackScript::kFailed29;
  s.status = status;
  return s;
}

class SyncThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    table = exports().init(host.interfaces(), nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    s = host.interfaces();
    // The number 26 is 1A in hexadecimal, and the thread name test expects exactly those digits at
    // the end of the name. Changing it here means changing that expectation too.
    interp = std::make_unique<InterpreterThread>(host, table, 26);
  }
  void TearDown() override {
    // A test that already ended its thread leaves sync_handle at 0, so nothing is aborted twice.
    // The interpreter thread is then destroyed before the host's local depth and problems are
    // read, so that what it does while ending is still counted.
    if (interp->map()->sync_handle != 0) interp->abort_net_thread(1);
    interp.reset();
    EXPECT_EQ(host.local_depth(), 0u);
    for (const auto& p : host.problems()) ADD_FAILURE() << p;
  }
  // A synchronisation thread that has finished starting (it answered a
  // request), so its OS id, table and delegates are in the record.
  void start_sync_thread() {
    ASSERT_EQ(interp->create_net_thread(), 1);
    ASSERT_NE(interp->map()->sync_handle, 0);
    // Target 0 makes this a request with no object to release, so its only effect is the reply.
    // Getting TM_DESTROY + 1 back proves that the loop has read a code and answered it; the next
    // requests can rely on a running thread.
    ASSERT_EQ(interp->post(TM_DESTROY, [](ThreadMap& m) { m.target = 0; }, TM_DESTROY + 1), TM_DESTROY + 1);
  }
  int64_t skelvro() const { return reinterpret_cast<int64_t>(s); }
  int64_t tbl() const { return reinterpret_cast<int64_t>(table); }

  TestHost host;
  void* table = nullptr;
  sKelvroInterfaces* s = nullptr;
  // Declared after host, so it is destroyed before the host it works on even where TearDown did
  // not reset it.
  std::unique_ptr<InterpreterThread> interp;
};

// The thread registers one table of its own, so the host's registrations grow by exactly one and
// the pointer in the record differs from the table that init returned. The name ends in the
// interpreter thread's number in hexadecimal.
TEST_F(SyncThreads, CreateGivesANamedThreadWithItsOwnCallInTable) {
  size_t before = host.registrations().size();
  start_sync_thread();
  ThreadMap* m = interp->map();
  EXPECT_NE(m->os_thread, 0u);
  EXPECT_NE(m->callins, nullptr);
  EXPECT_NE(m->callins, table);
  EXPECT_NE(m->delegates, 0);
  EXPECT_EQ(host.registrations().size(), before + 1);
  std::u16string name(64, u'\0');
  int64_t n = fixture("SyncFixtures::ThreadName", {m->sync_handle, reinterpret_cast<int64_t>(name.data()), 64});
  EXPECT_EQ(narrow(name.substr(0, size_t(n))), "KelvroSyncThread#1A");
}

// What a result block holds: "i 5" (integer scalar), "t abc" (text),
// "n3" (nested of three items), "-" (none), "?" (anything else).
std::string show(const Pocket* p) {
  if (p == nullptr) return "-";
  // Only the first dimension is printed, so a nested vector of three items gives "n3" whatever the
  // items hold.
  if (pocket_type(p) == ET_NESTED) return "n" + std::to_string(pocket_dims(p)[0]);
  if (pocket_type(p) == ET_INT32 && pocket_rank(p) == 0) return "i " + std::to_string(*static_cast<const int32_t*>(arraystart(p)));
  // Text may come back in 8-bit or 16-bit units. Both forms print with the same "t " prefix, so an
  // expectation such as "t target" does not depend on the width chosen for the block.
  if (pocket_rank(p) == 1 && pocket_type(p) == ET_CHAR8) {
    const char* c = static_cast<const char*>(arraystart(p));
    return "t " + std::string(c, c + pocket_dims(p)[0]);
  }
  if (pocket_rank(p) == 1 && pocket_type(p) == ET_CHAR16)
    return "t " + narrow(std::u16string(static_cast<const char16_t*>(arraystart(p)), pocket_dims(p)[0]));
  // Reached for example by an Int32 vector, which has the right type but rank 1; it then fails the
  // comparison visibly instead of being read as a scalar.
  return "?";
}

// Each served request: the code found afterwards, what its worker left at
// 72, 112, 180 and in the call record, and no stray release of net_done.
TEST_F(SyncThreads, RequestsAreServedWithTheirReplies) {
  start_sync_thread();
  // One record serves all two-phase cases. The thread map holds a plain pointer to it while a
  // request is served, so it lives outside the loop and is reset for each case.
  tagNET_FROM_APL record{};
  const int64_t target = fixture("SyncFixtures::NewTarget");
  const int64_t type = fixture("SyncFixtures::TargetType");
  const int64_t fields = fixture("SyncFixtures::FieldList");
  const int64_t properties = fixture("SyncFixtures::PropertyList");
  // Set by the effect of the case that creates the enumerator and read by the fill of the case
  // after it. Both capture it by reference, so the later case sees the handle; moving the two
  // apart or swapping them would send a target of 0.
  int64_t made_enumerator = 0;
  // The returned function runs long after two_phase has returned, so the two parameters are
  // captured by value. The record and the target belong to the test body and outlive the cases, so
  // references are enough for them.
  auto two_phase = [&](int64_t candidates, int64_t arguments) {
    return [&, candidates, arguments](ThreadMap& m) {
      record = tagNET_FROM_APL{};
      record.target = target;
      record.candidates = candidates;
      record.arguments = arguments;
      record.thread_map = &m;
      m.call = &record;
    };
  };
  // The cases depend on their order because they share one target object. The field reads 5 before
  // it is written as 42; the property reads 7, is written as 9, is read as 9 through its accessor
  // and is then set to 11. A new case that changes the target must fit into this sequence.
  struct Case {
    const char* what;
    // The reply is usually the request code plus one, but not by rule: the property set accessor
    // answers with the property get's reply, and a callback result answers TM_CALLBACK_DONE. That
    // is why it is a column of its own.
    int32_t code, reply;
    std::function<void(ThreadMap&)> fill;
    std::string at72;      // show() of the block at 72
    int64_t at112;         // TakeInt of the handle at 112 (0: none there)
    // The value 90 also tells the loop to look for an exception handle; with another value the
    // exception field is not examined.
    int32_t at180;
    int64_t record_result;  // TakeInt of record 24 (0: no record or none)
    std::function<bool()> effect;  // what the request changed, when it changes something
    int64_t error;                 // at record 64
  } cases[] = {
      {"destroy of no handle", TM_DESTROY, TM_DESTROY + 1, [](ThreadMap& m) { m.target = 0; }, "-", 0, 0, 0, nullptr, 0},
      {"field read", TM_GET_FIELD, TM_GET_FIELD + 1, [&](ThreadMap& m) { m.target = target; m.members = fields; },
       "i 5", 0, 0, 0, nullptr, 0},
      {"field read of an instance field without a target: the exception at 128, 90 at 180", TM_GET_FIELD,
       TM_GET_FIELD + 1, [&](ThreadMap& m) { m.target = 0; m.members = fields; }, "-", 0, 90, 0, nullptr, 0},
      {"field write", TM_SET_FIELD, TM_SET_FIELD + 1,
       [&](ThreadMap& m) { m.target = target; m.members = fields; m.value.block = int_scalar(host, 42); }, "-", 0, 0, 0,
       [&] { return fixture("SyncFixtures::TargetField", {target}) == 42; }, 0},
      {"property read", TM_GET_PROPERTY, TM_GET_PROPERTY + 1,
       [&](ThreadMap& m) { m.target = target; m.members = properties; }, "-", 7, 0, 0, nullptr, 0},
      {"property write", TM_SET_PROPERTY, TM_SET_PROPERTY + 1,
       [&](ThreadMap& m) { m.target = target; m.members = properties; m.value.block = int_scalar(host, 9); }, "-", 0,
       0, 0, [&] { return fixture("SyncFixtures::TargetProp", {target}) == 9; }, 0},
      {"new object of a type", TM_NEW_OBJECT, TM_NEW_OBJECT + 1,
       [&](ThreadMap& m) { m.instance = 0; m.name = nullptr; m.parameter = type; }, "-", -2, 0, 0, nullptr, 0},
      {"text of an object", TM_TO_STRING, TM_TO_STRING + 1, [&](ThreadMap& m) { m.target = target; m.parameter = 0; },
       "t target", 0, 0, 0, nullptr, 0},
      {"base constructor on an object", TM_BASE_CONSTRUCTOR, TM_BASE_CONSTRUCTOR + 1,
       [&](ThreadMap& m) { m.target = target; m.members = type; }, "-", 0, 0, 0, nullptr, 0},
      {"OLE request without a record: E_FAIL", TM_OLE, TM_OLE + 1, [](ThreadMap& m) { m.parameter = 0; }, "-", 0,
       int32_t(0x80004005), 0, nullptr, 0},
      {"enumerator of an enumerable object", TM_ENUMERATOR_CREATE, TM_ENUMERATOR_CREATE + 1,
       [&](ThreadMap& m) { m.target = target; }, "-", 0, 0, 0,
       [&] { made_enumerator = interp->map()->result_object; return made_enumerator != 0; }, 0},
      {"all elements of that enumerator", TM_ENUMERATOR_ALL, TM_ENUMERATOR_ALL + 1,
       [&](ThreadMap& m) { m.target = made_enumerator; }, "n3", 0, 3, 0, nullptr, 0},
      {"method call", TM_INVOKE_METHOD, TM_INVOKE_METHOD + 1,
       two_phase(fixture("SyncFixtures::AnswerList"), fixture("SyncFixtures::NoArguments")), "-", 0, 0, 42, nullptr, 0},
      {"property get accessor", TM_INVOKE_PROPERTY, TM_INVOKE_PROPERTY + 1,
       two_phase(fixture("SyncFixtures::GetterList"), fixture("SyncFixtures::NoArguments")), "-", 0, 0, 9, nullptr, 0},
      {"property set accessor replies 36 too", TM_INVOKE_PROPERTY_SET, TM_INVOKE_PROPERTY + 1,
       two_phase(fixture("SyncFixtures::SetterList"), fixture("SyncFixtures::OneArgument", {11})), "-", 0, 0, 0,
       [&] { return fixture("SyncFixtures::TargetProp", {target}) == 11; }, 0},
      {"event raise without a method: the exception goes to the interpreter", TM_CALL_EVENT, TM_CALL_EVENT + 1,
       two_phase(0, 0), "-", 0, 0, 0, nullptr, 90},
      {"a callback's result with none waiting", TM_CALLBACK_RESULT, TM_CALLBACK_DONE, nullptr, "-", 0, 0, 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    // Reset even for requests without a record, so that done, error and result from an earlier
    // two-phase case cannot satisfy a later one.
    record = tagNET_FROM_APL{};
    // The outputs are cleared before fill runs, so a value found afterwards was left by this
    // request, and fill can still set call and value.block. Target, members and parameter are not
    // cleared: each fill has to set the inputs its request reads.
    int32_t found = interp->post(c.code, [&](ThreadMap& m) {
      m.call = nullptr;
      m.value.block = nullptr;
      m.result.block = nullptr;
      m.result_code = 0;
      m.result_object = 0;
      m.exception = 0;
      if (c.fill) c.fill(m);
    }, c.reply);
    ThreadMap* m = interp->map();
    EXPECT_EQ(found, c.reply) << c.what;
    EXPECT_EQ(show(m->result.block), c.at72) << c.what;
    EXPECT_EQ(m->result_code, c.at180) << c.what;
    // Runs after the reply, when the change is complete, and before the record is reused. The
    // enumerator case picks up its handle here; its at112 column is 0, so the handle is not passed
    // to TakeInt before the next case needs it.
    if (c.effect) {
      EXPECT_TRUE(c.effect()) << c.what;
    }
    if (c.at112 != 0) {
      EXPECT_EQ(fixture("SyncFixtures::TakeInt", {m->result_object}), c.at112) << c.what;
    }
    if (c.at180 == 90) {
      EXPECT_EQ(fixture("SyncFixtures::TakeInt", {m->exception}), -4) << c.what;
    }
    // Only the two-phase cases set call, so this pointer decides whether the record is checked.
    // Done must be 1 even for the event raise that fails: the error 90 is reported in the record,
    // and the reply code stays the normal one.
    if (m->call != nullptr) {
      EXPECT_EQ(record.done, 1) << c.what;
      EXPECT_EQ(record.error, c.error) << c.what;
      EXPECT_EQ(record.aborted, 0) << c.what;
      if (c.record_result != 0) {
        EXPECT_EQ(fixture("SyncFixtures::TakeInt", {record.result}), c.record_result) << c.what;
      }
    }
    // Both the block sent in and the block sent back are released by the test. Clearing the
    // pointers afterwards keeps a released block out of the next request.
    if (m->value.block != nullptr) host.release(m->value.block);
    if (m->result.block != nullptr) host.release(m->result.block);
    m->value.block = m->result.block = nullptr;
    m->call = nullptr;
    // The post has already used the one release that announced the reply. A count above 0 would
    // mean a second release, which would wake the next wait before its reply is there.
    EXPECT_EQ(interp->net_done_count(), 0) << c.what;
    EXPECT_EQ(interp->net_wait_count(), 0) << c.what;
  }
  for (int64_t h : {target, type, fields, properties, made_enumerator}) fixture("SyncFixtures::TakeInt", {h});
}

TEST_F(SyncThreads, StackSectionWritesItsBlockAndReplyWithoutRelease) {
  start_sync_thread();
  int32_t found = interp->post(TM_STACK_SECTION, [](ThreadMap& m) { m.parameter = -1; }, TM_STACK_SECTION + 1);
  EXPECT_EQ(found, TM_STACK_SECTION + 1);
  Pocket* block = interp->map()->result.block;
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(pocket_type(block), ET_NESTED);
  bool start_sync_seen = false;
  // Each item is a vector of 16-bit units whose length is its first dimension. The text is built
  // from pointer and length, without relying on a terminating zero.
  for (uint64_t i = 0; i < pocket_dims(block)[0]; ++i) {
    const Pocket* item = array_items(block)[i];
    std::u16string units(static_cast<const char16_t*>(arraystart(item)), pocket_dims(item)[0]);
    start_sync_seen = start_sync_seen || units == u"ThreadSync.StartSync";
  }
  // The section above the innermost call into the interpreter is cut at
  // the thread's start frame, which is removed with the frames before it.
  EXPECT_FALSE(start_sync_seen);
  host.release(block);
  interp->map()->result.block = nullptr;
  EXPECT_EQ(interp->net_done_count(), 0);
}

TEST_F(SyncThreads, AnUnlistedCodeLeavesTheRecordAndTheThreadWaiting) {
  start_sync_thread();
  // Expects 100 as the reply but finds 99 still in place, with the result code 5 that fill wrote.
  // The thread therefore neither answered nor touched the outputs, and it did not release net_done
  // either.
  int32_t found = interp->post(99, [](ThreadMap& m) { m.result_code = 5; }, 100, 300, true);
  EXPECT_EQ(found, 99);
  EXPECT_EQ(interp->map()->result_code, 5);
  EXPECT_EQ(interp->net_done_count(), 0);
  // Still serving.
  interp->map()->result_code = 0;
  // An ordinary request straight afterwards shows that the unknown code did not end the loop.
  EXPECT_EQ(interp->post(TM_DESTROY, [](ThreadMap& m) { m.target = 0; }, TM_DESTROY + 1), TM_DESTROY + 1);
}

// Releasing the handle through the request must also dispose the object behind it: the dispose
// count rises by exactly one, and the handle is no longer known to the table.
TEST_F(SyncThreads, DestroyDisposesTheObject) {
  start_sync_thread();
  int64_t before = fixture("DisposeCount");
  int64_t h = fixture("NewCounter");
  EXPECT_EQ(interp->post(TM_DESTROY, [h](ThreadMap& m) { m.target = h; }, TM_DESTROY + 1), TM_DESTROY + 1);
  EXPECT_EQ(fixture("DisposeCount"), before + 1);
  EXPECT_EQ(exports().init != nullptr, true);
  using InUse = int32_t (*)(int64_t);
  // Calls the table entry by its position, treating the table as an array of function pointers.
  // The answer -1 means that the handle is not in use, where a live handle gives 1.
  EXPECT_EQ(reinterpret_cast<InUse>(static_cast<void**>(table)[36])(h), -1);
}

TEST_F(SyncThreads, AFailedCallbackOnTheThreadsOwnLoopIsWrittenAndTheLoopGoesOn) {
  start_sync_thread();
  ThreadMap* m = interp->map();
  // Sent without waiting, because this code gets no reply of its own; a post would wait for one.
  // The status going back to 0 is the only sign that the loop has read the request, so the test
  // polls it for up to 10000 steps of a millisecond.
  interp->send(TM_CALLBACK_FAILED, [](ThreadMap& r) { r.status = -1; });
  // The loop resets the status when it reads the request.
  for (int i = 0; i < 10000 && __atomic_load_n(&m->status, __ATOMIC_ACQUIRE) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(interp->post(TM_DESTROY, [](ThreadMap& r) { r.target = 0; }, TM_DESTROY + 1), TM_DESTROY + 1);
  EXPECT_EQ(m->status, 0);
  bool written = false;
  // No caller is waiting for this failure, so it can only be seen as an error line of the host.
  // The text is searched for, not compared whole, because other text may surround it.
  for (const auto& l : host.lines())
    written = written || (l.kind == 'E' && narrow(l.text).find("MissingMethodException: Method not found: ") != std::string::npos);
  EXPECT_TRUE(written);
}

// ---- callbacks: .NET calls into the interpreter ----

struct CallbackCase {
  const char* what;
  CallbackScript script;
  int64_t result_type;  // 0 none, 1 Int32, 2 String
  // The text that outcome() must give: "ok:" with type and value, "ok:null", or the exception type
  // followed by its message.
  std::string expect;
};

// Expectations for callbacks that go through PerformRequest. They differ on purpose from the list
// for the interpreter thread: the missing function message has no colon before the name here, and
// status -2 without a result type gives null here but an exception there. The two lists cannot be
// merged.
std::vector<CallbackCase> performed_cases() {
  return {
      {"result by 42, converted", ends(CallbackScript::kResult42, [](TestHost& h) { return int_scalar(h, 42); }), 1,
       "ok:System.Int32:42"},
      {"result by 3, no result type", ends(CallbackScript::kResult3, [](TestHost& h) { return int_scalar(h, 42); }), 0,
       "ok:System.Int32:42"},
      {"text result", ends(CallbackScript::kResult3, [](TestHost& h) { return text(h, u"abc"); }), 2,
       "ok:System.String:abc"},
      {"exception from 128", [] { auto s = ends(CallbackScript::kException); s.exception_message = u"boom"; return s; }(),
       1, "System.Exception: boom"},
      {"missing function", failed(-1), 1, "System.MissingMethodException: Method not found Fn"},
      {"out of scope", failed(-2), 1, "System.Exception: Attempt to use object out of scope"},
      {"out of scope without a result type: the rule keeps it quiet", failed(-2), 0, "ok:null"},
      {"another status is a failure, not a success", failed(7), 1, "System.Exception: Generic Kelvro APL runtime error: Fn"},
      {"no record from PostRequest", ends(CallbackScript::kNoRecord), 1,
       "System.Exception: Generic Kelvro APL runtime error: Fn"},
  };
}

// Runs each script through PerformRequest and checks both ends: what the .NET caller gets, and
// what the interpreter was shown. Each call must add exactly one entry to seen(), so the last
// entry belongs to the case at hand.
TEST_F(SyncThreads, CallbacksThroughPerformRequest) {
  host.perform_callbacks(true);
  std::u16string name = u"Fn", property = u"";
  for (CallbackCase& c : performed_cases()) {
    size_t before = interp->seen().size();
    interp->script(c.script);
    fixture("SyncFixtures::Call", {skelvro(), tbl(), ptr(name), 0, c.result_type});
    EXPECT_EQ(outcome(), c.expect) << c.what;
    auto seen = interp->seen();
    ASSERT_EQ(seen.size(), before + 1) << c.what;
    const CallbackSeen& r = seen.back();
    EXPECT_EQ(r.code, TM_CALL);
    EXPECT_EQ(narrow(r.name), "Fn");
    EXPECT_TRUE(r.has_property) << "an empty property text when none";
    EXPECT_EQ(narrow(r.property), "");
    // The test passes neither 7 nor 3; both numbers are set behind the fixture call. They show
    // that instance and class number reach the interpreter each in its own place.
    EXPECT_EQ(r.instance, 7);
    EXPECT_EQ(r.class_number, 3);
    EXPECT_EQ(r.table, table);
    EXPECT_NE(r.arguments, 0);
  }
}

TEST_F(SyncThreads, FieldAccessThroughPerformRequestReadsTheResultAt112) {
  host.perform_callbacks(true);
  std::u16string name = u"Field";
  interp->script(ends(CallbackScript::kResult3, [](TestHost& h) { return int_scalar(h, 9); }));
  fixture("SyncFixtures::AccessField", {skelvro(), tbl(), ptr(name), 1});
  EXPECT_EQ(outcome(), "ok:System.Int32:9");
  auto seen = interp->seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().code, TM_ACCESS_FIELD);
  // A field access carries no property text at all, unlike a method call, which carries an empty
  // one when there is none.
  EXPECT_FALSE(seen.back().has_property);
}

// Checks the limit from both sides: 255 units arrive unchanged, 256 are refused before anything is
// posted, so seen() stays at one entry. The last call has a name that fits and a property that is
// too long, which shows that the limit holds for both texts.
TEST_F(SyncThreads, NamesOf255UnitsPassAndLongerAreRefused) {
  host.perform_callbacks(true);
  std::u16string fits(255, u'a'), too_long(256, u'a');
  interp->script(ends(CallbackScript::kResult42, [](TestHost& h) { return int_scalar(h, 1); }));
  fixture("SyncFixtures::Call", {skelvro(), tbl(), ptr(fits), 0, 1});
  EXPECT_EQ(outcome(), "ok:System.Int32:1");
  ASSERT_EQ(interp->seen().size(), 1u);
  EXPECT_EQ(interp->seen()[0].name, fits);
  fixture("SyncFixtures::Call", {skelvro(), tbl(), ptr(too_long), 0, 1});
  // rfind with position 0 is a test for a prefix: only the exception type is fixed, the message
  // after it may vary.
  EXPECT_EQ(outcome().rfind("System.ArgumentException: ", 0), 0u) << outcome();
  EXPECT_EQ(interp->seen().size(), 1u) << "a refused name is not posted";
  fixture("SyncFixtures::Call", {skelvro(), tbl(), ptr(fits), ptr(too_long), 1});
  EXPECT_EQ(outcome().rfind("System.ArgumentException: ", 0), 0u) << outcome();
}

// Expectations for callbacks served on the interpreter thread itself. An exception script with an
// empty message stands for a failure with nothing to convert, and gives the generic error naming
// the function.
std::vector<CallbackCase> on_thread_cases() {
  auto with_exception = [](std::u16string m) {
    auto s = ends(CallbackScript::kException);
    s.exception_message = std::move(m);
    return s;
  };
  return {
      {"end by 3", ends(CallbackScript::kResult3, [](TestHost& h) { return int_scalar(h, 42); }), 1, "ok:System.Int32:42"},
      {"end by 42", ends(CallbackScript::kResult42, [](TestHost& h) { return text(h, u"xy"); }), 2, "ok:System.String:xy"},
      {"exception from 128", with_exception(u"boom"), 1, "System.Exception: boom"},
      {"failed at 180 with nothing at 128", with_exception(u""), 1,
       "System.Exception: Generic Kelvro APL runtime error: Fn"},
      {"missing function", failed(-1), 1, "System.MissingMethodException: Method not found: Fn"},
      {"out of scope", failed(-2), 0, "System.Exception: Attempt to use object out of scope"},
      {"another status", failed(3), 1, "System.Exception: Generic Kelvro APL runtime error: Fn"},
      {"conversion to the result type fails", ends(CallbackScript::kResult3, [](TestHost& h) { return text(h, u"x"); }), 1,
       "KelvroBridge.KelvroNoConversionException: Cannot convert to type System.Int32"},
  };
}

// The interpreter thread serves the callback: a nested stack-section request
// runs on the calling .NET thread; code 3 is acknowledged, 42 is not.
TEST_F(SyncThreads, CallbacksOnTheInterpreterThreadWithNestedRequests) {
  host.perform_callbacks(false);
  std::u16string name = u"Fn";
  for (CallbackCase& c : on_thread_cases()) {
    // The nested request's seen function writes to this local by reference from another thread.
    // The iteration must not end before the interpreter has finished the script, which the wait in
    // seen_at_least below takes care of.
    bool nested_on_caller = false;
    NestedRequest n;
    n.code = TM_STACK_SECTION;
    n.reply = TM_STACK_SECTION + 1;
    n.fill = [](ThreadMap& m) { m.parameter = -1; };
    n.seen = [&](ThreadMap& m) {
      Pocket* b = m.result.block;
      for (uint64_t i = 0; b != nullptr && i < pocket_dims(b)[0]; ++i) {
        const Pocket* item = array_items(b)[i];
        std::u16string f(static_cast<const char16_t*>(arraystart(item)), pocket_dims(item)[0]);
        // The stack section lists the frames of the thread that served the request. Finding
        // SyncFixtures.Call among them proves that this was the thread which made the callback,
        // not some other one.
        nested_on_caller = nested_on_caller || f == u"SyncFixtures.Call";
      }
      host.release(b);
      m.result.block = nullptr;
    };
    c.script.nested.push_back(n);
    size_t before = interp->seen().size();
    interp->script(c.script);
    fixture("SyncFixtures::Call", {skelvro(), tbl(), ptr(name), 0, c.result_type});
    EXPECT_EQ(outcome(), c.expect) << c.what;
    // The call returns on this thread while the entry is kept by the interpreter thread, so the
    // entry may come a little later. Reading seen() directly could miss it.
    auto seen = interp->seen_at_least(before + 1);
    ASSERT_EQ(seen.size(), before + 1) << c.what;
    EXPECT_FALSE(seen.back().performed);
    EXPECT_EQ(seen.back().nested_replies, std::vector<int32_t>{TM_STACK_SECTION + 1}) << c.what;
    EXPECT_TRUE(nested_on_caller) << c.what;
    // An exception also ends by code 3, so it is acknowledged like a plain result. Result by 42
    // and the failed statuses expect 0 acknowledgements.
    bool ends_by_3 = c.script.end == CallbackScript::kResult3 || c.script.end == CallbackScript::kException;
    EXPECT_EQ(seen.back().acknowledged, ends_by_3 ? 1 : 0) << c.what;
    EXPECT_EQ(interp->net_wait_count(), 0) << c.what;
    EXPECT_EQ(interp->net_done_count(), 0) << c.what;
  }
}

// A synchronisation thread that calls back while serving a request gets the
// record of the interpreter thread that owns it; the interpreter serves the
// callback inside its wait for the reply.
TEST_F(SyncThreads, ASyncThreadCallingBackReachesItsOwnInterpreterThread) {
  start_sync_thread();
  std::u16string name = u"OnDispose";
  // The object calls the interpreter while it is being disposed, so the destroy request below
  // makes a callback happen in the middle of a request. The post returns only on the destroy
  // reply, after the callback has been served inside its wait.
  int64_t h = fixture("SyncFixtures::NewCallingDisposable", {skelvro(), tbl(), ptr(name), 1});
  interp->script(ends(CallbackScript::kResult3, [](TestHost& t) { return int_scalar(t, 5); }));
  EXPECT_EQ(interp->post(TM_DESTROY, [h](ThreadMap& m) { m.target = h; }, TM_DESTROY + 1), TM_DESTROY + 1);
  EXPECT_EQ(outcome(), "ok:System.Int32:5");
  auto seen = interp->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].os_thread, interp->map()->os_thread);
  EXPECT_FALSE(seen[0].performed);
  EXPECT_EQ(seen[0].acknowledged, 1);
  EXPECT_EQ(interp->net_done_count(), 0);
}

// Instance creation (5), workspace load (7) and domain unload (33) served
// on the interpreter thread: each returns on its reply with its result, and
// leaves the record idle (32) with the instance number taken out of 144.
TEST_F(SyncThreads, InstanceLoadAndUnloadRequestsLeaveTheRecordIdle) {
  // The three requests run one after another on the same record. The 4 passed in arrives as the
  // instance number and the scripted 12 comes back, so a leftover of either in the record would
  // show in the check for 0.
  host.perform_callbacks(false);
  CallbackScript instance;
  instance.instance_answer = 12;
  interp->script(instance);
  EXPECT_EQ(fixture("SyncFixtures::CreateInstance", {skelvro(), tbl(), 4}), 12);
  EXPECT_EQ(interp->map()->code, TM_IDLE);
  EXPECT_EQ(interp->map()->instance, 0);
  interp->script(CallbackScript{});
  EXPECT_EQ(fixture("SyncFixtures::Load", {skelvro(), tbl()}), 1);
  EXPECT_EQ(interp->map()->code, TM_IDLE);
  std::u16string domain = u"My Domain#1", assembly = u"exported";
  interp->script(CallbackScript{});
  fixture("SyncFixtures::Unload", {skelvro(), tbl(), ptr(domain), ptr(assembly)});
  EXPECT_EQ(interp->map()->code, TM_IDLE);
  // The interpreter thread is new for each test, so the three entries can be counted from zero and
  // checked in the order of the calls.
  auto seen = interp->seen_at_least(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].code, TM_CREATE_INSTANCE);
  EXPECT_EQ(seen[0].instance, 4);
  EXPECT_EQ(seen[1].code, TM_LOAD);
  EXPECT_EQ(seen[2].code, TM_UNLOAD_DOMAIN);
  EXPECT_EQ(narrow(seen[2].name), "My Domain#1");
  EXPECT_EQ(narrow(seen[2].second_name), "exported");
  EXPECT_EQ(interp->net_wait_count(), 0);
  EXPECT_EQ(interp->net_done_count(), 0);
}

// ---- ends of a synchronisation thread ----

TEST_F(SyncThreads, AbortOfAnIdleThreadEndsItAndKeepsItsTableWithoutTheDeleteFlag) {
  start_sync_thread();
  size_t released = host.released_tables().size();
  EXPECT_EQ(interp->abort_net_thread(0), 1);
  EXPECT_EQ(interp->map()->sync_handle, 0);
  EXPECT_EQ(host.released_tables().size(), released);
  EXPECT_EQ(interp->net_wait_count(), 0) << "the release that wakes the waiting loop is not left over";
}

TEST_F(SyncThreads, AbortWithTheDeleteFlagHandsTheTableBack) {
  start_sync_thread();
  // Read before the abort, so that the comparison does not depend on what the record holds once
  // the thread has ended.
  void* own = interp->map()->callins;
  size_t released = host.released_tables().size();
  EXPECT_EQ(interp->abort_net_thread(1), 1);
  auto tables = host.released_tables();
  ASSERT_EQ(tables.size(), released + 1);
  EXPECT_EQ(tables.back(), own);
  EXPECT_EQ(interp->map()->delegates, 0);
}

// With no thread in the record there is nothing to end, and the delete flag makes no difference to
// the answer.
TEST_F(SyncThreads, AbortWithoutAThreadAnswers0) {
  EXPECT_EQ(interp->abort_net_thread(0), 0);
  EXPECT_EQ(interp->abort_net_thread(1), 0);
}

// A thread held in native code (inside a host slot) cannot be aborted there:
// both waits pass, one WM_NULL is posted (and fails: the thread has no
// queue), and the answer is 0. Released, the thread ends.
TEST_F(SyncThreads, AbortOfAThreadHeldInNativeCodeAnswers0AfterBothWaits) {
  start_sync_thread();
  // RTLD_NOLOAD loads nothing: it gives a handle only if the library is already in the process, so
  // the counter read is the one of the running copy. It still takes a reference, which the dlclose
  // at the end gives back.
  void* lib = dlopen((bridge_test::bridge_dir() + "/netgate130-64_unicode_ap.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  auto failed_posts = reinterpret_cast<uint64_t (*)()>(dlsym(lib, "NetgateFailedThreadPosts"));
  ASSERT_NE(failed_posts, nullptr);
  uint64_t before = failed_posts();
  host.hold_new_array(true);
  interp->send(TM_STACK_SECTION, [](ThreadMap& m) { m.parameter = 0; });
  // The abort may start only once the thread is inside the slot. Earlier it could still be in its
  // waiting loop, where an abort succeeds and answers 1.
  ASSERT_TRUE(host.wait_held(10000));
  EXPECT_EQ(interp->abort_net_thread(0), 0);
  EXPECT_EQ(failed_posts(), before + 1);
  host.hold_new_array(false);
  // After the hold is lifted the thread still has to leave the slot and close its locals. TearDown
  // expects a local depth of 0, so the test waits for that here.
  for (int i = 0; i < 10000 && host.local_depth() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  dlclose(lib);
}

// A two-phase call of SyncFixtures.Block (which waits to be aborted) in
// `record`, reporting to `map`.
void fill_block_call(tagNET_FROM_APL& record, ThreadMap& map) {
  // Starts from an empty record so that done and aborted are 0 before the call. The map keeps the
  // record's address, so the caller must keep the record alive until the call has ended and then
  // clear the pointer.
  record = tagNET_FROM_APL{};
  record.candidates = fixture("SyncFixtures::BlockCandidates");
  record.arguments = fixture("SyncFixtures::NoArguments");
  record.thread_map = &map;
  map.call = &record;
}

// Polls (up to 10 s) until Block has been entered once more than `before`.
bool block_entered(int64_t before) {
  // The counter keeps rising from test to test, so it is compared with a value taken before the
  // request was posted. A fixed number would depend on which tests ran earlier.
  for (int i = 0; i < 10000; ++i) {
    if (fixture("SyncFixtures::Entered") > before) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Aborted inside a method call it serves, the thread reports 31 with the
// record marked aborted and served, wakes the interpreter once and ends.
TEST_F(SyncThreads, AbortInsideAMethodCallReports31AndReleasesOnce) {
  start_sync_thread();
  tagNET_FROM_APL record{};
  int64_t before = fixture("SyncFixtures::Entered");
  // The post blocks until a reply comes, so it runs on another thread while this one aborts. The
  // future is declared after the record and waits in its destructor, so the record outlives the
  // post even if an assertion leaves the test early.
  auto posted = std::async(std::launch::async, [&] {
    return interp->post(TM_INVOKE_METHOD, [&](ThreadMap& m) { fill_block_call(record, m); }, TM_INVOKE_METHOD + 1);
  });
  // Without this wait the abort could reach the thread before the method call began, and the test
  // would see the end of an idle thread instead.
  ASSERT_TRUE(block_entered(before));
  EXPECT_EQ(interp->abort_net_thread(0), 1);
  EXPECT_EQ(posted.get(), TM_ABORTED);
  EXPECT_EQ(interp->map()->code, TM_ABORTED);
  EXPECT_EQ(record.aborted, 1);
  EXPECT_EQ(record.done, 1);
  EXPECT_EQ(interp->net_done_count(), 0);
  EXPECT_EQ(interp->net_wait_count(), 0) << "the release that would wake a waiting loop is taken back";
  // The record is a local of this test, and TearDown still uses the map.
  interp->map()->call = nullptr;
}

// A .NET thread aborted inside a nested request of its callback: the
// interpreter's wait ends on 31 (one release, no reply after it); the abort
// is reset and the callback answers null.
TEST_F(SyncThreads, AbortInsideANestedRequestOfACallbackEndsItWith31) {
  host.perform_callbacks(false);
  tagNET_FROM_APL record{};
  CallbackScript script = ends(CallbackScript::kResult42);
  NestedRequest n;
  n.code = TM_INVOKE_METHOD;
  n.reply = TM_INVOKE_METHOD + 1;
  n.fill = [&](ThreadMap& m) { fill_block_call(record, m); };
  n.seen = [](ThreadMap& m) { m.call = nullptr; };
  script.nested.push_back(n);
  interp->script(script);
  std::u16string name = u"Fn";
  // The fixture makes the callback and aborts the calling thread once it is inside Block. Its
  // answer of 1 together with the outcome "ok:null" shows that the thread survived: the abort
  // ended the nested call and not the caller.
  ASSERT_EQ(fixture("SyncFixtures::CallAndAbortInBlock", {skelvro(), tbl(), ptr(name)}), 1);
  EXPECT_EQ(outcome(), "ok:null");
  auto seen = interp->seen_at_least(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].nested_replies, std::vector<int32_t>{TM_ABORTED});
  EXPECT_EQ(seen[0].acknowledged, 0);
  EXPECT_EQ(record.aborted, 1);
  EXPECT_EQ(record.done, 1);
  EXPECT_EQ(interp->net_wait_count(), 0);
  EXPECT_EQ(interp->net_done_count(), 0);
}

// A synchronisation thread serving a method call (21) whose method calls
// back; the interpreter serves the callback and posts a nested 21, inside
// which the thread is aborted. The interpreter then waits twice: it gets 31
// for the nested request and, after leaving the callback, 22 for the first,
// which ends the thread. The 22 must not overwrite the 31 before the
// interpreter has read it, whichever side comes first:
// - interpreter first: it reads the 31 and leaves the callback while the
//   method, back from its callback, still waits at a gate;
// - reply first: the interpreter waits for its nested reply only once the
//   method has returned and the first call's record is served (the thread is
//   at its reply), and 100 ms more.
TEST_F(SyncThreads, AbortInsideANestedRequestGives31ThenTheReplyOfTheCall) {
  host.perform_callbacks(false);
  struct Order {
    const char* what;
    bool interpreter_first;
  } orders[] = {{"interpreter first", true}, {"reply first", false}};
  for (const Order& order : orders) {
    // Each round ends its thread by the abort, so the next order needs a new one.
    start_sync_thread();
    ThreadMap* m = interp->map();
    tagNET_FROM_APL outer{}, nested{};
    // The last argument decides whether the method stops at the gate after its callback returns.
    // Only the order with the interpreter first needs that; in the other order nobody opens the
    // gate, so the method must run through.
    fixture("SyncFixtures::PrepareCallsBack", {skelvro(), tbl(), order.interpreter_first ? 1 : 0});
    int64_t returned = fixture("SyncFixtures::CallsBackReturned");
    CallbackScript script = ends(CallbackScript::kResult42);
    NestedRequest n;
    n.code = TM_INVOKE_METHOD;
    n.reply = TM_INVOKE_METHOD + 1;
    n.fill = [&](ThreadMap& r) { fill_block_call(nested, r); };
    if (!order.interpreter_first) {
      // The record's done flag shows that the first call is finished and its reply is next. The
      // further 100 ms give the thread time to write 22 over the 31 if nothing held it back; the
      // interpreter would then read the wrong code for the nested request.
      n.before_wait = [&] {
        for (int i = 0; i < 10000 && __atomic_load_n(&outer.done, __ATOMIC_ACQUIRE) == 0; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      };
    }
    script.nested.push_back(n);
    interp->script(script);
    size_t seen_before = interp->seen().size();
    int64_t entered = fixture("SyncFixtures::Entered");
    auto posted = std::async(std::launch::async, [&] {
      return interp->post(TM_INVOKE_METHOD, [&](ThreadMap& r) {
        outer.candidates = fixture("SyncFixtures::CallsBackCandidates");
        outer.arguments = fixture("SyncFixtures::NoArguments");
        outer.thread_map = &r;
        r.call = &outer;
      }, TM_INVOKE_METHOD + 1);
    });
    ASSERT_TRUE(block_entered(entered)) << order.what;
    // The abort runs on its own thread because it may not return before the served method has
    // ended. With the interpreter first, that method waits at the gate which this thread still has
    // to open.
    auto aborted = std::async(std::launch::async, [&] { return interp->abort_net_thread(0); });
    if (order.interpreter_first) {
      // The entry appears when the interpreter has left the callback, so the 31 has been read by
      // now. The outer call must still be open at this point, and only then is the gate opened.
      auto seen = interp->seen_at_least(seen_before + 1);
      ASSERT_EQ(seen.size(), seen_before + 1) << order.what;
      EXPECT_EQ(outer.done, 0) << order.what << ": the call went on before the interpreter read the 31";
      fixture("SyncFixtures::OpenGate");
    }
    // The outer call ends normally: the post gets 22, and only the nested record is marked
    // aborted. The thread still ends after that reply, as the abort's answer of 1 and the cleared
    // handle show.
    EXPECT_EQ(posted.get(), TM_INVOKE_METHOD + 1) << order.what;
    EXPECT_EQ(aborted.get(), 1) << order.what;
    auto seen = interp->seen_at_least(seen_before + 1);
    ASSERT_EQ(seen.size(), seen_before + 1) << order.what;
    EXPECT_EQ(seen.back().nested_replies, std::vector<int32_t>{TM_ABORTED}) << order.what;
    EXPECT_EQ(seen.back().acknowledged, 0) << order.what;
    EXPECT_EQ(outcome(), "ok:null") << order.what << ": the callback answers null";
    EXPECT_EQ(fixture("SyncFixtures::CallsBackReturned"), returned + 1) << order.what;
    EXPECT_EQ(nested.aborted, 1) << order.what;
    EXPECT_EQ(nested.done, 1) << order.what;
    EXPECT_EQ(outer.done, 1) << order.what;
    EXPECT_EQ(outer.aborted, 0) << order.what;
    EXPECT_EQ(m->code, TM_INVOKE_METHOD + 1) << order.what;
    EXPECT_EQ(m->sync_handle, 0) << order.what;
    EXPECT_EQ(interp->net_done_count(), 0) << order.what;
    EXPECT_EQ(interp->net_wait_count(), 0) << order.what;
    // The outer record goes out of scope with this round, so the map must not keep its address
    // into the next one.
    m->call = nullptr;
    fixture("SyncFixtures::TakeInt", {outer.result});
  }
}

}  // namespace
