// Start-up of the bridge in a native host that carries no managed runtime:
// InitBridge with and without a domain name, the 82-entry table entry by entry,
// the trivial call-ins, SetThunks with a second host, BinAppDomain, and
// call-ins from a thread the runtime has never seen.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "bridge/callin_ids.h"
#include "hosts/bridge_host/test_host.h"
#include "tests/bridge/bridge_fixture.h"

namespace {

using bridge_host::TestHost;
using namespace bridge_test;

bool has_domain(const std::string& name) {
  auto names = domain_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Whatever each test did, the host saw no forbidden slot, no unbalanced local
// and no stray release.
void expect_clean(const TestHost& host) {
  for (const auto& p : host.problems()) ADD_FAILURE() << p;
  EXPECT_EQ(host.local_depth(), 0u);
}

TEST(BridgeStart, WithoutNameReturnsTheRegisteredTable) {
  TestHost host;
  int64_t domain = 0x5a5a;
  void* table = exports().init(host.interfaces(), nullptr, &domain);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(domain, 0x5a5a) << "the domain out-value must not be written without a name";
  auto regs = host.registrations();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].entries.size(), 82u);
  EXPECT_TRUE(regs[0].terminated);
  EXPECT_EQ(static_cast<void*>(regs[0].table), table);
  for (void* e : regs[0].entries) EXPECT_NE(e, nullptr);
  EXPECT_EQ(runtime_mappings(), 1) << "exactly one copy of the runtime";
  expect_clean(host);
}

void t_destroy(void* table, int64_t handle) { static_cast<const CallInTable*>(table)->Destroy(handle, 0); }

TEST(BridgeStart, EveryEntryReachesItsCallInByName) {
  ASSERT_EQ(kExpectedNames.size(), 82u);
  TestHost host;
  // Every assembly counts as read already: ListAllMetaData builds no tree.
  host.pretend_installed([](const std::u16string&) { return true; });
  void* table = exports().init(host.interfaces(), nullptr, nullptr);
  ASSERT_NE(table, nullptr);
  const int64_t record = reinterpret_cast<int64_t>(host.interfaces());
  for (int k = 0; k < 82; ++k) {
    if (k == CI_ExitApplication) continue;  // ends the process: bridge_exit_test
    SCOPED_TRACE(kExpectedNames[k]);
    // Zero arguments are harmless for every entry; the record goes first
    // where the entry takes it.
    int64_t result = entry(table, k)(takes_no_interfaces(k) ? 0 : record, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // The stack section is a new block even without arguments; handles made
    // from nothing are released.
    int32_t reached = exports().last_call_in();
    if (k == CI_GetNthStackSection) host.release(reinterpret_cast<Pocket*>(result));
    if ((k == CI_CreateException || k == CI_CreateKelvroException) && result != 0) t_destroy(table, result);
    ASSERT_GE(reached, 0);
    ASSERT_LT(reached, 82);
    EXPECT_EQ(std::string(kCallInNames[reached]), kExpectedNames[k]) << "entry " << k;
    EXPECT_EQ(host.local_depth(), 0u) << "entry " << k;
  }
  EXPECT_EQ(host.live_blocks(), 0u);
  expect_clean(host);
}

TEST(BridgeStart, TrivialEntriesAnswer) {
  TestHost host;
  void* table = exports().init(host.interfaces(), nullptr, nullptr);
  ASSERT_NE(table, nullptr);
  auto t = static_cast<const CallInTable*>(table);
  auto s = host.interfaces();
  // {entry, result}
  EXPECT_EQ(t->BridgeStop(s), 1);
  EXPECT_EQ(t->ClearAppDomain(s), 1);
  EXPECT_EQ(t->Compact(s), 1);
  EXPECT_EQ(t->_Sync(s, nullptr), 0);
  EXPECT_EQ(t->CheckThreadAbort(), 0);
  EXPECT_EQ(t->InSysError(s, 1, 2), 1);
  EXPECT_EQ(t->Break(s, nullptr), 1);
  EXPECT_EQ(t->InUse(0), 1);
  EXPECT_EQ(t->Destroy(0, 1), 1);
  EXPECT_EQ(t->DupHandle(s, 0), 0);
  EXPECT_EQ(t->Equality(s, 0, 0), 0);
  // Nothing to work on (no object, no candidate, no name); an entry of a
  // later part answers its failure value.
  EXPECT_EQ(t->Load(s, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(t->CallMethod(s, 0, 0, nullptr, 0), 5);
  EXPECT_EQ(t->IsTypeOrNamespace(s, nullptr), -1);
  EXPECT_EQ(t->NetControlGetIUnknown(s, 0, nullptr), int32_t(0x80004005));
  expect_clean(host);
}

TEST(BridgeStart, SetUnicodeTableReadsExactly256Units) {
  TestHost host;
  auto t = static_cast<const CallInTable*>(exports().init(host.interfaces(), nullptr, nullptr));
  ASSERT_NE(t, nullptr);
  // The 256 units end exactly where an inaccessible page begins.
  long page = sysconf(_SC_PAGESIZE);
  char* mem = static_cast<char*>(mmap(nullptr, size_t(page) * 2, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(mem, MAP_FAILED);
  ASSERT_EQ(mprotect(mem + page, size_t(page), PROT_NONE), 0);
  char16_t* units = reinterpret_cast<char16_t*>(mem + page) - 256;
  for (int i = 0; i < 256; ++i) units[i] = char16_t(0x2300 + i);
  EXPECT_EQ(t->SetUnicodeTable(units), 0);
  EXPECT_EQ(fixture("ToUnicode", {0}), 0x2300);
  EXPECT_EQ(fixture("ToUnicode", {255}), 0x2300 + 255);
  // A null table changes nothing.
  EXPECT_EQ(t->SetUnicodeTable(nullptr), 0);
  EXPECT_EQ(fixture("ToUnicode", {7}), 0x2307);
  munmap(mem, size_t(page) * 2);
  expect_clean(host);
}

TEST(BridgeStart, NamedDomainLivesUntilBinAppDomain) {
  TestHost host;
  int64_t domain = 0;
  void* table = exports().init(host.interfaces(), u"kelvro test domain", &domain);
  ASSERT_NE(table, nullptr);
  EXPECT_NE(domain, 0);
  EXPECT_TRUE(has_domain("kelvro test domain"));
  auto regs = host.registrations();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(static_cast<void*>(regs[0].table), table);
  auto t = static_cast<const CallInTable*>(table);
  EXPECT_EQ(t->BridgeStop(host.interfaces()), 1);
  EXPECT_EQ(t->InUse(0), 1);
  // The domain handle belongs to the caller's domain: the new domain's table
  // does not take it for one of its own.
  EXPECT_EQ(t->InUse(domain), -1);

  EXPECT_EQ(exports().bin(host.interfaces(), &domain), 1);
  EXPECT_EQ(domain, 0);
  EXPECT_FALSE(has_domain("kelvro test domain"));
  EXPECT_EQ(exports().bin(host.interfaces(), &domain), 0);
  expect_clean(host);
}

TEST(BridgeStart, BinAppDomainRefusesZeroStaleAndForeignHandles) {
  TestHost host;
  int64_t zero = 0;
  EXPECT_EQ(exports().bin(host.interfaces(), &zero), 0);
  EXPECT_EQ(exports().bin(host.interfaces(), nullptr), 0);
  int64_t made_up = 0x0123456789abcdefLL;
  EXPECT_EQ(exports().bin(host.interfaces(), &made_up), 0);
  EXPECT_EQ(made_up, 0x0123456789abcdefLL) << "a handle is cleared only after an unload";

  int64_t domain = 0;
  ASSERT_NE(exports().init(host.interfaces(), u"stale", &domain), nullptr);
  int64_t copy = domain;
  ASSERT_EQ(exports().bin(host.interfaces(), &domain), 1);
  EXPECT_EQ(exports().bin(host.interfaces(), &copy), 0) << "a released handle is stale";
  expect_clean(host);
}

TEST(BridgeStart, FailedUnloadKeepsTheHandle) {
  TestHost host;
  ASSERT_NE(exports().init(host.interfaces(), nullptr, nullptr), nullptr);
  // The root domain cannot be unloaded: the handle must stay valid and written.
  int64_t root = fixture("RootDomain");
  int64_t slot = root;
  EXPECT_EQ(exports().bin(host.interfaces(), &slot), 0);
  EXPECT_EQ(slot, root);
  // A handle to something that is no domain: refused, untouched.
  int64_t other = fixture("NewCounter");
  slot = other;
  EXPECT_EQ(exports().bin(host.interfaces(), &slot), 0);
  EXPECT_EQ(slot, other);
  auto t = reinterpret_cast<const CallInTable*>(host.registrations()[0].table);
  EXPECT_EQ(t->InUse(root), 1);
  EXPECT_EQ(t->Destroy(root, 0), 1);
  EXPECT_EQ(t->Destroy(other, 0), 1);
  expect_clean(host);
}

TEST(BridgeStart, NamedStartUpFailureLeavesNoDomain) {
  // The host refuses to register: start-up fails after the domain exists.
  TestHost host;
  host.refuse_registration(true);
  int64_t domain = 0;
  EXPECT_EQ(exports().init(host.interfaces(), u"refused", &domain), nullptr);
  EXPECT_EQ(domain, 0);
  EXPECT_FALSE(has_domain("refused"));
  auto lines = host.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].kind, 'E');
  EXPECT_EQ(lines[0].indent, 0);
  EXPECT_EQ(lines[0].text, u"System.InvalidOperationException: the host returned no call-in table");
  // Without a name as well: 0 and an error line.
  EXPECT_EQ(exports().init(host.interfaces(), nullptr, nullptr), nullptr);
  EXPECT_GT(host.lines().size(), lines.size());
  expect_clean(host);
}

TEST(BridgeStart, NoInterfacesRecordGivesNoTable) {
  EXPECT_EQ(exports().init(nullptr, nullptr, nullptr), nullptr);
  int64_t domain = 0;
  EXPECT_EQ(exports().init(nullptr, u"no record", &domain), nullptr);
  EXPECT_EQ(domain, 0);
  EXPECT_FALSE(has_domain("no record"));
}

TEST(BridgeStart, NameWithoutOutPointerIsRefused) {
  TestHost host;
  EXPECT_EQ(exports().init(host.interfaces(), u"nowhere", nullptr), nullptr);
  EXPECT_FALSE(has_domain("nowhere"));
  EXPECT_TRUE(host.registrations().empty());
  ASSERT_FALSE(host.lines().empty());
  EXPECT_EQ(host.lines()[0].kind, 'E');
  expect_clean(host);
}

TEST(BridgeStart, SetThunksGivesASecondHostATableAndLeavesTheFirstOneItsOwn) {
  TestHost first;
  TestHost second;
  void* table = exports().init(first.interfaces(), nullptr, nullptr);
  ASSERT_NE(table, nullptr);
  auto set_thunks = static_cast<const CallInTable*>(table)->SetThunks;
  set_thunks(reinterpret_cast<int64_t>(second.interfaces()));
  auto regs = second.registrations();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].entries.size(), 82u);
  // The first host keeps its table: it is not released, and it still works.
  EXPECT_TRUE(first.released_tables().empty());
  EXPECT_EQ(static_cast<const CallInTable*>(table)->BridgeStop(first.interfaces()), 1);
  EXPECT_EQ(static_cast<const CallInTable*>(table)->InUse(0), 1);
  auto t = reinterpret_cast<const CallInTable*>(regs[0].table);
  EXPECT_EQ(t->BridgeStop(second.interfaces()), 1);
  // A null record changes nothing.
  t->SetThunks(0);
  EXPECT_TRUE(second.released_tables().empty());
  expect_clean(first);
  expect_clean(second);
}

TEST(BridgeStart, CallInFromAThreadTheRuntimeNeverSaw) {
  TestHost host;
  auto t = static_cast<const CallInTable*>(exports().init(host.interfaces(), nullptr, nullptr));
  ASSERT_NE(t, nullptr);
  int32_t in_use = -5, stop = -5;
  int64_t dup = -5;
  std::thread worker([&] {
    in_use = t->InUse(0);
    stop = t->BridgeStop(host.interfaces());
    dup = t->DupHandle(host.interfaces(), 0);
  });
  worker.join();
  EXPECT_EQ(in_use, 1);
  EXPECT_EQ(stop, 1);
  EXPECT_EQ(dup, 0);
  expect_clean(host);
}

}  // namespace
