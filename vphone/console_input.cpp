// Console input: the scenario's scripted lines, each available from its time
// on, or, without a script, the real standard input. Each read first traces
// how many bytes of standard output are still in its buffer
// ("console-read stdout-pending 0" when the prompt has been flushed): a prompt
// left in the buffer is one the user at a terminal does not see.
#include <stdio_ext.h>

#include <cstdio>

#include "vphone/drivers.h"

namespace vphone::internal {
namespace {

// The next character of the scripted console, or EOF; waits for its line's time.
int scripted_char(Lock& lock, State& s, bool* ok) {
  const std::vector<ConsoleLine>& lines = *s.scenario.console;
  *ok = true;
  if (s.consoleLine >= lines.size()) return EOF;
  if (s.consoleChar == 0) {
    Caller caller(lock);
    if (!vclock().wait_until(lock, caller.get(), to_micros(lines[s.consoleLine].time), WaitKind::Console)) {
      *ok = false;
      return EOF;
    }
    if (s.consoleLine >= lines.size()) return EOF;
  }
  const std::string& text = lines[s.consoleLine].text;
  if (s.consoleChar < text.size()) return static_cast<unsigned char>(text[s.consoleChar++]);
  ++s.consoleLine;
  s.consoleChar = 0;
  return '\n';
}

// A real read of standard input: outside input, so the thread does not hold
// the clock while it waits.
template <typename Fn>
auto external_read(Lock& lock, Fn fn) {
  ClockThread* t = current_thread();
  if (t != nullptr) vclock().begin_external(lock, t);
  lock.unlock();
  auto result = fn();
  lock.lock();
  if (t != nullptr && current_thread() == t) vclock().end_external(lock, t);
  return result;
}

void trace_stdout_pending() { trace("console-read stdout-pending %zu", __fpending(stdout)); }

}  // namespace

int console_read_char(Lock& lock, State& s) {
  trace_stdout_pending();
  if (s.scenario.console) {
    bool ok = true;
    const int c = scripted_char(lock, s, &ok);
    trace("console-char %d", c);
    return c;
  }
  return external_read(lock, [] { return std::getchar(); });
}

}  // namespace vphone::internal
