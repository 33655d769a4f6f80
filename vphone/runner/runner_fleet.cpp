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
  using nlohmann::ordered_json;
  const auto number_or_null = [](bool has, double v) { return has ? ordered_json(v) : ordered_json(); };
  ordered_json j;
  j["schema"] = 1;
  j["scenario"] = scenario.name;
  j["combo"] = combo;
  j["endS"] = f.endS;
  j["exitStatus"] = status;
  j["reports"] = {{"count", f.reports}, {"openS", f.openS}, {"perSecond", number_or_null(f.openS > 0, f.rate)}};
  j["dacSearches"] = combo ? ordered_json() : ordered_json(f.dacSearches);
  ordered_json levels = ordered_json::array();
  for (const auto& [level, at] : f.levelFirstSeen) levels.push_back({{"level", level}, {"atS", at}});
  j["levels"] = combo ? ordered_json() : levels;
  j["firstCalibrationS"] = number_or_null(combo && stored.firstComboCalibrationS.has_value(),
                                          stored.firstComboCalibrationS.value_or(0));
  if (f.scoredFromS) {
    ordered_json errors = {{"fromS", *f.scoredFromS}, {"holdSettleS", f.holdSettleS}};
    const char* names[3] = {"azimuth", "pitch", "roll"};
    for (size_t i = 0; i < 3; ++i) {
      const AngleErrors& e = f.errors[i];
      errors[names[i]] = {{"n", e.n},
                          {"rms", number_or_null(e.n > 0, e.rms)},
                          {"max", number_or_null(e.n > 0, e.max)},
                          {"holdN", e.holdN},
                          {"holdRms", number_or_null(e.holdN > 0, e.holdRms)},
                          {"holdMax", number_or_null(e.holdN > 0, e.holdMax)},
                          {"faceDownN", e.faceDownN},
                          {"faceDownRms", number_or_null(e.faceDownN > 0, e.faceDownRms)},
                          {"faceDownMax", number_or_null(e.faceDownN > 0, e.faceDownMax)}};
    }
    j["errors"] = errors;
  } else {
    j["errors"] = nullptr;
  }
  ordered_json formations = ordered_json::array();
  const size_t count = !combo && f.formationOneUsed ? 2 : 1;
  for (size_t k = 0; k < count; ++k) {
    const std::array<int, 3>& offset = combo ? stored.comboOffset : stored.hardOffset[k];
    formations.push_back({{"formation", k},
                          {"stored", stored.found ? ordered_json(offset) : ordered_json()},
                          {"true", f.trueOffset[k]},
                          {"dac", combo ? ordered_json() : ordered_json(f.dac[k])}});
  }
  j["offset"] = {{"unit", combo ? "magnetometer counts" : "field units"}, {"formations", formations}};
  ordered_json texts = ordered_json::array();
  for (const LogText& t : log.texts) {
    texts.push_back(
        {{"tag", t.tag}, {"priority", std::string(1, t.priority)}, {"message", t.message}, {"count", t.count}});
  }
  j["log"] = {{"lines", log.lines}, {"texts", texts}, {"otherLines", log.otherLines}};
  j["phone"] = drawJson.empty() ? ordered_json() : ordered_json::parse(drawJson, nullptr, false);
  return j.dump(2) + "\n";
}

}  // namespace vphone
