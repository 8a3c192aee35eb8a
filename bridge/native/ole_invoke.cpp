// IDispatch::Invoke through the interface's table, for OleOp
// (managed/OleCallIns.cs, reached through DllImport): a native call keeps the
// runtime from building a marshalling wrapper for each pointer it is handed.
// Tested by tests/bridge/bridge_ole_test.cpp.
#include <cstdint>

#define NETGATE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Slot 6 of an IDispatch table.
using InvokeFn = int32_t (*)(void* self, int32_t dispid, const void* riid, uint32_t lcid, uint16_t flags,
                             void* parameters, void* result, void* exception, uint32_t* argError);
constexpr int kInvokeSlot = 6;

}  // namespace

NETGATE_EXPORT int32_t netgate_DispatchInvoke(void* dispatch, int32_t dispid, const void* riid, uint32_t lcid,
                                              uint16_t flags, void* parameters, void* result, void* exception,
                                              uint32_t* argError) {
  void* const* table = *static_cast<void* const* const*>(dispatch);
  auto invoke = reinterpret_cast<InvokeFn>(table[kInvokeSlot]);
  return invoke(dispatch, dispid, riid, lcid, flags, parameters, result, exception, argError);
}
