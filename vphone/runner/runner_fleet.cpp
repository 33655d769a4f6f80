#include "vphone/runner/runner_fleet.h"

#include <nlohmann/json.hpp>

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
  if (!parse_scenario(out->scenarioText, path + " phone " + std::to_string(index), &out->scenario, error)) {
    *status = kExitScenario;
    return false;
  }
  out->scenario.name = "phone-" + std::to_string(index);
  return true;
}

std::string summary_json_text(const Scenario& scenario, const SummaryFigures& f, bool combo,
                              const StoredCalibration& stored, const LogTally& log, int status,
                              const std::string& drawJson) {
  using nlohmann::json;
  json j;
  j["schema"] = 1;
  j["scenario"] = scenario.name;
  j["path"] = combo ? "combo" : "mz3107";
  j["exitStatus"] = status;
  j["endS"] = f.endS;
  j["reports"] = f.reports;
  j["openS"] = f.openS;
  j["reportRate"] = f.rate;
  j["dacSearches"] = combo ? json(nullptr) : json(f.dacSearches);
  json levels = json::object();
  for (int level = 0; level <= 3; ++level) levels[std::to_string(level)] = nullptr;
  if (!combo) {
    for (const auto& [level, t] : f.levelFirstSeen) levels[std::to_string(level)] = t;
  }
  j["levelFirstS"] = combo ? json(nullptr) : levels;
  j["firstCalibrationS"] = combo && stored.firstComboCalibrationS ? json(*stored.firstComboCalibrationS) : json(nullptr);
  j["scoredFromS"] = f.scoredFromS ? json(*f.scoredFromS) : json(nullptr);
  const char* names[3] = {"azimuth", "pitch", "roll"};
  json errors = json::object();
  for (size_t i = 0; i < 3; ++i) {
    const AngleErrors& e = f.errors[i];
    errors[names[i]] = {{"n", e.n},
                        {"rms", e.n > 0 ? json(e.rms) : json(nullptr)},
                        {"max", e.n > 0 ? json(e.max) : json(nullptr)},
                        {"holdN", e.holdN},
                        {"holdRms", e.holdN > 0 ? json(e.holdRms) : json(nullptr)},
                        {"holdMax", e.holdN > 0 ? json(e.holdMax) : json(nullptr)},
                        {"faceDownN", e.faceDownN},
                        {"faceDownRms", e.faceDownN > 0 ? json(e.faceDownRms) : json(nullptr)},
                        {"faceDownMax", e.faceDownN > 0 ? json(e.faceDownMax) : json(nullptr)}};
  }
  j["errors"] = errors;
  json offset = json::object();
  offset["unit"] = combo ? "magnetometer counts" : "field units";
  if (stored.found) {
    offset["stored"] = combo ? json(stored.comboOffset) : json(stored.hardOffset[0]);
  } else {
    offset["stored"] = nullptr;
  }
  offset["true"] = f.trueOffset[0];
  j["offset"] = offset;
  json priorities = json::object();
  for (const LogText& t : log.texts) {
    const std::string letter(1, t.priority);
    priorities[letter] = priorities.value(letter, 0) + t.count;
  }
  j["log"] = {{"lines", log.lines}, {"byPriority", priorities}, {"otherLines", log.otherLines}};
  j["phone"] = drawJson.empty() ? json(nullptr) : json::parse(drawJson, nullptr, false);
  return j.dump(2) + "\n";
}

}  // namespace vphone
