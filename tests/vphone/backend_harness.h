// Helpers for tests that act as the daemon on the virtual backend.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vphone/backend.h"
#include "vphone/scenario.h"

namespace vphone_test {

// The whole content of a file ("" when it cannot be read).
inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Installs a scenario (JSON text) for one test and puts the empty one back
// afterwards.
class BackendTest : public ::testing::Test {
 protected:
  void TearDown() override {
    vphone::set_trace_sink(nullptr);
    vphone::set_end_handler(nullptr);
    EXPECT_TRUE(vphone::reset_backend()) << "a daemon thread of the test is still running";
  }

  void Install(const std::string& json, vphone::InstallOptions options = {}) {
    std::string error;
    ASSERT_TRUE(vphone::parse_scenario(json, "test.json", &scenario_, &error)) << error;
    ASSERT_TRUE(vphone::install_scenario(scenario_, options, &error)) << error;
  }

  // Collects the trace lines from now on.
  void CaptureTrace() {
    vphone::set_trace_sink([this](const std::string& line) {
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
  std::mutex traceMutex_;
  std::vector<std::string> trace_;
};

inline vphone::Micros micros(double seconds) { return static_cast<vphone::Micros>(seconds * 1e6 + 0.5); }

}  // namespace vphone_test
