// The bench console's calibrations end to end: the factory test on the
// built-in default phone, the offset calibration run on a figure-eight and the
// three-position accelerometer calibration, each followed by "Q", and what
// reaches the settings file. The measured errors are recorded as test
// properties (offsetErrorMicroTesla, accelOffsetErrorG, accelSensitivityErrorPercent).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/console_transcript.h"
#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

Json key_release(double time) { return {{"time", time}, {"code", 276}, {"value", 0}}; }

int value_of(const std::string& settings, const std::string& key) {
  const std::string v = settings_value(settings, key);
  EXPECT_FALSE(v.empty()) << key << " missing in\n" << settings;
  return v.empty() ? 0 : std::stoi(v);
}

TEST(ConsoleFactoryTest, PassesOnTheDefaultPhone) {
  TempFolder folder;
  Json s = Json::parse(read_file(std::string(ORIENTD_SOURCE_DIR) + "/vphone/scenarios/default.json"));
  s["console"] = {"y", "", "q"};
  PhoneOptions options;
  options.daemonArgs = {"-s"};
  const PhoneRun run = run_phone(folder, s, options);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, kStatusQuit));
  // The table's foot says "passed" only when every row passed.
  EXPECT_TRUE(matches(console_output(run.process.out),
                      transcript(kBanner + kFactoryQuestion + kAskYesNo + kAnswered + kHoldLevel) +
                          Part::FactoryTable + (kMenu + kGoodBye)));
}

TEST(ConsoleCalibrationRun, FigureEightStoresTheOffsetAtQuit) {
  // GIVEN the test phone, whose offset saturates the field bytes, making the
  // figure-eight for 40 s while the calibration runs; the stop key at 35 s, "Q"
  // at 36 s.
  TempFolder folder;
  Json s = scenario(Json::array({hold(0.5, 0), figure_eight(40)}), Json::array());
  s["keys"] = Json::array({key_release(35)});
  s["console"] = {"n", "h", "", console_line(36, "Q")};
  PhoneOptions options;
  options.daemonArgs = {"-s"};
  const PhoneRun run = run_phone(folder, s, options);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, kStatusQuit));

  // THEN the run reached LEVEL 1 or more, with one status line per change.
  const std::string out = console_output(run.process.out);
  std::vector<int> levels;
  const std::string prefix = "FORMATION= 0, LEVEL=";
  for (size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) {
    levels.push_back(std::stoi(out.substr(at + prefix.size(), 2)));
  }
  ASSERT_GE(levels.size(), 2u) << out;
  EXPECT_EQ(levels[0], 0);
  for (size_t i = 1; i < levels.size(); ++i) EXPECT_NE(levels[i], levels[i - 1]);
  EXPECT_GE(levels.back(), 1);
  EXPECT_TRUE(run.record.empty()) << "the run sends no report";
  EXPECT_TRUE(run.events("accel-read").empty()) << "the run reads no accelerometer";

  // The settings file holds the new offset, DAC, LEVEL and temperature.
  ASSERT_TRUE(run.settings.has_value());
  const std::string& file = *run.settings;
  EXPECT_EQ(value_of(file, "HSUC_HDST_FORM0"), levels.back());
  EXPECT_EQ(value_of(file, "HSUC_TEMP_FORM0"), 135) << "the raw byte at 25 C";
  const Json hard = s["device"]["hardOffsetCounts"];
  const char* axes[] = {"x", "y", "z"};
  double worst_microtesla = 0;
  for (int a = 0; a < 3; ++a) {
    const int dac = value_of(file, std::string("HSUC_HDAC_FORM0.") + axes[a]);
    EXPECT_NE(dac, 0) << "the DAC search compensated the offset";
    // Field units: 16 per raw count, the DAC moving the reading by 16 counts per
    // signed unit.
    const double truth = 16.0 * (hard[a].get<double>() + 16.0 * signed_dac(dac));
    const int stored = value_of(file, std::string("HSUC_HO_FORM0.") + axes[a]);
    const double microtesla = std::abs(stored - truth) / 16.0 / s["device"]["countsPerMicroTesla"].get<double>();
    worst_microtesla = std::max(worst_microtesla, microtesla);
    EXPECT_LE(microtesla, 2.0) << axes[a] << ": stored " << stored << ", true " << truth;
  }
  ::testing::Test::RecordProperty("offsetErrorMicroTesla", std::to_string(worst_microtesla));
  std::printf("calibration run: largest offset error %.2f uT (LEVEL %d)\n", worst_microtesla, levels.back());
}

TEST(ConsoleAccelCalibration, ThreeHoldsReachTheFileAtQuit) {
  // GIVEN flat until 1 s, +90 degrees in pitch until 2 s, +90 in roll until 3 s,
  // ENTER in the middle of each hold, "Q" at 3.5 s.
  TempFolder folder;
  Json s = scenario(Json::array({hold(1, 30, 0, 0), hold(1, 30, 90, 0), hold(1, 30, 0, 90)}), Json::array());
  s["console"] = {"n", "2", console_line(0.5, ""), console_line(1.5, ""), console_line(2.5, ""),
                  console_line(3.5, "Q")};
  PhoneOptions options;
  options.daemonArgs = {"-s"};
  const PhoneRun run = run_phone(folder, s, options);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, kStatusQuit));

  const std::string out = console_output(run.process.out);
  const std::string done = "[04] Calibration done.\n";
  const size_t at = out.find(done);
  ASSERT_NE(at, std::string::npos) << out;
  int v[6] = {};
  ASSERT_EQ(std::sscanf(out.c_str() + at + done.size(), "AOFFSET:  x=%d,y=%d,z=%d\nASENSE:   x=%d,y=%d,z=%d\n", &v[0],
                        &v[1], &v[2], &v[3], &v[4], &v[5]),
            6)
      << out;
  ASSERT_TRUE(run.settings.has_value());
  const char* axes[] = {"x", "y", "z"};
  // The truth: no offset, one g = 2880 (four times 720).
  constexpr double kG = 2880;
  double worst_offset_g = 0, worst_sensitivity_percent = 0;
  for (int a = 0; a < 3; ++a) {
    const int offset = v[a];
    const int sensitivity = v[3 + a];
    EXPECT_EQ(value_of(*run.settings, std::string("AO.") + axes[a]), offset) << axes[a];
    EXPECT_EQ(value_of(*run.settings, std::string("AS.") + axes[a]), sensitivity) << axes[a];
    worst_offset_g = std::max(worst_offset_g, std::abs(offset) / kG);
    worst_sensitivity_percent = std::max(worst_sensitivity_percent, std::abs(sensitivity - kG) / kG * 100);
  }
  EXPECT_LE(worst_offset_g, 0.02);
  EXPECT_LE(worst_sensitivity_percent, 2.0);
  ::testing::Test::RecordProperty("accelOffsetErrorG", std::to_string(worst_offset_g));
  ::testing::Test::RecordProperty("accelSensitivityErrorPercent", std::to_string(worst_sensitivity_percent));
  std::printf("accelerometer: offset error %.4f g, sensitivity error %.2f %%\n", worst_offset_g,
              worst_sensitivity_percent);
}

// A save that fails at quit says so before the good-bye, with the file and the
// reason, and ends with a status of its own: the settings folder read-only
// (nothing written), or its sync failing (the file written, but a power cut
// may undo it).
TEST(ConsoleQuit, FailedSaveIsReported) {
  struct Row {
    const char* fault;
    bool written;
  };
  for (const Row& row : {Row{"settingsReadOnly", false}, Row{"settingsFolderSyncFails", true}}) {
    SCOPED_TRACE(row.fault);
    TempFolder folder;
    Json s = scenario(Json::array({hold(1, 30)}), Json::array());
    s["console"] = {"n", "q"};
    s["faults"] = {{row.fault, true}};
    PhoneOptions options;
    options.daemonArgs = {"-s"};
    options.lockFile = true;  // left by the service before the folder turned read-only
    const PhoneRun run = run_phone(folder, s, options);
    SCOPED_TRACE(run.context());
    const std::string misc = run.root + "/data/misc";
    const std::string path = misc + "/magd_set.txt";
    const std::string failure =
        row.written ? not_durable(path, misc, "Input/output error") : not_saved(path, "Read-only file system");
    ASSERT_TRUE(ended_with(run.process, kStatusNotSaved));
    EXPECT_TRUE(matches(console_output(run.process.out), transcript(kStartNoTest + kMenu + failure + kGoodBye)));
    EXPECT_EQ(run.settings.has_value(), row.written);
    if (row.written) {
      EXPECT_NE(run.settings->find("AS.x=256\n"), std::string::npos) << *run.settings;
    }
    // Input that ends early does not hide the failed save.
    s["console"] = {"n"};
    const PhoneRun ended = run_phone(folder, s, options);
    ASSERT_TRUE(ended_with(ended.process, kStatusNotSaved));
    EXPECT_TRUE(matches(console_output(ended.process.out),
                        transcript(kStartNoTest + kMenu + kInputEnded + failure + kGoodBye)));
  }
}

}  // namespace
}  // namespace e2e
