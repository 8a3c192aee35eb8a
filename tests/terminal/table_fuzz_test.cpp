// Seeded fuzz run of the table-file parser: mutated keyboard, translate and
// format fixtures are parsed with a reporter that records the error and
// unwinds. Run under the sanitizers it shows no crash, no out-of-bounds
// access and no leak. A failure prints the seed and iteration to replay.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "terminal/key_table.h"
#include "tests/terminal/table_fixture.h"

using namespace table_fixture;

namespace {

// Feeds damaged table texts to the keyboard loader and then to the translate and format parsers,
// looking for crashes and not for right results. The bytes under test sit in fuzz_text, which a
// replacement read call serves under a made-up descriptor, while the include comes from a real
// file. The error hook throws, so a rejected text unwinds to the loop and the next pass goes on.
// Descriptor, size and locator position are globals, set again before each pass.
struct Abandoned {
  int error;
};

// The fixture being parsed, read through the replaceable read call.
constexpr int kMemoryFd = -7;
std::string fuzz_text;
// Keeps no read position: each call copies from the start of fuzz_text, and a count above its size
// gives a short read of the whole text. Other descriptors reach the real read, which the include
// file needs.
long memory_read(int fd, void* buffer, unsigned long count) {
  if (fd != kMemoryFd) return ::read(fd, buffer, count);
  const unsigned long n = std::min<unsigned long>(count, fuzz_text.size());
  std::memcpy(buffer, fuzz_text.data(), n);
  return static_cast<long>(n);
}

const char* const seeds[] = {
    "PROG: 1\nUSER: 0\nUTF: 8\nQT: 27, 17*\nSI: 27 91 65, 0x1b 0x5b 0x42\n,QT: 3\n65-97 = letter A: 65, 193\n-M1: 1 2\nM0: 9\nF3: 200 1\n",
    "MOD: inc.QKY\n+ comment\nER: 13 10, 13\nLc: 1\nLC: 2 , , 3*\nTB: 9\n",
    "UTF: 16\n65: 65, 193*\nCC: 27 99\nM 1: 14\nB 2: 7\nC3: 8\nV 4: 9\nINIT: 27 64\nRESET:\n",
    "D: Sun Mon Tue Wed Thu Fri Sat\nM: Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec\nF1=x\\065:  dd mm yy + c\nF2: y\n",
};
const char interesting[] = ":,*+-=\n\r\t 0123456789xMFDUCBVPROGSERTLQWI\\\x1a\x0c";

std::string mutate(std::string s, std::mt19937& rng) {
  auto pick = [&](size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; };
  const int edits = 1 + static_cast<int>(pick(4));
  for (int e = 0; e < edits; ++e) {
    switch (pick(6)) {
      case 0:  // flip a byte
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(pick(256));
        break;
      case 1:  // insert an interesting byte
        // The + 1 lets the byte land after the last one; the - 1 leaves out the array's closing
        // zero.
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(pick(s.size() + 1)), interesting[pick(sizeof interesting - 1)]);
        break;
      case 2:  // delete a range
        if (!s.empty()) {
          const size_t at = pick(s.size());
          s.erase(at, pick(8) + 1);
        }
        break;
      case 3:  // duplicate a range
        if (!s.empty()) {
          const size_t at = pick(s.size());
          s.insert(pick(s.size()), s.substr(at, pick(40) + 1));
        }
        break;
      case 4:  // a long number
        // Two 32-bit draws side by side give up to 20 digits, far more than a 32-bit integer
        // holds.
        s.insert(pick(s.size() + 1), std::to_string(rng()) + std::to_string(rng()));
        break;
      default:  // repeat a line many times
        s += std::string(s.substr(0, s.find('\n') + 1)) + s;
        break;
    }
  }
  if (s.size() > 40000) s.resize(40000);
  return s;
}

struct NullTranslate : TranslateLineSink {
  std::vector<int32_t> chars;
  int char_index(int32_t c) override {
    for (size_t i = 0; i < chars.size(); ++i)
      if (chars[i] == c) return static_cast<int>(i);
    if (chars.size() == 256) {
      table_report(23);
      return -1;
    }
    chars.push_back(c);
    return static_cast<int>(chars.size() - 1);
  }
  void index_sequence(int, int, const uint8_t*, int) override {}
  void special_sequence(int32_t, const uint8_t*, int) override {}
  void utf(int) override {}
};
struct NullFormat : FormatLineSink {
  void name(bool, int32_t, const std::string&) override {}
  void shift_names(bool, int32_t) override {}
  void text(int32_t, const std::string&) override {}
  void f_line() override {}
};

void open_memory() {
  table_parse.fd = kMemoryFd;
  table_parse.size = static_cast<uint32_t>(fuzz_text.size());
}

TEST(TableFuzz, MutatedFixturesNeverCrash) {
  Folder folder;
  folder.write("inc.QKY", "QT: 5\nMOD: inc.QKY\n");
  locator_state = {};
  locator_state.folders = {folder.root()};
  locator_state.own = folder.root() / "t.QKY";
  table_locator = test_locator;
  table_read_fn = memory_read;
  table_error_hook = [](int e) { throw Abandoned{e}; };
  tty_current_stream = 2;
  testing::internal::CaptureStderr();  // include warnings

  constexpr unsigned kSeed = 20261216;
  constexpr int kRuns = 10000;
  // One generator runs through all iterations, so replaying iteration 500 means making the 500
  // mutate calls before it too.
  std::mt19937 rng(kSeed);
  int built = 0, abandoned = 0;
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("seed " + std::to_string(kSeed) + " iteration " + std::to_string(i));
    fuzz_text = mutate(seeds[i % 4], rng);
    // Finding inc.QKY in a search that resumes moves this to 1, past the only folder; left there,
    // the next run's include would not be found.
    locator_state.next = 0;
    try {
      open_memory();
      keytab_load_input(false);
      // Taken by reference, so that the null below lands in the stream's slot and no released
      // table stays there.
      KeyTable*& table = tty_input_slots[2].table;
      table->release(table);
      table = nullptr;
      ++built;
    } catch (const Abandoned&) {
      // Counts keyboard loads only; the passes below swallow their rejections uncounted.
      ++abandoned;
    }
    for (int kind = 0; kind < 2; ++kind) {
      try {
        open_memory();
        locator_state.next = 0;
        uint8_t* start = keytab_read_file(table_read_buffer(), text_end());
        if (!start) continue;
        if (kind == 0) {
          NullTranslate sink;
          DefinedCodes defined(kTranslateCodesHighest);
          TranslateLinePass pass{&sink, &defined, keytab_count_columns(start, text_end())};
          keytab_for_each_line(&pass, start, text_end(), keytab_translate_line);
        } else {
          NullFormat sink;
          keytab_parse_format(start, text_end(), sink);
        }
      } catch (const Abandoned&) {
      }
    }
  }
  testing::internal::GetCapturedStderr();
  table_read_fn = [](int fd, void* b, unsigned long n) { return ::read(fd, b, n); };
  table_error_hook = nullptr;
  // Both outcomes occur, so the mutations reach past the first checks.
  EXPECT_GT(built, 100);
  EXPECT_GT(abandoned, 100);
}

}  // namespace
