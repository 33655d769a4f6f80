// A recording's input through orientd-vphone --recording: each platform's
// conventions give a held phone's known answer, and every malformed recording
// is refused before anything runs, with one line naming its file, row and
// value, and status 65.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "vphone/model/model.h"
#include "vphone/model/recorded_world.h"
#include "vphone/scenario/recording.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using vphone::Vec3d;

ProcessResult run_recording(const TempFolder& folder, const std::vector<std::string>& args, const std::string& name) {
  std::vector<std::string> argv = {ORIENTD_VPHONE_BIN, "--speed", "0", "--quiet", "--duration", "60"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, folder.path(), name);
}

std::string g9(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// A phone held still for 4 s at 25 samples a second, no hard iron: the
// field and gravity it sees at attitude (magnetic north), on the device's axes.
constexpr double kHeldS = 4;
const vphone::Attitude kHeld{30, 10, -5};
const vphone::WorldConfig kWorld{48, 60, 0};

Vec3d held_field() {
  return vphone::apply(vphone::kPhoneToDevice, vphone::field_in_phone(kWorld, kHeld));
}
Vec3d held_pull() { return vphone::apply(vphone::kPhoneToDevice, vphone::gravity_in_phone(kHeld)); }

// "time,seconds_elapsed,z,y,x" rows of a constant vector.
std::string csv(const Vec3d& v, const std::string& header = "time,seconds_elapsed,z,y,x") {
  std::string text = header + "\n";
  for (int i = 0; i * 40000 <= kHeldS * 1e6; ++i) {
    text += std::to_string(1700000000000000000LL + i * 40000000LL) + "," + g9(i * 0.04) + "," + g9(v.z) + "," +
            g9(v.y) + "," + g9(v.x) + "\n";
  }
  return text;
}

// "x,y,z,t" rows (t in ms) of a constant vector.
std::string plain(const Vec3d& v) {
  std::string text = "x,y,z,t\n";
  for (int i = 0; i * 40 <= kHeldS * 1000; ++i) {
    text += g9(v.x) + "," + g9(v.y) + "," + g9(v.z) + "," + std::to_string(243926452 + i * 40) + "\n";
  }
  return text;
}

Vec3d times(const Vec3d& v, double k) { return {v.x * k, v.y * k, v.z * k}; }

// The quaternion (w, x, y, z) of a rotation matrix.
std::array<double, 4> quaternion(const vphone::Mat3& r) {
  const double w = std::sqrt(std::max(0.0, 1 + r.at(0, 0) + r.at(1, 1) + r.at(2, 2))) / 2;
  const double x = std::copysign(std::sqrt(std::max(0.0, 1 + r.at(0, 0) - r.at(1, 1) - r.at(2, 2))) / 2, r.at(2, 1) - r.at(1, 2));
  const double y = std::copysign(std::sqrt(std::max(0.0, 1 - r.at(0, 0) + r.at(1, 1) - r.at(2, 2))) / 2, r.at(0, 2) - r.at(2, 0));
  const double z = std::copysign(std::sqrt(std::max(0.0, 1 - r.at(0, 0) - r.at(1, 1) + r.at(2, 2))) / 2, r.at(1, 0) - r.at(0, 1));
  return {w, x, y, z};
}

// The record's rows as fields.
std::vector<std::vector<std::string>> record_fields(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(read_file(path));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::string field;
    std::istringstream words(line + ",");
    while (std::getline(words, field, ',')) f.push_back(field);
    rows.push_back(f);
  }
  return rows;
}

// GIVEN a phone held at a known attitude, written in each platform's export
// conventions (axis order and signs, units, the sign of gravity face up)
// WHEN the recording drives the MZ3107 path
// THEN the daemon reports that attitude.
TEST(ReplayInput, EachConventionGivesTheHeldPhonesAttitude) {
  TempFolder folder;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;
  };
  const std::string ios = "version,device name,platform,standardisation\n3,test,ios,false\n";
  const std::vector<Case> cases = {
      {"ios raw accelerometer (g, pull)",
       {{"Metadata.csv", ios}, {"MagnetometerUncalibrated.csv", csv(held_field())},
        {"AccelerometerUncalibrated.csv", csv(held_pull(), "time,seconds_elapsed,z,y,x,extra")}},
       {}},
      {"ios accelerometer without gravity, gravity in m/s^2",
       {{"Metadata.csv", ios}, {"xMagnetometerUncalibrated.csv", csv(held_field())},
        {"xAccelerometer.csv", csv({0, 0, 0})}, {"xGravity.csv", csv(times(held_pull(), vphone::kStandardGravity))}},
       {}},
      {"ios without Metadata, --platform",
       {{"MagnetometerUncalibrated.csv", csv(held_field())}, {"AccelerometerUncalibrated.csv", csv(held_pull())}},
       {"--platform", "ios"}},
      {"android plain text (g, push), recording.json",
       {{"recording.json", R"({"platform": "android"})"}, {"data_mag.txt", plain(held_field())},
        {"data_acc.txt", plain(times(held_pull(), -1))}},
       {}},
      {"android export (m/s^2, push)",
       {{"MagnetometerUncalibrated.csv", csv(held_field())},
        {"AccelerometerUncalibrated.csv", csv(times(held_pull(), -vphone::kStandardGravity))}},
       {"--platform", "android"}},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = folder.file("rec" + std::to_string(k));
    fs::create_directories(dir);
    for (const auto& [name, text] : c.files) write_file(dir + "/" + name, text);
    std::vector<std::string> args = {"--recording", dir, "--record", dir + ".csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = run_recording(folder, args, "run" + std::to_string(k++));
    ASSERT_TRUE(ended_with(r, 0)) << r.err;
    const auto rows = record_fields(dir + ".csv");
    ASSERT_GT(rows.size(), 30u);
    // The last report: the smoothing has settled.
    const std::vector<std::string>& last = rows.back();
    EXPECT_NEAR(angle_error(std::stod(last[1]), kHeld.azimuth), 0, 1.5) << r.out;
    EXPECT_NEAR(std::stod(last[2]), kHeld.pitch, 1.5);
    EXPECT_NEAR(std::stod(last[3]), kHeld.roll, 1.5);
    EXPECT_EQ(last[4], "");  // no truth
  }
}

// GIVEN the phone's own orientation (true north) and calibrated field, the
// declination 10 degrees east
// THEN the record carries the phone's angles and the summary the declination
// the recording implies.
TEST(ReplayInput, ThePhonesOrientationAndDeclination) {
  TempFolder folder;
  const std::string dir = folder.file("rec");
  fs::create_directories(dir);
  const double declination = 10;
  const vphone::Attitude trueAttitude{kHeld.azimuth + declination, kHeld.pitch, kHeld.roll};
  // device axes into the world: R_phone * (device = P phone)^-1
  const auto q = quaternion(vphone::mat_mul(vphone::rotation_from_attitude(trueAttitude),
                                            vphone::transpose(vphone::kPhoneToDevice)));
  std::string orientation = "time,seconds_elapsed,qz,qy,qx,qw\n";
  for (int i = 0; i <= 100; ++i) {
    orientation += std::to_string(1700000000000000000LL + i * 40000000LL) + "," + g9(i * 0.04) + "," + g9(q[3]) +
                   "," + g9(q[2]) + "," + g9(q[1]) + "," + g9(q[0]) + "\n";
  }
  write_file(dir + "/Metadata.csv", "platform\nios\n");
  write_file(dir + "/MagnetometerUncalibrated.csv", csv(held_field()));
  write_file(dir + "/Magnetometer.csv", csv(held_field()));
  write_file(dir + "/AccelerometerUncalibrated.csv", csv(held_pull()));
  write_file(dir + "/Orientation.csv", orientation);
  const ProcessResult r = run_recording(folder, {"--recording", dir, "--record", dir + ".csv"}, "run");
  ASSERT_TRUE(ended_with(r, 0)) << r.err;
  const auto rows = record_fields(dir + ".csv");
  ASSERT_FALSE(rows.empty());
  ASSERT_GE(rows.back().size(), 28u);
  EXPECT_NEAR(std::stod(rows.back()[25]), trueAttitude.azimuth, 0.01);
  EXPECT_NEAR(std::stod(rows.back()[26]), trueAttitude.pitch, 0.01);
  EXPECT_NEAR(std::stod(rows.back()[27]), trueAttitude.roll, 0.01);
  EXPECT_NE(r.out.find("declination           10.0 degrees east"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("phone's own offset    (0.0, 0.0, 0.0)"), std::string::npos) << r.out;
  // The plot draws such a record (no truth) against the phone's own.
  if (std::system("/usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1") == 0) {
    ProcessOptions host;
    host.hostProgram = true;
    host.timeoutS = 45;  // matplotlib's first import builds its font cache
    const ProcessResult p = run_process(
        {"/usr/bin/python3", ORIENTD_SOURCE_DIR "/scripts/plot", dir + ".csv", dir + ".png"}, folder.path(), "plot", host);
    EXPECT_TRUE(ended_with(p, 0)) << p.err;
    EXPECT_EQ(read_file(dir + ".png").rfind("\x89PNG", 0), 0u);
  }
}

// GIVEN a good recording spoilt in one place
// WHEN it is run
// THEN nothing runs: one line naming the file, the row and the value, status 65.
TEST(ReplayInput, MalformedRecordingsAreRefusedWithOneLine) {
  TempFolder folder;
  const std::string good = csv(held_field());
  const std::string header = "time,seconds_elapsed,z,y,x\n";
  const std::string row1 = "1700000000000000000,0,1,2,3\n", row2 = "1700000000040000000,0.04,1,2,3\n";
  struct Case {
    const char* name;
    std::string file;  // MagnetometerUncalibrated.csv's content; "-" leaves the file out
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"missing", "-", "rec0: no file ending in \"MagnetometerUncalibrated.csv\""},
      {"wrong header", "time,seconds_elapsed,z,y,q\n" + row1,
       "MagnetometerUncalibrated.csv: row 1: \"time,seconds_elapsed,z,y,q\": the header has no column \"x\""},
      {"time going back", header + row2 + row1,
       "MagnetometerUncalibrated.csv: row 3: \"1700000000000000000\": a time before the row before's"},
      {"duplicate time", header + row1 + row1,
       "MagnetometerUncalibrated.csv: row 3: \"1700000000000000000\": the same time as the row before"},
      {"NaN", header + "1700000000000000000,0,1,nan,3\n", "MagnetometerUncalibrated.csv: row 2: \"nan\": not a finite number"},
      {"infinite", header + row1 + "1700000000040000000,0.04,-inf,2,3\n",
       "MagnetometerUncalibrated.csv: row 3: \"-inf\": not a finite number"},
      {"beyond 2000 uT", header + "1700000000000000000,0,1,2,2000.5\n",
       "MagnetometerUncalibrated.csv: row 2: \"2000.5\": beyond +-2000 uT"},
      {"no number", header + "1700000000000000000,0,1,2,3uT\n", "MagnetometerUncalibrated.csv: row 2: \"3uT\": not a number"},
      {"short row", header + "1700000000000000000,0,1\n", "MagnetometerUncalibrated.csv: row 2: \"1700000000000000000,0,1\": 3 fields"},
      {"time beyond a recording's", header + "9000000000000000000,0,1,2,3\n",
       "MagnetometerUncalibrated.csv: row 2: \"9000000000000000000\": no time of a recording"},
      {"empty", "", "MagnetometerUncalibrated.csv: row 1: \"\": empty file"},
      {"header alone", header, "MagnetometerUncalibrated.csv: row 2: \"\": no sample after the header"},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    const std::string dir = folder.file("rec" + std::to_string(k));
    fs::create_directories(dir);
    write_file(dir + "/Metadata.csv", "platform\nios\n");
    write_file(dir + "/AccelerometerUncalibrated.csv", csv(held_pull()));
    if (c.file != "-") write_file(dir + "/MagnetometerUncalibrated.csv", c.file);
    const ProcessResult r = run_recording(folder, {"--recording", dir, "--record", dir + ".csv"}, "bad" + std::to_string(k));
    EXPECT_TRUE(ended_with(r, 65)) << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("orientd-vphone: ", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(dir + ".csv"));
    EXPECT_EQ(r.out, "");
  }
  // Conventions no recording's notes document: refused, not guessed.
  const std::string standardised = folder.file("standardised");
  fs::create_directories(standardised);
  write_file(standardised + "/Metadata.csv", "platform,standardisation\nios,true\n");
  write_file(standardised + "/MagnetometerUncalibrated.csv", good);
  write_file(standardised + "/AccelerometerUncalibrated.csv", csv(held_pull()));
  ProcessResult s = run_recording(folder, {"--recording", standardised}, "standardised");
  EXPECT_TRUE(ended_with(s, 65)) << s.err;
  EXPECT_NE(s.err.find("standardised/Metadata.csv: row 2: \"true\": no known conventions for "
                       "MagnetometerUncalibrated.csv of the ios platform's export with standardisation true"),
            std::string::npos)
      << s.err;
  // No folder there: missing input, as a missing scenario file.
  ProcessResult none = run_recording(folder, {"--recording", folder.file("none")}, "none");
  EXPECT_TRUE(ended_with(none, 66)) << none.err;
  EXPECT_EQ(none.err, "orientd-vphone: --recording " + folder.file("none") + ": no such folder\n");
  // A folder without a platform; a folder that is a link to a good one.
  const std::string dir = folder.file("good");
  fs::create_directories(dir);
  write_file(dir + "/MagnetometerUncalibrated.csv", good);
  write_file(dir + "/AccelerometerUncalibrated.csv", csv(held_pull()));
  ProcessResult r = run_recording(folder, {"--recording", dir}, "noplatform");
  EXPECT_TRUE(ended_with(r, 65)) << r.err;
  EXPECT_NE(r.err.find("good: no Metadata.csv or recording.json names the platform"), std::string::npos) << r.err;
  fs::create_directory_symlink(dir, folder.file("link"));
  r = run_recording(folder, {"--recording", folder.file("link"), "--platform", "ios"}, "link");
  EXPECT_TRUE(ended_with(r, 0)) << r.err;
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// scripts/replay: a row per recording and path, a refusal with its reason.
TEST(ReplayInput, ReplayScriptTablesEveryRecordingOnBothPaths) {
  if (!std::string(ORIENTD_TEST_EMULATOR).empty()) GTEST_SKIP() << "scripts/replay runs the host's build";
  TempFolder folder;
  const std::string good = folder.file("recordings/held"), bad = folder.file("recordings/spoilt");
  fs::create_directories(good);
  fs::create_directories(bad);
  for (const std::string& dir : {good, bad}) {
    write_file(dir + "/Metadata.csv", "platform\nios\n");
    write_file(dir + "/AccelerometerUncalibrated.csv", csv(held_pull()));
  }
  write_file(good + "/MagnetometerUncalibrated.csv", csv(held_field()));
  write_file(bad + "/MagnetometerUncalibrated.csv", "time,seconds_elapsed,z,y,x\n1,0,1,2,nan\n");
  ProcessOptions host;
  host.hostProgram = true;
  const ProcessResult r = run_process({"/usr/bin/python3", std::string(ORIENTD_SOURCE_DIR) + "/scripts/replay", "--runner",
                                       ORIENTD_VPHONE_BIN, folder.file("recordings")},
                                      folder.path(), "replay", host);
  ASSERT_TRUE(ended_with(r, 0)) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  // Each line with its runs of blanks as one.
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string word, joined;
    while (words >> word) joined += (joined.empty() ? "" : " ") + word;
    lines.push_back(joined);
  }
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0].rfind("recording", 0), 0u) << r.out;
  EXPECT_EQ(lines[1].rfind("held MZ3107 0 LEVEL 0 at", 0), 0u) << r.out;
  EXPECT_EQ(lines[2].rfind("held combined - no calibration", 0), 0u) << r.out;
  for (size_t i : {3u, 4u}) {
    EXPECT_NE(lines[i].find("refused: status 65: " + bad + "/MagnetometerUncalibrated.csv: row 2: \"nan\": not a finite number"),
              std::string::npos)
        << r.out;
  }
  // --plot: a picture per recording and path that ran.
  if (std::system("/usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1") != 0) return;
  fs::create_directories(folder.file("plots"));
  host.timeoutS = 60;  // matplotlib's first import builds its font cache
  const ProcessResult p = run_process({"/usr/bin/python3", std::string(ORIENTD_SOURCE_DIR) + "/scripts/replay", "--runner",
                                       ORIENTD_VPHONE_BIN, "--plot", folder.file("plots"), good},
                                      folder.path(), "replay-plot", host);
  ASSERT_TRUE(ended_with(p, 0)) << p.err;
  for (const char* png : {"plots/held-MZ3107.png", "plots/held-combined.png"}) {
    EXPECT_EQ(read_file(folder.file(png)).rfind("\x89PNG", 0), 0u) << png;
  }
}

}  // namespace
}  // namespace e2e
