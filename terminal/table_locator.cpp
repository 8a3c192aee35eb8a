// Finding table files along a search path. See table_locator.h.
#include "terminal/table_locator.h"

#include <string>

#include "platform/config.h"
#include "platform/fd_tty.h"
#include "strings/gfile.h"
#include "terminal/table_parse.h"

// Turns a table name into a path, using configuration values for the name and the directories. A
// missing name is first derived from the current stream, then gets its extension, and a name
// without a path is tried in each listed directory. The state below lets repeated calls continue
// along that list, so a new search must begin with a call whose result is null.
TableLocatorState table_locator_state;

namespace {

using Text = std::u16string;

// A configuration value, copied (the lookup's buffer is overwritten by the
// next one); empty when not found.
Text value_of(const Text& name) {
  const char16_t* v = config_lookup(name.c_str());
  return v ? Text(v) : Text();
}

Text decimal(int n) {
  Text out;
  for (char c : std::to_string(n)) out += static_cast<char16_t>(c);
  return out;
}

// The name a stream's own table goes by.
Text stream_table_name(const Text& prefix) {
  Text name = value_of(prefix + decimal(tty_current_stream));
  if (!name.empty()) return name;
  if (fd_is_tty(tty_current_stream)) {
    name = value_of(prefix);
    if (name.empty()) name = value_of(u"TERM");
    return name.empty() ? Text(u"default") : name;
  }
  // The fourth character of the prefix picks the fallback for a stream that is no terminal: "APLK"
  // has K there and gives "file".
  switch (prefix.size() > 3 ? prefix[3] : 0) {
    case u'F': return u"default";
    case u'K':
    case u'T': return u"file";
    case u'S': return u"us.scn";
    default: return Text();
  }
}

bool has_extension(const Text& name) {
  const size_t dot = name.rfind(u'.');
  if (dot == Text::npos) return false;
  const size_t slash = name.rfind(u'/'), backslash = name.rfind(u'\\');
  // A dot counts only after the last separator, so "a.b/c" has no extension.
  return (slash == Text::npos || dot > slash) && (backslash == Text::npos || dot > backslash);
}

bool is_regular_file(const Text& path) {
  crt_stat64 st{};
  return gstat(path.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

char16_t* give(const Text& path, char16_t* result) {
  // A path that does not fit with its terminator becomes empty, never a truncated name that could
  // match another file.
  if (path.size() >= kTableNameUnits) {
    result[0] = 0;
  } else {
    std::char_traits<char16_t>::copy(result, path.c_str(), path.size() + 1);
  }
  return result;
}

}  // namespace

char16_t* keytab_find_file(const char16_t* name, const char16_t* directories_name, const char16_t* subdirectory,
                           const char16_t* stream_prefix, const char16_t* extension, char16_t* result,
                           int first_existing) {
  static char16_t nothing[1] = {0};
  if (!result) {
    table_locator_state = TableLocatorState{};
    return nothing;
  }
  result[0] = 0;
  Text wanted = name ? Text(name) : stream_table_name(stream_prefix);
  if (wanted.empty() || wanted.size() >= kTableNameUnits) return result;
  if (!has_extension(wanted)) wanted += extension;
  if (wanted.size() >= kTableNameUnits) return result;
  // A name with a separator or colon bypasses the search and is returned without checking that it
  // exists.
  if (wanted.find_first_of(u"/\\:") != Text::npos) return give(wanted, result);

  const Text list = value_of(directories_name);
  if (list.empty()) {
    const Text home = value_of(u"KELVRO");
    if (home.empty()) return result;
    return give(home + u"/" + subdirectory + u"/" + wanted, result);
  }
  Text last_candidate;
  size_t index = 0;
  for (size_t from = 0; from <= list.size(); ++index) {
    size_t to = list.find(u';', from);
    if (to == Text::npos) to = list.size();
    if (to == from) break;  // an empty element ends the list
    const Text directory = list.substr(from, to - from);
    from = to + 1;
    if (!first_existing && index < table_locator_state.start) continue;
    const Text candidate = directory + u"/" + wanted;
    if (candidate.size() < kTableNameUnits) {
      last_candidate = candidate;
      if (is_regular_file(candidate)) {
        if (first_existing) return give(candidate, result);
        file_id id;
        file_identity_of_path(&id, candidate.c_str());
        // The start index stays on the directory just returned. With "a;b" the next call meets a's
        // file again, finds its identity equal to the last one, moves the start to 1 and goes on
        // to b.
        if (!file_identity_equal(&id, &table_locator_state.last)) {
          table_locator_state.last = id;
          return give(candidate, result);
        }
      }
    }
    if (!first_existing) table_locator_state.start = index + 1;
  }
  // Nothing new was found: the last path tried is still returned, so the caller has one to name in
  // its warning. It is empty when every directory was skipped.
  return give(last_candidate, result);
}

char16_t* keytab_locate_input(const char16_t* name, char16_t* result, int first_existing) {
  return keytab_find_file(name, u"APLKEYS", u"aplkeys", u"APLK", u".QKY", result, first_existing);
}
