// scripts/plot on a record of a short run: a PNG picture for a record of either
// sensor path, a clear refusal of a file that is no record.
#include <cstdlib>
#include <string>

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
  return run_process({"/usr/bin/python3", std::string(ORIENTD_SOURCE_DIR) + "/scripts/plot", record, out},
                     folder.path(), "plot", options);
}

bool is_png(const std::string& path) { return read_file(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

TEST(Plot, DrawsARecordOfEitherPath) {
  if (!have_matplotlib()) GTEST_SKIP() << "python3-matplotlib is not installed (scripts/install-deps)";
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
  if (!have_matplotlib()) GTEST_SKIP() << "python3-matplotlib is not installed (scripts/install-deps)";
  TempFolder folder;
  struct Row {
    std::string content;
    std::string message;
  };
  const Row rows[] = {
      {"time,azimuth\n1,2\n", "not a record of orientd-vphone (no column pitch"},
      {"", "not a record of orientd-vphone"},
  };
  for (const Row& row : rows) {
    write_file(folder.file("bad.csv"), row.content);
    const ProcessResult p = plot(folder, folder.file("bad.csv"), folder.file("bad.png"));
    EXPECT_TRUE(p.exited && p.exitStatus != 0) << row.content;
    EXPECT_NE(p.err.find(row.message), std::string::npos) << p.err;
    EXPECT_FALSE(file_exists(folder.file("bad.png")));
  }
  // A record with its header but no report.
  const PhoneRun idle = run_phone(folder, scenario(Json::array({hold(2, 0)}), Json::array()));
  const ProcessResult p = plot(folder, folder.file("run.csv"), folder.file("idle.png"));
  EXPECT_TRUE(p.exited && p.exitStatus != 0);
  EXPECT_NE(p.err.find("no reports in the record"), std::string::npos) << p.err;
}

}  // namespace
}  // namespace e2e
