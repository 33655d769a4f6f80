// The factory shipment test: the table's rows and their formats, and faulty
// phones each failing exactly the rows that observe their fault.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/console_fixture.h"
#include "console/factory_test.h"
#include "vphone/phone/backend.h"

namespace {

using console_test::ConsoleTest;

// ---------------------------------------------------------------- print_test_row

struct RowCase {
  const char* number;  // nullptr: head or foot
  const char* name;
  int data, low;
  int16_t high;
  int16_t verdictBefore;
  const char* printed;
  int16_t result;
  int16_t verdictAfter;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << (c.number ? c.number : "-") << " " << c.name; }

const std::string kDash(68, '-');

// clang-format off
const RowCase kRowCases[] = {
    // A check: number right-aligned in 7, name left-aligned in 9, then the mark
    // and three numbers right-aligned in 9.
    {"1-12", "RST_ST", 0, 0, 0, 1,
     "    1-12  RST_ST         .             0    [        0            0]\n", 1, 1},
    {"2- 4", "TMPS", 152, 120, 152, 1,
     "    2- 4  TMPS           .           152    [      120          152]\n", 1, 1},
    {"2- 4", "TMPS", 153, 120, 152, 1,
     "    2- 4  TMPS           F           153    [      120          152]\n", -1, -1},
    {"2- 5", "DS_H1X", 103, 104, 152, 1,
     "    2- 5  DS_H1X         F           103    [      104          152]\n", -1, -1},
    {"2- 5", "DS_H1X", 104, 104, 152, -1,
     "    2- 5  DS_H1X         .           104    [      104          152]\n", 1, -1},  // a fail stays
    {"2- 3", "INT_ST", 0, 1, 1, 0,
     "    2- 3  INT_ST         F             0    [        1            1]\n", -1, 0},   // 0 stays 0
    {nullptr, "START", 0, 0, 0, 1,
     "--------------------------------------------------------------------\n"
     " Test No. Test Name    Fail    Test Data    [      Low         High]\n"
     "--------------------------------------------------------------------\n", 1, 1},
    {nullptr, "END", 0, 0, 0, 1,
     "--------------------------------------------------------------------\n"
     "Factory shipment test was passed.\n\n", 1, 1},
    {nullptr, "END", 0, 0, 0, -1,
     "--------------------------------------------------------------------\n"
     "Factory shipment test was failed.\n\n", 1, -1},
};
// clang-format on

class TestRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(TestRow, PrintsAndAccumulates) {
  const RowCase& c = GetParam();
  int16_t verdict = c.verdictBefore;
  testing::internal::CaptureStdout();
  const int16_t result = print_test_row(c.number, c.name, c.data, c.low, c.high, &verdict);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(verdict, c.verdictAfter);
}

INSTANTIATE_TEST_SUITE_P(Rows, TestRow, ::testing::ValuesIn(kRowCases));

// ---------------------------------------------------------------- faulty phones

struct PhoneCase {
  const char* name;
  const char* device;  // JSON members merged into the test phone's "device"
  const char* faults;  // the scenario's "faults" object
  std::set<std::string> failing;
};

void PrintTo(const PhoneCase& c, std::ostream* os) { *os << c.name; }

// The temperature byte is round((876.5 - 8 T) / 5): 14 C gives 153, 14.5 C 152,
// 34.5 C 120 and 35 C 119. The DAC compensates at most 127 x 16 = 2032 counts.
const PhoneCase kPhoneCases[] = {
    {"healthy", "", "{}", {}},
    {"temperature_byte_152_passes", R"("temperature": 14.5)", "{}", {}},
    {"temperature_byte_153_fails", R"("temperature": 14)", "{}", {"2- 4"}},
    {"temperature_byte_120_passes", R"("temperature": 34.5)", "{}", {}},
    {"temperature_byte_119_fails", R"("temperature": 35)", "{}", {"2- 4"}},
    {"offset_beyond_the_dac_on_every_axis", R"("hardOffsetCounts": [2300, -2300, 2300])", "{}",
     {"2- 5", "2- 6", "2- 7"}},
    {"offset_beyond_the_dac_on_one_axis", R"("hardOffsetCounts": [160, -2300, 145])", "{}", {"2- 6"}},
    // Register reads that fail leave the bytes 0: the reset rows pass.
    {"register_reads_failing", "", R"({"requests": [{"request": "COMPASS_READ", "errno": "EIO"}]})",
     {"2- 3", "2- 4", "2- 5", "2- 6", "2- 7"}},
    // A status register that never reports the end of a measurement: only the
    // status row fails, the data are there all the same.
    {"status_never_reports_the_end", "", R"({"statusStaysZero": true})", {"2- 3"}},
};

// The table of checks, in the order they are made and printed, with their
// inclusive limits.
struct Check {
  const char* number;
  const char* name;
  int low, high;
};
const Check kChecks[] = {
    {"1-12", "RST_ST", 0, 0},    {"1-13", "RST_TMPS", 0, 0}, {"1-14", "RST_H1X", 0, 0},
    {"1-15", "RST_H1Y", 0, 0},   {"1-16", "RST_H1Z", 0, 0},  {"2- 3", "INT_ST", 1, 1},
    {"2- 4", "TMPS", 120, 152},  {"2- 5", "DS_H1X", 104, 152}, {"2- 6", "DS_H1Y", 104, 152},
    {"2- 7", "DS_H1Z", 104, 152},
};

class FaultyPhone : public ConsoleTest, public ::testing::WithParamInterface<PhoneCase> {};

TEST_P(FaultyPhone, FailsExactlyTheRowsOfItsFault) {
  const PhoneCase& c = GetParam();
  std::string device = console_test::kPhoneDevice;
  if (*c.device != '\0') device.insert(device.rfind('}'), std::string(", ") + c.device);
  Prepare("{" + device + R"(, "faults": )" + c.faults + "}");
  CaptureTrace();
  vphone::DaemonThread daemon;
  testing::internal::CaptureStdout();
  const int16_t verdict = factory_test(&state_);
  const std::string out = testing::internal::GetCapturedStdout();

  // One head, ten rows, one foot.
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 3u + 10u + 3u) << out;
  EXPECT_EQ(lines[0], kDash);
  EXPECT_EQ(lines[2], kDash);
  EXPECT_EQ(lines[13], kDash);
  EXPECT_EQ(lines[15], "");
  std::set<std::string> failing;
  for (int i = 0; i < 10; ++i) {
    const Check& check = kChecks[i];
    const std::string& row = lines[3 + static_cast<size_t>(i)];
    ASSERT_GE(row.size(), 26u) << row;
    char number[8] = {}, name[16] = {}, mark = 0;
    int data = 0, low = 0, high = 0;
    ASSERT_EQ(std::sscanf(row.c_str() + 1, "%7c %9s %c %d [%d %d]", number, name, &mark, &data, &low, &high), 6)
        << row;
    EXPECT_EQ(std::string(number), std::string(7 - std::strlen(check.number), ' ') + check.number) << row;
    EXPECT_STREQ(name, check.name) << row;
    EXPECT_EQ(low, check.low) << row;
    EXPECT_EQ(high, check.high) << row;
    EXPECT_EQ(mark, check.low <= data && data <= check.high ? '.' : 'F') << row;
    if (mark == 'F') failing.insert(check.number);
  }
  EXPECT_EQ(failing, c.failing) << out;
  EXPECT_EQ(verdict, c.failing.empty() ? 1 : -1);
  EXPECT_EQ(lines[14], c.failing.empty() ? "Factory shipment test was passed." : "Factory shipment test was failed.");

  // A complete DAC search: nine writes of the three DAC registers, with no
  // message of the search on the console.
  EXPECT_EQ(out.find("DAC Search"), std::string::npos);
  size_t dac_writes = 0;
  for (const std::string& e : Events("write E1 ")) {
    std::istringstream words(e);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() >= 5 && (w.size() == 5 || w[5] == "dac-search")) ++dac_writes;
  }
  EXPECT_EQ(dac_writes, 9u);
}

INSTANTIATE_TEST_SUITE_P(Phones, FaultyPhone, ::testing::ValuesIn(kPhoneCases),
                         [](const ::testing::TestParamInfo<PhoneCase>& info) { return info.param.name; });

// The first stage reads the chip right after reset, EEPROM read and power-down;
// the adjustment bytes go to the gain registers unchanged.
TEST_F(ConsoleTest, ResetStageRunsInOrder) {
  Prepare(std::string("{") + console_test::kPhoneDevice + "}");
  CaptureTrace();
  vphone::DaemonThread daemon;
  testing::internal::CaptureStdout();
  factory_test(&state_);
  testing::internal::GetCapturedStdout();
  std::vector<std::string> events;
  for (const std::string& e : Events("")) {
    if (e.rfind("reset", 0) == 0 || e.rfind("write", 0) == 0 || e.rfind("read", 0) == 0 || e.rfind("sleep", 0) == 0) {
      events.push_back(e);
    }
  }
  ASSERT_GE(events.size(), 11u);
  const std::vector<std::string> start(events.begin(), events.begin() + 11);
  EXPECT_EQ(start, (std::vector<std::string>{"reset", "write E0 02", "sleep 300", "read 66 77 86 69", "write E0 03",
                                             "write E4 77 86 69", "read C0 00", "read C1 00", "read C2 00 00 00",
                                             "write E0 00", "sleep 20000"}));
}

}  // namespace
