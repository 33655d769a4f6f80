// The daemon's entry point, shared by orientd (Linux backend) and orientd-vphone.
#pragma once

// Exit status when another process owns the devices and the settings file
// (a console, or a daemon started by hand, finding the owner lock held).
// Also a console or a daemon started by hand whose lock file was removed or
// replaced while it ran (another process may own them now).
inline constexpr int kExitOwnedElsewhere = 5;
// Exit status when a console or a daemon started by hand cannot take the
// one-owner lock at all (its file cannot be opened or locked).
inline constexpr int kExitNoLock = 6;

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
