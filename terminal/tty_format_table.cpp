// Building and searching the format table. See tty_format_table.h.
#include "terminal/tty_format_table.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "terminal/table_area.h"
#include "terminal/table_lines.h"

// Builds the format table in a single block and looks texts up in it by code. The loader reads the
// source into a shared buffer and lets the parser call back into a sink, which stacks texts
// upwards from the header and records downwards from the end of the block. Installing closes the
// gap between them and publishes the result in fmt_table, which the lookups read and fmttab_free
// releases.
FmtTable* fmt_table = nullptr;
int fmt_status = 0;

void fmttab_error_jump(int error) { throw FmtAbandoned{error}; }

namespace {

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
constexpr size_t round8(size_t n) { return (n + 7) & ~size_t{7}; }

struct FormatBuild : FormatLineSink {
  FmtTable* table;
  uint8_t* data_end;
  FmtRecord* records;  // the lowest so far (they grow downwards)
  // The records of the day and month names, whose codes move as lines above
  // them are met.
  std::vector<FmtRecord*> day_records, month_records;

  // The new record, or null when the work area is full (error 70 reported).
  FmtRecord* add(int32_t code, const std::string& text) {
    // The space test covers the text, its closing zero and one record, so the two growing ends
    // cannot cross. The second test keeps the text's offset within the record's 16-bit field.
    if (data_end + text.size() + 1 + sizeof(FmtRecord) > reinterpret_cast<uint8_t*>(records) ||
        static_cast<size_t>(data_end - table->data) > 0xFFFF) {
      table_report(70);
      return nullptr;
    }
    --records;
    *records = FmtRecord{static_cast<int16_t>(code), static_cast<uint16_t>(data_end - table->data),
                         static_cast<uint16_t>(text.size())};
    // The closing zero is stored after the text but not counted in the record's length.
    std::memcpy(data_end, text.data(), text.size());
    data_end += text.size();
    *data_end++ = 0;
    return records;
  }
  void name(bool day, int32_t code, const std::string& text) override {
    // A name that did not fit is neither remembered nor counted, so the counts match the stored
    // records.
    FmtRecord* record = add(code, text);
    if (!record) return;
    (day ? day_records : month_records).push_back(record);
    ++(day ? table->days : table->months);
  }
  void shift_names(bool day, int32_t count) override {
    // The saved pointers hold only during parsing, while records stay where they were added;
    // installing moves them.
    for (FmtRecord* record : day ? day_records : month_records)
      record->code = static_cast<int16_t>(record->code - count);
  }
  void text(int32_t code, const std::string& text) override {
    if (add(code, text) && code <= -768) ++table->equals;
  }
  void f_line() override { ++table->f_lines; }
};

}  // namespace

size_t fmttab_load() {
  TableArea block(kFmtTableArea);
  uint8_t* const area = block.data();
  if (!area) return 0;
  auto* table = reinterpret_cast<FmtTable*>(area);
  std::memcpy(table->identity, table_parse.identity, sizeof table->identity);
  table->data = area + round8(sizeof(FmtTable));
  FormatBuild build;
  build.table = table;
  build.data_end = table->data;
  build.records = reinterpret_cast<FmtRecord*>(area + kFmtTableArea - kFmtTableArea % sizeof(FmtRecord));
  // Stays fixed while build.records moves down, so their difference is the number of records.
  FmtRecord* const top = build.records;

  // Installs what was built: records after the data, in address order.
  auto install = [&] {
    const size_t count = static_cast<size_t>(top - build.records);
    auto* records = reinterpret_cast<FmtRecord*>(area + round8(static_cast<size_t>(build.data_end - area)));
    // Source and destination can overlap when the block is nearly full, hence memmove.
    std::memmove(static_cast<void*>(records), build.records, count * sizeof(FmtRecord));
    table->records = records;
    table->record_count = static_cast<uint32_t>(count);
    const size_t size = static_cast<size_t>(reinterpret_cast<uint8_t*>(records + count) - area);
    block.keep(size);
    fmt_table = table;
    return size;
  };
  try {
    uint8_t* buffer = table_read_buffer();
    uint8_t* end = buffer + kTableReadBuffer;
    // Includes are off only while the file is read; the flag is set back on the normal path and in
    // the handler.
    table_parse.follow_includes = false;
    uint8_t* text = keytab_read_file(buffer, end);
    table_parse.follow_includes = true;
    if (text) {
      table_parse.include_length = 0;
      keytab_parse_format(text, end, build);
    }
  } catch (...) {
    table_parse.follow_includes = true;
    // Whatever was parsed before the exception is installed and stays searchable, then the
    // exception goes on to the caller.
    install();
    throw;
  }
  return install();
}

// Records grew downwards, so the last one added comes first in address order: for a repeated code
// the scan returns the latest.
const FmtRecord* fmttab_find(int32_t code) {
  if (!fmt_table) return nullptr;
  for (uint32_t i = 0; i < fmt_table->record_count; ++i)
    if (fmt_table->records[i].code == code) return &fmt_table->records[i];
  return nullptr;
}

const char32_t* fmttab_text(int32_t code) {
  // One buffer serves all calls, so the next successful lookup overwrites the text. No terminator
  // is added; fmttab_length gives the length.
  static char32_t text[kFmtTextChars];
  const FmtRecord* record = fmttab_find(code);
  if (!record) return nullptr;
  if (record->length > kFmtTextChars) ap_signal_error(16);
  const uint8_t* bytes = fmt_table->data + record->offset;
  // Each byte widens to one character, 0xE9 to U+00E9, with no UTF-8 decoding.
  for (size_t i = 0; i < record->length; ++i) text[i] = bytes[i];
  return text;
}

// Returns 0 for a missing code and for an empty text; fmttab_find tells them apart.
size_t fmttab_length(int32_t code) {
  const FmtRecord* record = fmttab_find(code);
  return record ? record->length : 0;
}

// The header starts the block, so this one call releases texts and records too, and pointers from
// fmttab_find end with it.
void fmttab_free() {
  std::free(fmt_table);
  fmt_table = nullptr;
}
