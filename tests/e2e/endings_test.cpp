// How the daemon ends: a signal (a shutdown's SIGTERM, Ctrl-C, a hang-up)
// with the compass open ends the activation as its close does, saved, and
// then the process; with the compass closed the process ends at once and the
// settings file stays as it was. Both sensor paths, the combined chip's
// start-up calibration, a save that fails, and a signal that comes just
// before the main thread enters its wait.
#include <signal.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "e2e/combo_phone.h"
#include "e2e/console_transcript.h"
#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

// A stored calibration of the MZ3107 path that the daemon loads; a save after
// it writes all 22 keys.
const char* const kStoredCalibration = "[MZ3107]\nHSUC_HO_FORM0.x=77\n";
// Stored offsets of the combined chip, far from the truth: the worker's own
// calibration replaces them during a figure-eight.
const std::string kStoredOffsets = combo::offsets_file(1, 1, 1);

enum class Path { Magnetometer, Combo };
enum class After {
  Unchanged,      // the settings file is as it was before the run
  Saved,          // the calibration learned in the activation is in it
  Rewritten,      // a save wrote all keys (the activation was too short to learn)
  NoFile,         // none was ever written
};

struct EndingCase {
  const char* name;
  Path path;
  const char* signal;
  bool compassOpen;         // the signal comes while the activation runs (else before the open)
  int status;
  const char* logged;       // the daemon's last log line
  After after;
  Json patch = Json::object();  // merged into the scenario
  double endsBefore = 1e9;  // the run ends before this scenario time
};
void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

Json signal_at(double time, const char* name, bool before_next_wait = false) {
  Json s = {{"time", time}, {"signal", name}};
  if (before_next_wait) s["beforeNextWait"] = true;
  return s;
}

// The phone of each path: the compass opened at 1 s (or at 50 s when the
// signal is to find it closed) and closed only at 200 s; a figure-eight, then
// a hold. The signal comes at 45 s, or at 5 s for the closed compass.
Json ending_scenario(const EndingCase& c) {
  const double open = c.compassOpen ? 1 : 50;
  const double at = c.compassOpen ? 45 : 5;
  const Json segments = Json::array({figure_eight(40), hold_on(200)});
  const Json activations = Json::array({activation(open, 200)});
  Json s = c.path == Path::Combo ? combo::phone(segments, activations) : scenario(segments, activations);
  s["settings"] = c.path == Path::Combo ? kStoredOffsets : std::string(kStoredCalibration);
  s["faults"]["signals"] = Json::array({signal_at(at, c.signal)});
  s.merge_patch(c.patch);
  return s;
}

const char* const kSavedOpen = "orientd ends on %s (compass open): the calibration was saved\n";

std::string logged(const char* format, const char* signal) {
  char text[200];
  std::snprintf(text, sizeof text, format, signal);
  return text;
}

// clang-format off
const EndingCase kCases[] = {
    {"term_open", Path::Magnetometer, "SIGTERM", true, 0, kSavedOpen, After::Saved},
    {"int_open", Path::Magnetometer, "SIGINT", true, 0, kSavedOpen, After::Saved},
    {"hangup_open", Path::Magnetometer, "SIGHUP", true, 0, kSavedOpen, After::Saved},
    {"term_closed", Path::Magnetometer, "SIGTERM", false, 0, "orientd ends on %s (compass closed): nothing to save\n",
     After::Unchanged},
    {"int_closed", Path::Magnetometer, "SIGINT", false, 0, "orientd ends on %s (compass closed): nothing to save\n",
     After::Unchanged},
    {"combo_term_open", Path::Combo, "SIGTERM", true, 0, kSavedOpen, After::Saved},
    {"combo_int_open", Path::Combo, "SIGINT", true, 0, kSavedOpen, After::Saved},
    {"combo_term_closed", Path::Combo, "SIGTERM", false, 0, "orientd ends on %s (compass closed): nothing to save\n",
     After::Unchanged},
    {"combo_int_closed", Path::Combo, "SIGINT", false, 0, "orientd ends on %s (compass closed): nothing to save\n",
     After::Unchanged},
    // Without stored offsets the combined chip calibrates at start: a signal
    // ends that at the next sample, before any offset was found.
    {"combo_startup_calibration", Path::Combo, "SIGTERM", false, 0,
     "orientd ends on %s (start-up calibration): nothing to save\n", After::NoFile,
     {{"settings", nullptr}, {"motion", {{"segments", Json::array({hold(200, 30)})}}}}, 5.1},
    // The save at the signal fails: the status says so.
    {"failed_save", Path::Magnetometer, "SIGTERM", true, 2,
     "orientd ends on %s (compass open): the calibration could not be saved\n", After::Unchanged,
     {{"faults", {{"settingsReadOnly", true}}}}},
    // The driver refuses the wait for the open: the pause before the next try
    // ends at once on the signal (it waited out its second before).
    {"failed_wait_pause", Path::Magnetometer, "SIGTERM", false, 0,
     "orientd ends on %s (compass closed): nothing to save\n", After::Unchanged,
     {{"faults", {{"requests", Json::array({{{"request", "COMPASS_WAIT_OPEN"}, {"errno", "EIO"}, {"from", 0}}})},
                  {"signals", Json::array({signal_at(5.5, "SIGTERM")})}}}},
     5.6},
    // The signal comes while the main thread runs, after it last looked and
    // just before it enters the wait for the close: the wait must still end.
    {"signal_before_the_wait", Path::Magnetometer, "SIGTERM", true, 0, kSavedOpen, After::Rewritten,
     {{"activations", Json::array({activation(30, 200)})},
      {"faults", {{"signals", Json::array({signal_at(29, "SIGTERM", /*before_next_wait=*/true)})}}}},
     31},
};
// clang-format on

class Ending : public ::testing::TestWithParam<EndingCase> {};

TEST_P(Ending, KeepsWhatWasLearnedAndEndsWithItsStatus) {
  const EndingCase& c = GetParam();
  TempFolder folder;
  const Json s = ending_scenario(c);
  PhoneOptions options;
  options.lockFile = true;  // as the service leaves it (a read-only folder keeps it)
  const PhoneRun run = run_phone(folder, s, options);
  SCOPED_TRACE(run.context());

  ASSERT_TRUE(ended_with(run.process, c.status));
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.back(), logged(c.logged, c.signal));
  ASSERT_FALSE(run.trace.empty());
  EXPECT_LT(run.trace.back().time, seconds(c.endsBefore)) << "the daemon ended at once";
  EXPECT_LT(run.trace.back().time, seconds(200)) << "the signal, not the close, ended the run";

  const std::optional<std::string> before =
      s.contains("settings") && !s["settings"].is_null() ? std::optional<std::string>(s["settings"]) : std::nullopt;
  switch (c.after) {
    case After::Unchanged:
      EXPECT_EQ(run.settings, before);
      break;
    case After::NoFile:
      EXPECT_FALSE(run.settings.has_value());
      break;
    case After::Saved:
      ASSERT_TRUE(run.settings.has_value());
      if (c.path == Path::Combo) {
        // The worker's calibration replaced the far-off stored offsets.
        EXPECT_NE(*run.settings, kStoredOffsets);
        EXPECT_NEAR(std::atoi(combo::setting(run.settings, "x-offset0").c_str()), combo::kTrueOffset[0], 10);
      } else {
        EXPECT_NE(run.settings->find("HSUC_HO_FORM0.x="), std::string::npos);
        EXPECT_EQ(run.settings->find("HSUC_HO_FORM0.x=77\n"), std::string::npos) << "a new offset was saved";
        EXPECT_NE(run.settings->find("AS.z=256\n"), std::string::npos) << "all 22 keys";
      }
      break;
    case After::Rewritten:
      ASSERT_TRUE(run.settings.has_value());
      EXPECT_NE(run.settings->find("AS.z=256\n"), std::string::npos) << "all 22 keys";
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, Ending, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EndingCase>& info) { return info.param.name; });

// GIVEN a daemon ending on SIGTERM with the compass open (its worker still to
// stop, its save still to come)
// WHEN a second SIGTERM comes from outside
// THEN the process is killed by it at once (logged), as an ending stuck in a
// driver request or a save could otherwise only be killed with SIGKILL. One
// SIGTERM alone (the relay sending it on again and again) ends it cleanly:
// Signals/Ending above.
TEST(SecondSignal, FromOutsideKillsTheProcess) {
  TempFolder folder;
  Json s = scenario(Json::array({figure_eight(40), hold_on(200)}), Json::array({activation(1, 200)}));
  s["settings"] = kStoredCalibration;
  s["faults"]["signals"] = Json::array({signal_at(10, "SIGTERM"), signal_at(10.001, "SIGTERM")});
  const PhoneRun run = run_phone(folder, s);
  SCOPED_TRACE(run.context());
  EXPECT_FALSE(run.process.exited);
  EXPECT_EQ(run.process.signal, SIGTERM);
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.back(), "orientd: a second SIGTERM: orientd ends at once, as SIGTERM does by default\n");
  EXPECT_EQ(run.settings, std::optional<std::string>(kStoredCalibration)) << "the file as it was: no save began";
}

// GIVEN a daemon ended by SIGTERM inside an activation (init restarts the
// service while the client still holds the compass open)
// WHEN the next run on the same root starts with the compass already open
// THEN its wait for the open answers at once, and its first report comes
// within a second, from the calibration the first run saved.
TEST(Restart, WhileAClientHoldsTheCompassReportsAtOnce) {
  TempFolder folder;
  Json first = scenario(Json::array({figure_eight(40), hold_on(200)}), Json::array({activation(1, 200)}));
  first["faults"]["signals"] = Json::array({signal_at(45, "SIGTERM")});
  PhoneOptions options;
  options.name = "first";
  const PhoneRun ended = run_phone(folder, first, options);
  ASSERT_TRUE(ended_with(ended.process, 0)) << ended.context();
  ASSERT_TRUE(ended.settings.has_value());
  const int saved_level = std::atoi(settings_value(*ended.settings, "HSUC_HDST_FORM0").c_str());
  ASSERT_GE(saved_level, 2) << *ended.settings;

  Json second = scenario(Json::array({hold(10, 30)}), Json::array({activation(0, 5)}));
  options.name = "second";
  const PhoneRun restarted = run_phone(folder, second, options);
  SCOPED_TRACE(restarted.context());
  ASSERT_TRUE(ended_with(restarted.process, 0));
  ASSERT_FALSE(restarted.record.empty());
  EXPECT_LT(restarted.record.front().time, seconds(1));
  EXPECT_EQ(restarted.record.front().level, saved_level) << "the first run's calibration";
}

}  // namespace
}  // namespace e2e
