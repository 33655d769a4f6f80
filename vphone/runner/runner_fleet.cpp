/*
 * Turns a population file and an index into a phone ready to run: the file is loaded, the index
 * checked against it, and the drawn scenario text put through the scenario parser.
 */
#include "vphone/runner/runner_fleet.h"

#include "vphone/runner/runner_exit.h"
#include "vphone/scenario/population.h"

namespace vphone {

bool load_population_phone(const std::string& path, uint64_t index, PopulationPhone* out, std::string* error,
                           int* status) {
  Population population;
  if (!load_population(path, &population, error)) {
    *status = kExitScenario;
    return false;
  }
  if (index >= population.phones) {
    *error = "--phone " + std::to_string(index) + ": the population " + path + " has " +
             std::to_string(population.phones) + " phones (0 .. " + std::to_string(population.phones - 1) + ")";
    *status = kExitUsage;
    return false;
  }
  PhoneDraw draw;
  out->scenarioText = phone_scenario_text(population, index, &draw);
  out->drawJson = phone_draw_json(draw);
  out->durationS = population.durationS;
  // By now *out already holds the text, the draw and the duration, so a failed parse leaves it
  // partly filled.
  if (!parse_scenario(out->scenarioText, path + " phone " + std::to_string(index), &out->scenario, error)) {
    *status = kExitScenario;
    return false;
  }
  out->scenario.name = "phone-" + std::to_string(index);
  return true;
}

}  // namespace vphone
