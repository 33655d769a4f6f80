// The input device, "/dev/input/event0": the scenario's key events (and those
// queued while the run goes on) in the kernel's struct input_event, each
// delivered once its scenario time has come.
#include <linux/input.h>

#include <cerrno>
#include <cstring>

#include "vphone/drivers.h"

namespace vphone::internal {

ssize_t input_read(State& s, void* buf, size_t n) {
  if (n < sizeof(input_event)) return fail(EINVAL);
  size_t count = 0;
  auto* out = static_cast<unsigned char*>(buf);
  while (count < n / sizeof(input_event) && s.nextEvent < s.events.size() && s.events[s.nextEvent].time <= now()) {
    const PendingEvent& p = s.events[s.nextEvent++];
    input_event e{};
    e.time.tv_sec = static_cast<decltype(e.time.tv_sec)>(p.time / 1000000);
    e.time.tv_usec = static_cast<decltype(e.time.tv_usec)>(p.time % 1000000);
    e.type = p.type;
    e.code = p.code;
    e.value = p.value;
    std::memcpy(out + count * sizeof e, &e, sizeof e);
    ++count;
    trace("key %u %u %d", p.type, p.code, p.value);
  }
  if (count == 0) return fail(EAGAIN);
  return static_cast<ssize_t>(count * sizeof(input_event));
}

}  // namespace vphone::internal
