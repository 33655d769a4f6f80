// The scenario clock: time moves only while every daemon thread waits, so
// timing seen through the seam is exact whatever the machine's load.
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "backend_harness.h"
#include "platform/driver_codes.h"
#include "platform/platform.h"

namespace vphone_test {
namespace {

using namespace vphone;

// A measurement worker as the daemon runs it: measure, wait 20 ms, read,
// report, sleep 80 ms, check the stop flag.
struct Worker {
  int fd = -1;
  std::atomic<int> stop{0};

  static void* run(void* p) {
    auto* w = static_cast<Worker*>(p);
    while (w->stop.load() == 0) {
      uint8_t t[kRegisterTransferSize] = {2, 0xE0, 0x00};
      platform_ioctl(w->fd, COMPASS_WRITE, t);
      platform_usleep(20000);
      uint8_t r[kRegisterTransferSize] = {4, 0xC1};
      platform_ioctl(w->fd, COMPASS_READ, r);
      int16_t report[kOrientationReportValues] = {};
      platform_ioctl(w->fd, COMPASS_SET_ORIENTATION, report);
      platform_usleep(80000);
    }
    return nullptr;
  }
};

class Clock : public BackendTest {};

// GIVEN a client that holds the compass open from 1 s to 3 s
// WHEN the main thread waits for the close while a worker reports
// THEN the close ends the wait at exactly 3 s, and the worker has reported
//      every 100 ms from 1.02 s on: ten reports per scenario second.
TEST_F(Clock, WorkerOfTwentyPlusEightyMillisecondsReportsTenTimesPerSecond) {
  Install(R"({"activations": [{"open": 1, "close": 3}]})");
  DaemonThread daemon;
  Worker worker;
  worker.fd = platform_open("/dev/compass_dev", O_RDWR);
  ASSERT_GE(worker.fd, 0);

  int32_t open_state = 0;
  ASSERT_EQ(platform_ioctl(worker.fd, COMPASS_WAIT_OPEN, &open_state), 0);
  EXPECT_EQ(open_state, 1);
  EXPECT_EQ(scenario_seconds(), 1.0);
  pthread_t thread;
  ASSERT_EQ(platform_thread_create(&thread, Worker::run, &worker), 0);
  ASSERT_EQ(platform_ioctl(worker.fd, COMPASS_WAIT_CLOSE, &open_state), 0);
  EXPECT_EQ(scenario_seconds(), 3.0);
  worker.stop = 1;
  ASSERT_EQ(platform_thread_join(thread), 0);
  platform_close(worker.fd);

  const RunSnapshot run = run_snapshot();
  ASSERT_EQ(run.reports.size(), 20u);
  for (size_t k = 0; k < run.reports.size(); ++k) {
    EXPECT_EQ(run.reports[k].time, micros(1.02) + static_cast<Micros>(k) * 100000) << k;
    EXPECT_EQ(run.reports[k].openedAt, micros(1)) << k;  // the open it belongs to
  }
  ASSERT_EQ(run.openIntervals.size(), 1u);
  EXPECT_EQ(run.openIntervals[0], (std::pair<Micros, Micros>{micros(1), micros(3)}));
}

TEST_F(Clock, ScheduleOpensAndClosesInOrderAndThenEnds) {
  Install(R"({"activations": [{"open": 0.5, "close": 1}, {"open": 2, "close": 2.5, "opened": false},
                              {"open": 4, "close": 4}]})");
  DaemonThread daemon;
  const int fd = platform_open("/dev/compass_dev", O_RDWR);
  ASSERT_GE(fd, 0);
  struct Row {
    double open;
    int32_t state;
    double close;
  };
  // A wait that ends without an open leaves the open state alone.
  const Row rows[] = {{0.5, 1, 1.0}, {2.0, -7, 2.5}, {4.0, 1, 4.0}};
  for (const Row& r : rows) {
    int32_t state = -7;
    ASSERT_EQ(platform_ioctl(fd, COMPASS_WAIT_OPEN, &state), 0);
    EXPECT_EQ(state, r.state);
    EXPECT_EQ(scenario_seconds(), r.open);
    ASSERT_EQ(platform_ioctl(fd, COMPASS_WAIT_CLOSE, &state), 0);
    EXPECT_EQ(scenario_seconds(), r.close);
  }
  // No client comes any more: nothing can wake the daemon, the scenario ends
  // and the wait fails instead of blocking for ever.
  EXPECT_FALSE(scenario_ended());
  int32_t state = 0;
  errno = 0;
  EXPECT_EQ(platform_ioctl(fd, COMPASS_WAIT_OPEN, &state), -1);
  EXPECT_EQ(errno, ECANCELED);
  EXPECT_EQ(state, 0);
  EXPECT_TRUE(scenario_ended());
  EXPECT_EQ(scenario_seconds(), 4.0);
  platform_close(fd);
}

TEST_F(Clock, WaitForCloseWithoutAnOpenLastsUntilTheNextClientHasGone) {
  Install(R"({"activations": [{"open": 1, "close": 2}, {"open": 3, "close": 4}]})");
  DaemonThread daemon;
  const int fd = platform_open("/dev/compass_dev", O_RDWR);
  int32_t state = 0;
  ASSERT_EQ(platform_ioctl(fd, COMPASS_WAIT_CLOSE, &state), 0);
  EXPECT_EQ(scenario_seconds(), 2.0);
  ASSERT_EQ(platform_ioctl(fd, COMPASS_WAIT_OPEN, &state), 0);
  EXPECT_EQ(scenario_seconds(), 3.0);
  platform_close(fd);
}

TEST_F(Clock, ScenarioEndsAtItsDuration) {
  InstallOptions options;
  options.durationS = 2.5;
  Install("{}", options);
  std::atomic<int> ends{0};
  set_end_handler([&ends] { ++ends; });
  DaemonThread daemon;
  platform_usleep(2000000);
  EXPECT_EQ(scenario_seconds(), 2.0);
  platform_usleep(1000000);  // would wake at 3 s
  EXPECT_EQ(scenario_seconds(), 2.5);
  EXPECT_TRUE(scenario_ended());
  EXPECT_EQ(ends.load(), 1);
}

// A known thread that is running holds the clock: another thread's sleep does
// not end while it runs, however long that takes in real time.
TEST_F(Clock, RunningDaemonThreadHoldsTheClock) {
  Install("{}");
  CaptureTrace();
  DaemonThread daemon;
  struct Sleeper {
    std::atomic<double> wokeAt{-1};
    static void* run(void* p) {
      platform_usleep(1000000);
      static_cast<Sleeper*>(p)->wokeAt = scenario_seconds();
      return nullptr;
    }
  } sleeper;
  pthread_t thread;
  ASSERT_EQ(platform_thread_create(&thread, Sleeper::run, &sleeper), 0);
  ASSERT_TRUE(WaitForTrace("T2 sleep 1000000"));
  EXPECT_EQ(scenario_seconds(), 0.0);
  EXPECT_EQ(sleeper.wokeAt.load(), -1);

  platform_usleep(2500000);  // the sleeper wakes first, at 1 s
  EXPECT_EQ(scenario_seconds(), 2.5);
  ASSERT_EQ(platform_thread_join(thread), 0);
  EXPECT_EQ(sleeper.wokeAt.load(), 1.0);
}

// A join waits without a wake time of its own: it ends when the thread does,
// at the thread's time.
TEST_F(Clock, JoinEndsWhenTheThreadEnds) {
  Install("{}");
  DaemonThread daemon;
  auto body = [](void*) -> void* {
    platform_usleep(500000);
    platform_usleep(250000);
    return nullptr;
  };
  pthread_t thread;
  ASSERT_EQ(platform_thread_create(&thread, body, nullptr), 0);
  ASSERT_EQ(platform_thread_join(thread), 0);
  EXPECT_EQ(scenario_seconds(), 0.75);
  EXPECT_FALSE(scenario_ended());
}

// Threads due at the same instant are woken one at a time, driver waits
// first: a close due when the worker's sleep ends stops the worker before it
// can measure again.
TEST_F(Clock, CloseComesBeforeASleepEndingAtTheSameInstant) {
  Install(R"({"activations": [{"open": 0, "close": 0.2}]})");
  CaptureTrace();
  DaemonThread daemon;
  Worker worker;
  worker.fd = platform_open("/dev/compass_dev", O_RDWR);
  int32_t state = 0;
  ASSERT_EQ(platform_ioctl(worker.fd, COMPASS_WAIT_OPEN, &state), 0);
  pthread_t thread;
  ASSERT_EQ(platform_thread_create(&thread, Worker::run, &worker), 0);
  ASSERT_EQ(platform_ioctl(worker.fd, COMPASS_WAIT_CLOSE, &state), 0);
  worker.stop = 1;
  ASSERT_EQ(platform_thread_join(thread), 0);
  platform_close(worker.fd);
  EXPECT_EQ(run_snapshot().reports.size(), 2u);  // at 0.02 and 0.12; the worker's 0.2 wake sees the stop
  for (const std::string& line : Trace()) {
    EXPECT_EQ(line.find("0.200000 T2 write"), std::string::npos) << line;
  }
}

// A thread that is not known to the clock counts only while it waits, so a
// test's or tool's lone sleep passes at once.
TEST_F(Clock, LoneUnknownThreadSleepsThroughAtOnce) {
  Install("{}");
  platform_usleep(250000);
  platform_usleep(1);
  EXPECT_EQ(scenario_seconds(), 0.250001);
}

TEST_F(Clock, ScriptedConsoleLinesWaitForTheirTime) {
  Install(R"({"console": ["1", {"time": 2, "line": "Q"}, "xy"]})");
  DaemonThread daemon;
  EXPECT_EQ(platform_read_char(), '1');
  EXPECT_EQ(platform_read_char(), '\n');
  EXPECT_EQ(scenario_seconds(), 0.0);
  EXPECT_EQ(platform_read_char(), 'Q');
  EXPECT_EQ(scenario_seconds(), 2.0);
  EXPECT_EQ(platform_read_char(), '\n');  // the rest of the line
  EXPECT_EQ(platform_read_char(), 'x');
  EXPECT_EQ(platform_read_char(), 'y');
  EXPECT_EQ(platform_read_char(), '\n');
  EXPECT_EQ(platform_read_char(), EOF);
  EXPECT_EQ(platform_read_char(), EOF);
}

TEST_F(Clock, InstallRefusedWhileADaemonThreadIsKnown) {
  Install("{}");
  std::string error;
  {
    DaemonThread daemon;
    EXPECT_FALSE(install_scenario(scenario_, {}, &error));
    EXPECT_NE(error.find("still running"), std::string::npos) << error;
    EXPECT_FALSE(reset_backend());
  }
  EXPECT_TRUE(install_scenario(scenario_, {}, &error)) << error;
}

}  // namespace
}  // namespace vphone_test
