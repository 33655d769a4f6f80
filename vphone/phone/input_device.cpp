// The input device, "/dev/input/event0": the scenario's key events (and those
// queued while the run goes on) in the kernel's struct input_event.
//
// As on a phone, every open descriptor gets each event that happens while it is
// open, once its scenario time has come; events before its open, or while no
// descriptor is open, reach nobody. A read without O_NONBLOCK waits for the
// next event in scenario time, so a daemon that blocks there holds up its own
// run (which still ends at the scenario's end) instead of the test.
#include <fcntl.h>
#include <linux/input.h>

#include <cerrno>
#include <cstring>

#include "vphone/phone/drivers.h"

namespace vphone::internal {
namespace {

// Copies the due events of d into buf (room for max events); their count.
size_t deliver(State& s, OpenDevice& d, unsigned char* buf, size_t max) {
  size_t count = 0;
  while (count < max && d.nextEvent < s.events.size() && s.events[d.nextEvent].time <= now()) {
    const PendingEvent& p = s.events[d.nextEvent++];
    input_event e{};
    e.time.tv_sec = static_cast<decltype(e.time.tv_sec)>(p.time / 1000000);
    e.time.tv_usec = static_cast<decltype(e.time.tv_usec)>(p.time % 1000000);
    e.type = p.type;
    e.code = p.code;
    e.value = p.value;
    std::memcpy(buf + count * sizeof e, &e, sizeof e);
    ++count;
    trace("key %u %u %d", p.type, p.code, p.value);
  }
  return count;
}

}  // namespace

ssize_t input_read(Lock& lock, State& s, int fd, void* buf, size_t n) {
  if (n < sizeof(input_event)) return fail(EINVAL);
  for (;;) {
    OpenDevice* d = device_at(s, fd);
    // Closed by another thread, or a new install, while this read waited.
    if (d == nullptr || d->generation != s.generation) return fail(EBADF);
    const size_t count = deliver(s, *d, static_cast<unsigned char*>(buf), n / sizeof(input_event));
    if (count > 0) return static_cast<ssize_t>(count * sizeof(input_event));
    if ((d->flags & O_NONBLOCK) != 0) return fail(EAGAIN);
    // With no event to come the read lasts until the run's end (its duration,
    // or now when it has none), where the wait fails.
    Micros wake = s.endTime != kNoWake ? s.endTime + 1 : kNoWake;
    if (d->nextEvent < s.events.size()) wake = s.events[d->nextEvent].time;
    trace("key-wait %d", fd);
    Caller caller(lock);
    const WaitEnd end = wait_in_clock(lock, caller.get(), wake, WaitKind::Driver);
    if (end == WaitEnd::Interrupted) {
      trace("key-wait interrupted");
      return fail(EINTR);
    }
    if (end == WaitEnd::Ended) {
      trace("key-wait ended");
      return fail(EINTR);
    }
  }
}

}  // namespace vphone::internal
