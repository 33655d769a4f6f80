// An accelerometer that starts failing is heard: one log line when it starts
// (with the errno), one when it works again, not one per sample, on both
// sensor paths; the daemon runs on as before.
#include <string>
#include <vector>

#include "e2e/combo_phone.h"
#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

const std::string kVanished = "orientd: accelerometer failing: No such device (errno 19)\n";
const std::string kFailing = "orientd: accelerometer failing: Input/output error (errno 5)\n";
const std::string kBack = "orientd: accelerometer working again\n";

struct AccelFailureCase {
  const char* name;
  bool combo;
  Json faults;
  std::vector<std::string> logged;  // the daemon's accelerometer lines, in order
};
void PrintTo(const AccelFailureCase& c, std::ostream* os) { *os << c.name; }

const Json kReadsFailFor2To3 = {
    {"requests", Json::array({{{"request", "ACCEL_READ"}, {"errno", "EIO"}, {"from", 2}, {"until", 3}}})}};

const AccelFailureCase kCases[] = {
    // Gone at 1.5 s: its reads fail, and the second activation's reopen too.
    {"vanishes", false, {{"accelVanishAt", 1.5}}, {kVanished}},
    // Gone between the activations: the reopen is the first to fail.
    {"vanishes_while_closed", false, {{"accelVanishAt", 3.8}}, {kVanished}},
    {"reads_fail_for_a_while", false, kReadsFailFor2To3, {kFailing, kBack}},
    {"combo_vanishes", true, {{"accelVanishAt", 1.5}}, {kVanished}},
    {"combo_reads_fail_for_a_while", true, kReadsFailFor2To3, {kFailing, kBack}},
};

class AccelFailure : public ::testing::TestWithParam<AccelFailureCase> {};

TEST_P(AccelFailure, IsLoggedOnceAtEachChange) {
  const AccelFailureCase& c = GetParam();
  TempFolder folder;
  const Json segments = Json::array({hold(6, 45, 10, 5)});
  const Json activations = Json::array({activation(0.5, 3.55), activation(4.0, 5.05)});
  Json s = c.combo ? combo::phone(segments, activations) : scenario(segments, activations);
  if (c.combo) s["settings"] = combo::offsets_file(70, -55, 40);
  s["faults"] = c.faults;
  const PhoneRun run = run_phone(folder, s);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));
  std::vector<std::string> accel;
  for (const std::string& m : run.log) {
    if (m.find("accelerometer") != std::string::npos) accel.push_back(m);
  }
  EXPECT_EQ(accel, c.logged);
  EXPECT_GE(run.events("report").size(), 30u) << "reports go on";
}

INSTANTIATE_TEST_SUITE_P(Paths, AccelFailure, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AccelFailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
