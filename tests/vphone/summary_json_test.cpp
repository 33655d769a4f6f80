// --summary-json: the run's result as JSON, which holds every figure of the
// printed summary (a result read back from it prints the same summary, byte
// for byte), with null for what a kind of run does not have.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "runner_harness.h"
#include "vphone/runner/runner_json.h"
#include "vphone/runner/runner_summary.h"

namespace vphone_test {
namespace {

using nlohmann::json;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Kind {
  const char* args;   // the run's options
  bool log;           // with --log FILE
  const char* kind;   // "kind" in the JSON
  const char* nulls;  // the top-level fields that are null, space-separated
};

// The shipped scenarios in every kind of run; the console runs read no input
// (standard input is /dev/null) and save on its end, so that a second run on
// the same root starts from a stored calibration.
const Kind kKinds[] = {
    {"--scenario default", false, "measurement", "note phone recording firstCalibrationS storedCalibration"},
    {"--scenario combo", true, "combo", "note phone recording dacSearches levels storedCalibration"},
    {"--scenario default -- -d", true, "demo",
     "note phone recording dacSearches levels firstCalibrationS errors offset storedCalibration"},
    {"--scenario combo -- -d", false, "combo", "note phone recording dacSearches levels storedCalibration"},
    {"--scenario default -- -s", false, "console",
     "note phone recording reports dacSearches levels firstCalibrationS errors offset"},
    {"--scenario combo -- -s", true, "console",
     "note phone recording reports dacSearches levels firstCalibrationS errors offset"},
    {"--scenario default --duration 3", false, "measurement", "note phone recording firstCalibrationS errors storedCalibration"},
    // A console session that calibrates and saves, on both formations (bench_scenario).
    {"--scenario {bench} -- -s", false, "console",
     "note phone recording reports dacSearches levels firstCalibrationS errors offset"},
};

// The default scenario at the bench console: the calibration run ("h") during
// its figure-eight, the stop key, "Q"; the formation profile selects formation
// 1 later on.
std::string bench_scenario(const Scratch& scratch) {
  std::ifstream in(std::string(ORIENTD_SOURCE_DIR) + "/vphone/scenarios/default.json");
  json s = json::parse(in, nullptr, false);
  s["keys"] = {{{"time", 19}, {"code", 276}, {"value", 0}, {"type", 1}}};
  s["console"] = {"n", "h", "", {{"time", 20}, {"line", "Q"}}};
  s["formation"] = {{0, 0}, {30, 1}};
  return scratch.write("bench.json", s.dump());
}

void PrintTo(const Kind& k, std::ostream* os) { *os << k.args; }

class SummaryJson : public ::testing::TestWithParam<Kind> {};

TEST_P(SummaryJson, PrintsTheSummaryItWasWrittenFrom) {
  Scratch scratch;
  const std::string root = scratch.path("root");
  std::filesystem::create_directory(root);
  std::string options = GetParam().args;
  if (const size_t at = options.find("{bench}"); at != std::string::npos) {
    options.replace(at, 7, bench_scenario(scratch));
  }
  for (int run = 0; run < 2; ++run) {  // the second run starts from the first one's settings file
    const std::string args = "--speed 0 --quiet --root " + root + " --summary " + scratch.path("summary") +
                             " --summary-json " + scratch.path("result.json") + " " + options;
    const Result r = run_vphone(scratch, (GetParam().log ? "--log " + scratch.path("run.log") + " " : "") + args);
    const std::string summary = read_file(scratch.path("summary"));
    const std::string text = read_file(scratch.path("result.json"));
    ASSERT_FALSE(summary.empty()) << r.err;
    const json j = json::parse(text, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << text;
    EXPECT_EQ(j["schema"], 1);
    EXPECT_EQ(j["kind"], GetParam().kind);
    EXPECT_EQ(j["exitStatus"], r.status);
    std::istringstream listed(GetParam().nulls);
    std::set<std::string> nulls;
    for (std::string field; listed >> field;) nulls.insert(field);
    for (const auto& [field, value] : j.items()) EXPECT_EQ(value.is_null(), nulls.count(field) == 1) << field;

    vphone::RunResult back;
    std::string error;
    ASSERT_TRUE(vphone::read_run_result_json(text, &back, &error)) << error << "\n" << text;
    EXPECT_EQ(vphone::format_run_summary(back), summary) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(ShippedScenarios, SummaryJson, ::testing::ValuesIn(kKinds));

// A file that cannot be written is one of the runner's outputs: status 74 and
// its message; one that cannot be created stops the run before it starts
// (status 73).
TEST(SummaryJsonFile, ThatCannotBeWrittenEndsTheRunWithStatus74) {
  Scratch scratch;
  Result r = run_vphone(scratch, "--speed 0 --quiet --duration 2 --summary-json /dev/full");
  EXPECT_EQ(r.status, 74);
  EXPECT_NE(r.err.find("orientd-vphone: --summary-json /dev/full: cannot write: No space left on device"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("== orientd-vphone summary"), std::string::npos) << r.out;

  r = run_vphone(scratch, "--speed 0 --quiet --duration 2 --summary-json " + scratch.path("none/result.json"));
  EXPECT_EQ(r.status, 73);
  EXPECT_NE(r.err.find("--summary-json " + scratch.path("none/result.json") + ": No such file or directory"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("== orientd-vphone summary"), std::string::npos) << r.out;

  r = run_vphone(scratch, "--speed 0 --summary-json --quiet");
  EXPECT_EQ(r.status, 64);
  EXPECT_NE(r.err.find("--summary-json: expected a value, not the option --quiet"), std::string::npos) << r.err;
}

// What the reader takes is what the writer writes, and nothing else.
TEST(SummaryJsonReader, RefusesWhatIsNoRunResult) {
  vphone::RunResult r;
  std::string error;
  EXPECT_FALSE(vphone::read_run_result_json("not json", &r, &error));
  EXPECT_FALSE(vphone::read_run_result_json(R"({"schema": 2})", &r, &error));
  EXPECT_EQ(error, "an unknown schema");
  EXPECT_FALSE(vphone::read_run_result_json(
      R"({"schema": 1, "scenario": "x", "kind": "sideways", "combo": false, "endS": 1, "status": 0})", &r, &error));
  EXPECT_EQ(error, "\"kind\": unknown");
  EXPECT_FALSE(vphone::read_run_result_json(
      R"({"schema": 1, "scenario": "x", "kind": "demo", "combo": false, "endS": 1, "status": 0, "reports": 3})", &r,
      &error));
  EXPECT_EQ(error, "missing \"count\"");
}

}  // namespace
}  // namespace vphone_test
