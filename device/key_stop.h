// The stop check of every measurement run. In the daemon a run stops when the
// activation loop sets stopRequested; in console mode the user ends it by
// releasing a key on the input device "/dev/input/event0", read without
// blocking.
#pragma once

#include "platform/driver_codes.h"  // kStopKeyCode: BTN_EXTRA, whose release stops a console run

// Descriptor of the input device, kNotOpen while it is not open.
extern int keyFd;

// Console mode: flushes standard output; 1 once the process is asked to end
// (endSignal) or standard output can no longer be written (the console then
// ends), otherwise what poll_key_release returns. Otherwise 1 when stopRequested is set, else 0.
// Callers stop only on 1.
int should_stop();
// Flushes standard output (the console's): false once a write to it has
// failed, the errno of the first failure kept for console_output_error.
bool flush_console_output();
// errno of the first failed write to standard output that a flush found, 0
// while none has.
int console_output_error();
// Opens the device on first use (retried at each check while that fails), then
// reads pending events up to the first key release: 1 for the stop key, the
// key's code for any other key, 0 when no release is pending.
int poll_key_release();
// The end step of a run: in console mode closes the device if it is open.
void close_key_device();
