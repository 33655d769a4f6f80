// The settings file against a link (or a FIFO) swapped in between the daemon's
// look at the path and its open (the virtual file layer swaps it in at the
// open): the open itself must refuse to follow a link, so that neither a load
// nor a save reads or writes the file the link points to, and what was opened
// is looked at again before it is read.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "backend_harness.h"
#include "measure/measure_state.h"
#include "platform/platform.h"
#include "settings/calibration.h"
#include "vphone/phone/backend.h"

namespace vphone_test {
namespace {

// A file outside the settings folder that the link points to: a calibration
// the daemon must not take, and a line it must not copy.
const char* const kVictim = "[MZ3107]\nHSUC_HO_FORM0.x=999\nSECRET_KEY=4242\n";
const char* const kStored = "[MZ3107]\nHSUC_HO_FORM0.x=5\n";

class SettingsLinkRace : public BackendTest {
 protected:
  void SetUp() override {
    Install(R"({"settings": "[MZ3107]\nHSUC_HO_FORM0.x=5\n"})");
    victim_ = vphone::root_folder() + "/victim";
    std::ofstream(victim_) << kVictim;
    settings_ = platform_path(FixedPath::Settings);
  }
  std::string victim_, settings_;
};

TEST_F(SettingsLinkRace, LoadDoesNotFollowALinkSwappedInAtTheOpen) {
  // GIVEN a regular settings file, replaced by a link to the victim between
  // the load's look at it and its open.
  ASSERT_EQ(read_file(settings_), kStored);
  vphone::swap_link_at_open("/data/misc/magd_set.txt", victim_);
  MeasureState m{};
  testing::internal::CaptureStderr();
  load_calibration(&m);
  const std::string log = testing::internal::GetCapturedStderr();
  // THEN the load takes nothing from the victim: the link is no settings file.
  EXPECT_NE(m.hardOffsetByForm[0].x, 999);
  EXPECT_EQ(m.hardOffsetByForm[0].x, 0) << "defaults taken";
  EXPECT_NE(log.find("symbolic link"), std::string::npos) << log;
  EXPECT_EQ(read_file(victim_), kVictim);
}

TEST_F(SettingsLinkRace, LoadLooksAgainAtWhatItOpened) {
  // GIVEN a FIFO swapped in at the load's open (no writer: a blocking open or
  // read would wait for ever). THEN the load looks at what it opened and
  // takes defaults without reading it.
  vphone::swap_fifo_at_open("/data/misc/magd_set.txt");
  MeasureState m{};
  m.hardOffsetByForm[0].x = 31;
  testing::internal::CaptureStderr();
  load_calibration(&m);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(m.hardOffsetByForm[0].x, 0) << "defaults taken";
  EXPECT_NE(log.find("not a regular file"), std::string::npos) << log;
}

TEST_F(SettingsLinkRace, SaveNeitherCopiesNorWritesTheLinksTarget) {
  // GIVEN the same swap at the save's open of the old file.
  vphone::swap_link_at_open("/data/misc/magd_set.txt", victim_);
  MeasureState m{};
  init_measure_state(&m);
  m.hardOffsetByForm[0].x = 77;
  testing::internal::CaptureStderr();
  save_calibration(&m);
  testing::internal::GetCapturedStderr();
  // THEN the victim is untouched and none of its lines reach the new file.
  EXPECT_EQ(read_file(victim_), kVictim);
  const std::string saved = read_file(settings_);
  EXPECT_NE(saved.find("HSUC_HO_FORM0.x=77\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("SECRET_KEY"), std::string::npos) << saved;
}

TEST_F(SettingsLinkRace, SaveDoesNotWriteThroughALinkAtItsTemporaryFile) {
  // GIVEN a link to the victim swapped in at the open of the temporary file.
  vphone::swap_link_at_open("/data/misc/magd_set.txt.tmp", victim_);
  MeasureState m{};
  init_measure_state(&m);
  m.hardOffsetByForm[0].x = 78;
  testing::internal::CaptureStderr();
  save_calibration(&m);
  testing::internal::GetCapturedStderr();
  // THEN the victim keeps its bytes; the calibration is saved all the same.
  EXPECT_EQ(read_file(victim_), kVictim);
  EXPECT_NE(read_file(settings_).find("HSUC_HO_FORM0.x=78\n"), std::string::npos) << read_file(settings_);
}

}  // namespace
}  // namespace vphone_test
