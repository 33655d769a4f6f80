// Signals of the daemon's process: the handlers it installs, the mask of each
// of its threads, delivery as the kernel does it, and the scenario's faults
// that happen at a time (a signal, a terminal hang-up, a closed output).
//
// The model stands in for the kernel for SIGTERM, SIGINT, SIGHUP and the rest:
// a handler is a function of the daemon that the model calls on the thread the
// signal went to. A thread blocked in a wait of the seam (the compass driver's
// waits, the console's reads, a sleep, a join, a pipe, a lock) is interrupted
// at once: its handler runs as the seam call returns, and the call answers
// EINTR where the system call would (a sleep and a join go on). A thread that
// runs when the signal comes runs the handler as it next enters or leaves a
// seam call, as a real thread would just before its next system call. A
// signal whose action is the default one ends the process (the runner's death
// handler), one that is ignored is dropped. SIGPIPE alone is also installed
// for real: the daemon's standard output is the real one, and a write to a
// pipe whose reader has gone raises the real signal.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "vphone/phone/drivers.h"

namespace vphone::internal {
namespace {

constexpr int kMaxSignal = 63;

// Set whenever a signal is made due on some thread, so that seam calls do not
// take the lock to look for handlers when there is nothing to run.
std::atomic<bool> signalsDue{false};
// Whether a handler ran on this thread since its last device request
// (signalledTransfersInterrupted).
thread_local bool handledSinceRequest = false;

uint64_t bit(int sig) { return sig > 0 && sig <= kMaxSignal ? uint64_t{1} << sig : 0; }

// "SIGTERM", "SIGRTMIN+2": the C library's names, for the trace.
const char* name_of(int sig) {
  static const std::array<std::string, kMaxSignal + 1> names = [] {
    std::array<std::string, kMaxSignal + 1> out;
    for (int n = 1; n <= kMaxSignal; ++n) {
      const char* abbrev = ::sigabbrev_np(n);
      if (n >= SIGRTMIN && n <= SIGRTMAX) {
        out[static_cast<size_t>(n)] = "SIGRTMIN+" + std::to_string(n - SIGRTMIN);
      } else {
        out[static_cast<size_t>(n)] = abbrev != nullptr ? std::string("SIG") + abbrev : "signal";
      }
    }
    return out;
  }();
  return sig >= 1 && sig <= kMaxSignal ? names[static_cast<size_t>(sig)].c_str() : "signal";
}

using Handler = void (*)(int);

Handler handler_of(const State& s, int sig) {
  const auto it = s.signalHandlers.find(sig);
  return it == s.signalHandlers.end() ? SIG_DFL : it->second;
}

// Signals whose default action is to do nothing.
bool ignored_by_default(int sig) { return sig == SIGCHLD || sig == SIGURG || sig == SIGWINCH || sig == SIGCONT; }

uint64_t bits_of(const sigset_t* set) {
  uint64_t out = 0;
  for (int sig = 1; sig <= kMaxSignal; ++sig) {
    if (sigismember(set, sig) == 1) out |= bit(sig);
  }
  return out;
}

void to_set(uint64_t bits, sigset_t* set) {
  sigemptyset(set);
  for (int sig = 1; sig <= kMaxSignal; ++sig) {
    if ((bits & bit(sig)) != 0) sigaddset(set, sig);
  }
}

// The process ends as the signal's default action would. The runner's death
// handler does not return; without one (a test acting as the daemon) the
// signal is only traced.
void default_action(Lock& lock, State& s, int sig) {
  if (ignored_by_default(sig)) return;
  trace("signal-kills %s", name_of(sig));
  if (!s.signalDeathHandler) return;
  const std::function<void(int)> death = s.signalDeathHandler;
  lock.unlock();
  death(sig);
  lock.lock();
}

// sig for thread t: due at once unless t blocks it; a blocked wait is
// interrupted when asked.
void make_due(State& s, ClockThread* t, int sig, bool interrupt) {
  (void)s;
  if (interrupt) {
    t->pendingSignals |= bit(sig);
  } else {
    t->deferredSignals |= bit(sig);
  }
  signalsDue.store(true);
  trace("signal %s T%llu%s%s", name_of(sig), static_cast<unsigned long long>(t->serial),
        (t->signalMask & bit(sig)) != 0 ? " blocked" : "", interrupt ? "" : " deferred");
  if (interrupt && (t->signalMask & bit(sig)) == 0 && t->blocked) vclock().interrupt(t);
}

// Delivery to the process or to one thread, after the handler's verdict.
void deliver(Lock& lock, State& s, int sig, ClockThread* to, bool interrupt) {
  const Handler h = handler_of(s, sig);
  if (h == SIG_IGN) {
    trace("signal-ignored %s", name_of(sig));
    return;
  }
  if (h == SIG_DFL) {
    default_action(lock, s, sig);
    return;
  }
  ClockThread* target = to;
  if (target == nullptr) {
    target = vclock().first_thread([sig](const ClockThread& t) { return (t.signalMask & bit(sig)) == 0; });
  }
  if (target == nullptr) {
    // Every thread blocks it: pending on the process until one lets it in.
    s.processPendingSignals |= bit(sig);
    trace("signal-pending %s", name_of(sig));
    return;
  }
  make_due(s, target, sig, interrupt);
}

}  // namespace

int signal_install(State& s, int sig, void (*handler)(int)) {
  if (bit(sig) == 0 || sig == SIGKILL || sig == SIGSTOP) return fail(EINVAL);
  s.signalHandlers[sig] = handler;
  trace("signal-action %s %s", name_of(sig),
        handler == SIG_IGN ? "ignore" : handler == SIG_DFL ? "default" : "handler");
  if (sig == SIGPIPE) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
  }
  return 0;
}

int signal_mask(State& s, int how, const sigset_t* set, sigset_t* old) {
  ClockThread* t = current_thread();
  const uint64_t before = t != nullptr ? t->signalMask : 0;
  if (old != nullptr) to_set(before, old);
  if (set == nullptr || t == nullptr) return 0;
  const uint64_t change = bits_of(set) & ~(bit(SIGKILL) | bit(SIGSTOP));
  switch (how) {
    case SIG_BLOCK:
      t->signalMask = before | change;
      break;
    case SIG_UNBLOCK:
      t->signalMask = before & ~change;
      break;
    case SIG_SETMASK:
      t->signalMask = change;
      break;
    default:
      return fail(EINVAL);
  }
  // What waited on the process for a thread that lets it in.
  const uint64_t taken = s.processPendingSignals & ~t->signalMask;
  if (taken != 0) {
    s.processPendingSignals &= ~taken;
    t->pendingSignals |= taken;
  }
  if (signal_due(t)) signalsDue.store(true);
  return 0;
}

int signal_thread_kill(Lock& lock, State& s, pthread_t thread, int sig) {
  if (sig != 0 && bit(sig) == 0) return fail(EINVAL);
  ClockThread* t = vclock().find(thread);
  if (t == nullptr) return fail(ESRCH);
  if (sig == 0) return 0;
  deliver(lock, s, sig, t, /*interrupt=*/true);
  return 0;
}

void signal_process(Lock& lock, State& s, int sig, bool interrupt) { deliver(lock, s, sig, nullptr, interrupt); }

void enter_wait(Lock& lock, ClockThread* t) {
  if (t == nullptr || t->deferredSignals == 0) return;
  t->pendingSignals |= t->deferredSignals;
  t->deferredSignals = 0;
  lock.unlock();
  run_signal_handlers();
  lock.lock();
}

void run_signal_handlers() {
  if (!signalsDue.load()) return;
  const int saved_errno = errno;
  for (;;) {
    Handler h = SIG_DFL;
    int sig = 0;
    {
      Lock lock(vclock().mutex());
      ClockThread* t = current_thread();
      if (t == nullptr) break;
      const uint64_t due = t->pendingSignals & ~t->signalMask;
      if (due == 0) break;
      while ((due & bit(sig)) == 0) ++sig;
      t->pendingSignals &= ~bit(sig);
      State& s = state();
      h = handler_of(s, sig);
      if (h == SIG_IGN) continue;
      if (h == SIG_DFL) {
        default_action(lock, s, sig);
        continue;
      }
      trace("signal-handler %s", name_of(sig));
      // The signal is blocked while its own handler runs.
      t->signalMask |= bit(sig);
    }
    handledSinceRequest = true;
    h(sig);
    Lock lock(vclock().mutex());
    if (ClockThread* t = current_thread()) t->signalMask &= ~bit(sig);
  }
  errno = saved_errno;
}

void reset_signal_state() { signalsDue.store(false); }

bool take_handled_since_request() {
  const bool handled = handledSinceRequest;
  handledSinceRequest = false;
  return handled;
}

// ---------------------------------------------------------------- timed faults

std::vector<TimedFault> timed_faults(const FaultConfig& faults) {
  std::vector<TimedFault> out;
  for (const SignalFault& f : faults.signals) {
    TimedFault t;
    t.time = to_micros(f.time);
    t.kind = TimedFault::Kind::Signal;
    t.signal = f.signal;
    t.beforeNextWait = f.beforeNextWait;
    out.push_back(t);
  }
  if (faults.hangUpAt) {
    TimedFault t;
    t.time = to_micros(*faults.hangUpAt);
    t.kind = TimedFault::Kind::HangUp;
    t.signal = SIGHUP;
    out.push_back(t);
  }
  if (faults.outputClosedAt) {
    TimedFault t;
    t.time = to_micros(*faults.outputClosedAt);
    t.kind = TimedFault::Kind::OutputClosed;
    out.push_back(t);
  }
  std::stable_sort(out.begin(), out.end(), [](const TimedFault& a, const TimedFault& b) { return a.time < b.time; });
  return out;
}

Micros next_timed_fault() {
  const State& s = state();
  return s.nextTimedFault < s.timedFaults.size() ? s.timedFaults[s.nextTimedFault].time : kNoWake;
}

void fire_timed_faults(Lock& lock) {
  State& s = state();
  while (s.nextTimedFault < s.timedFaults.size() && s.timedFaults[s.nextTimedFault].time <= now()) {
    const TimedFault f = s.timedFaults[s.nextTimedFault++];
    switch (f.kind) {
      case TimedFault::Kind::Signal:
        signal_process(lock, s, f.signal, !f.beforeNextWait);
        break;
      case TimedFault::Kind::HangUp:
        // The terminal has gone: its input ends for good, and the session's
        // processes get SIGHUP.
        trace("hang-up");
        s.stdinHungUp = true;
        signal_process(lock, s, SIGHUP);
        break;
      case TimedFault::Kind::OutputClosed: {
        // The reader of standard output goes away: from now on standard output
        // is a pipe with no reader, so a write fails with EPIPE (and raises
        // SIGPIPE unless it is ignored), as on a phone.
        trace("output-closed");
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
          ::close(fds[0]);
          ::dup2(fds[1], 1);
          ::close(fds[1]);
        }
        break;
      }
    }
  }
}

WaitEnd wait_in_clock(Lock& lock, ClockThread* t, Micros wake, WaitKind kind) {
  enter_wait(lock, t);
  const bool woken = vclock().wait_until(lock, t, wake, kind);
  const bool interrupted = t->interrupted;
  t->interrupted = false;
  if (woken) return WaitEnd::Woken;
  return interrupted ? WaitEnd::Interrupted : WaitEnd::Ended;
}

}  // namespace vphone::internal
