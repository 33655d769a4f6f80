// Scenario files: what they fill in, and how a bad one is reported.
#include <gtest/gtest.h>

#include <csignal>

#include <cerrno>
#include <cmath>
#include <filesystem>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string_view>

#include "backend_harness.h"
#include "device/board_id.h"
#include "platform/driver_codes.h"
#include "vphone/phone/board.h"
#include "vphone/scenario/scenario.h"

namespace vphone_test {
namespace {

// The scenarios as they stand in the source tree.
const std::string kShippedScenarios = std::string(ORIENTD_SOURCE_DIR) + "/vphone/scenarios";

using namespace vphone;

// One Scenario takes all three parses in turn, so the later checks also rely on a parse replacing
// what the one before it stored. If the formation from "one.json" stayed, the device would still
// be in formation 1 at 2.9 seconds in the last block.
TEST(Scenario, EmptyObjectGivesThePhoneDefaults) {
  Scenario s;
  std::string error;
  ASSERT_TRUE(parse_scenario("{}", "dir/empty.json", &s, &error)) << error;
  // The text gives no name, so the name comes from the path: "dir/empty.json" loses its folder and
  // its extension and leaves "empty".
  EXPECT_EQ(s.name, "empty");
  EXPECT_EQ(s.device.accel.name, "st_35de");
  EXPECT_FALSE(s.device.boardFile.has_value());
  EXPECT_EQ(s.device.chip.mounting, board_mounting(""));
  EXPECT_EQ(s.device.accelDelay, 200);
  EXPECT_TRUE(s.activations.empty());
  EXPECT_FALSE(s.console.has_value());
  EXPECT_EQ(s.formation.at(0), 0);
  // With no points at all, a time far past the end of a run still gives formation 0.
  EXPECT_EQ(s.formation.at(1e9), 0);

  // One number: that formation from the start.
  ASSERT_TRUE(parse_scenario(R"({"formation": 1})", "one.json", &s, &error)) << error;
  EXPECT_EQ(s.formation.at(0), 1);
  EXPECT_EQ(s.formation.at(100), 1);
  // Before its first point the device is in formation 0.
  ASSERT_TRUE(parse_scenario(R"({"formation": [[3, 1]]})", "late.json", &s, &error)) << error;
  // The only point is at 3, so 2.9 falls before it and gives 0, while exactly 3 already gives 1.
  EXPECT_EQ(s.formation.at(2.9), 0);
  EXPECT_EQ(s.formation.at(3), 1);
}

// Parses one text that sets fields in each section, then checks the records they land in. An
// expectation that indexes a vector or reads the console or the formation 1 offsets has an ASSERT
// on the size or presence before it, so a failed parse ends the test there instead of reading past
// the end.
TEST(Scenario, EveryFieldReachesItsRecord) {
  // In this raw string a \n stays two characters, and it is the JSON parser that turns it into a
  // line feed. That is why the settings text compares equal to an ordinary literal ending in a
  // real line feed further down.
  const char* text = R"({
    "description": "all", "seed": 9,
    "world": {"fieldMicroTesla": 50, "inclinationDeg": -30, "declinationDeg": 2},
    "device": {"accelerometer": "gs_adix345", "accelNoiseG": 0.01, "accelActive": true, "accelDelay": 55,
               "board": "MSM7X25_K3200.X", "adjustment": [119, "0x86", "0X69"], "countsPerMicroTesla": 1.5,
               "hardOffsetCounts": [1, -2, 3.5], "offsetDriftCountsPerDegC": [0.1, 0, 0], "noiseCounts": 0.7,
               "temperature": [[0, 20], [10, 30]], "formation1": {"hardOffsetCounts": [-7, 8, -9]}},
    "combo": {"countsPerMicroTesla": 2.0, "hardOffsetCounts": [4, 5, 6], "noiseCounts": 2, "dataRateHz": 30},
    "motion": {"vibrationDeg": 0.5, "seed": 4, "segments": [
      {"kind": "hold", "duration": 2, "azimuth": 90, "pitch": 10, "roll": -5},
      {"kind": "turn", "duration": 1, "axis": "y", "rate": 30, "fromPrevious": true},
      {"kind": "wander", "duration": 3, "amplitude": 12}]},
    "formation": [[0, 0], [2.5, 1], [6, 0]],
    "activations": [{"open": 1, "close": 2}, {"open": 3, "close": 5, "opened": false}],
    "keys": [{"time": 1.5, "code": 30, "value": 1}, {"time": 2}],
    "properties": {"ro.runmode": "factory"},
    "console": ["1", {"time": 4, "line": "Q"}],
    "settings": "[MZ3107]\n",
    "startedByInit": true,
    "faults": {"missing": ["/dev/input/event0"], "requests": [{"request": "ACCEL_READ", "errno": "EIO", "from": 2}],
               "accelVanishAt": 7, "accelIsFolder": true, "settingsReadOnly": true, "settingsFolderSyncFails": true,
               "signals": [{"time": 3, "signal": "SIGTERM"}, {"time": 4, "signal": "SIGHUP", "beforeNextWait": true}],
               "hangUpAt": 8, "outputClosedAt": 9,
               "createsMet": [{"path": "/data/misc/magd_set.txt.tmp", "times": 2}, {"path": "/data/misc/x"}]}
  })";
  Scenario s;
  std::string error;
  ASSERT_TRUE(parse_scenario(text, "all.json", &s, &error)) << error;
  EXPECT_EQ(s.seed, 9u);
  EXPECT_EQ(s.world.fieldMicroTesla, 50);
  EXPECT_EQ(s.world.inclinationDeg, -30);
  EXPECT_EQ(s.device.accel.name, "gs_adix345");
  EXPECT_TRUE(s.device.accelActive);
  EXPECT_EQ(s.device.accelDelay, 55);
  // The scenario gives just the board's value, but the record holds the whole text of a board
  // file: the key line, then the value line, each ended by a line feed.
  EXPECT_EQ(*s.device.boardFile, "board_id\nMSM7X25_K3200.X\n");
  // Taken three at a time the entries are (0, 1, 0), (1, 0, 0), (0, 0, -1): x and y change places
  // and z changes sign. The matrix is symmetric, so it reads the same by rows or by columns.
  EXPECT_EQ(board_file_mounting(s.device.boardFile), (std::array<int, 9>{0, 1, 0, 1, 0, 0, 0, 0, -1}));
  // An adjustment byte may be a number or a hex string with either case of prefix: 119 is 0x77,
  // "0x86" is 0x86 and "0X69" is 0x69.
  EXPECT_EQ(s.device.chip.adjustment, (std::array<uint8_t, 3>{0x77, 0x86, 0x69}));
  EXPECT_EQ(s.device.chip.hardOffsetCounts.z, 3.5);
  // Temperature is interpolated between its points: time 5 is halfway from 20 at time 0 to 30 at
  // time 10, which gives 25. The formation, by contrast, changes in steps.
  EXPECT_EQ(s.device.temperature.at(5, 0), 25);
  EXPECT_EQ(s.combo.hardOffsetCounts.y, 5);
  EXPECT_EQ(s.combo.dataRateHz, 30);
  ASSERT_TRUE(s.device.chip.formationOneOffsetCounts.has_value());
  EXPECT_EQ(s.device.chip.formationOneOffsetCounts->z, -9);
  // The formation1 object in the text sets only the offsets, so its mounting must come from the
  // default for that formation.
  EXPECT_EQ(s.device.chip.formationOneMounting, kFormationOneMagMounting);
  ASSERT_EQ(s.motion.segments.size(), 3u);
  EXPECT_EQ(s.motion.segments[0].attitude.azimuth, 90);
  EXPECT_EQ(s.motion.segments[1].kind, MotionKind::Turn);
  EXPECT_EQ(s.motion.segments[1].axis, 'y');
  EXPECT_TRUE(s.motion.segments[1].fromPrevious);
  EXPECT_EQ(s.motion.segments[2].amplitudeDeg, 12);
  // Each formation holds from its time on.
  EXPECT_EQ(s.formation.at(2.4999), 0);
  // A point counts from its own time: 2.4999 is still formation 0, 2.5 is formation 1, and that
  // lasts through 5.9 until the point at 6 sets 0 again.
  EXPECT_EQ(s.formation.at(2.5), 1);
  EXPECT_EQ(s.formation.at(5.9), 1);
  EXPECT_EQ(s.formation.at(6), 0);
  ASSERT_EQ(s.activations.size(), 2u);
  EXPECT_FALSE(s.activations[1].opened);
  ASSERT_EQ(s.keys.size(), 2u);
  EXPECT_EQ(s.keys[1].code, kStopKeyCode);  // the stop key's release unless told otherwise
  EXPECT_EQ(s.keys[1].value, 0);
  EXPECT_EQ(s.properties.at("ro.runmode"), "factory");
  ASSERT_TRUE(s.console.has_value());
  // A console entry is either a plain string or an object with a time and a line. Both forms stand
  // in one list and keep their order, so the second entry is the timed one.
  EXPECT_EQ((*s.console)[1].time, 4);
  EXPECT_EQ(*s.settings, "[MZ3107]\n");
  EXPECT_EQ(s.faults.missing, std::vector<std::string>{"/dev/input/event0"});
  ASSERT_EQ(s.faults.requests.size(), 1u);
  // Requests and errors are written by name in the scenario and stored as numbers: the driver's
  // own request code here, and the errno value of the system the test runs on below.
  EXPECT_EQ(s.faults.requests[0].request, ACCEL_READ);
  EXPECT_EQ(s.faults.requests[0].error, EIO);
  EXPECT_EQ(*s.faults.accelVanishAt, 7);
  EXPECT_TRUE(s.faults.accelIsFolder);
  EXPECT_TRUE(s.faults.settingsReadOnly);
  EXPECT_TRUE(s.faults.settingsFolderSyncFails);
  EXPECT_TRUE(s.startedByInit);
  ASSERT_EQ(s.faults.signals.size(), 2u);
  EXPECT_EQ(s.faults.signals[0].signal, SIGTERM);
  // The first signal leaves beforeNextWait out and must get false; the second sets it.
  EXPECT_FALSE(s.faults.signals[0].beforeNextWait);
  EXPECT_EQ(s.faults.signals[1].time, 4);
  EXPECT_EQ(s.faults.signals[1].signal, SIGHUP);
  EXPECT_TRUE(s.faults.signals[1].beforeNextWait);
  // Any signal a process can catch goes by the C library's name; not SIGKILL.
  EXPECT_EQ(signal_code("SIGQUIT"), SIGQUIT);
  EXPECT_EQ(signal_code("SIGUSR2"), SIGUSR2);
  // 0 means that the name is not accepted, which is unambiguous because no signal has the number
  // 0. The name needs its "SIG" prefix, and the prefix alone is not enough.
  EXPECT_EQ(signal_code("SIGKILL"), 0);
  EXPECT_EQ(signal_code("QUIT"), 0);
  EXPECT_EQ(signal_code("SIG"), 0);
  EXPECT_EQ(*s.faults.hangUpAt, 8);
  EXPECT_EQ(*s.faults.outputClosedAt, 9);
  ASSERT_EQ(s.faults.createsMet.size(), 2u);
  EXPECT_EQ(s.faults.createsMet[0].path, "/data/misc/magd_set.txt.tmp");
  EXPECT_EQ(s.faults.createsMet[0].times, 2);
  EXPECT_FALSE(s.faults.createsMet[1].times.has_value()) << "every time";
}

// Each error names the file, the field and the reason.
TEST(Scenario, ErrorsNameFileFieldAndReason) {
  // A scenario text and the start of the error it must give. The message may stop early, as in the
  // rows that end in "must be between", and then the limits that follow are not pinned down.
  struct Row {
    const char* text;
    const char* message;
  };
  // Fields are joined with dots and array elements counted from 0, so in {"formation": [[1, -1]]}
  // the bad -1 is formation[0][1]. Several rows sit just past a limit: the accelerometer name has
  // 21 characters where 20 are allowed, 0x1FF is 511 and does not fit a byte, and the second comma
  // of the first row is its 12th character. A changed text can therefore need a changed message.
  const Row rows[] = {
      {R"({"seed": 1,,})", "bad.json: not valid JSON: parse error at line 1, column 12"},
      {R"([1, 2])", "bad.json: (top level): expected an object"},
      {R"({"devise": {}})", "bad.json: devise: unknown field"},
      {R"({"device": {"hardOffsetCounts": [1, "x", 3]}})",
       "bad.json: device.hardOffsetCounts[1]: expected a number"},
      {R"({"device": {"hardOffsetCounts": [1, 2]}})",
       "bad.json: device.hardOffsetCounts: expected an array of three numbers"},
      {R"({"device": {"adjustment": ["0x1FF", 0, 0]}})", "bad.json: device.adjustment[0]: expected a byte"},
      {R"({"device": {"accelerometer": "a_name_of_twenty_one_"}})",
       "bad.json: device.accelerometer: longer than 20 bytes"},
      {R"({"device": {"accelActive": [[5, true], [1, false]]}})",
       "bad.json: device.accelActive[1]: times must not decrease"},
      {R"({"device": {"conversionMs": -1}})", "bad.json: device.conversionMs: must be between 0 and 1000"},
      {R"({"device": {"temperature": [[5, 20], [1, 30]]}})",
       "bad.json: device.temperature[1]: times must not decrease"},
      {R"({"device": {"formation1": {"hardOffsetCounts": [1, 2]}}})",
       "bad.json: device.formation1.hardOffsetCounts: expected an array of three numbers"},
      {R"({"device": {"formation1": {"mounting": [1, 0, 0, 0, 1, 0, 0, 0]}}})",
       "bad.json: device.formation1.mounting: expected an array of nine entries"},
      {R"({"device": {"formation1": {"accelMounting": [1, 1, 0, 0, 1, 0, 0, 0, 1]}}})",
       "bad.json: device.formation1.accelMounting: expected one nonzero entry in every row and column"},
      {R"({"device": {"formation1": {"mounting": [2, 0, 0, 0, 1, 0, 0, 0, 1]}}})",
       "bad.json: device.formation1.mounting[0]: must be between -1 and 1"},
      {R"({"device": {"formation1": {"flip": true}}})", "bad.json: device.formation1.flip: unknown field"},
      {R"({"combo": {"dataRateHz": 0}})", "bad.json: combo.dataRateHz: must be between"},
      {R"({"world": {"inclinationDeg": 100}})", "bad.json: world.inclinationDeg: must be between -90 and 90"},
      {R"({"motion": {"segments": [{"kind": "hold", "duration": 1}, {"kind": "spin", "duration": 1}]}})",
       "bad.json: motion.segments[1].kind: unknown kind \"spin\""},
      {R"({"motion": {"segments": [{"kind": "hold"}]}})", "bad.json: motion.segments[0].duration: missing"},
      {R"({"motion": {"segments": [{"kind": "turn", "duration": 1, "axis": "w"}]}})",
       "bad.json: motion.segments[0].axis: expected \"x\", \"y\" or \"z\""},
      {R"({"activations": [{"open": 5, "close": 2}]})", "bad.json: activations[0].close: before its open"},
      {R"({"activations": [{"open": 1, "close": 4}, {"open": 3, "close": 5}]})",
       "bad.json: activations[1].open: before the previous close"},
      {R"({"activations": [{"open": -1, "close": 2}]})", "bad.json: activations[0].open: must be between"},
      {R"({"formation": 2})", "bad.json: formation: must be between 0 and 1"},
      {R"({"formation": [[1, 1], [0.5, 0]]})", "bad.json: formation[1]: times must not decrease"},
      {R"({"formation": [[1, -1]]})", "bad.json: formation[0][1]: must be between 0 and 1"},
      {R"({"formation": [[1, 0.5]]})", "bad.json: formation[0][1]: expected an integer"},
      {R"({"formation": [1, 0]})", "bad.json: formation[0]: expected a [time, formation] pair"},
      {R"({"formation": "flip"})", "bad.json: formation: expected 0, 1 or an array"},
      {R"({"keys": [{"code": 30}]})", "bad.json: keys[0].time: missing"},
      {R"({"keys": [{"time": 1, "value": 1.5}]})", "bad.json: keys[0].value: expected an integer"},
      {R"({"console": [7]})", "bad.json: console[0]: expected an object"},
      {R"({"console": ["a\nb"]})", "bad.json: console[0]: a line must not contain a line feed"},
      {R"({"properties": {"ro.runmode": 1}})", "bad.json: properties.ro.runmode: expected a string"},
      {R"({"faults": {"missing": ["/dev/gps"]}})", "bad.json: faults.missing[0]: not a device of the phone"},
      {R"({"faults": {"requests": [{"request": "COMPASS_FLY"}]}})",
       "bad.json: faults.requests[0].request: unknown request \"COMPASS_FLY\""},
      {R"({"faults": {"requests": [{"request": "ACCEL_READ", "errno": "EWHAT"}]}})",
       "bad.json: faults.requests[0].errno: unknown errno \"EWHAT\""},
      {R"({"faults": {"settingsReadOnly": "yes"}})", "bad.json: faults.settingsReadOnly: expected true or false"},
      {R"({"faults": {"settingsFolderSyncFails": 1}})",
       "bad.json: faults.settingsFolderSyncFails: expected true or false"},
      {R"({"faults": {"signals": [{"time": 1, "signal": "SIGKILL"}]}})",
       "bad.json: faults.signals[0].signal: unknown signal \"SIGKILL\""},
      {R"({"faults": {"signals": [{"signal": "SIGTERM"}]}})", "bad.json: faults.signals[0].time: missing"},
      {R"({"faults": {"signals": [{"time": 2, "signal": "SIGTERM"}, {"time": 1, "signal": "SIGINT"}]}})",
       "bad.json: faults.signals[1].time: times must not decrease"},
      {R"({"faults": {"hangUpAt": "soon"}})", "bad.json: faults.hangUpAt: expected a number"},
      {R"({"faults": {"createsMet": [{"path": "/tmp/x"}]}})",
       "bad.json: faults.createsMet[0].path: not a file of the settings folder"},
      {R"({"faults": {"createsMet": [{"path": "/data/misc/x", "times": 0}]}})",
       "bad.json: faults.createsMet[0].times: must be between 1 and"},
      {R"({"startedByInit": 1})", "bad.json: startedByInit: expected true or false"},
  };
  for (const Row& r : rows) {
    // A new record and a new error string for each row keep a message left by an earlier row from
    // satisfying the check for this one.
    Scenario s;
    std::string error;
    // EXPECT rather than ASSERT lets the loop go on, so one run reports each row that fails.
    EXPECT_FALSE(parse_scenario(r.text, "bad.json", &s, &error)) << r.text;
    // rfind with position 0 can match only at the very start, so this is a prefix test. An error
    // that is empty, or has the message further in, gives npos and fails.
    EXPECT_EQ(error.rfind(r.message, 0), 0u) << "for " << r.text << "\n got: " << error;
  }
}

// A bare name is looked up in the given folder with ".json" added, while a full path is opened as
// it stands.
TEST(Scenario, LoadsByNameFromTheFolderOrByPath) {
  Scenario s;
  std::string error;
  ASSERT_TRUE(load_scenario("default", kShippedScenarios, &s, &error)) << error;
  EXPECT_EQ(s.name, "default");
  EXPECT_FALSE(load_scenario("no-such-scenario", kShippedScenarios, &s, &error));
  // The message starts with the folder, which depends on where the source tree is, so the text is
  // searched for anywhere in it.
  EXPECT_NE(error.find("no-such-scenario.json: cannot read the scenario file"), std::string::npos) << error;
  EXPECT_FALSE(load_scenario("/nonexistent/x.json", kShippedScenarios, &s, &error));
  // Here the error must begin with the path as given, which shows that the folder was not put in
  // front of it.
  EXPECT_EQ(error.rfind("/nonexistent/x.json: cannot read", 0), 0u) << error;
}

// An installed runner has no scenario folder: "default" is built in, and it is
// the shipped file.
TEST(Scenario, DefaultIsBuiltInWhenTheFolderIsMissing) {
  Scenario built_in, shipped;
  std::string error;
  ASSERT_TRUE(load_scenario("default", "/nonexistent-scenario-folder", &built_in, &error)) << error;
  ASSERT_TRUE(load_scenario("default", kShippedScenarios, &shipped, &error)) << error;
  EXPECT_EQ(built_in.name, "default");
  // The two copies are compared by description and by their counts of activations and segments. A
  // change to any of these in the shipped file fails here until the built-in copy agrees.
  EXPECT_EQ(built_in.description, shipped.description);
  EXPECT_EQ(built_in.activations.size(), shipped.activations.size());
  EXPECT_EQ(built_in.motion.segments.size(), shipped.motion.segments.size());
  // The built-in copy answers to its own name: "other" with the same missing folder is still an
  // error.
  EXPECT_FALSE(load_scenario("other", "/nonexistent-scenario-folder", &built_in, &error));
}

// The default scenario is what a plain run shows: the offset must saturate the
// field bytes with the DAC at zero, so that the daemon has to search.
TEST(Scenario, DefaultScenarioNeedsADacSearchAndReopensTheCompass) {
  Scenario s;
  std::string error;
  ASSERT_TRUE(load_scenario("default", kShippedScenarios, &s, &error)) << error;
  const Vec3d& o = s.device.chip.hardOffsetCounts;
  // The size counts and not the sign, so an offset of -150 on an axis passes as 150 does. All
  // three axes have to reach 140.
  for (double v : {o.x, o.y, o.z}) EXPECT_GE(std::fabs(v), 140) << v;
  // With two or more activations the compass is closed and opened again within the run.
  EXPECT_GE(s.activations.size(), 2u);
  // The motion has to last from 60 to 80, both ends included, so adding or lengthening a segment
  // in the default scenario can break this test.
  const double total = motion_duration(s.motion);
  EXPECT_GE(total, 60);
  EXPECT_LE(total, 80);
  bool figure_eight = false;
  // The comparison binds tighter than |=, so the flag turns true at the first figure eight and
  // stays true through the segments after it.
  for (const MotionSegment& seg : s.motion.segments) figure_eight |= seg.kind == MotionKind::FigureEight;
  EXPECT_TRUE(figure_eight);
}

// Finds the files by listing the folder, so a new scenario is covered as soon as it is put there,
// with no list to keep up.
TEST(Scenario, EveryShippedScenarioParses) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kShippedScenarios)) {
    if (entry.path().extension() != ".json") continue;
    ++files;
    Scenario s;
    std::string error;
    EXPECT_TRUE(load_scenario(entry.path().string(), kShippedScenarios, &s, &error)) << error;
  }
  // Without this count a folder that holds no .json file would pass, since the loop would check
  // nothing.
  EXPECT_GT(files, 0);
}

// The chip is mounted for the board the daemon identifies from the same file:
// GIVEN a board file, WHEN the daemon's board identification runs on the phone
// that the scenario describes, THEN its matrix for formation 0 is the chip's
// mounting in the model.
struct BoardFile {
  // A view with its own length, because one text has a NUL inside. A plain C string would end
  // there and lose the value line. The views point at string literals, which live as long as the
  // program.
  std::string_view text;
  const char* why;
};
// GoogleTest finds this through the namespace of BoardFile, so it must stay beside the type. Test
// output then shows the reason for a row and not its contents.
void PrintTo(const BoardFile& b, std::ostream* os) { *os << b.why; }

using namespace std::string_view_literals;
// Each text needs the sv suffix to keep its full length. In "\0x" the octal escape ends before the
// x, so the bytes are a NUL and then an x. The long runs of digits are 49 characters each: in the
// row with the late key, "board_id" starts at offset 49, and shortening the run would move it away
// from the place that row tests.
const BoardFile kBoardFiles[] = {
    {"board_id\nMSM7X25_K3100.V1\n"sv, "K3100"},
    {"board_id\r\nMSM7X25_K3100.V1\r\n"sv, "CR LF line ends: the key line still matches"},
    {"board_id\r\nMSM7X25_K3200\r\n"sv, "CR LF, no \".\" in the value"},
    {"board_id\0x\nMSM7X25_K3200.B\n"sv, "a NUL after the key"},
    {"board_id\n.K3200\n"sv, "a value that starts with \".\": an empty name"},
    {"board_id\nMSM7X25_K3200\n"sv, "no \".\" in the value"},
    {"board_id\nMSM7X25_K32.1\n"sv, "a leading part of a name"},
    {"board_id\nMSM7X25_K3300.1\n"sv, "another board"},
    {"vendor=x\nboard_id\nMSM7X25_K3200.A\n"sv, "the key on a later line"},
    {"board_idx\nMSM7X25_K3200.A\n"sv, "the key is the first 8 characters of a line"},
    {" board_id\nMSM7X25_K3200.A\n"sv, "a blank before the key"},
    {"board_id\n"sv, "no value line"},
    {"vendor\nMSM7X25_K3200.A\n"sv, "no key line"},
    {"vendor\nMSM7X25_K3200.A"sv, "no key line, no final line feed"},
    {""sv, "an empty file"},
    {"0123456789012345678901234567890123456789012345678board_id\nMSM7X25_K3200.A\n"sv, "the key in a later piece"},
    {"board_id\n0123456789012345678901234567890123456789012345678.K3200\n"sv, "a value beyond the line buffer"},
};

// BackendTest supplies Install and scenario_, and the parameter interface supplies the row, so
// each board file gets a test with its own fixture.
class BoardFileMounting : public BackendTest, public ::testing::WithParamInterface<BoardFile> {};

TEST_P(BoardFileMounting, AgreesWithTheDaemonsIdentification) {
  // Built from the view and its length, so the NUL inside one of the texts is copied along with
  // what follows it.
  const std::string text(GetParam().text);
  // Going through dump() escapes the CR, LF and NUL characters, which could not stand raw inside a
  // JSON string.
  Install(nlohmann::json{{"device", {{"boardFile", text}}}}.dump());
  // Makes sure the text came through the JSON unchanged. Otherwise the model and the daemon could
  // agree on a text other than the one in the row.
  ASSERT_EQ(scenario_.device.boardFile, text);
  // The identification leaves its result in boardMatrix, which outlives a single test. It is reset
  // before the run so that an earlier board cannot show through, and again at the end so that this
  // one does not reach later tests.
  reset_board_identification();
  identify_board();
  std::array<int, 9> daemon{};
  // Copied entry by entry into an array of int, the type of the chip's mounting, so that the two
  // can be compared as a whole.
  for (size_t i = 0; i < daemon.size(); ++i) daemon[i] = boardMatrix[i];
  EXPECT_EQ(scenario_.device.chip.mounting, daemon) << GetParam().why;
  reset_board_identification();
}

// No name generator is given, so the tests are numbered by their place in the table. A row put in
// the middle shifts the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Boards, BoardFileMounting, ::testing::ValuesIn(kBoardFiles));

// The table above covers every row of the board table.
TEST(BoardFileMounting, ReachesEveryBoard) {
  // Covers the files that exist; the absent file is passed as std::nullopt in the last check.
  const auto mounting = [](const std::string& file) { return board_file_mounting(file); };
  // The pointer carries no length, so the matrix passed in must have at least nine entries.
  const auto row = [](const int16_t* m) {
    std::array<int, 9> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = m[i];
    return out;
  };
  EXPECT_EQ(mounting("board_id\r\nMSM7X25_K3100.V1\r\n"), row(kBoardMatrixK3100));
  EXPECT_EQ(mounting(std::string("board_id\0x\nMSM7X25_K3200.B\n"sv)), row(kBoardMatrixK3200));
  // The name ends at the first ".", so nothing is left of ".K3200" and the K3200 after the dot
  // plays no part. The result is the K3100 matrix, not the one for other boards.
  EXPECT_EQ(mounting("board_id\n.K3200\n"), row(kBoardMatrixK3100));
  // Without a "." the value does not count as K3200, although it reads like it, and gets the
  // matrix for other boards.
  EXPECT_EQ(mounting("board_id\r\nMSM7X25_K3200\r\n"), row(kBoardMatrixOther));
  // A phone with no board file at all gets that same matrix.
  EXPECT_EQ(board_file_mounting(std::nullopt), row(kBoardMatrixOther));
}

}  // namespace
}  // namespace vphone_test
