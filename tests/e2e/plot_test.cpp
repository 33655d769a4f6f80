// scripts/plot on a record of a short run: a PNG picture for a record of either
// sensor path; a one-line refusal, never a traceback, of a file that is no
// record and of a picture that cannot be written; errors taken the short way
// round and a scale that follows their bulk.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/combo_phone.h"
#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

// The plot runs with Debian's own python3 and its matplotlib.
bool have_matplotlib() { return std::system("/usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1") == 0; }

ProcessResult plot(const TempFolder& folder, const std::string& record, const std::string& out) {
  ProcessOptions options;
  options.timeoutS = 45;  // matplotlib's first import builds its font cache
  options.hostProgram = true;
  return run_process({"/usr/bin/python3", ORIENTD_SOURCE_DIR "/scripts/plot", record, out},
                     folder.path(), "plot", options);
}

bool is_png(const std::string& path) { return read_file(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

// A refusal is one line on standard error and the status of its kind: 64 usage,
// 65 no record, 66 no readable file, 73 a picture that cannot be created, 74
// one that cannot be written.
::testing::AssertionResult refused(const ProcessResult& p, const std::string& message, int status) {
  if (!p.exited || p.exitStatus != status)
    return ::testing::AssertionFailure() << "status " << p.exitStatus << " (expected " << status << "): " << p.err;
  if (p.err.find(message) == std::string::npos) return ::testing::AssertionFailure() << "no \"" << message << "\": " << p.err;
  if (p.err.empty() || p.err.find('\n') != p.err.size() - 1) return ::testing::AssertionFailure() << "not one line: " << p.err;
  return ::testing::AssertionSuccess();
}

// A record written by hand: the columns the plot reads; each row gives time,
// reported and true azimuth, pitch and roll (degrees); LEVEL 3, exact offsets.
struct Report {
  double time, azimuth, pitch, roll, trueAzimuth, truePitch, trueRoll;
};
std::string record_text(const std::vector<Report>& reports) {
  std::string text =
      "time,azimuth,pitch,roll,true_azimuth,true_pitch,true_roll,level,offset_x,offset_y,offset_z,"
      "raw_temperature,true_offset_x,true_offset_y,true_offset_z\n";
  char line[256];
  for (const Report& r : reports) {
    std::snprintf(line, sizeof line, "%.6f,%.6f,%.6f,%.6f,%.4f,%.4f,%.4f,3,10,20,30,135,10.0,20.0,30.0\n", r.time,
                  r.azimuth, r.pitch, r.roll, r.trueAzimuth, r.truePitch, r.trueRoll);
    text += line;
  }
  return text;
}

TEST(Plot, DrawsARecordOfEitherPath) {
  if (!have_matplotlib()) GTEST_SKIP() << "python3-matplotlib is not installed (scripts/install-deps plot)";
  TempFolder folder;
  // Two activations, so that the picture has a break.
  const PhoneRun mz = run_phone(folder, scenario(Json::array({hold(1, 0), figure_eight(4), hold(3, 90)}),
                                                 Json::array({activation(0.5, 4), activation(5, 8)})));
  ASSERT_TRUE(ended_with(mz.process, 0)) << mz.context();
  ProcessResult p = plot(folder, folder.file("run.csv"), folder.file("mz.png"));
  EXPECT_TRUE(ended_with(p, 0)) << p.err;
  EXPECT_TRUE(is_png(folder.file("mz.png")));

  PhoneOptions options;
  options.name = "combo";
  Json s = combo::phone(Json::array({hold(6, 30, 10)}), Json::array({activation(0.5, 5)}));
  s["settings"] = combo::offsets_file(60, -45, 30);
  const PhoneRun combo = run_phone(folder, s, options);
  ASSERT_TRUE(ended_with(combo.process, 0)) << combo.context();
  p = plot(folder, folder.file("combo.csv"), folder.file("combo.png"));
  EXPECT_TRUE(ended_with(p, 0)) << p.err;
  EXPECT_TRUE(is_png(folder.file("combo.png")));
}

TEST(Plot, RefusesWhatIsNoRecord) {
  if (!have_matplotlib()) GTEST_SKIP() << "python3-matplotlib is not installed (scripts/install-deps plot)";
  TempFolder folder;
  struct Row {
    std::string content;
    std::string message;
  };
  const std::string good = record_text({{0, 10, 0, 0, 10, 0, 0}, {0.1, 10, 0, 0, 10, 0, 0}});
  const Row rows[] = {
      {"time,azimuth\n1,2\n", "not a record of orientd-vphone (no column pitch"},
      {"", "not a record of orientd-vphone"},
      {std::string("\xff\xfe\x00\x01\x89PNG", 8), "not a record of orientd-vphone"},
      {std::string("time,azimuth\x00,pitch\n", 20), "not a record of orientd-vphone"},
      {good + "0.2,10,0\n", "bad.csv:4: not a number in the row"},
      {good + "0.2,north,0,0,10,0,0,3,10,20,30,135,10,20,30\n", "bad.csv:4: not a number in the row"},
      {good + "0.2,inf,0,0,10,0,0,3,10,20,30,135,10,20,30\n", "bad.csv:4: not a number in the row"},
  };
  for (const Row& row : rows) {
    write_file(folder.file("bad.csv"), row.content);
    const ProcessResult p = plot(folder, folder.file("bad.csv"), folder.file("bad.png"));
    EXPECT_TRUE(refused(p, row.message, 65)) << row.content;
    EXPECT_FALSE(file_exists(folder.file("bad.png")));
  }
  // No file, a folder, and a record with its header but no report.
  EXPECT_TRUE(refused(plot(folder, folder.file("none.csv"), folder.file("bad.png")), "No such file or directory", 66));
  EXPECT_TRUE(refused(plot(folder, folder.path(), folder.file("bad.png")), "Is a directory", 66));
  const PhoneRun idle = run_phone(folder, scenario(Json::array({hold(2, 0)}), Json::array()));
  EXPECT_TRUE(refused(plot(folder, folder.file("run.csv"), folder.file("idle.png")), "no reports in the record", 65));

  // A good record, but a picture that cannot be created, or written.
  write_file(folder.file("good.csv"), good);
  EXPECT_TRUE(refused(plot(folder, folder.file("good.csv"), folder.file("no/such/folder.png")),
                      "no/such/folder.png: No such file or directory", 73));
  if (file_exists("/dev/full")) {
    EXPECT_TRUE(refused(plot(folder, folder.file("good.csv"), "/dev/full"), "/dev/full: No space left on device", 74));
  }
  EXPECT_TRUE(refused(plot(folder, folder.file("good.csv"), folder.file("picture.txt")),
                      "cannot write pictures of the kind \".txt\"", 64));
  EXPECT_FALSE(file_exists(folder.file("picture.txt")));

  // A usage error: one line, 64.
  ProcessOptions options;
  options.hostProgram = true;
  const ProcessResult p = run_process({"/usr/bin/python3", ORIENTD_SOURCE_DIR "/scripts/plot", folder.file("good.csv")},
                                      folder.path(), "plot", options);
  EXPECT_TRUE(refused(p, "the following arguments are required: out", 64));
}

// Reported 359.5 against a true 0.5 is an error of -1, as is a pitch of 179.5
// against -179.5; the one real outlier (90 degrees) must not scale the panel:
// it is marked at the edge of a scale that fits the rest, and said.
TEST(Plot, ErrorsGoTheShortWayRoundAndTheScaleFollowsTheirBulk) {
  if (!have_matplotlib()) GTEST_SKIP() << "python3-matplotlib is not installed (scripts/install-deps plot)";
  TempFolder folder;
  std::vector<Report> reports;
  for (int i = 0; i < 100; ++i) reports.push_back({0.1 * i, 359.5, 179.5, 0, 0.5, -179.5, 0.5});
  reports[50].azimuth = 90.5;
  write_file(folder.file("wrap.csv"), record_text(reports));
  const ProcessResult p = plot(folder, folder.file("wrap.csv"), folder.file("wrap.png"));
  ASSERT_TRUE(ended_with(p, 0)) << p.err;
  EXPECT_TRUE(is_png(folder.file("wrap.png")));
  // 300 errors: 100 of roll (0.5), 199 of 1 degree, the outlier; the bulk's
  // scale is the first step of the plot's scales above 1.1 degrees, 2.
  EXPECT_NE(p.out.find("1 of 300 errors beyond +-2 degrees (up to 90.0)"), std::string::npos) << p.out;
}

}  // namespace
}  // namespace e2e
