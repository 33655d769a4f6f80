// The bench console's whole standard output, byte for byte, for scripted
// sessions: banner, the factory-test question, the menu and its selections,
// Y/N answers, long lines, the end of input at every prompt, and the exit
// status and settings file each session leaves.
#include <string>
#include <vector>

#include "e2e/console_transcript.h"
#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

// What a session leaves in the settings file, which starts as kPreset.
enum class Saved {
  No,   // the file is as it was
  Yes,  // rewritten by a save after the load (the preset's value kept, defaults added)
};

// A stored calibration the console loads; the save after it writes all keys.
const char* const kPreset = "[MZ3107]\nHSUC_HO_FORM0.x=77\n";

struct TranscriptCase {
  const char* name;
  Json console;  // the scripted lines
  Transcript expected;
  int exitStatus;
  Saved saved;
  Json patch = Json::object();  // merged into the scenario
};

void PrintTo(const TranscriptCase& c, std::ostream* os) { *os << c.name; }

Json keys_released_at(std::vector<double> times) {
  Json keys = Json::array();
  for (double t : times) keys.push_back({{"time", t}, {"code", 276}, {"value", 0}});
  return {{"keys", keys}};
}

const std::string kLong(5000, 'x');
// The start up to the first menu when the factory test runs at start.
const Transcript kStartWithTest = transcript(kBanner + kFactoryQuestion + kAskYesNo + kAnswered + kHoldLevel) +
                                  Part::FactoryTable;
const std::string kAccelFirst = "[01] Hold the sensor box horizontally.\n" + kEnter;
const std::string kAccelSecond = "[02] Tilt +90 degrees in pitch direction.\n" + kEnter;
const std::string kAccelThird = "[03] Tilt +90 degrees in roll direction.\n" + kEnter;
// A calibration run on the test phone, held still and stopped after 0.5 s: the
// field bytes are saturated, so a DAC search runs at once; no offset yet.
const std::string kCalibrationRun =
    "FORMATION= 0, LEVEL= 0 (UNSOLVED)\n"
    "DAC Search algorithm is started.\n"
    "DAC Search algorithm is finished.\n";

// clang-format off
const TranscriptCase kCases[] = {
    {"banner_and_quit", {"n", "q"},
     transcript(kStartNoTest + kMenu + kGoodBye), kStatusQuit, Saved::Yes},
    {"invalid_selections", {"n", " 1", "", "x", "Q"},
     transcript(kStartNoTest + kMenu + kInvalidSelection + kMenu + kInvalidSelection + kMenu + kInvalidSelection +
                kMenu + kGoodBye), kStatusQuit, Saved::Yes},
    {"factory_test_at_start_and_from_the_menu", {"y", "", "T", "", "t", "", "q"},
     kStartWithTest + (kMenu + kHoldLevel) + Part::FactoryTable + (kMenu + kHoldLevel) + Part::FactoryTable +
         (kMenu + kGoodBye), kStatusQuit, Saved::Yes},
    {"yes_answer", {"yes", "", "q"},
     kStartWithTest + (kMenu + kGoodBye), kStatusQuit, Saved::Yes},
    {"invalid_yes_no_answers", {" y", "", "x", "No", "q"},
     transcript(kBanner + kFactoryQuestion + kAskYesNo + kInvalidAnswer + kAskYesNo + kInvalidAnswer + kAskYesNo +
                kInvalidAnswer + kAskYesNo + kAnswered + kMenu + kGoodBye), kStatusQuit, Saved::Yes},
    {"long_lines_count_by_their_first_character", {kLong, "n" + kLong, "2" + kLong, "", "", "", "Q" + kLong},
     transcript(kBanner + kFactoryQuestion + kAskYesNo + kInvalidAnswer + kAskYesNo + kAnswered + kMenu +
                kAccelFirst + kAccelSecond + kAccelThird +
                "Accelerometer calibration failed: the sensitivity of the x, y and z axes is below half a g.\n"
                "Run it again (menu 2): at step [02] tilt the box +90 degrees in pitch, and at step [03] +90 degrees "
                "in roll, holding it still each time.\n"
                "The previous accelerometer calibration is kept.\n\n" + kMenu + kGoodBye),
     kStatusQuit, Saved::Yes},
    {"measurement_on_a_line_beginning_with_1", {"n", "1x", console_line(1, "q")},
     transcript(kStartNoTest + kMenu) + Part::Measurement + (kMenu + kGoodBye), kStatusQuit, Saved::Yes,
     keys_released_at({0.5})},
    {"calibration_run_with_both_letters", {"n", "H", "", console_line(1, "h"), "", console_line(2, "q")},
     transcript(kStartNoTest + kMenu + kFigureEight + kCalibrationRun + kMenu + kFigureEight + kCalibrationRun +
                kMenu + kGoodBye), kStatusQuit, Saved::Yes, keys_released_at({0.5, 1.5})},

    // Input that ends: the action is left, then the console ends as "Q" does
    // but without waiting for ENTER, and saves only what it has loaded.
    {"input_ends_at_the_factory_test_question", Json::array(),
     transcript(kBanner + kFactoryQuestion + kAskYesNo + kInputEnded + kGoodBye), kStatusInputEnded, Saved::No},
    {"input_ends_after_an_invalid_answer", {"maybe"},
     transcript(kBanner + kFactoryQuestion + kAskYesNo + kInvalidAnswer + kAskYesNo + kInputEnded + kGoodBye),
     kStatusInputEnded, Saved::No},
    {"input_ends_at_the_enter_prompt_of_the_factory_test_at_start", {"y"},
     transcript(kBanner + kFactoryQuestion + kAskYesNo + kAnswered + kHoldLevel + kInputEnded + kGoodBye),
     kStatusInputEnded, Saved::No},
    {"input_ends_at_the_menu", {"n"},
     transcript(kStartNoTest + kMenu + kInputEnded + kGoodBye), kStatusInputEnded, Saved::Yes},
    {"input_ends_at_the_enter_prompt_of_the_factory_test", {"n", "T"},
     transcript(kStartNoTest + kMenu + kHoldLevel + kInputEnded + kGoodBye), kStatusInputEnded, Saved::Yes},
    {"input_ends_at_the_enter_prompt_of_the_calibration_run", {"n", "h"},
     transcript(kStartNoTest + kMenu + kFigureEight + kInputEnded + kGoodBye), kStatusInputEnded, Saved::Yes},
    {"input_ends_at_the_first_accelerometer_position", {"n", "2"},
     transcript(kStartNoTest + kMenu + kAccelFirst + kInputEnded + kGoodBye), kStatusInputEnded, Saved::Yes},
    {"input_ends_at_the_second_accelerometer_position", {"n", "2", ""},
     transcript(kStartNoTest + kMenu + kAccelFirst + kAccelSecond + kInputEnded + kGoodBye), kStatusInputEnded,
     Saved::Yes},
    {"input_ends_at_the_third_accelerometer_position", {"n", "2", "", ""},
     transcript(kStartNoTest + kMenu + kAccelFirst + kAccelSecond + kAccelThird + kInputEnded + kGoodBye),
     kStatusInputEnded, Saved::Yes},
    {"driver_missing", Json::array(),
     transcript(kBanner + "Device initialization failed.\n\n" + kGoodBye), kStatusNoDriver, Saved::No,
     {{"faults", {{"missing", {"/dev/compass_dev"}}}}}},
};
// clang-format on

class ConsoleTranscript : public ::testing::TestWithParam<TranscriptCase> {};

TEST_P(ConsoleTranscript, IsExactAndEndsWithItsStatus) {
  const TranscriptCase& c = GetParam();
  TempFolder folder;
  // The test phone held flat and still.
  Json s = scenario(Json::array({hold(5, 30)}), Json::array());
  s["console"] = c.console;
  s["settings"] = kPreset;
  s.merge_patch(c.patch);
  PhoneOptions options;
  options.daemonArgs = {"-s"};
  const PhoneRun run = run_phone(folder, s, options);
  SCOPED_TRACE(run.context());

  ASSERT_TRUE(ended_with(run.process, c.exitStatus));
  EXPECT_TRUE(matches(console_output(run.process.out), c.expected));
  EXPECT_TRUE(run.log.empty()) << "the console logs nothing";

  ASSERT_TRUE(run.settings.has_value());
  switch (c.saved) {
    case Saved::No:
      EXPECT_EQ(*run.settings, kPreset);
      break;
    case Saved::Yes:
      EXPECT_EQ(settings_value(*run.settings, "HSUC_HO_FORM0.x"), "77") << "the stored calibration was loaded";
      EXPECT_EQ(settings_value(*run.settings, "AS.x"), "256") << "partial results are not stored";
      EXPECT_EQ(settings_value(*run.settings, "AO.z"), "0");
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, ConsoleTranscript, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TranscriptCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
