#include "terminal/table_area.h"

#include <cstdlib>
#include <cstring>

#include "terminal/table_parse.h"

namespace {

constexpr size_t kProbeBytes = 131072;
int realloc_moves = -1;

}  // namespace

int table_realloc_moves() {
  if (realloc_moves < 0) {
    void* block = std::malloc(kProbeBytes);
    if (!block) {
      table_report(21);
      return 1;
    }
    void* shrunk = std::realloc(block, kProbeBytes / 2);
    realloc_moves = shrunk != block;
    std::free(shrunk ? shrunk : block);
  }
  return realloc_moves;
}

// The probe runs first: a report it makes may unwind, and nothing is held yet.
TableArea::TableArea(size_t capacity) : moves_(table_realloc_moves()) {
  area_ = static_cast<uint8_t*>(std::calloc(1, capacity));
  if (!area_) table_report(21);
}

TableArea::~TableArea() { std::free(area_); }

void TableArea::keep(size_t used) {
  uint8_t* area = area_;
  area_ = nullptr;
  if (!moves_) {
    void* shrunk = std::realloc(area, used);
    if (shrunk != area && shrunk) std::abort();  // the table holds pointers into itself
  }
}
