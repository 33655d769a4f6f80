#include "daemon/process_life.h"

#include <android/log.h>
#include <signal.h>

#include <atomic>

#include "platform/platform.h"

namespace {

// The relay's pipe: the handlers write into the write end (-1 while there is
// none), the relay reads the other.
std::atomic<int> relayWriteFd{-1};
int relayReadFd = -1;
std::atomic<int> relayQuit{0};
// 1 from the relay's send of the signal to the main thread until a handler
// has run for it: the relay sends again only then, so at most one of its own
// signals is ever on its way, and a handler that finds the flag set takes its
// signal for that one (the two cannot be told apart otherwise; if it was in
// fact one from outside, the relay's then counts in its place).
std::atomic<int> resendInFlight{0};
// Ending signals from outside so far; the second one kills the process.
std::atomic<int> outsideSignals{0};
// The signal that asks for the kill, for the relay (0: none).
std::atomic<int> killSignal{0};
pthread_t relayThread{};
bool relayRunning = false;
pthread_t mainThread{};

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

void end_signal_set(sigset_t* set) {
  sigemptyset(set);
  for (int sig : kEndSignals) sigaddset(set, sig);
}

void wake_relay() {
  const int fd = relayWriteFd.load();
  if (fd >= 0) {
    const char byte = 1;
    (void)platform_write(fd, &byte, 1);
  }
}

// Only async-signal-safe work: atomic stores and one write(2).
void on_end_signal(int sig) {
  const int saved_errno = errno;
  if (resendInFlight.exchange(0) == 0) {
    // From outside. The second one asks for the end at once: an ending stuck
    // in a driver request or a save could otherwise only be killed with
    // SIGKILL (the file is safe: a save is a rename).
    if (outsideSignals.fetch_add(1) == 1) {
      killSignal.store(sig);
      wake_relay();
    }
  }
  int none = 0;
  // One byte for the first signal (and one for the kill): the pipe never
  // fills, so the write never blocks.
  if (endSignal.compare_exchange_strong(none, sig)) wake_relay();
  errno = saved_errno;
}

constexpr const char* kLogTag = "ORIENTD";

// The second ending signal from outside: the process ends as that signal's
// default action ends it, so that its parent sees it killed by the signal.
void end_at_once(int sig) {
  __android_log_print(ANDROID_LOG_ERROR, kLogTag, "orientd: a second %s: orientd ends at once, as %s does by default\n",
                      end_signal_name(sig), end_signal_name(sig));
  platform_signal(sig, SIG_DFL);
  platform_thread_kill(mainThread, sig);
}

// Waits for the byte of the first signal, then sends the signal to the main
// thread until the main thread has seen it.
void* end_relay(void*) {
  for (;;) {
    char bytes[8];
    const ssize_t n = platform_read(relayReadFd, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || relayQuit.load() != 0) return nullptr;
    if (const int sig = killSignal.exchange(0)) {
      end_at_once(sig);
      continue;
    }
    while (endSignal.load() != 0 && endSeen.load() == 0 && relayQuit.load() == 0 && killSignal.load() == 0) {
      if (resendInFlight.load() == 0) {
        resendInFlight.store(1);
        platform_thread_kill(mainThread, endSignal.load());
      }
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
  resendInFlight.store(0);
  outsideSignals.store(0);
  killSignal.store(0);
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
  // An ending signal ignored at start stays ignored (SIGHUP under nohup,
  // SIGINT for a background job of a shell without job control); SIGTERM is
  // always handled. A mask inherited through exec would keep every signal of
  // it from ending the process: the main thread lets them in.
  for (int sig : kEndSignals) {
    if (sig != SIGTERM && platform_signal_ignored(sig)) continue;
    platform_signal(sig, on_end_signal);
  }
  sigset_t ending;
  end_signal_set(&ending);
  platform_signal_mask(SIG_UNBLOCK, &ending, nullptr);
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

void pause_unless_ending(uint32_t us) {
  for (uint32_t slept = 0; slept < us && end_requested() == 0; slept += kEndRelayIntervalUs) {
    platform_usleep(us - slept < kEndRelayIntervalUs ? us - slept : kEndRelayIntervalUs);
  }
}
