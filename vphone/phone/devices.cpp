// The phone's device descriptors: opening and closing them, and handing each
// read and request to the driver of its device after the scenario's faults.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/driver_codes.h"
#include "vphone/phone/drivers.h"

namespace vphone::internal {
namespace {

const char* access_name(int flags) {
  switch (flags & O_ACCMODE) {
    case O_RDONLY:
      return "ro";
    case O_WRONLY:
      return "wo";
    case O_RDWR:
      return "rw";
  }
  return "bad-mode";
}

// What a request needs of its descriptor, by the direction its code carries:
// data from the driver needs read access, data to the driver (and a bare
// command such as a reset) write access; anything else is refused with EBADF.
bool request_allowed(const OpenDevice& d, unsigned long request) {
  const unsigned dir = _IOC_DIR(request);
  const bool from_driver = (dir & _IOC_READ) != 0;
  const bool to_driver = (dir & _IOC_WRITE) != 0 || dir == _IOC_NONE;
  return (!from_driver || can_read(d)) && (!to_driver || can_write(d));
}

}  // namespace

int device_open(State& s, Device device, const char* path, int flags) {
  if (device_missing(s, device)) {
    trace("open-fail %s ENOENT", path);
    return fail(ENOENT);
  }
  if (device_is_folder(s, device)) {
    trace("open-fail %s EISDIR", path);
    return fail(EISDIR);
  }
  if (device == Device::Accel && accel_vanished(s)) {
    trace("open-fail %s ENODEV", path);
    return fail(ENODEV);
  }
  const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  OpenDevice d;
  d.device = device;
  d.generation = s.generation;
  d.flags = flags;
  d.openedAt = now();
  // An input descriptor sees the events from its open on, none before.
  d.nextEvent = static_cast<size_t>(
      std::lower_bound(s.events.begin(), s.events.end(), d.openedAt,
                       [](const PendingEvent& e, Micros t) { return e.time < t; }) -
      s.events.begin());
  s.fds[fd] = d;
  trace("open %s %d %s%s", path, fd, access_name(flags), (flags & O_NONBLOCK) != 0 ? ",nonblock" : "");
  return fd;
}

void device_forget(State& s, int fd) {
  const auto it = s.fds.find(fd);
  if (it == s.fds.end()) return;
  if (it->second.generation == s.generation) {
    trace("close %s %d", device_path(it->second.device), fd);
    if (it->second.device == Device::Pipe) pipe_end_closed(s, it->second);
  }
  s.fds.erase(it);
}

const OpenDevice* device_at(const State& s, int fd) {
  const auto it = s.fds.find(fd);
  return it == s.fds.end() ? nullptr : &it->second;
}

void device_stat(struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFCHR | 0660;
}

OpenDevice* device_at(State& s, int fd) {
  const auto it = s.fds.find(fd);
  return it == s.fds.end() ? nullptr : &it->second;
}

ssize_t device_read(Lock& lock, State& s, int fd, const OpenDevice& d, void* buf, size_t n) {
  if (d.generation != s.generation) return fail(ENODEV);
  if (!can_read(d)) return fail(EBADF);
  if (d.device == Device::Pipe) return pipe_read(lock, s, d, buf, n);
  if (d.device != Device::Input) return fail(EINVAL);
  return input_read(lock, s, fd, buf, n);
}

ssize_t device_write(State& s, const OpenDevice& d, const void* buf, size_t n) {
  if (d.generation != s.generation) return fail(ENODEV);
  if (!can_write(d)) return fail(EBADF);
  if (d.device == Device::Pipe) return pipe_write(s, d, buf, n);
  return fail(EINVAL);
}

int device_request(Lock& lock, State& s, const OpenDevice& d, unsigned long request, void* arg) {
  if (d.generation != s.generation) return fail(ENODEV);
  if (d.device == Device::Accel && accel_vanished(s)) {
    trace("fail %s ENODEV", request_name(request).c_str());
    return fail(ENODEV);
  }
  if (!request_allowed(d, request)) {
    trace("refuse %s EBADF %s", request_name(request).c_str(), access_name(d.flags));
    return fail(EBADF);
  }
  if (const int error = request_fault(s, request); error != 0) {
    trace("fail %s %d", request_name(request).c_str(), error);
    return fail(error);
  }
  // A driver's wait for the chip that a signal interrupted.
  const bool signalled = take_handled_since_request();
  if (signalled && s.scenario.faults.signalledTransfersInterrupted && repeated_on_interrupt(request)) {
    trace("fail %s EINTR (signalled)", request_name(request).c_str());
    return fail(EINTR);
  }
  switch (d.device) {
    case Device::Compass:
      return compass_request(lock, s, d, request, arg);
    case Device::Accel:
      return accel_request(s, request, arg);
    case Device::Input:
    case Device::Pipe:
      return fail(ENOTTY);
  }
  return fail(ENOTTY);
}

}  // namespace vphone::internal
