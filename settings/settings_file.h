// The settings file: a small line-oriented text file of "[SECTION]" header
// lines and "KEY=VALUE" lines that keeps calibration values across restarts.
//
// Each write changes exactly one key and rewrites the whole file through a
// temporary file (the path followed by ".tmp") that replaces the old file by an
// atomic rename; each read opens, scans and closes the file again. Nothing is
// cached between operations and no lock is taken: callers run them from one
// thread only.
//
// Lines are matched in pieces of at most kSettingsPieceMax characters (line
// feed included). A longer line is several pieces, each matched on its own, and
// all of them are copied through unchanged by a write.
#pragma once

#include <cstdint>

// Longest piece of a line that is matched as one unit, line feed included.
inline constexpr int kSettingsPieceMax = 31;

// Sets key to the value text in section of the file at path, creating the file,
// the section or the key as needed; every line of the key after the section's
// header is replaced. Returns 1 when the file was rewritten, 0 when the
// temporary file could not be created or written (the old file is unchanged).
int settings_write_string(const char* section, const char* key, const char* value, const char* path);

// settings_write_string with the value formatted as "%d".
int settings_write_int(const char* section, const char* key, int value, const char* path);

// Reads the first line of key anywhere in the file (section does not restrict
// the search): the decimal number at the start of its value (leading blanks
// skipped, optional sign, ends at the first non-digit; no digits read as 0),
// reduced to its low 16 bits. default_value when the file cannot be opened or
// holds no line for the key. The result is also stored into *destination.
int16_t settings_read_int(const char* section, const char* key, int16_t* destination,
                          int16_t default_value, const char* path);
