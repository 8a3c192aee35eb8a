// The ten utility commands that worbex serves. Each handler takes the left
// argument block (null when absent) and the right argument block and returns
// the result block (possibly the right block itself, never the left), or
// raises an APL error through ap_signal_error and does not return. The command
// loop owns and frees argument and result blocks.
#pragma once

#include "core/pocket.h"

Pocket* cmd_avx(Pocket* left, Pocket* right);
Pocket* cmd_box(Pocket* left, Pocket* right);
Pocket* cmd_getenv(Pocket* left, Pocket* right);
Pocket* cmd_hex(Pocket* left, Pocket* right);
Pocket* cmd_ltom(Pocket* left, Pocket* right);
Pocket* cmd_ltov(Pocket* left, Pocket* right);
Pocket* cmd_mtol(Pocket* left, Pocket* right);
Pocket* cmd_dbr(Pocket* left, Pocket* right);
Pocket* cmd_ss(Pocket* left, Pocket* right);
Pocket* cmd_vtol(Pocket* left, Pocket* right);
