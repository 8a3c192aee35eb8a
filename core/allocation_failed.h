// Whether a block allocation of this thread failed (error 10) since the last
// call, and clears the mark: lets a caller that relays errors from elsewhere
// (zuvadar relays its child's codes) tell its own allocation failure apart.
// Set by mkarray, array_new and alloc_array_block (core/pocket.cpp).
#pragma once

bool array_allocation_failed_take();
