// zuvadar's parent session over the channel (see zuvadar_session.h).
//
// Every raise in this process is a local one (no report function is set):
// a code the child sends arrives during a wait and is thrown here as ApSignal.
#include "hosts/zuvadar/zuvadar_session.h"

#include <cstring>
#include <unistd.h>

#include "ap/ap_error.h"
#include "ap/aploop.h"
#include "ap/channel.h"
#include "ap/spawn.h"
#include "strings/utf.h"
#include "winapi/process.h"

namespace {

constexpr uint64_t kMaxCommands = 4096;
constexpr uint64_t kMaxNameUnits = 4096;

std::u32string to_utf32(const std::string& s) {
  std::u32string out;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  uint64_t i = 0;
  while (i < s.size()) {
    uint32_t v;
    int n = utf8_decode_char_n(&v, p + i, s.size() - i);
    if (n < 0) {
      v = p[i];
      n = 1;
    }
    out.push_back(char32_t(v));
    i += uint64_t(n);
  }
  return out;
}

std::string to_utf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    uint32_t v = s[i];
    if (v >= 0xD800 && v <= 0xDBFF && i + 1 < s.size()) {
      v = (((v & ~0xD800u) << 10) | (s[i + 1] & ~0xDC00u)) + 0x10000;
      i += 2;
    } else {
      ++i;
    }
    uint8_t buf[6];
    int n = utf8_encode_char(v, buf);
    out.append(reinterpret_cast<char*>(buf), size_t(n > 0 ? n : 0));
  }
  return out;
}

int descriptor(HWND w) { return chan_descriptor_of(w); }

}  // namespace

bool ZuvadarSession::prepare(std::string* error) {
  chan_set_program_name(CHAN_PARENT_ROLE);
  set_error_callback(ap_signal_error);
  ap_set_return_point();
  if (!chan_own_window() && !chan_register_class(nullptr)) {
    *error = "cannot create the channel window";
    return false;
  }
  chan_map_shared();
  if (!chan_view()) {
    *error = "cannot create the channel mapping";
    return false;
  }
  return true;
}

bool ZuvadarSession::start(const std::string& command_line, std::string* error) {
  commands_.clear();
  std::u32string cmd = to_utf32(command_line);
  try {
    child_ = chan_spawn_ap(cmd.c_str());
  } catch (const ApSignal& s) {
    ap_return_point_restore();
    *error = "cannot start the auxiliary processor (error " + std::to_string(s.code) + "): " + command_line;
    return false;
  }
  const int d = descriptor(child_);
  try {
    if (ap_read_word_from(d) != ~uint64_t(0)) throw std::string("its registration does not begin with -1");
    const uint64_t n = ap_read_word_from(d);
    if (n > kMaxCommands) throw std::string("it announces too many commands");
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t len = ap_read_word_from(d);
      if (len > kMaxNameUnits) throw std::string("a command name is too long");
      std::u16string name(size_t(len), u'\0');
      if (len) ap_transfer_bytes(chan_read, d, name.data(), len * 2);
      ZuvadarCommand c{name, int64_t(ap_read_word_from(d)), int64_t(ap_read_word_from(d))};
      if (c.flags & 0x100) ap_write_word_to(d, 0);
      commands_.push_back(c);
    }
  } catch (const ApSignal& s) {
    ap_return_point_restore();
    *error = "the auxiliary processor failed while announcing its commands (error " + std::to_string(s.code) + ")";
    bool unclean;
    stop(&unclean);
    return false;
  } catch (const std::string& text) {
    *error = "the auxiliary processor is not one: " + text;
    chan_discard_incoming();
    bool unclean;
    stop(&unclean);
    return false;
  }
  return true;
}

int ZuvadarSession::find(const std::string& name) const {
  for (const auto& c : commands_)
    if (to_utf8(c.name) == name) return int(c.index);
  return -1;
}

int ZuvadarSession::call(int index, const Pocket* left, const Pocket* right, Pocket** result) {
  *result = nullptr;
  const int d = descriptor(child_);
  int64_t flags = 0;
  for (const auto& c : commands_)
    if (c.index == index) flags = c.flags;
  try {
    ap_write_word_to(d, uint64_t(int64_t(index)));
    if ((flags & 0x0C) == 0x0C) {
      ap_write_array_to(d, left);
      ap_write_array_to(d, right);
    } else if ((flags & 0x0C) == 0x04) {
      ap_write_array_to(d, right);
    }
    if (flags & 0x20) *result = ap_read_array_from(d);
    return 0;
  } catch (const ApSignal& s) {
    ap_return_point_restore();
    chan_discard_incoming();
    return s.code;
  }
}

int ZuvadarSession::stop(bool* unclean) {
  *unclean = false;
  if (!child_) return -1;
  const int d = descriptor(child_);
  try {
    ap_write_word_to(d, ~uint64_t(0));
    ap_read_word_from(d);
  } catch (const ApSignal& s) {
    ap_return_point_restore();
    if (s.code == 77) *unclean = true;
  }
  try {
    chan_report_code(child_, -1);
  } catch (const ApSignal& s) {
    ap_return_point_restore();
    if (s.code == 77) *unclean = true;
  }
  int status = -1;
  if (HANDLE process = chan_child_process(child_)) {
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process, &code)) status = int(code);
    chan_forget_child(child_);
  }
  if (status != 0) *unclean = true;
  child_ = nullptr;
  return status;
}

std::string default_ap_command() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = ".";
  if (n > 0) {
    self[n] = 0;
    dir = self;
    dir = dir.substr(0, dir.rfind('/'));
  }
  std::string path = dir + "/worbex";
  if (access(path.c_str(), X_OK) != 0) {
    std::string tree = dir + "/../../commands/worbex";
    if (access(tree.c_str(), X_OK) == 0) path = tree;
  }
  if (path.find(' ') != std::string::npos) path = "\"" + path + "\"";
  return path;
}
