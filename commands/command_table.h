// The ten commands that worbex announces, in index order: row i answers the
// command index i that the parent sends.
//
// Tested by tests/channel/channel_process_test.cpp (the registration stream).
#pragma once

#include "ap/aploop.h"

constexpr int COMMAND_COUNT = 10;
extern const ap_command command_table[COMMAND_COUNT];
