// Reading a table file with its includes, walking its lines and counting its
// mode columns. See table_parse.h.
#include "terminal/table_parse.h"

#include <cstring>

#include "strings/gfile.h"
#include "terminal/stream_table.h"
#include "winapi/crt_io.h"

namespace {

uint8_t read_buffer[kTableReadBuffer];

// The path read for each include chunk, by the position of its marker.
struct ChunkPath {
  const uint8_t* marker;
  std::u16string path;
};
std::vector<ChunkPath> chunk_paths;

// A FIFO, a device or a directory is never read: a FIFO's read could wait
// for ever. A descriptor whose status cannot be read is left to the read.
bool regular_file(int fd) {
  crt_stat64i32 st{};
  return gfstat(fd, &st) != 0 || (st.st_mode & _S_IFMT) == _S_IFREG;
}

bool name_end(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '+'; }

// Opens an include for the next chunk; false after reporting error 0.
bool open_include(const uint8_t* name, size_t length) {
  for (size_t i = 0; i < length; ++i) table_parse.include_name[i] = name[i];
  table_parse.include_name[length] = 0;
  table_parse.include_length = length;
  char16_t path[kTableNameUnits] = {};
  // With no locator the include cannot be found: it cannot be opened.
  if (table_locator) table_locator(table_parse.include_name, path, 0);
  if (!path[0]) {
    // Nothing to open: the warning names the include as the file wrote it.
    table_warn_unreadable(table_parse.include_name, u" from ");
    table_report(0);
    return false;
  }
  if (tty_open_stream_table(path, u" from ") < 0) {
    table_report(0);
    return false;
  }
  chunk_paths.push_back({nullptr, path});
  return true;
}

}  // namespace

uint8_t* table_read_buffer() { return read_buffer; }

const char16_t* table_chunk_path(const uint8_t* position) {
  // Chunks lie innermost first; the chunk holding a position is the one
  // whose marker is the nearest at or before it.
  const ChunkPath* best = nullptr;
  for (const ChunkPath& c : chunk_paths)
    if (c.marker && c.marker <= position && (!best || c.marker > best->marker)) best = &c;
  return best ? best->path.c_str() : u"";
}

uint8_t* keytab_read_file(uint8_t* start, uint8_t* end) {
  chunk_paths.clear();
  table_parse.reading = true;
  table_parse.include_length = 0;
  table_parse.include_name[0] = 0;
  struct Done {
    ~Done() { table_parse.reading = false; }
  } done;
  uint8_t* chunk_end = end;
  uint8_t* marker = end;
  for (;;) {
    const uint32_t size = table_parse.size;
    if (static_cast<size_t>(chunk_end - start) < size + 1u) {
      _close(table_parse.fd);
      table_parse.fd = -1;
      keytab_report_outside(5);
      return nullptr;
    }
    uint8_t* chunk = chunk_end - size;
    marker = chunk - 1;
    *marker = kChunkMarker;
    if (!chunk_paths.empty() && !chunk_paths.back().marker) chunk_paths.back().marker = marker;
    table_parse.line_start = chunk;
    const long got = !regular_file(table_parse.fd) ? -1 : size ? table_read_fn(table_parse.fd, chunk, size) : 0;
    _close(table_parse.fd);
    table_parse.fd = -1;
    if (got != static_cast<long>(size)) {
      table_report(7);
      return nullptr;
    }
    // Spaces and end-of-file bytes after the final newline are dropped; they
    // become spaces so that no pass sees them as a line.
    uint32_t n = size;
    while (n > 0 && (chunk[n - 1] == ' ' || chunk[n - 1] == 26)) chunk[--n] = ' ';
    if (n == 0 || chunk[n - 1] != '\n') {
      table_report(8);
      return nullptr;
    }
    const uint8_t* text_end = chunk + n;
    // Blank and comment lines before a first "MOD" line are passed over.
    const uint8_t* p = chunk;
    for (;;) {
      table_parse.line_start = p;
      p = table_skip_blanks(p, text_end);
      if (p < text_end && *p == '\n') {
        ++p;
      } else if (p < text_end && *p == '+') {
        while (p < text_end && *p != '\n') ++p;
        if (p < text_end) ++p;
      } else {
        break;
      }
    }
    if (!table_parse.follow_includes || !table_keyword(p, text_end, "MOD")) return marker;
    p = table_skip_blanks(p + 3, text_end);
    if (p >= text_end || *p != ':') {
      table_report(13);
      return marker;
    }
    p = table_skip_blanks(p + 1, text_end);
    const uint8_t* name = p;
    while (p < text_end && !name_end(*p)) ++p;
    const size_t length = static_cast<size_t>(p - name);
    if (length >= kTableNameUnits) {
      table_report(22);
      return marker;
    }
    if (!open_include(name, length)) return marker;
    chunk_end = marker;
  }
}

void keytab_for_each_line(void* context, const uint8_t* start, const uint8_t* end, TableLineRoutine routine) {
  const uint8_t* line_end = end;
  for (;;) {
    const uint8_t* s = line_end;
    while (s > start && s[-1] != '\n' && s[-1] != kChunkMarker) --s;
    table_parse.line_start = s;
    const uint8_t* p = table_skip_blanks(s, line_end);
    if (p < line_end && *p != '+') routine(context, s, line_end);
    if (s <= start) break;
    line_end = s - 1;
  }
}

int keytab_count_columns(const uint8_t* start, const uint8_t* end) {
  size_t most = 0;
  const uint8_t* s = start;
  while (s < end) {
    const uint8_t* e = s;
    while (e < end && *e != '\n' && *e != kChunkMarker) ++e;
    const uint8_t* stop = static_cast<const uint8_t*>(std::memchr(s, '+', static_cast<size_t>(e - s)));
    if (!stop) stop = e;
    const uint8_t* colon = nullptr;
    for (const uint8_t* q = s; q < stop; ++q)
      if (*q == ':') colon = q;
    if (colon) {
      size_t commas = 0;
      for (const uint8_t* q = colon + 1; q < stop; ++q) commas += *q == ',';
      if (commas > most) most = commas;
    }
    s = e + 1;
  }
  if (most + 1 > static_cast<size_t>(kMaxTableModes)) {
    keytab_report_outside(5);
    return kMaxTableModes;
  }
  return static_cast<int>(most + 1);
}
