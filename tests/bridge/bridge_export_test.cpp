// Workspace export through the call-ins, as the interpreter drives it: one
// table of rows, each an export of a few classes described for the record
// builder (hosts/bridge_host/export_records.h). Each row is exported to a
// file (or kept in memory), and checked by the lines the bridge wrote (kind,
// indent, text, in order) and by the reflection of the result: the saved
// file described by export_reflect.exe under mono, a run-only type in this
// process. After every call-in: no host problem, every record block's owner
// count as before, the local stack at its old depth.
#include <grp.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bridge/callin_ids.h"
#include "bridge/thread_map.h"
#include "hosts/bridge_host/export_records.h"
#include "hosts/bridge_host/interpreter_thread.h"
#include "hosts/bridge_host/test_host.h"
#include "tests/bridge/bridge_fixture.h"

// Rows and records leave their trailing members to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using bridge_host::ExportAttribute;
using bridge_host::ExportClass;
using bridge_host::ExportEvent;
using bridge_host::ExportField;
using bridge_host::ExportFunction;
using bridge_host::ExportParameter;
using bridge_host::ExportRecordBuilder;
using bridge_host::ExportSignature;
using bridge_host::TestHost;
using bridge_test::exports;
using bridge_test::fixture;

// Class flag that makes a row's class an interface. IThing, IM and IEv carry it, and the
// description shows them without a base type ("base -").
constexpr int64_t kInterface = 0x10000;

std::string narrow(const std::u16string& s) {
  std::string r;
  for (char16_t c : s) r.push_back(c < 0x80 ? char(c) : '?');
  return r;
}

// Widens byte by byte without decoding, so it is right for ASCII text only. The class names, type
// names and file paths that pass through it must keep to that.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

using Entry11 = int64_t (*)(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t,
                            int64_t);

// One class of a row: its record, the call-in arguments and its members.
struct ClassSpec {
  ExportClass record;
  // Kept narrow for short rows and widened by export_row just before call-in 18. `interfaces`
  // holds a comma-separated list, such as "IExportOther,No.Such.Interface", whose names are
  // resolved one by one: the second can fail while the first is still implemented.
  std::string base, interfaces, source;
  int enclosing = -1;  // index of the enclosing class in the row, or -1
  // Goes to call-in 18 and comes back as the class number in the callbacks of a run-only class,
  // which is how a test tells whose method body made a call. Rows that never run their classes
  // leave it 0.
  int32_t number = 0;
  std::vector<ExportFunction> functions;
  std::vector<std::pair<ExportField, int64_t>> fields;  // with the field flags
  std::vector<ExportEvent> events;
};

// One export and what it must produce. export_row reads the classes and the workspace settings,
// check reads `lines`, `described` and `absent`. The tables fill rows by position, so a member
// added in the middle would shift the values of existing rows; add new ones at the end, with a
// default.
struct Row {
  const char* what;
  std::vector<ClassSpec> classes;
  // Compared as an ordered selection: the bridge may write other lines between these, but each
  // must come after the one before it. `described` has no such order, and `absent` is searched for
  // inside the description's lines.
  std::vector<std::string> lines;      // "I1 Declared Type A": written, in this order
  std::vector<std::string> described;  // lines of the description
  std::vector<std::string> absent;     // texts no description line may contain
  bool saved = true;
  int64_t table = 0;                   // call-in table address given to NewWorkspace
  // A listed class gets no members and is not finished. An entry here also makes export_row expect
  // call-in 25 to answer 0 for the whole assembly.
  std::vector<int64_t> handles_zero;   // indexes of classes whose NewNamespace answers 0
  std::u16string assembly = u"Probe";
  int32_t flags = 0, debug = 1;        // NewWorkspace's flags, NewNamespace's debug flag
  bool reflect = true;                 // a saved file is described by export_reflect.exe
};

// A scalar is an array of rank 0 with one element, so the value is written at the array's start
// like the first item of a vector.
Pocket* int_scalar(TestHost& h, int32_t v) {
  Pocket* p = h.new_array(ET_INT32, 0, 1);
  *static_cast<int32_t*>(arraystart(p)) = v;
  return p;
}

Pocket* text_vector(TestHost& h, const std::u16string& s) { return h.new_char_vector(s.data(), int64_t(s.size())); }

// An absent result differs from a named one: Forms, declared with none, is logged as type
// "<empty>" and becomes a System.Void method. The explicit name replaces the function's own in the
// result, as when Sum is exported as Plus.
ExportSignature sig(std::optional<std::u16string> result, std::vector<ExportParameter> ps = {},
                    std::optional<std::u16string> explicit_name = std::nullopt) {
  ExportSignature s;
  s.result = std::move(result);
  s.parameters = std::move(ps);
  s.explicit_name = std::move(explicit_name);
  return s;
}

// `properties` lists the properties an accessor serves, separated by commas: "A,B" on the getter
// Item yields both get_A and get_B. Several signatures yield overloads of one method, as with Add.
ExportFunction fn(std::u16string name, int64_t flags, std::vector<ExportSignature> sigs,
                  std::optional<std::u16string> properties = std::nullopt) {
  ExportFunction f;
  f.name = std::move(name);
  f.flags = flags;
  f.signatures = std::move(sigs);
  f.properties = std::move(properties);
  return f;
}

// Sets only what nearly all rows need. The class starts at top level with number 0 and no members;
// tests fill in the other fields afterwards.
ClassSpec cls(std::u16string name, std::string base = "", int64_t flags = 0) {
  ClassSpec c;
  c.record.name = std::move(name);
  c.record.flags = flags;
  c.base = std::move(base);
  return c;
}

// Collects only what the command writes to standard output, so callers add "2>&1" to see error
// messages too. The exit status is not passed on; callers judge the run by its text.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// The newline ends a line and does not start another: "a\nb\n" gives "a" and "b" with no empty
// entry at the end, while "a\n\nb" keeps the empty line in the middle.
std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> r;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    r.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return r;
}

// Drives one export after another through the raw call-in table. check calls export_row, which
// makes the calls and returns a description of the result, and then compares that and the host's
// lines with the row. Tests that need the class handles or run the exported code call export_row
// directly.
class BridgeExport : public ::testing::Test {
 protected:
  void SetUp() override {
    t = static_cast<void**>(exports().init(host.interfaces(), nullptr, nullptr));
    ASSERT_NE(t, nullptr);
    // The process id keeps test processes that run at the same time apart. It also lets a test
    // that starts this program as a child work out the child's folder from its pid.
    folder = std::filesystem::temp_directory_path() / ("bridge_export_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    target_folder = folder;
    workspace_file = (folder / "probe.ws").string();
    std::ofstream(workspace_file) << "class A 1\n";
    interface_handle = fixture("ExportFixtures::TypeHandle", {text_arg(u"IExportOther")});
    // Interface number 41 is now known to the host and 99 is not. The row with class D names both,
    // so it gets one implemented interface and one error line.
    host.set_interface_type(41, interface_handle);
    assemblies = fixture("ExportFixtures::AssemblyList");
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // Passes the string's own buffer, so the string must live until the call returns. A temporary
  // made within the call expression does.
  static int64_t text_arg(const std::u16string& s) { return reinterpret_cast<int64_t>(s.c_str()); }

  // Puts the host's interfaces first and fills up with zeros to eleven arguments, so one function
  // type serves all the entries used here. Call-in 18 takes the most, ten plus the interfaces. A
  // longer list would be cut off without notice by the resize, and Entry11 would have to grow.
  int64_t call(int k, std::vector<int64_t> a) {
    a.insert(a.begin(), reinterpret_cast<int64_t>(host.interfaces()));
    a.resize(11, 0);
    return reinterpret_cast<Entry11>(t[k])(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]);
  }

  // A call-in with a record: the records' owner counts and the local stack
  // must be as before, and the host must have seen nothing wrong.
  int64_t checked(ExportRecordBuilder& b, int k, std::vector<int64_t> a) {
    // Taken before the call because a call-in only borrows the records it is given: it may read
    // them, but must leave each block with as many owners as it had.
    std::vector<uint64_t> before = b.owner_counts();
    size_t depth = host.local_depth();
    int64_t r = call(k, std::move(a));
    EXPECT_EQ(b.owner_counts(), before) << "owner counts changed by call-in " << k;
    EXPECT_EQ(host.local_depth(), depth) << "locals left by call-in " << k;
    EXPECT_EQ(host.problems(), std::vector<std::string>()) << "call-in " << k;
    return r;
  }

  // Gives each line the form the rows use, kind and indent and then the text, as in "I1 Declared
  // Type A". It returns all lines the host still holds, so a test with several exports calls
  // clear_lines between them.
  std::vector<std::string> written() const {
    std::vector<std::string> r;
    for (const auto& l : host.lines()) r.push_back(std::string(1, l.kind) + std::to_string(l.indent) + " " + narrow(l.text));
    return r;
  }

  // Exports a row; answers the description of the result.
  std::string export_row(const Row& row, std::vector<int64_t>* namespaces = nullptr) {
    // Sequence of an export: call-in 17 opens the workspace, 18 declares a class, 19, 20 and 21
    // add its functions, fields and events, 24 finishes the class and 25 emits the assembly. The
    // builder is declared first so that it outlives the calls that read its records.
    ExportRecordBuilder b(host);
    std::u16string name = row.assembly;
    std::string path = (target_folder / (narrow(name) + ".dll")).string();
    std::u16string file = row.saved ? wide(path) : u"";
    std::u16string id = u"ws";
    int64_t ws = call(CallInId(17), {text_arg(name), text_arg(id), text_arg(file), row.flags, row.table, 0});
    EXPECT_NE(ws, 0);
    std::vector<int64_t> ns(row.classes.size(), 0);
    // Sized before the loop and never resized, because call-in 18 is given the address of an
    // element.
    std::vector<LOCALP> locals(row.classes.size());
    for (size_t i = 0; i < row.classes.size(); i++) {
      const ClassSpec& c = row.classes[i];
      locals[i].block = b.class_record(c.record);
      std::u16string base = wide(c.base), interfaces = wide(c.interfaces), source = wide(c.source);
      // `enclosing` is an index into the same row and must point to an earlier class: the handle
      // of a later one is still 0 here, which reads as no enclosing class.
      int64_t enclosing = c.enclosing < 0 ? 0 : ns[size_t(c.enclosing)];
      ns[i] = checked(b, CallInId(18), {ws, enclosing, reinterpret_cast<int64_t>(&locals[i]), c.number,
                                        text_arg(c.record.name), text_arg(base), text_arg(interfaces),
                                        text_arg(source), assemblies, row.debug});
      bool zero = std::find(row.handles_zero.begin(), row.handles_zero.end(), int64_t(i)) != row.handles_zero.end();
      EXPECT_EQ(ns[i] == 0, zero) << "class " << i;
      // Without a handle there is nothing to attach members to. The later loops skip the class by
      // the same test.
      if (ns[i] == 0) continue;
      for (const ExportFunction& f : c.functions) {
        LOCALP l{b.function_symbol(f), {}};
        EXPECT_EQ(checked(b, CallInId(19), {ws, ns[i], reinterpret_cast<int64_t>(&l)}), 1);
      }
      for (const auto& [f, flags] : c.fields) {
        LOCALP l{b.field_symbol(f), {}};
        EXPECT_EQ(checked(b, CallInId(20), {ws, ns[i], reinterpret_cast<int64_t>(&l), flags}), 1);
      }
      for (const ExportEvent& e : c.events) {
        LOCALP l{b.event_symbol(e), {}};
        checked(b, CallInId(21), {ws, ns[i], reinterpret_cast<int64_t>(&l)});
      }
    }
    // Finishing waits until all classes have been declared and given their members, and then
    // follows the row's order, so a base listed first is finished before the class derived from
    // it. Two entries named A share one type; the inner loop finds the first and skips the second.
    for (size_t i = 0; i < row.classes.size(); i++) {
      bool again = false;  // a class named twice is finished once
      for (size_t j = 0; j < i; j++) again |= row.classes[j].record.name == row.classes[i].record.name;
      if (ns[i] != 0 && !again) {
        EXPECT_EQ(checked(b, CallInId(24), {ns[i]}), 1) << "class " << i;
      }
    }
    std::u16string none, wsfile = wide(workspace_file);
    int64_t assembly = call(CallInId(25), {ws, text_arg(name), text_arg(none), text_arg(wsfile)});
    // A class that could not be declared leaves a type that cannot be saved.
    EXPECT_EQ(assembly == 0, !row.handles_zero.empty());
    // Copied out after the assembly has been emitted. The caller can pass these handles on, for
    // example to call-in 4 to get at the class's type.
    if (namespaces != nullptr) *namespaces = ns;
    if (row.saved) {
      if (!row.reflect) return "";
      std::string out = bridge_test::bridge_dir();
      // The path to the bridge's folder lets mono find the assemblies the saved file refers to.
      // Error output joins the description, so a failed run shows up in the message about the
      // first missing line.
      return run("MONO_PATH=" + out + " mono " + out + "/export_reflect.exe " + path + " 2>&1");
    }
    std::string all;
    for (int64_t h : ns) {
      if (h == 0) continue;
      // A run-only assembly has no file to load, so each class is described in this process from
      // what call-in 4 returns for its handle. A class with handle 0 is passed over, and the texts
      // are joined in row order.
      int64_t builder = call(CallInId(4), {h});
      std::u16string buffer(16384, u'\0');
      int64_t n = fixture("ExportFixtures::DescribeType", {builder, reinterpret_cast<int64_t>(buffer.data()),
                                                           int64_t(buffer.size())});
      all += narrow(buffer.substr(0, size_t(n)));
    }
    return all;
  }

  void check(const Row& row) {
    SCOPED_TRACE(row.what);
    std::string description = export_row(row);
    std::vector<std::string> described = split_lines(description);
    for (const std::string& d : row.described)
      EXPECT_NE(std::find(described.begin(), described.end(), d), described.end()) << "missing: " << d << "\n" << description;
    for (const std::string& a : row.absent)
      for (const std::string& d : described) EXPECT_EQ(d.find(a), std::string::npos) << "unexpected: " << d;
    std::vector<std::string> lines = written();
    // `at` is the first line not yet used. A match at index 2 moves it to 3, so the same line
    // cannot satisfy two expectations. After a miss it stays put, and the remaining expectations
    // are still checked from there.
    size_t at = 0;
    for (const std::string& l : row.lines) {
      auto found = std::find(lines.begin() + long(at), lines.end(), l);
      std::string all;
      for (const std::string& w : lines) all += w + "\n";
      EXPECT_NE(found, lines.end()) << "line missing or out of order: " << l << "\nwritten:\n" << all;
      if (found != lines.end()) at = size_t(found - lines.begin()) + 1;
    }
  }

  TestHost host;
  void** t = nullptr;
  std::filesystem::path folder, target_folder;  // the test's scratch folder; where saved exports go
  // Its path goes to call-in 25 as the workspace to put into the export. SetUp writes a one-line
  // placeholder; a test that runs the exported code overwrites the file before it calls
  // export_row.
  std::string workspace_file;
  int64_t interface_handle = 0, assemblies = 0;
};

// Repeats the folder rule of SetUp because the emitted line quotes the full path. It holds only
// for the default assembly name and an unchanged target_folder.
std::string saved_path() { return (std::filesystem::temp_directory_path() / ("bridge_export_" + std::to_string(getpid())) / "Probe.dll").string(); }

// The first row has to stay a saved export named Probe: NextSaveRemovesWhatAKilledSaveLeft runs
// this test in a child process and stops it at that row's save.
TEST_F(BridgeExport, ClassesAndAssemblies) {
  ClassSpec a = cls(u"A");
  a.source = "calc.apl";
  ClassSpec nested = cls(u"A.Inner");
  nested.enclosing = 0;
  ClassSpec derived = cls(u"B", "A");
  // Both a base and an interface of this class are missing. Neither stops the declaration: the
  // class falls back to System.Object, keeps IExportOther, and each missing name gives an error
  // line.
  ClassSpec lost = cls(u"C", "No.Such.Base");
  lost.interfaces = "IExportOther,No.Such.Interface";
  ClassSpec iface = cls(u"IThing", "", kInterface);
  ClassSpec referenced = cls(u"D");
  referenced.record.interface_ids = {41, 99};
  ClassSpec attributed = cls(u"E");
  // The second member makes the attribute's argument when the record is built, here the integer 7,
  // seen later as ExportMarkAttribute(7). The attribute without a known type is reported and left
  // out, and the class is exported all the same.
  attributed.record.attributes = {{u"ExportMarkAttribute", [](TestHost& h) { return int_scalar(h, 7); }, u""},
                                  {u"No.Such.Attribute", nullptr, u""}};
  ClassSpec value = cls(u"V", "System.ValueType");

  // The size of the class constructor shows how an export reaches the engine. Saved files have 43
  // bytes of code, also when a table address was given; the run-only row bound to that address has
  // 1. The address 0x1234 is never called, because these classes are only described and not run.
  const Row rows[] = {
      {"a top-level class and the assembly's attributes",
       {a},
       {"I0 Declared Assembly Probe", "I0 Declared Module Probe in file Probe.dll", "I1 Declared Type A",
        "I1 Emitted Type A", "I0 Emitted Assembly to file \"" + saved_path() + "\""},
       {"assembly attribute KelvroDebugAttribute(1)", "assembly attribute KelvroIsolationAttribute(0)",
        "assembly attribute KelvroSourceFileAttribute(\"calc.apl\")", "assembly attribute BinaryAttribute([10])",
        "type A 0x1 base System.Object", "  field $ToKelvro ToKelvro 0x11", "  field $idx System.Int32 0x1",
        "  method $get_idx() System.Int32 0xC1", "  method $InitializeInstanceFields() System.Void 0x81",
        "  method $InitializeSharedFields() System.Void 0x91", "  ctor () 0x1806", "  cctor () 0x1816 il 43"}},
      {"nested, derived, interface; a base and an interface not found",
       {a, nested, derived, lost, iface},
       {"I1 Declared Type A.Inner", "I1 Declared Type B",
        "E1 __linker(0,0) : error AC2000: Base Type \"No.Such.Base\" not found",
        "E1 __linker(0,0) : error AC2000: Interface \"No.Such.Interface\" not found", "I1 Declared Type C"},
       {"type A+Inner 0x2 base System.Object", "type B 0x1 base A", "type C 0x1 base System.Object",
        "  implements IExportOther", "type IThing 0xA1 base -"}},
      {"interface nodes and attributes, attached and refused",
       {referenced, attributed},
       {"E1 Error referencing interface",
        "E1 Could not attach attribute: No.Such.Attribute ( Attribute type not found )"},
       {"type D 0x1 base System.Object", "  implements IExportOther", "  attribute ExportMarkAttribute(7)"}},
      {"a value type cannot be declared (open case)",
       {value},
       {"E0 System.InvalidOperationException: The value type V has no \"$idx\" field"},
       {},
       {},
       true,
       0,
       {0}},
      {"a saved export given a table address loads the engine itself", {a}, {}, {"  cctor () 0x1816 il 43"}, {},
       true, 0x1234},
      {"a run-only export binds to the table address given",
       {a},
       {"I0 Declared Assembly Probe", "I0 Declared Module Probe",
        "I0 Emitted Assembly \"Probe, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null\""},
       {"  cctor () 0x1816 il 1"},
       {},
       false,
       0x1234},
  };
  for (const Row& row : rows) {
    host.clear_lines();
    check(row);
  }
  // A class declared twice: both handles reach one class, declared once.
  host.clear_lines();
  std::vector<int64_t> ns;
  export_row(Row{"twice", {a, a}}, &ns);
  // Call-in 38 compares two handles by what they stand for, so it answers 1 even if the numbers
  // themselves differ.
  EXPECT_EQ(call(CallInId(38), {ns[0], ns[1]}), 1);
  std::vector<std::string> lines = written();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "I1 Declared Type A"), 1);
}

// Another user keeps putting a link at the saved file's name (remove the
// name, make the link, again), in a shared folder (1777) and in a folder of
// their own, while exports are saved under that name: the file the link
// names, a root-only one, is never written, whenever the link appears; no
// file of the export is left beside the name; and once the other user stops,
// the export is saved under the name as usual.
TEST_F(BridgeExport, SavedExportNeverWritesThroughALink) {
  if (geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  constexpr uid_t kOtherUser = 65534;
  constexpr int kRuns = 20;
  const std::string kSecret = "root only\n";
  const std::filesystem::path secret = folder / "secret";
  std::filesystem::create_directories(secret);
  // The other user can neither enter this folder nor read the file, but may still make a link that
  // names it. Only the exporting process, which runs as root, could write through such a link.
  ASSERT_EQ(chmod(secret.c_str(), 0700), 0);
  const std::string victim = (secret / "victim").string();
  std::ofstream(victim) << kSecret;
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  const struct {
    const char* what;
    mode_t mode;
    uid_t owner;
  } kinds[] = {
      {"a shared folder", 01777, 0},
      {"a folder of the other user's", 0755, kOtherUser},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    target_folder = folder / (kind.owner == 0 ? "shared" : "theirs");
    std::filesystem::create_directories(target_folder);
    ASSERT_EQ(chown(target_folder.c_str(), kind.owner, kind.owner), 0);
    // Set by chmod because the mode given when a folder is created is reduced by the umask. In the
    // shared folder the sticky bit also limits who may remove a name there to the owner of the
    // file or of the folder.
    ASSERT_EQ(chmod(target_folder.c_str(), kind.mode), 0);
    // Made before the fork: the child allocates nothing.
    const std::string target = (target_folder / "Probe.dll").string();
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
      // Groups and group id go first: once the user id has changed, the process may no longer
      // change them. The child leaves by _exit so that the parent's exit handlers and buffered
      // output are not run a second time.
      if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(90);
      for (;;) {
        unlink(target.c_str());
        // A name that exists already is normal here. An export may have put its file there since
        // the unlink, or the sticky folder refused to remove root's file; the loop just tries
        // again. Other errors end the child with 91, which the parent notices after the runs.
        if (symlink(victim.c_str(), target.c_str()) != 0 && errno != EEXIST) _exit(91);
      }
    }
    for (int run = 0; run < kRuns; ++run) {
      host.clear_lines();
      Row row{"saved beside a link loop", {cls(u"A")}};
      // The target may be a link again by the time the export returns, so reading it back would
      // prove nothing. export_row still expects call-in 25 to answer an assembly in each of the 20
      // runs.
      row.reflect = false;
      export_row(row);
      struct stat st {};
      ASSERT_EQ(stat(victim.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << "run " << run;
      std::ifstream in(victim, std::ios::binary);
      // Read as bytes and compared whole, so a file that was cut short, added to or replaced with
      // the same length is noticed. The mode is checked separately above, since a change of
      // permissions leaves the bytes alone.
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(bytes == kSecret) << "run " << run << ": the file behind the link was written (" << bytes.size()
                                    << " bytes now)";
    }
    int status = 0;
    // The loop has no end of its own, so it is killed. The wait comes before the folder is listed,
    // so that the other user can no longer change it. A status that is not from a signal means the
    // child gave up with 90 or 91, and the runs above had no opponent for part of the time.
    kill(other, SIGKILL);
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the other user's loop ended by itself: " << status;
    for (const auto& e : std::filesystem::directory_iterator(target_folder))
      EXPECT_EQ(e.path().filename(), "Probe.dll") << "left beside the name";
    host.clear_lines();
    const std::string described = export_row(Row{"saved once the link is gone", {cls(u"A")}});
    EXPECT_NE(described.find("type A 0x1 base System.Object"), std::string::npos) << described;
    // The killed loop may have left its last link at the name. The export must have replaced that
    // link by a real file and not followed it.
    EXPECT_FALSE(std::filesystem::is_symlink(target));
  }
}

// This program run once more as a child, with the gtest filter `filter` and
// the environment entries `extra` added (or in place of the caller's); its
// output goes nowhere. Its pid.
pid_t run_self(const std::string& filter, const std::vector<std::string>& extra) {
  char exe[4096];
  // readlink writes no terminator, so one byte of the buffer is held back for it. The path leads
  // to the running program itself, whatever the current folder is.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return -1;
  exe[n] = 0;
  // The entries of `extra` replace those of the same name (the first of a
  // name is the one a program sees).
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
  // Names are compared with their "=" included, so an entry for LD_PRELOAD does not replace one
  // whose name merely starts the same way. The rest of the caller's environment is passed on
  // unchanged.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || name_of(x) == name_of(entry);
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  // Points into the strings of `env`, which must not change from here until the spawn has
  // returned. The list ends with a null pointer, as posix_spawn requires.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter_arg = "--gtest_filter=" + filter;
  char* argv[] = {exe, filter_arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits up to a minute for the child `pid` to stop (`stopped`) or end: the
// status, or -1 after killing a child that did neither.
int wait_child(pid_t pid, bool stopped) {
  // 6000 tries of 10 ms make the minute. The child is polled because a plain waitpid has no time
  // limit and would hang the test on a child that neither stops nor ends.
  for (int i = 0; i < 6000; ++i) {
    int status = 0;
    // Without WUNTRACED a stopped child is not reported at all, and the wait would run its full
    // minute and then kill it. With it an end is still reported too, so the caller has to check
    // which of the two the status means.
    const pid_t r = waitpid(pid, &status, WNOHANG | (stopped ? WUNTRACED : 0));
    if (r == pid) return status;
    if (r < 0) return -1;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// A file that cannot be opened gives an empty list, the same as an empty file; the caller tests
// for that before it uses the last entry.
std::vector<std::string> lines_of(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A save that dies on the way leaves its staging folder (with the staged
// file) and its publish temporary beside the target. The next save removes
// both, but only once their save is dead: a save stopped mid-publish (alive,
// holding them) keeps them through another save; killed (kill -9) where it
// stood, the next save takes them. A file of another user's under a publish
// temporary's name is left. The child is this program's first saved export
// (ClassesAndAssemblies), stopped as it writes its publish temporary.
TEST_F(BridgeExport, NextSaveRemovesWhatAKilledSaveLeft) {
  if (geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  const std::string written = (folder / "child_wrote").string();
  // The preloaded library acts when a path containing "/.Probe.dll." is written: it notes the
  // paths written in KELVRO_SIGNAL_NOTE and stops the process. The child is thus held at a known
  // point of its save, with no timing involved.
  std::vector<std::string> extra = {"LD_PRELOAD=" SIGNAL_ON_WRITE, "KELVRO_SIGNAL_ON_WRITE=/.Probe.dll.",
                                    "KELVRO_SIGNAL=STOP", "KELVRO_SIGNAL_NOTE=" + written};
  // A sanitizer build's runtime must otherwise come first among the libraries.
  const char* asan = getenv("ASAN_OPTIONS");
  // run_self replaces a variable completely, so options already set by the caller are carried over
  // in front, joined by a colon.
  extra.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
  const pid_t child = run_self("BridgeExport.ClassesAndAssemblies", extra);
  ASSERT_GT(child, 0);
  const std::filesystem::path child_folder =
      std::filesystem::temp_directory_path() / ("bridge_export_" + std::to_string(child));
  // Covers the early returns of the ASSERT lines: a stopped child would otherwise stay behind for
  // good. SIGKILL also ends a stopped process. The child never reaches its own TearDown, so its
  // folder is removed here, with an error code so that the destructor cannot throw.
  struct Cleanup {
    pid_t pid;
    std::filesystem::path folder;
    ~Cleanup() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  } cleanup{child, child_folder};
  const int status = wait_child(child, true);
  ASSERT_TRUE(status != -1 && WIFSTOPPED(status)) << "the child did not stop at its publish temporary: " << status;

  // What the child wrote: its staged file in a staging folder of the
  // private "exports" folder, then its publish temporary (the last line).
  const std::vector<std::string> paths = lines_of(written);
  ASSERT_FALSE(paths.empty());
  const std::filesystem::path temporary = paths.back();
  EXPECT_EQ(temporary.parent_path(), child_folder);
  std::filesystem::path staging;
  for (const std::string& p : paths) {
    const size_t at = p.find("/exports/export-");
    // "/exports/" is 9 characters long, so the search for the next slash starts at "export-". For
    // /x/exports/export-1/Probe.dll the match is at 2, the search starts at 11 and finds the slash
    // at 19, which leaves /x/exports/export-1.
    if (at != std::string::npos) staging = p.substr(0, p.find('/', at + 9));
  }
  ASSERT_FALSE(staging.empty()) << "no staged file among the child's writes";
  ASSERT_TRUE(std::filesystem::exists(staging));
  ASSERT_TRUE(std::filesystem::exists(temporary));
  // Another user's file under a publish temporary's name.
  const std::filesystem::path theirs = child_folder / ".Probe.dll.0123456789abcdef";
  std::ofstream(theirs) << "theirs";
  // The name fits the pattern of a publish temporary, so ownership is what sets this file apart
  // from one the child left.
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);

  const Row row{"saved beside a stopped save", {cls(u"A")}};
  export_row(row);
  EXPECT_TRUE(std::filesystem::exists(staging)) << "a live save's staging folder was removed";
  EXPECT_TRUE(std::filesystem::exists(temporary)) << "a live save's publish temporary was removed";

  ASSERT_EQ(kill(child, SIGKILL), 0);
  const int killed = wait_child(child, false);
  EXPECT_TRUE(killed != -1 && WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;
  host.clear_lines();
  const std::string described = export_row(Row{"saved after a killed save", {cls(u"A")}});
  EXPECT_NE(described.find("type A 0x1 base System.Object"), std::string::npos) << described;
  EXPECT_FALSE(std::filesystem::exists(staging)) << "the killed save's staging folder is left: " << staging;
  EXPECT_FALSE(std::filesystem::exists(temporary)) << "the killed save's publish temporary is left: " << temporary;
  EXPECT_TRUE(std::filesystem::exists(theirs)) << "another user's file was removed";
}

ExportParameter param(std::u16string name, std::optional<std::u16string> type, int64_t flags = 0) {
  return {std::move(name), std::move(type), flags};
}

TEST_F(BridgeExport, FunctionsAndTheirAttributes) {
  // The host now translates "int". Parameters below use both spellings, and both must come out as
  // System.Int32, with a line that records what the given name resolved to.
  host.set_type_name(u"int", u"System.Int32", 0);
  ClassSpec m = cls(u"M", "ExportBase");
  m.interfaces = "IExportProbe";
  ExportFunction attributed = fn(u"Marked", 0, {sig(u"System.Int32", {param(u"x", u"System.Int32")})});
  // The last member says where the attribute goes. Left empty it belongs to the method, which gets
  // the mark 1; "x" names the parameter, which gets the mark 2.
  attributed.attributes = {{u"ExportMarkAttribute", [](TestHost& h) { return int_scalar(h, 1); }, u""},
                           {u"ExportMarkAttribute", [](TestHost& h) { return int_scalar(h, 2); }, u"x"}};
  // Flags choose what a function becomes. With 16 it is a getter and with 8 a setter, so Item and
  // SetA share property A while B has no setter. Make, with 2, is a constructor and takes the
  // place of the parameterless one, which must be absent. Twice overrides a method of ExportBase
  // and gets a "$BASE" companion; Guarded gets none.
  m.functions = {
      fn(u"Add", 0, {sig(u"System.Int32", {param(u"a", u"int"), param(u"b", u"System.Int32")}),
                     sig(u"System.Double", {param(u"a", u"System.Double"), param(u"b", u"System.Double")})}),
      fn(u"Item", 16 | 2048, {sig(u"System.Int32")}, u"A,B"),
      fn(u"SetA", 8, {sig(std::nullopt, {param(u"value", u"System.Int32")})}, u"A"),
      fn(u"Sum", 0, {sig(u"System.Int32", {}, u"Plus")}),
      fn(u"Probe", 0x200000, {sig(u"System.Int32", {param(u"x", u"System.Int32")}, u"IExportProbe.Probe")}),
      fn(u"Twice", 0x1000, {sig(u"System.Int32", {param(u"x", u"System.Int32")})}),
      fn(u"Guarded", 128, {sig(std::nullopt)}),
      fn(u"Shared", 64, {sig(std::nullopt)}),
      fn(u"Virtual", 0x8000, {sig(std::nullopt)}),
      fn(u"VirtualGet", 16 | 0x1000, {sig(u"System.Int32")}, u"V"),
      fn(u"Make", 2, {sig(std::nullopt, {param(u"seed", u"System.Int32")})}),
      fn(u"Init", 512, {sig(std::nullopt)}),
      fn(u"Web", 256, {sig(std::nullopt)}),
      attributed,
  };
  // The same kind of functions in an interface produce members without a body, so Run and
  // get_Count are described with other attribute values than the methods of M.
  ClassSpec i = cls(u"IM", "", kInterface);
  i.functions = {fn(u"Run", 0, {sig(std::nullopt)}), fn(u"Count", 16, {sig(u"System.Int32")}, u"Count")};

  const Row rows[] = {
      {"methods, overloads, accessors, names, companions and the method-attribute table",
       {m, i},
       {"I2 Compiling Method \"Add\"", "I3 Parameter type \"int\" resolved to System.Int32",
        "I3 Result type \"System.Int32\" resolved to System.Int32", "I2 Compiled Method \"Add\"",
        "I3 Property get function for A", "I3 Property get function for B", "I3 Property set function for A",
        "I2 Compiling Constructor \"Make\"", "I2 Compiling Class Constructor \"Init\"", "I2 Compiling WebMethod \"Web\""},
       {"type M 0x1 base ExportBase",
        "  method Add(System.Int32 a, System.Int32 b) System.Int32 0x86",
        "  method Add(System.Double a, System.Double b) System.Double 0x86",
        "  method get_A() System.Int32 0x886", "  method get_B() System.Int32 0x886",
        "  property A System.Int32 get get_A set set_A", "  property B System.Int32 get get_B set -",
        "  method set_A(System.Int32 value) System.Void 0x886",
        "  attribute System.Reflection.DefaultMemberAttribute(\"A\")",
        "  method Plus() System.Int32 0x86",
        "  method IExportProbe.Probe(System.Int32 x) System.Int32 0xC6",
        "  maps IExportProbe.Probe to IExportProbe.Probe",
        "  method Twice(System.Int32 x) System.Int32 0xC6", "  method $BASETwice(System.Int32 ) System.Int32 0xC6",
        "  method Guarded() System.Void 0xC4", "  method Shared() System.Void 0x16", "  method Virtual() System.Void 0xC6",
        "  method get_V() System.Int32 0x8C6",
        "  ctor (System.Int32 seed in) 0x1806", "  cctor () 0x1816 il 47",
        "  method Web attribute System.Web.Services.WebMethodAttribute()",
        "  method Marked attribute ExportMarkAttribute(1)", "  parameter Marked x attribute ExportMarkAttribute(2)",
        "type IM 0xA1 base -", "  method Run() System.Void 0x4C6", "  method get_Count() System.Int32 0xCC6"},
       {"ctor () 0x1806", "$BASEGuarded", "$ToKelvro System.Int32"}},
  };
  for (const Row& row : rows) check(row);
}

TEST_F(BridgeExport, TypeNamesFieldsAndEvents) {
  host.set_type_name(u"int", u"System.Int32", 0);
  ClassSpec f = cls(u"F");
  // Each parameter tries one form of type name. A name that cannot be found and a missing one both
  // give an error line and become System.Object, so the method is still made. Flag 2 turns a type
  // into a reference, as in System.Int32&, while flag 4 leaves it as it is. F itself can be used
  // before it is finished.
  f.functions = {fn(u"Forms", 0,
                    {sig(std::nullopt, {param(u"missing", u"No.Such"), param(u"untyped", std::nullopt),
                                        param(u"list", u"System.Int32[]"), param(u"ref", u"System.Int32", 2),
                                        param(u"own", u"F[]"), param(u"ownref", u"F", 2), param(u"inplace", u"int", 4)})})};
  // The number beside each field is its flags; adding 64 makes the field shared, as for Common and
  // Origin. Level has its third member set and becomes a property with accessors and no field of
  // that name. Bad offers text as the value of an integer: that is reported, and the field is
  // defined without an initial value.
  f.fields = {{{u"Open", u"System.Int32"}, 1},
              {{u"Guard", u"System.String"}, 128},
              {{u"Hidden", std::nullopt}, 0},
              {{u"Common", u"System.Int32"}, 1 | 64},
              {{u"Level", u"System.Int32", true}, 1},
              {{u"Start", u"System.Int32", false, [](TestHost& h) { return int_scalar(h, 4); }}, 1},
              {{u"Origin", u"System.Int32", false, [](TestHost& h) { return int_scalar(h, 2); }}, 1 | 64},
              {{u"Bad", u"System.Int32", false, [](TestHost& h) { return text_vector(h, u"xyz"); }}, 1}};
  // An event's parameters become fields of a nested event-arguments class. The unnamed first one
  // is called field0 after its position, and the second keeps its name.
  ExportEvent changed{u"Changed", sig(std::nullopt, {param(u"", u"System.Int32"), param(u"name", u"System.String")})};
  ExportEvent counted{u"Counted", sig(u"System.Int32", {})};
  f.events = {changed, counted};
  ClassSpec i = cls(u"IEv", "", kInterface);
  // In an interface the event has its delegate, its arguments class and its accessor methods, but
  // no "$Ping" field to hold the handlers; the row lists that name as absent.
  i.events = {ExportEvent{u"Ping", sig(u"System.Int32", {})}};

  const Row rows[] = {
      {"type-name forms, fields and events",
       {f, i},
       {"E3 __linker(0,0) : error AC2000: Cannot find Type \"No.Such\"",
        "E3 __linker(0,0) : error AC2000: Cannot find Type \"<empty>\"",
        "I3 Parameter type \"System.Int32[]\" resolved to System.Int32[]",
        "I3 Parameter type \"System.Int32\" resolved to System.Int32&", "I3 Parameter type \"F[]\" resolved to F[]",
        "I3 Parameter type \"F\" resolved to F&", "I3 Result type \"<empty>\" resolved to System.Void",
        "I1 Defined Field Open", "I3 Field type \"<empty>\" resolved to System.Object", "I1 Defined Field Start",
        "E1 Initial value for field \"Bad\" could not be serialized", "I1 Defined Field Bad",
        "I2 Compiling Event \"Changed\"", "I2 Compiled Event \"Changed\"", "I2 Compiled Event \"Ping\""},
       {"  method Forms(System.Object missing, System.Object untyped, System.Int32[] list, System.Int32& ref, F[] own, "
        "F& ownref, System.Int32 inplace) System.Void 0x86",
        "  field Open System.Int32 0x6", "  field Guard System.String 0x4", "  field Hidden System.Object 0x1",
        "  field Common System.Int32 0x16", "  property Level System.Int32 get get_Level set set_Level",
        "  method get_Level() System.Int32 0x886", "  field Start System.Int32 0x6 initial",
        "  field Origin System.Int32 0x16 initial", "  field Bad System.Int32 0x6",
        "type F+ChangedEventArgs 0x2 base System.EventArgs", "  field field0 System.Int32 0x6",
        "  field name System.String 0x6", "  ctor (System.Int32  in, System.String name in) 0x1806",
        "type F+ChangedDelegate 0x102 base System.MulticastDelegate",
        "  method Invoke(System.Object , F+ChangedEventArgs ) System.Void 0x86",
        "  field $Changed F+ChangedDelegate 0x1", "  event Changed F+ChangedDelegate add add_Changed remove remove_Changed",
        "  method add_Changed(F+ChangedDelegate ) System.Void 0x886",
        "  method RaiseChanged(System.Object , F+ChangedEventArgs ) System.Void 0x86",
        "  method RaiseCounted(System.Object , F+CountedEventArgs ) System.Int32 0x86",
        "type IEv 0xA1 base -", "  method add_Ping(IEv+PingDelegate ) System.Void 0xCC6",
        "  method RaisePing(System.Object , IEv+PingEventArgs ) System.Int32 0x4C6",
        "  method Invoke(System.Object , IEv+PingEventArgs ) System.Int32 0x86"},
       {"Defined Field Level", "$Ping", "field Level"}},
  };
  for (const Row& row : rows) check(row);
}

// FindOverrideTargets: definitions of a function against ExportBase.
TEST_F(BridgeExport, OverrideTargets) {
  int64_t base = fixture("ExportFixtures::TypeHandle", {text_arg(u"ExportBase")});
  ExportFunction below = fn(u"Twice", 0, {sig(u"System.Int32", {param(u"x", u"System.Int32")})});
  // Changes only the symbol number, to the other side of 112, so the first two cases show that the
  // answer does not depend on it.
  below.header_symbol = 100;
  struct Case {
    const char* what;
    ExportFunction f;
    int64_t count;
  } cases[] = {
      {"a virtual method, symbol number above 112", fn(u"Twice", 0, {sig(u"System.Int32", {param(u"x", u"System.Int32")})}), 1},
      {"the same, symbol number below 112", below, 1},
      {"a non-virtual method", fn(u"Fixed", 0, {sig(u"System.Int32", {param(u"x", u"System.Int32")})}), 0},
      {"another result type", fn(u"Twice", 0, {sig(u"System.Double", {param(u"x", u"System.Int32")})}), 0},
      {"a protected one without result type given", fn(u"Named", 0, {sig(u"System.String")}), 1},
      {"an untyped parameter is an object", fn(u"Take", 0, {sig(u"System.Int32", {param(u"o", std::nullopt)})}), 1},
      {"two signatures, one matching", fn(u"Twice", 0, {sig(u"System.Int32", {param(u"x", u"System.Int32")}), sig(std::nullopt)}), 1},
      {"an explicit name", fn(u"Other", 0, {sig(u"System.Int32", {param(u"x", u"System.Int32")}, u"Twice")}), 1},
      {"a getter by property name", fn(u"Other", 16, {sig(u"System.Int32", {param(u"x", u"System.Int32")})}, u"Twice"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new builder for each case, so that the owner counts compared by checked cover only this
    // case's records.
    ExportRecordBuilder b(host);
    LOCALP l{b.function_definition(c.f), {}};
    EXPECT_EQ(checked(b, CallInId(74), {base, assemblies, reinterpret_cast<int64_t>(&l)}), c.count);
  }
  // Looking for override targets is a question and not an export: it must write no line, even
  // where nothing matches.
  EXPECT_TRUE(host.lines().empty());
}

// The class every end-to-end run exports: what each member asks of the engine
// is in the workspace the engine serves (calc_export.ws).
ClassSpec calc_class() {
  ClassSpec c = cls(u"Calc");
  // Has to agree with kCalcWorkspace, whose class, instance and function lines all carry this
  // number, and with the class number expected in the run-only test.
  c.number = 1;
  c.functions = {
      fn(u"None", 0, {sig(u"System.String")}),
      fn(u"One", 0, {sig(u"System.String", {param(u"x", u"System.Int32")})}),
      fn(u"Two", 0, {sig(u"System.String", {param(u"a", u"System.Int32"), param(u"b", u"System.Int32")})}),
      fn(u"Add", 0, {sig(u"System.Int32", {param(u"a", u"System.Int32"), param(u"b", u"System.Int32")})}),
      fn(u"GetSize", 16, {sig(u"System.Int32")}, u"Size"),
      fn(u"ToString", 0x1000, {sig(u"System.String")}),
      fn(u"Fail", 0, {sig(std::nullopt)}),
      fn(u"Bump", 0, {sig(std::nullopt, {param(u"r", u"System.Int32", 2)})}),
      fn(u"Fill", 0, {sig(std::nullopt, {param(u"a", u"System.Int32[]", 4)})}),
  };
  // Level is a property, so reading it asks the engine, and the workspace has a line for it. Start
  // and Origin are plain fields whose values 4 and 2 travel in the export; no engine is asked, and
  // they have no line there.
  c.fields = {{{u"Level", u"System.Int32", true}, 1},
              {{u"Start", u"System.Int32", false, [](TestHost& h) { return int_scalar(h, 4); }}, 1},
              {{u"Origin", u"System.Int32", false, [](TestHost& h) { return int_scalar(h, 2); }}, 1 | 64}};
  c.events = {ExportEvent{u"Counted", sig(u"System.Int32", {})}};
  return c;
}

// After the class number, a function line gives the member's name and what the engine does when it
// is called. "Add return 7" shows up as "add: Int32 7" in the program's output, "Fail throw bad
// thing" as an exception with that message, and "Fill setref 5 6 7" as the new content of the
// array passed in.
const char kCalcWorkspace[] =
    "class Calc 1\ninstance 1 7\nfn 1 None args\nfn 1 One args\nfn 1 Two args\nfn 1 Add return 7\n"
    "fn 1 GetSize return 3\nfn 1 Level return 9\nfn 1 ToString text calc\nfn 1 Fail throw bad thing\nfn 1 Bump setref 8\nfn 1 Fill setref 5 6 7\n";


// A run-only export bound to this process's call-in table: its class creates
// its instance and forwards its calls to the test host's interpreter thread.
TEST_F(BridgeExport, RunOnlyExportBindsToTheHost) {
  bridge_host::InterpreterThread interp(host, t, 1);
  host.perform_callbacks(true);
  // Called with what each callback asked for, so the answers do not depend on the order of the
  // calls. Creating the instance is answered with 7, and that number must come back in the calls
  // that follow. Members other than Add and GetSize finish without a value.
  interp.script_source([](const bridge_host::CallbackSeen& seen) {
    bridge_host::CallbackScript s;
    if (seen.code == TM_CREATE_INSTANCE) {
      s.instance_answer = 7;
      return s;
    }
    s.end = bridge_host::CallbackScript::kResult3;
    if (narrow(seen.name) == "Add") s.value = [](TestHost& h) { return int_scalar(h, 7); };
    if (narrow(seen.name) == "GetSize") s.value = [](TestHost& h) { return int_scalar(h, 3); };
    return s;
  });
  Row row{"run-only Calc", {calc_class()}};
  row.saved = false;
  // The real table this time, because the class is going to run: its calls must arrive at the
  // interpreter thread set up above.
  row.table = reinterpret_cast<int64_t>(t);
  row.debug = 0;
  std::vector<int64_t> ns;
  export_row(row, &ns);
  int64_t builder = call(CallInId(4), {ns[0]});
  std::u16string buffer(4096, u'\0');
  int64_t n = fixture("ExportFixtures::RunCalc", {builder, reinterpret_cast<int64_t>(buffer.data()), int64_t(buffer.size())});
  EXPECT_EQ(narrow(buffer.substr(0, size_t(n))), "add Int32 7\nsize Int32 3\nstart Int32 4\nraise without handler Int32 0\n");
  std::vector<std::string> calls;
  // One creation and five member calls make the six. Reading Start and raising an event without a
  // handler are in the output above but not in this list, so neither goes to the engine. An entry
  // reads code, name, instance, class number, as in "1 Add 7 1 arguments".
  for (const auto& c : interp.seen_at_least(6)) {
    calls.push_back(std::to_string(c.code) + " " + narrow(c.name) + " " + std::to_string(c.instance) + " " +
                    std::to_string(c.class_number) + (c.arguments != 0 ? " arguments" : ""));
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"5  1 0", "1 None 7 1", "1 One 7 1 arguments", "1 Two 7 1 arguments",
                                             "1 Add 7 1 arguments", "1 GetSize 7 1"}));
}

// "$BASE" companions whose base is a class of the same export: declared
// earlier, the base's own method is found whether the base is finished or
// not, also further up the chain. A base call through CallMethod then runs the
// base class's body, which reaches the engine with the base class's number.
TEST_F(BridgeExport, BaseCompanionsReachClassesOfTheSameExport) {
  bridge_host::InterpreterThread interp(host, t, 1);
  host.perform_callbacks(true);
  interp.script_source([](const bridge_host::CallbackSeen& seen) {
    bridge_host::CallbackScript s;
    if (seen.code == TM_CREATE_INSTANCE) {
      s.instance_answer = 7;
      return s;
    }
    s.end = bridge_host::CallbackScript::kResult3;
    // All bodies get the same answer, 5, so the result cannot show which one ran. Only the class
    // number seen by the engine can.
    s.value = [](TestHost& h) { return int_scalar(h, 5); };
    return s;
  });
  ExportSignature twice = sig(u"System.Int32", {param(u"x", u"System.Int32")});
  ClassSpec a = cls(u"A");
  a.number = 1;
  a.functions = {fn(u"Twice", 0x1000, {twice}), fn(u"Spin", 0x8000, {sig(u"System.Int32")})};
  ClassSpec b = cls(u"B", "A");
  b.number = 2;
  // Twice has a base method in A and gets a companion. Other is declared the same way but exists
  // in no base, so no "$BASEOther" may appear.
  b.functions = {fn(u"Twice", 0x1000, {twice}), fn(u"Other", 0x1000, {twice})};
  ClassSpec c = cls(u"C", "B");
  c.number = 3;
  // B does not define Spin, so the search for the base method has to go on past B to A.
  c.functions = {fn(u"Spin", 0x8000, {sig(u"System.Int32")})};
  Row row{"classes of one export", {a, b, c}};
  row.saved = false;
  row.table = reinterpret_cast<int64_t>(t);
  row.debug = 0;
  std::vector<int64_t> ns;
  std::vector<std::string> described = split_lines(export_row(row, &ns));
  for (const char* line : {"type B 0x1 base A", "  method $BASETwice(System.Int32 ) System.Int32 0xC6", "type C 0x1 base B",
                           "  method $BASESpin() System.Int32 0xC6"})
    EXPECT_NE(std::find(described.begin(), described.end(), line), described.end()) << "missing: " << line;
  for (const std::string& d : described) EXPECT_EQ(d.find("$BASEOther"), std::string::npos) << "no base method: " << d;
  // A missing base method is no error: Other must not cause an error line either.
  for (const std::string& l : written()) EXPECT_NE(l[0], 'E') << l;

  // Base and plain calls on objects of B and C: the class number each call
  // reaches the engine with.
  struct Case {
    const char* what;
    size_t klass;  // index in the row
    const char16_t* method;
    bool argument;
    int base;
    int64_t reached;
  } cases[] = {
      {"B.Twice, base call: A's body", 1, u"Twice", true, 1, 1},
      {"B.Twice, plain call: B's body", 1, u"Twice", true, 0, 2},
      {"C.Spin, base call: A's body, two classes up", 2, u"Spin", false, 1, 1},
      {"C.Spin, plain call: C's body", 2, u"Spin", false, 0, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    int64_t type = fixture("ExportFixtures::CreatedType", {call(CallInId(4), {ns[k.klass]})});
    int64_t object = fixture("CallFixtures::NewObject", {type});
    std::u16string name = k.method;
    int64_t list = fixture("CallFixtures::Members", {type, text_arg(name), 0});
    // Counted after the object was made, so that a callback from its creation is not taken for one
    // from the call under test.
    size_t before = interp.seen().size();
    LOCALP local{};
    host.push_local(&local);
    // Serves both ways: it brings the arguments in, null when there are none, and holds the result
    // after call-in 1. It is therefore read again below and must not be null by then.
    local.block = k.argument ? int_scalar(host, 3) : nullptr;
    EXPECT_EQ(call(CallInId(1), {object, list, reinterpret_cast<int64_t>(&local), k.base}), 0);
    ASSERT_NE(local.block, nullptr);
    EXPECT_EQ(*static_cast<int32_t*>(arraystart(local.block)), 5) << "the engine's answer";
    host.pop_local(&local, false);
    std::vector<bridge_host::CallbackSeen> seen = interp.seen();
    ASSERT_EQ(seen.size(), before + 1) << "one call reached the engine";
    EXPECT_EQ(seen.back().code, TM_CALL);
    EXPECT_EQ(narrow(seen.back().name), narrow(name));
    EXPECT_EQ(seen.back().class_number, k.reached);
    // The member list, the object and the type are separate handles, and each round gives back its
    // own three.
    for (int64_t h : {list, object, type}) call(CallInId(48), {h});
  }
  EXPECT_EQ(host.problems(), std::vector<std::string>());
}

#ifndef EXPORT_NO_MONO_RUN
// A saved export used by a C# program that mcs compiles against it, run by
// mono with the stand-in engine serving the workspace the file carries.
TEST_F(BridgeExport, SavedExportRunsUnderMono) {
  // Written before export_row runs, because call-in 25 takes the workspace from this file.
  std::ofstream(workspace_file) << kCalcWorkspace;
  Row row{"Calc", {calc_class()}, {}, {}, {}};
  row.assembly = u"Calc";
  row.flags = 8;  // for the run-time engine: its release build
  row.debug = 0;
  std::string description = export_row(row);
  EXPECT_NE(description.find("  method Bump(System.Int32& r) System.Void 0x86\n"), std::string::npos) << description;
  for (const std::string& l : written()) EXPECT_NE(l[0], 'E') << l;
  std::string out = bridge_test::bridge_dir();
  std::string dir = folder.string();
  std::string compiled = run("mcs -nologo -sdk:4.5 -target:exe -out:" + dir + "/ExportProgram.exe -r:" + dir +
                             "/Calc.dll -r:" + out + "/netgate130-64_unicode_ap.dll " + EXPORT_PROGRAM_SOURCE + " 2>&1");
  // The compiler must print nothing at all. A warning would stop the test as well, before a
  // program that may not exist is started.
  ASSERT_EQ(compiled, "");
  std::string engines = std::string(KELVRO_ENGINE_DIR);
  // Both search paths are needed: MONO_PATH leads to the bridge's assemblies, and LD_LIBRARY_PATH
  // to the engine's release folder, which goes with the flags value 8 set above. Calc.dll lies
  // beside the program in the test's folder.
  std::string output = run("cd " + dir + " && MONO_PATH=" + out + " LD_LIBRARY_PATH=" + engines + "/release mono " +
                           dir + "/ExportProgram.exe 2>&1");
  // The whole output is compared, so a line too many, a line missing or a changed order fails, and
  // so does anything mono writes to its error output.
  EXPECT_EQ(output,
            "none: String null\n"
            "one: String value 7\n"
            "two: String array 2\n"
            "add: Int32 7\n"
            "size: Int32 3\n"
            "level: Int32 9\n"
            "start: Int32 4\n"
            "origin: Int32 2\n"
            "base: String Calc\n"
            "fail: System.Exception bad thing\n"
            "ref: Int32 8\n"
            "in place: String 5,6,7\n"
            "raise without handler: Int32 0\n"
            "second handler\n"
            "raise: Int32 2\n");
}
#endif

}  // namespace
