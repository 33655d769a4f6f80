// The settings file: a small line-oriented text file of "[SECTION]" header
// lines and "KEY=VALUE" lines that keeps calibration values across restarts.
//
// A write changes one key or several and replaces the whole file once, through
// a temporary file in the same folder that is made durable (fsync) and then
// renamed over the old file: after a crash at any point the file holds either
// everything it held before or everything the write put in, never a mix. A
// read opens, scans and closes the file again; nothing is cached between
// operations and no lock is taken: callers run them from one thread only.
//
// Lines: a line runs up to and including its line feed (or to the end of the
// file). Only the start of a line can be the section header (the whole line,
// line feed included) or a key ("KEY=" at its start). A write replaces the
// whole line of a key; every other line is copied through unchanged. The value
// a read takes is the text after "KEY=" within the first kSettingsPieceMax
// characters of the line.
//
// What stands at the path is used only when it is a regular file of at most
// kSettingsFileMax bytes. The file is opened without blocking and without
// following a symbolic link; a missing file is "no file yet". Anything else (a
// link, a FIFO, a device, a folder, a larger file, a file that cannot be read)
// is no usable file: a read takes the defaults, and each read or write that
// meets one writes one line to the log (priority ERROR, tag "ORIENTD") with
// the path and the reason. A write replaces a link, a FIFO, a device or an
// oversized file by a file of its own keys; it fails, and changes nothing, at a
// folder or at a file it cannot read. A failed write logs one line with the
// path and the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Longest start of a line that holds the value a read takes, line feed included.
inline constexpr size_t kSettingsPieceMax = 31;
// Largest settings file that is read (bytes); a larger file is not one of ours,
// and a write whose result would be larger fails.
inline constexpr size_t kSettingsFileMax = 65536;

// The contents of a settings file as one read found them: empty when there was
// no file or no usable one.
struct SettingsText {
  std::string bytes;
};

// One key and the text of its value, for a write.
struct SettingsEntry {
  std::string key;
  std::string value;
};

// Reads the file at path into text (empty when there is no usable file, which
// is logged unless the file is simply missing). Cannot fail.
void settings_read_text(const char* path, SettingsText* text);

// The value of the first line of key anywhere in text (the section does not
// restrict the search): the decimal number at the start of its value (leading
// blanks skipped, optional sign, ends at the first non-digit; no digits read as
// 0), reduced to its low 16 bits. default_value when no line holds the key.
int16_t settings_text_int(const SettingsText& text, const char* key, int16_t default_value);

// Sets each key in turn to its value in section of the file at path, exactly as
// that many one-key writes in this order would, and replaces the file once.
// Each key: every line of the key after the section's header is replaced; a key
// without a line is appended at the end, after the header, which is appended
// first when the file has none (a last line without its line feed is ended
// first). Returns 1 when the file was replaced, 0 (logged, the file unchanged)
// when it could not be.
int settings_write_entries(const char* section, const SettingsEntry* entries, size_t count, const char* path);

// settings_write_entries with one key.
int settings_write_string(const char* section, const char* key, const char* value, const char* path);

// settings_write_string with the value formatted as "%d".
int settings_write_int(const char* section, const char* key, int value, const char* path);

// settings_read_text, then settings_text_int; the result is also stored into
// *destination.
int16_t settings_read_int(const char* section, const char* key, int16_t* destination,
                          int16_t default_value, const char* path);
