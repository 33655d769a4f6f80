#include "daemon/entry.h"

#include <android/log.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"
#include "daemon/activation.h"
#include "daemon/combo_path.h"
#include "daemon/owner_lock.h"
#include "daemon/process_life.h"
#include "device/accel.h"
#include "device/compass_driver.h"
#include "device/process_state.h"
#include "measure/measure_state.h"
#include "measure/registers.h"
#include "platform/driver_codes.h"
#include "platform/platform.h"
#include "settings/calibration.h"
#include "settings/settings_file.h"

namespace {

constexpr const char* kLogTag = "ORIENTD";
#ifndef ORIENTD_VERSION
#define ORIENTD_VERSION "unknown"
#endif
// The project's version (CMake's project version; Android.bp defines the same).
constexpr const char* kVersion = ORIENTD_VERSION;
static_assert(sizeof accelName == kAccelNameSize, "ACCEL_GET_NAME fills the whole name buffer");
static_assert(kConsoleOwnedElsewhere == kExitOwnedElsewhere, "the console and the daemon share the status table");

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

// Exit status of a failure at start before the sensor path is known. A
// console that cannot start says why on standard error too: its user is at
// the terminal, not at the log.
int startup_failure(bool console, const char* reason, int error) {
  if (!console) return 0;
  std::fprintf(stderr, "orientd -s: %s (%s): the bench console cannot start\n", reason, std::strerror(error));
  return kConsoleNoDriver;
}

// Who this process is, for the owner lock.
OwnerRole role_of(bool console) {
  if (console) return OwnerRole::Console;
  return platform_started_by_init() ? OwnerRole::Service : OwnerRole::Daemon;
}

// The message of a process started by hand that finds the lock held, on
// standard error and in the log.
void report_held(bool console, const LockHolder& holder) {
  char who[96];
  if (holder.known) {
    std::snprintf(who, sizeof who, "%s (pid %d)", owner_role_text(holder.role), static_cast<int>(holder.pid));
  } else {
    std::snprintf(who, sizeof who, "another process");
  }
  const char* self = console ? "orientd -s" : "orientd";
  const char* what = console ? "the bench console cannot start while it runs" : "this orientd ends";
  __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: %s owns the compass and the settings file: %s\n", self, who,
                      what);
  std::fprintf(stderr, "%s: %s owns the compass and the settings file: %s\n", self, who, what);
  if (console && holder.known && holder.role == OwnerRole::Service) {
    std::fprintf(stderr,
                 "Stop the service first: \"stop orientd\" as root, from an adb shell. The service then loses what "
                 "it learned since the compass was last closed. \"start orientd\" starts it again afterwards.\n");
  }
}

// A console or a daemon started by hand that cannot take the lock at all.
int report_no_lock(bool console, const std::string& why) {
  const char* self = console ? "orientd -s" : "orientd";
  const char* path = platform_path(FixedPath::SettingsLock);
  __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: cannot take the one-owner lock %s: %s\n", self, path,
                      why.c_str());
  std::fprintf(stderr, "%s: cannot take the one-owner lock %s: %s\n", self, path, why.c_str());
  return kExitNoLock;
}

// Everything between the start and the end of the process's life.
int run(int argc, char** argv) {
  const bool console = console_requested(argc, argv);
  LockHolder holder;
  std::string why;
  const OwnerRole role = role_of(console);
  switch (take_owner_lock(role, &holder, &why)) {
    case LockOutcome::Held:
      report_held(console, holder);
      return kExitOwnedElsewhere;
    case LockOutcome::Ended:
      __android_log_print(ANDROID_LOG_ERROR, kLogTag, "orientd ends on %s (waiting for the lock): nothing to save\n",
                          end_signal_name(end_requested()));
      return kExitDone;
    case LockOutcome::Owned:
      // Only the owner removes what killed savers left beside the settings file.
      settings_remove_stale_temporaries(platform_path(FixedPath::Settings));
      break;
    case LockOutcome::Unlocked:
      // Only the service goes on without the lock (logged): a person who
      // started this process is told why it cannot.
      if (role != OwnerRole::Service) return report_no_lock(console, why);
      break;
  }

  if (open_accel() == 0) {
    const int error = errno;
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "orientd can't find gs device! \n");
    return startup_failure(console, "orientd can't find gs device: \"/dev/accel\" cannot be opened", error);
  }
  std::memset(accelName, 0, sizeof accelName);
  if (platform_ioctl(accelFd, ACCEL_GET_NAME, accelName) < 0) {
    const int error = errno;
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "orientd can't get device id! \n");
    release_accel();
    return startup_failure(console, "orientd can't get device id: \"/dev/accel\" gives no name", error);
  }
  accelName[sizeof accelName - 1] = '\0';  // a driver that fills all 20 bytes
  accelOpened = 1;

  switch (path_for_name(accelName)) {
    case SensorPath::Magnetometer:
      break;
    case SensorPath::Combo:
      // Options are not examined on this path, but a console asked for here
      // would otherwise be a second daemon that never ends.
      if (console) {
        std::fprintf(stderr,
                     "orientd -s: the bench console serves the MZ3107 chip; this phone has the combined chip "
                     "\"%s\", which it does not serve\n",
                     accelName);
        close_devices();
        return kConsoleNoDriver;
      }
      if (!open_compass()) {
        close_devices();
        return 0;
      }
      return run_combo_path();
    case SensorPath::Unknown:
      __android_log_print(ANDROID_LOG_ERROR, kLogTag, "orientd: Open Failed! \n");
      if (console) {
        std::fprintf(stderr,
                     "orientd -s: orientd: Open Failed: the accelerometer \"%s\" is none this program knows: the "
                     "bench console cannot start\n",
                     accelName);
      }
      return -1;
  }

  read_options(argc, argv);
  if (consoleMode == 1) return console_main();

  if (!start_measurement_path()) return 0;
  return activation_loop(kMeasurePathHooks);
}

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
  start_end_signals();
  const int status = run(argc, argv);
  release_owner_lock();
  stop_end_signals();
  return status;
}
