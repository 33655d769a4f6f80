// The accelerometer driver, "/dev/accel": the chip's name, its readings (the
// separate chips' three int32 or the combined chip's three int16, accel.cpp),
// the delay value and the active flag.
//
// The delay value is the accelerometer's sampling period in milliseconds: it
// renews its reading every delay ms from the moment the delay was set, and a
// read gives the latest renewal (accel_renewal_at). A daemon that reads every
// 100 ms at the initial delay of 200 gets each reading twice. The active flag
// is another client's use of the accelerometer, from the scenario's profile:
// what decides whether a release may close it.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/driver_codes.h"
#include "vphone/phone/drivers.h"

namespace vphone::internal {
namespace {

// The active flag now: the last change of the profile at or before now, or
// the fixed flag without a profile.
bool accel_active(const State& s) {
  const DeviceConfig& d = s.scenario.device;
  if (d.accelActiveFrom.empty()) return d.accelActive;
  bool active = false;
  for (const auto& [from, value] : d.accelActiveFrom) {
    if (now() < to_micros(from)) break;
    active = value;
  }
  return active;
}

// The reading of the latest renewal: gravity at the renewal's time, on the
// accelerometer's axes in the formation of that time, noise drawn once per
// renewal.
void renew(State& s) {
  const int64_t k = accel_renewal_at(s.accelDelaySince, s.accelDelay, now());
  if (k == s.accelRenewal) return;
  s.accelRenewal = k;
  const Micros t = accel_renewal_time(s.accelDelaySince, s.accelDelay, k);
  const Vec3d g = gravity_at(s, t);
  const AccelConfig& cfg = s.scenario.device.accel;
  if (s.combo) {
    s.accelComboReading = accel_raw_combo(g, cfg, s.accelRng);
  } else {
    s.accelSeparateReading = accel_raw_separate(accel_chip_gravity(cfg, g, formation_at(s, t)), cfg, s.accelRng);
  }
}

}  // namespace

int accel_request(State& s, unsigned long request, void* arg) {
  if (request != ACCEL_GET_NAME && request != ACCEL_READ && request != ACCEL_GET_ACTIVE &&
      request != ACCEL_SET_DELAY && request != ACCEL_GET_DELAY) {
    return fail(ENOTTY);
  }
  if (arg == nullptr) return fail(EFAULT);
  switch (request) {
    case ACCEL_GET_NAME: {
      // The name's bytes, zeros after them: a name of all 20 bytes has no NUL.
      char name[kAccelNameSize] = {};
      const std::string& given = s.scenario.device.accel.name;
      std::memcpy(name, given.data(), std::min(given.size(), sizeof name));
      std::memcpy(arg, name, kAccelNameSize);
      trace("accel-name %.20s", name);
      return 0;
    }
    case ACCEL_READ: {
      renew(s);
      if (s.combo) {
        const std::array<int16_t, 3>& raw = s.accelComboReading;
        std::memcpy(arg, raw.data(), sizeof raw);
        trace("accel-read %d %d %d", raw[0], raw[1], raw[2]);
      } else {
        const std::array<int32_t, 3>& raw = s.accelSeparateReading;
        std::memcpy(arg, raw.data(), sizeof raw);
        trace("accel-read %d %d %d", raw[0], raw[1], raw[2]);
      }
      return 0;
    }
    case ACCEL_GET_ACTIVE: {
      const int16_t active = accel_active(s) ? 1 : 0;
      std::memcpy(arg, &active, sizeof active);
      trace("accel-active %d", active);
      return 0;
    }
    case ACCEL_SET_DELAY:
      std::memcpy(&s.accelDelay, arg, sizeof s.accelDelay);
      // The sampling starts again at the new period, with a sample now.
      s.accelDelaySince = now();
      s.accelRenewal = -1;
      trace("accel-set-delay %d", s.accelDelay);
      return 0;
    case ACCEL_GET_DELAY:
      std::memcpy(arg, &s.accelDelay, sizeof s.accelDelay);
      trace("accel-get-delay %d", s.accelDelay);
      return 0;
    default:
      return fail(ENOTTY);
  }
}

}  // namespace vphone::internal
