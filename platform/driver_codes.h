// Request codes and argument layouts of the kernel drivers the daemon talks to:
// the compass driver ("/dev/compass_dev") and the accelerometer driver
// ("/dev/accel"). Both follow the Linux ioctl encoding with type 0xA1; the codes
// are written out in full because they are the drivers' fixed interface.
//
// Shared by the daemon and by the virtual phone, which answers the same requests.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- compass driver
// Blocks until a client opens the compass; the int32 argument (set to 0 by the
// caller) is nonzero on return when it was opened.
inline constexpr unsigned long COMPASS_WAIT_OPEN = 0x8004a10dUL;
// Blocks until the client closes the compass; the same int32 argument, not examined.
inline constexpr unsigned long COMPASS_WAIT_CLOSE = 0x8004a10eUL;
// Hands one OrientationReport (twelve int16) on to the compass clients.
inline constexpr unsigned long COMPASS_SET_ORIENTATION = 0x4018a10cUL;
// Resets the magnetometer; the argument is unused (pass a null pointer).
inline constexpr unsigned long COMPASS_RESET = 0xa104UL;
// Writes consecutive registers: RegisterTransfer with count = n + 1.
inline constexpr unsigned long COMPASS_WRITE = 0x4005a102UL;
// Reads consecutive registers: RegisterTransfer with count = n; the driver
// overwrites bytes 1..n with the values read.
inline constexpr unsigned long COMPASS_READ = 0xc005a103UL;

// RegisterTransfer: [0] count, [1] first register, [2..] data (write).
// A read's values come back in bytes 1..n, over the register address.
inline constexpr size_t kRegisterTransferMaxData = 6;
inline constexpr size_t kRegisterTransferSize = 2 + kRegisterTransferMaxData;

// OrientationReport: twelve int16 (24 bytes, the size in COMPASS_SET_ORIENTATION).
inline constexpr size_t kOrientationReportValues = 12;
inline constexpr size_t kOrientationReportSize = kOrientationReportValues * sizeof(int16_t);

// ---------------------------------------------------------------- accelerometer driver
// The chip's name, NUL-terminated, in a 20-byte buffer; a negative result is a failure.
inline constexpr unsigned long ACCEL_GET_NAME = 0x8014a131UL;
inline constexpr size_t kAccelNameSize = 20;
// The latest reading: three int32 (x, y, z) for the separate accelerometers,
// three int16 for the combined chip.
inline constexpr unsigned long ACCEL_READ = 0x8003a106UL;
// int16: nonzero while the driver reports the accelerometer active.
inline constexpr unsigned long ACCEL_GET_ACTIVE = 0x8002a114UL;
// int16: sets / reads the accelerometer's delay value.
inline constexpr unsigned long ACCEL_SET_DELAY = 0x4002a118UL;
inline constexpr unsigned long ACCEL_GET_DELAY = 0x8002a130UL;

// Requests that the seam makes again, inside itself, when the driver answers
// EINTR (its wait for the chip interrupted by a signal): the register
// transfers and the accelerometer's requests, whose results would otherwise be
// lost to a signal (zero bytes, a wrong reading). The compass driver's waits
// for an open and a close are not among them: EINTR there is how a signal
// reaches the main thread.
inline constexpr bool repeated_on_interrupt(unsigned long request) {
  return request == COMPASS_READ || request == COMPASS_WRITE || request == COMPASS_RESET ||
         request == COMPASS_SET_ORIENTATION || request == ACCEL_GET_NAME || request == ACCEL_READ ||
         request == ACCEL_GET_ACTIVE || request == ACCEL_SET_DELAY || request == ACCEL_GET_DELAY;
}

// ---------------------------------------------------------------- input device
// "/dev/input/event0": native struct input_event records (<linux/input.h>).
// The key whose release ends a console measurement.
inline constexpr uint16_t kStopKeyCode = 276;
