// Board identification: the reading rules of the board file and the board
// table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "device/board_id.h"

namespace {

// One board file and what the search must make of it. Result and value are checked separately
// because 0 doesn't prove a value was read: a file ending without a line feed gives 0 and leaves
// "-".
struct ReadCase {
  std::string file;
  int expectedResult;
  std::string expectedValue;  // out after the call (it starts as "-")
  const char* why;
};

// Longer than two 49-character pieces: it splits into 49, 49 and 22 characters, the last with the
// line feed.
const std::string kLongLine(120, 'x');
// Fills exactly one piece, so text appended to it starts the next piece and is compared as if it
// began a line.
const std::string k49(49, 'y');

const ReadCase kReadCases[] = {
    {"board_id\nMSM7X25_K3100.V1\n", 0, "MSM7X25_K3100.V1", "the line after the key, without its line feed"},
    {"model\nfoo\nboard_id\nMSM7X25_K3200\nother\n", 0, "MSM7X25_K3200", "key further down"},
    {"board_idXYZ\nA.1\n", 0, "A.1", "a line that begins with the key matches"},
    {"xboard_id\nA.1\n", -1, "-", "the key inside a line does not match"},
    {"foo\nboard_id\n", -1, "-", "key line last: no value to read"},
    {"", -1, "-", "empty file"},
    {"foo\nbar", 0, "-", "last line without a line feed ends the search, out unchanged"},
    {"board_id", 0, "-", "key line without a line feed is never examined"},
    {kLongLine + "\nboard_id\nMSM7X25_K3200.A\n", 0, "MSM7X25_K3200.A", "a long line is read in pieces"},
    {k49 + "board_id\nVALUE.1\n", 0, "VALUE.1", "each piece of a long line is compared on its own"},
    {"board_id\n" + kLongLine + "\n", 0, std::string(49, 'x'), "a long value is cut to one piece"},
};

// Runs the search on a stream holding text; out starts as "-".
int read_from(const std::string& text, char* out, size_t out_size) {
  // fmemopen needs a writable buffer and doesn't copy it, so this copy must outlive the stream.
  std::string copy = text;
  // fmemopen may refuse a size of zero, so an empty temporary file stands for empty text.
  FILE* f = copy.empty() ? std::tmpfile() : fmemopen(copy.data(), copy.size(), "r");
  EXPECT_NE(f, nullptr);
  std::strcpy(out, "-");
  // 8 is the length of "board_id" without its terminator.
  const int r = read_app_info_stream(f, "board_id", 8, out, out_size);
  std::fclose(f);
  return r;
}

TEST(BoardFile, ReadingRules) {
  for (const auto& c : kReadCases) {
    char out[kAppInfoLineSize];
    EXPECT_EQ(read_from(c.file, out, sizeof out), c.expectedResult) << c.why;
    EXPECT_EQ(std::string(out), c.expectedValue) << c.why;
  }
}

// A board file without end (a link to /dev/zero), or far longer than a board
// file, is given up after kAppInfoMaxPieces pieces; a key just within the bound
// is still found.
TEST(BoardFile, SearchStopsAfterItsBound) {
  // Delivers zero bytes with no line feed and no end of file, so only the piece bound can end this
  // search.
  FILE* zero = std::fopen("/dev/zero", "r");
  ASSERT_NE(zero, nullptr);
  char out[kAppInfoLineSize] = "-";
  EXPECT_EQ(read_app_info_stream(zero, "board_id", 8, out, sizeof out), -1);
  EXPECT_STREQ(out, "-");
  std::fclose(zero);

  std::string lines;
  // Each "x\n" is one piece, so the key line that follows is piece number kAppInfoMaxPieces, the
  // last one examined.
  for (int i = 0; i < kAppInfoMaxPieces - 1; ++i) lines += "x\n";
  EXPECT_EQ(read_from(lines + "board_id\nMSM7X25_K3200.A\n", out, sizeof out), 0);
  EXPECT_STREQ(out, "MSM7X25_K3200.A");
  // One more filler line pushes the key a piece past the bound.
  EXPECT_EQ(read_from(lines + "x\nboard_id\nMSM7X25_K3200.A\n", out, sizeof out), -1);
  EXPECT_STREQ(out, "-");
}

TEST(BoardFile, ValueIsCutToTheCallersBuffer) {
  // Room for five characters and the terminator.
  char out[6];
  EXPECT_EQ(read_from("board_id\nMSM7X25_K3100.V1\n", out, sizeof out), 0);
  EXPECT_STREQ(out, "MSM7X");
}

TEST(BoardFile, NullOutputFails) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_app_info_stream(f, "board_id", 8, nullptr, 50), -1);
  std::fclose(f);
}

struct BoardCase {
  const char* value;
  const int16_t* matrix;
  const char* why;
};

// The text before the '.' is compared as a leading part of each name, K3100 first: "MSM7X25" fits
// both names and takes K3100, while "MSM7X25_K32" fits only K3200.
const BoardCase kBoardCases[] = {
    {"MSM7X25_K3100.V1", kBoardMatrixK3100, "K3100 with a suffix"},
    {"MSM7X25_K3100.", kBoardMatrixK3100, "K3100 with an empty suffix"},
    {"MSM7X25_K3200.xyz", kBoardMatrixK3200, "K3200"},
    {"MSM7X25_K3200", kBoardMatrixOther, "no '.': no model"},
    {".abc", kBoardMatrixK3100, "an empty name matches the first board"},
    {"MSM7X25.1", kBoardMatrixK3100, "a leading part of a name matches"},
    {"MSM7X25_K32.1", kBoardMatrixK3200, "a leading part of the second name"},
    {"MSM7X25_K3100X.1", kBoardMatrixOther, "longer than the name"},
    {"K3100.1", kBoardMatrixOther, "another board"},
    {"", kBoardMatrixOther, "nothing read"},
};

TEST(BoardTable, ValueSelectsMatrix) {
  for (const auto& c : kBoardCases) {
    const int16_t* m = board_matrix_for_value(c.value);
    // Compares the nine elements, not the addresses; m is a pointer, so the size is spelled out.
    EXPECT_EQ(std::memcmp(m, c.matrix, 9 * sizeof(int16_t)), 0) << c.why << " (" << c.value << ")";
  }
}

TEST(BoardTable, DefaultBeforeIdentification) {
  // The identification state is process-wide, so the reset keeps this test independent of whatever
  // ran before it.
  reset_board_identification();
  EXPECT_EQ(std::memcmp(boardMatrix, kBoardMatrixOther, sizeof boardMatrix), 0);
  EXPECT_EQ(boardIdentified, 0);
}

}  // namespace
