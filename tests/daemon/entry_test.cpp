// The entry's start-up on the virtual phone: the paths that end the process,
// the options, and the standard descriptors.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "daemon/activation.h"
#include "daemon/entry.h"
#include "device/accel.h"
#include "device/compass_driver.h"
#include "device/phone_fixture.h"
#include "device/process_state.h"
#include "measure/measure_state.h"
#include "measure/registers.h"

namespace {

using daemon_test::PhoneTest;

class EntryTest : public PhoneTest {
 protected:
  // Runs the entry with the given arguments; returns its status and collects
  // standard error (the log) and standard output.
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "orientd");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    const int status = orientd_main(static_cast<int>(args.size()), argv.data());
    log_ = testing::internal::GetCapturedStderr();
    return status;
  }
  std::string log_;
};

struct StartCase {
  const char* scenario;
  std::vector<std::string> args;
  int status;
  const char* logged;  // a line the log must hold, or "" for none of the daemon's
  const char* why;
};

// Names the case in test listings.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.why; }

const StartCase kStartCases[] = {
    {R"({"faults": {"missing": ["/dev/accel"]}})", {}, 0, "orientd can't find gs device! ", "no accelerometer"},
    {R"({"faults": {"requests": [{"request": "ACCEL_GET_NAME", "errno": "EIO"}]}})", {}, 0,
     "orientd can't get device id! ", "name request fails"},
    // With "-s" such a failure is the console's (it cannot open its devices),
    // not the daemon's status 0, which a factory station would read as a pass.
    {R"({"faults": {"missing": ["/dev/accel"]}})", {"-s"}, 1, "orientd can't find gs device! ",
     "console without accelerometer"},
    {R"({"faults": {"requests": [{"request": "ACCEL_GET_NAME", "errno": "EIO"}]}})", {"-sx"}, 1,
     "orientd can't get device id! ", "console whose accelerometer gives no name"},
    {R"({"device": {"accelerometer": "bma150"}})", {}, -1, "orientd: Open Failed! ", "unknown accelerometer"},
    {R"({"device": {"accelerometer": "st_35dex"}})", {}, -1, "orientd: Open Failed! ",
     "a name that only begins with a known one"},
    {R"({"device": {"accelerometer": "ST_35DE"}})", {}, -1, "orientd: Open Failed! ", "names are case-sensitive"},
    {R"({"faults": {"missing": ["/dev/compass_dev"]}})", {}, 0, "", "no compass driver: nothing logged"},
    {R"({"device": {"accelerometer": "gs_adix345"}, "faults": {"missing": ["/dev/compass_dev"]}})", {"-x"}, 0, "",
     "the second accelerometer; unknown options are ignored"},
    {R"({"device": {"accelerometer": "st_303dlh"}, "faults": {"missing": ["/dev/compass_dev"]}})", {}, 0, "",
     "combined chip without the compass driver: nothing logged"},
};

class StartTest : public EntryTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, EndsWithItsStatus) {
  const StartCase& c = GetParam();
  Install(c.scenario);
  {
    vphone::DaemonThread daemon;
    EXPECT_EQ(Run(c.args), c.status) << c.why;
  }
  // Every start logs the version line first (priority INFO); the daemon's
  // other lines follow it.
  const size_t version = log_.find("orientd version ");
  ASSERT_NE(version, std::string::npos) << c.why << "\n" << log_;
  const std::string after_version = log_.substr(log_.find('\n', version) + 1);
  if (*c.logged != '\0') {
    EXPECT_NE(after_version.find(c.logged), std::string::npos) << c.why << "\n" << log_;
  } else {
    EXPECT_EQ(after_version.find("orientd"), std::string::npos) << c.why << "\n" << log_;
  }
  EXPECT_EQ(consoleMode, 0) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Paths, StartTest, ::testing::ValuesIn(kStartCases));

// A console that cannot start says why on standard error too: its user (or
// the factory station's script) reads the terminal, not the log.
struct Refusal {
  const char* scenario;
  int status;
  const char* said;  // a whole line on standard error
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.said; }

class ConsoleRefusal : public EntryTest, public ::testing::WithParamInterface<Refusal> {};

const Refusal kRefusals[] = {
    {R"({"faults": {"missing": ["/dev/accel"]}})", 1,
     "orientd -s: orientd can't find gs device: \"/dev/accel\" cannot be opened (No such file or directory): the "
     "bench console cannot start\n"},
    {R"({"faults": {"requests": [{"request": "ACCEL_GET_NAME", "errno": "EIO"}]}})", 1,
     "orientd -s: orientd can't get device id: \"/dev/accel\" gives no name (Input/output error): the bench console "
     "cannot start\n"},
    {R"({"device": {"accelerometer": "bma150"}})", -1,
     "orientd -s: orientd: Open Failed: the accelerometer \"bma150\" is none this program knows: the bench console "
     "cannot start\n"},
    // Before any start-up calibration of the combined chip.
    {R"({"device": {"accelerometer": "st_303dlm"}})", 1,
     "orientd -s: the bench console serves the MZ3107 chip; this phone has the combined chip \"st_303dlm\", which it "
     "does not serve\n"},
};

TEST_P(ConsoleRefusal, SaysWhyOnStandardError) {
  const Refusal& r = GetParam();
  Install(r.scenario);
  CaptureTrace();
  {
    vphone::DaemonThread daemon;
    EXPECT_EQ(Run({"-s"}), r.status);
  }
  const size_t at = log_.find(r.said);
  ASSERT_NE(at, std::string::npos) << log_;
  EXPECT_TRUE(at == 0 || log_[at - 1] == '\n') << log_;
  EXPECT_TRUE(Events("property").empty()) << "no start-up calibration";
}

INSTANTIATE_TEST_SUITE_P(Start, ConsoleRefusal, ::testing::ValuesIn(kRefusals));

TEST_F(EntryTest, MissingCompassDriverReleasesTheAccelerometer) {
  Install(R"({"faults": {"missing": ["/dev/compass_dev"]}})");
  CaptureTrace();
  {
    vphone::DaemonThread daemon;
    EXPECT_EQ(Run({}), 0);
  }
  EXPECT_EQ(accelFd, -1);
  EXPECT_EQ(Events("close /dev/accel").size(), 1u);
  EXPECT_EQ(compassFd, kNotOpen);
}

TEST_F(EntryTest, StartUpLoadsTheStoredCalibrationOverTheStatesDefaults) {
  // GIVEN a K3100 board and a stored calibration.
  Install(R"({"device": {"boardFile": "board_id\nMSM7X25_K3100.V1\n"},
              "settings": "[MZ3107]\nHSUC_HDST_FORM0=2\nHSUC_TEMP_FORM0=136\nHSUC_HO_FORM0.x=50\nAS.y=300\n"})");
  vphone::DaemonThread daemon;
  ASSERT_EQ(open_accel(), 1);
  ASSERT_TRUE(start_measurement_path());
  // THEN the state holds the initialisation's values (board matrix, averaging
  // count, the other formation's matrix), the stored calibration over them and
  // the chip's sensitivities.
  const int16_t k3100[9] = {0, -1, 0, -1, 0, 0, 0, 0, -1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(measureState.magAxisMatrix[0][i], k3100[i]) << i;
  EXPECT_EQ(measureState.averageCount, 4);
  EXPECT_EQ(measureState.magAxisMatrix[1][1], 1);
  EXPECT_EQ(measureState.levelByForm[0], 2);
  EXPECT_EQ(measureState.temperatureByForm[0], 136);
  EXPECT_EQ(measureState.hardOffsetByForm[0].x, 50);
  EXPECT_EQ(measureState.accelSensitivity.x, 256);
  EXPECT_EQ(measureState.accelSensitivity.y, 300);
  EXPECT_EQ(measureState.sensitivity[0], 800);
}

struct OptionCase {
  std::vector<std::string> args;
  int runMode;
  const char* why;
};

// Names the case in test listings.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.why; }

// With "-s" the console takes over, so the entry returns and the options can
// be seen; runMode is set but has no effect there.
const OptionCase kOptionCases[] = {
    {{"-s"}, kRunMeasure, "console alone"},
    {{"-s", "-d"}, kRunDemo, "both"},
    {{"-dfoo", "-sbar"}, kRunDemo, "longer arguments match on their first two characters"},
    {{"x", "-", "-s"}, kRunMeasure, "other arguments are ignored"},
};

class OptionTest : public EntryTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionTest, MatchOnTheirFirstTwoCharacters) {
  const OptionCase& c = GetParam();
  // The console answers no to the factory test and quits at once.
  Install(R"({"console": ["n", "q"]})");
  CaptureTrace();
  {
    vphone::DaemonThread daemon;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Run(c.args), 0) << c.why;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("MZ3107 Console Application"), std::string::npos) << c.why;
  }
  EXPECT_EQ(consoleMode, 1) << c.why;
  EXPECT_EQ(runMode, c.runMode) << c.why;
  // Only the console opens the compass; the entry leaves it to it.
  EXPECT_EQ(Events("open /dev/compass_dev").size(), 1u) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Options, OptionTest, ::testing::ValuesIn(kOptionCases));

// Standard input closed, as init may start the daemon.
class ClosedStdin {
 public:
  ClosedStdin() : saved_(dup(0)) { close(0); }
  ~ClosedStdin() {
    dup2(saved_, 0);
    close(saved_);
  }

 private:
  int saved_;
};

TEST_F(EntryTest, DescriptorZeroIsAValidCompassDescriptor) {
  // Without the start-up's care the compass gets descriptor 0; it must still
  // count as open.
  Install("{}");
  vphone::DaemonThread daemon;
  ClosedStdin closed;
  ASSERT_TRUE(open_compass());
  ASSERT_EQ(compassFd, 0);
  const uint8_t eeprom = kModeEeprom;
  write_registers(kRegMode, &eeprom, 1);
  uint8_t adjustment[3] = {0, 0, 0};
  read_registers(kRegAdjustment, adjustment, 3);
  EXPECT_EQ(adjustment[0], 0x77);
  close_devices();
  EXPECT_EQ(compassFd, kNotOpen);
  EXPECT_EQ(fcntl(0, F_GETFD), -1);  // closed again by close_devices
}

TEST_F(EntryTest, StartUpKeepsStandardDescriptorsAwayFromDevices) {
  Install("{}");
  CaptureTrace();
  vphone::DaemonThread daemon;
  ClosedStdin closed;
  occupy_standard_descriptors();
  EXPECT_NE(fcntl(0, F_GETFD), -1);
  ASSERT_TRUE(open_compass());
  EXPECT_GT(compassFd, 2);
  // The filler stays: descriptor 0 is "/dev/null", not a device.
  EXPECT_TRUE(Events("open /dev/compass_dev 0").empty());
}

// GIVEN the daemon ending on SIGTERM with the compass open
// WHEN another process tries to take the lock while the final save renames the
// new settings file into place
// THEN it is refused: the lock is held until the last save is durable, and
// free once the process has ended.
TEST_F(EntryTest, TheLockIsHeldUntilTheLastSaveIsDurable) {
  Install(R"({"activations": [{"open": 1, "close": 1000}],
              "faults": {"signals": [{"time": 3, "signal": "SIGTERM"}]}})");
  const std::string lock = vphone::root_folder() + "/data/misc/magd_set.txt.lock";
  // Another process's try: a lock of an open file of its own.
  const auto try_lock = [lock] {
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return taken;
  };
  std::atomic<int> tries{0};
  std::atomic<int> taken{0};
  vphone::set_trace_sink([&](const std::string& line) {
    if (line.find(" rename ") == std::string::npos || line.find("magd_set.txt") == std::string::npos) return;
    tries.fetch_add(1);
    if (try_lock()) taken.fetch_add(1);
  });
  int status = -1;
  {
    vphone::DaemonThread daemon;
    status = Run({});
  }
  vphone::set_trace_sink(nullptr);
  EXPECT_EQ(status, 0) << log_;
  EXPECT_NE(log_.find("orientd ends on SIGTERM (compass open): the calibration was saved"), std::string::npos)
      << log_;
  EXPECT_GE(tries.load(), 1) << "the final save renamed its file";
  EXPECT_EQ(taken.load(), 0) << "the lock was free during the final save";
  EXPECT_TRUE(try_lock()) << "the lock is free once the process has ended";
}

}  // namespace
