// A phone of a population, as orientd-vphone runs it (--population FILE
// --phone N): its scenario drawn from the file, and what was drawn, for the
// result's JSON ("phone", runner_json.h).
#pragma once

#include <cstdint>
#include <string>

#include "vphone/runner/runner_figures.h"
#include "vphone/runner/runner_log.h"
#include "vphone/runner/runner_settings.h"
#include "vphone/scenario/scenario.h"

namespace vphone {

struct PopulationPhone {
  Scenario scenario;
  std::string scenarioText;  // the scenario as JSON (what --write-scenario writes)
  std::string drawJson;      // what was drawn, a JSON object (phone_draw_json)
  double durationS = 0;      // the population's run length
};

// Loads the population and draws phone `index`. On failure returns false with
// *error (one line, naming the file, the key and the reason) and *status:
// kExitScenario for a file that cannot be read or is no valid population,
// kExitUsage for an index outside it.
bool load_population_phone(const std::string& path, uint64_t index, PopulationPhone* out, std::string* error,
                           int* status);

}  // namespace vphone
