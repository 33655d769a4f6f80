// The daemon's ending signals on the phone's backend, with real signals: a
// blocking call of the main thread (a read of a pipe, standing in for the
// compass driver's wait) is interrupted by SIGTERM, also when the signal came
// just before the call; a signal that does not end the process leaves the
// wait going on; a sleep is not cut short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <sys/file.h>
#include <thread>

#include "daemon/process_life.h"
#include "device/process_state.h"
#include "platform/platform.h"

namespace {

void do_nothing(int) {}

// A thread of the test that blocks the ending signals, as the daemon's other
// threads do, so that they go to the main thread.
class Helper {
 public:
  template <typename Fn>
  explicit Helper(Fn fn) {
    thread_ = std::thread([fn] {
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      fn();
    });
  }
  ~Helper() { thread_.join(); }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

 private:
  std::thread thread_;
};

class EndSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform_pipe(fds_), 0);
    ASSERT_TRUE(start_end_signals());
    main_ = pthread_self();
  }
  void TearDown() override {
    done_ = true;
    watchdog_.reset();
    stop_end_signals();
    platform_close(fds_[0]);
    platform_close(fds_[1]);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) platform_signal(sig, SIG_DFL);
  }
  // A read of the pipe that would never end gets a byte after 5 s, so that
  // the test fails rather than hangs.
  void Watch() {
    watchdog_ = std::make_unique<Helper>([this] {
      for (int i = 0; i < 500 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!done_) platform_write(fds_[1], "w", 1);
    });
  }
  // The main thread's blocking call.
  int Read() {
    char c = 0;
    return static_cast<int>(platform_read(fds_[0], &c, 1));
  }

  int fds_[2] = {-1, -1};
  pthread_t main_{};
  std::atomic<bool> done_{false};
  std::unique_ptr<Helper> watchdog_;
};

TEST_F(EndSignals, SigtermInterruptsTheMainThreadsWait) {
  Watch();
  const pid_t self = ::getpid();
  Helper sender([self] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(self, SIGTERM);  // to the process, as init or kill(1) send it
  });
  const int r = wait_unless_ending([this] { return Read(); });
  const int error = errno;
  EXPECT_EQ(r, -1) << "the wait went on (SA_RESTART?)";
  EXPECT_EQ(error, EINTR);
  EXPECT_EQ(end_requested(), SIGTERM);
}

TEST_F(EndSignals, ASignalJustBeforeTheWaitStillEndsIt) {
  Watch();
  // The handler runs now, after the main thread last looked at the flag: the
  // read below starts while the signal has already come.
  ASSERT_EQ(::raise(SIGTERM), 0);
  const int r = Read();
  const int error = errno;
  EXPECT_EQ(r, -1) << "the wait was not interrupted";
  EXPECT_EQ(error, EINTR);
  EXPECT_EQ(end_requested(), SIGTERM);
}

TEST_F(EndSignals, AnotherSignalIsNeitherTheEndNorTheAnswer) {
  Watch();
  ASSERT_EQ(platform_signal(SIGUSR1, do_nothing), 0);
  const pthread_t main = main_;
  const int write_fd = fds_[1];
  Helper sender([main, write_fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    platform_thread_kill(main, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    platform_write(write_fd, "x", 1);
  });
  EXPECT_EQ(wait_unless_ending([this] { return Read(); }), 1) << "the interrupted wait was taken for its answer";
  EXPECT_EQ(end_requested(), 0);
}

TEST_F(EndSignals, ASleepGoesOnToItsEnd) {
  ASSERT_EQ(platform_signal(SIGUSR1, do_nothing), 0);
  const pthread_t main = main_;
  Helper sender([main] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    platform_thread_kill(main, SIGUSR1);
  });
  const auto start = std::chrono::steady_clock::now();
  platform_usleep(150000);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

// A process started with the ending signals blocked (the mask survives exec)
// still ends on them: the main thread lets them in at start. One started with
// SIGHUP or SIGINT ignored ("nohup", a background job) keeps them ignored;
// SIGTERM is handled whatever it was.
TEST(EndSignalsAtStart, BlockedOnesAreLetInIgnoredOnesStayIgnored) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, sig);
    ::sigprocmask(SIG_BLOCK, &ending, nullptr);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    if (!start_end_signals()) _exit(10);
    sigset_t now;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
    int failures = 0;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) failures |= sigismember(&now, sig) == 1 ? 1 : 0;
    struct sigaction action {};
    ::sigaction(SIGHUP, nullptr, &action);
    if (action.sa_handler != SIG_IGN) failures |= 2;
    ::sigaction(SIGINT, nullptr, &action);
    if (action.sa_handler == SIG_IGN || action.sa_handler == SIG_DFL) failures |= 4;
    ::kill(::getpid(), SIGHUP);
    if (end_requested() != 0) failures |= 8;
    ::kill(::getpid(), SIGTERM);
    if (end_requested() != SIGTERM) failures |= 16;
    stop_end_signals();
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  // 1: an ending signal still blocked; 2: SIGHUP no longer ignored; 4: SIGINT
  // not handled; 8: the ignored SIGHUP ended it; 16: SIGTERM did not.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PlatformFlock, OneOwnerAtATime) {
  char path[] = "/tmp/orientd-flock-XXXXXX";
  const int a = ::mkstemp(path);
  ASSERT_GE(a, 0);
  const int b = platform_open(path, O_RDONLY);
  ASSERT_GE(b, 0);
  EXPECT_EQ(platform_flock(a, LOCK_EX | LOCK_NB), 0);
  // A lock belongs to its open file: another open of the same file is another owner.
  EXPECT_EQ(platform_flock(b, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  platform_close(a);  // the kernel lets go with the descriptor
  EXPECT_EQ(platform_flock(b, LOCK_EX | LOCK_NB), 0);
  platform_close(b);
  ::unlink(path);
}

}  // namespace
