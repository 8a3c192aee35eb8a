// OLE: call-in 79 and each OleOp operation, on Mono's COM wrappers of .NET
// objects and on a fake native IDispatch that records what Invoke received
// (and, like a strict server, refuses any interface id but IID_NULL). The
// host's WrapDispatch is replaced by one that records its arguments and
// writes a block into the slot or leaves it 0.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bridge/callin_ids.h"
#include "bridge/ole_request.h"
#include "hosts/bridge_host/test_host.h"
#include "tests/bridge/bridge_fixture.h"

namespace {

using bridge_host::TestHost;
using bridge_test::fixture;

constexpr int32_t E_FAIL_ = int32_t(0x80004005u);
constexpr int32_t E_NOTIMPL_ = int32_t(0x80004001u);
constexpr int32_t E_NOINTERFACE_ = int32_t(0x80004002u);
constexpr int32_t DISP_E_UNKNOWNINTERFACE_ = int32_t(0x80020001u);

const uint8_t kIidNull[16] = {};
const uint8_t kIidUnknown[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
const uint8_t kIidDispatch[16] = {0x00, 0x04, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
const uint8_t kIidOther[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The IUnknown part of any interface table.
struct UnknownVtbl {
  int32_t (*QueryInterface)(void*, const uint8_t*, void**);
  uint32_t (*AddRef)(void*);
  uint32_t (*Release)(void*);
};
uint32_t add_ref(void* p) { return (*static_cast<UnknownVtbl**>(p))->AddRef(p); }
uint32_t release(void* p) { return (*static_cast<UnknownVtbl**>(p))->Release(p); }

// A native IDispatch that records Invoke.
struct FakeDispatch {
  struct Vtbl {
    UnknownVtbl unknown;
    void* GetTypeInfoCount;
    void* GetTypeInfo;
    void* GetIDsOfNames;
    int32_t (*Invoke)(FakeDispatch*, int32_t, const uint8_t*, uint32_t, uint16_t, void*, void*, void*, uint32_t*);
  };
  const Vtbl* vtbl;
  uint32_t refs = 1;
  int invokes = 0;
  int32_t dispid = 0;
  uint8_t riid[16] = {};
  uint32_t lcid = 0;
  uint16_t flags = 0;
  void *params = nullptr, *result = nullptr, *excep = nullptr;
  uint32_t* argerr = nullptr;

  static int32_t qi(void* self, const uint8_t* iid, void** out) {
    if (std::memcmp(iid, kIidUnknown, 16) == 0 || std::memcmp(iid, kIidDispatch, 16) == 0) {
      *out = self;
      static_cast<FakeDispatch*>(self)->refs++;
      return 0;
    }
    *out = nullptr;
    return E_NOINTERFACE_;
  }
  static uint32_t addref(void* self) { return ++static_cast<FakeDispatch*>(self)->refs; }
  static uint32_t rel(void* self) { return --static_cast<FakeDispatch*>(self)->refs; }
  static int32_t invoke(FakeDispatch* d, int32_t id, const uint8_t* riid, uint32_t lcid, uint16_t flags, void* params,
                        void* result, void* excep, uint32_t* argerr) {
    d->invokes++;
    d->dispid = id;
    std::memcpy(d->riid, riid, 16);
    d->lcid = lcid;
    d->flags = flags;
    d->params = params;
    d->result = result;
    d->excep = excep;
    d->argerr = argerr;
    return std::memcmp(riid, kIidNull, 16) == 0 ? 0 : DISP_E_UNKNOWNINTERFACE_;
  }
  static const Vtbl* table() {
    static const Vtbl v = {{qi, addref, rel}, nullptr, nullptr, nullptr, invoke};
    return &v;
  }
  FakeDispatch() : vtbl(table()) {}
};

// What the host's WrapDispatch was given.
struct WrapCall {
  void* dispatch;
  Pocket** slot;
};
std::vector<WrapCall> g_wraps;
TestHost* g_host = nullptr;
bool g_wrap_writes = true;

void wrap_dispatch(IKelvroObjects*, void* dispatch, Pocket** slot) {
  g_wraps.push_back({dispatch, slot});
  if (g_wrap_writes && slot != nullptr) *slot = g_host->new_array(ET_INT32, 0, 1);
}

class BridgeOle : public ::testing::Test {
 public:
  void SetUp() override {
    t = static_cast<const CallInTable*>(bridge_test::exports().init(host.interfaces(), nullptr, nullptr));
    ASSERT_NE(t, nullptr);
    // The host's interfaces with WrapDispatch replaced.
    vtbl = *host.interfaces()->objects->vtbl;
    vtbl.WrapDispatch = wrap_dispatch;
    objects.vtbl = &vtbl;
    objects.host = &host;
    record = *host.interfaces();
    record.objects = &objects;
    g_wraps.clear();
    g_host = &host;
    g_wrap_writes = true;
  }
  void TearDown() override {
    for (const auto& p : host.problems()) ADD_FAILURE() << p;
    EXPECT_EQ(host.local_depth(), 0u);
  }
  int32_t ole(OleRequest& r) {
    return int32_t(fixture("OleFixtures::OleOp", {reinterpret_cast<int64_t>(&record), 0, reinterpret_cast<int64_t>(&r)}));
  }
  void* identity(int64_t handle) {
    void* unknown = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(t->NetControlGetIUnknown(&record, handle, &unknown), 0);
    return unknown;
  }

  TestHost host;
  const CallInTable* t = nullptr;
  IKelvroObjectsVtbl vtbl{};
  TestHost::ObjectsObj objects{};
  sKelvroInterfaces record{};
};

TEST_F(BridgeOle, IdentityOfDotNetObjects) {
  int64_t a = fixture("OleFixtures::NewAutomatable");
  int64_t b = fixture("OleFixtures::NewAutomatable");
  void* ua = identity(a);
  void* ua2 = identity(a);
  void* ub = identity(b);
  ASSERT_NE(ua, nullptr);
  EXPECT_EQ(ua, ua2) << "a stable identity";
  EXPECT_NE(ua, ub);
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(t->NetControlGetIUnknown(&record, 0, &out), E_FAIL_);
  EXPECT_EQ(out, nullptr);
  // Operation 1 on the wrapper: IUnknown gives the identity, IDispatch some
  // pointer, another id E_NOINTERFACE.
  OleRequest r{};
  r.operation = 1;
  r.pointer = ua;
  void* got = nullptr;
  r.out = &got;
  r.iid = kIidUnknown;
  EXPECT_EQ(ole(r), 0);
  EXPECT_EQ(got, ua);
  release(got);
  r.iid = kIidDispatch;
  EXPECT_EQ(ole(r), 0);
  ASSERT_NE(got, nullptr);
  void* dispatch = got;
  r.iid = kIidOther;
  EXPECT_EQ(ole(r), E_NOINTERFACE_);
  EXPECT_EQ(got, nullptr);
  // Operation 7 on Mono's wrapper: automation is not implemented there.
  OleRequest inv{};
  inv.operation = 7;
  inv.pointer = dispatch;
  EXPECT_EQ(ole(inv), E_NOTIMPL_);
  release(dispatch);
  for (void* p : {ua, ua2, ub}) release(p);
  t->Destroy(a, 0);
  t->Destroy(b, 0);
}

TEST_F(BridgeOle, WrapAnObjectReleasesItsIdentityReference) {
  int64_t a = fixture("OleFixtures::NewAutomatable");
  void* unknown = identity(a);
  uint32_t before = add_ref(unknown);
  release(unknown);
  Pocket* slot = nullptr;
  OleRequest r{};
  r.operation = 0;
  r.handle = a;
  r.slot = &slot;
  EXPECT_EQ(ole(r), 0);
  ASSERT_EQ(g_wraps.size(), 1u);
  EXPECT_NE(g_wraps[0].dispatch, nullptr);
  EXPECT_EQ(g_wraps[0].slot, &slot);
  EXPECT_NE(slot, nullptr);
  release(g_wraps[0].dispatch);  // the host owned the dispatch reference
  EXPECT_EQ(add_ref(unknown), before) << "OleOp kept a reference of its own";
  release(unknown);
  host.release(slot);
  // A host that makes no object: E_FAIL.
  g_wrap_writes = false;
  slot = nullptr;
  EXPECT_EQ(ole(r), E_FAIL_);
  ASSERT_EQ(g_wraps.size(), 2u);
  release(g_wraps[1].dispatch);
  // No object: E_FAIL without a call.
  r.handle = 0;
  EXPECT_EQ(ole(r), E_FAIL_);
  EXPECT_EQ(g_wraps.size(), 2u);
  release(unknown);
  t->Destroy(a, 0);
}

TEST_F(BridgeOle, OperationsOnANativeDispatch) {
  FakeDispatch fake;
  // 1: QueryInterface through the pointer's table.
  OleRequest q{};
  q.operation = 1;
  q.pointer = &fake;
  void* got = nullptr;
  q.out = &got;
  q.iid = kIidDispatch;
  EXPECT_EQ(ole(q), 0);
  EXPECT_EQ(got, &fake);
  EXPECT_EQ(fake.refs, 2u);
  // 7: Invoke with every field of the record and a zero interface id.
  uint32_t argerr = 0;
  char params[32], result[24], excep[64];
  OleRequest r{};
  r.operation = 7;
  r.pointer = &fake;
  r.dispid = -4;
  r.out = reinterpret_cast<void**>(0x1234);
  r.locale = 0x0409;
  r.flags = 2;
  r.parameters = params;
  r.result = result;
  r.exception = excep;
  r.argError = &argerr;
  EXPECT_EQ(ole(r), 0) << "a server that checks the interface id accepts the call";
  EXPECT_EQ(fake.invokes, 1);
  EXPECT_EQ(fake.dispid, -4);
  EXPECT_EQ(std::memcmp(fake.riid, kIidNull, 16), 0);
  EXPECT_EQ(fake.lcid, 0x0409u);
  EXPECT_EQ(fake.flags, 2);
  EXPECT_EQ(fake.params, params);
  EXPECT_EQ(fake.result, result);
  EXPECT_EQ(fake.excep, excep);
  EXPECT_EQ(fake.argerr, &argerr);
  // 8: the host wraps the pointer as it is; the result is 0 either way.
  Pocket* slot = nullptr;
  OleRequest w{};
  w.operation = 8;
  w.pointer = &fake;
  w.slot = &slot;
  g_wrap_writes = false;
  EXPECT_EQ(ole(w), 0);
  ASSERT_EQ(g_wraps.size(), 1u);
  EXPECT_EQ(g_wraps[0].dispatch, &fake);
  EXPECT_EQ(g_wraps[0].slot, &slot);
  EXPECT_EQ(slot, nullptr);
  // Anything else: E_FAIL.
  for (int32_t op : {2, 3, 6, 9, -1}) {
    OleRequest other{};
    other.operation = op;
    other.pointer = &fake;
    EXPECT_EQ(ole(other), E_FAIL_) << op;
  }
  EXPECT_EQ(fake.invokes, 1);
}

}  // namespace
