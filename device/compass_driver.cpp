#include "device/compass_driver.h"

#include <fcntl.h>

#include "device/accel.h"
#include "device/process_state.h"
#include "platform/driver_codes.h"
#include "platform/platform.h"

bool open_compass() {
  compassFd = platform_open("/dev/compass_dev", O_RDWR);
  if (compassFd < 0) {
    compassFd = kNotOpen;
    return false;
  }
  return true;
}

void close_devices() {
  if (compass_is_open()) {
    platform_close(compassFd);
    compassFd = kNotOpen;
  }
  release_accel();
}

bool compass_is_open() { return compassFd >= 0; }

void send_orientation_report(const OrientationReport* report) {
  if (!compass_is_open()) return;
  OrientationReport copy = *report;
  platform_ioctl(compassFd, COMPASS_SET_ORIENTATION, &copy);
}

void send_short_report(const int16_t values[kShortReportValues]) {
  OrientationReport report{};
  for (int i = 0; i < kShortReportValues; ++i) report.values[i] = values[i];
  send_orientation_report(&report);
}
