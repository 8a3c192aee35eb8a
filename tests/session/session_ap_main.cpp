// A test auxiliary processor whose commands use the session layer:
//   0 readkey 0x24  tells its parent that it has started (a WM_AP_WAKE to the
//                   parent's window), then waits for a key and returns it
//   1 boxes   0x24  shows the three message boxes (the error box with a
//                   formatted text and with a text of 2000 units) and returns 0
#include <string>

#include "ap/aploop.h"
#include "ap/channel.h"
#include "platform/session_keys.h"
#include "platform/session_services.h"

namespace {

Pocket* int_scalar(int32_t v) {
  Pocket* p = mkarray(ET_INT32, 0, nullptr);
  *static_cast<int32_t*>(arraystart(p)) = v;
  return p;
}

Pocket* readkey(Pocket*, Pocket*) {
  PostMessageW(ap_parent, WM_AP_WAKE, 0, 0);
  return int_scalar(session_read_key(nullptr, 1));
}

Pocket* boxes(Pocket*, Pocket*) {
  show_message_box(u"message text");
  show_info_box(u"info text");
  show_error_box(u"%ls %d", u"error", 7);
  const std::u16string long_text = std::u16string(1000, u'a') + std::u16string(1000, u'b');
  show_error_box(u"%ls", long_text.c_str());
  return int_scalar(0);
}

const ap_command table[] = {{u"readkey", 0x24, readkey}, {u"boxes", 0x24, boxes}};

}  // namespace

int main(int argc, char** argv) { ap_entry(argc, argv, table, int(sizeof table / sizeof table[0])); }
