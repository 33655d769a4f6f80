// The accelerometer driver, "/dev/accel": the chip's name, its readings (the
// separate chips' three int32 or the combined chip's three int16, accel.cpp),
// the delay value and the active flag.
#include <cerrno>
#include <cstring>

#include "platform/driver_codes.h"
#include "vphone/drivers.h"

namespace vphone::internal {

int accel_request(State& s, unsigned long request, void* arg) {
  if (request != ACCEL_GET_NAME && request != ACCEL_READ && request != ACCEL_GET_ACTIVE &&
      request != ACCEL_SET_DELAY && request != ACCEL_GET_DELAY) {
    return fail(ENOTTY);
  }
  if (arg == nullptr) return fail(EFAULT);
  switch (request) {
    case ACCEL_GET_NAME: {
      char name[kAccelNameSize] = {};
      std::strncpy(name, s.scenario.device.accel.name.c_str(), kAccelNameSize - 1);
      std::memcpy(arg, name, kAccelNameSize);
      trace("accel-name %s", name);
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
      const int16_t active = s.scenario.device.accelActive ? 1 : 0;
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
