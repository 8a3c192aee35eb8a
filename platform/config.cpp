// Configuration lookup (see config.h): the command tail, the environment, the
// registry store and the built-in defaults.
//
// Cost: each lookup scans the command tail once per "=" it holds (back to the
// blank before it) and the environment once; nothing is cached between
// lookups, so a changed environment or store is seen at once.
//
// Tested by tests/config/config_test.cpp.
#include "platform/config.h"

#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/config_text.h"
#include "platform/registry_store.h"
#include "strings/gnumber.h"
#include "strings/gstring.h"
#include "winapi/utf_coder.h"

// Answers requests for a named setting by trying its sources in turn until one yields usable text.
// lookup_unbounded is the shared path behind config_lookup and the narrow and bounded forms, which
// convert what it finds into buffers of their own. config_search is the middle part of that path:
// it leaves out the hook and puts what it finds in value_buffer. The command tail and the hook are
// process-wide state, so install them before the first lookup that should see them.
extern char** environ;

namespace {

using cfgtext::view;

constexpr size_t kNarrowUnits = 256;
constexpr size_t kBoundedUnits = 1024;
constexpr size_t kEnvNameUnits = 560;

std::u16string command_tail;
ConfigOverride override_hook = nullptr;

char16_t value_buffer[kConfigValueUnits];
char16_t dir_buffer[kProgramDirUnits];
char narrow_buffer[kNarrowUnits];
char32_t bounded_buffer[kBoundedUnits];
char16_t env_name_buffer[kEnvNameUnits];
char16_t empty_tmp[1];  // the value of "TMP": a static buffer nothing fills

struct Default {
  const char16_t* name;
  const char16_t* value;
};
const Default kDefaults[] = {
    {u"APLNID", u"0"},
    {u"CONFIRM_SESSION_DELETE", u"1"},
    {u"LOG_FILE", u"nul"},
    {u"LOG_SIZE", u"80"},
    {u"MAPCHARS", u"ae5caab5ace42dd1"},
    {u"MAXWS", u"16384"},
    {u"TERM", u"WIN"},
    {u"TMP", empty_tmp},
    {u"WSPATH", u"."},
    {nullptr, nullptr},
};

// The command-tail value of `name` (uncut), or nothing when no candidate
// name matches. An empty value is returned as an empty view.
std::optional<std::u16string_view> command_tail_value(std::u16string_view name) {
  // The result is a view into command_tail, so it must be copied before config_set_command_tail
  // replaces that text.
  std::u16string_view line = command_tail;
  // With the tail "-LOG_SIZE=5" the "=" is at 9 and no blank precedes it, so start is 0, then 1
  // after the dash; 9 - 1 = 8 is the length of LOG_SIZE, and the value is "5".
  for (size_t eq = line.find(u'='); eq != std::u16string_view::npos; eq = line.find(u'=', eq + 1)) {
    size_t blank = line.rfind(u' ', eq);
    size_t start = blank == std::u16string_view::npos ? 0 : blank + 1;
    if (start < eq && (line[start] == u'-' || line[start] == u'/')) ++start;
    // Lengths are compared first, so a name that is merely the beginning of a longer one does not
    // match, and the comparison stays inside both views.
    if (eq - start != name.size() || gstrnicmp(line.data() + start, name.data(), name.size()) != 0) continue;
    size_t from = eq + 1;
    size_t end;
    if (from < line.size() && line[from] == u'"') {
      ++from;
      end = line.find(u'"', from);
    } else {
      end = line.find(u' ', from);
    }
    // A missing closing quote or a missing blank after the value lets it run to the end of the
    // tail.
    if (end == std::u16string_view::npos) end = line.size();
    // The first matching name decides even when its value is empty; a later duplicate is not
    // tried.
    return line.substr(from, end - from);
  }
  return std::nullopt;
}

// The environment value of `name` matched without regard to case; an exact
// match wins over one that differs in case.
std::optional<std::u16string> environment_value(std::u16string_view name) {
  // Entries are split at their first "=", so a name holding one could not match.
  if (name.empty() || name.find(u'=') != std::u16string_view::npos) return std::nullopt;
  std::optional<std::u16string> folded_match;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::u16string key = utf8_to_utf16(entry.substr(0, eq));
    if (key == name) return utf8_to_utf16(entry.substr(eq + 1));
    // The first match that differs in case is kept while the scan goes on, because an exact match
    // may still follow.
    if (!folded_match && key.size() == name.size() && gstrnicmp(key.c_str(), name.data(), name.size()) == 0)
      folded_match = utf8_to_utf16(entry.substr(eq + 1));
  }
  return folded_match;
}

// Just a null from the hook passes the request on; an empty text from it is a final answer.
const char16_t* lookup_unbounded(const char16_t* name) {
  if (override_hook)
    if (const char16_t* v = override_hook(name)) return v;
  if (const char16_t* v = config_search(name)) return v;
  // The store step has already supplied the non-empty defaults, so what this last step adds is the
  // empty one of TMP.
  return config_default(name);
}

}  // namespace

void config_set_command_tail(const char16_t* tail) { command_tail.assign(view(tail)); }
const char16_t* config_command_tail() { return command_tail.c_str(); }
void config_set_override_hook(ConfigOverride hook) { override_hook = hook; }

const char16_t* config_lookup(const char16_t* name) {
  if (!name) return nullptr;
  return lookup_unbounded(name);
}

const char16_t* config_search(const char16_t* name) {
  if (!name) return nullptr;
  std::u16string_view n = view(name);
  // An empty value counts as not given, so "NAME=" on the command line still lets the environment
  // answer.
  if (auto v = command_tail_value(n); v && !v->empty()) {
    cfgtext::copy(value_buffer, kConfigValueUnits, *v);
    return value_buffer;
  }
  if (auto v = environment_value(n); v && !v->empty()) {
    cfgtext::copy(value_buffer, kConfigValueUnits, *v);
    return value_buffer;
  }
  return config_store_lookup(name, value_buffer, kConfigValueUnits);
}

// The pointer leads into the table and not into value_buffer, so later lookups leave it intact.
const char16_t* config_default(const char16_t* name) {
  if (!name) return nullptr;
  for (const Default* d = kDefaults; d->name; ++d)
    if (gstrcmp(name, d->name) == 0) return d->value;
  return nullptr;
}

namespace {

// A stored value cut to the buffer, as the command line's and the
// environment's values are: a long value is not a missing one.
void read_stored_cut(const char16_t* name, char16_t* buffer, size_t capacity) {
  // The read is given no buffer and its returned text is used, which leaves the cutting to copy; a
  // null return becomes an empty text.
  const char16_t* whole = config_read_string(name, u"", nullptr, 0);
  cfgtext::copy(buffer, capacity, view(whole ? whole : u""));
}

}  // namespace

// The buffer is emptied before the name is checked, so a null name leaves it terminated. With
// capacity 1 there is room for the terminator alone, and the result is null.
char16_t* config_store_lookup(const char16_t* name, char16_t* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return nullptr;
  buffer[0] = 0;
  if (!name) return nullptr;
  if (gstricmp(name, u"KELVRO") == 0) {
    read_stored_cut(u"KELVRO", buffer, capacity);
    if (!buffer[0]) cfgtext::copy(buffer, capacity, view(program_dir()));
  } else if (gstricmp(name, u"INIFILE") == 0) {
    HKEY root;
    cfgtext::copy(buffer, capacity, view(registry_root_key(&root)));
  } else {
    read_stored_cut(name, buffer, capacity);
  }
  if (!buffer[0]) {
    const char16_t* d = config_default(name);
    if (d && d[0]) cfgtext::copy(buffer, capacity, view(d));
  }
  return buffer[0] ? buffer : nullptr;
}

const char* config_lookup_narrow(const char* name) {
  if (!name) return nullptr;
  std::u16string wide = cfgtext::from_ascii(name);
  const char16_t* v = lookup_unbounded(wide.c_str());
  if (!v) return nullptr;
  size_t n = gstrlen(v);
  // 255 units is the longest value accepted, since the terminator needs the last place.
  if (n >= kNarrowUnits) ap_signal_error(10);
  for (size_t i = 0; i < n; ++i) narrow_buffer[i] = char(v[i] & 0xFF);
  narrow_buffer[n] = 0;
  return narrow_buffer;
}

const char32_t* config_lookup_bounded(const char16_t* name) {
  if (!name) return nullptr;
  const char16_t* v = lookup_unbounded(name);
  if (!v) return nullptr;
  size_t n = gstrlen(v);
  if (n >= kBoundedUnits) ap_signal_error(10);
  // Units are widened one by one, so a surrogate pair fills two elements and is not joined into
  // one character.
  for (size_t i = 0; i < n; ++i) bounded_buffer[i] = v[i];
  bounded_buffer[n] = 0;
  return bounded_buffer;
}

// An outside value is replaced, not clamped: with a range of 1 to 100 and a default of 10, "500"
// gives 10. The default itself is not checked against the range.
int config_int_range(const char16_t* name, int def, int minimum, int maximum) {
  const char16_t* v = config_lookup(name);
  if (!v) return def;
  const int n = int(gatoi(v));
  return (n < minimum || n > maximum) ? def : n;
}

// This goes through config_search, so the override hook is not asked.
int32_t config_search_int(const char16_t* name, int32_t fallback) {
  const char16_t* v = config_search(name);
  return v && v[0] ? gatoi(v) : fallback;
}

// A null fallback is read as an empty text.
size_t config_search_copy(const char16_t* name, const char16_t* fallback, char16_t* buffer, size_t capacity) {
  const char16_t* v = config_search(name);
  return cfgtext::copy(buffer, capacity, view(v ? v : fallback));
}

int32_t warp_mouse_setting() { return config_search_int(u"KelvroWarpMouse", 0); }

size_t cmdline_lookup(const char16_t* name, char16_t* buffer, size_t capacity) {
  if (capacity) buffer[0] = 0;
  auto v = command_tail_value(view(name));
  if (!v || v->empty()) return 0;
  return cfgtext::copy(buffer, capacity, *v);
}

// A result of capacity or more tells the caller that the value was cut: 300 units into a buffer of
// 260 store 259 and return 300. A variable set to nothing returns 0, as an unset one does.
size_t env_lookup(const char16_t* name, char16_t* buffer, size_t capacity) {
  if (capacity) buffer[0] = 0;
  auto v = environment_value(view(name));
  if (!v) return 0;
  cfgtext::copy(buffer, capacity, *v);
  return v->size();
}

const char16_t* program_dir() {
  // A non-empty first unit marks the directory as found, so the link is read again just while the
  // buffer is empty.
  if (dir_buffer[0]) return dir_buffer;
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  // readlink neither terminates its result nor reports a cut one, so a completely filled buffer is
  // treated as a failure.
  if (n <= 0 || size_t(n) >= sizeof path) return dir_buffer;
  std::u16string text = utf8_to_utf16(std::string_view(path, size_t(n)));
  if (text.size() >= kProgramDirUnits) return dir_buffer;  // would not fit: treated as a failure
  size_t cut = text.find_last_of(u"/\\");
  if (cut != std::u16string::npos) text.resize(cut);
  cfgtext::copy(dir_buffer, kProgramDirUnits, text);
  return dir_buffer;
}

size_t registry_kelvro_value(char16_t* buffer, size_t capacity) {
  config_read_string(u"KELVRO", u"", buffer, capacity);
  // With capacity 0 the buffer may hold no terminator, so its length is not measured.
  return capacity ? gstrlen(buffer) : 0;
}

const char16_t* config_env_name(const char16_t* name) {
  std::u16string_view n = view(name);
  size_t count = n.size() < kEnvNameUnits - 1 ? n.size() : kEnvNameUnits - 1;
  for (size_t i = 0; i < count; ++i) env_name_buffer[i] = n[i] == u'\\' ? u'_' : char16_t(gtoupper(n[i]));
  env_name_buffer[count] = 0;
  return env_name_buffer;
}
