#include "settings/settings_file.h"

#include <android/log.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

constexpr const char* kLogTag = "ORIENTD";
// Permission bits of a settings file made where there was none (the process's
// umask still applies).
constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kPermissionBits = 0777;
// Temporary names tried after path + ".tmp" when that name is held by
// something that is not removed (a folder): path + ".tmp.1" and so on.
constexpr int kAlternativeTemporaries = 8;

// What stood at the settings path when a read or a write looked at it.
struct OldFile {
  enum Kind {
    kRead,        // a regular file of at most kSettingsFileMax bytes, read whole into bytes
    kMissing,     // nothing: no file yet
    kForeign,     // a link, FIFO, device or socket, or a larger file: no usable file, a write replaces it
    kFolder,      // a folder: no usable file, and a write fails (a folder is never replaced)
    kUnreadable,  // a file that could not be read: no usable file, and a write fails (its lines would be lost)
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

// Creates a fresh temporary file beside path, exclusively and without
// following a link: path + ".tmp", or when a folder holds that name the first
// free one of path + ".tmp.1" ... A stale file or link at a name (left by an
// interrupted write, or planted) is removed first; a folder is never removed.
// Returns the descriptor, or -1 with errno set.
int create_temporary(const std::string& path, mode_t mode, std::string* temp_path) {
  for (int attempt = 0; attempt <= kAlternativeTemporaries; ++attempt) {
    *temp_path = path + ".tmp";
    if (attempt > 0) *temp_path += "." + std::to_string(attempt);
    platform_unlink(temp_path->c_str());  // fails harmlessly on a folder or at no file
    const int fd = platform_open(temp_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// fsync of the folder that holds path, so that the rename is on disk too.
void sync_folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
  const int fd = platform_open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  platform_fsync(fd);
  platform_close(fd);
}

// Replaces the file at path by one holding text: a temporary file is written,
// made durable and renamed over path. With exact_mode the new file gets exactly
// mode (the creation went through the umask, which only narrows it). False with
// errno set when the file could not be replaced; no temporary file is left.
// The name of the temporary file goes to temp_path_used.
bool replace_file(const std::string& path, const std::string& text, mode_t mode, bool exact_mode,
                  std::string* temp_path_used) {
  std::string& temp_path = *temp_path_used;
  const int fd = create_temporary(path, mode, &temp_path);
  if (fd < 0) return false;
  // A failed fchmod leaves the creation mode, which is no wider than mode.
  if (exact_mode) platform_fchmod(fd, mode);
  bool ok = write_all(fd, text) && platform_fsync(fd) == 0;
  int error = errno;
  if (platform_close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && platform_rename(temp_path.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    platform_unlink(temp_path.c_str());
    errno = error;
    return false;
  }
  sync_folder_of(path);
  return true;
}

void log_not_used(const char* path, const std::string& reason, const char* outcome) {
  __android_log_print(ANDROID_LOG_ERROR, kLogTag, "settings file %s not used (%s): %s\n", path, reason.c_str(),
                      outcome);
}

int fail_save(const char* path, const std::string& reason) {
  __android_log_print(ANDROID_LOG_ERROR, kLogTag, "settings file %s not saved: %s\n", path, reason.c_str());
  return 0;
}

}  // namespace

void settings_read_text(const char* path, SettingsText* text) {
  OldFile old = read_old(path);
  if (old.kind != OldFile::kRead && old.kind != OldFile::kMissing) log_not_used(path, old.reason, "defaults taken");
  text->bytes = std::move(old.bytes);
}

int16_t settings_text_int(const SettingsText& text, const char* key, int16_t default_value) {
  const std::string prefix = std::string(key) + "=";
  const std::string& bytes = text.bytes;
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t end = line_end(bytes, pos);
    if (line_begins_with(bytes.data() + pos, end - pos, prefix)) {
      // The value is what follows "KEY=" within the first piece of the line,
      // without a final line feed.
      const size_t piece_end = pos + kSettingsPieceMax < end ? pos + kSettingsPieceMax : end;
      const size_t value_start = pos + prefix.size() < piece_end ? pos + prefix.size() : piece_end;
      size_t length = piece_end - value_start;
      if (length > 0 && bytes[value_start + length - 1] == '\n') --length;
      return parse_value(bytes.data() + value_start, length);
    }
    pos = end;
  }
  return default_value;
}

int settings_write_entries(const char* section, const SettingsEntry* entries, size_t count, const char* path) {
  const OldFile old = read_old(path);
  // A folder is never replaced, and a file that cannot be read is not replaced
  // by one that holds only these keys: every other line would be lost.
  if (old.kind == OldFile::kFolder || old.kind == OldFile::kUnreadable) return fail_save(path, old.reason);

  const std::string header = std::string("[") + section + "]\n";
  std::string text = old.kind == OldFile::kRead ? old.bytes : std::string();
  for (size_t i = 0; i < count; ++i) {
    const std::string prefix = entries[i].key + "=";
    text = set_key(text, header, prefix, prefix + entries[i].value + "\n");
  }
  // The next read would not use a file beyond the bound.
  if (text.size() > kSettingsFileMax) return fail_save(path, "the file would be " + size_reason());

  // The new file is never more open than the old one: a settings file keeps
  // its permission bits; anything else gives the default, narrowed by its own.
  mode_t mode = kNewFileMode;
  if (old.hasMode) mode = old.kind == OldFile::kRead ? old.mode : (kNewFileMode & old.mode);
  const std::string temp_path = std::string(path) + ".tmp";
  std::string temp_path_used;
  if (!replace_file(path, text, mode, old.kind == OldFile::kRead, &temp_path_used)) {
    return fail_save(path, std::strerror(errno));
  }
  if (old.kind == OldFile::kForeign) {
    log_not_used(path, old.reason, "replaced by a new file");
  } else if (temp_path_used != temp_path) {
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "settings file %s saved through %s: %s is held by a folder\n", path,
                        temp_path_used.c_str(), temp_path.c_str());
  }
  return 1;
}

int settings_write_string(const char* section, const char* key, const char* value, const char* path) {
  const SettingsEntry entry = {key, value};
  return settings_write_entries(section, &entry, 1, path);
}

int settings_write_int(const char* section, const char* key, int value, const char* path) {
  return settings_write_string(section, key, std::to_string(value).c_str(), path);
}

int16_t settings_read_int(const char*, const char* key, int16_t* destination, int16_t default_value, const char* path) {
  SettingsText text;
  settings_read_text(path, &text);
  *destination = settings_text_int(text, key, default_value);
  return *destination;
}
