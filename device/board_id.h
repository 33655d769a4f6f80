// Board identification: the MZ3107 sits in different orientations on different
// phone boards. The board's name comes from the "board_id" entry of the kernel's
// board information file "/proc/app_info" and selects the magnetometer's axis
// matrix of formation 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Lines of the board file are read in pieces of at most this many bytes with
// the terminating NUL (49 characters).
inline constexpr size_t kAppInfoLineSize = 50;
// A board file is a few hundred bytes; the search stops after this many pieces
// (lines, or pieces of a long line), so that a file without end (a link to
// /dev/zero) cannot hold the daemon's start-up.
inline constexpr int kAppInfoMaxPieces = 1024;

// Axis matrices in the storage order of MeasureState::magAxisMatrix.
inline constexpr int16_t kBoardMatrixK3100[9] = {0, -1, 0, -1, 0, 0, 0, 0, -1};
inline constexpr int16_t kBoardMatrixK3200[9] = {0, 1, 0, 1, 0, 0, 0, 0, -1};
inline constexpr int16_t kBoardMatrixOther[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};

// The board matrix: the default ("other boards") until a board name is read.
extern int16_t boardMatrix[9];
// 1 once a board name has been read; identification then does nothing.
extern int boardIdentified;

// Finds a piece of the board file that begins with the first key_len
// characters of key and copies the line after it, cut at its line feed, into
// out (at most out_size - 1 characters and a NUL). 0 on success, -1 when out is
// null, the file cannot be opened, or the file ends before a value was read.
// A last line without a line feed ends the search with 0 and out unchanged.
// After kAppInfoMaxPieces pieces without the key the search gives up with -1
// and logs it once.
int read_app_info(const char* key, size_t key_len, char* out, size_t out_size);
// The same search on an open stream (not closed here).
int read_app_info_stream(FILE* file, const char* key, size_t key_len, char* out, size_t out_size);

// The matrix for a "board_id" value: the name before its first "." compared
// over its own length with "MSM7X25_K3100", then "MSM7X25_K3200" (so an empty
// name matches the first); a value without "." selects the other boards' row.
const int16_t* board_matrix_for_value(const char* value);

// Sets boardMatrix from the board file once; a failed read leaves the matrix
// and the flag alone so that a later initialisation tries again.
void identify_board();

// Back to the state before any identification (for tests of a second start).
void reset_board_identification();
