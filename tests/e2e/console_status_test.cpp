// The exit status a factory station reads after a console session: the last
// factory test's verdict after "Q" (4 when it failed), and which status wins
// when several apply (2 over 3 over 4).
#include <string>

#include "e2e/console_transcript.h"
#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

constexpr int kStatusTestFailed = 4;

struct StatusCase {
  const char* name;
  Json console;
  Json patch;  // merged into the scenario
  const char* verdicts;  // the tests' verdicts in order: P passed, F failed
  int status;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

// The chip at 45 C reads a temperature byte below the test's 120..152; at
// 25 C within. Each profile holds its first value until 4 s, then the second.
Json temperatures(double first, double then) {
  return {{"device", {{"temperature", Json::array({{0, first}, {4, first}, {4.5, then}})}}}};
}
const Json kStatusNeverSet = {{"faults", {{"statusStaysZero", true}}}};

// clang-format off
const StatusCase kCases[] = {
    {"test_at_start_fails", {"y", "", "q"}, kStatusNeverSet, "F", kStatusTestFailed},
    {"the_last_test_passes", {"y", "", console_line(5, "T"), "", "q"}, temperatures(45, 25), "FP", kStatusQuit},
    {"the_last_test_fails", {"y", "", console_line(5, "t"), "", "q"}, temperatures(25, 45), "PF", kStatusTestFailed},
    {"a_failed_test_and_the_input_ends", {"y", "", "1"}, kStatusNeverSet, "F", kStatusInputEnded},
    {"a_failed_test_and_a_failed_save", {"y", "", "q"},
     {{"faults", {{"statusStaysZero", true}, {"settingsReadOnly", true}}}}, "F", kStatusNotSaved},
};
// clang-format on

class ConsoleStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ConsoleStatus, CarriesTheVerdict) {
  const StatusCase& c = GetParam();
  TempFolder folder;
  Json s = scenario(Json::array({hold(10, 30)}), Json::array());
  s["console"] = c.console;
  s.merge_patch(c.patch);
  PhoneOptions options;
  options.daemonArgs = {"-s"};
  options.lockFile = true;  // as the service leaves it (a read-only folder keeps it)
  // A measurement ("1") ends on the stop key.
  if (c.status == kStatusInputEnded) s["keys"] = Json::array({{{"time", 6}, {"code", 276}, {"value", 0}}});
  const PhoneRun run = run_phone(folder, s, options);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, c.status));
  std::string verdicts;
  const std::string& out = run.process.out;
  for (size_t at = out.find("Factory shipment test was "); at != std::string::npos;
       at = out.find("Factory shipment test was ", at + 1)) {
    verdicts += out.compare(at, 33, "Factory shipment test was passed.") == 0 ? "P" : "F";
  }
  EXPECT_EQ(verdicts, c.verdicts);
}

INSTANTIATE_TEST_SUITE_P(Sessions, ConsoleStatus, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
