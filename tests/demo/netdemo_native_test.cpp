// netdemo's native half in a native process (no runtime until the bridge
// starts one): the bridge is loaded by file name on the first conversion and
// only then, call-in 60 gives the object array, call-in 57 gives the blocks
// back (character vectors as four-byte characters, netdemo's own form), and
// a value the example cannot hold as an object reference (its object slots
// are null) gives no block and leaves no handle behind.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/pocket.h"
#include "tests/bridge/bridge_fixture.h"

namespace {

struct Netdemo {
  int64_t (*array_to_net)(Pocket*, int64_t);
  Pocket* (*net_to_array)(int64_t, int32_t);
  Pocket* (*mk)(uint32_t, uint32_t, const uint64_t*);
  void* (*start)(const Pocket*);
  void (*free_block)(Pocket*);
  int32_t (*load_attempts)();
};

const Netdemo& netdemo() {
  static const Netdemo n = [] {
    std::string path = bridge_test::bridge_dir() + "/netdemo.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW);
    EXPECT_NE(lib, nullptr) << dlerror();
    Netdemo x{};
    x.array_to_net = reinterpret_cast<decltype(x.array_to_net)>(dlsym(lib, "dotnet_ArrayToNet"));
    x.net_to_array = reinterpret_cast<decltype(x.net_to_array)>(dlsym(lib, "dotnet_NetToArray"));
    x.mk = reinterpret_cast<decltype(x.mk)>(dlsym(lib, "netdemo_mkarray"));
    x.start = reinterpret_cast<decltype(x.start)>(dlsym(lib, "netdemo_arraystart"));
    x.free_block = reinterpret_cast<decltype(x.free_block)>(dlsym(lib, "netdemo_array_free"));
    x.load_attempts = reinterpret_cast<decltype(x.load_attempts)>(dlsym(lib, "netdemo_load_attempts"));
    return x;
  }();
  return n;
}

// {n, text} as netdemo's own blocks: a nested vector of an integer scalar and
// a vector of two-byte characters.
Pocket* pair(int32_t n, const std::u16string& text) {
  const Netdemo& d = netdemo();
  uint64_t two = 2, len = text.size();
  Pocket* top = d.mk(ET_NESTED, 1, &two);
  Pocket* number = d.mk(ET_INT32, 0, nullptr);
  Pocket* chars = d.mk(ET_CHAR16, 1, &len);
  *static_cast<int32_t*>(d.start(number)) = n;
  std::memcpy(d.start(chars), text.data(), text.size() * 2);
  static_cast<Pocket**>(d.start(top))[0] = number;
  static_cast<Pocket**>(d.start(top))[1] = chars;
  return top;
}

std::string describe(int64_t handle) {
  std::u16string buffer(4096, u'\0');
  int64_t n = bridge_test::fixture("ValueFixtures::Describe",
                                   {handle, reinterpret_cast<int64_t>(buffer.data()), int64_t(buffer.size())});
  std::string r;
  for (int64_t i = 0; i < n; ++i) r.push_back(char(buffer[size_t(i)]));
  return r;
}

TEST(NetdemoNative, LoadsTheBridgeOnFirstConversionAndConvertsBothWays) {
  const Netdemo& d = netdemo();
  EXPECT_EQ(d.net_to_array(1, 0), nullptr) << "dotnet_NetToArray does not load the bridge";
  EXPECT_EQ(d.load_attempts(), 0);

  Pocket* block = pair(42, u"abc");
  int64_t h = d.array_to_net(block, 0);
  ASSERT_NE(h, 0);
  EXPECT_EQ(d.load_attempts(), 1);
  EXPECT_EQ(describe(h), "Object[2]{Int32:42,String:\"abc\"}");

  Pocket* back = d.net_to_array(h, 1);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(pocket_kind(back), unsigned(KIND_NESTED));
  Pocket** items = static_cast<Pocket**>(d.start(back));
  EXPECT_EQ(*static_cast<int32_t*>(d.start(items[0])), 42);
  EXPECT_EQ(pocket_type(items[1]), unsigned(ET_CHAR32));
  EXPECT_EQ(static_cast<uint32_t*>(d.start(items[1]))[2], uint32_t('c'));
  EXPECT_EQ(d.net_to_array(h, 0), nullptr) << "the destroy flag released the handle";

  Pocket* again = pair(-1, u"");
  int64_t h2 = d.array_to_net(again, 0);
  EXPECT_EQ(describe(h2), "Object[2]{Int32:-1,String:\"\"}");
  EXPECT_EQ(d.load_attempts(), 1) << "the second call loads nothing";
  d.free_block(d.net_to_array(h2, 1));

  // An Int64 becomes an object reference, which this host cannot store.
  int64_t live = bridge_test::fixture("LiveHandles");
  std::u16string name = u"long";
  int64_t boxed = bridge_test::fixture("ValueFixtures::NewSample", {reinterpret_cast<int64_t>(name.c_str())});
  EXPECT_EQ(d.net_to_array(boxed, 1), nullptr);
  EXPECT_EQ(bridge_test::fixture("LiveHandles"), live) << "no handle left behind";

  d.free_block(back);
  d.free_block(block);
  d.free_block(again);
}

}  // namespace
