// Opening and releasing the accelerometer through its driver.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "device/accel.h"
#include "device/phone_fixture.h"
#include "device/process_state.h"
#include "vphone/phone/backend.h"

namespace {

using daemon_test::PhoneTest;

// Opens, reads and releases the accelerometer against an installed scenario, and judges the result
// by accelFd, the driver's delay value and the traced requests. Install comes before open_accel,
// and CaptureTrace goes just ahead of the calls whose events are counted.
struct OpenCase {
  const char* scenario;
  size_t setDelays;  // ACCEL_SET_DELAY requests at open
  const char* why;
};

// Names the case in test listings.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.why; }

const OpenCase kOpenCases[] = {
    {R"({"device": {"accelDelay": 100}})", 0, "already at 100: left alone"},
    {R"({"device": {"accelDelay": 200}})", 1, "any other value is set to 100"},
    {R"({"device": {"accelDelay": 0}})", 1, "zero too"},
};

class AccelOpenTest : public PhoneTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(AccelOpenTest, SetsTheDelayValueOnlyWhenNeeded) {
  const OpenCase& c = GetParam();
  Install(c.scenario);
  CaptureTrace();
  ASSERT_EQ(open_accel(), 1) << c.why;
  EXPECT_GE(accelFd, 0) << c.why;
  // The final value is 100 in every row, so only the request count tells a delay left alone from
  // one written again.
  EXPECT_EQ(Events("accel-set-delay").size(), c.setDelays) << c.why;
  EXPECT_EQ(vphone::accel_delay_value(), 100) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Delays, AccelOpenTest, ::testing::ValuesIn(kOpenCases));

TEST_F(PhoneTest, OpenFailsWithoutTheDevice) {
  Install(R"({"faults": {"missing": ["/dev/accel"]}})");
  EXPECT_EQ(open_accel(), 0);
  EXPECT_EQ(accelFd, -1);
}

TEST_F(PhoneTest, ReleaseKeepsAnActiveAccelerometerOpen) {
  Install(R"({"device": {"accelActive": true}})");
  ASSERT_EQ(open_accel(), 1);
  // Kept to show that release leaves the very same descriptor in place, not merely some open one.
  const int fd = accelFd;
  release_accel();
  EXPECT_EQ(accelFd, fd);
  // An accelerometer still in use is slowed from the 100 set at open to 1000 instead of being
  // closed.
  EXPECT_EQ(vphone::accel_delay_value(), 1000);
  // The next activation opens it afresh without leaking the kept descriptor.
  CaptureTrace();
  ASSERT_EQ(open_accel(), 1);
  // The trace began after the release, so this one close is the kept descriptor's, made by
  // open_accel itself.
  EXPECT_EQ(Events("close /dev/accel").size(), 1u);
}

TEST_F(PhoneTest, ReleaseClosesAnInactiveAccelerometer) {
  Install(R"({"device": {"accelActive": false}})");
  ASSERT_EQ(open_accel(), 1);
  CaptureTrace();
  release_accel();
  EXPECT_EQ(accelFd, -1);
  EXPECT_EQ(Events("close /dev/accel").size(), 1u);
  // The value from the open stays: the change to 1000 belongs to the active case.
  EXPECT_EQ(vphone::accel_delay_value(), 100);
}

TEST_F(PhoneTest, ReadingOfAFlatPhoneIsOneGDown) {
  // Without noise the reading can be compared exactly.
  Install(R"({"device": {"accelNoiseG": 0}})");
  ASSERT_EQ(open_accel(), 1);
  int16_t v[3];
  read_accel(v);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 0);
  // One g is 128 counts, and 128 * 5.625 = 720 library units; z is negative with the screen up.
  EXPECT_EQ(v[2], -720);
}

}  // namespace
