// The hook points of the session-window layer. A build with a full session
// attaches its behaviour here; in this program each is a plain function that
// does nothing and returns the fixed value shown.
//
//   pump_pre_get_hook / pump_post_get_hook   around GetMessageW in a pump step
//   pump_message_hook(msg)                   before TranslateMessage
//   wait_enter_hook / wait_leave_hook(1, r)  around every waiting loop (r: 4 the
//                                            channel and child-start waits, 9 the
//                                            session input drain)
//   key_wait_hook(on)             -> 0       around key waits
//   busy_state_get_hook()         -> 4
//   busy_state_set_hook(state)    -> state
//   blocking_wait_hook()          -> 1       1: a key wait's idle step pumps, blocking
//   idle_pump_hook()              -> 0       non-zero: the idle step pumps too
//   key_event_hook()                         first thing of a key event
//   lock_key_hook(null)                      Caps/Num/Scroll Lock
//   message_box_hook(0, 0)                   before error and information boxes
//   instance_mode_hook()          -> 0       non-zero: class names carry the instance
//   registry_off_hook()           -> 0       non-zero: registry writes do nothing
//   registry_warning_hook(format, value, root, key)   a registry write failed
//
// Tested by tests/pump/pump_test.cpp (through the functions that call them).
#pragma once

#include "winapi/window.h"

void pump_pre_get_hook();
void pump_post_get_hook();
void pump_message_hook(MSG* msg);
void wait_enter_hook(int a, int reason);
void wait_leave_hook(int a, int reason);
int key_wait_hook(int on);
int busy_state_get_hook();
int busy_state_set_hook(int state);
int blocking_wait_hook();
int idle_pump_hook();
void key_event_hook();
void lock_key_hook(void* key);
void message_box_hook(int a, int b);
int instance_mode_hook();
int registry_off_hook();
void registry_warning_hook(const char16_t* format, const char16_t* value_name, const char16_t* root_name,
                           const char16_t* key_path);
