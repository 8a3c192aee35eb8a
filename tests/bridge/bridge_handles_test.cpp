// Object handles through the call-ins: create, duplicate, compare, destroy
// with and without dispose, destroy twice, InUse of released, weak and made-up
// values; the local-reference protocol and the owner count. After each test
// the bridge's handle table holds what it held before, the host's allocator
// holds nothing and the local-reference stack is empty.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "bridge/callin_ids.h"
#include "hosts/bridge_host/test_host.h"
#include "tests/bridge/bridge_fixture.h"

namespace {

using bridge_host::TestHost;
using namespace bridge_test;

// Each test gets its own TestHost, while the bridge library is resolved once for the process.
// Handles can therefore outlive a test, so leaks are measured against a count taken at the start,
// whereas the host's blocks can be checked against zero.
class BridgeHandles : public ::testing::Test {
 protected:
  // The baseline is read after init, so handles that init itself creates don't count as leaks. A
  // failed ASSERT here makes gtest skip the test body, so no test runs with a null table.
  void SetUp() override {
    t = static_cast<const CallInTable*>(exports().init(host.interfaces(), nullptr, nullptr));
    ASSERT_NE(t, nullptr);
    s = host.interfaces();
    live_before = fixture("LiveHandles");
  }
  // A test has to destroy each handle it makes, weak ones included, and release each block it
  // receives, or it fails here even when its own checks passed.
  void TearDown() override {
    EXPECT_EQ(fixture("LiveHandles"), live_before) << "handles leaked";
    EXPECT_EQ(host.live_blocks(), 0u) << "blocks leaked";
    EXPECT_EQ(host.local_depth(), 0u);
    for (const auto& p : host.problems()) ADD_FAILURE() << p;
  }
  TestHost host;
  const CallInTable* t = nullptr;
  sKelvroInterfaces* s = nullptr;
  int64_t live_before = 0;
};

// Equality compares the objects behind the handles, not the handle values: h and d differ as
// numbers yet give 1. Once d is released the pair gives 0, although h is still live. Destroy
// answers 1 for a release and -1 for a handle that is already gone.
TEST_F(BridgeHandles, DuplicateCompareDestroy) {
  int64_t h = fixture("NewCounter");
  ASSERT_NE(h, 0);
  EXPECT_EQ(t->InUse(h), 1);
  int64_t d = t->DupHandle(s, h);
  ASSERT_NE(d, 0);
  EXPECT_NE(d, h);
  EXPECT_EQ(t->Equality(s, h, d), 1);
  EXPECT_EQ(t->Equality(s, h, h), 1);
  EXPECT_EQ(t->Destroy(d, 0), 1);
  EXPECT_EQ(t->InUse(d), -1) << "released";
  EXPECT_EQ(t->InUse(h), 1) << "the other handle stays usable";
  EXPECT_EQ(t->Equality(s, h, d), 0);
  EXPECT_EQ(t->Destroy(h, 0), 1);
  EXPECT_EQ(t->Destroy(h, 0), -1) << "destroyed twice";
  EXPECT_EQ(t->DupHandle(s, h), 0);
}

// The second argument of Destroy asks for Dispose. The counter is compared as a difference from
// its starting value, so objects disposed by other tests don't matter.
TEST_F(BridgeHandles, DisposeOnlyWhenAskedAndExactlyOnce) {
  int64_t before = fixture("DisposeCount");
  int64_t a = fixture("NewCounter");
  EXPECT_EQ(t->Destroy(a, 0), 1);
  EXPECT_EQ(fixture("DisposeCount"), before);
  int64_t b = fixture("NewCounter");
  EXPECT_EQ(t->Destroy(b, 1), 1);
  EXPECT_EQ(fixture("DisposeCount"), before + 1);
  EXPECT_EQ(t->Destroy(b, 1), -1);
  EXPECT_EQ(fixture("DisposeCount"), before + 1) << "a stale handle disposes nothing";
}

// The attempt counter shows that Dispose really ran and threw. The exception must not reach the
// caller or keep the handle alive.
TEST_F(BridgeHandles, ThrowingDisposeStillReportsSuccess) {
  int64_t attempts = fixture("ThrowingAttempts");
  int64_t h = fixture("NewThrowingDisposable");
  EXPECT_EQ(t->Destroy(h, 1), 1);
  EXPECT_EQ(fixture("ThrowingAttempts"), attempts + 1);
  EXPECT_EQ(t->InUse(h), -1);
}

TEST_F(BridgeHandles, EqualButDistinctObjectsAreNotTheSame) {
  int64_t a = fixture("NewText");
  int64_t b = fixture("NewText");
  EXPECT_EQ(t->Equality(s, a, b), 0);
  EXPECT_EQ(t->Equality(s, a, 0), 0);
  t->EmitDestroy(s, a);
  EXPECT_EQ(t->InUse(a), -1) << "EmitDestroy releases";
  EXPECT_EQ(t->Destroy(b, 0), 1);
}

// A null object gets no table entry: saving it gives 0, and 0 reads back as null. InUse separates
// two cases here: 0 is a valid weak handle with no target, while -1 means no such handle. Weak
// handles without a target still have to be destroyed.
TEST_F(BridgeHandles, NullAndWeakHandles) {
  EXPECT_EQ(fixture("SaveNull"), 0);
  EXPECT_EQ(fixture("IsNullObject", {0}), 1);
  int64_t weak_null = fixture("NewWeakNull");
  EXPECT_NE(weak_null, 0);
  EXPECT_EQ(t->InUse(weak_null), 0);
  EXPECT_EQ(t->DupHandle(s, weak_null), 0);
  int64_t weak = fixture("NewWeakToGarbage");
  // The collection must come before the check; until it runs, the weak handle's target could still
  // be alive.
  fixture("Collect");
  EXPECT_EQ(t->InUse(weak), 0) << "collected";
  EXPECT_EQ(t->Destroy(weak_null, 0), 1);
  EXPECT_EQ(t->Destroy(weak, 0), 1);
}

TEST_F(BridgeHandles, MadeUpValuesAreNeverTakenForObjects) {
  int64_t h = fixture("NewCounter");
  // Values near a live handle (other slots, other generations) and random ones.
  std::mt19937_64 rng(20261216);
  std::vector<int64_t> values = {1, -1, h + 1, h - 1, h ^ (int64_t(1) << 32), h ^ (int64_t(1) << 40),
                                 INT64_MIN, INT64_MAX};
  for (int i = 0; i < 1000; ++i) values.push_back(int64_t(rng()));
  for (int64_t v : values) {
    // 0 is skipped because it stands for null and InUse answers 1 for it; h is skipped because
    // Destroy would really release it.
    if (v == h || v == 0) continue;
    SCOPED_TRACE(v);
    ASSERT_EQ(t->InUse(v), -1);
    ASSERT_EQ(t->Destroy(v, 1), -1);
    ASSERT_EQ(t->DupHandle(s, v), 0);
    ASSERT_EQ(t->Equality(s, v, h), 0);
  }
  EXPECT_EQ(t->InUse(h), 1);
  EXPECT_EQ(t->Destroy(h, 0), 1);
}

TEST_F(BridgeHandles, ReusedSlotDoesNotRevive) {
  int64_t a = fixture("NewCounter");
  ASSERT_EQ(t->Destroy(a, 0), 1);
  int64_t b = fixture("NewCounter");  // likely the same slot, a new generation
  EXPECT_NE(a, b);
  EXPECT_EQ(t->InUse(a), -1);
  EXPECT_EQ(t->Equality(s, a, b), 0);
  EXPECT_EQ(t->Destroy(b, 0), 1);
}

TEST_F(BridgeHandles, ThreadAbortInsideACallInIsReset) {
  int64_t h = fixture("NewSelfAborter");
  // Dispose aborts the calling thread; the entry catches it, resets the
  // abort and answers as usual, and this thread goes on calling.
  EXPECT_EQ(t->Destroy(h, 1), 1);
  // Handle 0 counts as in use, so this needs no object; the point is that the call completes on
  // the thread that was just aborted.
  EXPECT_EQ(t->InUse(0), 1);
  EXPECT_EQ(t->BridgeStop(s), 1);
}

TEST_F(BridgeHandles, ManyThreadsAtOnce) {
  int64_t h = fixture("NewCounter");
  std::vector<std::thread> workers;
  std::atomic<int> wrong{0};
  for (int w = 0; w < 4; ++w) {
    // Workers share h but destroy only their own duplicates, and they count failures instead of
    // asserting, so the main thread judges after the joins. If a check before Destroy fails, the
    // rest of the chain is skipped and that duplicate stays behind for TearDown to report as well.
    workers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        int64_t d = t->DupHandle(s, h);
        if (d == 0 || t->Equality(s, d, h) != 1 || t->InUse(d) != 1 || t->Destroy(d, 0) != 1 ||
            t->InUse(d) != -1)
          ++wrong;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(t->Destroy(h, 0), 1);
}

TEST_F(BridgeHandles, InterpreterObjectThroughALocal) {
  Pocket* block = reinterpret_cast<Pocket*>(fixture("ComPlus", {reinterpret_cast<int64_t>(s)}));
  ASSERT_NE(block, nullptr);
  // The low 16 bits of the header hold the mark of a block that carries an object; type_names in
  // the inquiry tests looks for the same value.
  EXPECT_EQ(block->header & 0xFFFF, 0x58D5u);
  auto handles = host.stored_handles();
  ASSERT_EQ(handles.size(), 2u) << "object and type handles went to the host";
  EXPECT_EQ(t->InUse(handles[0]), 1);
  EXPECT_EQ(t->InUse(handles[1]), 1);
  const int64_t rec = reinterpret_cast<int64_t>(s);
  EXPECT_EQ(fixture("FindInWorkspace", {rec, handles[0]}), 1);
  EXPECT_EQ(fixture("FindInWorkspace", {rec, 12345}), 0);
  // Bits 16 to 23 count owners beyond the first, so 0 means exactly one owner remains, the one
  // released at the end.
  EXPECT_EQ((block->header >> 16) & 0xFF, 0u) << "the found block's extra owner was released";
  // The host owns them; it releases them and the block it got.
  EXPECT_EQ(t->Destroy(handles[0], 0), 1);
  EXPECT_EQ(t->Destroy(handles[1], 0), 1);
  host.release(block);
}

// The two calls ask about different assemblies, and the recorded queries must show one lookup for
// each, in call order, with no metadata still held.
TEST_F(BridgeHandles, MetaDataIsReleasedAfterEachUse) {
  const int64_t rec = reinterpret_cast<int64_t>(s);
  EXPECT_EQ(fixture("IsInstalled", {rec, 0}), 1);
  EXPECT_EQ(fixture("IsInstalled", {rec, 1}), 0);
  EXPECT_EQ(host.metadata_outstanding(), 0);
  EXPECT_EQ(host.installed_queries(), (std::vector<std::u16string>{u"Installed.Assembly", u"Other.Assembly"}));
}

TEST_F(BridgeHandles, NameBlockTextStartsAtByte48) {
  Pocket* symbol = host.new_array(ET_CHAR16, 1, 40);
  ASSERT_NE(symbol, nullptr);
  char16_t* text = reinterpret_cast<char16_t*>(reinterpret_cast<char*>(symbol) + 48);
  const std::u16string name = u"\u2395alpha";
  std::copy(name.begin(), name.end(), text);
  text[name.size()] = 0;
  // The block has 40 units but the expected length is 6, so the length must come from the zero
  // unit written above. Unit 0 is U+2395 and units 1 to 5 spell alpha, which makes unit 5 the last
  // 'a'.
  EXPECT_EQ(fixture("SymbolLength", {reinterpret_cast<int64_t>(symbol)}), int64_t(name.size()));
  EXPECT_EQ(fixture("SymbolUnit", {reinterpret_cast<int64_t>(symbol), 0}), 0x2395);
  EXPECT_EQ(fixture("SymbolUnit", {reinterpret_cast<int64_t>(symbol), 5}), 'a');
  host.release(symbol);
}

TEST_F(BridgeHandles, LocalIsPoppedWhenAnExceptionLeaves) {
  EXPECT_EQ(fixture("LocalLeftByException", {reinterpret_cast<int64_t>(s)}), 1);
  // TearDown: depth 0 and the block released.
}

TEST_F(BridgeHandles, BorrowedBlockKeepsItsOwner) {
  Pocket* block = host.new_array(ET_INT32, 1, 4);
  ASSERT_NE(block, nullptr);
  fixture("HoldBorrowed", {reinterpret_cast<int64_t>(s), reinterpret_cast<int64_t>(block)});
  // Had the pop also taken the caller's ownership, the block would be gone and this count would be
  // 0.
  EXPECT_EQ(host.live_blocks(), 1u) << "the pop released only the extra owner";
  EXPECT_EQ((block->header >> 16) & 0xFF, 0u);
  host.release(block);
}

}  // namespace
