// The empty hook points of the session-window layer (see platform/hooks.h).
#include "platform/hooks.h"

// Gives each hook point its neutral answer: the void hooks do nothing and the others return
// constants, except busy_state_set_hook, which hands its argument back without storing it, so
// busy_state_get_hook still reports 4.
void pump_pre_get_hook() {}
void pump_post_get_hook() {}
void pump_message_hook(MSG*) {}
void wait_enter_hook(int, int) {}
void wait_leave_hook(int, int) {}
int key_wait_hook(int) { return 0; }
int busy_state_get_hook() { return 4; }
int busy_state_set_hook(int state) { return state; }
int blocking_wait_hook() { return 1; }
int idle_pump_hook() { return 0; }
void key_event_hook() {}
void lock_key_hook(void*) {}
void message_box_hook(int, int) {}
int instance_mode_hook() { return 0; }
int registry_off_hook() { return 0; }
void registry_warning_hook(const char16_t*, const char16_t*, const char16_t*, const char16_t*) {}
