// Configuration lookup: every configurable value is a named UTF-16 string
// found in one fixed order.
//
//   config_lookup(name) = override hook (when installed and non-null)
//                       | config_search(name)
//                       | config_default(name)
//   config_search(name) = command tail | environment | registry store
//
// Command tail: the first "=" whose candidate name (from just after the
// nearest blank before it, one leading "-" or "/" skipped) equals the name
// without regard to case (a to z). The value follows the "=": up to the next
// double quote when it starts with one (quotes dropped), else up to the next
// blank; at most 2047 units. An empty value ends this step.
// Environment: the variable whose name equals the name without regard to case
// (an exact match preferred); at most 2047 units; an empty value falls
// through.
// Registry store: "KELVRO" is the stored value or else the program's own
// directory, "INIFILE" the configuration key's path, any other name the
// stored value or else a non-empty built-in default.
// Built-in defaults match names exactly, with case, and count even when empty
// ("TMP").
//
// Results live in static buffers that the next lookup overwrites: copy a
// value before looking up another. Single-threaded.
//
// Tested by tests/config/config_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

// Capacity of the shared result buffer of config_search and config_store_lookup.
constexpr size_t kConfigValueUnits = 2048;
constexpr size_t kProgramDirUnits = 512;

// The command tail searched (UTF-16; the text after the program's own name).
// The program entry sets it at start; null clears it. Copied.
void config_set_command_tail(const char16_t* tail);
const char16_t* config_command_tail();

// Optional override asked first (null: none).
using ConfigOverride = const char16_t* (*)(const char16_t* name);
void config_set_override_hook(ConfigOverride hook);

const char16_t* config_lookup(const char16_t* name);
const char16_t* config_search(const char16_t* name);
// The built-in default of exactly this name (possibly empty), or null.
const char16_t* config_default(const char16_t* name);
// The registry step of config_search into the caller's buffer: the buffer
// when it ends non-empty, else null.
char16_t* config_store_lookup(const char16_t* name, char16_t* buffer, size_t capacity);

// Looked up as config_lookup does, with an 8-bit name and result (each unit
// cut to its low byte, 256-byte static buffer). APL error 10 when the value
// has 256 units or more.
const char* config_lookup_narrow(const char* name);
// Looked up as config_lookup does, widened to four-byte characters. APL
// error 10 when the value has 1024 units or more.
const char32_t* config_lookup_bounded(const char16_t* name);

// The value of config_search as a decimal integer, the default when absent or empty.
int32_t config_search_int(const char16_t* name, int32_t fallback);
// config_search's value, or the default when none, copied terminated into
// buffer (cut to capacity - 1 units). Returns the units copied.
size_t config_search_copy(const char16_t* name, const char16_t* fallback, char16_t* buffer, size_t capacity);
// The integer value (gatoi) of config_lookup(name) within [minimum, maximum]
// (signed); the default when the name is not found or the value lies outside.
int config_int_range(const char16_t* name, int def, int minimum, int maximum);
// "KelvroWarpMouse" as an integer, 0 when absent or empty.
int32_t warp_mouse_setting();

// The command-tail value only, cut to capacity - 1 units and terminated;
// its length, 0 when not found or empty.
size_t cmdline_lookup(const char16_t* name, char16_t* buffer, size_t capacity);
// The environment value cut to capacity - 1 units and terminated; the full
// length of the value, 0 when unset.
size_t env_lookup(const char16_t* name, char16_t* buffer, size_t capacity);

// This program's own directory (from its executable), without a trailing
// separator; empty when it cannot be found (tried again on the next call).
const char16_t* program_dir();
// The stored "KELVRO" value into buffer; its length.
size_t registry_kelvro_value(char16_t* buffer, size_t capacity);
// The name with "\" replaced by "_" and a to z upper-cased, in a static buffer
// of 560 units (a longer name is cut to 559 units).
const char16_t* config_env_name(const char16_t* name);
