// Fixture files and a driver for the table-file parser tests: writes table
// files into a temporary folder, installs a locator over a list of folders,
// and runs the reader and the line passes with recording sinks.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "terminal/table_lines.h"
#include "terminal/table_parse.h"

namespace table_fixture {

namespace fs = std::filesystem;

inline std::u16string to_u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
inline std::string to_narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The folders the test locator searches, the table's own path, and the
// locator's position (the next search starts after the folder of the file
// found last, as the keyboard locator does for an include of the same name).
struct LocatorState {
  std::vector<fs::path> folders;
  fs::path own;
  size_t next = 0;
};
inline LocatorState locator_state;

inline char16_t* test_locator(const char16_t* name, char16_t* result, int first_existing) {
  result[0] = 0;
  std::u16string path;
  if (!name) {
    path = to_u16(locator_state.own.string());
  } else {
    const std::string n = to_narrow(name);
    for (size_t i = first_existing ? 0 : locator_state.next; i < locator_state.folders.size(); ++i) {
      fs::path candidate = locator_state.folders[i] / n;
      if (fs::exists(candidate)) {
        if (!first_existing) locator_state.next = i + 1;
        path = to_u16(candidate.string());
        break;
      }
      path = to_u16(candidate.string());
    }
  }
  if (path.size() >= kTableNameUnits) return result;
  std::copy(path.begin(), path.end(), result);
  result[path.size()] = 0;
  return result;
}

class Folder {
 public:
  Folder() {
    char tmpl[] = "/tmp/kelvro_tables_XXXXXX";
    root_ = mkdtemp(tmpl);
  }
  ~Folder() { fs::remove_all(root_); }
  fs::path write(const std::string& relative, const std::string& text) const {
    fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// Opens `path` for a loader (descriptor and size in table_parse, the test
// locator installed).
inline void open_table(const fs::path& path) {
  locator_state.own = path;
  locator_state.next = 0;
  table_locator = test_locator;
  const int fd = ::open(path.c_str(), O_RDONLY);
  struct stat st {};
  ::fstat(fd, &st);
  table_parse.fd = fd;
  table_parse.size = static_cast<uint32_t>(st.st_size);
}
// Opens `path` for the reader and reads it with its includes; returns the
// text's first chunk marker (the text runs to the buffer's end).
inline uint8_t* read_table(const fs::path& path) {
  open_table(path);
  uint8_t* buffer = table_read_buffer();
  return keytab_read_file(buffer, buffer + kTableReadBuffer);
}
inline uint8_t* text_end() { return table_read_buffer() + kTableReadBuffer; }

struct KeyRecord : KeyLineSink {
  int mode = 0;
  std::map<int, std::vector<std::pair<int32_t, std::vector<uint8_t>>>> sequences;  // by mode
  std::map<int, bool> high, dash;
  int prog = -1, user = -1, utf_value = 0;
  std::vector<std::pair<int32_t, int32_t>> exchanges;
  std::vector<std::pair<std::u32string, std::u32string>> descriptions;

  void key_sequence(int32_t code, const uint8_t* bytes, int length) override {
    sequences[mode].push_back({code, std::vector<uint8_t>(bytes, bytes + length)});
  }
  void mark_8bit() override { high[mode] = true; }
  void prog_mode(int m) override { prog = m; }
  void user_mode(int m) override { user = m; }
  void utf(int v) override { utf_value = v; }
  void mode_dash() override { dash[mode] = true; }
  void case_exchange(int32_t a, int32_t n, bool defined) override {
    if (mode == 0 && !defined) exchanges.push_back({a, n});
  }
  void description(const std::u32string& name, const std::u32string& text) override {
    if (mode < 0) descriptions.push_back({name, text});
  }
  // The sequence for code in mode m, empty when none.
  std::vector<uint8_t> of(int m, int32_t code) const {
    auto it = sequences.find(m);
    if (it == sequences.end()) return {};
    for (const auto& [c, bytes] : it->second)
      if (c == code) return bytes;
    return {};
  }
  size_t count(int m, int32_t code) const {
    auto it = sequences.find(m);
    size_t n = 0;
    if (it != sequences.end())
      for (const auto& entry : it->second) n += entry.first == code;
    return n;
  }
};

// Reads a keyboard file and runs one pass per mode and a description pass.
inline int load_keys(const fs::path& path, KeyRecord& record) {
  uint8_t* text = read_table(path);
  if (!text) return 0;
  const int modes = keytab_count_columns(text, text_end());
  DefinedCodes defined(kKeyCodesHighest);
  for (int m = 0; m <= modes; ++m) {
    const int mode = m == modes ? -1 : m;
    defined.clear();
    table_parse.include_length = 0;
    record.mode = mode;
    KeyLinePass pass{&record, &defined, modes, mode};
    keytab_for_each_line(&pass, text, text_end(), keytab_key_line);
  }
  return modes;
}

}  // namespace table_fixture
