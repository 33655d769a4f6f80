// The formation profile on the daemon's formation selector.
#include "vphone/runner/runner_formation.h"

#include <atomic>
#include <cmath>

#include "measure/measurement_loop.h"
#include "vphone/phone/backend.h"

namespace vphone {

void apply_formation(const FormationProfile& profile, Micros t) {
  // The clock counts microseconds and the profile seconds: t = 2500000 looks up 2.5.
  formationSelector.store(profile.at(static_cast<double>(t) / 1e6), std::memory_order_relaxed);
}

void drive_formation(const FormationProfile& profile) {
  // The hook acts only when the clock advances, so the starting value is set here.
  apply_formation(profile, static_cast<Micros>(std::llround(scenario_seconds() * 1e6)));
  set_advance_hook([profile](Micros, Micros to) { apply_formation(profile, to); });
}

void end_formation_profile() {
  // Unhooked first, so no later advance overwrites the 0.
  set_advance_hook(nullptr);
  formationSelector.store(0, std::memory_order_relaxed);
}

}  // namespace vphone
