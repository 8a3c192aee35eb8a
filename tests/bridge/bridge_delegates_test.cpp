// Interpreter functions as .NET delegates and event handlers, with the test
// host and its stand-in interpreter thread: the emitted target classes (the
// request each delegate shape makes, the class it shares, its name), binding
// to a method of an instance's own object, function representations through
// call-in 60, attaching, replacing, detaching and raising events (call-ins
// 11, 22, 23, 65), the raise request 39 of a synchronisation thread, and an
// event raised on a thread of its own reaching the interpreter thread.
#include <gtest/gtest.h>

#include <string>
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
using bridge_host::TestHost;
using bridge_test::entry;
using bridge_test::exports;
using bridge_test::fixture;

std::string narrow(const std::u16string& s) {
  std::string r;
  for (char16_t c : s) r.push_back(c < 0x80 ? char(c) : '?');
  return r;
}

std::string outcome() {
  std::u16string buffer(2048, u'\0');
  int64_t n = fixture("DelegateFixtures::Outcome", {reinterpret_cast<int64_t>(buffer.data()), int64_t(buffer.size())});
  return narrow(buffer.substr(0, size_t(n)));
}

std::string describe(int64_t handle) {
  fixture("DelegateFixtures::DescribeHandle", {handle});
  return outcome();
}

int64_t ptr(const std::u16string& s) { return reinterpret_cast<int64_t>(s.c_str()); }

Pocket* int_scalar(TestHost& h, int32_t v) {
  Pocket* p = h.new_array(ET_INT32, 0, 1);
  *static_cast<int32_t*>(arraystart(p)) = v;
  return p;
}

Pocket* text(TestHost& h, const std::u16string& s) { return h.new_char_vector(s.data(), int64_t(s.size())); }

// The nested argument list (int, text).
Pocket* int_and_text(TestHost& h, int32_t v, const std::u16string& s) {
  Pocket* list = h.new_array(ET_NESTED, 1, 2);
  array_items(list)[0] = int_scalar(h, v);
  array_items(list)[1] = text(h, s);
  return list;
}

CallbackScript returns(std::function<Pocket*(TestHost&)> value) {
  CallbackScript s;
  s.end = CallbackScript::kResult42;
  s.value = std::move(value);
  return s;
}

// Indexes of DelegateFixtures' delegate types.
enum Shape : int64_t {
  kNoArgs, kOneInt, kThree, kReferenceResult, kNested, kFuncIntString, kByReference, kWrongForTarget, kClash,
  kClashD, kEventHandler
};

class Delegates : public ::testing::Test {
 protected:
  void SetUp() override {
    table = exports().init(host.interfaces(), nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    interp = std::make_unique<InterpreterThread>(host, table, 26);
  }
  void TearDown() override {
    if (interp->map()->sync_handle != 0) interp->abort_net_thread(1);
    interp.reset();
    EXPECT_EQ(host.local_depth(), 0u);
    for (const auto& p : host.problems()) ADD_FAILURE() << p;
  }
  int64_t skelvro() { return reinterpret_cast<int64_t>(host.interfaces()); }
  int64_t make(Shape k, int64_t instance, int64_t klass, const std::u16string& name) {
    return fixture("DelegateFixtures::Make", {skelvro(), k, instance, klass, ptr(name)});
  }
  int64_t call_in(int k, std::vector<int64_t> a) {
    a.resize(10, 0);
    return entry(table, k)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
  }

  TestHost host;
  void* table = nullptr;
  std::unique_ptr<InterpreterThread> interp;
};

// Each shape of delegate: what the request carries while it is served (the
// arguments packed as the shape says, the result type), and what the caller
// gets back (a value unboxed, void discarded, a reference passed on, a
// by-reference parameter passing its value and getting nothing back).
TEST_F(Delegates, EachShapeForwardsItsArgumentsAndResult) {
  struct Case {
    Shape shape;
    std::function<Pocket*(TestHost&)> result;
    const char* arguments;    // the request's arguments object at 104
    const char* result_type;  // the request's expected result type at 120
    const char* returned;     // what the caller of the delegate got
  };
  const std::vector<Case> cases = {
      {kNoArgs, [](TestHost& h) { return int_scalar(h, 3); }, "null", "null", "ok:String void"},
      {kOneInt, [](TestHost& h) { return int_scalar(h, 42); }, "ok:Int32 5", "ok:Type System.Int32", "ok:Int32 42"},
      {kThree, [](TestHost& h) { return text(h, u"abc"); }, "ok:[Int32 1,String two,Double 3.5]",
       "ok:Type System.String", "ok:String abc"},
      {kReferenceResult, [](TestHost& h) { return text(h, u"ref"); }, "ok:Plain Fixture.Events.Plain",
       "ok:Type System.Object", "ok:String ref"},
      {kNested, [](TestHost& h) { return int_scalar(h, 12); }, "ok:Int32 6", "ok:Type System.Int32", "ok:Int32 12"},
      {kFuncIntString, [](TestHost& h) { return text(h, u"seven"); }, "ok:Int32 7", "ok:Type System.String",
       "ok:String seven"},
      {kByReference, nullptr, "ok:[Int32 8,null]", "null", "ok:String x=8 y=null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.shape));
    std::string arguments, result_type;
    interp->watch_performed([&](const ThreadMap& m) {
      arguments = m.arguments == 0 ? "null" : describe(m.arguments);
      result_type = m.result_type == 0 ? "null" : describe(m.result_type);
    });
    int64_t d = make(c.shape, 7, 3, u"Ns.Handler");
    ASSERT_NE(d, 0) << outcome();
    interp->script(returns(c.result));
    size_t before = interp->seen().size();
    EXPECT_EQ(fixture("DelegateFixtures::Invoke", {d}), 1);
    EXPECT_EQ(outcome(), c.returned);
    EXPECT_EQ(arguments, c.arguments);
    EXPECT_EQ(result_type, c.result_type);
    std::vector<CallbackSeen> seen = interp->seen_at_least(before + 1);
    ASSERT_EQ(seen.size(), before + 1);
    const CallbackSeen& s = seen.back();
    EXPECT_EQ(s.code, TM_CALL);
    EXPECT_TRUE(s.performed);
    EXPECT_EQ(s.instance, 7);
    EXPECT_EQ(s.class_number, 3);
    EXPECT_EQ(narrow(s.name), "Ns.Handler");
    EXPECT_TRUE(s.has_property);
    EXPECT_EQ(narrow(s.property), "");
    // Every delegate calls in with a call-in table of its own.
    ASSERT_FALSE(host.registrations().empty());
    EXPECT_EQ(s.table, host.registrations().back().table);
    EXPECT_NE(s.table, table);
  }
  interp->watch_performed(nullptr);
}

// Two delegates of one type share one emitted class; the class is named
// after the delegate type (nested and generic names too), lives in a module
// of its own in the domain's delegate assembly, and its protected Invoke
// carries the delegate's parameter names and attributes.
TEST_F(Delegates, ADelegateTypeGetsOneNamedClass) {
  struct Case {
    Shape shape;
    const char* described;
  };
  const std::vector<Case> cases = {
      {kOneInt, "ok:KelvroDelegate_Fixture_Shapes_OneInt Invoke(x) family KelvroDelegate_Fixture_Shapes_OneInt_Module "
                "Kelvro APL Delegate Assembly"},
      {kNested, "ok:KelvroDelegate_Fixture_Shapes_Outer_Nested Invoke(x) family "
                "KelvroDelegate_Fixture_Shapes_Outer_Nested_Module Kelvro APL Delegate Assembly"},
      {kFuncIntString, "ok:KelvroDelegate_System_Func`2_System_Int32_System_String_ Invoke(arg) family "
                       "KelvroDelegate_System_Func`2_System_Int32_System_String__Module Kelvro APL Delegate Assembly"},
      {kByReference, "ok:KelvroDelegate_Fixture_Shapes_ByReference Invoke(x,y/out) family "
                     "KelvroDelegate_Fixture_Shapes_ByReference_Module Kelvro APL Delegate Assembly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.shape));
    int64_t first = make(c.shape, 0, 3, u"F");
    int64_t emitted = fixture("DelegateFixtures::EmittedCount");
    int64_t second = make(c.shape, 0, 3, u"G");
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_EQ(fixture("DelegateFixtures::EmittedCount"), emitted);
    EXPECT_EQ(call_in(CI_Equality, {skelvro(), fixture("DelegateFixtures::TargetType", {first}),
                                    fixture("DelegateFixtures::TargetType", {second})}),
              1);
    fixture("DelegateFixtures::TargetClass", {first});
    EXPECT_EQ(outcome(), c.described);
  }
}

// Delegate types whose names map to one class name get classes of their own;
// each delegate then calls with its own signature.
TEST_F(Delegates, TypesWhoseNamesMapAlikeGetDistinctClasses) {
  int64_t nested = make(kClash, 0, 3, u"F");
  ASSERT_NE(nested, 0) << outcome();
  int64_t flat = make(kClashD, 0, 3, u"G");
  ASSERT_NE(flat, 0) << outcome();
  fixture("DelegateFixtures::TargetClass", {nested});
  std::string first = outcome();
  fixture("DelegateFixtures::TargetClass", {flat});
  std::string second = outcome();
  EXPECT_EQ(first.substr(0, first.find(' ')), "ok:KelvroDelegate_Fixture_Shapes_Clash_D");
  EXPECT_EQ(second.substr(0, second.find(' ')), "ok:KelvroDelegate_Fixture_Shapes_Clash_D_2");
  interp->script(returns([](TestHost& h) { return int_scalar(h, 90); }));
  EXPECT_EQ(fixture("DelegateFixtures::Invoke", {nested}), 1) << outcome();
  EXPECT_EQ(outcome(), "ok:Int32 90");
  interp->script(returns([](TestHost& h) { return text(h, u"ten!"); }));
  EXPECT_EQ(fixture("DelegateFixtures::Invoke", {flat}), 1) << outcome();
  EXPECT_EQ(outcome(), "ok:String ten!");
}

// A function of an instance that stands for a .NET object binds to the
// object's method of the same (last) name; a method that does not fit the
// delegate gives no delegate and two error lines; a name the object lacks
// forwards to the interpreter as usual.
TEST_F(Delegates, InstanceFunctionsBindToTheObjectsMethod) {
  host.set_instance_object(11, fixture("DelegateFixtures::NewTarget"));
  size_t calls = interp->seen().size();

  int64_t bound = make(kOneInt, 11, 3, u"My.Ns.Twice");
  ASSERT_NE(bound, 0) << outcome();
  EXPECT_EQ(fixture("DelegateFixtures::Invoke", {bound}), 1);
  EXPECT_EQ(outcome(), "ok:Int32 10");
  EXPECT_EQ(interp->seen().size(), calls);

  struct Bad {
    Shape shape;
    const char* function;
    const char* second_line;
  };
  const std::vector<Bad> bad = {
      {kOneInt, "Thrice", "Signature Int32 Thrice(Int32) does not match target Int32 Invoke(Int32)"},
      {kWrongForTarget, "Label", "Signature System.String Label(System.String) does not match target Double "
                                   "Invoke(System.String)"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.function);
    size_t lines = host.lines().size();
    std::u16string name;
    for (const char* p = b.function; *p; ++p) name.push_back(char16_t(*p));
    EXPECT_EQ(make(b.shape, 11, 3, name), 0);
    EXPECT_EQ(outcome(), "ok:null");
    std::vector<bridge_host::OutputLine> out = host.lines();
    ASSERT_EQ(out.size(), lines + 2);
    EXPECT_EQ(out[lines].kind, 'E');
    EXPECT_EQ(out[lines].indent, 0);
    EXPECT_FALSE(out[lines].text.empty());
    EXPECT_EQ(out[lines + 1].kind, 'E');
    EXPECT_EQ(out[lines + 1].indent, 1);
    EXPECT_EQ(narrow(out[lines + 1].text), b.second_line);
  }

  int64_t forwarded = make(kOneInt, 11, 3, u"Other");
  ASSERT_NE(forwarded, 0);
  interp->script(returns([](TestHost& h) { return int_scalar(h, 1); }));
  EXPECT_EQ(fixture("DelegateFixtures::Invoke", {forwarded}), 1);
  EXPECT_EQ(outcome(), "ok:Int32 1");
  std::vector<CallbackSeen> seen = interp->seen_at_least(calls + 1);
  EXPECT_EQ(seen.back().instance, 11);
  EXPECT_EQ(narrow(seen.back().name), "Other");
}

// Call-in 60 with a delegate type: the function representations the
// interpreter hands over (kind 3, the 20805 form, through a chain of kind-9
// blocks) become delegates; a chain that ends at a small number, or at
// nothing, is no function (no value, nothing read through it).
TEST_F(Delegates, FunctionRepresentationsBecomeDelegates) {
  struct Case {
    const char* what;
    std::function<Pocket*(TestHost&)> block;
    bool delegate;
  };
  const std::vector<Case> cases = {
      {"kind 3", [](TestHost& h) { return h.new_function(u"Fn", 7, 3); }, true},
      {"20805 form", [](TestHost& h) { return h.new_function(u"Fn", 7, 3, bridge_host::kFunctionMark); }, true},
      {"kind-9 chain", [](TestHost& h) { return h.new_indirect(h.new_indirect(h.new_function(u"Fn", 7, 3))); }, true},
      {"chain to 300", [](TestHost& h) { return h.new_indirect(reinterpret_cast<Pocket*>(300)); }, false},
      {"chain to nothing", [](TestHost& h) { return h.new_indirect(nullptr); }, false},
  };
  int64_t type = fixture("DelegateFixtures::TypeHandle", {kOneInt});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t blocks = host.live_blocks();
    Pocket* block = c.block(host);
    int64_t d = call_in(CI_delPockToType, {skelvro(), reinterpret_cast<int64_t>(block), type});
    host.release(block);
    EXPECT_EQ(host.live_blocks(), blocks);
    if (!c.delegate) {
      EXPECT_EQ(d, 0);
      continue;
    }
    ASSERT_NE(d, 0);
    interp->script(returns([](TestHost& h) { return int_scalar(h, 4); }));
    EXPECT_EQ(fixture("DelegateFixtures::Invoke", {d}), 1);
    EXPECT_EQ(outcome(), "ok:Int32 4");
    EXPECT_EQ(narrow(interp->seen_at_least(1).back().name), "Fn");
  }
}

// One table over an object with an EventHandler event, an event with its own
// arguments type, an inherited static event and an event without a Raise
// method, and an object without events: the answers of call-ins 11 and 65,
// the handlers attached afterwards, and the event table's entries.
TEST_F(Delegates, HandlersAreAttachedReplacedAndDetached) {
  fixture("DelegateFixtures::ClearStatic");
  int64_t widget = fixture("DelegateFixtures::NewWidget");
  int64_t plain = fixture("DelegateFixtures::NewPlain");
  const int64_t kWidgetNumber = 4, kPlainNumber = 5;
  struct Step {
    const char* what;
    bool on_plain;
    const char16_t* event;
    const char16_t* function;  // null detaches
    int64_t answer;
    int64_t counts;  // Click, Changed, Closed, static Tick handlers (decimal digits)
  };
  const std::vector<Step> steps = {
      {"attach", false, u"Click", u"OnClick", 1, 1000},
      {"attach again replaces", false, u"Click", u"OnClick2", 1, 1000},
      {"own arguments type", false, u"Changed", u"OnChanged", 1, 1100},
      {"inherited static event", false, u"Tick", u"OnTick", 1, 1101},
      {"no Raise method", false, u"Closed", u"OnClosed", 1, 1111},
      {"detach", false, u"Closed", nullptr, 1, 1101},
      {"missing event", false, u"Nope", u"F", 0, 1101},
      {"case matters", false, u"click", u"F", 0, 1101},
      {"object without events", true, u"Click", u"F", 0, 1101},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    int64_t number = s.on_plain ? kPlainNumber : kWidgetNumber;
    int64_t answer = call_in(CI_SetEventHandler, {skelvro(), s.on_plain ? plain : widget, number,
                                                  host.event_table(number), 0, 3, ptr(s.event),
                                                  s.function ? ptr(s.function) : 0});
    EXPECT_EQ(answer, s.answer);
    EXPECT_EQ(fixture("DelegateFixtures::HandlerCounts", {widget}), s.counts);
  }
  // One table per object that got a handler, registered once.
  EXPECT_EQ(host.event_table_registrations(), 1);
  int64_t events = host.event_table(kWidgetNumber);
  EXPECT_EQ(fixture("DelegateFixtures::TableEntries", {events}), 3);
  EXPECT_EQ(outcome(), "ok:Changed,Click,Tick");

  // The replacing handler is the one that runs.
  interp->script(returns(nullptr));
  size_t before = interp->seen().size();
  EXPECT_EQ(fixture("DelegateFixtures::FireClick", {widget}), 1) << outcome();
  EXPECT_EQ(narrow(interp->seen_at_least(before + 1).back().name), "OnClick2");

  EXPECT_EQ(call_in(CI_RemoveAllEvents, {skelvro(), widget, events}), 1);
  EXPECT_EQ(fixture("DelegateFixtures::HandlerCounts", {widget}), 0);
  EXPECT_EQ(fixture("DelegateFixtures::TableEntries", {events}), 3);
  EXPECT_EQ(call_in(CI_SetEventHandler, {skelvro(), 0, kWidgetNumber, events, 0, 3, ptr(u"Click"), ptr(u"F")}), 0);
}

// Raising an event through its Raise method: arguments matched to the
// constructors of the event's arguments type (0), no Raise method or no
// matching constructor (11), a Raise method that throws (90 with the
// exception itself handed to the interpreter, 32774 and 32775 for the
// cut-back messages). No handle is left behind.
TEST_F(Delegates, RaiseEventFindsTheRaiseMethodAndItsArguments) {
  int64_t widget = fixture("DelegateFixtures::NewWidget");
  struct Case {
    const char16_t* event;
    std::function<Pocket*(TestHost&)> arguments;
    int64_t answer;
    const char* raised;     // what RaiseChanged saw, for 0
    const char* exception;  // the exception handed over, for 90
  };
  const std::vector<Case> cases = {
      {u"Changed", [](TestHost& h) { return int_scalar(h, 5); }, 0, "ok:5:", nullptr},
      {u"Changed", [](TestHost& h) { return int_and_text(h, 6, u"six"); }, 0, "ok:6:six", nullptr},
      {u"Closed", [](TestHost& h) { return int_scalar(h, 5); }, 11, nullptr, nullptr},
      {u"Text", [](TestHost& h) { return text(h, u"abc"); }, 11, nullptr, nullptr},
      {u"Boom", [](TestHost& h) { return int_scalar(h, 7); }, 90, nullptr, "ok:InvalidOperationException boom 7"},
      {u"Cut", [](TestHost& h) { return int_scalar(h, 7); }, 32774, nullptr, nullptr},
      {u"Reset", [](TestHost& h) { return int_scalar(h, 7); }, 32775, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.event));
    int64_t handles = fixture("Fixtures::LiveHandles");
    size_t exceptions = host.exceptions().size();
    LOCALP local{};
    local.block = c.arguments(host);
    EXPECT_EQ(call_in(CI_RaiseEvent, {skelvro(), widget, ptr(c.event), reinterpret_cast<int64_t>(&local)}), c.answer);
    host.release(local.block);
    if (c.raised != nullptr) {
      fixture("DelegateFixtures::LastRaised");
      EXPECT_EQ(outcome(), c.raised);
    }
    std::vector<int64_t> taken = host.exceptions();
    ASSERT_EQ(taken.size(), exceptions + (c.exception ? 1 : 0));
    if (c.exception != nullptr) {
      EXPECT_EQ(describe(taken.back()), c.exception);
    }
    EXPECT_EQ(fixture("Fixtures::LiveHandles"), handles + (c.exception ? 1 : 0));
  }
}

// GetEventArgs hands out the arguments array and the Raise method; the raise
// request 39 of a synchronisation thread runs it: result handle at record 24,
// answer at record 64, record 56 set, reply 40.
TEST_F(Delegates, RaiseRequestRunsOnTheSynchronisationThread) {
  int64_t widget = fixture("DelegateFixtures::NewWidget");
  LOCALP local{};
  local.block = int_scalar(host, 9);
  int64_t arguments = 0, method = 0;
  EXPECT_EQ(call_in(CI_GetEventArgs, {skelvro(), widget, ptr(u"Changed"), reinterpret_cast<int64_t>(&local),
                                      reinterpret_cast<int64_t>(&arguments), reinterpret_cast<int64_t>(&method)}),
            0);
  host.release(local.block);
  EXPECT_EQ(describe(arguments), "ok:[Widget Fixture.Events.Widget,ValueEventArgs Fixture.Events.ValueEventArgs]");
  EXPECT_EQ(describe(method), "ok:Method System.String RaiseChanged(System.Object, Fixture.Events.ValueEventArgs)");

  ASSERT_EQ(interp->create_net_thread(), 1);
  tagNET_FROM_APL record{};
  record.target = widget;
  record.candidates = method;
  record.arguments = arguments;
  record.error = -1;
  EXPECT_EQ(interp->post(TM_CALL_EVENT, [&](ThreadMap& m) { m.call = &record; }, TM_CALL_EVENT + 1),
            TM_CALL_EVENT + 1);
  interp->map()->call = nullptr;
  EXPECT_EQ(record.error, 0);
  EXPECT_EQ(record.done, 1);
  EXPECT_EQ(describe(record.result), "ok:String none");
  fixture("DelegateFixtures::LastRaised");
  EXPECT_EQ(outcome(), "ok:9:");
  // The arguments and method handles were taken by the request.
  EXPECT_EQ(fixture("Fixtures::IsNullObject", {arguments}), 1);
  EXPECT_EQ(fixture("Fixtures::IsNullObject", {method}), 1);
  call_in(CI_Destroy, {record.result, 0});
}

// A .NET event raised on a thread of its own reaches the interpreter thread,
// which runs the handler there, and the handler's result comes back.
TEST_F(Delegates, AnEventFromAnotherThreadReachesTheInterpreterThread) {
  host.perform_callbacks(false);
  int64_t widget = fixture("DelegateFixtures::NewWidget");
  ASSERT_EQ(call_in(CI_SetEventHandler, {skelvro(), widget, 4, 0, 0, 3, ptr(u"Changed"), ptr(u"OnChanged")}), 1);
  interp->script(returns([](TestHost& h) { return text(h, u"handled"); }));
  EXPECT_EQ(fixture("DelegateFixtures::RaiseOnOwnThread", {widget, ptr(u"lbl")}), 1);
  EXPECT_EQ(outcome(), "ok:handled");
  std::vector<CallbackSeen> seen = interp->seen_at_least(1);
  EXPECT_FALSE(seen.back().performed);
  EXPECT_EQ(narrow(seen.back().name), "OnChanged");
}

// Attaching and detaching a thousand times leaves one handler and one
// emitted class; each delegate pins a call-in table of its own.
TEST_F(Delegates, ManyAttachmentsLeaveOneHandler) {
  int64_t widget = fixture("DelegateFixtures::NewWidget");
  const int64_t kNumber = 8;
  size_t registrations = host.registrations().size();
  int64_t emitted = -1;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(call_in(CI_SetEventHandler, {skelvro(), widget, kNumber, host.event_table(kNumber), 0, 3, ptr(u"Click"),
                                           ptr(u"OnClick")}),
              1);
    if (i == 0) emitted = fixture("DelegateFixtures::EmittedCount");
    ASSERT_EQ(call_in(CI_SetEventHandler, {skelvro(), widget, kNumber, host.event_table(kNumber), 0, 3, ptr(u"Click"), 0}),
              1);
  }
  ASSERT_EQ(call_in(CI_SetEventHandler, {skelvro(), widget, kNumber, host.event_table(kNumber), 0, 3, ptr(u"Click"),
                                         ptr(u"OnClick")}),
            1);
  EXPECT_EQ(fixture("DelegateFixtures::HandlerCounts", {widget}) / 1000, 1);
  EXPECT_EQ(fixture("DelegateFixtures::EmittedCount"), emitted);
  EXPECT_EQ(host.registrations().size(), registrations + 1001);
  EXPECT_EQ(host.event_table_registrations(), 1);
}

}  // namespace
