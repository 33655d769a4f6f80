// Console input: the scenario's scripted lines, each available from its time
// on, or, without a script, the real standard input. Each read first traces
// how many bytes of standard output are still in its buffer
// ("console-read stdout-pending 0" when the prompt has been flushed): a prompt
// left in the buffer is one the user at a terminal does not see.
//
// The real standard input is outside input. With --speed above 0 the scenario
// clock goes on while the console waits for it, at the run's speed, in slices
// of 20 ms of real time (a slice is a wait in the clock that the clock paces),
// so that a user's typing takes scenario time as it does on a phone. Unpaced
// (--speed 0) the clock stands while the console waits, and a run with
// scripted input never waits for the real one: both stay deterministic.
//
// A signal interrupts a read that waits (EOF with errno EINTR, as getchar
// answers when read(2) fails with EINTR); after a terminal hang-up every read
// finds the end of the input.
#include <poll.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "vphone/phone/drivers.h"

namespace vphone::internal {
namespace {

// Real time per slice of a paced wait for the real standard input, and per
// look at it while the clock stands.
constexpr int kSliceMs = 20;

// The next character of the scripted console, or EOF; waits for its line's time.
int scripted_char(Lock& lock, State& s) {
  const std::vector<ConsoleLine>& lines = *s.scenario.console;
  if (s.stdinHungUp || s.consoleLine >= lines.size()) return EOF;
  if (s.consoleChar == 0) {
    Caller caller(lock);
    switch (wait_in_clock(lock, caller.get(), to_micros(lines[s.consoleLine].time), WaitKind::Console)) {
      case WaitEnd::Woken:
        break;
      case WaitEnd::Interrupted:
        errno = EINTR;
        return EOF;
      case WaitEnd::Ended:
        return EOF;
    }
    if (s.stdinHungUp || s.consoleLine >= lines.size()) return EOF;
  }
  const std::string& text = lines[s.consoleLine].text;
  if (s.consoleChar < text.size()) return static_cast<unsigned char>(text[s.consoleChar++]);
  ++s.consoleLine;
  s.consoleChar = 0;
  return '\n';
}

// Whether standard input has something to read (or its end) now.
bool input_ready(Lock& lock, int timeout_ms) {
  pollfd p{0, POLLIN, 0};
  lock.unlock();
  const int r = ::poll(&p, 1, timeout_ms);
  lock.lock();
  return r > 0;
}

// Reads what standard input has into the buffer; false at its end (or an
// error, which ends it too).
bool fill_buffer(Lock& lock, State& s) {
  char chunk[4096];
  lock.unlock();
  ssize_t n = 0;
  do {
    n = ::read(0, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  lock.lock();
  if (n <= 0) return false;
  s.stdinBuffer.erase(0, s.stdinPos);
  s.stdinPos = 0;
  s.stdinBuffer.append(chunk, static_cast<size_t>(n));
  return true;
}

// A signal for t came while it waited (or just before): the read is interrupted.
bool interrupted(ClockThread* t) {
  if (t == nullptr) return false;
  const bool was = t->interrupted || signal_due(t);
  t->interrupted = false;
  return was;
}

int real_char(Lock& lock, State& s) {
  ClockThread* t = current_thread();
  for (;;) {
    if (s.stdinPos < s.stdinBuffer.size()) return static_cast<unsigned char>(s.stdinBuffer[s.stdinPos++]);
    if (s.stdinHungUp) return EOF;
    if (interrupted(t)) {
      errno = EINTR;
      return EOF;
    }
    if (input_ready(lock, 0)) {
      if (!fill_buffer(lock, s)) return EOF;
      continue;
    }
    if (s.speed > 0 && t != nullptr) {
      // One slice of scenario time while the user types.
      const Micros slice = static_cast<Micros>(s.speed * kSliceMs * 1000.0);
      switch (wait_in_clock(lock, t, now() + (slice > 0 ? slice : 1), WaitKind::Console)) {
        case WaitEnd::Woken:
          continue;
        case WaitEnd::Interrupted:
          errno = EINTR;
          return EOF;
        case WaitEnd::Ended:
          return EOF;
      }
    }
    // Unpaced: the thread waits on outside input, and the clock stands unless
    // other threads or timed events move it.
    enter_wait(lock, t);
    if (t != nullptr) vclock().begin_external(lock, t);
    const bool ready = input_ready(lock, kSliceMs);
    if (t != nullptr && current_thread() == t) vclock().end_external(lock, t);
    if (ready && !s.stdinHungUp && !fill_buffer(lock, s)) return EOF;
  }
}

void trace_stdout_pending() { trace("console-read stdout-pending %zu", __fpending(stdout)); }

}  // namespace

int console_read_char(Lock& lock, State& s) {
  trace_stdout_pending();
  if (s.scenario.console) {
    const int c = scripted_char(lock, s);
    const int error = errno;
    trace("console-char %d", c);
    errno = error;
    return c;
  }
  return real_char(lock, s);
}

}  // namespace vphone::internal
