#include "settings/settings_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

// One piece of a line: at most kSettingsPieceMax bytes, ending after the first
// line feed or where the limit or the end of the file cuts it. The length is
// kept so that a piece holding NUL bytes is still copied through unchanged.
struct Piece {
  char bytes[kSettingsPieceMax];
  size_t length;
};

// Reads the next piece; false at the end of the file or on a read error (tell
// them apart with ferror).
bool read_piece(FILE* in, Piece* piece) {
  piece->length = 0;
  while (piece->length < sizeof piece->bytes) {
    const int c = std::getc(in);
    if (c == EOF) break;
    piece->bytes[piece->length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  return piece->length > 0;
}

bool piece_begins_with(const Piece& piece, const std::string& prefix) {
  return piece.length >= prefix.size() && std::memcmp(piece.bytes, prefix.data(), prefix.size()) == 0;
}

// Opens an existing file for buffered reading through the seam; nullptr with
// errno set when there is none or it cannot be opened.
FILE* open_for_reading(const char* path) {
  const int fd = platform_open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE* in = fdopen(fd, "r");
  if (in == nullptr) {
    const int error = errno;
    platform_close(fd);
    errno = error;
  }
  return in;
}

// Creates the temporary file afresh. A stale file from an interrupted write is
// removed first; the creation is exclusive and does not follow a symbolic link,
// so whatever else sits at that name (a link planted by another process, a
// directory) makes the creation fail instead of writing through it.
FILE* create_temporary(const std::string& temp_path) {
  platform_unlink(temp_path.c_str());
  const int fd = platform_open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  FILE* out = fdopen(fd, "w");
  if (out == nullptr) {
    platform_close(fd);
    platform_unlink(temp_path.c_str());
  }
  return out;
}

// Tracks what has gone into the temporary file: whether every write succeeded
// and whether the text written so far ends with a line feed.
struct Output {
  FILE* file;
  bool ok = true;
  bool empty = true;
  bool at_line_start = true;

  void put(const char* bytes, size_t length) {
    if (length == 0) return;
    if (std::fwrite(bytes, 1, length, file) != length) ok = false;
    empty = false;
    at_line_start = bytes[length - 1] == '\n';
  }
  void put(const std::string& text) { put(text.data(), text.size()); }
  // Ends a last line that came without its line feed, so that appended lines
  // start on a line of their own.
  void end_line() {
    if (!empty && !at_line_start) put("\n", 1);
  }
};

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

}  // namespace

int settings_write_string(const char* section, const char* key, const char* value, const char* path) {
  const std::string file_path = path;
  const std::string temp_path = file_path + ".tmp";
  const std::string header = std::string("[") + section + "]\n";
  const std::string prefix = std::string(key) + "=";
  const std::string key_line = prefix + value + "\n";

  // Only a missing file means "no file yet"; an old file that exists but
  // cannot be read is not replaced by one that holds this one key.
  FILE* in = open_for_reading(path);
  if (in == nullptr && errno != ENOENT) return 0;
  FILE* out_file = create_temporary(temp_path);
  if (out_file == nullptr) {
    if (in != nullptr) std::fclose(in);
    return 0;
  }

  Output out{out_file};
  bool in_section = false;
  bool written = false;
  bool read_failed = false;
  if (in != nullptr) {
    Piece piece;
    while (read_piece(in, &piece)) {
      if (!in_section) {
        out.put(piece.bytes, piece.length);
        // The header counts only as a whole line, its line feed included.
        if (piece_begins_with(piece, header)) in_section = true;
      } else if (piece_begins_with(piece, prefix)) {
        // Every line of the key after the header is replaced; a later header of
        // another section does not end the search.
        out.put(key_line);
        written = true;
      } else {
        out.put(piece.bytes, piece.length);
      }
    }
    read_failed = std::ferror(in) != 0;
    std::fclose(in);
  }
  if (!in_section || !written) out.end_line();
  if (!in_section) out.put(header);
  if (!written) out.put(key_line);

  // The old file is replaced only by a complete temporary file that is on disk.
  bool ok = out.ok && !read_failed && std::fflush(out_file) == 0;
  if (ok && platform_fsync(fileno(out_file)) != 0) ok = false;
  if (std::fclose(out_file) != 0) ok = false;
  if (ok && platform_rename(temp_path.c_str(), file_path.c_str()) != 0) ok = false;
  if (!ok) {
    platform_unlink(temp_path.c_str());
    return 0;
  }
  sync_folder_of(file_path);
  return 1;
}

int settings_write_int(const char* section, const char* key, int value, const char* path) {
  return settings_write_string(section, key, std::to_string(value).c_str(), path);
}

int16_t settings_read_int(const char*, const char* key, int16_t* destination, int16_t default_value,
                          const char* path) {
  int16_t result = default_value;
  if (FILE* in = open_for_reading(path)) {
    const std::string prefix = std::string(key) + "=";
    Piece piece;
    while (read_piece(in, &piece)) {
      if (piece_begins_with(piece, prefix)) {
        size_t length = piece.length - prefix.size();
        const char* text = piece.bytes + prefix.size();
        if (length > 0 && text[length - 1] == '\n') --length;
        result = parse_value(text, length);
        break;
      }
    }
    std::fclose(in);
  }
  *destination = result;
  return result;
}
