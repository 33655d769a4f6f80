// The daemon's entry point, shared by orientd (Linux backend) and orientd-vphone.
#pragma once

// Returns the process exit status: 0 after a start-up failure, -1 for an unknown
// accelerometer, the console's result with "-s"; the daemon itself never returns.
int orientd_main(int argc, char** argv);

// Opens "/dev/null" onto every standard descriptor (0, 1, 2) that is closed, so
// that no device is given one of them.
void occupy_standard_descriptors();
