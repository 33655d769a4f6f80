// A recording drives the virtual phone: the model's own phone written out as a
// sensor-logging app's export replays to the same bytes and the same daemon;
// each platform's conventions give a held phone's known answer; malformed
// recordings are refused with one line and status 65.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "e2e/combo_phone.h"
#include "e2e/e2e_harness.h"
#include "vphone/model/model.h"
#include "vphone/model/recorded_world.h"
#include "vphone/scenario/scenario.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Sensor Logger's time column: nanoseconds since 1970.
constexpr long long kEpochNs = 1700000000000000000LL;

std::string g9(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// One line "time,seconds_elapsed,z,y,x" of an export, at scenario time t.
std::string export_row(Micros t, const vphone::Vec3d& v) {
  return std::to_string(kEpochNs + t * 1000) + "," + g9(static_cast<double>(t) / 1e6) + "," + g9(v.z) + "," +
         g9(v.y) + "," + g9(v.x) + "\n";
}

std::string export_file(const std::map<Micros, vphone::Vec3d>& samples) {
  std::string text = "time,seconds_elapsed,z,y,x\n";
  for (const auto& [t, v] : samples) text += export_row(t, v);
  return text;
}

vphone::Vec3d to_device(const vphone::Vec3d& phone) { return vphone::apply(vphone::kPhoneToDevice, phone); }

// What the model's phone delivered over a run, from its trace: the raw field
// (hard iron and the chip's noise included, microtesla, phone frame) at each
// MZ3107 measurement's start or each conversion of the combined chip that a
// read saw, and gravity (the accelerometer's noise included) at each renewal
// the daemon read, with the noise drawn as the virtual phone draws it (the
// MZ3107's seeded with the scenario's seed, the accelerometer's with seed + 1,
// the combined chip's with seed + 2; three deviates per measurement,
// conversion and renewal).
struct ModelExport {
  std::map<Micros, vphone::Vec3d> field, gravity;
};

ModelExport export_model(const vphone::Scenario& s, const std::vector<TraceLine>& trace) {
  ModelExport out;
  std::mt19937 chipRng(s.seed), accelRng(s.seed + 1), comboRng(s.seed + 2);
  const bool combo = vphone::is_combo_accelerometer(s.device.accel.name);
  int64_t conversion = -1;
  const vphone::ChipConfig& chip = s.device.chip;
  std::array<uint8_t, 3> gains = chip.adjustment;
  int16_t delay = s.device.accelDelay;
  Micros since = 0;
  int64_t renewal = -1;
  for (const TraceLine& line : trace) {
    const double t = static_cast<double>(line.time) / 1e6;
    if (combo && line.event == "read") {
      // The output registers hold the latest conversion: x and y at the gain,
      // z at 205/230 of it, on the chip's axes (x the phone's y, y its x, z into the screen).
      const int64_t k = vphone::combo_conversion_at(s.combo, line.time);
      if (k == conversion) continue;
      conversion = k;
      const Micros at = vphone::combo_conversion_time(s.combo, k);
      const vphone::Vec3d f = vphone::phone_to_combo(
          vphone::field_in_phone(s.world, vphone::rotation_at(s.motion, static_cast<double>(at) / 1e6)));
      const double gain = s.combo.countsPerMicroTesla, ratio = 205.0 / 230.0, noise = s.combo.noiseCounts;
      const vphone::Vec3d& o = s.combo.hardOffsetCounts;
      const double x = (f.x * gain + o.x + noise * vphone::gaussian(comboRng)) / gain;
      const double y = (f.y * gain + o.y + noise * vphone::gaussian(comboRng)) / gain;
      const double z = ((f.z * gain + o.z) * ratio + noise * vphone::gaussian(comboRng)) / (ratio * gain);
      out.field[at] = {y, x, -z};
    } else if (!combo && line.event == "write" && !line.args.empty()) {
      const int first = hex_byte(line.args[0]);
      for (size_t i = 1; i < line.args.size() && line.args[i] != "dac-search"; ++i) {
        const int reg = first + static_cast<int>(i) - 1;
        const int value = hex_byte(line.args[i]);
        if (reg >= vphone::kRegGainX && reg < vphone::kRegGainX + 3) gains[static_cast<size_t>(reg - vphone::kRegGainX)] = static_cast<uint8_t>(value);
        if (reg != vphone::kRegMode || value != vphone::kModeMeasure) continue;
        const vphone::ChipEnvironment env{vphone::field_in_phone(s.world, vphone::rotation_at(s.motion, t)),
                                          s.device.temperatureC, line.time, 0};
        const vphone::Vec3d counts = vphone::chip_counts(chip, env, gains);
        const double c[3] = {counts.x, counts.y, counts.z};
        double along[3];
        for (size_t k = 0; k < 3; ++k) {
          const double noisy = c[k] + chip.noiseCounts * vphone::gaussian(chipRng);
          along[k] = noisy / (chip.countsPerMicroTesla * vphone::chip_sensitivity(chip.adjustment[k]) / 800.0 *
                              vphone::gain_skew(gains[k], chip.adjustment[k]));
        }
        // phone = M * chip
        const std::array<int, 9>& m = vphone::chip_mounting(chip, 0);
        out.field[line.time] = {m[0] * along[0] + m[1] * along[1] + m[2] * along[2],
                                m[3] * along[0] + m[4] * along[1] + m[5] * along[2],
                                m[6] * along[0] + m[7] * along[1] + m[8] * along[2]};
      }
    } else if (line.event == "accel-set-delay" && !line.args.empty()) {
      delay = static_cast<int16_t>(std::stoi(line.args[0]));
      since = line.time;
      renewal = -1;
    } else if (line.event == "accel-read") {
      const int64_t k = vphone::accel_renewal_at(since, delay, line.time);
      if (k == renewal) continue;
      renewal = k;
      const Micros at = vphone::accel_renewal_time(since, delay, k);
      const vphone::Vec3d g = vphone::gravity_in_phone(vphone::rotation_at(s.motion, static_cast<double>(at) / 1e6));
      const double noise = s.device.accel.noiseG;
      const double nx = noise * vphone::gaussian(accelRng), ny = noise * vphone::gaussian(accelRng),
                   nz = noise * vphone::gaussian(accelRng);
      if (combo) {
        // The combined chip's reads (its axes' gravity + n) * 1024.
        const vphone::Vec3d c = vphone::phone_to_combo(g);
        out.gravity[at] = {c.y + ny, c.x + nx, -(c.z + nz)};
      } else {
        // The separate accelerometer reads (-gx + nx, gy + ny, gz + nz) * 128.
        out.gravity[at] = {g.x - nx, g.y + ny, g.z + nz};
      }
    }
  }
  // Both streams start at the run's start, so that the recording's time 0 is the model's.
  if (!out.field.count(0)) out.field[0] = vphone::field_in_phone(s.world, vphone::rotation_at(s.motion, 0));
  if (!out.gravity.count(0)) out.gravity[0] = vphone::gravity_in_phone(vphone::rotation_at(s.motion, 0));
  return out;
}

// Writes the model's export as an iOS Sensor Logger folder.
void write_ios_export(const std::string& dir, const ModelExport& e) {
  fs::create_directories(dir);
  std::map<Micros, vphone::Vec3d> field, gravity;
  for (const auto& [t, v] : e.field) field[t] = to_device(v);
  // iOS reads the direction gravity pulls, in g (face up (0, 0, -1)).
  for (const auto& [t, v] : e.gravity) gravity[t] = to_device(v);
  write_file(dir + "/MagnetometerUncalibrated.csv", export_file(field));
  write_file(dir + "/AccelerometerUncalibrated.csv", export_file(gravity));
  write_file(dir + "/Metadata.csv", "version,device name,platform,standardisation\n3,virtual,ios,false\n");
}

std::vector<std::string> lines_of(const PhoneRun& run, const char* event) {
  std::vector<std::string> out;
  for (const TraceLine& t : run.events(event)) out.push_back(t.text);
  return out;
}

// The daemon's own columns of the record (the truth left out).
std::vector<std::string> daemon_columns(const std::vector<RecordRow>& record) {
  std::vector<std::string> out;
  for (const RecordRow& r : record) {
    char buf[300];
    std::snprintf(buf, sizeof buf, "%lld %.6f %.6f %.6f L%d T%d a%d,%d,%d m%d,%d,%d o%d,%d,%d d%d,%d,%d r%d",
                  static_cast<long long>(r.time), r.azimuth, r.pitch, r.roll, r.level, r.temperature, r.accel[0],
                  r.accel[1], r.accel[2], r.mag[0], r.mag[1], r.mag[2], r.offset[0], r.offset[1], r.offset[2],
                  r.dac ? (*r.dac)[0] : -1, r.dac ? (*r.dac)[1] : -1, r.dac ? (*r.dac)[2] : -1,
                  r.rawTemperature.value_or(-1));
    out.push_back(buf);
  }
  return out;
}

// A run of its own name and root folder (no settings file from another run).
PhoneOptions named(const TempFolder& folder, const std::string& name) {
  PhoneOptions o;
  o.name = name;
  o.root = folder.file(name + "-root");
  return o;
}

// The model's run of a scenario, and the replay of what its chips saw: the
// scenario without its world, motion and the keys named (its hard iron and
// noise, which the recording holds), its recording the model's export.
struct ModelAndReplay {
  PhoneRun model, replay;
};
ModelAndReplay model_and_replay(const TempFolder& folder, const Json& model,
                                const std::vector<std::pair<const char*, const char*>>& recorded) {
  ModelAndReplay out;
  out.model = run_phone(folder, model, named(folder, "model"));
  if (!ended_with(out.model.process, 0)) return out;
  vphone::Scenario parsed;
  std::string error;
  EXPECT_TRUE(vphone::parse_scenario(model.dump(), "model.json", &parsed, &error)) << error;
  write_ios_export(folder.file("rec"), export_model(parsed, out.model.trace));
  Json replay = model;
  replay.erase("world");
  replay.erase("motion");
  for (const auto& [section, key] : recorded) replay[section].erase(key);
  replay["recording"] = "rec";
  out.replay = run_phone(folder, replay, named(folder, "replay"));
  return out;
}

// Both runs ended well, every register and accelerometer read gave the same
// bytes and the daemon's columns of the record are the same report for report.
::testing::AssertionResult expect_the_same_phone(const ModelAndReplay& runs) {
  if (!ended_with(runs.model.process, 0)) return ::testing::AssertionFailure() << runs.model.context();
  if (!ended_with(runs.replay.process, 0)) return ::testing::AssertionFailure() << runs.replay.context();
  const std::vector<std::string> reads = lines_of(runs.model, "read");
  if (reads.size() < 200) return ::testing::AssertionFailure() << "only " << reads.size() << " reads";
  EXPECT_EQ(reads, lines_of(runs.replay, "read"));
  EXPECT_EQ(lines_of(runs.model, "accel-read"), lines_of(runs.replay, "accel-read"));
  EXPECT_EQ(daemon_columns(runs.model.record), daemon_columns(runs.replay.record));
  return ::testing::AssertionSuccess();
}

// GIVEN the model's phone (hard iron beyond the 8-bit window, chip and
// accelerometer noise, a figure-eight and holds)
// WHEN what its chips saw is written out as an iOS export at each read's
// instant (9 significant digits) and replayed with the same board and chip
// THEN every register and accelerometer read gives the same bytes, and the
// daemon's columns of the record are the same report for report.
TEST(Replay, TheModelsOwnPhoneReplaysToTheSameBytes) {
  TempFolder folder;
  Json model = scenario(Json::array({hold(2, 30), figure_eight(20), hold(4, 120, 10, -5)}), Json::array({activation(0.5, 26)}));
  // No board file: the chip sits as the daemon's default matrix says, the
  // models' own default mounting (the export maps the chip's axes with it).
  model["device"].erase("board");
  const ModelAndReplay runs =
      model_and_replay(folder, model, {{"device", "hardOffsetCounts"}, {"device", "noiseCounts"}});
  ASSERT_TRUE(expect_the_same_phone(runs));
  // The model's run reached a calibration, so the comparison covers it.
  EXPECT_GE(runs.model.record.back().level, 2);
}

// The same for the combined chip: its start-up calibration from a gesture, then
// an activation, its conversions latched at its data rate.
TEST(Replay, TheCombinedChipsOwnPhoneReplaysToTheSameBytes) {
  TempFolder folder;
  const Json model = combo::phone(Json::array({figure_eight(20), hold(4, 200, -10, 5)}), Json::array({activation(2, 24)}));
  const ModelAndReplay runs = model_and_replay(
      folder, model, {{"combo", "hardOffsetCounts"}, {"combo", "noiseCounts"}, {"device", "accelNoiseG"}});
  ASSERT_TRUE(expect_the_same_phone(runs));
  EXPECT_EQ(combo::setting(runs.model.settings, "x-offset0"), combo::setting(runs.replay.settings, "x-offset0"));
  EXPECT_NE(combo::setting(runs.replay.settings, "x-offset0"), "");
}

}  // namespace
}  // namespace e2e
