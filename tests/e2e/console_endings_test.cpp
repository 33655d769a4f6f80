// How the bench console ends before "Q": a terminal that hangs up, an output
// whose reader goes away, SIGTERM, SIGINT. Each leaves the action in progress,
// saves what the session learned (here an accelerometer calibration), says in
// one line why it ended and ends with status 3.
#include <cstdlib>
#include <string>

#include "e2e/console_transcript.h"
#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

struct ConsoleEnding {
  const char* name;
  Json faults;
  bool measuring;     // a continuous measurement ("1", no stop key) runs when the ending comes
  const char* line;   // the console's line about it
  bool onStderr;      // that line goes to standard error (standard output is what failed)
};
void PrintTo(const ConsoleEnding& c, std::ostream* os) { *os << c.name; }

Json signal_at(double time, const char* name) { return {{"signals", Json::array({{{"time", time}, {"signal", name}}})}}; }

// clang-format off
const ConsoleEnding kCases[] = {
    {"hang_up", {{"hangUpAt", 30}}, false, "The terminal hung up before Q.\n", false},
    {"hang_up_while_measuring", {{"hangUpAt", 30}}, true, "The terminal hung up before Q.\n", false},
    {"sigterm", signal_at(30, "SIGTERM"), false, "SIGTERM ended the console before Q.\n", false},
    {"sigterm_while_measuring", signal_at(30, "SIGTERM"), true, "SIGTERM ended the console before Q.\n", false},
    {"sigint", signal_at(30, "SIGINT"), false, "SIGINT ended the console before Q.\n", false},
    {"output_closed_while_measuring", {{"outputClosedAt", 30}}, true,
     "orientd -s: standard output failed before Q: Broken pipe\n", true},
};
// clang-format on

class ConsoleEndingTest : public ::testing::TestWithParam<ConsoleEnding> {};

TEST_P(ConsoleEndingTest, SavesSaysWhyAndEndsWithThree) {
  const ConsoleEnding& c = GetParam();
  TempFolder folder;
  // The bench session of the README: no factory test, the accelerometer
  // calibration in three holds; then the menu waits for "Q" until 60 s, or a
  // measurement runs that no key stops.
  Json s = scenario(Json::array({hold(10, 30), hold(5, 30, 90, 0), hold(5, 30, 0, 90), hold(100, 30)}),
                    Json::array());
  s["device"]["hardOffsetCounts"] = {160, -185, 145};
  s["console"] = Json::array({"n", "2", console_line(8, ""), console_line(12, ""), console_line(17, "")});
  if (c.measuring) s["console"].push_back(console_line(18, "1"));
  s["console"].push_back(console_line(60, "Q"));
  s["faults"] = c.faults;
  PhoneOptions options;
  options.daemonArgs = {"-s"};
  const PhoneRun run = run_phone(folder, s, options);
  SCOPED_TRACE(run.context());

  ASSERT_TRUE(ended_with(run.process, kStatusInputEnded));
  const std::string& where = c.onStderr ? run.process.err : run.process.out;
  EXPECT_NE(where.find(c.line), std::string::npos);
  if (!c.onStderr) {
    // The line, the good-bye without waiting for ENTER, nothing after.
    const std::string tail = std::string(c.line) + kGoodBye;
    ASSERT_GE(run.process.out.size(), tail.size());
    EXPECT_EQ(run.process.out.substr(run.process.out.size() - tail.size()), tail);
  } else {
    EXPECT_NE(run.process.err.find("orientd-vphone: standard output: cannot write: Broken pipe\n"), std::string::npos);
  }
  ASSERT_TRUE(run.trace.back().time < seconds(31)) << "the console ended then, not at the scenario's end";

  // The accelerometer calibration of the session was saved: about 2880 per g.
  ASSERT_TRUE(run.settings.has_value());
  for (const char* key : {"AS.x", "AS.y", "AS.z"}) {
    EXPECT_NEAR(std::atoi(settings_value(*run.settings, key).c_str()), 2880, 60) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, ConsoleEndingTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConsoleEnding>& info) { return info.param.name; });

// GIVEN a console whose driver answers EINTR to a register transfer made after
// a signal's handler ran on the thread (a driver's interruptible wait), and
// SIGTERM during the factory shipment test at start (the relay sends it to the
// main thread again and again until the console looks)
// THEN no row is printed from a lost transfer, the test stops at its next row
// without a verdict, and the console ends as at any SIGTERM, with nothing
// saved (the stored calibration was not loaded yet).
TEST(ConsoleEndingFactoryTest, SigtermStopsItWithoutAVerdict) {
  TempFolder folder;
  Json s = scenario(Json::array({hold(60, 30)}), Json::array());
  s["console"] = Json::array({"y", "", console_line(50, "Q")});
  s["faults"] = {{"signalledTransfersInterrupted", true},
                 {"signals", Json::array({{{"time", 0.1}, {"signal", "SIGTERM"}}})}};
  PhoneOptions options;
  options.daemonArgs = {"-s"};
  const PhoneRun run = run_phone(folder, s, options);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, kStatusInputEnded));
  const std::string& out = run.process.out;
  EXPECT_EQ(out.find("Factory shipment test was"), std::string::npos) << "no verdict";
  EXPECT_NE(out.find(" 1-12  RST_ST"), std::string::npos) << "the test had begun";
  EXPECT_EQ(out.find("      F     "), std::string::npos) << "no row failed from a lost transfer";
  const std::string tail = std::string("SIGTERM ended the console before Q.\n") + kGoodBye;
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_FALSE(run.settings.has_value()) << "nothing loaded, nothing saved";
  EXPECT_LT(run.trace.back().time, seconds(1));
}

}  // namespace
}  // namespace e2e
