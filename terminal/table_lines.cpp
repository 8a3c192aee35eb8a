// The keyboard, translate and format line grammars. See table_lines.h.
#include "terminal/table_lines.h"

#include <cstring>

namespace {

// "MOD", blanks, ":", blanks, a name: the name becomes the current include
// name, so reports of the lines processed after it (the included file's)
// name it.
void mod_line(const uint8_t* p, const uint8_t* end) {
  p = table_skip_blanks(p + 3, end);
  if (p >= end || *p != ':') return table_report(13);
  p = table_skip_blanks(p + 1, end);
  const uint8_t* name = p;
  while (p < end && *p != '\t' && *p != '\n' && *p != '\r' && *p != ' ' && *p != '+') ++p;
  const size_t length = static_cast<size_t>(p - name);
  if (length >= kTableNameUnits) return table_report(22);
  for (size_t i = 0; i < length; ++i) table_parse.include_name[i] = name[i];
  table_parse.include_name[length] = 0;
  table_parse.include_length = length;
  table_check_end(p, end);
}

// Blanks, ":", blanks; false after error 13.
bool colon(const uint8_t*& p, const uint8_t* end) {
  p = table_skip_blanks(p, end);
  if (p >= end || *p != ':') {
    table_report(13);
    return false;
  }
  p = table_skip_blanks(p + 1, end);
  return true;
}

// A keyword line with a number ("PROG: 1", "UTF: 8"); false after an error.
bool keyword_number(const uint8_t*& p, const uint8_t* end, size_t keyword_length, int32_t* value) {
  p += keyword_length;
  if (!colon(p, end)) return false;
  *value = keytab_parse_number(p, end);
  return true;
}

bool is_sequence_text(uint8_t c) { return table_is_blank(c) || c == 'x' || table_hex_digit(c) >= 0; }

// The start of the sequence that mode k takes from a list ("," separates the
// modes' sequences, "*" after a sequence starts again from the first), or
// null when the list gives mode k none.
const uint8_t* find_sequence(const uint8_t* list, const uint8_t* end, int k) {
  const uint8_t* q = list;
  for (int mode = 0; mode < k; ++mode) {
    while (q < end && is_sequence_text(*q)) ++q;
    if (q < end && *q == ',')
      ++q;
    else if (q < end && *q == '*')
      q = list;
    else
      return nullptr;
  }
  return q;
}

// Past every sequence and separator of a list, then the end-of-line check.
void check_list_end(const uint8_t* q, const uint8_t* end) {
  while (q < end && (is_sequence_text(*q) || *q == ',' || *q == '*')) ++q;
  table_check_end(q, end);
}

// Zero or more numbers separated by blanks.
struct Sequence {
  uint8_t bytes[kMaxPlainSequence];
  int length = 0;
  bool high = false;  // a value above 127
};

// Keyboard sequences: at most 30 bytes, none zero (a number whose low byte
// is zero too). False after an error.
bool key_sequence(const uint8_t*& q, const uint8_t* end, Sequence& s) {
  for (;;) {
    q = table_skip_blanks(q, end);
    if (q >= end || table_digit(*q) < 0) return true;
    const int32_t value = keytab_parse_number(q, end);
    if (s.length == 30) {
      table_report(10);
      return false;
    }
    const auto byte = static_cast<uint8_t>(value & 0xFF);
    if (byte == 0) {
      table_report(11);
      return false;
    }
    s.high |= value > 127;
    s.bytes[s.length++] = byte;
  }
}

// Translate sequences: each number's low byte, at most kMaxPlainSequence bytes.
bool plain_sequence(const uint8_t*& q, const uint8_t* end, Sequence& s) {
  for (;;) {
    q = table_skip_blanks(q, end);
    if (q >= end || table_digit(*q) < 0) return true;
    const int32_t value = keytab_parse_number(q, end);
    if (s.length == kMaxPlainSequence) {  // its length would not fit the table's length byte
      table_report(5);
      return false;
    }
    s.bytes[s.length++] = static_cast<uint8_t>(value & 0xFF);
  }
}

std::u32string widen(const uint8_t* from, const uint8_t* to) {
  std::u32string out;
  for (; from < to; ++from) out += static_cast<char32_t>(*from);
  return out;
}

}  // namespace

// ---- keyboard lines -------------------------------------------------------------

void keytab_key_line(void* context, const uint8_t* start, const uint8_t* end) {
  auto& pass = *static_cast<KeyLinePass*>(context);
  const uint8_t* p = table_skip_blanks(start, end);
  if (p >= end || *p == '+') return;
  int32_t value = 0;
  if (table_keyword(p, end, "PROG") || table_keyword(p, end, "USER")) {
    const bool prog = *p == 'P';
    if (!keyword_number(p, end, 4, &value)) return;
    if (value >= pass.modes) return table_report(prog ? 14 : 15);
    const int32_t pseudo = prog ? -2048 : -2049;
    if (pass.defined->test(pseudo)) return;
    pass.defined->set(pseudo);
    if (prog)
      pass.sink->prog_mode(value);
    else
      pass.sink->user_mode(value);
    return table_check_end(p, end);
  }
  if (table_keyword(p, end, "MOD")) return mod_line(p, end);
  if (table_keyword(p, end, "UTF")) {
    if (!keyword_number(p, end, 3, &value)) return;
    if (value != 8 && value != 16) return table_report(16);
    return pass.sink->utf(value);  // the rest of the line is ignored
  }
  // A key line.
  const bool comma = *p == ',';
  if (comma) p = table_skip_blanks(p + 1, end);
  const uint8_t* name_start = start;
  while (name_start < end && !table_is_letter(*name_start) && table_digit(*name_start) < 0) ++name_start;
  bool dashed = false;
  const int32_t code = keytab_parse_code(p, end, &dashed);
  if (code >= 1) {
    const uint8_t* q = table_skip_blanks(p, end);
    if (q < end && *q == '-') {
      q = table_skip_blanks(q + 1, end);
      const int32_t partner = keytab_parse_number(q, end);
      if (partner < 5) return table_report(18);
      // The exchange map holds bytes.
      if (code > 255 || partner > 255) return table_report(2);
      pass.sink->case_exchange(code, partner, pass.defined->test(code));
      p = q;
    }
  }
  const uint8_t* name_end = p;
  p = table_skip_blanks(p, end);
  const uint8_t* text = nullptr;
  const uint8_t* text_end = nullptr;
  if (p < end && *p == '=') {
    text = ++p;
    while (p < end && *p != ':' && *p >= 32 && *p <= 126) ++p;
    text_end = p;
    while (text < text_end && *text == ' ') ++text;
    while (text_end > text && text_end[-1] == ' ') --text_end;
  }
  if (!colon(p, end)) return;
  if (pass.defined->test(code)) return;
  if (!comma) pass.defined->set(code);
  if (dashed && code == -512 - pass.mode) pass.sink->mode_dash();
  if (text) pass.sink->description(widen(name_start, name_end), widen(text, text_end));
  const uint8_t* q = pass.mode >= 0 ? find_sequence(p, end, pass.mode) : nullptr;
  if (q) {
    Sequence s;
    if (!key_sequence(q, end, s)) return;
    if (s.length) {
      if (s.high) pass.sink->mark_8bit();
      pass.sink->key_sequence(code, s.bytes, s.length);
    }
  } else {
    q = p;
  }
  check_list_end(q, end);
}

// ---- translate lines -----------------------------------------------------------------

void keytab_translate_line(void* context, const uint8_t* start, const uint8_t* end) {
  auto& pass = *static_cast<TranslateLinePass*>(context);
  const uint8_t* p = table_skip_blanks(start, end);
  if (p >= end || *p == '+') return;
  int32_t value = 0;
  if (table_keyword(p, end, "MOD")) return mod_line(p, end);
  if (table_keyword(p, end, "UTF")) {
    if (!keyword_number(p, end, 3, &value)) return;
    if (value != 8 && value != 16) return table_report(16);
    return pass.sink->utf(value);
  }
  int index = -1;
  int32_t special = 0;
  if (table_digit(*p) >= 0) {
    index = pass.sink->char_index(keytab_parse_number(p, end));
    if (index < 0) return;
  } else if (table_keyword(p, end, "CC")) {
    index = 257;
    p += 2;
  } else if (*p == 'M') {
    p = table_skip_blanks(p + 1, end);
    index = 258 + (keytab_parse_byte(p, end) & 0xFF);
  } else if (*p == 'B' || *p == 'C' || *p == 'V') {
    const int32_t base = *p == 'B' ? -1280 : *p == 'C' ? -1024 : -768;
    p = table_skip_blanks(p + 1, end);
    special = base - (keytab_parse_byte(p, end) & 0xFF);
  } else if (table_keyword(p, end, "INIT")) {
    special = -1;
    p += 4;
  } else if (table_keyword(p, end, "RESET")) {
    special = -2;
    p += 5;
  } else {
    return table_report(9);
  }
  if (!colon(p, end)) return;
  if (index < 0) {
    if (pass.defined->test(special)) return;
    pass.defined->set(special);
    Sequence s;
    if (!plain_sequence(p, end, s)) return;
    pass.sink->special_sequence(special, s.bytes, s.length);
    return table_check_end(p, end);
  }
  if (pass.defined->test(index)) return;
  pass.defined->set(index);
  for (int mode = 0; mode < pass.modes; ++mode) {
    const uint8_t* q = find_sequence(p, end, mode);
    if (!q) break;
    Sequence s;
    if (!plain_sequence(q, end, s)) return;
    pass.sink->index_sequence(index, mode, s.bytes, s.length);
  }
  check_list_end(p, end);
}

// ---- format lines -------------------------------------------------------------------

namespace {

struct FormatPass {
  FormatLineSink* sink;
  DefinedCodes defined{kFormatCodesHighest};
  int32_t days = 0, months = 0;  // names handed over so far
};

// A backslash and three decimal digits: one byte. False on anything else.
bool escape(const uint8_t*& p, const uint8_t* end, std::string& out) {
  if (end - p < 4) return false;
  int value = 0;
  for (int i = 1; i <= 3; ++i) {
    if (table_digit(p[i]) < 0) return false;
    value = value * 10 + table_digit(p[i]);
  }
  if (value > 255) return false;
  out += static_cast<char>(value);
  p += 4;
  return true;
}

// Printable text up to `stop` (exclusive) with escapes; false on a byte that
// is not printable or a broken escape.
bool format_text(const uint8_t* p, const uint8_t* stop, std::string& out) {
  while (p < stop) {
    if (*p == '\\') {
      if (!escape(p, stop, out)) return false;
    } else if (*p >= 32 && *p <= 126) {
      out += static_cast<char>(*p++);
    } else {
      return false;
    }
  }
  return true;
}

void names_line(FormatPass& pass, const uint8_t* p, const uint8_t* end, bool days) {
  if (!colon(++p, end)) return;
  std::vector<std::string> names;
  for (;;) {
    p = table_skip_blanks(p, end);
    if (p >= end || *p == '+') break;
    std::string name;
    while (p < end && (table_is_letter(*p) || *p == '\\')) {
      if (*p == '\\') {
        if (!escape(p, end, name)) return table_report(71);
      } else {
        name += static_cast<char>(*p++);
      }
    }
    if (name.empty()) return table_report(71);
    names.push_back(std::move(name));
  }
  // The lines below were met first: this line's names go before theirs.
  const auto count = static_cast<int32_t>(names.size());
  int32_t& handed = days ? pass.days : pass.months;
  if (handed > 0 && count > 0) pass.sink->shift_names(days, count);
  const int32_t first = days ? -128 : -256;
  for (int32_t i = 0; i < count; ++i) pass.sink->name(days, first - i, names[static_cast<size_t>(i)]);
  handed += count;
}

void f_line(FormatPass& pass, const uint8_t* p, const uint8_t* end) {
  p = table_skip_blanks(p + 1, end);
  const int32_t n = keytab_parse_number(p, end);
  if (n > 255) return table_report(71);
  std::string text1;
  bool has_text1 = false;
  if (p < end && *p == '=') {
    const uint8_t* t = ++p;
    while (p < end && *p != ':') ++p;
    if (p >= end || !format_text(t, p, text1)) return table_report(71);
    has_text1 = true;
  } else if (p >= end || *p != ':') {
    return table_report(71);
  }
  p = table_skip_blanks(p + 1, end);
  const uint8_t* stop = p;
  while (stop < end && *stop != '+') ++stop;
  while (stop > p && !(stop[-1] > 32 && stop[-1] <= 126)) --stop;
  std::string text2;
  if (stop == p || !format_text(p, stop, text2)) return table_report(71);
  pass.sink->f_line();
  if (pass.defined.test(-512 - n)) return;
  pass.defined.set(-512 - n);
  if (has_text1) pass.sink->text(-768 - n, text1);
  pass.sink->text(-512 - n, text2);
}

void format_line(void* context, const uint8_t* start, const uint8_t* end) {
  auto& pass = *static_cast<FormatPass*>(context);
  const uint8_t* p = table_skip_blanks(start, end);
  if (p >= end || *p == '+') return;
  if (*p == 'D' || *p == 'M') return names_line(pass, p, end, *p == 'D');
  if (*p == 'F') return f_line(pass, p, end);
  table_report(9);
}

}  // namespace

void keytab_parse_format(const uint8_t* start, const uint8_t* end, FormatLineSink& sink) {
  FormatPass pass;
  pass.sink = &sink;
  keytab_for_each_line(&pass, start, end, format_line);
}
