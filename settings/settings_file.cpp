#include "settings/settings_file.h"

#include <android/log.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

constexpr const char* kLogTag = "ORIENTD";
// Permission bits of a settings file made where there was none, and of every
// temporary file, set with fchmod so that no umask narrows them: the service
// (user system) must be able to replace a file that a root console made.
constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kPermissionBits = 0777;
// Tries of one save at its temporary names: a name is tried again when a race
// with another writer made the try come to nothing (see claim_temporary), but
// after kTriesPerName such tries the save moves on to the next name, as it
// does at once from a name held by a running write or by something that is
// not ours.
constexpr int kTemporaryTries = 4 * kSettingsTemporaryNames;
constexpr int kTriesPerName = 2;

// What stood at the settings path when a read or a write looked at it.
struct OldFile {
  enum Kind {
    kRead,        // a regular file of at most kSettingsFileMax bytes, read whole into bytes
    kMissing,     // nothing: no file yet
    kForeign,     // a link, FIFO, device or socket, or a larger file: no usable file, a write replaces it
    kFolder,      // a folder: no usable file, and a write fails (a folder is never replaced)
    kUnreadable,  // a file that could not be read: no usable file; a write replaces it (as if there were none)
  };
  Kind kind = kMissing;
  std::string bytes;
  // Permission bits of what stood there; a link has none of its own.
  bool hasMode = false;
  mode_t mode = 0;
  std::string reason;  // why it is no usable file
};

OldFile unusable(OldFile::Kind kind, std::string reason) {
  OldFile f;
  f.kind = kind;
  f.reason = std::move(reason);
  return f;
}

std::string size_reason() { return "more than " + std::to_string(kSettingsFileMax) + " bytes"; }

// Sorts a status that is not a readable file; kRead when it is a regular file
// within the bound.
OldFile classify(const struct stat& st) {
  OldFile f;
  if (S_ISLNK(st.st_mode)) return unusable(OldFile::kForeign, "a symbolic link");
  if (S_ISDIR(st.st_mode)) return unusable(OldFile::kFolder, std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) {
    f = unusable(OldFile::kForeign, "not a regular file");
  } else if (st.st_size > static_cast<off_t>(kSettingsFileMax)) {
    f = unusable(OldFile::kForeign, size_reason());
  } else {
    f.kind = OldFile::kRead;
  }
  f.hasMode = true;
  f.mode = st.st_mode & kPermissionBits;
  return f;
}

// Reads all of fd, at most kSettingsFileMax + 1 bytes; false with errno set on
// a read error.
bool read_bounded(int fd, std::string* bytes) {
  char buffer[4096];
  while (bytes->size() <= kSettingsFileMax) {
    const ssize_t n = platform_read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// Looks at what stands at path and reads it when it is a usable file. The
// status is taken before the open, so that a FIFO or a device is never opened;
// the open neither blocks nor follows a link, and the status of the opened file
// is checked again, in case something else was put there in between.
OldFile read_old(const char* path) {
  struct stat st {};
  if (platform_lstat(path, &st) != 0) {
    if (errno == ENOENT) return OldFile{};
    return unusable(OldFile::kUnreadable, std::strerror(errno));
  }
  OldFile f = classify(st);
  if (f.kind != OldFile::kRead) return f;

  const int fd = platform_open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return OldFile{};
    if (errno == ELOOP) return unusable(OldFile::kForeign, "a symbolic link");
    return unusable(OldFile::kUnreadable, std::strerror(errno));
  }
  if (platform_fstat(fd, &st) != 0) {
    f = unusable(OldFile::kUnreadable, std::strerror(errno));
  } else {
    f = classify(st);
    if (f.kind == OldFile::kRead && !read_bounded(fd, &f.bytes)) {
      f = unusable(OldFile::kUnreadable, std::strerror(errno));
    } else if (f.kind == OldFile::kRead && f.bytes.size() > kSettingsFileMax) {
      f.kind = OldFile::kForeign;  // grew beyond the bound while it was read
      f.bytes.clear();
      f.reason = size_reason();
    }
  }
  platform_close(fd);
  return f;
}

bool line_begins_with(const char* line, size_t length, const std::string& prefix) {
  return length >= prefix.size() && std::memcmp(line, prefix.data(), prefix.size()) == 0;
}

// The end of the line that starts at pos: after its line feed, or the end of text.
size_t line_end(const std::string& text, size_t pos) {
  const size_t feed = text.find('\n', pos);
  return feed == std::string::npos ? text.size() : feed + 1;
}

// text with key set in the section of header: the one-key write.
std::string set_key(const std::string& text, const std::string& header, const std::string& prefix,
                    const std::string& key_line) {
  std::string out;
  out.reserve(text.size() + header.size() + key_line.size() + 1);
  bool in_section = false;
  bool written = false;
  for (size_t pos = 0; pos < text.size();) {
    const size_t end = line_end(text, pos);
    const char* line = text.data() + pos;
    const size_t length = end - pos;
    if (!in_section) {
      out.append(line, length);
      // The header counts only as a whole line, its line feed included.
      in_section = length == header.size() && std::memcmp(line, header.data(), length) == 0;
    } else if (line_begins_with(line, length, prefix)) {
      // Every line of the key after the header is replaced; a later header of
      // another section does not end the search.
      out += key_line;
      written = true;
    } else {
      out.append(line, length);
    }
    pos = end;
  }
  // A last line that came without its line feed is ended, so that appended
  // lines start on a line of their own.
  if ((!in_section || !written) && !out.empty() && out.back() != '\n') out += '\n';
  if (!in_section) out += header;
  if (!written) out += key_line;
  return out;
}

// Low 16 bits of the decimal number at the start of text: leading blanks
// skipped, an optional sign, digits up to the first non-digit. No digits give
// 0. The number is reduced modulo 2^16 digit by digit, so any length is exact.
int16_t parse_value(const char* text, size_t length) {
  size_t i = 0;
  while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\v' || text[i] == '\f' || text[i] == '\r' ||
                        text[i] == '\n')) {
    ++i;
  }
  bool negative = false;
  if (i < length && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  uint32_t value = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = (value * 10u + static_cast<uint32_t>(text[i] - '0')) & 0xFFFFu;
  }
  if (negative) value = (0u - value) & 0xFFFFu;
  return static_cast<int16_t>(static_cast<uint16_t>(value));
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = platform_write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Whether the name path refers to the file open on fd (same device and inode),
// the name itself not followed.
bool names_file(const std::string& path, int fd) {
  struct stat by_name {};
  struct stat by_fd {};
  return platform_lstat(path.c_str(), &by_name) == 0 && platform_fstat(fd, &by_fd) == 0 &&
         by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

// What a look at a regular file standing at a temporary name found.
enum class Stale {
  kRemoved,  // nobody held it: it was removed
  kInUse,    // a running write holds its lock: left alone
  kChanged,  // the name changed while it was looked at (renamed away, replaced): nothing done
  kUnknown,  // it could not be opened or locked: left alone (reason says why)
};

// Removes the regular file at temp if no running write holds it. Its lock is
// taken first, and the name is checked to still refer to the locked file: its
// writer may have renamed it away (and released the lock) in between, and the
// name may now belong to a new writer. The open neither blocks nor follows a
// link, and what it opened is checked to be a regular file.
Stale remove_if_stale(const std::string& temp, std::string* reason) {
  const int fd = platform_open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) return Stale::kChanged;
    *reason = std::string("not readable (") + std::strerror(errno) + ")";
    return Stale::kUnknown;
  }
  Stale result = Stale::kChanged;
  struct stat st {};
  if (platform_fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    result = Stale::kChanged;
  } else if (platform_flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      result = Stale::kInUse;
    } else {
      *reason = std::string("not lockable (") + std::strerror(errno) + ")";
      result = Stale::kUnknown;
    }
  } else if (names_file(temp, fd)) {
    if (platform_unlink(temp.c_str()) == 0) {
      result = Stale::kRemoved;
    } else {
      *reason = std::string("not removable (") + std::strerror(errno) + ")";
      result = Stale::kUnknown;
    }
  }
  platform_close(fd);  // releases the lock
  return result;
}

// What stands at a name that is not a regular file, for a log line.
const char* kind_of(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  return "not a regular file";
}

// The outcome of one try at a temporary name.
enum class Claim {
  kGot,     // a new file of our own at the name, locked, and the name refers to it
  kHeld,    // a running write or something that is not ours holds the name: try the next one
  kAgain,   // a race came in between: try the same name again
  kFailed,  // the file cannot be created at all (errno set): the save fails
};

// Tries to make temp a new temporary file of this write: created exclusively
// (never through a link, never over anything) with mode, then locked. Another
// writer may take the new file for a stale one in the moment between the
// creation and the lock and remove it: then the lock is refused (it holds the
// lock) or the name no longer refers to the file, and the try comes to nothing.
// A regular file that stands at the name is removed when nobody holds it, and
// the name tried again. What holds the name goes to held_by.
Claim claim_temporary(const std::string& temp, mode_t mode, int* fd_out, std::string* held_by) {
  const int fd = platform_open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) {
    if (platform_flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      platform_close(fd);
      if (error == EWOULDBLOCK) return Claim::kAgain;
      errno = error;
      return Claim::kFailed;
    }
    if (!names_file(temp, fd)) {
      platform_close(fd);
      return Claim::kAgain;
    }
    *fd_out = fd;
    return Claim::kGot;
  }
  if (errno != EEXIST) return Claim::kFailed;

  struct stat st {};
  if (platform_lstat(temp.c_str(), &st) != 0) {
    if (errno == ENOENT) return Claim::kAgain;  // it went in the meantime
    return Claim::kFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    // Not a file of ours: skipped, never removed here, since a write cannot
    // remove it without a race with another write that meets it too.
    *held_by = kind_of(st);
    return Claim::kHeld;
  }
  switch (remove_if_stale(temp, held_by)) {
    case Stale::kRemoved:
    case Stale::kChanged:
      return Claim::kAgain;
    case Stale::kInUse:
      *held_by = "in use by a running save";
      return Claim::kHeld;
    case Stale::kUnknown:
      return Claim::kHeld;
  }
  return Claim::kHeld;
}

// The folder that holds path.
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// fsync of the folder that holds path, so that the rename is on disk too;
// false with errno set when the folder could not be opened or synced.
bool sync_folder_of(const std::string& path) {
  const int fd = platform_open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = platform_fsync(fd) == 0;
  const int error = errno;
  platform_close(fd);
  errno = error;
  return ok;
}

// How a replacement of the settings file went.
struct Replacement {
  SaveStatus status = SaveStatus::NotSaved;
  std::string reason;   // NotSaved: why; NotDurable: why the folder could not be synced
  std::string temp;     // the temporary name used
  std::string skipped;  // the names skipped before it and what held them, for the log
  std::string met;      // the names left because each try at them met another save, for the log
};

// Replaces the file at path by one holding text: a temporary file of its own
// (claim_temporary) is written, made durable and, still locked, renamed over
// path; then the folder is synced. The new file gets exactly mode (the
// creation went through the umask, which only narrows it). No temporary file
// of this write is left behind.
Replacement replace_file(const std::string& path, const std::string& text, mode_t mode) {
  Replacement r;
  int fd = -1;
  int index = 0;
  int at_this_name = 0;
  bool held[kSettingsTemporaryNames] = {};
  // The next name after index that nothing holds, round the names; false when
  // every one is held.
  const auto move_on = [&index, &held] {
    for (int k = 1; k <= kSettingsTemporaryNames; ++k) {
      const int i = (index + k) % kSettingsTemporaryNames;
      if (!held[i]) {
        index = i;
        return true;
      }
    }
    return false;
  };
  for (int tries = 0; fd < 0; ++tries) {
    if (index == kSettingsTemporaryNames || tries == kTemporaryTries) {
      r.reason = "no temporary name is free (" + (r.skipped.empty() ? "each try met another save" : r.skipped) + ")";
      return r;
    }
    const std::string temp = settings_temporary_path(path.c_str(), index);
    std::string held_by;
    switch (claim_temporary(temp, mode, &fd, &held_by)) {
      case Claim::kGot:
        r.temp = temp;
        break;
      case Claim::kHeld:
        r.skipped += (r.skipped.empty() ? "" : ", ") + temp + " is " + held_by;
        held[index] = true;
        if (!move_on()) index = kSettingsTemporaryNames;
        at_this_name = 0;
        break;
      case Claim::kAgain:
        // Another save keeps meeting this one here (each fsync-heavy, they
        // come in step): the next name is likelier free.
        if (++at_this_name == kTriesPerName) {
          r.met += (r.met.empty() ? "" : ", ") + temp + " met another save at each of " +
                   std::to_string(kTriesPerName) + " tries";
          move_on();
          at_this_name = 0;
        }
        break;
      case Claim::kFailed:
        r.reason = std::strerror(errno);
        return r;
    }
  }
  // A failed fchmod leaves the creation mode, which is no wider than mode.
  platform_fchmod(fd, mode);
  bool ok = write_all(fd, text) && platform_fsync(fd) == 0;
  if (ok) ok = platform_rename(r.temp.c_str(), path.c_str()) == 0;
  const int error = errno;
  // Still locked, the name is still this write's own file.
  if (!ok) platform_unlink(r.temp.c_str());
  // The content is durable before the rename: a failing close changes nothing.
  platform_close(fd);
  if (!ok) {
    r.reason = std::strerror(error);
    return r;
  }
  if (!sync_folder_of(path)) {
    r.status = SaveStatus::NotDurable;
    r.reason = "its folder " + folder_of(path) + " could not be synced (" + std::strerror(errno) + ")";
    return r;
  }
  r.status = SaveStatus::Saved;
  return r;
}

// The value of the first line of key anywhere in bytes into *value; false
// when no line holds the key.
bool find_value(const std::string& bytes, const char* key, int16_t* value) {
  const std::string prefix = std::string(key) + "=";
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t end = line_end(bytes, pos);
    if (line_begins_with(bytes.data() + pos, end - pos, prefix)) {
      // The value is what follows "KEY=" within the first piece of the line,
      // without a final line feed.
      const size_t piece_end = pos + kSettingsPieceMax < end ? pos + kSettingsPieceMax : end;
      const size_t value_start = pos + prefix.size() < piece_end ? pos + prefix.size() : piece_end;
      size_t length = piece_end - value_start;
      if (length > 0 && bytes[value_start + length - 1] == '\n') --length;
      *value = parse_value(bytes.data() + value_start, length);
      return true;
    }
    pos = end;
  }
  return false;
}

// The header and only own keys: those written with their new values, the
// others as the old file holds them (the value a read takes, as "%d"), then
// the written keys that are not among own keys. dropped: the old file's lines
// not carried over.
std::string own_keys_only(const std::string& old, const std::string& header, const SettingsEntry* entries,
                          size_t count, const char* const* own_keys, size_t own_count, size_t* dropped) {
  size_t old_lines = 0;
  bool old_header = false;
  for (size_t pos = 0; pos < old.size(); pos = line_end(old, pos)) {
    ++old_lines;
    if (old.compare(pos, line_end(old, pos) - pos, header) == 0) old_header = true;
  }
  size_t kept = old_header ? 1 : 0;
  // The value a key is written with: its last entry's.
  const auto written = [&](const std::string& key) -> const SettingsEntry* {
    const SettingsEntry* found = nullptr;
    for (size_t i = 0; i < count; ++i) {
      if (entries[i].key == key) found = &entries[i];
    }
    return found;
  };
  std::string out = header;
  for (size_t k = 0; k < own_count; ++k) {
    const std::string key = own_keys[k];
    int16_t old_value = 0;
    const bool in_old = find_value(old, key.c_str(), &old_value);
    if (in_old) ++kept;
    if (const SettingsEntry* e = written(key)) {
      out += key + "=" + e->value + "\n";
    } else if (in_old) {
      out += key + "=" + std::to_string(old_value) + "\n";
    }
  }
  for (size_t i = 0; i < count; ++i) {
    bool own = false;
    for (size_t k = 0; k < own_count && !own; ++k) own = entries[i].key == own_keys[k];
    bool later = false;
    for (size_t j = 0; j < i && !later; ++j) later = entries[j].key == entries[i].key;
    if (!own && !later) out += entries[i].key + "=" + written(entries[i].key)->value + "\n";
  }
  *dropped = old_lines - kept;
  return out;
}

void log_not_used(const char* path, const std::string& reason, const char* outcome) {
  __android_log_print(ANDROID_LOG_ERROR, kLogTag, "settings file %s not used (%s): %s\n", path, reason.c_str(),
                      outcome);
}

SaveResult fail_save(const char* path, const std::string& reason) {
  __android_log_print(ANDROID_LOG_ERROR, kLogTag, "settings file %s not saved: %s\n", path, reason.c_str());
  return SaveResult{SaveStatus::NotSaved, reason};
}

}  // namespace

void settings_read_text(const char* path, SettingsText* text) {
  OldFile old = read_old(path);
  if (old.kind != OldFile::kRead && old.kind != OldFile::kMissing) log_not_used(path, old.reason, "defaults taken");
  text->bytes = std::move(old.bytes);
}

int16_t settings_text_int(const SettingsText& text, const char* key, int16_t default_value) {
  int16_t value = default_value;
  find_value(text.bytes, key, &value);
  return value;
}

std::string settings_temporary_path(const char* settings_path, int index) {
  std::string temp(settings_path);
  temp += ".tmp";
  if (index > 0) {
    temp += '.';
    temp += std::to_string(index);
  }
  return temp;
}

void settings_remove_stale_temporaries(const char* settings_path) {
  for (int i = 0; i < kSettingsTemporaryNames; ++i) {
    const std::string temp = settings_temporary_path(settings_path, i);
    struct stat st {};
    if (platform_lstat(temp.c_str(), &st) != 0) continue;
    std::string what;
    if (S_ISDIR(st.st_mode)) {
      __android_log_print(ANDROID_LOG_ERROR, kLogTag, "settings file %s: %s is a folder, left as it is\n",
                          settings_path, temp.c_str());
      continue;
    }
    if (S_ISREG(st.st_mode)) {
      const Stale stale = remove_if_stale(temp, &what);
      if (stale == Stale::kUnknown) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "settings file %s: cannot remove %s: %s\n", settings_path,
                            temp.c_str(), what.c_str());
      }
      if (stale != Stale::kRemoved) continue;
      what = "left by an interrupted save";
    } else {
      // Only the owner of the settings file removes what is not a regular
      // file, so nobody else can have replaced it since the look.
      if (platform_unlink(temp.c_str()) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "settings file %s: cannot remove %s (%s): %s\n", settings_path,
                            temp.c_str(), kind_of(st), std::strerror(errno));
        continue;
      }
      what = kind_of(st);
    }
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "settings file %s: removed %s (%s)\n", settings_path,
                        temp.c_str(), what.c_str());
  }
}

SaveResult settings_write_entries(const char* section, const SettingsEntry* entries, size_t count, const char* path,
                                  const char* const* own_keys, size_t own_count) {
  const OldFile old = read_old(path);
  // A folder is never replaced. A file that cannot be read is as if there
  // were none: its calibration is lost either way, and keeping it would fail
  // every later save too.
  if (old.kind == OldFile::kFolder) return fail_save(path, old.reason);

  const std::string header = std::string("[") + section + "]\n";
  std::string text = old.kind == OldFile::kRead ? old.bytes : std::string();
  for (size_t i = 0; i < count; ++i) {
    const std::string prefix = entries[i].key + "=";
    text = set_key(text, header, prefix, prefix + entries[i].value + "\n");
  }
  // The next read would not use a file beyond the bound: a file that has grown
  // near it keeps only what is ours.
  std::string notes;
  if (old.kind == OldFile::kForeign) notes = "not used (" + old.reason + "): replaced by a new file";
  if (old.kind == OldFile::kUnreadable) notes = "replaced: its calibration could not be read (" + old.reason + ")";
  if (text.size() > kSettingsFileMax) {
    size_t dropped = 0;
    text = own_keys_only(old.bytes, header, entries, count, own_keys, own_count, &dropped);
    if (text.size() > kSettingsFileMax) return fail_save(path, "the file would be " + size_reason());
    notes = "would be " + size_reason() + ": " + std::to_string(dropped) +
            " other lines dropped, every calibration key of this system kept";
  }

  // The new file is never more open than the old one: a settings file keeps
  // its permission bits; anything else gives the default, narrowed by its own.
  // A file that could not be read gets the default, so that the next read can.
  mode_t mode = kNewFileMode;
  if (old.hasMode && old.kind != OldFile::kUnreadable) {
    mode = old.kind == OldFile::kRead ? old.mode : (kNewFileMode & old.mode);
  }
  const Replacement r = replace_file(path, text, mode);
  if (r.status == SaveStatus::NotSaved) return fail_save(path, r.reason);
  const auto note = [&notes](const std::string& more) { notes += (notes.empty() ? "" : "; ") + more; };
  const std::string passed = r.skipped + (r.skipped.empty() || r.met.empty() ? "" : ", ") + r.met;
  if (!passed.empty()) note("saved through " + r.temp + ": " + passed);
  if (r.status == SaveStatus::NotDurable) note("written, but a power cut may undo it: " + r.reason);
  if (!notes.empty()) __android_log_print(ANDROID_LOG_ERROR, kLogTag, "settings file %s %s\n", path, notes.c_str());
  return SaveResult{r.status, r.status == SaveStatus::Saved ? std::string() : r.reason};
}

SaveResult settings_write_string(const char* section, const char* key, const char* value, const char* path) {
  const SettingsEntry entry = {key, value};
  return settings_write_entries(section, &entry, 1, path, kCalibrationKeys, kCalibrationKeyCount);
}

SaveResult settings_write_int(const char* section, const char* key, int value, const char* path) {
  return settings_write_string(section, key, std::to_string(value).c_str(), path);
}

int16_t settings_read_int(const char*, const char* key, int16_t* destination, int16_t default_value, const char* path) {
  SettingsText text;
  settings_read_text(path, &text);
  *destination = settings_text_int(text, key, default_value);
  return *destination;
}
