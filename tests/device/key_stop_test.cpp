// The stop check of a measurement run: the daemon's stop flag, and in console
// mode the key releases read from the input device. Most cases write events
// into a non-blocking pipe that stands in for the open device, in the kernel's
// own struct input_event layout; the last ones open the virtual phone's device.
#include "device/key_stop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <initializer_list>
#include <vector>

#include "device/process_state.h"
#include "platform/platform.h"
#include "vphone/backend_harness.h"

namespace {

struct Event {
  uint16_t type;
  uint16_t code;
  int32_t value;
};

constexpr int32_t kRelease = 0;
constexpr int32_t kPress = 1;
constexpr int32_t kRepeat = 2;

class KeyStop : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_console_mode_ = consoleMode;
    saved_key_fd_ = keyFd;
    ASSERT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
  }
  void TearDown() override {
    if (keyFd == fds_[0]) keyFd = saved_key_fd_;
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
    consoleMode = saved_console_mode_;
    stopRequested = 0;
  }

  // The pipe's read end stands as the open device.
  void use_pipe_as_device() {
    consoleMode = 1;
    keyFd = fds_[0];
  }
  void queue(std::initializer_list<Event> events) {
    for (const Event& e : events) {
      input_event raw{};
      raw.time.tv_sec = 1234;
      raw.time.tv_usec = 5678;
      raw.type = e.type;
      raw.code = e.code;
      raw.value = e.value;
      ASSERT_EQ(write(fds_[1], &raw, sizeof raw), static_cast<ssize_t>(sizeof raw));
    }
  }

  int fds_[2] = {-1, -1};
  int saved_console_mode_ = 0;
  int saved_key_fd_ = kNotOpen;
};

TEST_F(KeyStop, NothingPendingAnswersZeroAtOnce) {
  use_pipe_as_device();
  EXPECT_EQ(poll_key_release(), 0);
  EXPECT_EQ(should_stop(), 0);
}

struct SequenceCase {
  const char* name;
  std::vector<Event> events;
  std::vector<int> answers;  // of successive checks
};

TEST_F(KeyStop, AnswersOfSuccessiveChecks) {
  const SequenceCase cases[] = {
      {"press alone", {{EV_KEY, kStopKeyCode, kPress}}, {0, 0}},
      {"press then release", {{EV_KEY, kStopKeyCode, kPress}, {EV_KEY, kStopKeyCode, kRelease}}, {1, 0}},
      {"repeats ignored",
       {{EV_KEY, kStopKeyCode, kPress}, {EV_KEY, kStopKeyCode, kRepeat}, {EV_KEY, kStopKeyCode, kRepeat},
        {EV_SYN, SYN_REPORT, 0}, {EV_KEY, kStopKeyCode, kRelease}},
       {1, 0}},
      // Each check ends at the first release it reads.
      {"other key first",
       {{EV_KEY, KEY_A, kPress}, {EV_KEY, KEY_A, kRelease}, {EV_KEY, kStopKeyCode, kRelease}},
       {KEY_A, 1, 0}},
      {"two other keys", {{EV_KEY, KEY_VOLUMEUP, kRelease}, {EV_KEY, KEY_POWER, kRelease}},
       {KEY_VOLUMEUP, KEY_POWER, 0}},
      // A key whose code is 1 answers 1 as well, and so stops too.
      {"escape", {{EV_KEY, KEY_ESC, kRelease}}, {1, 0}},
      {"not key events",
       {{EV_SYN, kStopKeyCode, 0}, {EV_REL, kStopKeyCode, 0}, {EV_ABS, kStopKeyCode, 0}, {EV_MSC, kStopKeyCode, 0}},
       {0}},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    use_pipe_as_device();
    for (const Event& e : c.events) queue({e});
    std::vector<int> answers;
    for (size_t i = 0; i < c.answers.size(); ++i) answers.push_back(should_stop());
    EXPECT_EQ(answers, c.answers);
  }
}

TEST_F(KeyStop, DaemonAnswersFromStopFlagWithoutTouchingTheDevice) {
  consoleMode = 0;
  keyFd = kNotOpen;
  queue({{EV_KEY, kStopKeyCode, kRelease}});
  stopRequested = 0;
  EXPECT_EQ(should_stop(), 0);
  stopRequested = 1;
  EXPECT_EQ(should_stop(), 1);
  EXPECT_EQ(keyFd, kNotOpen);
}

TEST_F(KeyStop, ConsoleIgnoresStopFlag) {
  use_pipe_as_device();
  stopRequested = 1;
  EXPECT_EQ(should_stop(), 0);
}

TEST_F(KeyStop, CloseReleasesDeviceInConsoleMode) {
  use_pipe_as_device();
  const int fd = keyFd;
  close_key_device();
  EXPECT_EQ(keyFd, kNotOpen);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed
  fds_[0] = -1;
  close_key_device();  // nothing left to close
  EXPECT_EQ(keyFd, kNotOpen);
}

TEST_F(KeyStop, CloseDoesNothingOutsideConsoleMode) {
  keyFd = fds_[0];
  consoleMode = 0;
  close_key_device();
  EXPECT_EQ(keyFd, fds_[0]);
  EXPECT_NE(fcntl(fds_[0], F_GETFD), -1);  // still open
}

TEST_F(KeyStop, DescriptorZeroIsAnOpenDevice) {
  // A daemon started with standard input closed gets descriptor 0 for the
  // device; it must be read, not taken for "not open".
  const int saved_stdin = dup(0);
  ASSERT_GE(saved_stdin, 0);
  ASSERT_EQ(dup2(fds_[0], 0), 0);
  consoleMode = 1;
  keyFd = 0;
  queue({{EV_KEY, kStopKeyCode, kRelease}});
  EXPECT_EQ(poll_key_release(), 1);
  EXPECT_EQ(keyFd, 0);
  close_key_device();
  EXPECT_EQ(keyFd, kNotOpen);
  ASSERT_EQ(dup2(saved_stdin, 0), 0);
  close(saved_stdin);
}

class KeyStopOnPhone : public vphone_test::BackendTest {
 protected:
  void SetUp() override {
    saved_console_mode_ = consoleMode;
    consoleMode = 1;
    keyFd = kNotOpen;
  }
  void TearDown() override {
    close_key_device();
    consoleMode = saved_console_mode_;
    BackendTest::TearDown();
  }
  int saved_console_mode_ = 0;
};

TEST_F(KeyStopOnPhone, FirstCheckOpensDeviceAndEachCheckEndsAtARelease) {
  Install(R"({"keys": [{"time": 0, "code": 276, "value": 1},
                       {"time": 0, "code": 30, "value": 0},
                       {"time": 0, "code": 276, "value": 0}]})");
  vphone::DaemonThread daemon;
  EXPECT_EQ(should_stop(), 30);
  EXPECT_NE(keyFd, kNotOpen);
  EXPECT_EQ(should_stop(), 1);
  EXPECT_EQ(should_stop(), 0);
  close_key_device();
  EXPECT_EQ(keyFd, kNotOpen);
}

TEST_F(KeyStopOnPhone, ReleaseCountsOnceItsTimeHasCome) {
  Install(R"({"keys": [{"time": 0.2, "code": 276, "value": 1},
                       {"time": 0.5, "code": 276, "value": 0}]})");
  vphone::DaemonThread daemon;
  EXPECT_EQ(should_stop(), 0);
  EXPECT_EQ(vphone::scenario_seconds(), 0.0);  // the check does not wait
  platform_usleep(300000);
  EXPECT_EQ(should_stop(), 0);  // the press alone
  platform_usleep(300000);
  EXPECT_EQ(should_stop(), 1);
}

// Checks and end steps at scenario times, against a device that delivers each
// event only to descriptors open when it happens and blocks a read without
// O_NONBLOCK. Each check answers at once, without moving scenario time.
TEST_F(KeyStopOnPhone, ChecksSeeOnlyTheirRunsEventsWithoutWaiting) {
  struct Step {
    double at;
    char what;       // 'c' check, 'e' end step (close_key_device)
    int answer = 0;  // 'c': what the check answers
  };
  struct Case {
    const char* name;
    const char* keys;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"nothing pending yet", R"([{"time": 5, "code": 276, "value": 0}])", {{0, 'c', 0}, {1, 'c', 0}, {5, 'c', 1}}},
      {"a release before the first check is not seen",
       R"([{"time": 0.05, "code": 276, "value": 0}, {"time": 0.3, "code": 276, "value": 0}])",
       {{0.1, 'c', 0}, {0.2, 'c', 0}, {0.4, 'c', 1}}},
      {"a release between two runs is not seen",
       R"([{"time": 0.5, "code": 276, "value": 0}, {"time": 1.2, "code": 30, "value": 0},
           {"time": 1.2, "code": 276, "value": 0}])",
       {{0.1, 'c', 0}, {0.2, 'e'}, {1.0, 'c', 0}, {1.3, 'c', 30}, {1.3, 'c', 1}}},
      {"the press in the last run, the release in this one",
       R"([{"time": 0.3, "code": 276, "value": 1}, {"time": 0.8, "code": 276, "value": 0}])",
       {{0.1, 'c', 0}, {0.4, 'e'}, {0.5, 'c', 0}, {0.9, 'c', 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install(std::string(R"({"keys": )") + c.keys + "}");
    {
      vphone::DaemonThread daemon;
      for (const Step& step : c.steps) {
        const double now = vphone::scenario_seconds();
        if (step.at > now) platform_usleep(static_cast<uint32_t>((step.at - now) * 1e6 + 0.5));
        if (step.what == 'e') {
          close_key_device();
          continue;
        }
        EXPECT_EQ(should_stop(), step.answer) << "check at " << step.at << " s";
        EXPECT_DOUBLE_EQ(vphone::scenario_seconds(), step.at) << "the check at " << step.at << " s waited";
      }
      close_key_device();
      if (keyFd != kNotOpen) platform_close(keyFd);  // the next case starts with the device closed
      keyFd = kNotOpen;
    }
    ASSERT_TRUE(vphone::reset_backend());
  }
}

TEST_F(KeyStopOnPhone, MissingDeviceNeverStopsAndStaysClosed) {
  Install(R"({"faults": {"missing": ["/dev/input/event0"]},
              "keys": [{"time": 0, "code": 276, "value": 0}]})");
  EXPECT_EQ(should_stop(), 0);
  EXPECT_EQ(keyFd, kNotOpen);  // tried again at the next check
  EXPECT_EQ(should_stop(), 0);
  close_key_device();
  EXPECT_EQ(keyFd, kNotOpen);
}

TEST_F(KeyStopOnPhone, DaemonNeverOpensTheDevice) {
  Install(R"({"keys": [{"time": 0, "code": 276, "value": 0}]})");
  consoleMode = 0;
  stopRequested = 0;
  EXPECT_EQ(should_stop(), 0);
  EXPECT_EQ(keyFd, kNotOpen);
  close_key_device();
  EXPECT_EQ(keyFd, kNotOpen);
}

}  // namespace
