// The test host's stand-in interpreter thread (see interpreter_thread.h).
// Tested by tests/bridge/bridge_sync_test.cpp.
#include "hosts/bridge_host/interpreter_thread.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "winapi/process.h"
#include "winapi/synch.h"

namespace bridge_host {
namespace {

// Plays the interpreter's side against the bridge on one native thread, which runs queued jobs one
// at a time and polls for callbacks between them. A request is a set of fields and a code in the
// thread's ThreadMap followed by a release of net_wait; most replies come back as a new code and a
// release of net_done. A callback that arrives during such a wait is served inside it, and its
// nested requests use the same wait again, so both can nest on one stack. Callbacks performed on
// the caller's thread get separate records, matched to their scripts by address. mutex_ guards the
// queues, scripts and seen list.
constexpr LONG kSemaphoreMaximum = 1 << 20;
// The idle thread polls because neither submit nor end_thread releases net_done: a new job or the
// stop flag is noticed once the current wait of 20 ms runs out.
constexpr int kIdlePollMs = 20;

// Tells what the bridge posts from replies to the interpreter's own requests, since both arrive on
// net_done with the same code word. A callback code left out here would be reported as a problem
// by run and post_here instead of being served.
bool is_callback(int32_t code) {
  return code == TM_CALL || code == TM_ACCESS_FIELD || code == TM_CREATE_INSTANCE || code == TM_LOAD ||
         code == TM_UNLOAD_DOMAIN;
}

// Null and empty text give the same result, so a caller that must tell them apart tests the
// pointer as well, as read_request does for has_property.
std::u16string text(const char16_t* p) { return p == nullptr ? std::u16string() : std::u16string(p); }

// Call-in entries used here, by table index.
using DestroyFn = int32_t (*)(int64_t, int32_t);
using PockToTypeFn = int64_t (*)(sKelvroInterfaces*, Pocket*, int64_t);
using CreateExceptionFn = int64_t (*)(sKelvroInterfaces*, LOCALP*);
using ThreadMapFn = int32_t (*)(sKelvroInterfaces*, ThreadMap*);
using AbortFn = int32_t (*)(ThreadMap*);

}  // namespace

InterpreterThread::InterpreterThread(TestHost& host, void* table, int32_t number, std::function<void()> when_idle)
    : host_(host),
      table_(static_cast<void**>(table)),
      number_(number),
      map_(std::make_unique<ThreadMap>()),
      when_idle_(std::move(when_idle)) {
  std::memset(map_.get(), 0, sizeof(ThreadMap));
  map_->thread_number = number;
  // Both semaphores start at 0, so the first wait on either blocks until the other side has
  // released it.
  map_->net_wait = CreateSemaphoreW(nullptr, 0, kSemaphoreMaximum, nullptr);
  map_->net_done = CreateSemaphoreW(nullptr, 0, kSemaphoreMaximum, nullptr);
  host_.attach_interpreter(this);
  std::promise<uint32_t> started;
  auto id = started.get_future();
  // Started in the body rather than the initialiser list: os_thread_, when_idle_ and holding_ are
  // declared after thread_, and run uses when_idle_, so they must be constructed first.
  thread_ = std::thread([this, &started] {
    started.set_value(GetCurrentThreadId());
    run();
  });
  // Waits until the new thread has reported its id, so the `started` promise on this stack is
  // still there when the thread sets it.
  os_thread_ = id.get();
}

// The order matters: the thread is joined before the handles it waits on are closed, and the host
// forgets this object before the record and semaphores go, so that no later PostRequest is
// directed here.
InterpreterThread::~InterpreterThread() {
  end_thread();
  host_.detach_interpreter(this);
  CloseHandle(map_->net_wait);
  CloseHandle(map_->net_done);
  for (auto& p : performed_) {
    if (p->net_wait != nullptr) CloseHandle(p->net_wait);
  }
}

// run looks at the stop flag only when the queue is empty, so jobs submitted earlier still finish.
// A second call finds the thread no longer joinable and does nothing more, which lets the
// destructor call this after an explicit end.
void InterpreterThread::end_thread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  // Cuts short a hold in serve_callback, which waits on wake_ for stop_.
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Each pass runs one job, returns, or polls once for a callback, in that order of preference. The
// lock is dropped before the job starts because post_here reaches next_script and record, which
// take the same non-recursive mutex_.
void InterpreterThread::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!jobs_.empty()) {
        job = std::move(jobs_.front());
        jobs_.pop_front();
      } else if (stop_) {
        return;
      }
    }
    if (job) {
      job();
      // Runs after every single job, even when others are still queued.
      if (when_idle_) when_idle_();
      continue;
    }
    // Idle: a callback from any .NET thread may arrive on net_done.
    if (WaitForSingleObject(map_->net_done, kIdlePollMs) == WAIT_OBJECT_0) {
      // The code is read only after the wait has succeeded, since post_request writes it just
      // before its release.
      if (is_callback(map_->code)) serve_callback();
      else host_.problem("net_done released while the interpreter thread was idle, code " + std::to_string(map_->code));
      if (when_idle_) when_idle_();
    }
  }
}

void InterpreterThread::submit(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

// Runs the job on the interpreter thread and blocks the caller until its value is there. The
// queued lambda refers to this stack frame, which works because get() keeps the frame alive. Call
// it neither from the interpreter thread itself nor after end_thread: nobody would take the job
// from the queue and get() would not return.
template <typename R>
R InterpreterThread::run_here(std::function<R()> job) {
  std::promise<R> done;
  auto result = done.get_future();
  submit([&] { done.set_value(job()); });
  return result.get();
}

// Success consumes one release of net_done, after which the caller reads the code. Any other
// outcome of the wait is treated as a time-out.
bool InterpreterThread::wait_done(int timeout_ms, bool timeout_expected) {
  if (WaitForSingleObject(map_->net_done, DWORD(timeout_ms)) == WAIT_OBJECT_0) return true;
  if (!timeout_expected) host_.problem("the interpreter thread timed out waiting for net_done, code " + std::to_string(map_->code));
  return false;
}

// Needs the table given at construction, as call_in and abort_net_thread do; a table carried by a
// request is used only for serving callbacks.
int32_t InterpreterThread::create_net_thread() {
  return run_here<int32_t>([this] {
    return reinterpret_cast<ThreadMapFn>(table_[61])(host_.interfaces(), map_.get());
  });
}

// `k` must be a valid index of the table, 0 to 81; the C entry point bridge_test_interp_call_here
// checks this before it calls.
int64_t InterpreterThread::call_in(int32_t k, int64_t a0, int64_t a1, int64_t a2) {
  return run_here<int64_t>([this, k, a0, a1, a2] {
    return reinterpret_cast<int64_t (*)(int64_t, int64_t, int64_t)>(table_[k])(a0, a1, a2);
  });
}

// Called directly rather than through run_here: a job would queue behind the very wait that the
// abort is meant to reach. The flag has to be in the shared record before the call.
int32_t InterpreterThread::abort_net_thread(int32_t delete_flag) {
  map_->status = delete_flag;
  return reinterpret_cast<AbortFn>(table_[62])(map_.get());
}

int32_t InterpreterThread::post(int32_t code, std::function<void(ThreadMap&)> fill, int32_t reply, int timeout_ms,
                                bool timeout_expected) {
  return run_here<int32_t>([&] { return post_here(code, fill, reply, timeout_ms, timeout_expected); });
}

void InterpreterThread::send(int32_t code, std::function<void(ThreadMap&)> fill) {
  run_here<int>([&] {
    if (fill) fill(*map_);
    map_->code = code;
    ReleaseSemaphore(map_->net_wait, 1, nullptr);
    // run_here hands the job's value to a promise, so even a job without a result must return
    // something.
    return 0;
  });
}

// Runs on the interpreter thread only. The fields go in first, then the code, then the release,
// because the other side may read the record as soon as net_wait is released. The time-out applies
// to each wait anew, so a request during which callbacks are served can last longer than
// timeout_ms in all.
int32_t InterpreterThread::post_here(int32_t code, const std::function<void(ThreadMap&)>& fill, int32_t reply,
                                     int timeout_ms, bool timeout_expected, const std::function<void()>& before_wait) {
  if (fill) fill(*map_);
  map_->code = code;
  ReleaseSemaphore(map_->net_wait, 1, nullptr);
  if (before_wait) before_wait();
  if (code == TM_STACK_SECTION) {
    // Its reply is the code word alone.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // No semaphore announces this reply and another thread writes the word, hence an atomic load
    // on every turn. After a time-out the loop ends and the code found there is returned.
    while (__atomic_load_n(&map_->code, __ATOMIC_ACQUIRE) != reply) {
      if (std::chrono::steady_clock::now() > until) {
        host_.problem("no reply to code 11");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return map_->code;
  }
  for (;;) {
    if (!wait_done(timeout_ms, timeout_expected)) return map_->code;
    int32_t found = map_->code;
    // An abort ends the wait whatever reply was asked for; the caller recognises it by the
    // returned code.
    if (found == reply || found == TM_ABORTED) return found;
    // The awaited reply is still owed after a callback, so the loop waits again. For example, a
    // posted TM_DESTROY whose object calls back first yields TM_CALL, which is served here, and a
    // later release brings TM_DESTROY + 1.
    if (is_callback(found)) {
      serve_callback();
      continue;
    }
    host_.problem("unexpected code " + std::to_string(found) + " awaiting " + std::to_string(reply));
    return found;
  }
}

void InterpreterThread::script(CallbackScript s) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_.push_back(std::move(s));
}

void InterpreterThread::watch_performed(std::function<void(const ThreadMap&)> watch) {
  std::lock_guard<std::mutex> lock(mutex_);
  watch_performed_ = std::move(watch);
}

void InterpreterThread::script_source(std::function<CallbackScript(const CallbackSeen&)> source) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_source_ = std::move(source);
}

// The table given at construction wins; the one in the request counts only when the constructor
// got null.
void** InterpreterThread::table_for(const CallbackSeen& seen) const {
  return table_ != nullptr ? table_ : static_cast<void**>(seen.table);
}

// A script source takes precedence and leaves the queue untouched. It is copied under the lock but
// called outside it, so that it may itself use methods that take mutex_.
CallbackScript InterpreterThread::next_script(const CallbackSeen& seen) {
  std::function<CallbackScript(const CallbackSeen&)> source;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    source = script_source_;
  }
  if (source) return source(seen);
  std::lock_guard<std::mutex> lock(mutex_);
  if (scripts_.empty()) {
    CallbackScript s;
    s.end = CallbackScript::kResult42;
    return s;
  }
  CallbackScript s = std::move(scripts_.front());
  scripts_.pop_front();
  return s;
}

std::vector<CallbackSeen> InterpreterThread::seen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

void InterpreterThread::record(CallbackSeen s) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(std::move(s));
  }
  recorded_.notify_all();
}

// After the time-out it returns whatever has been recorded, so the caller must check the size
// before indexing.
std::vector<CallbackSeen> InterpreterThread::seen_at_least(size_t count) const {
  std::unique_lock<std::mutex> lock(mutex_);
  recorded_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= count; });
  return seen_;
}

bool InterpreterThread::holding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return holding_;
}

void InterpreterThread::post_later(int32_t code, std::function<void(ThreadMap&)> fill, int32_t reply) {
  submit([this, code, fill = std::move(fill), reply] { post_here(code, fill, reply, 10000); });
}

long InterpreterThread::net_wait_count() const { return winapi_semaphore_count(map_->net_wait); }
long InterpreterThread::net_done_count() const { return winapi_semaphore_count(map_->net_done); }

// Zero is what the record starts with, so it is excluded: otherwise a caller with id 0 would match
// a record without a synchronisation thread.
bool InterpreterThread::owns_sync_thread(uint32_t os_thread) const {
  return map_->os_thread != 0 && map_->os_thread == os_thread;
}

// What the interpreter reads of a posted request.
static CallbackSeen read_request(uint32_t os_thread, int32_t code, const ThreadMap& r) {
  // Text is copied, so the names outlive the request; the integer fields are taken as they stand,
  // without following what they refer to.
  CallbackSeen s;
  s.code = code;
  s.os_thread = os_thread;
  s.name = text(r.name);
  // The two names lie one after the other, each ended by a null: if the first is "ab", its size is
  // 2 and the second starts at r.name + 3.
  if (code == TM_UNLOAD_DOMAIN && r.name != nullptr) s.second_name = text(r.name + s.name.size() + 1);
  s.has_property = r.property != nullptr;
  s.property = text(r.property);
  s.instance = r.instance;
  s.class_number = r.class_number;
  s.arguments = r.arguments;
  s.target = r.target;
  s.parameter = r.parameter;
  s.table = r.callins;
  return s;
}

// Runs on the thread that called PostRequest. In kPerform mode it picks the script now and hands
// out a fresh record; in kOnThread mode it fills this thread's own record and wakes it. A null
// answer means that no record was handed out.
ThreadMap* InterpreterThread::post_request(uint32_t os_thread, int32_t code, ThreadMap* request, Mode mode) {
  if (request == nullptr) {
    host_.problem("PostRequest without a request");
    return nullptr;
  }
  if (mode == Mode::kPerform) {
    CallbackSeen seen = read_request(os_thread, code, *request);
    seen.performed = true;
    CallbackScript s = next_script(seen);
    // The request still counts as seen, although the caller gets no record for it.
    if (s.end == CallbackScript::kNoRecord) {
      record(std::move(seen));
      return nullptr;
    }
    // Allocated on its own and kept in performed_, so its address stays the same while the vector
    // grows; perform_request uses that address as the key to the script.
    auto p = std::make_unique<ThreadMap>(*request);
    p->thread_number = 0;
    p->code = code;
    ThreadMap* out = p.get();
    if (code == TM_CREATE_INSTANCE || code == TM_LOAD || code == TM_UNLOAD_DOMAIN) {
      // Served at once: the reply waits on the record's own semaphore.
      out->net_wait = CreateSemaphoreW(nullptr, 0, kSemaphoreMaximum, nullptr);
      if (code == TM_CREATE_INSTANCE) out->instance = s.instance_answer;
      // Two steps lead to the cell: the word at byte 56 of the load record holds the cell's
      // address, and the answer is written there.
      if (code == TM_LOAD && out->parameter != 0)
        *reinterpret_cast<int32_t*>(*reinterpret_cast<int64_t*>(out->parameter + 56)) = s.class_index_answer;
      // A reply is the request's code plus one, so request 5 is answered by 6. Code and outputs
      // are written before the release, so the caller's wait on this semaphore finds a finished
      // reply.
      out->code = code + 1;
      ReleaseSemaphore(out->net_wait, 1, nullptr);
    }
    {
      // Script and record are stored before the pointer is returned, because PerformRequest may
      // follow at once.
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(std::move(seen));
      performed_scripts_.emplace_back(out, std::move(s));
      performed_.push_back(std::move(p));
    }
    return out;
  }
  // On this thread: the request's fields go into this thread's record.
  {
    // Taken before net_done is released: from then on the interpreter thread may read pending_.
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = read_request(os_thread, code, *request);
  }
  ThreadMap& m = *map_;
  m.arguments = request->arguments;
  m.instance = request->instance;
  m.class_number = request->class_number;
  m.name = request->name;
  m.property = request->property;
  m.callins = request->callins;
  m.target = request->target;
  m.parameter = request->parameter;
  // Written after the other fields and before the release, so the interpreter thread finds the
  // whole request in place when its wait returns.
  m.code = code;
  ReleaseSemaphore(m.net_done, 1, nullptr);
  return map_.get();
}

// Answers the request now in map_. Creating, loading and unloading take one reply; the other
// callbacks run their nested requests and then the closing exchange of end_callback. Both run and
// post_here call it, so it can be active at several depths at once.
void InterpreterThread::serve_callback() {
  CallbackSeen seen;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy is needed because a callback inside a nested request overwrites pending_.
    seen = pending_;
  }
  CallbackScript s = next_script(seen);
  current_table_ = table_for(seen);
  ThreadMap& m = *map_;
  switch (m.code) {
    case TM_CREATE_INSTANCE:
      m.instance = s.instance_answer;
      m.code = TM_CREATE_INSTANCE + 1;
      ReleaseSemaphore(m.net_wait, 1, nullptr);
      break;
    case TM_LOAD:
      if (m.parameter != 0) *reinterpret_cast<int32_t*>(*reinterpret_cast<int64_t*>(m.parameter + 56)) = s.class_index_answer;
      m.code = TM_LOAD + 1;
      ReleaseSemaphore(m.net_wait, 1, nullptr);
      break;
    case TM_UNLOAD_DOMAIN:
      m.code = TM_UNLOAD_DOMAIN + 1;
      ReleaseSemaphore(m.net_wait, 1, nullptr);
      break;
    default: {
      if (s.hold_ms > 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        holding_ = true;
        // The wait lets go of mutex_ meanwhile, so holding() can be asked and end_thread can set
        // stop_, which ends the hold early.
        wake_.wait_for(lock, std::chrono::milliseconds(s.hold_ms), [this] { return stop_; });
      }
      bool aborted = false;
      for (const NestedRequest& n : s.nested) {
        seen.nested_replies.push_back(post_here(n.code, n.fill, n.reply, 10000, false, n.before_wait));
        // Must read the outputs now, since the next nested request uses the same record.
        if (n.seen) n.seen(m);
        if (seen.nested_replies.back() == TM_ABORTED) {
          // The calling .NET thread was aborted inside the request and has
          // left the callback, which therefore has no end.
          aborted = true;
          break;
        }
      }
      if (!aborted) end_callback(s, seen);
      break;
    }
  }
  // Entry 7 gives up the argument handle, after the callback's end because the arguments belong to
  // it until then. The handle comes from `seen`, as nested requests may have changed the record.
  if (seen.arguments != 0) reinterpret_cast<DestroyFn>(current_table_[7])(seen.arguments, 0);
  record(std::move(seen));
}

// Writes the outcome and releases net_wait, then waits for TM_CALLBACK_DONE. A callback ended with
// TM_CALLBACK_END gets a second release as acknowledgement; kFailed29 is a single release with no
// answer awaited.
void InterpreterThread::end_callback(const CallbackScript& s, CallbackSeen& seen) {
  ThreadMap& m = *map_;
  Pocket* block = nullptr;
  switch (s.end) {
    case CallbackScript::kFailed29:
      m.status = s.status;
      m.code = TM_CALLBACK_FAILED;
      ReleaseSemaphore(m.net_wait, 1, nullptr);
      return;
    case CallbackScript::kException:
      m.exception = exception_handle(s.exception_message);
      m.result_code = 90;
      m.code = TM_CALLBACK_END;
      break;
    // kNoRecord also lands here, as it has a meaning of its own only in kPerform mode; it ends
    // through TM_CALLBACK_END like kResult3.
    default:
      block = s.value ? s.value(host_) : nullptr;
      m.result.block = block;
      m.result_code = 0;
      m.exception = 0;
      m.code = s.end == CallbackScript::kResult42 ? TM_CALLBACK_RESULT : TM_CALLBACK_END;
      break;
  }
  // Noted before the release, since the other side then replaces the code.
  bool acknowledge = m.code == TM_CALLBACK_END;
  ReleaseSemaphore(m.net_wait, 1, nullptr);
  if (wait_done(10000) && m.code != TM_CALLBACK_DONE) host_.problem("reply to a callback's end was " + std::to_string(m.code));
  if (acknowledge) {
    ReleaseSemaphore(m.net_wait, 1, nullptr);
    ++seen.acknowledged;
  }
  // The host's block is released only after the exchange, and the record stops pointing at it
  // first.
  m.result.block = nullptr;
  m.result_code = 0;
  if (block != nullptr) host_.release(block);
}

// No block means handle 0. The block stays the caller's to release, and current_table_ must
// already be set.
int64_t InterpreterThread::result_handle(Pocket* block) {
  if (block == nullptr) return 0;
  return reinterpret_cast<PockToTypeFn>(current_table_[60])(host_.interfaces(), block, 0);
}

// The message block only carries the text into entry 27 and is released right after the call; the
// returned handle is what remains.
int64_t InterpreterThread::exception_handle(const std::u16string& message) {
  if (message.empty()) return 0;  // a failure without an exception object
  LOCALP local{};
  local.block = host_.new_char_vector(message.data(), int64_t(message.size()));
  int64_t handle = reinterpret_cast<CreateExceptionFn>(current_table_[27])(host_.interfaces(), &local);
  host_.release(local.block);
  return handle;
}

// The second half of kPerform mode. The script is removed when found, so a record can be performed
// once; a repeat is a problem and gives 0. A result is returned as a handle, while failures,
// exceptions and field values go back in the record with 0 returned.
int64_t InterpreterThread::perform_request(ThreadMap* record) {
  CallbackScript s;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = performed_scripts_.begin(); it != performed_scripts_.end(); ++it) {
      if (it->first == record) {
        s = std::move(it->second);
        performed_scripts_.erase(it);
        found = true;
        break;
      }
    }
  }
  if (!found) {
    host_.problem("PerformRequest of a record the interpreter did not hand out");
    return 0;
  }
  std::function<void(const ThreadMap&)> watch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    watch = watch_performed_;
  }
  if (watch) watch(*record);
  current_table_ = table_ != nullptr ? table_ : static_cast<void**>(record->callins);
  // The arguments are released once the callback has ended.
  struct Release {
    void** table;
    int64_t handle;
    // Runs at each return below, after the returned value has been computed, so the result handle
    // is made while the arguments are still held.
    ~Release() {
      if (handle != 0) reinterpret_cast<DestroyFn>(table[7])(handle, 0);
    }
  } release_arguments{current_table_, record->arguments};
  switch (s.end) {
    case CallbackScript::kFailed29:
      record->status = s.status;
      record->code = TM_CALLBACK_FAILED;
      return 0;
    case CallbackScript::kException:
      record->exception = exception_handle(s.exception_message);
      return 0;
    default: {
      Pocket* block = s.value ? s.value(host_) : nullptr;
      int64_t handle = result_handle(block);
      if (block != nullptr) host_.release(block);
      if (record->code == TM_ACCESS_FIELD) {
        record->result_object = handle;  // a field's value comes back at 112
        return 0;
      }
      return handle;
    }
  }
}

}  // namespace bridge_host

using bridge_host::CallbackScript;
using bridge_host::InterpreterThread;

extern "C" {
// Lives until the process ends: the exit tests end the process around it.
InterpreterThread* bridge_test_interp_new(bridge_host::TestHost* host, void* table, int32_t number) {
  return new InterpreterThread(*host, table, number);
}

ThreadMap* bridge_test_interp_map(InterpreterThread* t) { return t->map(); }

int32_t bridge_test_interp_served(InterpreterThread* t) {
  return t->post(TM_DESTROY, [](ThreadMap& m) { m.target = 0; }, TM_DESTROY + 1) == TM_DESTROY + 1 ? 1 : 0;
}

int32_t bridge_test_interp_hold_callback(InterpreterThread* t, int64_t target, int32_t hold_ms) {
  CallbackScript s;
  s.hold_ms = hold_ms;
  // Queued before the request is posted, so the callback that the request causes can find it.
  t->script(s);
  t->post_later(TM_DESTROY, [target](ThreadMap& m) { m.target = target; }, TM_DESTROY + 1);
  for (int i = 0; i < 10000; ++i) {
    if (t->holding()) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

int32_t bridge_test_interp_abort(InterpreterThread* t, int32_t delete_flag) { return t->abort_net_thread(delete_flag); }

int32_t bridge_test_interp_create_here(InterpreterThread* t) { return t->create_net_thread(); }

int64_t bridge_test_interp_call_here(InterpreterThread* t, int32_t k, int64_t a0, int64_t a1, int64_t a2) {
  // INT64_MIN marks a refused index; an entry that itself returned this value would look the same.
  if (k < 0 || k >= 82) return INT64_MIN;
  return t->call_in(k, a0, a1, a2);
}

void bridge_test_interp_end(InterpreterThread* t) { t->end_thread(); }
}
