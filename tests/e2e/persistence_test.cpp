// The calibration across a restart: what the close writes into the settings
// file, what the next start makes of it, and a settings folder that refuses
// every change.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "compasslib/compass.h"
#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

const char* const kSavedKeys[] = {
    "HSUC_HDST_FORM0",
    "HSUC_TEMP_FORM0",
    "HSUC_HDAC_FORM0.x",
    "HSUC_HDAC_FORM0.y",
    "HSUC_HDAC_FORM0.z",
    "HSUC_HO_FORM0.x",
    "HSUC_HO_FORM0.y",
    "HSUC_HO_FORM0.z",
    "HSUC_HDST_FORM1",
    "HSUC_TEMP_FORM1",
    "HSUC_HDAC_FORM1.x",
    "HSUC_HDAC_FORM1.y",
    "HSUC_HDAC_FORM1.z",
    "HSUC_HO_FORM1.x",
    "HSUC_HO_FORM1.y",
    "HSUC_HO_FORM1.z",
    "AS.x",
    "AS.y",
    "AS.z",
    "AO.x",
    "AO.y",
    "AO.z",
};

struct KeyLine {
  std::string key;
  std::string value;
};

// The lines of a settings file after its header, split at "=".
std::vector<KeyLine> key_lines(const std::string& text, std::string* header) {
  std::vector<KeyLine> out;
  std::istringstream in(text);
  std::string line;
  if (std::getline(in, line)) *header = line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    out.push_back({line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1)});
  }
  return out;
}

int value_of(const std::vector<KeyLine>& lines, const std::string& key) {
  for (const KeyLine& l : lines) {
    if (l.key == key) return std::atoi(l.value.c_str());
  }
  ADD_FAILURE() << "no key " << key;
  return 0;
}

// Every write to the DAC registers: the start of a run (DAC and gains, six
// bytes) and the steps of a DAC search (three).
std::vector<TraceLine> dac_writes(const PhoneRun& run) {
  std::vector<TraceLine> out;
  for (const TraceLine& t : run.events("write")) {
    if (t.args.size() >= 4 && t.args[0] == "E1") out.push_back(t);
  }
  return out;
}

// GIVEN a phone calibrated by the figure-eight gesture in a first run
// WHEN the compass is closed
// THEN the settings file holds the section and the 22 keys in their order,
// with the LEVEL reached, the DAC in the chip and an offset near the true one;
// and a second run on the same root, the phone only held still, starts from
// that LEVEL, DAC and offset: no DAC search, and a heading that is right from
// the first report (up to the azimuth smoothing, which starts from 0).
TEST(Persistence, CalibrationSurvivesARestart) {
  TempFolder folder;
  const Json phone_hard_offset = phone()["device"]["hardOffsetCounts"];
  PhoneOptions first;
  first.name = "first";
  const PhoneRun run1 = run_phone(
      folder, scenario(Json::array({hold(1, 0), figure_eight(10), hold_on(2)}), Json::array({activation(0.5, 13)})),
      first);
  SCOPED_TRACE(run1.context());
  ASSERT_TRUE(ended_with(run1.process, 0));
  ASSERT_TRUE(run1.settings.has_value()) << "no settings file after the close";
  EXPECT_FALSE(file_exists(run1.root + "/data/misc/magd_set.txt.tmp"));

  std::string header;
  const std::vector<KeyLine> lines = key_lines(*run1.settings, &header);
  EXPECT_EQ(header, "[MZ3107]");
  std::vector<std::string> keys;
  for (const KeyLine& l : lines) keys.push_back(l.key);
  EXPECT_EQ(keys, std::vector<std::string>(std::begin(kSavedKeys), std::end(kSavedKeys)));
  EXPECT_EQ(run1.settings->back(), '\n');

  const int level = value_of(lines, "HSUC_HDST_FORM0");
  EXPECT_GE(level, 2);
  // The DAC that the chip holds at the close.
  const std::vector<TraceLine> dacs = dac_writes(run1);
  ASSERT_FALSE(dacs.empty());
  const TraceLine& chip_dac = dacs.back();
  const char* const axes[3] = {"x", "y", "z"};
  for (int a = 0; a < 3; ++a) {
    const int stored_dac = value_of(lines, std::string("HSUC_HDAC_FORM0.") + axes[a]);
    EXPECT_EQ(stored_dac, hex_byte(chip_dac.args[1 + a])) << axes[a];
    // The offset the phone has, in field units: 16 per raw count of its
    // hard-iron offset plus 16 raw counts per signed DAC unit.
    const double true_offset = 16.0 * (phone_hard_offset[a].get<double>() + 16.0 * signed_dac(stored_dac));
    EXPECT_NEAR(value_of(lines, std::string("HSUC_HO_FORM0.") + axes[a]), true_offset, 48.0) << axes[a];
  }
  const std::vector<TraceLine> reads = run1.events("read");
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(value_of(lines, "HSUC_TEMP_FORM0"), hex_byte(reads.back().args.at(1))) << "the chip's temperature byte";
  for (const char* key :
       {"HSUC_HDST_FORM1", "HSUC_TEMP_FORM1", "HSUC_HDAC_FORM1.x", "HSUC_HDAC_FORM1.y", "HSUC_HDAC_FORM1.z",
        "HSUC_HO_FORM1.x", "HSUC_HO_FORM1.y", "HSUC_HO_FORM1.z", "AO.x", "AO.y", "AO.z"}) {
    EXPECT_EQ(value_of(lines, key), 0) << key;
  }
  for (const char* key : {"AS.x", "AS.y", "AS.z"}) EXPECT_EQ(value_of(lines, key), 256) << key;

  // The restart: same root, same phone, held at a heading far from 0.
  PhoneOptions second;
  second.name = "second";
  const PhoneRun run2 =
      run_phone(folder, scenario(Json::array({hold(4, 120, 10, 5)}), Json::array({activation(0.5, 3.0)})), second);
  SCOPED_TRACE(run2.context());
  ASSERT_TRUE(ended_with(run2.process, 0));
  ASSERT_GE(run2.record.size(), 10u);

  // The run starts by writing the stored DAC (and the gains) to the chip.
  const std::vector<TraceLine> dacs2 = dac_writes(run2);
  ASSERT_FALSE(dacs2.empty());
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(hex_byte(dacs2.front().args[1 + a]), value_of(lines, std::string("HSUC_HDAC_FORM0.") + axes[a]));
  }
  for (const TraceLine& t : dacs2) EXPECT_EQ(t.args.size(), 7u) << "no DAC search: " << t.text;
  EXPECT_EQ(run2.record.front().level, level) << "the first report carries the stored LEVEL";
  EXPECT_EQ(run2.record.front().time, seconds(0.52)) << "the first measurement reports at once";

  // A perfect heading would reach the report through the smoothing, which
  // starts from azimuth 0 at start-up; the reports follow that course within
  // 3 degrees from the first one on.
  int16_t smoothed = 0;
  for (size_t k = 0; k < 10; ++k) {
    const RecordRow& r = run2.record[k];
    const auto truth = static_cast<int16_t>(std::lround(r.trueAzimuth * 64.0) % 23040);
    smoothed = smooth_azimuth(truth, smoothed, 4128);
    EXPECT_NEAR(angle_error(r.azimuth, smoothed / 64.0), 0.0, 3.0)
        << "report " << k << " at " << r.time / 1e6 << " s, true heading " << r.trueAzimuth;
    EXPECT_NEAR(angle_error(r.pitch, r.truePitch), 0.0, 2.0) << "report " << k;
    EXPECT_NEAR(r.roll - r.trueRoll, 0.0, 2.0) << "report " << k;
  }
}

// GIVEN a settings file from an earlier calibration in a folder that refuses
// every change
// WHEN the daemon calibrates anew and the compass is closed
// THEN the save fails, the old file stays as it was (no temporary file left),
// and the daemon goes on: the next activation does not reload the old values
// over the calibration it learned, and reports.
TEST(Persistence, ReadOnlySettingsFolderKeepsTheOldFile) {
  TempFolder folder;
  // A DAC that suits the phone and a rough offset at LEVEL 1.
  const std::string old_file =
      "[MZ3107]\nHSUC_HDST_FORM0=1\nHSUC_TEMP_FORM0=135\nHSUC_HDAC_FORM0.x=10\nHSUC_HDAC_FORM0.y=141\n"
      "HSUC_HDAC_FORM0.z=12\nHSUC_HO_FORM0.x=40\nHSUC_HO_FORM0.y=300\nHSUC_HO_FORM0.z=-700\nAS.y=300\n";
  Json s = scenario(Json::array({hold(1, 0), figure_eight(10), hold_on(6)}),
                    Json::array({activation(0.5, 12), activation(13, 15.05)}));
  s["settings"] = old_file;
  s["faults"] = {{"settingsReadOnly", true}};
  PhoneOptions options;
  options.lockFile = true;  // left by the service before the folder turned read-only
  const PhoneRun run = run_phone(folder, s, options);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));

  ASSERT_TRUE(run.settings.has_value());
  EXPECT_EQ(*run.settings, old_file);
  EXPECT_FALSE(file_exists(run.root + "/data/misc/magd_set.txt.tmp"));
  const std::vector<TraceLine> refused = run.events("open-fail");
  EXPECT_FALSE(refused.empty()) << "the close tried to save";

  std::vector<RecordRow> first, second;
  for (const RecordRow& r : run.record) (r.time < seconds(12.5) ? first : second).push_back(r);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front().level, 1);
  EXPECT_GE(std::max_element(first.begin(), first.end(),
                             [](const RecordRow& a, const RecordRow& b) { return a.level < b.level; })
                ->level,
            2)
      << "the gesture calibrated, so the save had something new to write";
  ASSERT_GE(second.size(), 15u) << "the daemon goes on reporting after the failed save";
  EXPECT_GE(second.front().level, 2) << "the second activation keeps the LEVEL learned, not the old file's";
}

}  // namespace
}  // namespace e2e
