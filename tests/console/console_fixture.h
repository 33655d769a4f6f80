// A fixture for the console's pieces on the virtual phone: the test thread is
// the console's thread, with the accelerometer and the compass open, the
// console's measurement state initialised and the chip set up, in console mode.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "device/accel.h"
#include "device/compass_driver.h"
#include "device/phone_fixture.h"
#include "device/process_state.h"
#include "measure/measure_state.h"
#include "measure/registers.h"
#include "vphone/phone/backend.h"

namespace console_test {

// The test phone: a K3100 board whose hard-iron offset saturates the field
// bytes while the DAC is at zero; 48 uT at 60 degrees inclination, 25 C.
inline const char* const kPhoneDevice =
    R"("device": {"board": "MSM7X25_K3100.V1", "adjustment": ["0x77", "0x86", "0x69"],
                  "hardOffsetCounts": [160, -185, 145], "noiseCounts": 0.4, "temperature": 25})";

// Standard output into a file of its own while the object lives, so that a test
// can read what was written so far (after a flush) and see what is still
// buffered.
class StdoutToFile {
 public:
  StdoutToFile() {
    std::fflush(stdout);
    char pattern[] = "/tmp/orientd-console-out-XXXXXX";
    const int fd = ::mkstemp(pattern);
    path_ = pattern;
    saved_ = ::dup(1);
    ::dup2(fd, 1);
    ::close(fd);
  }
  ~StdoutToFile() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    ::unlink(path_.c_str());
  }
  StdoutToFile(const StdoutToFile&) = delete;
  StdoutToFile& operator=(const StdoutToFile&) = delete;
  // Everything written so far; flushes standard output first.
  std::string Text() const {
    std::fflush(stdout);
    return vphone_test::read_file(path_);
  }

 private:
  std::string path_;
  int saved_ = -1;
};

class ConsoleTest : public daemon_test::PhoneTest {
 protected:
  // Installs the scenario, opens the devices as the console does, and brings
  // the state to what the console's menu works on.
  void Prepare(const std::string& json) {
    Install(json);
    consoleMode = 1;
    ASSERT_EQ(open_accel(), 1);
    ASSERT_TRUE(open_compass());
    init_measure_state(&state_);
    init_chip(&state_);
  }

  // The lines of text.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  std::string SettingsPath() { return vphone::root_folder() + "/data/misc/magd_set.txt"; }

  MeasureState state_{};
};

}  // namespace console_test
