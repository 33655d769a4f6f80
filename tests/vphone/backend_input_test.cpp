// The key device: native input events, delivered once their scenario time has
// come to the descriptors open then; reads block only without O_NONBLOCK.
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

// Each open descriptor gets every event that happens while it is open, and
// nothing from before its open; events while none is open reach nobody. Each
// case is a sequence of opens, closes and reads at scenario times; a read
// lists the codes it gets.
TEST_F(InputDevice, EventsReachTheDescriptorsOpenWhenTheyHappen) {
  struct Step {
    double at;
    char what;  // 'o' open descriptor slot, 'x' close it, 'r' read it
    int slot;
    std::vector<int> codes = {};  // 'r': the codes read, in order
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Events: code 1 at 0.1 s, 2 at 0.3 s, 3 at 0.5 s, 4 at 0.7 s.
  const Case cases[] = {
      {"opened before every event", {{0, 'o', 0}, {1, 'r', 0, {1, 2, 3, 4}}}},
      {"events before the open are not delivered", {{0.4, 'o', 0}, {1, 'r', 0, {3, 4}}}},
      {"an event at the instant of the open is", {{0.3, 'o', 0}, {1, 'r', 0, {2, 3, 4}}}},
      {"events while closed are dropped",
       {{0, 'o', 0}, {0.2, 'r', 0, {1}}, {0.2, 'x', 0}, {0.6, 'o', 0}, {1, 'r', 0, {4}}}},
      {"each open descriptor gets each event",
       {{0, 'o', 0}, {0.2, 'o', 1}, {0.4, 'r', 0, {1, 2}}, {0.6, 'x', 0}, {1, 'r', 1, {2, 3, 4}}}},
      {"unread events go with the close", {{0, 'o', 0}, {0.6, 'x', 0}, {0.6, 'o', 1}, {1, 'r', 1, {4}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install(R"({"keys": [{"time": 0.1, "code": 1}, {"time": 0.3, "code": 2},
                         {"time": 0.5, "code": 3}, {"time": 0.7, "code": 4}]})");
    {
      DaemonThread daemon;
      int fds[2] = {-1, -1};
      for (const Step& step : c.steps) {
        const double now = scenario_seconds();
        if (step.at > now) platform_usleep(static_cast<uint32_t>((step.at - now) * 1e6 + 0.5));
        int& fd = fds[step.slot];
        if (step.what == 'o') {
          fd = platform_open("/dev/input/event0", O_RDONLY | O_NONBLOCK);
          ASSERT_GE(fd, 0);
        } else if (step.what == 'x') {
          platform_close(fd);
          fd = -1;
        } else {
          std::vector<int> codes;
          ssize_t rc = 0;
          for (const input_event& e : ReadPending(fd, &rc)) codes.push_back(e.code);
          EXPECT_EQ(codes, step.codes) << "read at " << step.at << " s";
        }
      }
      for (int fd : fds) {
        if (fd >= 0) platform_close(fd);
      }
    }
    ASSERT_TRUE(reset_backend());
  }
}

// Without O_NONBLOCK a read waits in scenario time for the descriptor's next
// event; with none to come it waits until the scenario ends, and the run still
// ends at its duration.
TEST_F(InputDevice, ReadWithoutNonBlockWaitsInScenarioTime) {
  InstallOptions options;
  options.durationS = 3;
  Install(R"({"keys": [{"time": 0.5, "code": 1}, {"time": 1.25, "code": 2}]})", options);
  DaemonThread daemon;
  const int fd = platform_open("/dev/input/event0", O_RDONLY);
  input_event e{};
  ASSERT_EQ(platform_read(fd, &e, sizeof e), static_cast<ssize_t>(sizeof e));
  EXPECT_EQ(e.code, 1);
  EXPECT_EQ(scenario_seconds(), 0.5);
  ASSERT_EQ(platform_read(fd, &e, sizeof e), static_cast<ssize_t>(sizeof e));
  EXPECT_EQ(e.code, 2);
  EXPECT_EQ(scenario_seconds(), 1.25);
  errno = 0;
  EXPECT_EQ(platform_read(fd, &e, sizeof e), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_TRUE(scenario_ended());
  EXPECT_EQ(scenario_seconds(), 3.0);
  platform_close(fd);
}

TEST_F(InputDevice, WriteOnlyDescriptorCannotRead) {
  Install(R"({"keys": [{"time": 0, "code": 1}]})");
  const int fd = platform_open("/dev/input/event0", O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  input_event e{};
  errno = 0;
  EXPECT_EQ(platform_read(fd, &e, sizeof e), -1);
  EXPECT_EQ(errno, EBADF);
  platform_close(fd);
}

}  // namespace
}  // namespace vphone_test
