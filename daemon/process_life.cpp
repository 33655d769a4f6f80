#include "daemon/process_life.h"

#include <signal.h>

#include <atomic>

#include "platform/platform.h"

namespace {

// The relay's pipe: the handlers write into the write end (-1 while there is
// none), the relay reads the other.
std::atomic<int> relayWriteFd{-1};
int relayReadFd = -1;
std::atomic<int> relayQuit{0};
pthread_t relayThread{};
bool relayRunning = false;
pthread_t mainThread{};

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

void end_signal_set(sigset_t* set) {
  sigemptyset(set);
  for (int sig : kEndSignals) sigaddset(set, sig);
}

// Only async-signal-safe work: an atomic store and one write(2).
void on_end_signal(int sig) {
  const int saved_errno = errno;
  int none = 0;
  if (endSignal.compare_exchange_strong(none, sig)) {
    // One byte for the first signal only: the pipe never fills, so the write
    // never blocks.
    const int fd = relayWriteFd.load();
    if (fd >= 0) {
      const char byte = 1;
      (void)platform_write(fd, &byte, 1);
    }
  }
  errno = saved_errno;
}

// Waits for the byte of the first signal, then sends the signal to the main
// thread until the main thread has seen it.
void* end_relay(void*) {
  for (;;) {
    char bytes[8];
    const ssize_t n = platform_read(relayReadFd, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || relayQuit.load() != 0) return nullptr;
    while (endSignal.load() != 0 && endSeen.load() == 0 && relayQuit.load() == 0) {
      platform_thread_kill(mainThread, endSignal.load());
      platform_usleep(kEndRelayIntervalUs);
    }
  }
}

}  // namespace

const char* end_signal_name(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

int start_thread_without_end_signals(pthread_t* thread, void* (*fn)(void*), void* arg) {
  sigset_t ending;
  sigset_t old;
  end_signal_set(&ending);
  platform_signal_mask(SIG_BLOCK, &ending, &old);
  const int rc = platform_thread_create(thread, fn, arg);
  platform_signal_mask(SIG_SETMASK, &old, nullptr);
  return rc;
}

bool start_end_signals() {
  endSignal.store(0);
  endSeen.store(0);
  relayQuit.store(0);
  mainThread = pthread_self();
  platform_signal(SIGPIPE, SIG_IGN);
  int fds[2] = {-1, -1};
  if (platform_pipe(fds) == 0) {
    relayReadFd = fds[0];
    relayWriteFd.store(fds[1]);
    relayRunning = start_thread_without_end_signals(&relayThread, end_relay, nullptr) == 0;
    if (!relayRunning) {
      relayWriteFd.store(-1);
      platform_close(fds[0]);
      platform_close(fds[1]);
      relayReadFd = -1;
    }
  }
  for (int sig : kEndSignals) platform_signal(sig, on_end_signal);
  return relayRunning;
}

void stop_end_signals() {
  // No handler may run while the pipe goes away.
  sigset_t ending;
  sigset_t old;
  end_signal_set(&ending);
  platform_signal_mask(SIG_BLOCK, &ending, &old);
  const int write_fd = relayWriteFd.exchange(-1);
  if (relayRunning) {
    relayQuit.store(1);
    const char byte = 0;
    platform_write(write_fd, &byte, 1);
    platform_thread_join(relayThread);
    relayRunning = false;
  }
  if (write_fd >= 0) platform_close(write_fd);
  if (relayReadFd >= 0) platform_close(relayReadFd);
  relayReadFd = -1;
  platform_signal_mask(SIG_SETMASK, &old, nullptr);
}
