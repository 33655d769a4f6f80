// The key device: native input events, delivered without blocking once their
// scenario time has come.
#include <fcntl.h>
#include <linux/input.h>

#include <cerrno>
#include <vector>

#include "backend_harness.h"
#include "platform/driver_codes.h"
#include "platform/platform.h"

namespace vphone_test {
namespace {

using namespace vphone;

class InputDevice : public BackendTest {
 protected:
  // Reads whatever is pending into a buffer with room for four events.
  std::vector<input_event> ReadPending(int fd, ssize_t* rc) {
    input_event buf[4] = {};
    *rc = platform_read(fd, buf, sizeof buf);
    std::vector<input_event> out;
    if (*rc > 0) out.assign(buf, buf + *rc / static_cast<ssize_t>(sizeof(input_event)));
    return out;
  }
};

TEST_F(InputDevice, EventsArriveAsNativeRecordsWithoutBlocking) {
  Install(R"({"keys": [{"time": 0.5, "code": 276, "value": 1},
                       {"time": 0.5, "code": 30, "value": 0},
                       {"time": 0.75, "code": 276, "value": 0},
                       {"time": 0.75, "type": 0, "code": 0, "value": 0}]})");
  DaemonThread daemon;
  const int fd = platform_open("/dev/input/event0", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);

  ssize_t rc = 0;
  errno = 0;
  EXPECT_TRUE(ReadPending(fd, &rc).empty());
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(scenario_seconds(), 0.0);  // did not wait for the first event

  platform_usleep(600000);
  std::vector<input_event> got = ReadPending(fd, &rc);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(rc, static_cast<ssize_t>(2 * sizeof(input_event)));
  EXPECT_EQ(got[0].type, EV_KEY);
  EXPECT_EQ(got[0].code, kStopKeyCode);
  EXPECT_EQ(got[0].value, 1);
  EXPECT_EQ(got[0].time.tv_sec, 0);
  EXPECT_EQ(got[0].time.tv_usec, 500000);
  EXPECT_EQ(got[1].code, 30);
  EXPECT_EQ(got[1].value, 0);
  EXPECT_TRUE(ReadPending(fd, &rc).empty());  // each event is delivered once
  EXPECT_EQ(rc, -1);

  platform_usleep(400000);
  got = ReadPending(fd, &rc);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].code, kStopKeyCode);
  EXPECT_EQ(got[0].value, 0);
  EXPECT_EQ(got[1].type, EV_SYN);
  platform_close(fd);
}

TEST_F(InputDevice, ReadsOneEventAtATimeIntoAnEventSizedBuffer) {
  Install(R"({"keys": [{"time": 0, "value": 1}, {"time": 0, "value": 0}]})");
  const int fd = platform_open("/dev/input/event0", O_RDONLY | O_NONBLOCK);
  input_event e{};
  ASSERT_EQ(platform_read(fd, &e, sizeof e), static_cast<ssize_t>(sizeof e));
  EXPECT_EQ(e.value, 1);
  ASSERT_EQ(platform_read(fd, &e, sizeof e), static_cast<ssize_t>(sizeof e));
  EXPECT_EQ(e.value, 0);
  // A buffer too small for one whole event is refused, as by the kernel.
  char small[sizeof(input_event) - 1];
  errno = 0;
  EXPECT_EQ(platform_read(fd, small, sizeof small), -1);
  EXPECT_EQ(errno, EINVAL);
  platform_close(fd);
}

// Ctrl-C in a console run queues a release of the stop key at the current
// time, ahead of events still to come.
TEST_F(InputDevice, QueuedReleaseIsDeliveredAtOnce) {
  Install(R"({"keys": [{"time": 5, "code": 30, "value": 0}]})");
  const int fd = platform_open("/dev/input/event0", O_RDONLY | O_NONBLOCK);
  platform_usleep(1000000);
  queue_input_event(EV_KEY, kStopKeyCode, 0);
  input_event e{};
  ASSERT_EQ(platform_read(fd, &e, sizeof e), static_cast<ssize_t>(sizeof e));
  EXPECT_EQ(e.code, kStopKeyCode);
  EXPECT_EQ(e.value, 0);
  EXPECT_EQ(e.time.tv_sec, 1);
  EXPECT_EQ(platform_read(fd, &e, sizeof e), -1);
  platform_close(fd);
}

}  // namespace
}  // namespace vphone_test
