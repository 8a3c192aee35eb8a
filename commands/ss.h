// Internals of the `ss` command shared with its tests (the handler itself is
// declared in commands/commands.h). Tested by tests/ss/ss_command_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pocket.h"

// Capacity of the replacement output in characters: 0x200000 at start, grown
// in steps of 0x200000 and kept from one call to the next.
extern uint64_t repl_capacity;

// Checks every item of the nested right argument (a character type, else 11;
// then rank 0 or 1, else 4) and replaces each item that is not four-byte text
// by a four-byte copy, freeing the item it replaces.
void ss_args_to_char32(Pocket* right);

// Replacement output, three forms: to null stores the number of characters
// written in *out_count and returns the buffer; from null sets the replacement
// text from the block passed as `to` and allocates the output (10 on failure);
// otherwise appends text[from..to) and the replacement, growing the buffer.
// The output lives for one replace call.
uint32_t* regex_emit(const uint32_t* from, const uint32_t* to, size_t* out_count);
