// A save whose claim of a temporary name keeps meeting another save there: the
// exclusive create answers EEXIST, and by the look that follows the other save
// has renamed its file away (the virtual file layer's createsMet). The save
// tries such a name twice, then moves on to the next; when every name meets
// another save at every try, it gives up with the file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "backend_harness.h"
#include "measure/measure_state.h"
#include "platform/platform.h"
#include "settings/calibration.h"
#include "settings/settings_file.h"
#include "vphone/phone/backend.h"

namespace vphone_test {
namespace {

const char* const kStored = "[MZ3107]\nHSUC_HO_FORM0.x=5\n";
constexpr int kNone = -1;  // no temporary name went through: the save failed

struct Met {
  int name;   // index of the temporary name
  int times;  // tries at it that meet another save; 0: every one
};

struct Row {
  const char* what;
  std::vector<Met> met;
  int through;  // the temporary name the save goes through, or kNone
  std::vector<int> left;  // the names it left, met at each of two tries, in order
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

class SettingsClaim : public BackendTest, public ::testing::WithParamInterface<Row> {};

TEST_P(SettingsClaim, AMetNameIsTriedTwiceThenTheSaveMovesOn) {
  const Row& row = GetParam();
  nlohmann::json scenario = {{"settings", kStored}};
  for (const Met& m : row.met) {
    nlohmann::json fault = {{"path", settings_temporary_path("/data/misc/magd_set.txt", m.name)}};
    if (m.times > 0) fault["times"] = m.times;
    scenario["faults"]["createsMet"].push_back(fault);
  }
  Install(scenario.dump());
  CaptureTrace();
  const std::string settings = platform_path(FixedPath::Settings);
  const auto temp = [&settings](int index) { return settings_temporary_path(settings.c_str(), index); };

  MeasureState m{};
  init_measure_state(&m);
  m.hardOffsetByForm[0].x = 77;
  testing::internal::CaptureStderr();
  const SaveResult save = save_calibration(&m);
  const std::string log = testing::internal::GetCapturedStderr();

  // Which names met another save, and how often.
  std::map<std::string, int> met;
  for (const std::string& line : Trace()) {
    const size_t at = line.find(" open-met ");
    if (at != std::string::npos) ++met[line.substr(at + 10, line.rfind(' ') - at - 10)];
  }
  for (int i = 0; i < kSettingsTemporaryNames; ++i) {
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp(i)))) << temp(i) << " left behind";
  }
  if (row.through == kNone) {
    EXPECT_EQ(save.status, SaveStatus::NotSaved);
    EXPECT_EQ(save.reason, "no temporary name is free (each try met another save)");
    EXPECT_NE(log.find("settings file " + settings + " not saved: " + save.reason + "\n"), std::string::npos) << log;
    EXPECT_EQ(read_file(settings), kStored);
    // Every name was tried, not one name again and again.
    for (int i = 0; i < kSettingsTemporaryNames; ++i) EXPECT_GE(met[temp(i)], 2) << temp(i);
    return;
  }
  EXPECT_EQ(save.status, SaveStatus::Saved) << save.reason;
  EXPECT_NE(read_file(settings).find("HSUC_HO_FORM0.x=77\n"), std::string::npos) << read_file(settings);
  std::map<std::string, int> expected_met;
  for (const Met& f : row.met) expected_met[temp(f.name)] = f.times > 0 ? f.times : 2;
  EXPECT_EQ(met, expected_met);
  if (row.left.empty()) {
    EXPECT_EQ(log.find("saved through"), std::string::npos) << log;
    return;
  }
  std::string passed;
  for (int i : row.left) passed += (passed.empty() ? "" : ", ") + temp(i) + " met another save at each of 2 tries";
  EXPECT_NE(log.find("settings file " + settings + " saved through " + temp(row.through) + ": " + passed + "\n"),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(
    Names, SettingsClaim,
    ::testing::Values(Row{"FirstNameMetOnce", {{0, 1}}, 0, {}},
                      Row{"FirstNameMetAtEveryTry", {{0, 0}}, 1, {0}},
                      Row{"FirstTwoNamesMetAtEveryTry", {{0, 0}, {1, 0}}, 2, {0, 1}},
                      Row{"EveryNameMetAtEveryTry", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, kNone, {}}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace vphone_test
