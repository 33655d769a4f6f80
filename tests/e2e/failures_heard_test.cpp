// Failures a bring-up engineer must hear of: a compass driver whose requests
// fail (one log line when a request first fails, one when it works again), a
// wait that answers EINTR with no signal (a pause, not a busy loop), a worker
// thread that cannot be started (logged, tried again at the next open), and a
// combined chip whose reads fail (no heading computed from zeros).
#include <algorithm>
#include <string>
#include <vector>

#include "e2e/combo_phone.h"
#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

Json request_fault(const char* request, const char* error, double from, double until) {
  return {{"request", request}, {"errno", error}, {"from", from}, {"until", until}};
}

size_t count_of(const std::vector<std::string>& log, const std::string& text) {
  return static_cast<size_t>(std::count_if(log.begin(), log.end(),
                                           [&](const std::string& m) { return m.find(text) != std::string::npos; }));
}

struct HeardCase {
  const char* name;
  bool combo;
  Json faults;
  std::vector<std::string> logged;  // each exactly once
  double firstReportAfter;          // no report before this scenario time
};
void PrintTo(const HeardCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const HeardCase kCases[] = {
    {"register_reads_fail", false,
     {{"requests", Json::array({request_fault("COMPASS_READ", "EIO", 0, 5)})}},
     {"orientd: the compass driver's COMPASS_READ request fails (Input/output error)\n",
      "orientd: the compass driver's COMPASS_READ request works again\n"}, 0},
    {"reports_refused", false,
     {{"requests", Json::array({request_fault("COMPASS_SET_ORIENTATION", "EINVAL", 0, 5)})}},
     {"orientd: the compass driver's COMPASS_SET_ORIENTATION request fails (Invalid argument)\n",
      "orientd: the compass driver's COMPASS_SET_ORIENTATION request works again\n"}, 5},
    {"wait_for_the_open_fails", false,
     {{"requests", Json::array({request_fault("COMPASS_WAIT_OPEN", "EIO", 0, 5)})}},
     {"orientd: the compass driver's COMPASS_WAIT_OPEN request fails (Input/output error)\n",
      "orientd: the compass driver's COMPASS_WAIT_OPEN request works again\n"}, 5},
    {"wait_answers_eintr_without_a_signal", false,
     {{"requests", Json::array({request_fault("COMPASS_WAIT_OPEN", "EINTR", 0, 5)})}},
     {"orientd: the compass driver's wait answers EINTR again and again without a signal: it is tried again once "
      "a second\n"}, 5},
    {"worker_cannot_start", false,
     {{"threadsRefused", {{"from", 0.5}, {"until", 1.5}}}},
     {"orientd: cannot start the worker of this activation (Resource temporarily unavailable): nothing is measured "
      "until the compass is opened again\n"}, 3},
    {"combined_chip_reads_fail", true,
     {{"requests", Json::array({request_fault("COMPASS_READ", "EIO", 0, 5)})}},
     {"orientd: the compass driver's COMPASS_READ request fails (Input/output error)\n",
      "orientd: the compass driver's COMPASS_READ request works again\n"}, 5},
};
// clang-format on

class FailuresHeard : public ::testing::TestWithParam<HeardCase> {};

// GIVEN the fault, and the compass opened at 1 s (closed at 2 s) and at 3 s
// THEN each line is logged once, no report carries what a failure gave, and
// the daemon measures once the fault has gone.
TEST_P(FailuresHeard, LoggedOnceAndNoReportFromAFailure) {
  const HeardCase& c = GetParam();
  TempFolder folder;
  const Json segments = Json::array({hold(12, 30)});
  const Json activations = Json::array({activation(1, 2), activation(3, 10)});
  Json s = c.combo ? combo::phone(segments, activations) : scenario(segments, activations);
  if (c.combo) s["settings"] = combo::offsets_file(20, -30, 40);  // no start-up calibration
  s["faults"] = c.faults;
  const PhoneRun run = run_phone(folder, s);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0)) << "no busy loop: the run ends at the scenario's end";
  for (const std::string& line : c.logged) EXPECT_EQ(count_of(run.log, line), 1u) << line;
  ASSERT_FALSE(run.record.empty()) << "the daemon measures once the fault has gone";
  EXPECT_GE(run.record.front().time, seconds(c.firstReportAfter));
}

INSTANTIATE_TEST_SUITE_P(Cases, FailuresHeard, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HeardCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
