/*
 * Picks the magnetometer axis matrix for the phone board in use. Identification searches the board
 * file for a key line, takes the line after it as the value and copies the matrix chosen for that
 * value into the shared boardMatrix. The flag boardIdentified makes later calls return at once;
 * after a failed search it stays 0, so the next call searches again.
 */
#include "device/board_id.h"

#include <android/log.h>
#include <fcntl.h>

#include <cstring>

#include "platform/platform.h"

int16_t boardMatrix[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
int boardIdentified = 0;

int read_app_info_stream(FILE* file, const char* key, size_t key_len, char* out, size_t out_size) {
  // The buffer starts empty, so the first comparison never matches; every
  // later one looks at the piece read last (a long line comes in pieces of
  // kAppInfoLineSize - 1 characters, each compared on its own).
  if (out == nullptr || out_size == 0) return -1;
  char line[kAppInfoLineSize] = {};
  int pieces = 0;
  while (!std::feof(file)) {
    if (std::strncmp(line, key, key_len) == 0 && line[0] != '\0') {
      char value[kAppInfoLineSize];
      if (std::fgets(value, sizeof value, file) == nullptr) return -1;
      value[std::strcspn(value, "\n")] = '\0';
      size_t n = std::strlen(value);
      if (n > out_size - 1) n = out_size - 1;
      std::memcpy(out, value, n);
      out[n] = '\0';
      return 0;
    }
    if (pieces == kAppInfoMaxPieces) {
      __android_log_print(ANDROID_LOG_ERROR, "ORIENTD",
                          "orientd: the board file has no \"%.*s\" line in its first %d lines: reading stopped\n",
                          static_cast<int>(key_len), key, kAppInfoMaxPieces);
      return -1;
    }
    ++pieces;
    if (std::fgets(line, sizeof line, file) == nullptr) return -1;
  }
  return 0;
}

int read_app_info(const char* key, size_t key_len, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return -1;
  int fd = platform_open(platform_path(FixedPath::AppInfo), O_RDONLY);
  if (fd < 0) return -1;
  FILE* file = fdopen(fd, "r");
  if (file == nullptr) {
    // Without a stream the descriptor still belongs to this function; once fdopen succeeds, fclose
    // closes it.
    platform_close(fd);
    return -1;
  }
  int result = read_app_info_stream(file, key, key_len, out, out_size);
  std::fclose(file);
  return result;
}

const int16_t* board_matrix_for_value(const char* value) {
  const char* dot = std::strchr(value, '.');
  if (dot == nullptr) return kBoardMatrixOther;
  size_t name_len = static_cast<size_t>(dot - value);
  // "MSM7X25_K3200.1" has a name length of 13, differs from the first name at its "2" and matches
  // the second. A longer name is compared with the terminating NUL too and matches neither.
  if (std::strncmp(value, "MSM7X25_K3100", name_len) == 0) return kBoardMatrixK3100;
  if (std::strncmp(value, "MSM7X25_K3200", name_len) == 0) return kBoardMatrixK3200;
  return kBoardMatrixOther;
}

void identify_board() {
  if (boardIdentified != 0) return;
  // Zeroed because a search can return 0 without writing a value; the empty text has no dot and
  // selects the other boards' matrix.
  char value[kAppInfoLineSize] = {};
  if (read_app_info("board_id", 8, value, sizeof value) == -1) return;
  boardIdentified = 1;
  std::memcpy(boardMatrix, board_matrix_for_value(value), sizeof boardMatrix);
}

void reset_board_identification() {
  std::memcpy(boardMatrix, kBoardMatrixOther, sizeof boardMatrix);
  boardIdentified = 0;
}
