// A small, obviously faithful matcher used only by the tests: it interprets the
// compiled words one by one, recursing at every repetition exactly as the
// classic recursive matcher does (no memory of failures, no decoded program,
// no skipping of start positions), and drives the search loop of `ss` with the
// same rules. Exponential on purpose-built inputs, so only small texts go here.
//
// Every case that runs on the real engine in tests/ss also runs here, and the
// two must agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ReferenceOutcome {
  int error = 0;                // APL error raised while matching (249), else 0
  std::vector<size_t> starts;   // recorded match starts (search)
  std::u32string replaced;      // the replaced text (replace)
};

// Runs the search/replace loop of `ss` over `text` with a compiled program.
// `replacement` null means search mode.
ReferenceOutcome reference_ss(const uint32_t* program, bool anchored, const std::u32string& text,
                              const std::u32string* replacement);
