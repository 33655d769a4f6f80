// Board identification from the phone's board file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <ostream>
#include <string>

#include "device/board_id.h"
#include "device/phone_fixture.h"
#include "measure/measure_state.h"

namespace {

using daemon_test::PhoneTest;

// Checks which magnetometer matrix is chosen from the board file's text, and when that choice
// becomes final. The result is shared process state: boardMatrix holds the matrix and
// boardIdentified says whether a value was read. Once the flag is 1, later calls keep the matrix,
// so each test needs it to be 0 at its start.
struct BoardFileCase {
  const char* device;  // the scenario's "device" object
  const int16_t* matrix;
  int identified;
  const char* why;
};

// Names the case in test listings.
void PrintTo(const BoardFileCase& c, std::ostream* os) { *os << c.why; }

// kBoardMatrixOther results both from a value that matches no model (flag 1) and from no value at
// all (flag 0), so each row states the flag as well as the matrix.
const BoardFileCase kCases[] = {
    {R"({"boardFile": "board_id\nMSM7X25_K3100.V1\n"})", kBoardMatrixK3100, 1, "K3100 with a suffix"},
    {R"({"boardFile": "vendor\nboard_id\nMSM7X25_K3200.B\nmore\n"})", kBoardMatrixK3200, 1, "K3200"},
    {R"({"boardFile": "board_id\nMSM7X25_K3200\n"})", kBoardMatrixOther, 1, "no '.' selects no model"},
    {R"({"boardFile": "board_id\n.x\n"})", kBoardMatrixK3100, 1, "empty board name"},
    {R"({"boardFile": "vendor\nfoo"})", kBoardMatrixOther, 1, "last line without line feed: read counts"},
    {R"({"boardFile": "vendor\nboard_id\n"})", kBoardMatrixOther, 0, "no value after the key: try again later"},
    {R"({})", kBoardMatrixOther, 0, "no board file"},
};

class BoardFileTest : public PhoneTest, public ::testing::WithParamInterface<BoardFileCase> {};

TEST_P(BoardFileTest, SelectsTheMagnetometerMatrix) {
  const BoardFileCase& c = GetParam();
  Install(std::string(R"({"device": )") + c.device + "}");
  MeasureState s;
  init_measure_state(&s);
  // The size comes from the boardMatrix array because c.matrix is a pointer, whose sizeof would
  // not cover the matrix.
  EXPECT_EQ(std::memcmp(s.magAxisMatrix[0], c.matrix, sizeof boardMatrix), 0) << c.why;
  EXPECT_EQ(boardIdentified, c.identified) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardFileTest, ::testing::ValuesIn(kCases));

TEST_F(PhoneTest, BoardIsIdentifiedOnlyOnce) {
  Install(R"({"device": {"boardFile": "board_id\nMSM7X25_K3100.V1\n"}})");
  identify_board();
  ASSERT_EQ(boardIdentified, 1);
  // The temporary stream truncates the file and closes it at the end of this statement, so the new
  // text is complete before the next call could read it.
  std::ofstream(vphone::root_folder() + "/proc/app_info") << "board_id\nMSM7X25_K3200.V1\n";
  identify_board();
  // Still K3100 although the file now names K3200: the set flag ends the matter.
  EXPECT_EQ(std::memcmp(boardMatrix, kBoardMatrixK3100, sizeof boardMatrix), 0);
}

TEST_F(PhoneTest, FailedReadIsRetriedByTheNextInitialisation) {
  // The key has no line after it, so nothing is identified and the flag stays 0, which lets the
  // second call read the rewritten file.
  Install(R"({"device": {"boardFile": "board_id\n"}})");
  identify_board();
  ASSERT_EQ(boardIdentified, 0);
  std::ofstream(vphone::root_folder() + "/proc/app_info") << "board_id\nMSM7X25_K3200.V1\n";
  identify_board();
  EXPECT_EQ(boardIdentified, 1);
  EXPECT_EQ(std::memcmp(boardMatrix, kBoardMatrixK3200, sizeof boardMatrix), 0);
}

}  // namespace
