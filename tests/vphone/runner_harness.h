// orientd-vphone run as a program from a test: a scratch folder, and a run
// of the built binary with its status and output.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "emulator.h"

namespace vphone_test {

// A scratch folder for one test, removed afterwards.
class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/orientd-h4-runner-XXXXXX";
    dir_ = ::mkdtemp(tmpl) != nullptr ? tmpl : "/tmp";
  }
  ~Scratch() { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name)) << text;
    return path(name);
  }

 private:
  std::string dir_;
};

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// The scenario-time bound of a run that gives no --duration of its own, far
// beyond any of these scenarios' ends; a run that reaches it gets status -2.
inline constexpr double kRunBoundS = 600;
// Wall-clock time all the runs of one test may take together.
inline constexpr double kTestWallBudgetS = 40;

// Seconds left of the current test's wall-clock budget.
inline double wall_budget_left() {
  static std::string test;
  static std::chrono::steady_clock::time_point start;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "";
  if (name != test) {
    test = name;
    start = std::chrono::steady_clock::now();
  }
  return kTestWallBudgetS - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the binary with standard output to a file of the scratch folder, or to
// stdoutTo. A run that does not end within the test's wall-clock budget (a
// daemon that spins stops the scenario's clock) is killed: status 124 or 137.
// ThreadSanitizer is told not to wait its default second at the exit for the
// threads that the runner leaves blocked.
inline Result run_vphone(const Scratch& scratch, const std::string& args, const std::string& stdoutTo = "") {
  const std::string out = stdoutTo.empty() ? scratch.path("stdout") : stdoutTo, err = scratch.path("stderr");
  const bool bounded = args.find("--duration") == std::string::npos && args.find("--help") == std::string::npos;
  const std::string bound = bounded ? "--duration " + std::to_string(kRunBoundS) + " " : "";
  const std::string command = "TSAN_OPTIONS=\"${TSAN_OPTIONS:+$TSAN_OPTIONS:}atexit_sleep_ms=0\" timeout --kill-after=2 " +
                              std::to_string(std::max(1.0, wall_budget_left())) + " " + emulator_command_prefix() +
                              ORIENTD_VPHONE_BIN + " " + bound + args + " </dev/null >" + out + " 2>" + err;
  const int rc = std::system(command.c_str());
  Result r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  // A daemon that runs away writes without end: its first 16 MB are enough.
  const auto read_capped = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(16 << 20, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
  };
  if (stdoutTo.empty()) r.out = read_capped(out);
  r.err = read_capped(err);
  const std::string reached = std::to_string(static_cast<int>(kRunBoundS)) + ".00 s of scenario time";
  if (bounded && (r.out.find(reached) != std::string::npos || r.err.find(reached) != std::string::npos)) r.status = -2;
  return r;
}

}  // namespace vphone_test
