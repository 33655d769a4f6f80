// The run state and the trace of the virtual backend.
#include "vphone/phone/run_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace vphone::internal {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCompassPath = "/dev/compass_dev";
constexpr const char* kAccelPath = "/dev/accel";
constexpr const char* kInputPath = "/dev/input/event0";

}  // namespace

const char* device_path(Device d) {
  switch (d) {
    case Device::Compass:
      return kCompassPath;
    case Device::Accel:
      return kAccelPath;
    case Device::Input:
      return kInputPath;
    case Device::Pipe:
      return "pipe";
  }
  return "";
}

// Matches the whole string exactly, so a relative or differently spelled path to a device is taken
// for an ordinary file. A pipe end has no path and is not found here, although device_path names
// it "pipe" for messages.
std::optional<Device> device_of(const char* path) {
  if (std::strcmp(path, kCompassPath) == 0) return Device::Compass;
  if (std::strcmp(path, kAccelPath) == 0) return Device::Accel;
  if (std::strcmp(path, kInputPath) == 0) return Device::Input;
  return std::nullopt;
}

// The access mode is a small number inside the flags, not a set of bits: O_RDONLY is 0, so it has
// to be masked out and compared.
bool can_read(const OpenDevice& d) { return (d.flags & O_ACCMODE) == O_RDONLY || (d.flags & O_ACCMODE) == O_RDWR; }

bool can_write(const OpenDevice& d) { return (d.flags & O_ACCMODE) == O_WRONLY || (d.flags & O_ACCMODE) == O_RDWR; }

Clock& vclock() {
  static Clock* c = new Clock;
  return *c;
}

State& state() {
  static State* s = new State;
  return *s;
}

namespace {

// The calling thread's record and the install it belongs to.
struct ThreadSlot {
  ClockThread* thread = nullptr;
  uint64_t generation = 0;
};
thread_local ThreadSlot tlsThread;

}  // namespace

// prepare raises the generation, so a record kept from an earlier install no longer matches and
// the thread counts as unknown instead of using the old pointer.
ClockThread* current_thread() { return tlsThread.generation == state().generation ? tlsThread.thread : nullptr; }

// With no thread the slot gets generation 0, which matches no install, as prepare has counted up
// to at least 1.
void set_current_thread(ClockThread* t) { tlsThread = {t, t != nullptr ? state().generation : 0}; }

// The lock must be held and must outlive this object, which keeps a reference to it for the
// release. A temporary record is not stored in the thread's slot, so current_thread() stays null
// and trace lines show such a thread as T0.
Caller::Caller(Lock& lock) : lock_(lock) {
  thread_ = current_thread();
  if (thread_ == nullptr) {
    thread_ = vclock().add_thread(/*temporary=*/true);
    thread_->handle = pthread_self();
    thread_->handleKnown = true;
    temporary_ = true;
  }
}

Caller::~Caller() {
  if (temporary_) vclock().release(lock_, thread_);
}

// Rounds to the nearest microsecond: 1.5 gives 1500000. From 9.2e12 seconds on, the product would
// near the limit of 64 bits, so the result is capped one below kNoWake: a very late time stays
// distinct from "no time", and input_read can still add 1 to it.
Micros to_micros(double seconds) {
  if (seconds >= 9.2e12) return kNoWake - 1;
  return static_cast<Micros>(std::llround(seconds * 1e6));
}

int fail(int error) {
  errno = error;
  return -1;
}

// Both fields are bit sets. With pending 0b110 and mask 0b010, 0b100 remains and a signal is due;
// with mask 0b110 nothing is, and the signals stay pending.
bool signal_due(const ClockThread* t) { return t != nullptr && (t->pendingSignals & ~t->signalMask) != 0; }

// Returns before any formatting when there is no sink. A body over 255 characters is cut, and the
// larger line buffer leaves room for the time and thread number before it. The sink runs inside
// this call, often with the clock's lock held.
void trace(const char* fmt, ...) {
  State& s = state();
  if (!s.traceSink) return;
  char body[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(body, sizeof body, fmt, ap);
  va_end(ap);
  char line[320];
  const ClockThread* t = current_thread();
  std::snprintf(line, sizeof line, "%.6f T%llu %s", to_seconds(vclock().now()),
                static_cast<unsigned long long>(t != nullptr ? t->serial : 0), body);
  s.traceSink(line);
}

bool tracing() { return static_cast<bool>(state().traceSink); }

std::string hex_bytes(const uint8_t* p, int n) {
  std::string out;
  char buf[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", p[i]);
    out += buf;
  }
  return out;
}

// Holds from the very microsecond of the fault's time and never ends within the run.
bool accel_vanished(const State& s) {
  return s.scenario.faults.accelVanishAt && now() >= to_micros(*s.scenario.faults.accelVanishAt);
}

bool device_missing(const State& s, Device d) {
  const auto& m = s.scenario.faults.missing;
  return std::find(m.begin(), m.end(), device_path(d)) != m.end();
}

bool device_is_folder(const State& s, Device d) { return d == Device::Accel && s.scenario.faults.accelIsFolder; }

// The first matching entry wins, and its window includes the start but not the end: from 2 to 5, a
// request fails at 2.000000 and succeeds again at 5.000000.
int request_fault(const State& s, unsigned long request) {
  const Micros t = now();
  for (const RequestFault& f : s.scenario.faults.requests) {
    if (f.request == request && t >= to_micros(f.from) && t < to_micros(f.until)) return f.error;
  }
  return 0;
}

Attitude truth_now(const State& s) {
  // A recording has no truth: the phone's own orientation stands beside the report instead.
  if (s.scenario.recording) return {};
  return attitude_at(s.scenario.motion, now_s());
}

std::optional<Attitude> phone_attitude_now(const State& s) {
  if (!s.scenario.recording) return std::nullopt;
  const std::optional<Mat3> r = recorded_orientation_at(*s.scenario.recording, now());
  if (!r) return std::nullopt;
  return attitude_from_rotation(*r);
}

Vec3d field_now(const State& s) { return field_at(s, now()); }

// The one place where the phone's sensed field and gravity come from: the
// model's world and motion, or the recording.
Vec3d field_at(const State& s, Micros t) {
  if (s.scenario.recording) return recorded_field_at(*s.scenario.recording, t);
  return field_in_phone(s.scenario.world, rotation_at(s.scenario.motion, to_seconds(t)));
}

// Has to choose its source as field_at does, so that field and gravity at one time describe the
// same pose of the phone.
Vec3d gravity_at(const State& s, Micros t) {
  if (s.scenario.recording) return recorded_gravity_at(*s.scenario.recording, t);
  return gravity_in_phone(rotation_at(s.scenario.motion, to_seconds(t)));
}

int formation_at(const State& s, Micros t) { return s.scenario.formation.at(to_seconds(t)); }

ChipEnvironment chip_environment(const State& s) {
  // The values are matched to ChipEnvironment by position, so their order must follow its
  // declaration.
  return {field_now(s), s.scenario.device.temperature.at(now_s(), s.scenario.device.temperatureC), now(),
          formation_at(s, now())};
}

}  // namespace vphone::internal
