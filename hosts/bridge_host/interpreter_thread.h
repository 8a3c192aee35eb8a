// The test host's stand-in interpreter thread: owns a ThreadMap and its two
// semaphores, asks the bridge for a synchronisation thread (call-ins 61, 62),
// posts requests to it, and serves what the bridge posts through
// PostRequest (callbacks 1 and 41, and 5, 7, 33) by script.
//
// The thread runs commands that a test submits (post a request, run a
// call-in) one at a time; while it waits for a reply on `net_done` it serves
// the callbacks that arrive there instead, with their scripted nested
// requests, exactly as the interpreter would. When idle it also waits on
// `net_done`, so a callback from any .NET thread can reach it.
//
// Callbacks are served one of two ways (`Mode`): the interpreter runs them
// on the calling .NET thread (PostRequest answers a record with thread number
// 0 and the bridge calls PerformRequest), or on this thread (PostRequest
// copies the request into this thread's ThreadMap, wakes it, and answers that
// record). A callback posted by a synchronisation thread always goes to the
// interpreter thread that owns it.
//
// The semaphores have a large maximum, so a stray release shows in the count.
// Every wait is bounded (10 s); a time-out is recorded as a problem of the
// host. Tested by tests/bridge/bridge_sync_test.cpp.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/thread_map.h"
#include "hosts/bridge_host/test_host.h"

namespace bridge_host {

// One request the interpreter posts inside a callback, before it ends.
struct NestedRequest {
  int32_t code = 0;
  std::function<void(ThreadMap&)> fill;  // writes the request's fields
  int32_t reply = 0;                     // awaited reply code
  std::function<void(ThreadMap&)> seen;  // reads the outputs after the reply
  // Runs after the request is posted, before the interpreter waits for its
  // reply (a test holds the interpreter there to order a race).
  std::function<void()> before_wait;
};

// How the interpreter ends one callback.
struct CallbackScript {
  enum End { kResult3, kResult42, kException, kFailed29, kNoRecord };
  End end = kResult3;
  // The result value (kResult3, kResult42): a block of the host's.
  std::function<Pocket*(TestHost&)> value;
  std::u16string exception_message;  // kException: made through call-in 27; empty: none at 128
  int32_t status = 0;                // kFailed29
  std::vector<NestedRequest> nested;  // posted on the callback's record first (on-thread mode)
  int64_t instance_answer = 0;        // code 5: the instance number answered
  int32_t class_index_answer = 0;     // code 7: written to the load record's class-index cell
  // Before its nested requests the interpreter holds the callback open for
  // up to this long (0: not at all), leaving the calling .NET thread waiting
  // inside it; `holding()` says when it does.
  int hold_ms = 0;
};

// What the interpreter saw of one request the bridge posted.
struct CallbackSeen {
  int32_t code = 0;
  uint32_t os_thread = 0;
  bool performed = false;  // served through PerformRequest
  std::u16string name, property, second_name;
  bool has_property = false;
  int64_t instance = 0, class_number = 0, arguments = 0, target = 0, parameter = 0;
  void* table = nullptr;
  std::vector<int32_t> nested_replies;  // code found after each nested request (none after a 31)
  int32_t acknowledged = 0;             // acknowledgements sent after reply 4
};

class InterpreterThread {
 public:
  enum class Mode { kPerform, kOnThread };

  // `table`: the call-in table of the host's InitBridge (null: use the table
  // each request carries at 192); `number` the interpreter thread number
  // (offset 28).
  // `when_idle` runs on the thread each time it turns idle after work (null:
  // nothing).
  InterpreterThread(TestHost& host, void* table, int32_t number, std::function<void()> when_idle = nullptr);
  ~InterpreterThread();
  InterpreterThread(const InterpreterThread&) = delete;
  InterpreterThread& operator=(const InterpreterThread&) = delete;

  ThreadMap* map() { return map_.get(); }
  int32_t number() const { return number_; }

  // Call-in 61 on this thread; its result.
  int32_t create_net_thread();
  // Call-in 62 with the delete flag at 248 (from any thread: the design has
  // the interpreter abort while its own thread may be inside a wait).
  int32_t abort_net_thread(int32_t delete_flag);
  // Call-in `k` of the table on this thread, with three word arguments; its
  // result.
  int64_t call_in(int32_t k, int64_t a0, int64_t a1, int64_t a2);
  // Ends this thread (after the work submitted before) and waits for its
  // end. Its ThreadMap and semaphores stay until the object goes, for the
  // synchronisation thread that still uses them.
  void end_thread();

  // Posts a request on this thread: `fill` writes the fields, the code goes
  // to 16, `net_wait` is released; then waits up to `timeout_ms` for
  // `reply` at 16 (serving callbacks meanwhile). Answers the code found at 16
  // at the end (the reply, 31 when the serving thread was aborted, anything
  // else on time-out). Code 11 is awaited by its code word (no release).
  // A time-out is a problem of the host unless `timeout_expected`.
  int32_t post(int32_t code, std::function<void(ThreadMap&)> fill, int32_t reply, int timeout_ms = 10000,
               bool timeout_expected = false);
  // Writes a request and releases net_wait without awaiting anything (for
  // code 29, which has no reply).
  void send(int32_t code, std::function<void(ThreadMap&)> fill);

  // Scripts for the next callbacks, in order; without one a callback ends
  // with code 42 and no value.
  void script(CallbackScript s);
  // Scripts made from each request instead of taken from the queue (the
  // stand-in engine answers from its workspace).
  void script_source(std::function<CallbackScript(const CallbackSeen&)> source);
  // Runs with each record handed to PerformRequest, before the callback is
  // served, while its arguments (104) and result type (120) are still held
  // (null: nothing).
  void watch_performed(std::function<void(const ThreadMap&)> watch);
  std::vector<CallbackSeen> seen() const;
  // The callbacks seen once at least `count` have been recorded (waits up to
  // 10 s: the interpreter records a callback after its end, which the .NET
  // caller may see first).
  std::vector<CallbackSeen> seen_at_least(size_t count) const;

  // True once the interpreter holds a callback open (CallbackScript::hold_ms).
  bool holding() const;
  // Posts a request on this thread and returns at once; the reply is
  // awaited there (serving callbacks meanwhile), its outcome not reported.
  void post_later(int32_t code, std::function<void(ThreadMap&)> fill, int32_t reply);

  // Counts of the semaphores (test hooks of the stand-in layer).
  long net_wait_count() const;
  long net_done_count() const;

  // Called by the host's PostRequest / PerformRequest (see test_host.h).
  ThreadMap* post_request(uint32_t os_thread, int32_t code, ThreadMap* request, Mode mode);
  int64_t perform_request(ThreadMap* record);
  bool owns_sync_thread(uint32_t os_thread) const;

 private:
  void run();
  void submit(std::function<void()> job);
  template <typename R>
  R run_here(std::function<R()> job);
  bool wait_done(int timeout_ms, bool timeout_expected = false);
  int32_t post_here(int32_t code, const std::function<void(ThreadMap&)>& fill, int32_t reply, int timeout_ms,
                    bool timeout_expected = false, const std::function<void()>& before_wait = nullptr);
  void serve_callback();
  CallbackScript next_script(const CallbackSeen& seen);
  void** table_for(const CallbackSeen& seen) const;
  void end_callback(const CallbackScript& s, CallbackSeen& seen);
  int64_t result_handle(Pocket* block);
  int64_t exception_handle(const std::u16string& message);
  void record(CallbackSeen s);

  TestHost& host_;
  void** table_;
  int32_t number_;
  std::unique_ptr<ThreadMap> map_;
  // Records handed out for callbacks run through PerformRequest.
  std::vector<std::unique_ptr<ThreadMap>> performed_;
  std::vector<std::pair<ThreadMap*, CallbackScript>> performed_scripts_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  mutable std::condition_variable recorded_;
  std::deque<std::function<void()>> jobs_;
  std::deque<CallbackScript> scripts_;
  std::function<CallbackScript(const CallbackSeen&)> script_source_;
  std::function<void(const ThreadMap&)> watch_performed_;
  void** current_table_ = nullptr;  // the requesting side's call-in table
  std::vector<CallbackSeen> seen_;
  CallbackSeen pending_;  // the request copied in by post_request, served on this thread
  bool stop_ = false;
  std::thread thread_;
  uint32_t os_thread_ = 0;
  std::function<void()> when_idle_;
  bool holding_ = false;
};

}  // namespace bridge_host

// A C interface for a program started by `mono` (the whole-process exit
// tests): an interpreter thread of the host, its synchronisation thread, and
// a request left in the middle of a callback.
extern "C" {
bridge_host::InterpreterThread* bridge_test_interp_new(bridge_host::TestHost* host, void* table, int32_t number);
ThreadMap* bridge_test_interp_map(bridge_host::InterpreterThread* t);
// Posts a destroy of no object and answers 1 when its reply came (the
// synchronisation thread has started and serves).
int32_t bridge_test_interp_served(bridge_host::InterpreterThread* t);
// Posts code 27 (destroy with dispose) of `target` and returns once the
// interpreter holds the callback that the object's Dispose makes (1), or
// after 10 s (0). The callback stays open for up to `hold_ms`.
int32_t bridge_test_interp_hold_callback(bridge_host::InterpreterThread* t, int64_t target, int32_t hold_ms);
// Call-in 62 with the delete flag.
int32_t bridge_test_interp_abort(bridge_host::InterpreterThread* t, int32_t delete_flag);
// Call-in 61 made by the interpreter thread itself (a native thread, which
// the call attaches to the runtime); its result.
int32_t bridge_test_interp_create_here(bridge_host::InterpreterThread* t);
// Call-in `k` made by the interpreter thread itself; its result.
int64_t bridge_test_interp_call_here(bridge_host::InterpreterThread* t, int32_t k, int64_t a0, int64_t a1, int64_t a2);
// Ends the interpreter thread (its records stay).
void bridge_test_interp_end(bridge_host::InterpreterThread* t);
}
