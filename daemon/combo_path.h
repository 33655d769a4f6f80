// The combined chip's path in the daemon: the start of the path, then the one
// activation loop with the combo hooks.
#pragma once

#include "daemon/activation.h"

// start_worker_thread with the combo worker.
bool start_combo_worker();
// Combo worker: the combo worker loop on the combo state. Null result.
void* combo_worker(void*);

// The combo path's hooks: the "st303: Compass OPEN" line after each wait for
// the open, no reload, the combo worker, and the offsets fetched and saved
// after each join.
extern const ActivationHooks kComboPathHooks;

// Entered with the compass descriptor open: the path's start (stored offsets or
// the start-up calibration), then the activation loop, until a signal asks the
// process to end; the exit status. A signal during the start-up calibration
// ends it at the next sample, with only offsets already found saved.
int run_combo_path();
