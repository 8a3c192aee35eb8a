// File-system wrappers in both forms, in a fresh temporary directory: the
// descriptor limit of the opens (with 257 descriptors in use), what a refused
// open leaves behind, path lengths at the buffer edges with a surrogate pair,
// characters that have no UTF-16 or UTF-8 form, rename without replacing,
// split paths, temporary names, full paths and the current directory.
#include "strings/gfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/fd_dirty.h"

namespace {

// Runs the 16-bit (`g`) and 32-bit (`a`) file wrappers against the real file system and checks the
// results, errno and what stays on disk. The fixture makes a new directory current before each
// test, so names can be short and relative, and files made by one test are not seen by the next.
// These three converters copy unit for unit, which is right only for ASCII; names with other
// characters are written as literals or built by hand.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::u32string u32(const std::string& s) { return std::u32string(s.begin(), s.end()); }
std::string u8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

class GfileTest : public ::testing::Test {
 protected:
  std::string dir, saved_cwd;
  void SetUp() override {
    char tmpl[] = "/tmp/gfile_testXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved_cwd = cwd;
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    // The process must leave the directory before it is deleted. A failed ASSERT returns at once,
    // so the rm below runs only after the old directory is current again.
    ASSERT_EQ(chdir(saved_cwd.c_str()), 0);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // lstat does not follow links, so a dangling symbolic link also counts as present.
  static bool exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
  }
  // Truncates an existing file. A failed ASSERT returns from this helper only; the calling test
  // goes on.
  static void write_file(const std::string& p, const std::string& content) {
    FILE* f = fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(content.c_str(), f);
    fclose(f);
  }
  // Gives -1 when stat fails, a value no existing file has, so a missing file never passes for an
  // empty one.
  static off_t size_of(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
  }
};

// Opens descriptors until the next open gets 257 or above; closes them on
// destruction.
struct FillDescriptors {
  std::vector<int> fds;
  rlimit saved{};
  FillDescriptors() {
    getrlimit(RLIMIT_NOFILE, &saved);
    // Reaching descriptor 256 needs a soft limit of at least 257. The limit is raised to 400 but
    // not past the hard limit, which an ordinary process may not exceed.
    if (saved.rlim_cur < 400) {
      rlimit more = saved;
      more.rlim_cur = std::min<rlim_t>(400, saved.rlim_max);
      setrlimit(RLIMIT_NOFILE, &more);
    }
    // The lowest free number comes back each time: once it is 256 or more,
    // every descriptor up to 256 is in use.
    for (;;) {
      const int fd = dup(2);
      // dup fails when the limit was too low to reach 256. The constructor reports nothing, so the
      // test has to check descriptor 256 itself.
      if (fd < 0) break;
      fds.push_back(fd);
      if (fd >= 256) break;
    }
  }
  ~FillDescriptors() {
    for (int fd : fds) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
  }
};

TEST_F(GfileTest, OpensNeverHandOutADescriptorAbove256AndLeaveNothingBehind) {
  write_file("kept", "contents");
  FillDescriptors fill;
  ASSERT_GE(fcntl(256, F_GETFD), 0) << "descriptors 0..256 in use";
  struct Case {
    const char* what;
    int (*open)(const std::string& name, int flags);
  };
  // Lambdas without captures convert to plain function pointers, so four wrappers with different
  // signatures go through the same checks.
  const Case forms[] = {
      {"gopen", [](const std::string& n, int f) { return gopen(u16(n).c_str(), f, _S_IREAD | _S_IWRITE); }},
      {"aopen", [](const std::string& n, int f) { return aopen(u32(n).c_str(), f, _S_IREAD | _S_IWRITE); }},
      {"gsopen",
       [](const std::string& n, int f) { return gsopen(u16(n).c_str(), f, _SH_DENYNO, _S_IREAD | _S_IWRITE); }},
      {"asopen",
       [](const std::string& n, int f) { return asopen(u32(n).c_str(), f, _SH_DENYWR, _S_IREAD | _S_IWRITE); }},
  };
  for (const Case& c : forms) {
    // Cleared so that the value checked below must come from this call and not from the previous
    // form.
    errno = 0;
    EXPECT_EQ(c.open("made", _O_CREAT | _O_RDWR), -1) << c.what;
    EXPECT_EQ(errno, 24) << c.what;
    EXPECT_FALSE(exists("made")) << c.what << ": a file the refused call created is removed";
    errno = 0;
    EXPECT_EQ(c.open("kept", _O_CREAT | _O_TRUNC | _O_RDWR), -1) << c.what;
    EXPECT_EQ(errno, 24) << c.what;
    EXPECT_TRUE(exists("kept")) << c.what << ": an existing file is kept";
    EXPECT_EQ(size_of("kept"), 8) << c.what << ": and not emptied by a refused _O_TRUNC";
    EXPECT_EQ(c.open("kept", _O_RDONLY), -1) << c.what;
    // With 0 to 256 in use, 257 is the lowest free number and so the one an open would receive.
    // F_GETFD fails on it only if it is closed again.
    EXPECT_EQ(fcntl(257, F_GETFD), -1) << c.what << ": the refused descriptor was closed";
  }
}

TEST_F(GfileTest, OpensInBothFormsCreateTruncateAndRefuseBadShareFlags) {
  int fd = gopen(u"g.txt", _O_CREAT | _O_WRONLY | _O_EXCL, _S_IREAD | _S_IWRITE);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "12345", 5), 5);
  EXPECT_EQ(fd_close(fd), 0);
  EXPECT_EQ(gopen(u"g.txt", _O_CREAT | _O_EXCL | _O_WRONLY, _S_IWRITE), -1);
  EXPECT_EQ(errno, EEXIST);
  // The file holds the five bytes written above, so a size of 0 shows that the truncation took
  // place.
  fd = aopen(U"g.txt", _O_WRONLY | _O_TRUNC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(size_of("g.txt"), 0) << "an accepted _O_TRUNC empties the file";
  fd_close(fd);
  fd = asopen(U"g.txt", _O_RDONLY, _SH_DENYRW);
  ASSERT_GE(fd, 0);
  fd_close(fd);
  EXPECT_EQ(gsopen(u"g.txt", _O_RDONLY, 0x55), -1);
  EXPECT_EQ(errno, EINVAL);
  // created without _S_IWRITE: read-only
  fd = aopen(U"ro.txt", _O_CREAT | _O_WRONLY, _S_IREAD);
  ASSERT_GE(fd, 0);
  fd_close(fd);
  struct stat st;
  ASSERT_EQ(stat("ro.txt", &st), 0);
  // The mask covers the write bits of owner, group and others.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  // a non-BMP character becomes a surrogate pair in UTF-16 and one UTF-8 name
  const char32_t smile[] = {U'f', 0x1F600, 0};
  fd = aopen(smile, _O_CREAT | _O_WRONLY, _S_IWRITE);
  ASSERT_GE(fd, 0);
  fd_close(fd);
  // The file was created through the 32-bit form; finding it through the 16-bit form shows that
  // both reach the same UTF-8 name.
  EXPECT_EQ(gaccess(u"f\xD83D\xDE00", 0), 0);
  EXPECT_TRUE(exists("f\xF0\x9F\x98\x80"));
}

TEST_F(GfileTest, PathsAtTheBufferEdgesWithASurrogatePairAtTheEnd) {
  // The `a` forms take 520 units before the terminator, `afopen` and `gfopen`
  // 519. A name is at most 255 bytes on Linux, so the long paths are built
  // of directories; a final pair (4 UTF-8 bytes) sits across the limit.
  auto path_of_units = [&](size_t units, bool pair_at_end) {
    std::u32string p = U"./";
    size_t used = 2;
    // The pair is one char32_t but two UTF-16 units, so a path ending in it has one element fewer
    // than `units`.
    const size_t tail = pair_at_end ? 2 : 1;
    // Each round adds 101 units and leaves room for the tail. For 520 units with a pair, `used`
    // goes 2, 103, 204, 305, 406, 507; then 520 - 507 - 2 = 11 letters and the pair make 520. The
    // last name never has more than 100 letters before its final character, well under 255 bytes.
    while (used + 101 + tail <= units) {
      p += std::u32string(100, U'd') + U"/";
      used += 101;
      std::string d;
      for (char32_t c : p) d += char(c);
      // Each round makes one level, so the parent is there already. The result is ignored because
      // later rows meet the directories made by the first.
      mkdir(d.c_str(), 0700);
    }
    p += std::u32string(units - used - tail, U'n');
    p += pair_at_end ? U"\U0001F600" : U"z";
    return p;
  };
  struct Row {
    size_t units;
    bool pair;
    bool a_fits;      // aopen, aaccess, astat, aunlink
    bool fopen_fits;  // afopen
  };
  const Row rows[] = {
      {519, false, true, true}, {519, true, true, true}, {520, false, true, false},
      {520, true, true, false}, {521, false, false, false}, {521, true, false, false},
  };
  for (const Row& r : rows) {
    const std::u32string p = path_of_units(r.units, r.pair);
    errno = 0;
    const int fd = aopen(p.c_str(), _O_CREAT | _O_WRONLY, _S_IWRITE);
    if (r.a_fits) {
      EXPECT_GE(fd, 0) << r.units << " " << r.pair;
      fd_close(fd);
      crt_stat64 st;
      // These two need the file that aopen has just created.
      EXPECT_EQ(astat(p.c_str(), &st), 0);
      EXPECT_EQ(aaccess(p.c_str(), 0), 0);
    } else {
      EXPECT_EQ(fd, -1) << r.units << " " << r.pair;
      EXPECT_EQ(errno, 36);
      crt_stat64 st;
      EXPECT_EQ(astat(p.c_str(), &st), -1);
      EXPECT_EQ(errno, 36);
    }
    errno = 0;
    FILE* f = afopen(p.c_str(), u"w");
    EXPECT_EQ(f != nullptr, r.fopen_fits) << r.units << " " << r.pair;
    if (f) {
      fclose(f);
    } else {
      EXPECT_EQ(errno, 36);
    }
    std::u16string p16;
    for (char32_t c : p) {
      // U+1F600 is the only character above 0xFFFF here, so its pair can be constant: 0x1F600 -
      // 0x10000 = 0xF600, whose upper ten bits 0x3D give 0xD83D and lower ten bits 0x200 give
      // 0xDE00.
      if (c > 0xFFFF) {
        p16 += char16_t(0xD83D);
        p16 += char16_t(0xDE00);
      } else {
        p16 += char16_t(c);
      }
    }
    errno = 0;
    f = gfopen(p16.c_str(), u"w");
    // p16.size() equals r.units, so the limit is counted in UTF-16 units, with the pair as two.
    EXPECT_EQ(f != nullptr, p16.size() <= 519) << p16.size();
    if (f) {
      fclose(f);
    } else {
      EXPECT_EQ(errno, 36);
    }
    if (r.a_fits) {
      EXPECT_EQ(aunlink(p.c_str()), 0);
    }
  }
}

TEST_F(GfileTest, CharactersWithoutAUtf16OrUtf8FormAreRefused) {
  // 0x110000 + 'x' is 0x110078, and its low 16 bits are 0x78, again 'x'. Since "xx" exists, a cut
  // value would open or delete the wrong file instead of failing.
  const char32_t too_big[] = {U'x', 0x110000 + U'x', 0};  // would alias "xx" if cut
  write_file("xx", "a");
  EXPECT_EQ(aopen(too_big, _O_RDONLY), -1);
  EXPECT_EQ(errno, 84);
  EXPECT_EQ(aaccess(too_big, 0), -1);
  EXPECT_EQ(errno, 84);
  EXPECT_EQ(aunlink(too_big), -1);
  EXPECT_TRUE(exists("xx"));
  // A high surrogate followed by the terminator has no partner.
  const char16_t lone[] = {u'x', 0xD800, 0};
  EXPECT_EQ(gopen(lone, _O_CREAT | _O_WRONLY, _S_IWRITE), -1);
  EXPECT_EQ(errno, 84);
  EXPECT_EQ(gaccess(lone, 0), -1);
  EXPECT_EQ(errno, 84);
}

TEST_F(GfileTest, RenameNeverReplacesAndRemoveForms) {
  // The different sizes tell the files apart: 2 bytes in "b" after the refused rename means its
  // own contents survived.
  write_file("a", "1");
  write_file("b", "22");
  EXPECT_EQ(grename(u"a", u"b"), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(size_of("b"), 2);
  EXPECT_EQ(arename(U"a", U"c"), 0);
  EXPECT_FALSE(exists("a"));
  EXPECT_EQ(gremove(u"c"), 0);
  EXPECT_EQ(gunlink(u"b"), 0);
  EXPECT_EQ(gunlink(u"b"), -1);
  EXPECT_EQ(errno, ENOENT);
  write_file("back\\slash", "x");  // "\" is an ordinary character
  EXPECT_EQ(gaccess(u"back\\slash", 4), 0);
  EXPECT_EQ(aunlink(U"back\\slash"), 0);
}

TEST_F(GfileTest, StatRecordsAndThe32BitSizeLimit) {
  write_file("s", "abc");
  crt_stat64 st;
  ASSERT_EQ(gstat(u"s", &st), 0);
  EXPECT_EQ(st.st_size, 3);
  EXPECT_EQ(st.st_mode & _S_IFMT, _S_IFREG);
  ASSERT_EQ(astat(U".", &st), 0);
  EXPECT_EQ(st.st_mode & _S_IFMT, _S_IFDIR);
  const int fd = gopen(u"big", _O_CREAT | _O_RDWR, _S_IWRITE);
  ASSERT_GE(fd, 0);
  crt_stat64i32 small;
  ASSERT_EQ(ftruncate(fd, 0x7FFFFFFF), 0);
  ASSERT_EQ(gfstat(fd, &small), 0);
  EXPECT_EQ(small.st_size, 0x7FFFFFFF);
  // 0x80000000 is one more than the largest signed 32-bit value, so the small record cannot hold
  // it.
  ASSERT_EQ(ftruncate(fd, 0x80000000LL), 0);
  // A marker that shows whether the failing call writes to the record.
  small.st_size = 7;
  EXPECT_EQ(gfstat(fd, &small), -1);
  EXPECT_EQ(errno, EOVERFLOW);
  EXPECT_EQ(small.st_size, 7) << "unchanged";
  ASSERT_EQ(gstat(u"big", &st), 0);
  EXPECT_EQ(st.st_size, 0x80000000LL);
  fd_close(fd);
}

TEST_F(GfileTest, SplitPathLimitsAndTheEmptyDrive) {
  // Room for 255 units and a terminator in each of the last three parts.
  char16_t drive[3], d[256], name[256], ext[256];
  gsplitpath(u"/a/b.c/name.tar.gz", drive, d, name, ext);
  EXPECT_EQ(std::u16string(drive), u"");
  EXPECT_EQ(std::u16string(d), u"/a/b.c/");
  // Only the last dot of the last name starts the extension; the dot in "b.c" belongs to the
  // directory.
  EXPECT_EQ(std::u16string(name), u"name.tar");
  EXPECT_EQ(std::u16string(ext), u".gz");
  gsplitpath(u"C:\\x\\y.z", drive, d, name, ext);  // no drives, "\" is ordinary
  EXPECT_EQ(std::u16string(drive), u"");
  EXPECT_EQ(std::u16string(d), u"");
  EXPECT_EQ(std::u16string(name), u"C:\\x\\y");
  // A null output is skipped, and the other parts are still filled.
  gsplitpath(u"noext", nullptr, d, name, nullptr);
  EXPECT_EQ(std::u16string(name), u"noext");
  // 255 units fit each part, 256 do not: every output becomes empty
  const std::u16string n255(255, u'n'), n256(256, u'n');
  // The results are read from the buffers and errno, so errno must start at 0 to show success.
  errno = 0;
  gsplitpath((u"/" + n255).c_str(), drive, d, name, ext);
  EXPECT_EQ(name[254], u'n');
  EXPECT_EQ(errno, 0);
  // "/dir/" and ".e" would fit by themselves, but one part that is too long empties them too.
  gsplitpath((u"/dir/" + n256 + u".e").c_str(), drive, d, name, ext);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(name[0], 0);
  EXPECT_EQ(ext[0], 0);
}

TEST_F(GfileTest, TemporaryNamesInBothForms) {
  char32_t t32[] = U"tmpXXXXXX";
  EXPECT_EQ(amktemp(t32), t32);
  const std::u32string made(t32);
  EXPECT_EQ(made.substr(0, 4), U"tmpa");
  EXPECT_EQ(made.size(), 9u);
  // Takes the name just made, so that the next call finds it in use.
  write_file("tmpa" + std::string(made.begin() + 4, made.end()), "");
  char32_t again[] = U"tmpXXXXXX";
  amktemp(again);
  // This relies on both calls producing the same five trailing characters; otherwise the name with
  // 'a' would still be free.
  EXPECT_EQ(again[3], U'b') << "the letter moves past an existing name";
  char32_t bad[] = U"tmpXXXXX";  // five X
  // The argument is returned on failure too, so the pointer alone does not tell a caller whether a
  // name was made.
  EXPECT_EQ(amktemp(bad), bad);
  EXPECT_EQ(std::u32string(bad), U"tmpXXXXX") << "unchanged on failure";
  char16_t t16[] = u"gXXXXXX";
  EXPECT_EQ(gmktemp(t16), t16);
  EXPECT_EQ(t16[1], u'a');
}

TEST_F(GfileTest, FullPathsAndTheCurrentDirectory) {
  char32_t out[600];
  const std::u32string expected = u32(dir) + U"/x/z";
  std::fill(std::begin(out), std::end(out), U'#');
  // "." is dropped and "y/.." cancels out. Neither x nor y exists, so the path is resolved as
  // text.
  EXPECT_EQ(afullpath(out, U"x/./y/../z", 1000), out) << "1000 behaves as 520";
  EXPECT_EQ(std::u32string(out), expected);
  std::fill(std::begin(out), std::end(out), U'#');
  // The full path has 25 units, 21 for the directory and 4 for "/x/z".
  EXPECT_EQ(afullpath(out, U"x/./y/../z", 10), nullptr) << "too long for 10 units";
  EXPECT_EQ(out[0], U'#') << "out untouched";
  char16_t g[600];
  EXPECT_EQ(gfullpath(g, u"/a//b/../c", 600), g);
  EXPECT_EQ(std::u16string(g), u"/a/c");
  // "/a/c" needs five units with its terminator, one more than allowed.
  EXPECT_EQ(gfullpath(g, u"/a//b/../c", 4), nullptr);
  EXPECT_EQ(errno, ERANGE);
  ASSERT_EQ(mkdir("sub", 0700), 0);
  EXPECT_EQ(gchdir(u"sub"), 0);
  EXPECT_EQ(u8(ggetcwd(g, 600)), dir + "/sub");
  char32_t cwd[1000];
  EXPECT_EQ(agetcwd(cwd, 1000), cwd) << "a maxlen above 528 is capped, not trusted";
  EXPECT_EQ(std::u32string(cwd), u32(dir + "/sub"));
  cwd[0] = U'#';
  // The buffer is returned even when the call fails, so a caller must look at the first unit to
  // see it.
  EXPECT_EQ(agetcwd(cwd, 5), cwd);
  EXPECT_EQ(cwd[0], 0u) << "a failed _wgetcwd leaves the buffer empty";
  // a directory longer than the 528-unit stack buffer, asked with room for
  // 1000: refused, never written past the stack buffer
  std::string deep = dir + "/sub";
  // From 25 units, six levels of 101 give 631, above 528 yet within the 2048 units used at the
  // end. Names of 100 bytes stay below the 255-byte limit.
  while (deep.size() < 600) {
    deep += "/" + std::string(100, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  ASSERT_EQ(chdir(deep.c_str()), 0);
  // The earlier failed call left 0 here; without a new marker the check below would pass even if
  // nothing were written.
  cwd[0] = U'#';
  EXPECT_EQ(agetcwd(cwd, 1000), cwd);
  EXPECT_EQ(cwd[0], 0u);
  char16_t big[2048];
  EXPECT_EQ(u8(ggetcwd(big, 2048)), deep) << "the 16-bit form takes the caller's own capacity";
}

}  // namespace
