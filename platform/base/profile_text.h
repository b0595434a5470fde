// The text of a private profile file, read and edited in memory; the file's
// reading, locking and replacing are in profile.cpp. The format:
//
//   [Section]
//   Key=Value
//   ; a comment
//
// Section and key names match without regard to case (ASCII). Names and values
// are trimmed of blanks, a line may end in LF or CR LF, and the first section
// of a name and the first key of a name in it are the ones that count. Lines
// that are neither headers nor keys are ignored when reading and kept when
// writing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// s without the blanks (spaces and tabs) at either end.
std::string_view ProfileTrim(std::string_view s);

// The value of key in section, trimmed; false when the section or the key is
// missing. The names are trimmed before they are looked for.
bool ProfileTextRead(const std::string& text, std::string_view section, std::string_view key, std::string& value);

// A value read as a number: leading blanks, an optional minus sign, then the
// digits up to the first other character; no digits read as 0. The result
// is the 16-bit pattern.
uint16_t ProfileNumber(std::string_view value);

// True when section and key (trimmed) can be written and read back as
// written: neither empty nor holding a line break, no "]" in the section, no
// "=" in the key, and a key that does not begin with ";" or "[".
bool ProfileNamesWritable(std::string_view section, std::string_view key);

// Sets key in section to value (cut at its first line break) and leaves
// every other byte of text as it was: the key's line is changed in place
// (the text before its "=" kept), a missing key is added after the last key
// of its section, and a missing section is added at the end, after a blank
// line. New lines follow the text's own line ends. False when nothing
// changed: the key already reads back as value. The names must be writable
// (ProfileNamesWritable).
bool ProfileTextWrite(std::string& text, std::string_view section, std::string_view key, std::string_view value);
