// The scenario's formation profile, applied to the daemon's formation selector.
//
// The selector is the daemon's own value (measure/measurement_loop.h); the
// virtual phone sets it as the device would. It changes only while the clock
// advances, when every daemon thread waits in a driver call or a sleep, so the
// daemon sees a change at a deterministic point of its run: the first cycle
// after the change's time.
#pragma once

#include "vphone/model/clock.h"
#include "vphone/scenario/scenario.h"

namespace vphone {

// Sets the selector to the profile's formation at scenario time t.
void apply_formation(const FormationProfile& profile, Micros t);

// For a test that runs the daemon in-process on an installed scenario: sets the
// selector for the current scenario time and keeps it following the profile as
// the clock advances. It takes the backend's advance hook (set_advance_hook);
// end_formation_profile gives it back and sets the selector to 0.
void drive_formation(const FormationProfile& profile);
void end_formation_profile();

}  // namespace vphone
