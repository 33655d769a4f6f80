// Helpers for tests that act as the daemon on the virtual backend.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vphone/phone/backend.h"
#include "vphone/scenario/scenario.h"

namespace vphone_test {

// The whole content of a file ("" when it cannot be read).
inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The scenario time by which code that does what a scenario asks has finished:
// its last event (motion, activations, keys, console lines, formation changes,
// faults; 125 s of start-up calibration on a combined chip) and a minute.
inline double scenario_bound(const vphone::Scenario& s) {
  double last = vphone::motion_duration(s.motion);
  for (const vphone::Activation& a : s.activations) last = std::max(last, a.close);
  for (const vphone::KeyEvent& k : s.keys) last = std::max(last, k.time);
  if (s.console) {
    for (const vphone::ConsoleLine& l : *s.console) last = std::max(last, l.time);
  }
  for (const auto& point : s.formation.points) last = std::max(last, point.first);
  for (const vphone::RequestFault& f : s.faults.requests) last = std::max(last, f.until < 1e9 ? f.until : f.from);
  if (s.faults.accelVanishAt) last = std::max(last, *s.faults.accelVanishAt);
  if (vphone::is_combo_accelerometer(s.device.accel.name)) last = std::max(last, 125.0);
  return std::ceil(last) + 60;
}

// Installs a scenario (JSON text) for one test and puts the empty one back
// afterwards.
//
// Code under test that never finishes fails its test instead of hanging the
// suite: unless the test gives its own duration, the scenario ends at
// scenario_bound, and reaching it ends the test process with a failure; code
// that runs on at one scenario instant without waiting (the clock stands
// still) ends it once kSpinTraceLines trace lines carry that instant; and a
// wall-clock watchdog ends it after kWallBudgetS.
class BackendTest : public ::testing::Test {
 protected:
  static constexpr double kWallBudgetS = 45;
  static constexpr long kSpinTraceLines = 500000;

  void TearDown() override {
    StopWatchdog();
    vphone::set_trace_sink(nullptr);
    vphone::set_end_handler(nullptr);
    EXPECT_TRUE(vphone::reset_backend()) << "a daemon thread of the test is still running";
  }

  void Install(const std::string& json, vphone::InstallOptions options = {}) {
    std::string error;
    ASSERT_TRUE(vphone::parse_scenario(json, "test.json", &scenario_, &error)) << error;
    const bool bounded_here = !options.durationS;
    if (bounded_here) options.durationS = scenario_bound(scenario_);
    ASSERT_TRUE(vphone::install_scenario(scenario_, options, &error)) << error;
    scenario_ = vphone::installed_scenario();  // as the phone holds it: the chip mounted for its board
    temporaryRoot_ = options.root.empty() ? vphone::root_folder() : std::string();
    if (bounded_here) {
      const double bound = *options.durationS;
      vphone::set_end_handler([this, bound] {
        if (vphone::scenario_seconds() < bound) return;  // the scenario's own end: its waits fail
        char message[160];
        std::snprintf(message, sizeof message,
                      "the scenario reached its bound of %.3f s: the code under test did not finish", bound);
        Fail(message);
      });
    }
    if (!capturing_) vphone::set_trace_sink([this](const std::string& line) { CountSpin(line); });
    StartWatchdog();
  }

  // Collects the trace lines from now on.
  void CaptureTrace() {
    capturing_ = true;
    vphone::set_trace_sink([this](const std::string& line) {
      CountSpin(line);
      std::lock_guard<std::mutex> lock(traceMutex_);
      trace_.push_back(line);
    });
  }
  std::vector<std::string> Trace() {
    std::lock_guard<std::mutex> lock(traceMutex_);
    return trace_;
  }
  // Polls until a trace line contains text (another thread's progress).
  bool WaitForTrace(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& line : Trace()) {
        if (line.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  vphone::Scenario scenario_;

 private:
  void StartWatchdog() {
    if (watchdog_.joinable()) return;
    watchdogDone_ = false;
    watchdog_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(watchdogMutex_);
      const auto budget = std::chrono::duration<double>(kWallBudgetS);
      if (watchdogChanged_.wait_for(lock, budget, [this] { return watchdogDone_; })) return;
      Fail("the test ran longer than its wall-clock budget (code under test that never waits stops the scenario's "
           "clock)");
    });
  }
  // Called under the backend's lock for every trace line.
  void CountSpin(const std::string& line) {
    const std::string time = line.substr(0, line.find(' '));
    if (time != spinTime_) {
      spinTime_ = time;
      spinLines_ = 0;
    }
    if (++spinLines_ < kSpinTraceLines) return;
    Fail("the code under test ran on at " + time + " s without waiting (the last trace line: \"" + line + "\")");
  }
  // Ends the test process with a failure, from any thread, whatever it holds:
  // the code under test cannot be stopped otherwise. The temporary root folder
  // goes first (the process's own clean-up does not run).
  [[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "FAILED: %s\n", why.c_str());
    std::fflush(stderr);
    if (!temporaryRoot_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(temporaryRoot_, ignored);
    }
    std::_Exit(1);
  }
  void StopWatchdog() {
    if (!watchdog_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(watchdogMutex_);
      watchdogDone_ = true;
    }
    watchdogChanged_.notify_all();
    watchdog_.join();
  }

  std::mutex traceMutex_;
  std::vector<std::string> trace_;
  bool capturing_ = false;
  std::string temporaryRoot_;  // the install's own root folder, if it made one
  std::string spinTime_;
  long spinLines_ = 0;
  std::thread watchdog_;
  std::mutex watchdogMutex_;
  std::condition_variable watchdogChanged_;
  bool watchdogDone_ = false;
};

inline vphone::Micros micros(double seconds) { return static_cast<vphone::Micros>(seconds * 1e6 + 0.5); }

}  // namespace vphone_test
