// The phone's device descriptors: opening and closing them, and handing each
// read and request to the driver of its device after the scenario's faults.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vphone/drivers.h"

namespace vphone::internal {

// Refusals come before the host open, so a refused device uses up no descriptor number. If the
// host open itself fails, nothing is recorded in s.fds.
int device_open(State& s, Device device, const char* path, int /*flags*/) {
  if (device_missing(s, device)) {
    trace("open-fail %s ENOENT", path);
    return fail(ENOENT);
  }
  if (device == Device::Accel && accel_vanished(s)) {
    trace("open-fail %s ENODEV", path);
    return fail(ENODEV);
  }
  const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  // Assignment replaces an entry left under a reused number. The generation stamp is what later
  // lets reads and requests refuse a descriptor from before s.generation changed.
  s.fds[fd] = {device, s.generation};
  trace("open %s %d", path, fd);
  return fd;
}

// Only drops the record; the host descriptor is not closed here. An fd without a record is
// ignored, and one of an older generation goes without a trace line.
void device_forget(State& s, int fd) {
  const auto it = s.fds.find(fd);
  if (it == s.fds.end()) return;
  if (it->second.generation == s.generation) trace("close %s %d", device_path(it->second.device), fd);
  s.fds.erase(it);
}

// The result points into s.fds, so it must not be used after device_forget has erased that fd.
const OpenDevice* device_at(const State& s, int fd) {
  const auto it = s.fds.find(fd);
  return it == s.fds.end() ? nullptr : &it->second;
}

void device_stat(struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFCHR | 0660;
}

ssize_t device_read(Lock& /*lock*/, State& s, const OpenDevice& d, void* buf, size_t n) {
  if (d.generation != s.generation) return fail(ENODEV);
  if (d.device != Device::Input) return fail(EINVAL);
  return input_read(s, buf, n);
}

// The checks run from broadest to narrowest: stale descriptor, vanished accelerometer, then a
// fault for this one request. Each returns before the driver is called, so a refused request
// leaves the driver's state alone.
int device_request(Lock& lock, State& s, const OpenDevice& d, unsigned long request, void* arg) {
  if (d.generation != s.generation) return fail(ENODEV);
  if (d.device == Device::Accel && accel_vanished(s)) {
    trace("fail %s ENODEV", request_name(request).c_str());
    return fail(ENODEV);
  }
  if (const int error = request_fault(s, request); error != 0) {
    trace("fail %s %d", request_name(request).c_str(), error);
    return fail(error);
  }
  switch (d.device) {
    case Device::Compass:
      return compass_request(lock, s, request, arg);
    case Device::Accel:
      return accel_request(s, request, arg);
    case Device::Input:
      return fail(ENOTTY);
  }
  return fail(ENOTTY);
}

}  // namespace vphone::internal
