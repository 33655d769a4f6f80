// The daemon's entry point, shared by orientd (Linux backend) and orientd-vphone.
#pragma once

// Returns the process exit status: 0 after a start-up failure, -1 for an unknown
// accelerometer, the console's result with "-s"; the daemon itself never returns.
int orientd_main(int argc, char** argv);

// The measurement path's start-up after the options: opens the compass driver,
// initialises the measurement state (board identification included), loads the
// stored calibration into it and initialises the chip. False, with the devices
// closed, when the compass driver cannot be opened.
bool start_measurement_path();

// Opens "/dev/null" onto every standard descriptor (0, 1, 2) that is closed, so
// that no device is given one of them.
void occupy_standard_descriptors();
