// The settings file: a small line-oriented text file of "[SECTION]" header
// lines and "KEY=VALUE" lines that keeps calibration values across restarts.
//
// A write changes one key or several and replaces the whole file once, through
// a temporary file in the same folder that is made durable (fsync), renamed
// over the old file, and the rename made durable (fsync of the folder): after
// a crash at any point the file holds either everything it held before or
// everything the write put in, never a mix. A read opens, scans and closes the
// file again; nothing is cached between operations.
//
// Temporary files. A write goes through one of kSettingsTemporaryNames fixed
// names beside the file (path + ".tmp", ".tmp.1", ".tmp.2", ".tmp.3", so that
// each can carry a label of its own). The writer creates its temporary file
// exclusively and without following a link, locks it at once with an
// exclusive flock(2), checks that the name still refers to it, and holds the
// lock until it has renamed the file over the settings file. A name whose file
// is locked belongs to a running write and is skipped. A regular file at a
// name that nobody locks was left by a write that died (or was created a
// moment ago and is not locked yet): a writer removes it only while holding
// its lock and after checking that the name still refers to the file it
// locked, since its writer may have renamed it away in between. So nobody but
// its writer removes or renames a locked temporary file, and a rename always
// moves a complete, durable file of its own writer: two processes may write at
// once without any other lock, and a reader of the settings file never meets
// an empty or a partial one. (A new file removed before its writer locked it
// only costs that writer another try.) A link, FIFO, device or folder at a
// temporary name is skipped by a write, which then goes through the next
// name; settings_remove_stale_temporaries, called by the one process that owns
// the settings file, removes all but a folder.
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
// the path and the reason. A write replaces a link, a FIFO, a device, an
// oversized file or a file it cannot read (as if there were no file yet,
// logged: "replaced: its calibration could not be read") by a file of its own
// keys; it fails, and changes nothing, at a folder. A write whose merged file
// would pass the bound keeps only the section header and the caller's own keys
// (logged with the number of other lines dropped), so that a file that has
// grown near the bound does not block every later write. A failed write logs
// one line with the path and the reason. Every file a write creates gets its
// mode with fchmod, so that no umask narrows it: 0644 for a new settings file
// (and for one that replaces a file that could not be read), the old file's
// own bits for a replacement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Longest start of a line that holds the value a read takes, line feed included.
inline constexpr size_t kSettingsPieceMax = 31;
// Largest settings file that is read (bytes); a larger file is not one of ours,
// and a write whose result would be larger fails.
inline constexpr size_t kSettingsFileMax = 65536;

// Every key of this system in section "MZ3107": the magnetometer path's 22 in
// the order of a file written from scratch by its save, then the combined
// chip's three. A write whose merged file would pass the size bound keeps only
// these (the one-key writes below included).
inline constexpr const char* kCalibrationKeys[] = {
    "HSUC_HDST_FORM0", "HSUC_TEMP_FORM0", "HSUC_HDAC_FORM0.x", "HSUC_HDAC_FORM0.y", "HSUC_HDAC_FORM0.z",
    "HSUC_HO_FORM0.x", "HSUC_HO_FORM0.y", "HSUC_HO_FORM0.z",   "HSUC_HDST_FORM1",   "HSUC_TEMP_FORM1",
    "HSUC_HDAC_FORM1.x", "HSUC_HDAC_FORM1.y", "HSUC_HDAC_FORM1.z", "HSUC_HO_FORM1.x", "HSUC_HO_FORM1.y",
    "HSUC_HO_FORM1.z", "AS.x", "AS.y", "AS.z", "AO.x", "AO.y", "AO.z", "x-offset0", "y-offset0", "z-offset0",
};
inline constexpr size_t kCalibrationKeyCount = sizeof kCalibrationKeys / sizeof kCalibrationKeys[0];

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

// The number of fixed temporary names of a settings file.
inline constexpr int kSettingsTemporaryNames = 4;

// The temporary name index (0 .. kSettingsTemporaryNames - 1) of the settings
// file at settings_path: path + ".tmp" for 0, path + ".tmp." + index beyond.
std::string settings_temporary_path(const char* settings_path, int index);

// Removes what interrupted writes and others left at the temporary names of the
// settings file at settings_path: a regular file that no running write holds
// (checked under its lock, as a write does), a link, a FIFO, a device or a
// socket; never a folder and never the file of a running write. Each removal,
// and each folder left, is logged. Only the process that owns the settings
// file calls it, once it owns it: no other process then removes anything but
// regular files, so what it removes is what it looked at.
void settings_remove_stale_temporaries(const char* settings_path);

// What became of a write.
enum class SaveStatus {
  Saved,       // the file was replaced, and the replacement is durable
  NotSaved,    // the file is as it was
  NotDurable,  // the file was replaced, but its folder could not be synced: a power cut may undo the replacement
  NotOwner,    // not written: another process owns the settings file (the one-owner lock, settings/calibration.h)
};

struct SaveResult {
  SaveStatus status = SaveStatus::NotSaved;
  // Why the write is not Saved, as the log line gives it (for example
  // "Read-only file system"); empty when it is.
  std::string reason;
  // The fixed-path saves of settings/calibration.h: this process had lost the
  // settings file and owns it again, so the calibration it was to save was
  // first replaced by the file's (what it learned since its last save is
  // dropped); the caller takes the reloaded values up.
  bool reloaded = false;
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
// first). When the merged file would pass kSettingsFileMax, the file written
// holds the section's header, then each of own_keys (own_count of them, in
// their order) that is written or stands in the old file (there with its value
// as a read takes it), then the written keys that are not among own_keys; the
// number of the old file's lines dropped is logged. The file is unchanged
// unless the result says Saved or NotDurable (each failure logged).
SaveResult settings_write_entries(const char* section, const SettingsEntry* entries, size_t count, const char* path,
                                  const char* const* own_keys = nullptr, size_t own_count = 0);

// settings_write_entries with one key; at the size bound it keeps every key of
// kCalibrationKeys, as a save does.
SaveResult settings_write_string(const char* section, const char* key, const char* value, const char* path);

// settings_write_string with the value formatted as "%d".
SaveResult settings_write_int(const char* section, const char* key, int value, const char* path);

// settings_read_text, then settings_text_int; the result is also stored into
// *destination.
int16_t settings_read_int(const char* section, const char* key, int16_t* destination,
                          int16_t default_value, const char* path);
