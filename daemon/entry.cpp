#include "daemon/entry.h"

#include <android/log.h>
#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "daemon/activation.h"
#include "daemon/combo_path.h"
#include "device/accel.h"
#include "device/compass_driver.h"
#include "device/process_state.h"
#include "measure/measure_state.h"
#include "measure/registers.h"
#include "platform/driver_codes.h"
#include "platform/platform.h"
#include "settings/calibration.h"

namespace {

constexpr const char* kLogTag = "ORIENTD";
#ifndef ORIENTD_VERSION
#define ORIENTD_VERSION "unknown"
#endif
// The project's version (CMake's project version; Android.bp defines the same).
constexpr const char* kVersion = ORIENTD_VERSION;
static_assert(sizeof accelName == kAccelNameSize, "ACCEL_GET_NAME fills the whole name buffer");

enum class SensorPath { Magnetometer, Combo, Unknown };

SensorPath path_for_name(const char* name) {
  if (std::strcmp(name, "st_35de") == 0 || std::strcmp(name, "gs_adix345") == 0) return SensorPath::Magnetometer;
  if (std::strcmp(name, "st_303dlh") == 0 || std::strcmp(name, "st_303dlm") == 0) return SensorPath::Combo;
  return SensorPath::Unknown;
}

// Arguments after the program name, matched on their first two characters.
void read_options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    if (std::strncmp(argv[i], "-d", 2) == 0) runMode = kRunDemo;
    if (std::strncmp(argv[i], "-s", 2) == 0) consoleMode = 1;
  }
}

// Whether an argument asks for the console ("-s"), without acting on it: the
// options take effect only on the measurement path, but a console that cannot
// start must not end with the daemon's status 0, which a factory station would
// read as a pass.
bool console_requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && std::strncmp(argv[i], "-s", 2) == 0) return true;
  }
  return false;
}

// Exit status of a failure at start before the sensor path is known.
int startup_failure(int argc, char** argv) { return console_requested(argc, argv) ? kConsoleNoDriver : 0; }

}  // namespace

void occupy_standard_descriptors() {
  // open() hands out the lowest free descriptor, so each "/dev/null" opened
  // while one of 0..2 is free fills the lowest gap; the first one above 2 is
  // not needed.
  for (;;) {
    const int fd = platform_open("/dev/null", O_RDWR);
    if (fd < 0) return;
    if (fd > 2) {
      platform_close(fd);
      return;
    }
  }
}

bool start_measurement_path() {
  if (!open_compass()) {
    close_devices();
    return false;
  }
  // The defaults first: loading then fills the calibration fields over them.
  init_measure_state(&measureState);
  load_calibration(&measureState);
  init_chip(&measureState);
  return true;
}

int orientd_main(int argc, char** argv) {
  // A daemon started with a standard descriptor closed would otherwise get it
  // for its first device, and printf would write into that device.
  occupy_standard_descriptors();
  __android_log_print(ANDROID_LOG_INFO, kLogTag, "orientd version %s\n", kVersion);

  if (open_accel() == 0) {
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "orientd can't find gs device! \n");
    return startup_failure(argc, argv);
  }
  std::memset(accelName, 0, sizeof accelName);
  if (platform_ioctl(accelFd, ACCEL_GET_NAME, accelName) < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "orientd can't get device id! \n");
    release_accel();
    return startup_failure(argc, argv);
  }
  accelName[sizeof accelName - 1] = '\0';  // a driver that fills all 20 bytes
  accelOpened = 1;

  switch (path_for_name(accelName)) {
    case SensorPath::Magnetometer:
      break;
    case SensorPath::Combo:
      // Options are not examined on this path.
      if (!open_compass()) {
        close_devices();
        return 0;
      }
      run_combo_path();
    case SensorPath::Unknown:
      __android_log_print(ANDROID_LOG_ERROR, kLogTag, "orientd: Open Failed! \n");
      return -1;
  }

  read_options(argc, argv);
  if (consoleMode == 1) return console_main();

  if (!start_measurement_path()) return 0;
  activation_loop(kMeasurePathHooks);
}
