// The session-layer services the channel calls: one pump step, the
// window-class helpers, the OS version record, the wait hooks, the session
// timer and refresh.
#pragma once

#include "platform/hooks.h"
#include "platform/pump.h"
#include "platform/session_keys.h"
#include "platform/session_state.h"
#include "platform/window_services.h"
