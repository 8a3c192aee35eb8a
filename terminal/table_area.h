// The block a terminal table is built in. It is allocated and zeroed whole,
// freed when the build gives up or unwinds (reporters may throw), and at the
// end kept as the table, shrunk to the bytes used when shrinking leaves it
// where it is: a built table holds pointers into itself.
#pragma once

#include <cstddef>
#include <cstdint>

class TableArea {
 public:
  // An out-of-memory is reported as error 21 and leaves data() null.
  explicit TableArea(size_t capacity);
  ~TableArea();
  TableArea(const TableArea&) = delete;
  TableArea& operator=(const TableArea&) = delete;

  uint8_t* data() const { return area_; }
  // Hands the block over to the table built in it; `used` bytes stay valid.
  void keep(size_t used);

 private:
  uint8_t* area_ = nullptr;
  int moves_ = 1;
};

// 1 when shrinking a 131,072-byte block to 65,536 bytes moves it; found once.
int table_realloc_moves();
