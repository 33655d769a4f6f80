// The daemon's entry point, shared by orientd (Linux backend) and orientd-vphone.
#pragma once

#include "daemon/owner_lock.h"

// kExitOwnedElsewhere and kExitNoLock: daemon/owner_lock.h.

// Returns the process exit status (the README's table): 0 after a start-up
// failure of the daemon (a board without the chip), 1 when the console cannot
// start, -1 for an unknown accelerometer, kExitOwnedElsewhere while another
// process owns the devices, kExitNoLock when the lock cannot be taken, the
// console's result with "-s", and the daemon's
// own once a signal has ended it (daemon/activation.h).
int orientd_main(int argc, char** argv);

// The measurement path's start-up after the options: opens the compass driver,
// initialises the measurement state (board identification included), loads the
// stored calibration into it and initialises the chip. False, with the devices
// closed, when the compass driver cannot be opened.
bool start_measurement_path();

// Opens "/dev/null" onto every standard descriptor (0, 1, 2) that is closed, so
// that no device is given one of them.
void occupy_standard_descriptors();
