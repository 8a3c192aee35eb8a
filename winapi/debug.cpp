// Win32 stand-in: debug output into a sink (see winapi/debug.h).
#include "winapi/debug.h"

#include <mutex>

namespace {
std::mutex mu;
std::vector<std::u16string> sink;
}  // namespace

void OutputDebugStringW(LPCWSTR text) {
  std::lock_guard<std::mutex> lock(mu);
  sink.emplace_back(text ? text : u"");
}

std::vector<std::u16string> winapi_debug_output() {
  std::lock_guard<std::mutex> lock(mu);
  return sink;
}

void winapi_clear_debug_output() {
  std::lock_guard<std::mutex> lock(mu);
  sink.clear();
}
