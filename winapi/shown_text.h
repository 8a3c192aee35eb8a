// Texts that a refusal or warning shows about things other users may name:
// paths, users, modes. Every message of the layers above that shows such a
// thing builds it here, so that a name chosen by someone else can neither
// start a line of its own nor drive the terminal that reads the message.
//
// `shown_path` quotes a name the way `ls -b` does: printable UTF-8 stays as
// it is; a backslash is doubled; the usual control characters become \a \b
// \t \n \v \f \r; every other byte of a control character (C0, DEL, C1 in
// UTF-8), of a character that reorders or breaks lines (U+2028, U+2029, the
// bidirectional marks and overrides) and every byte that is not part of a
// valid UTF-8 sequence becomes a three-digit octal escape (\033). The text
// shown is therefore one line of printable characters, and two different
// names are never shown alike.
//
// Cost: one pass over the text. Thread safety: any thread (user_text reads
// the password database through getpwuid_r). Tested by
// tests/winapi/shown_text_test.cpp.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// `text` with its control characters and invalid bytes escaped.
std::string shown_path(std::string_view text);

// "user NAME (UID)", or "user UID" when the number has no name.
std::string user_text(uid_t uid);

// The permission bits of `mode` as four octal digits ("0755").
std::string mode_text(mode_t mode);
