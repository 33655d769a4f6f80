// A fixture that runs pieces of the daemon on the virtual phone: the test
// thread is the daemon's main thread, the process-wide values start as at
// process start, and every descriptor the daemon opened is closed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/board_id.h"
#include "device/compass_driver.h"
#include "device/process_state.h"
#include "platform/platform.h"
#include "vphone/phone/backend.h"
#include "vphone/backend_harness.h"

namespace daemon_test {

inline void reset_process_state() {
  compassFd = kNotOpen;
  accelFd = -1;
  accelOpened = 0;
  runMode = 0;
  consoleMode = 0;
  stopRequested.store(0);
  std::memset(accelName, 0, sizeof accelName);
  reset_board_identification();
}

class PhoneTest : public vphone_test::BackendTest {
 protected:
  void SetUp() override { reset_process_state(); }
  void TearDown() override {
    if (compassFd >= 0) platform_close(compassFd);
    if (accelFd >= 0) platform_close(accelFd);
    reset_process_state();
    vphone_test::BackendTest::TearDown();
  }

  // Trace lines that contain text, without their time and thread columns.
  std::vector<std::string> Events(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& line : Trace()) {
      if (line.find(text) == std::string::npos) continue;
      std::istringstream in(line);
      std::string time, thread, rest;
      in >> time >> thread;
      std::getline(in, rest);
      out.push_back(rest.substr(rest.find_first_not_of(' ')));
    }
    return out;
  }

  std::string RootFile(const std::string& relative) {
    std::ifstream in(vphone::root_folder() + "/" + relative);
    if (!in) return "(missing)";
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

}  // namespace daemon_test
