// table_driver: runs the opening of stream keyboard tables in a process of
// its own, for the whole-process tests (a broken table ends the process,
// warnings go to standard error). Each argument is one step:
//   fd:N:PATH      open PATH for reading as descriptor N (the stream N)
//   wfd:N:PATH     open PATH for writing only as descriptor N
//   pipe:N         the read end of an empty pipe as descriptor N
//   close:N        close descriptor N
//   tty:N          force descriptor N (0..2) to count as a terminal
//   nolocator      install no table locator
//   open:N         keytab_open_input for stream N, then keytab_load_input
//                  when it asks; prints the answer, the stream's table and
//                  how many descriptors the step left open
//   decode:N:B B.. decodes the bytes in stream N's PROG mode
// The environment is the caller's (APLKEYS, APLK<n>, KELVRO, ...).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fd_tty.h"
#include "terminal/key_table.h"
#include "terminal/stream_table.h"
#include "terminal/table_locator.h"
#include "terminal/table_parse.h"

namespace {

int open_descriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

bool place(int fd, int at) {
  if (fd < 0) return false;
  if (fd != at && (dup2(fd, at) < 0 || close(fd) != 0)) return false;
  return true;
}

// "none", "builtin", or "table of K" for the lowest stream K holding it.
std::string table_of(int stream) {
  const KeyTable* table = tty_input_slots[stream].table;
  if (!table) return "none";
  if (table == keytab_builtin()) return "builtin";
  for (int k = 0; k < kInputStreams; ++k)
    if (tty_input_slots[k].table == table) return "table of " + std::to_string(k);
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  table_locator = keytab_locate_input;
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    const size_t colon = step.find(':');
    const std::string verb = step.substr(0, colon);
    const std::string rest = colon == std::string::npos ? "" : step.substr(colon + 1);
    const int n = std::atoi(rest.c_str());
    const std::string tail = rest.find(':') == std::string::npos ? "" : rest.substr(rest.find(':') + 1);
    bool ok = true;
    if (verb == "fd") {
      ok = place(::open(tail.c_str(), O_RDONLY), n);
    } else if (verb == "wfd") {
      ok = place(::open(tail.c_str(), O_WRONLY | O_CREAT, 0600), n);
    } else if (verb == "pipe") {
      int p[2];
      ok = pipe(p) == 0 && close(p[1]) == 0 && place(p[0], n);
    } else if (verb == "close") {
      close(n);
    } else if (verb == "tty") {
      fd_force_tty(n);
    } else if (verb == "nolocator") {
      table_locator = nullptr;
    } else if (verb == "open") {
      const int before = open_descriptors();
      tty_current_stream = n;
      const int answer = keytab_open_input(nullptr);
      if (answer == 1) keytab_load_input();
      std::printf("open %d: %d, %s, descriptors %+d\n", n, answer, table_of(n).c_str(),
                  open_descriptors() - before);
    } else if (verb == "decode") {
      std::vector<uint8_t> bytes;
      std::istringstream in(tail);
      for (int b; in >> b;) bytes.push_back(static_cast<uint8_t>(b));
      const KeyTable* table = tty_input_slots[n].table;
      size_t used = 0;
      const int32_t code =
          table ? keytab_decode(table->mode[tty_input_slots[n].prog], bytes.data(), bytes.size(), &used) : 0;
      std::printf("decode %d: %d, %zu\n", n, code, used);
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "table_driver: step %s failed\n", step.c_str());
      return 2;
    }
  }
  return 0;
}
