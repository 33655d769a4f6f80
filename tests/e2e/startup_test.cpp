// Start-up of the daemon: the accelerometer's name chooses the sensor path, the
// options choose the worker, and every failure at start ends the process with
// its log line and exit status.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

// What the daemon went on to do after its start.
enum class Outcome {
  Exit,         // returned from its entry before any activation
  Measurement,  // measurement worker: reports computed from chip reads
  Demo,         // demo worker: the sweep 0, 10, 20, ...
  Console,      // the bench console
  Combined,     // the combined chip's path, whatever it goes on to do: no console
  NoConsole,    // "-s" refused before any start-up: standard error says why
};

struct StartupCase {
  const char* name;
  Json patch;  // merged into the base scenario
  std::vector<std::string> args;
  int exitStatus;
  std::optional<std::vector<std::string>> log;  // the exact log messages, when checked
  Outcome outcome;
  bool releasesAccel = false;  // the accelerometer's descriptor is closed before the exit
};

void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class StartupTest : public ::testing::TestWithParam<StartupCase> {};

using Logs = std::vector<std::string>;

Json accel_named(const char* name) { return {{"device", {{"accelerometer", name}}}}; }
Json missing(const char* device) { return {{"faults", {{"missing", {device}}}}}; }
Json failing(const char* request) {
  return {{"faults", {{"requests", Json::array({{{"request", request}, {"errno", "EIO"}}})}}}};
}
const Json kNoChange = Json::object();
// The bench console answers no to the factory test and quits.
const Json kConsoleScript = {{"console", {"n", "q"}}};
const Logs kOpenFailed = {"orientd: Open Failed! \n"};

// clang-format off
const StartupCase kStartupCases[] = {
    {"accelerometer_missing", missing("/dev/accel"), {}, 0, Logs{"orientd can't find gs device! \n"}, Outcome::Exit},
    // Linux 6.2's compute-accelerator class puts a folder at the driver's path.
    {"accelerometer_path_is_a_folder", {{"faults", {{"accelIsFolder", true}}}}, {}, 0,
     Logs{"/dev/accel is a folder (the kernel's compute-accelerator class), not the accelerometer driver\n",
          "orientd can't find gs device! \n"}, Outcome::Exit},
    {"name_request_failing", failing("ACCEL_GET_NAME"), {}, 0, Logs{"orientd can't get device id! \n"}, Outcome::Exit,
     /*releasesAccel=*/true},
    {"unknown_name", accel_named("bma150"), {}, 255, kOpenFailed, Outcome::Exit},
    {"name_longer_than_a_known_one", accel_named("st_35de_x"), {}, 255, kOpenFailed, Outcome::Exit},
    {"name_shorter_than_a_known_one", accel_named("gs_adix"), {}, 255, kOpenFailed, Outcome::Exit},
    {"known_name_in_other_case", accel_named("ST_35DE"), {}, 255, kOpenFailed, Outcome::Exit},
    {"compass_missing", missing("/dev/compass_dev"), {}, 0, Logs{}, Outcome::Exit, /*releasesAccel=*/true},
    {"first_accelerometer_name", kNoChange, {}, 0, Logs{}, Outcome::Measurement},
    {"second_accelerometer_name", accel_named("gs_adix345"), {}, 0, Logs{}, Outcome::Measurement},
    {"other_arguments_ignored", kNoChange, {"-x", "d", "s", "--s"}, 0, Logs{}, Outcome::Measurement},
    {"demo_option", kNoChange, {"-d"}, 0, Logs{}, Outcome::Demo},
    {"demo_option_prefix", kNoChange, {"-dx"}, 0, Logs{}, Outcome::Demo},
    {"console_option_prefix", kConsoleScript, {"-sfoo"}, 0, Logs{}, Outcome::Console},
    {"console_wins_over_demo", kConsoleScript, {"-s", "-d"}, 0, Logs{}, Outcome::Console},
    {"console_wins_over_demo_in_any_order", kConsoleScript, {"-d", "-s"}, 0, Logs{}, Outcome::Console},
    // The combined chip's path examines no other option; "-s" there is refused
    // (the console serves the MZ3107 chip) before any start-up calibration.
    {"combined_chip_refuses_the_console", accel_named("st_303dlh"), {"-s"}, 1, Logs{}, Outcome::NoConsole},
    {"combined_chip_ignores_the_demo_option", accel_named("st_303dlh"), {"-d"}, 0, std::nullopt, Outcome::Combined},
};
// clang-format on

TEST_P(StartupTest, PathAndWorkerFollowNameAndOptions) {
  const StartupCase& c = GetParam();
  TempFolder folder;
  Json s = scenario(Json::array({hold(2, 30)}), Json::array({activation(0.5, 1.05)}));
  s.merge_patch(c.patch);
  PhoneOptions options;
  options.daemonArgs = c.args;
  const PhoneRun run = run_phone(folder, s, options);
  SCOPED_TRACE(run.context());

  ASSERT_TRUE(ended_with(run.process, c.exitStatus));
  if (c.log) {
    EXPECT_EQ(run.log, *c.log);
  }

  const std::vector<TraceLine> reports = run.events("report");
  const std::string output = run.process.err + run.process.out;
  const bool console_message =
      output.find("console") != std::string::npos || output.find("Console") != std::string::npos;
  switch (c.outcome) {
    case Outcome::Exit:
      EXPECT_TRUE(reports.empty());
      EXPECT_TRUE(run.events("wait-open").empty()) << "no activation loop after a failed start";
      EXPECT_FALSE(console_message);
      break;
    case Outcome::Measurement:
      ASSERT_FALSE(reports.empty());
      EXPECT_FALSE(run.events("read").empty());
      EXPECT_FALSE(console_message);
      break;
    case Outcome::Demo:
      // The demo worker sends its sweep without touching the chip.
      ASSERT_GE(reports.size(), 3u);
      for (size_t k = 0; k < 3; ++k) EXPECT_EQ(reports[k].args.at(0), std::to_string(10 * k)) << "report " << k;
      for (const TraceLine& t : run.trace) {
        if (t.thread > 1) {
          EXPECT_NE(t.event, "read") << t.text;
        }
      }
      EXPECT_FALSE(console_message);
      break;
    case Outcome::Console:
      EXPECT_TRUE(console_message) << "the console shows its menu";
      EXPECT_TRUE(reports.empty());
      EXPECT_TRUE(run.events("wait-open").empty()) << "the console is no activation loop";
      // No worker of an activation.
      EXPECT_TRUE(run.workers().empty());
      break;
    case Outcome::Combined:
      EXPECT_FALSE(console_message);
      break;
    case Outcome::NoConsole:
      EXPECT_NE(run.process.err.find("orientd -s: the bench console serves the MZ3107 chip; this phone has the "
                                     "combined chip \"st_303dlh\""),
                std::string::npos);
      EXPECT_TRUE(run.process.out.empty());
      EXPECT_TRUE(run.events("property").empty()) << "no start-up calibration";
      EXPECT_TRUE(run.events("wait-open").empty());
      break;
  }
  if (c.releasesAccel) {
    const std::vector<TraceLine> closes = run.events("close");
    EXPECT_TRUE(std::any_of(closes.begin(), closes.end(), [](const TraceLine& t) {
      return !t.args.empty() && t.args[0] == "/dev/accel";
    })) << "the accelerometer is released before the exit";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupTest, ::testing::ValuesIn(kStartupCases),
                         [](const ::testing::TestParamInfo<StartupCase>& info) { return info.param.name; });

// The binary built for the phone, run on a machine without "/dev/accel" (and,
// as a rule, without "/data/misc"): started by hand it cannot take the
// one-owner lock and ends with 6 before it looks for the accelerometer; as the
// service (the marker its init file gives) it goes on without the lock, finds
// no accelerometer and ends with 0.
TEST(PlainDaemon, WithoutAccelerometerLogsAndExitsZero) {
  if (file_exists("/dev/accel")) GTEST_SKIP() << "this machine has /dev/accel";
  const bool no_folder = !file_exists("/data/misc");
  const std::string lock = "/data/misc/magd_set.txt.lock";
  const std::string no_lock = "cannot take the one-owner lock " + lock + ": No such file or directory";
  for (const bool service : {false, true}) {
    SCOPED_TRACE(service ? "the service" : "started by hand");
    TempFolder folder;
    if (service) ::setenv("ORIENTD_SERVICE", "1", 1);
    const ProcessResult p = run_process({ORIENTD_BIN}, folder.path(), "orientd");
    ::unsetenv("ORIENTD_SERVICE");
    SCOPED_TRACE("standard error:\n" + p.err);
    std::vector<std::string> expected = {"orientd can't find gs device! \n"};
    if (no_folder && !service) {
      EXPECT_TRUE(ended_with(p, 6));
      EXPECT_EQ(log_messages(p.err), std::vector<std::string>{"orientd: " + no_lock + "\n"});
      EXPECT_NE(p.err.find("\norientd: " + no_lock + "\n"), std::string::npos) << "said on standard error too";
      continue;
    }
    EXPECT_TRUE(ended_with(p, 0));
    if (no_folder) {
      expected.insert(expected.begin(), "orientd: cannot take the one-owner lock " + lock +
                                            " (No such file or directory): going on without it\n");
    }
    EXPECT_EQ(log_messages(p.err), expected);
    EXPECT_TRUE(p.out.empty());
  }
}

// GIVEN an accelerometer driver whose name fills all 20 bytes of its buffer
// (no terminating byte)
// THEN the name is its first 19 bytes wherever it is printed: the console's
// message on standard error, and the start ends with 255 as for any name the
// program does not know.
TEST(LongAccelerometerName, IsPrintedAsItsFirstNineteenBytes) {
  for (const char* name : {"abcdefghijklmnopqrst"}) {
    SCOPED_TRACE(name);
    TempFolder folder;
    Json s = scenario(Json::array({hold(2, 30)}), Json::array());
    s.merge_patch(accel_named(name));
    PhoneOptions options;
    options.daemonArgs = {"-s"};
    const PhoneRun run = run_phone(folder, s, options);
    SCOPED_TRACE(run.context());
    EXPECT_TRUE(ended_with(run.process, 255));
    EXPECT_EQ(run.log, kOpenFailed);
    const std::string said = "orientd -s: orientd: Open Failed: the accelerometer \"abcdefghijklmnopqrs\" is none this "
                             "program knows: the bench console cannot start\n";
    EXPECT_NE(run.process.err.find(said), std::string::npos) << run.process.err;
  }
}

}  // namespace
}  // namespace e2e
