// The MZ3107's mounting for a board file, by the daemon's own board reader.
#include "vphone/phone/board.h"

#include <cstdio>

#include "device/board_id.h"

namespace vphone {

std::array<int, 9> board_file_mounting(const std::optional<std::string>& boardFile) {
  // The daemon's identification on the file's bytes: read_app_info_stream with
  // the key and buffer identify_board uses, then board_matrix_for_value. A read
  // that fails (-1) leaves the daemon's default, the other boards' matrix.
  const int16_t* matrix = kBoardMatrixOther;
  if (boardFile) {
    std::string bytes = *boardFile;
    char none = '\0';
    FILE* file = fmemopen(bytes.empty() ? &none : bytes.data(), bytes.size(), "r");
    if (file != nullptr) {
      char value[kAppInfoLineSize] = {};
      if (read_app_info_stream(file, "board_id", 8, value, sizeof value) == 0) matrix = board_matrix_for_value(value);
      std::fclose(file);
    }
  }
  std::array<int, 9> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = matrix[i];
  return out;
}

std::array<int, 9> board_mounting(const std::string& boardName) {
  return board_file_mounting("board_id\n" + boardName + "\n");
}

}  // namespace vphone
