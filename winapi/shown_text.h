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
// The convention: whatever builds a sentence escapes, once, the raw names
// it puts in it (paths, link texts, user and group names) with
// `shown_path`. Functions that return a reason (path_trust.h, group_write.h,
// private_dir.h) take raw paths and return finished sentences; a caller
// passes raw paths and puts a finished sentence into its own message as it
// is, escaping only the raw names it adds itself. So nothing is escaped
// twice, and nothing reaches a message unescaped.
//
// `shown_box_text` is for a message box's text, written to standard error
// as the box (winapi/msgbox.h): its own line breaks and tabs stay, every
// other character that acts on a terminal is escaped as above, and
// backslashes stay as they are (a box shows the design platform's paths).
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

// `text` with what acts on a terminal escaped, line breaks and tabs kept.
std::string shown_box_text(std::string_view text);

// "user NAME (UID)", or "user UID" when the number has no name.
std::string user_text(uid_t uid);

// The permission bits of `mode` as four octal digits ("0755").
std::string mode_text(mode_t mode);
