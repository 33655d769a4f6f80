// The MZ3107's mounting on a phone's board. It is read from the board file by
// the daemon's own reader (device/board_id.h), whose object file also holds the
// daemon's reads through the seam: so it lives on the phone's floor, which
// implements the seam, and the models below stay free of it.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace vphone {

// Mounting of the MZ3107 on a board: phone = M * chip (row-major, entries 0/+-1),
// the matrix the daemon's board identification (device/board_id.h) selects for
// formation 0. The board file is read by the daemon's own rules, so the chip is
// mounted for the board the daemon believes it is on, whatever the file's line
// ends, NULs or missing lines: no file, or a read that finds no value, gives the
// other boards' matrix (the daemon keeps its default).
std::array<int, 9> board_file_mounting(const std::optional<std::string>& boardFile);
// The mounting for the board file "board_id\n<boardName>\n".
std::array<int, 9> board_mounting(const std::string& boardName);

}  // namespace vphone
