// The combined chip's start on the virtual phone: the start-up calibration
// from no stored offsets, a start from stored offsets, factory mode, and the
// settings files the start reads, keeps or deletes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/combo_phone.h"
#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

using combo::count_of;
using combo::kTrueOffset;
using combo::setting;
using combo::untagged_log;

const std::string kRunModeFailed = "main:read runmode failed :  \n";
const std::string kPleaseCalibrate = "main:please calibrate compass!!!  \n";
const std::string kCompassOpen = "st303: Compass OPEN \n";

// The combined chip is only read: no register write, no reset.
void expect_chip_untouched(const PhoneRun& run) {
  EXPECT_TRUE(run.events("write").empty());
  EXPECT_TRUE(run.events("reset").empty());
}

TEST(ComboStart, CalibratesAtStartUpUnderATumble) {
  // GIVEN no stored offsets and a user who tumbles the phone from 2 s, the
  // compass opened at 40 s.
  TempFolder folder;
  const Json s = combo::phone(Json::array({hold(2, 30, 20), combo::tumble(28), hold(15, 120, 25)}),
                              Json::array({activation(40, 42.05)}));
  const PhoneRun run = run_phone(folder, s);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));

  // THEN the settings file's checks find no file, the start asks for a
  // calibration, reads "ro.runmode" once per sample (empty: one log line
  // each), and stops as soon as the buffer's evaluation succeeds.
  EXPECT_EQ(untagged_log(run.logText),
            (std::vector<std::string>{"fail to get  stats of magd_set.txt ",
                                      "the file not exist of magd_set.txt  buf.st_size=0\n"}));
  ASSERT_GE(run.log.size(), 3u);
  EXPECT_EQ(run.log.front(), kPleaseCalibrate);
  const int samples = count_of(run.log, kRunModeFailed);
  EXPECT_EQ(samples, static_cast<int>(run.events("property").size()));
  const Micros calibrated_at = static_cast<Micros>(samples - 1) * 25000;
  EXPECT_GT(calibrated_at, seconds(2)) << "not before the gesture";
  EXPECT_LE(calibrated_at, seconds(2 + 25)) << "within 25 s of the gesture's start";

  // The success line gives offsets near the truth, and they are stored.
  const auto success = std::find_if(run.log.begin(), run.log.end(), [](const std::string& m) {
    return m.rfind("main: calibration successful,", 0) == 0;
  });
  ASSERT_NE(success, run.log.end());
  int x = 0, y = 0, z = 0;
  ASSERT_EQ(std::sscanf(success->c_str(), "main: calibration successful,x_offset:%d  y_offset:%d z_offset:%d \n", &x,
                        &y, &z),
            3)
      << *success;
  EXPECT_NEAR(x, kTrueOffset[0], 8);
  EXPECT_NEAR(y, kTrueOffset[1], 8);
  EXPECT_NEAR(z, kTrueOffset[2], 8);
  EXPECT_EQ(run.log.back(), kCompassOpen);
  for (int a = 0; a < 3; ++a) {
    const char* key[3] = {"x-offset0", "y-offset0", "z-offset0"};
    EXPECT_NEAR(std::atoi(setting(run.settings, key[a]).c_str()), kTrueOffset[static_cast<size_t>(a)], 8) << key[a];
  }

  // No report until the activation; then about ten a second, with a heading.
  ASSERT_FALSE(run.record.empty());
  EXPECT_EQ(run.record.front().time, seconds(40));
  EXPECT_EQ(run.record.size(), 21u);
  EXPECT_LE(std::abs(angle_error(run.record.back().azimuth, run.record.back().trueAzimuth)), 10);
  expect_chip_untouched(run);
}

TEST(ComboStart, StoredOffsetsSkipTheStartUpCalibration) {
  TempFolder folder;
  Json s = combo::phone(Json::array({hold(5, 200, 30)}), Json::array({activation(1, 2.05)}));
  s["settings"] = combo::offsets_file(0, 0, 5);
  const PhoneRun run = run_phone(folder, s);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));
  EXPECT_EQ(run.log, (std::vector<std::string>{"main: set offset to lib : 0  0  5 \n", kCompassOpen}));
  EXPECT_TRUE(run.events("property").empty()) << "the run mode is read only by the start-up calibration";
  // The heading is computed from the first worker sample on (smoothed from
  // 180, so not the uncalibrated 0).
  ASSERT_EQ(run.record.size(), 11u);
  EXPECT_EQ(run.record.front().time, seconds(1));
  EXPECT_NE(run.record.front().azimuth, 0);
  expect_chip_untouched(run);
}

TEST(ComboStart, FactoryModeReportsEverySampleOfTheStartUp) {
  // GIVEN "ro.runmode" = "factory", no stored offsets and a phone that never
  // turns, so the start-up calibration runs all of its 5000 samples.
  TempFolder folder;
  Json s = combo::phone(Json::array({hold(130, 250, 30)}), Json::array({activation(126, 126.55)}));
  s["properties"] = {{"ro.runmode", "factory"}};
  const PhoneRun run = run_phone(folder, s);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));
  EXPECT_EQ(count_of(run.log, kRunModeFailed), 0);
  // THEN a report every 25 ms from the first sample, with a heading computed
  // (against offsets of 0) from the first sample on.
  ASSERT_GE(run.record.size(), 5000u);
  for (size_t i = 0; i < 5000; ++i) {
    ASSERT_EQ(run.record[i].time, static_cast<Micros>(i) * 25000) << "report " << i;
  }
  EXPECT_NE(run.record.front().azimuth, 0);
  EXPECT_NEAR(run.record.front().pitch, 30, 1);
  EXPECT_NE(run.record[4999].azimuth, 180) << "the smoothing left its start";
  // The worker of the activation reports on, every 100 ms.
  ASSERT_EQ(run.record.size(), 5000u + 6u);
  EXPECT_EQ(run.record[5000].time, seconds(126));
  expect_chip_untouched(run);
}

struct SettingsCase {
  const char* name;
  std::optional<size_t> size;  // the stored file's size; none: no file
  bool offsets;                // the file holds offsets (7, -8, 9); else other keys only
  std::vector<std::string> untagged;
  bool calibrates;  // the start-up calibration runs
  bool keptAsIs;    // the file is still there, unchanged, after the start
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

// A settings file of exactly `size` bytes: the offsets (or a key of the other
// path), then padding lines of another key.
std::string stored_file(size_t size, bool offsets) {
  std::string text = offsets ? combo::offsets_file(7, -8, 9) : "[MZ3107]\nAS.x=300\n";
  const std::string pad_line = "AO.x=0\n";
  while (text.size() + pad_line.size() <= size) text += pad_line;
  if (text.size() < size) text += std::string(size - text.size() - 1, ' ') + "\n";
  return text;
}

class ComboSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(ComboSettingsTest, StartReadsKeepsOrDeletesTheFile) {
  const SettingsCase& c = GetParam();
  TempFolder folder;
  // No activation: the run ends when the start is done and the loop waits.
  Json s = combo::phone(Json::array({hold(2, 0, 20)}), Json::array());
  std::string stored;
  if (c.size) {
    stored = *c.size == 0 ? std::string() : stored_file(*c.size, c.offsets);
    ASSERT_EQ(stored.size(), *c.size);
    s["settings"] = stored;
  }
  const PhoneRun run = run_phone(folder, s);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));
  EXPECT_EQ(untagged_log(run.logText), c.untagged);
  ASSERT_FALSE(run.log.empty());
  if (c.calibrates) {
    EXPECT_EQ(run.log.front(), kPleaseCalibrate);
    EXPECT_EQ(count_of(run.log, kRunModeFailed), 5000) << "a phone held still never calibrates";
  } else {
    EXPECT_EQ(run.log, std::vector<std::string>{"main: set offset to lib : 7  -8  9 \n"});
  }
  if (c.keptAsIs) {
    ASSERT_TRUE(run.settings.has_value());
    EXPECT_EQ(*run.settings, stored);
  } else {
    EXPECT_FALSE(run.settings.has_value()) << "deleted";
  }
}

// clang-format off
const SettingsCase kSettingsCases[] = {
    {"missing", std::nullopt, false,
     {"fail to get  stats of magd_set.txt ", "the file not exist of magd_set.txt  buf.st_size=0\n"}, true, false},
    {"empty_kept", 0, false, {"the file not exist of magd_set.txt  buf.st_size=0\n"}, true, true},
    {"exactly_1000_bytes_read", 1000, true, {}, false, true},
    {"1001_bytes_deleted", 1001, true, {"rm the magd_set.txt  buf.st_size=1001\n"}, true, false},
    {"no_offsets_deleted", 200, false, {"rm the magd_set.txt\n"}, true, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Files, ComboSettingsTest, ::testing::ValuesIn(kSettingsCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
