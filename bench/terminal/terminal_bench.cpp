// Speed of the terminal streams' decoder and encoder as time ratios against
// a plain 256-entry array lookup over the same input, measured in the same
// run, interleaved pass by pass, in thread CPU time.
//
//   BM_decode   1 MiB of single bytes mixed with three-byte escape sequences
//               (one in eight keys), fed through the pending list and
//               decoded with tty_decode_sequence in a 7-bit mode; "ratio" is
//               its time / a byte-indexed array lookup of every byte
//   BM_encode   1 M characters through a table listing 256 characters with
//               tty_put_char under the one-byte capture writer; "ratio" is
//               its time / an array lookup of each character's position
// Neither allocates per key or character.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/paired_timer.h"
#include "terminal/apl_char_map.h"
#include "terminal/key_table.h"
#include "terminal/tty_decode.h"
#include "terminal/tty_encode.h"
#include "terminal/tty_output_tables.h"

namespace {

constexpr size_t kBytes = size_t(1) << 20;

// Both sides process kBytes per call.
template <class Measured, class Reference>
void interleaved(benchmark::State& state, Measured measured, Reference reference) {
  bench_support::interleaved(state, kBytes, measured, reference);
}

uint32_t next_random(uint32_t& seed) {
  seed = seed * 1103515245u + 12345u;
  return seed >> 16;
}

// Writes `text` to a temporary file and opens it for a table loader.
void open_fixture(const std::string& text) {
  char path[] = "/tmp/kelvro_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  lseek(fd, 0, SEEK_SET);
  unlink(path);
  table_parse.fd = fd;
  table_parse.size = static_cast<uint32_t>(text.size());
}

int32_t no_input(int, int) { return kReaderNoInput; }

void BM_decode(benchmark::State& state) {
  // Bytes 32..126 give themselves; ESC [ A..D give the four arrows.
  std::string text = "UL: 27 91 65\nDL: 27 91 66\nRL: 27 91 67\nLL: 27 91 68\n";
  for (int b = 32; b < 127; ++b) text += std::to_string(b) + ": " + std::to_string(b) + "\n";
  open_fixture(text);
  tty_current_stream = 1;
  keytab_load_input(false);
  const KeyMode* mode = tty_input_slots[1].table->mode[0];
  tty_input_reader = no_input;

  // Keys: a run of whole keys per chunk, so no sequence straddles one.
  std::vector<uint8_t> input;
  std::vector<size_t> chunk_ends;
  uint32_t seed = 11;
  while (input.size() < kBytes) {
    if (next_random(seed) % 8 == 0) {
      input.insert(input.end(), {27, 91, static_cast<uint8_t>(65 + next_random(seed) % 4)});
    } else {
      input.push_back(static_cast<uint8_t>(32 + next_random(seed) % 95));
    }
    if (input.size() - (chunk_ends.empty() ? 0 : chunk_ends.back()) >= 48) chunk_ends.push_back(input.size());
  }
  chunk_ends.push_back(input.size());
  int16_t lookup[256];
  for (int b = 0; b < 256; ++b) lookup[b] = mode->direct[b];

  interleaved(
      state,
      [&] {
        int64_t sum = 0;
        size_t from = 0;
        for (size_t end : chunk_ends) {
          tty_pending_clear();
          for (size_t i = from; i < end; ++i) tty_pending_push(input[i]);
          while (tty_pending_left()) sum += tty_decode_sequence(1, mode);
          from = end;
        }
        return sum;
      },
      [&] {
        int64_t sum = 0;
        for (uint8_t b : input) sum += lookup[b];
        return sum;
      });
  tty_input_reader = tty_read_stream_byte;
}

void BM_encode(benchmark::State& state) {
  // The 256 characters of the APL map, each to its terminal byte.
  std::string text;
  for (size_t i = 0; i < kAplChars; ++i)
    text += std::to_string(apl_char_map[i]) + ": " + std::to_string(term_byte_map[i] ? term_byte_map[i] : 1) + "\n";
  open_fixture(text);
  tty_current_stream = 1;
  keytab_load_output();
  tty_output_slots[1] = &tty_out_streams[1];
  tty_select_output_record(1);

  // Positions of characters, line feed left out (it pads to the column).
  std::vector<uint8_t> positions;
  std::vector<int32_t> codes;
  uint32_t seed = 5;
  while (codes.size() < kBytes) {
    const auto p = static_cast<uint8_t>(next_random(seed) % 256);
    if (apl_char_map[p] == 10) continue;
    positions.push_back(p);
    codes.push_back(apl_char_map[p]);
  }
  uint8_t captured = 0;
  tty_capture_position = &captured;
  tty_output_writer = tty_capture_one;

  interleaved(
      state,
      [&] {
        int64_t sum = 0;
        for (int32_t c : codes) {
          tty_put_char(c);
          sum += captured;
        }
        return sum;
      },
      [&] {
        int64_t sum = 0;
        for (uint8_t p : positions) sum += term_byte_map[p];
        return sum;
      });
  tty_output_writer = tty_write_descriptor;
}

}  // namespace

BENCHMARK(BM_decode)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_encode)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
