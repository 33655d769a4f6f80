// The recording's conventions on exact vectors, its reads between samples and
// its figures on their own (sphere fit, coverage, magnitude spread, the
// phone's offset, gaps, still stretches).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "vphone/model/recorded_world.h"
#include "vphone/model/recorded_world_fit.h"
#include "runner_harness.h"
#include "vphone/runner/recording_summary.h"
#include "vphone/runner/runner_json.h"
#include "vphone/runner/runner_summary.h"
#include "vphone/runner/runner_status.h"
#include "vphone/scenario/recording.h"
#include "vphone/scenario/scenario.h"

namespace vphone {
namespace {

void expect_vec(const Vec3d& got, const Vec3d& want, double tol = 1e-12) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

// Each row of the table on a vector whose meaning is known: the expected
// value is the virtual phone's (frame.h: x top edge, y left edge, z out of
// the screen; gravity the direction it pulls, in g).
TEST(RecordingConventions, ExactVectors) {
  struct Row {
    const char* platform;
    const char* file;
    Vec3d in;
    Vec3d want;
    const char* why;
  };
  const Row rows[] = {
      {"ios", "SLACleanMagnetometerUncalibrated.csv", {1, 2, 3}, {2, -1, 3}, "device x right, y top: phone (y, -x, z)"},
      {"ios", "Magnetometer.csv", {-40, 5, 7}, {5, 40, 7}, "the calibrated field on the same axes"},
      {"ios", "AccelerometerUncalibrated.csv", {0, 0, -1}, {0, 0, -1}, "face up reads the pull, -z"},
      {"ios", "AccelerometerUncalibrated.csv", {0, -1, 0}, {-1, 0, 0}, "upright: the pull toward the bottom edge"},
      {"ios", "Accelerometer.csv", {0.5, 0, 0}, {0, -0.5, 0}, "gravity removed, same sign and unit"},
      {"ios", "Gravity.csv", {0, 0, -9.80665}, {0, 0, -1}, "m/s^2, pointing down"},
      {"android", "data_mag.txt", {30.5, 41.25, 415.75}, {41.25, -30.5, 415.75}, "uT, Android axes"},
      {"android", "data_acc.txt", {0, 0, 1}, {0, 0, -1}, "face up reads the push, +z, in g"},
      {"android", "AccelerometerUncalibrated.csv", {9.80665, 0, 0}, {0, 1, 0},
       "m/s^2 push toward the right edge: lying on the left edge, the pull toward it"},
      {"android", "MagnetometerUncalibrated.csv", {0, 30, -40}, {30, 0, -40}, "north along the top edge, dip down"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.platform) + " " + r.file + ": " + r.why);
    const RecordingConvention* c = recording_convention(r.platform, "false", r.file);
    ASSERT_NE(c, nullptr);
    expect_vec(convert_sample(*c, r.in), r.want);
  }
  // No row for what no recording documents.
  EXPECT_EQ(recording_convention("ios", "true", "MagnetometerUncalibrated.csv"), nullptr);
  EXPECT_EQ(recording_convention("android", "false", "Gravity.csv"), nullptr);
  // Each row says where it comes from; no two rows of one platform read the same file.
  for (const RecordingConvention& a : kRecordingConventions) {
    EXPECT_EQ(std::strncmp(a.source, "recordings/", 11), 0) << a.source;
    EXPECT_NE(std::strstr(a.source, "/SOURCE.md: "), nullptr) << a.source;
    for (const RecordingConvention& b : kRecordingConventions) {
      if (&a != &b) {
        EXPECT_FALSE(std::string(a.platform) == b.platform && std::string(a.suffix) == b.suffix) << a.suffix;
      }
    }
  }
}

// The phone's own orientation: device axes into (true north, west, up).
TEST(RecordingConventions, OrientationQuaternions) {
  const double h = std::sqrt(0.5);
  struct Row {
    double w, x, y, z;
    Attitude want;
    const char* why;
  };
  const Row rows[] = {
      {1, 0, 0, 0, {270, 0, 0}, "identity: the top edge (device y) along the world's y, west"},
      {h, 0, 0, h, {180, 0, 0}, "a quarter turn about up: device y to the south"},
      {h, 0, 0, -h, {0, 0, 0}, "the other way: device y to the north"},
      {h, h, 0, 0, {270, -90, 0}, "about device x: the top edge up, the screen to the west"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    const Attitude a = attitude_from_rotation(phone_rotation_from_quaternion(r.w, r.x, r.y, r.z));
    EXPECT_NEAR(angle_difference(a.azimuth, r.want.azimuth), 0, 1e-9);
    EXPECT_NEAR(a.pitch, r.want.pitch, 1e-9);
    EXPECT_NEAR(a.roll, r.want.roll, 1e-9);
  }
}

RecordedStream stream(std::vector<Micros> t, std::vector<Vec3d> v) { return {std::move(t), std::move(v)}; }

TEST(RecordedWorld, ReadsTakeTheLatestSampleAtOrBefore) {
  const RecordedStream s = stream({100, 200, 400}, {{1, 0, 0}, {2, 0, 0}, {4, 0, 0}});
  struct Row {
    Micros t;
    double latest, line;
  };
  const Row rows[] = {{0, 1, 1}, {100, 1, 1}, {150, 1, 1.5}, {199, 1, 1.99}, {200, 2, 2}, {300, 2, 3}, {400, 4, 4}, {900, 4, 4}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.t);
    EXPECT_DOUBLE_EQ(recorded_at(s, r.t, false).x, r.latest);
    EXPECT_NEAR(recorded_at(s, r.t, true).x, r.line, 1e-12);
  }
  expect_vec(recorded_at(RecordedStream{}, 5, false), {0, 0, 0});
}

TEST(RecordedWorld, GapsOverTwoTenthsOfASecond) {
  RecordedWorld w;
  w.field = stream({0, 200000, 500001, 600000}, std::vector<Vec3d>(4));
  w.gravity = stream({0, 100000}, std::vector<Vec3d>(2));
  const std::vector<RecordedGap> gaps = recorded_gaps(w);
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0].stream, "magnetometer");
  EXPECT_EQ(gaps[0].from, 200000);
  EXPECT_EQ(gaps[0].to, 500001);
}

// Points on a sphere: the 100-point lattice's directions (times k each).
std::vector<Vec3d> sphere(const Vec3d& c, double r, int copies = 1, double maxPolarDeg = 180) {
  std::vector<Vec3d> out;
  const double golden = std::numbers::pi * (3 - std::sqrt(5.0));
  for (int i = 0; i < 100; ++i) {
    const double z = 1 - (2.0 * i + 1) / 100;
    if (std::acos(z) * 180 / std::numbers::pi > maxPolarDeg) continue;
    const double rho = std::sqrt(1 - z * z);
    for (int k = 0; k < copies; ++k) {
      out.push_back({c.x + r * rho * std::cos(golden * i), c.y + r * rho * std::sin(golden * i), c.z + r * z});
    }
  }
  return out;
}

TEST(RecordingFigures, SphereFitFindsTheCentreAndRadius) {
  const Vec3d c{-218.2, 199.3, -364.2};
  // The whole sphere, and a cap of 50 degrees (a phone that stays upright).
  for (double cap : {180.0, 50.0}) {
    SCOPED_TRACE(cap);
    const SphereFit f = sphere_fit(sphere(c, 43.1, 1, cap));
    ASSERT_TRUE(f.ok);
    expect_vec(f.centre, c, 1e-6);
    EXPECT_NEAR(f.radius, 43.1, 1e-6);
    EXPECT_NEAR(f.rms, 0, 1e-6);
  }
  // A radius error of +-1 on alternate points: the residual RMS is 1.
  std::vector<Vec3d> rough = sphere({0, 0, 0}, 40);
  for (size_t i = 0; i < rough.size(); ++i) {
    const double k = (i % 2 == 0 ? 41.0 : 39.0) / 40.0;
    rough[i] = {rough[i].x * k, rough[i].y * k, rough[i].z * k};
  }
  const SphereFit f = sphere_fit(rough);
  ASSERT_TRUE(f.ok);
  EXPECT_NEAR(f.rms, 1.0, 0.05);
  // No sphere: too few points, all on a circle, all at one spot.
  EXPECT_FALSE(sphere_fit({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}).ok);
  std::vector<Vec3d> circle;
  for (int i = 0; i < 36; ++i) circle.push_back({std::cos(i * 0.17), std::sin(i * 0.17), 5});
  EXPECT_FALSE(sphere_fit(circle).ok);
  EXPECT_FALSE(sphere_fit(std::vector<Vec3d>(10, Vec3d{1, 2, 3})).ok);
}

TEST(RecordingFigures, CoverageCountsCellsOfThreeSamples) {
  const Vec3d c{10, 20, 30};
  EXPECT_EQ(direction_cells_covered(sphere(c, 5, 3), c), 100);
  EXPECT_EQ(direction_cells_covered(sphere(c, 5, 2), c), 0);  // two in each cell
  EXPECT_EQ(direction_cells_covered(std::vector<Vec3d>(50, Vec3d{10, 20, 40}), c), 1);
  EXPECT_EQ(direction_cells_covered({}, c), 0);
}

TEST(RecordingFigures, MagnitudeSpreadAfterAnOffset) {
  const Vec3d c{100, -50, 20};
  const std::vector<Vec3d> pts = sphere(c, 45);
  EXPECT_NEAR(magnitude_spread(pts, c), 0, 1e-9);
  // 10 off along x: |B - o| runs from 35 to 55.
  EXPECT_GT(magnitude_spread(pts, {110, -50, 20}), 5);
  EXPECT_EQ(magnitude_spread({}, c), 0);
}

TEST(RecordingFigures, PhoneOffsetIsTheMedianOfRawMinusCalibrated) {
  RecordedWorld w;
  // Calibrated at 0, 100, 200; raw between them and one outside the span.
  w.calibrated = stream({0, 100, 200}, {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
  w.field = stream({50, 150, 160, 300}, {{5 + 7, 1, -2}, {15 + 7, 1, -2}, {16 + 9, 1, -2}, {1000, 1000, 1000}});
  const std::optional<Vec3d> o = phone_offset(w);
  ASSERT_TRUE(o);
  expect_vec(*o, {7, 1, -2});
  w.calibrated = {};
  EXPECT_FALSE(phone_offset(w));
}

TEST(RecordingFigures, StillStretches) {
  RecordedWorld w;
  for (Micros t = 0; t <= 3000000; t += 40000) {
    const bool moving = t > 2000000;
    const double a = moving ? (t - 2000000) * 1e-6 : 0;  // a turn of a radian a second
    w.gravity.time.push_back(t);
    w.gravity.value.push_back({std::sin(a), 0, -std::cos(a)});
    w.field.time.push_back(t);
    // A still phone's noise of +-1 uT keeps it still.
    w.field.value.push_back({20 + ((t / 40000) % 2 == 0 ? 1.0 : -1.0), 0, -40});
  }
  EXPECT_TRUE(held_still(w, 1500000));
  EXPECT_TRUE(held_still(w, 2000000));
  EXPECT_FALSE(held_still(w, 2600000));
  EXPECT_FALSE(held_still(w, -500000));  // no samples in the second before
}

TEST(RecordingFigures, MedianAndPercentile) {
  EXPECT_EQ(median({}), 0);
  EXPECT_EQ(median({3, 1, 2}), 2);
  EXPECT_EQ(median({4, 1, 3, 2}), 2.5);
  EXPECT_NEAR(percentile({0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 0.95), 95, 1e-12);
}

}  // namespace
}  // namespace vphone

namespace vphone {
namespace {

// The daemon's stored offset on the recording's axes: an MZ3107 offset of
// (10, -20, 5) raw counts on the chip's axes at DAC (+2, -3, 0), and the
// combined chip's counts at 2.3 per microtesla.
TEST(RecordingFigures, StoredOffsetInMicroTesla) {
  Scenario s;
  s.device.chip.mounting = {0, -1, 0, 1, 0, 0, 0, 0, 1};  // phone = M * chip
  s.device.chip.countsPerMicroTesla = 0.5;
  StoredCalibration stored;
  stored.found = true;
  stored.level[0] = 2;
  stored.dac[0] = {0x82, 0x03, 0x80};
  // field units = 16 * (counts + 16 * signed DAC)
  stored.hardOffset[0] = {16 * (10 + 32), 16 * (-20 - 48), 16 * 5};
  std::optional<Vec3d> o = stored_offset_micro_tesla(s, false, stored);
  ASSERT_TRUE(o);
  // chip (20, -40, 10) uT; phone (40, 20, 10); device (-20, 40, 10).
  expect_vec(*o, {-20, 40, 10}, 1e-9);
  stored.level[0] = 0;
  EXPECT_FALSE(stored_offset_micro_tesla(s, false, stored));
  // The combined chip: its x along the phone's y, y along x, z into the screen.
  stored.comboOffset = {23, 46, -69};
  o = stored_offset_micro_tesla(s, true, stored);
  ASSERT_TRUE(o);
  // combo (10, 20, -30) uT; phone (20, 10, 30); device (-10, 20, 30).
  expect_vec(*o, {-10, 20, 30}, 1e-9);
}

}  // namespace
}  // namespace vphone

namespace vphone {
namespace {

// GIVEN a phone held at 30 degrees magnetic, its own orientation 40 degrees
// true (the declination 10 degrees east) and a daemon 1 degree east of it
// THEN the declination comes off the phone's heading before the scoring, which
// starts at scoredFromS, and the still phone's reports count as still.
TEST(RecordingFigures, AnglesAgainstThePhonesWithTheDeclinationTakenOff) {
  const WorldConfig world{48, 60, 0};
  RecordedWorld w;
  for (Micros t = 0; t <= 10000000; t += 100000) {
    w.field.time.push_back(t);
    w.field.value.push_back(field_in_phone(world, Attitude{30, 0, 0}));
    w.calibrated.time.push_back(t);
    w.calibrated.value.push_back(field_in_phone(world, Attitude{30, 0, 0}));
    w.gravity.time.push_back(t);
    w.gravity.value.push_back({0, 0, -1});
    w.orientationTime.push_back(t);
    w.orientation.push_back(rotation_from_attitude({40, 0, 0}));
  }
  std::vector<RecordingReport> reports;
  for (Micros t = 0; t <= 10000000; t += 1000000) {
    reports.push_back({t, {31, t < 5000000 ? 50.0 : 0.5, -0.5}, attitude_from_rotation(w.orientation[0])});
  }
  const RecordingFigures f = recording_figures(w, reports, 5.0, std::nullopt);
  ASSERT_TRUE(f.declinationDeg);
  EXPECT_NEAR(*f.declinationDeg, 10, 1e-9);
  EXPECT_EQ(f.differences[0].n, 6);  // 5 s to 10 s
  EXPECT_NEAR(f.differences[0].rms, 1, 1e-9);
  EXPECT_NEAR(f.differences[0].median, 1, 1e-9);
  EXPECT_NEAR(f.differences[1].p95, 0.5, 1e-9);
  EXPECT_NEAR(f.differences[2].rms, 0.5, 1e-9);
  EXPECT_EQ(f.stillReports, 6);
  EXPECT_FALSE(f.daemonOffset);
  // Nothing scored without a calibration.
  EXPECT_EQ(recording_figures(w, reports, std::nullopt, std::nullopt).differences[0].n, 0);
}

}  // namespace
}  // namespace vphone

namespace vphone {
namespace {

// A recording's status line shows the phone's own heading, never a truth it has not.
TEST(RecordingFigures, StatusLineShowsThePhonesHeading) {
  RecordedReport r;
  r.time = 2000000;
  r.values[0] = 64 * 90;
  r.values[4] = 3;
  EXPECT_EQ(format_status(2, &r, false, false, true), "[    2 s] heading   90.0  LEVEL 3");
  r.phone = Attitude{350.25, 0, 0};
  EXPECT_EQ(format_status(2, &r, false, false, true), "[    2 s] heading   90.0 (phone's  350.2)  LEVEL 3");
  EXPECT_EQ(format_status(2, &r, true, false, true), "[    2 s] heading   90.0 (phone's  350.2)");
  EXPECT_EQ(format_status(2, &r, false), "[    2 s] heading   90.0 (true    0.0)  LEVEL 3");
}

}  // namespace
}  // namespace vphone

namespace vphone {
namespace {

// The scenario key "recording": a folder relative to the scenario file's, the
// defaults of a recording run, and what a scenario with a recording may not set.
TEST(RecordingKey, ReadsTheFolderBesideTheScenarioAndRefusesAModelledWorld) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("orientd-recording-key-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "rec");
  const auto write = [](const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; };
  const std::string rows = "time,seconds_elapsed,z,y,x\n1000000000,0,1,2,3\n3000000000,2,1,2,3\n";
  write(dir / "rec" / "MagnetometerUncalibrated.csv", rows);
  write(dir / "rec" / "AccelerometerUncalibrated.csv", rows);
  const std::string source = (dir / "s.json").string();
  struct Row {
    const char* json;
    const char* error;  // "" for none
  };
  const Row rows_[] = {
      {R"({"recording": {"folder": "rec", "platform": "ios", "interpolate": true}, "device": {"noiseCounts": 0.5}})",
       ""},
      {R"({"recording": "rec"})", "no Metadata.csv or recording.json names the platform"},
      {R"({"recording": {"folder": "rec", "platform": "ios", "speed": 2}})", "s.json: recording.speed: unknown key"},
      {R"({"recording": {"folder": "rec", "platform": "windows"}})", "s.json: recording.platform: expected"},
      {R"({"recording": {"folder": "rec", "platform": "ios"}, "motion": {"segments": []}})",
       "s.json: motion: a recording's field and motion are the recorded ones"},
      {R"({"recording": {"folder": "rec", "platform": "ios"}, "device": {"hardOffsetCounts": [1, 2, 3]}})",
       "s.json: device.hardOffsetCounts: a recording's"},
  };
  for (const Row& r : rows_) {
    SCOPED_TRACE(r.json);
    Scenario s;
    std::string error;
    const bool ok = parse_scenario(r.json, source, &s, &error);
    if (*r.error == '\0') {
      ASSERT_TRUE(ok) << error;
      ASSERT_TRUE(s.recording);
      EXPECT_EQ(s.recording->field.size(), 2u);
      EXPECT_EQ(s.recording->end, 2000000);
      EXPECT_TRUE(s.recording->interpolate);
      // The compass open over the recording; the noise the scenario gave, none it did not.
      ASSERT_EQ(s.activations.size(), 1u);
      EXPECT_EQ(s.activations[0].open, 0);
      EXPECT_EQ(s.activations[0].close, 2);
      EXPECT_EQ(s.device.chip.noiseCounts, 0.5);
      EXPECT_EQ(s.device.accel.noiseG, 0);
      EXPECT_EQ(s.combo.noiseCounts, 0);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find(r.error), std::string::npos) << error;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vphone

namespace vphone {
namespace {

// What exports write beside the plain form: a byte-order mark before the
// header, nanoseconds as a decimal, line ends of CR LF, quoted names, blank
// lines.
TEST(RecordingReader, ReadsWhatExportsWrite) {
  const RecordingConvention& field = kRecordingConventions[0];
  std::istringstream in(
      "\xEF\xBB\xBF\"time\",\"seconds_elapsed\",\"z\",\"y\",\"x\"\r\n"
      "1.5e+18,0,3,2,1\r\n"
      "\r\n"
      "1500000000040000000,0.04,3,2,-1\r\n");
  RecordedFile file;
  std::string error;
  ASSERT_TRUE(read_recording_file(in, "m.csv", field, &file, &error)) << error;
  ASSERT_EQ(file.timeNs.size(), 2u);
  EXPECT_EQ(file.timeNs[0], 1500000000000000000LL);
  EXPECT_EQ(file.timeNs[1], 1500000000040000000LL);
  expect_vec(file.value[0], {2, -1, 3});
  expect_vec(file.value[1], {2, 1, 3});
}

}  // namespace
}  // namespace vphone

namespace vphone {
namespace {

// A recording's figures written as JSON read back to the same summary lines;
// a field of the wrong kind is named.
TEST(RecordingFigures, JsonReadsBackToTheSameSummary) {
  const WorldConfig world{48, 60, 0};
  RecordedWorld w;
  w.folder = "rec";
  w.platform = "ios";
  for (Micros t = 0; t <= 4000000; t += 40000) {
    if (t > 1000000 && t < 1500000) continue;  // a gap
    const Attitude a{static_cast<double>(t) * 9e-5, 20 * std::sin(t * 1e-6), 10};
    w.field.time.push_back(t);
    const Vec3d b = field_in_phone(world, a);
    w.field.value.push_back({b.x + 20, b.y - 30, b.z + 5});
    w.calibrated.time.push_back(t);
    w.calibrated.value.push_back(b);
    w.gravity.time.push_back(t);
    w.gravity.value.push_back(gravity_in_phone(a));
    w.orientationTime.push_back(t);
    w.orientation.push_back(rotation_from_attitude({a.azimuth + 4, a.pitch, a.roll}));
  }
  std::vector<RecordingReport> reports;
  for (Micros t = 0; t <= 4000000; t += 100000) {
    reports.push_back({t, {static_cast<double>(t) * 9e-5 + 1, 0, 10}, attitude_from_rotation(*recorded_orientation_at(w, t))});
  }
  const RecordingFigures f = recording_figures(w, reports, 2.0, Vec3d{-29, 21, 6});
  ASSERT_FALSE(f.gaps.empty());
  ASSERT_GT(f.differences[0].n, 0);
  RecordingFigures back;
  std::string error;
  ASSERT_TRUE(recording_from_json(nlohmann::json::parse(recording_json(f).dump()), &back, &error)) << error;
  EXPECT_EQ(format_recording_summary(back), format_recording_summary(f));
  nlohmann::json spoilt = recording_json(f);
  spoilt["daemonOffset"] = "east";
  EXPECT_FALSE(recording_from_json(spoilt, &back, &error));
  EXPECT_EQ(error, "\"recording\": \"daemonOffset\": expected three numbers or null");
}

}  // namespace
}  // namespace vphone

namespace vphone {
namespace {

// A recording's run on either path: its result as JSON reads back to the
// summary it printed, recording and all, with no truth in it.
TEST(RecordingFigures, ARunsJsonReadsBackToItsSummary) {
  vphone_test::Scratch scratch;
  std::filesystem::create_directories(scratch.path("rec"));
  // A phone turned about every axis, 20 s at 25 Hz, with a hard-iron offset.
  std::string field = "time,seconds_elapsed,z,y,x\n", accel = field;
  for (int i = 0; i <= 500; ++i) {
    const double t = i * 0.04;
    const Attitude a{std::fmod(t * 37, 360), 80 * std::sin(t * 0.9), 60 * std::sin(t * 1.3)};
    const Vec3d b = apply(kPhoneToDevice, field_in_phone(WorldConfig{}, a));
    const Vec3d g = apply(kPhoneToDevice, gravity_in_phone(a));
    const std::string time = std::to_string(1700000000000000000LL + i * 40000000LL) + "," + std::to_string(t);
    field += time + "," + std::to_string(b.z - 150) + "," + std::to_string(b.y + 60) + "," + std::to_string(b.x - 90) + "\n";
    accel += time + "," + std::to_string(g.z) + "," + std::to_string(g.y) + "," + std::to_string(g.x) + "\n";
  }
  scratch.write("rec/MagnetometerUncalibrated.csv", field);
  scratch.write("rec/AccelerometerUncalibrated.csv", accel);
  scratch.write("rec/Metadata.csv", "platform\nios\n");
  for (const char* chip : {"mz3107", "combo"}) {
    SCOPED_TRACE(chip);
    const vphone_test::Result r =
        vphone_test::run_vphone(scratch, "--speed 0 --quiet --recording " + scratch.path("rec") + " --recording-chip " +
                                             chip + " --summary " + scratch.path("summary") + " --summary-json " +
                                             scratch.path("result.json"));
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream summaryFile(scratch.path("summary")), jsonFile(scratch.path("result.json"));
    const std::string summary{std::istreambuf_iterator<char>(summaryFile), {}};
    const std::string text{std::istreambuf_iterator<char>(jsonFile), {}};
    EXPECT_NE(summary.find("sphere fit (raw)      centre (-90.0, 60.0, -150.0), radius 48.0"), std::string::npos)
        << summary;
    const nlohmann::json j = nlohmann::json::parse(text);
    EXPECT_TRUE(j["errors"].is_null());
    EXPECT_TRUE(j["offset"]["formations"][0]["true"].is_null());
    RunResult back;
    std::string error;
    ASSERT_TRUE(read_run_result_json(text, &back, &error)) << error;
    EXPECT_EQ(format_run_summary(back), summary);
  }
}

}  // namespace
}  // namespace vphone
