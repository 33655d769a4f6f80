#include "device/accel.h"

#include <android/log.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "device/process_state.h"
#include "platform/driver_codes.h"
#include "platform/platform.h"

namespace {

constexpr float kGravity = 9.8f;          // m/s^2 per g
constexpr float kCountScale = 0.0078125f;  // 1/128: 128 counts per g
constexpr float kLibraryPerG = 720.0f;    // library accelerometer unit per g

// Truncates toward zero into int16, saturating outside its range so that the
// conversion is defined for any reading.
int16_t truncate_to_int16(float v) {
  if (!(v > -32769.0f)) return INT16_MIN;  // also catches NaN
  if (v >= 32768.0f) return INT16_MAX;
  return static_cast<int16_t>(v);
}

// errno of the failure that began the accelerometer's failing, 0 while it
// works. Touched by the worker's reads and by the main thread's reopen, which
// never run at the same time (the worker is joined in between).
int accelFailing = 0;

void note_accel_failed(int error) {
  if (accelFailing != 0) return;
  accelFailing = error != 0 ? error : EIO;
  __android_log_print(ANDROID_LOG_ERROR, "ORIENTD", "orientd: accelerometer failing: %s (errno %d)\n",
                      std::strerror(accelFailing), accelFailing);
}

void note_accel_worked() {
  if (accelFailing == 0) return;
  accelFailing = 0;
  __android_log_print(ANDROID_LOG_ERROR, "ORIENTD", "orientd: accelerometer working again\n");
}

// One ACCEL_READ into out; its outcome noted.
void request_reading(void* out) {
  if (platform_ioctl(accelFd, ACCEL_READ, out) < 0) {
    note_accel_failed(errno);
  } else {
    note_accel_worked();
  }
}

}  // namespace

int accel_failure() { return accelFailing; }

void reset_accel_failure() { accelFailing = 0; }

int16_t reopen_accel() {
  const int16_t opened = open_accel();
  if (opened == 0) note_accel_failed(errno);
  return opened;
}

int16_t open_accel() {
  if (accelFd != -1) {
    // The last release kept the descriptor (the driver reported the device
    // active); open it afresh rather than leak the old one.
    platform_close(accelFd);
    accelFd = -1;
  }
  accelFd = platform_open("/dev/accel", O_RDWR);
  if (accelFd < 0) {
    accelFd = -1;
    if (errno == EISDIR) {
      // Linux 6.2 and later keep the nodes of the compute-accelerator class
      // (CONFIG_DRM_ACCEL) in a folder of this name. errno stays the open's.
      __android_log_print(ANDROID_LOG_ERROR, "ORIENTD",
                          "/dev/accel is a folder (the kernel's compute-accelerator class), not the accelerometer "
                          "driver\n");
      errno = EISDIR;
    }
    return 0;
  }
  int16_t delay = 0;
  platform_ioctl(accelFd, ACCEL_GET_DELAY, &delay);
  if (delay != kAccelDelayInUse) {
    int16_t in_use = kAccelDelayInUse;
    platform_ioctl(accelFd, ACCEL_SET_DELAY, &in_use);
  }
  return 1;
}

void release_accel() {
  int16_t active = 0;
  platform_ioctl(accelFd, ACCEL_GET_ACTIVE, &active);
  if (active != 0) {
    int16_t released = kAccelDelayReleased;
    platform_ioctl(accelFd, ACCEL_SET_DELAY, &released);
    return;
  }
  if (accelFd != -1) {
    platform_close(accelFd);
    accelFd = -1;
  }
}

void read_accel_raw(int16_t out[3]) {
  out[0] = out[1] = out[2] = 0;
  if (accelFd == -1) return;
  int16_t raw[3] = {0, 0, 0};
  request_reading(raw);
  out[0] = raw[0];
  out[1] = raw[1];
  out[2] = raw[2];
}

void accel_counts_to_si(const int32_t counts[3], float out[3]) {
  // -z in 32 bits would overflow for INT32_MIN; negating the float is exact.
  out[0] = (static_cast<float>(counts[1]) * kGravity) * kCountScale;
  out[1] = (static_cast<float>(counts[0]) * kGravity) * kCountScale;
  out[2] = (-static_cast<float>(counts[2]) * kGravity) * kCountScale;
}

void accel_si_to_library(const float a[3], int16_t out[3]) {
  out[0] = truncate_to_int16((a[1] / kGravity) * -kLibraryPerG);
  out[1] = truncate_to_int16((a[0] / kGravity) * kLibraryPerG);
  out[2] = truncate_to_int16((a[2] / kGravity) * -kLibraryPerG);
}

void read_accel_si(float out[3]) {
  out[0] = out[1] = out[2] = 0.0f;
  if (accelFd == -1) return;
  int32_t counts[3] = {0, 0, 0};
  request_reading(counts);
  accel_counts_to_si(counts, out);
}

void read_accel(int16_t out[3]) {
  float a[3];
  read_accel_si(a);
  accel_si_to_library(a, out);
}
