/*
 * Opens, closes and talks to the compass driver through the shared descriptor compassFd. A short
 * report is widened to a full one and sent through the common request function, which remembers
 * each request's last errno so that only changes are logged. Reports are dropped while the
 * descriptor is not open; the request function itself does not check it.
 */
#include "device/compass_driver.h"

#include <android/log.h>
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>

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
    // Keeps a second call from closing a descriptor number that may by then belong to another
    // file.
    compassFd = kNotOpen;
  }
  release_accel();
}

bool compass_is_open() { return compassFd >= 0; }

namespace {

struct NamedRequest {
  unsigned long request;
  const char* name;
};
constexpr NamedRequest kRequests[] = {
    {COMPASS_WAIT_OPEN, "COMPASS_WAIT_OPEN"}, {COMPASS_WAIT_CLOSE, "COMPASS_WAIT_CLOSE"},
    {COMPASS_SET_ORIENTATION, "COMPASS_SET_ORIENTATION"}, {COMPASS_RESET, "COMPASS_RESET"},
    {COMPASS_WRITE, "COMPASS_WRITE"}, {COMPASS_READ, "COMPASS_READ"},
};
constexpr size_t kRequestCount = sizeof kRequests / sizeof kRequests[0];
// The errno of each request's last failure, 0 while it works. The worker's
// requests and the main thread's waits are different entries.
std::atomic<int> lastFailure[kRequestCount];

}  // namespace

int compass_request(unsigned long request, void* arg) {
  const int result = platform_ioctl(compassFd, request, arg);
  const int error = result < 0 ? errno : 0;
  // Leaves before the table is touched, so an interrupted wait neither counts as a failure nor
  // clears an earlier one.
  if (error == EINTR) return result;
  for (size_t i = 0; i < kRequestCount; ++i) {
    if (kRequests[i].request != request) continue;
    // Stores and compares in one atomic step: the results EIO, EIO, 0 log one failure and one
    // recovery, and a different errno logs a further failure.
    if (lastFailure[i].exchange(error) != error) {
      if (error != 0) {
        __android_log_print(ANDROID_LOG_ERROR, "ORIENTD", "orientd: the compass driver's %s request fails (%s)\n",
                            kRequests[i].name, std::strerror(error));
      } else {
        __android_log_print(ANDROID_LOG_ERROR, "ORIENTD", "orientd: the compass driver's %s request works again\n",
                            kRequests[i].name);
      }
    }
  }
  // Logging may have changed errno, so the request's own value is put back for the caller.
  errno = error;
  return result;
}

void send_orientation_report(const OrientationReport* report) {
  if (!compass_is_open()) return;
  OrientationReport copy = *report;
  compass_request(COMPASS_SET_ORIENTATION, &copy);
}

void send_short_report(const int16_t values[kShortReportValues]) {
  OrientationReport report{};
  for (int i = 0; i < kShortReportValues; ++i) report.values[i] = values[i];
  send_orientation_report(&report);
}
