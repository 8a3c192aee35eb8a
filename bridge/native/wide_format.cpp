// gsprintf of the bridge's build of the wide-string layer, and the native
// pieces of the managed gvsprintf behind it.
//
// The bridge links its own build of the layer (strings/CMakeLists.txt,
// kelvro_strings_bridge), which has no gvsprintf of its own: gsprintf is an
// entry of this library that hands its variable arguments, as the address of
// one va_list, to gvsprintf in the managed half (managed/WideFormat.cs).
// That method rewrites the format with the layer's `massage` and formats it
// with the layer's `crt_vswprintf_s`, which reads the arguments from the
// caller's va_list; it reaches both through the exports below (DllImport and
// the dllmap beside the assembly). The text is therefore the layer's to the
// unit, and the formatting rules stay in one place.
//
// The managed half hands over its gvsprintf's entry point when it starts
// (netgate_set_gvsprintf). A gsprintf before any other entry starts the
// runtime, or joins the process's, as every entry of this library does; when
// that fails nothing is formatted: -1 and an empty buf, the layer's answer
// for a text that cannot be made. Any thread may call: the runtime's wrapper
// of the entry point attaches a thread it has never seen.
//
// Tested by tests/bridge/bridge_wide_format_test.cpp; the symbols the build
// carries by tests/bridge/check_bridge_symbols.cmake.
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "bridge/native/bridge_start.h"
#include "strings/gformat.h"

#define NETGATE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The managed gvsprintf: buf, bsize, fmt and the address of a va_list.
using ManagedGvsprintf = int32_t (*)(char16_t*, uint64_t, const char16_t*, va_list*);

std::atomic<ManagedGvsprintf> g_managed_gvsprintf{nullptr};

ManagedGvsprintf managed_gvsprintf() {
  ManagedGvsprintf entry = g_managed_gvsprintf.load(std::memory_order_acquire);
  if (entry == nullptr && netgate::start_managed_half()) entry = g_managed_gvsprintf.load(std::memory_order_acquire);
  return entry;
}

}  // namespace

NETGATE_EXPORT int gsprintf(char16_t* buf, size_t bsize, const char16_t* fmt, ...) {
  const ManagedGvsprintf entry = managed_gvsprintf();
  if (entry == nullptr) {
    if (bsize != 0) buf[0] = 0;
    return -1;
  }
  va_list ap;
  va_start(ap, fmt);
  const int n = entry(buf, bsize, fmt, &ap);
  va_end(ap);
  return n;
}

// Called by the managed half as it starts: the entry point of its gvsprintf.
NETGATE_EXPORT void netgate_set_gvsprintf(ManagedGvsprintf entry) {
  g_managed_gvsprintf.store(entry, std::memory_order_release);
}

// The layer's format rewrite, for the managed gvsprintf.
NETGATE_EXPORT uint64_t netgate_MassageFmtLen(const char16_t* fmt) { return MassageFmtLen(fmt); }
NETGATE_EXPORT void netgate_massage(char16_t* out, const char16_t* from) { massage(out, from); }

// The layer's formatter on a rewritten format, reading the arguments from the
// va_list whose address gsprintf handed over.
NETGATE_EXPORT int32_t netgate_crt_vswprintf_s(char16_t* buf, uint64_t bsize, const char16_t* fmt, va_list* args) {
  va_list ap;
  va_copy(ap, *args);
  const int n = crt_vswprintf_s(buf, size_t(bsize), fmt, ap);
  va_end(ap);
  return n;
}
