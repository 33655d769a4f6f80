// The first line the daemon logs names its version, the project's (the one
// `orientd-vphone --version` names), at priority INFO: a bring-up engineer
// reads in logcat which build runs, and no error filter shows it.
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

// The version the runner names: "orientd-vphone 1.0.0".
std::string project_version(const TempFolder& folder) {
  const ProcessResult p = run_process({ORIENTD_VPHONE_BIN, "--version"}, folder.path(), "version");
  const std::string prefix = "orientd-vphone ";
  if (!p.exited || p.exitStatus != 0 || p.out.rfind(prefix, 0) != 0) return "";
  std::string version = p.out.substr(prefix.size());
  while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
  return version;
}

TEST(VersionLog, IsTheFirstLineOfEveryStart) {
  TempFolder folder;
  const std::string version = project_version(folder);
  ASSERT_FALSE(version.empty());
  const LogLine expected{"ORIENTD", 'I', "orientd version " + version + "\n"};

  // A start on the virtual phone that goes on to measure, one that ends at once
  // (a board without the accelerometer), the console's, and the phone's binary
  // on this machine (no "/dev/accel" here).
  struct Start {
    const char* what;
    Json patch;
    std::vector<std::string> args;
  };
  const Start starts[] = {
      {"measuring daemon", Json::object(), {}},
      {"board without the chip", {{"faults", {{"missing", {"/dev/accel"}}}}}, {}},
      {"console", {{"console", {"n", "q"}}}, {"-s"}},
  };
  for (const Start& s : starts) {
    Json sc = scenario(Json::array({hold(1, 30)}), Json::array({activation(0.2, 0.8)}));
    sc.merge_patch(s.patch);
    PhoneOptions options;
    options.daemonArgs = s.args;
    options.name = std::string("run") + std::to_string(&s - starts);
    const PhoneRun run = run_phone(folder, sc, options);
    ASSERT_FALSE(run.logLines.empty()) << s.what << "\n" << run.context();
    EXPECT_EQ(run.logLines.front(), expected) << s.what;
  }
  if (!file_exists("/dev/accel")) {
    const ProcessResult p = run_process({ORIENTD_BIN}, folder.path(), "orientd");
    const std::vector<LogLine> lines = log_lines(p.err);
    ASSERT_FALSE(lines.empty()) << p.err;
    EXPECT_EQ(lines.front(), expected) << "the phone's binary";
  }
}

}  // namespace
}  // namespace e2e
