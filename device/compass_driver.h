// The kernel compass driver behind "/dev/compass_dev": it reports when a client
// opens and closes the compass, passes register transfers to the MZ3107 and
// takes the orientation reports. Requests and their codes are in
// platform/driver_codes.h; a failing request is logged (compass_request).
#pragma once

#include <cstdint>

// Twelve int16 handed to the driver with COMPASS_SET_ORIENTATION. Measurement
// path: azimuth, pitch, roll (1/64 degree), temperature, LEVEL (low 16 bits),
// the constant 3, accelerometer x, y, z, field x, y, z. Combined chip: azimuth,
// pitch, roll, its scaled field x, y, z, then six zeros.
struct OrientationReport {
  int16_t values[12];
};
static_assert(sizeof(OrientationReport) == 24, "the driver expects twelve packed int16");

// Opens "/dev/compass_dev" read-write into compassFd (also a failed, negative
// result). True when the descriptor is valid.
bool open_compass();
// Closes the compass descriptor if it is open, then releases the accelerometer.
void close_devices();
// True while compassFd holds an open descriptor.
bool compass_is_open();
// One request of the compass driver on compassFd (platform_ioctl's result).
// A request that fails is logged once, with its name and errno ("orientd: the
// compass driver's COMPASS_READ request fails (Input/output error)"), and
// once again when it works again, so that a driver that fails for good is
// heard without filling the log. An EINTR (a signal) is no failure.
int compass_request(unsigned long request, void* arg);
// Sends one report with COMPASS_SET_ORIENTATION; nothing while the compass is
// not open.
void send_orientation_report(const OrientationReport* report);
// Sends the six values in positions 0-5 of a report whose positions 6-11 are
// zero (the combined chip's report).
inline constexpr int kShortReportValues = 6;
void send_short_report(const int16_t values[kShortReportValues]);
