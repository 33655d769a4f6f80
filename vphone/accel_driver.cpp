// The accelerometer driver, "/dev/accel": the chip's name, its readings (the
// separate chips' three int32 or the combined chip's three int16, accel.cpp),
// the delay value and the active flag.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/driver_codes.h"
#include "vphone/drivers.h"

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
      const Vec3d g = gravity_in_phone(rotation_at(s.scenario.motion, now_s()));
      if (s.combo) {
        const std::array<int16_t, 3> raw = accel_raw_combo(g, s.scenario.device.accel, s.accelRng);
        std::memcpy(arg, raw.data(), sizeof raw);
        trace("accel-read %d %d %d", raw[0], raw[1], raw[2]);
      } else {
        const std::array<int32_t, 3> raw = accel_raw_separate(g, s.scenario.device.accel, s.accelRng);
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
