// Call-in 40, ReadUnicodeFile, on files of a few bytes: one table of file
// bytes, byte count and the expected UTF-16 vector (or no result). After each
// row: no host problem, no local left, no descriptor left open.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "bridge/callin_ids.h"
#include "hosts/bridge_host/test_host.h"
#include "tests/bridge/bridge_fixture.h"

namespace {

// The count includes the descriptor that opendir itself holds while the directory is read. It is
// in both the baseline and the later counts, so it cancels out when they are compared. Names
// starting with a dot are the directory's own entries, not descriptors.
int open_descriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// Widens byte by byte, which is right for ASCII paths such as the ones built here under /tmp.
std::u16string path16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct Case {
  const char* what;
  std::optional<std::string> bytes;  // nullopt: no such file; "/" a directory
  int32_t count;
  // An empty string and nullopt are different results: u"" wants a block of length 0, nullopt
  // wants a null pointer.
  std::optional<std::u16string> expected;  // nullopt: no result (0)
};

const std::string kUtf8Sig = "\xEF\xBB\xBF";
const std::string kUtf16Sig = "\xFF\xFE";
// The length is given because the text holds zero bytes; without it the string would end after the
// first a.
const std::string kAbc16 = std::string("a\0b\0c\0", 6);

TEST(BridgeTextFile, ReadUnicodeFile) {
  bridge_host::TestHost host;
  auto* t = static_cast<const CallInTable*>(bridge_test::exports().init(host.interfaces(), nullptr, nullptr));
  ASSERT_NE(t, nullptr);
  // A count is in bytes after the signature and -1 reads to the end. Count 2 therefore gives "ab"
  // from UTF-8 but just "a" from UTF-16, where a character takes two bytes.
  const Case cases[] = {
      // ---- both signatures ----
      {"UTF-8 with signature", kUtf8Sig + "abc", -1, u"abc"},
      {"UTF-16 with signature", kUtf16Sig + kAbc16, -1, u"abc"},
      {"UTF-8 non-ASCII", kUtf8Sig + "\xC3\xA9\xE2\x82\xAC", -1, u"\u00E9\u20AC"},
      {"outside the BMP: a surrogate pair, UTF-8", kUtf8Sig + "\xF0\x9F\x98\x80", -1, u"\U0001F600"},
      {"outside the BMP: a surrogate pair, UTF-16", kUtf16Sig + std::string("\x3D\xD8\x00\xDE", 4), -1,
       u"\U0001F600"},
      {"the third UTF-8 signature byte is skipped whatever it is", "\xEF\xBB" "Xabc", -1, u"abc"},
      // ---- counts ----
      {"count 0", kUtf8Sig + "abc", 0, u""},
      {"count 2 on UTF-16 gives one character", kUtf16Sig + kAbc16, 2, u"a"},
      {"count 2 on UTF-8", kUtf8Sig + "abc", 2, u"ab"},
      {"count past the end decodes what is there", kUtf8Sig + "abc", 1000, u"abc"},
      {"count past the end, huge", kUtf16Sig + kAbc16, 0x7FFFFFFF, u"abc"},
      {"a negative count other than -1", kUtf8Sig + "abc", -2, std::nullopt},
      // ---- signature only, and empty texts ----
      {"UTF-8 signature only", kUtf8Sig, -1, u""},
      {"UTF-8 signature cut after two bytes", "\xEF\xBB", -1, std::nullopt},
      {"UTF-16 signature only", kUtf16Sig, -1, u""},
      // ---- no result ----
      {"no signature", "abc", -1, std::nullopt},
      {"big-endian UTF-16", std::string("\xFE\xFF\0a", 4), -1, std::nullopt},
      {"empty file", "", -1, std::nullopt},
      {"one byte", "\xEF", -1, std::nullopt},
      {"missing file", std::nullopt, -1, std::nullopt},
      {"a directory", "/", -1, std::nullopt},
  };
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char dir_pattern[] = "/tmp/kelvro_text_XXXXXX";
  std::string dir = mkdtemp(dir_pattern);
  // A first read lets the runtime open whatever it keeps open.
  {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the read below opens it.
    std::ofstream(dir + "/warm", std::ios::binary) << kUtf8Sig << "a";
    std::u16string w = path16(dir + "/warm");
    host.release(static_cast<Pocket*>(t->ReadUnicodeFile(host.interfaces(), const_cast<char16_t*>(w.c_str()), -1)));
    unlink((dir + "/warm").c_str());
  }
  // Taken after the warm-up read, so descriptors the runtime keeps for itself are part of the
  // baseline and do not count as leaks.
  int descriptors = open_descriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir + "/file";
    if (c.bytes && *c.bytes == "/") path = dir;
    else if (c.bytes) std::ofstream(path, std::ios::binary) << *c.bytes;
    else path = dir + "/missing";
    std::u16string p16 = path16(path);
    size_t live = host.live_blocks();
    auto* block = static_cast<Pocket*>(t->ReadUnicodeFile(host.interfaces(), const_cast<char16_t*>(p16.c_str()), c.count));
    if (!c.expected) {
      EXPECT_EQ(block, nullptr);
      EXPECT_EQ(host.live_blocks(), live);
    } else {
      ASSERT_NE(block, nullptr);
      // Word 1 is the header, word 2 the length, and the characters start at word 3. Header bits
      // above the low twelve are not compared.
      const uint64_t* w = reinterpret_cast<const uint64_t*>(block);
      EXPECT_EQ(w[1] & 0xFFF, 0x81Fu) << "a rank-1 vector of 16-bit characters";
      ASSERT_EQ(w[2], c.expected->size());
      std::u16string got(reinterpret_cast<const char16_t*>(w + 3), w[2]);
      EXPECT_EQ(got, *c.expected);
      host.release(block);
    }
    EXPECT_EQ(open_descriptors(), descriptors) << "a descriptor was left open";
    // Removed after each row so that no row sees the bytes of the one before; rmdir below also
    // needs an empty directory.
    unlink((dir + "/file").c_str());
  }
  rmdir(dir.c_str());
  EXPECT_EQ(host.local_depth(), 0u);
  for (const auto& p : host.problems()) ADD_FAILURE() << p;
}

}  // namespace
