// The drivers' protocol on the virtual phone: request codes, argument layouts,
// register transfers, reports, the accelerometer and injected faults.
#include <asm/ioctl.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "backend_harness.h"
#include "platform/driver_codes.h"
#include "platform/platform.h"
#include "vphone/model/model.h"

namespace vphone_test {
namespace {

using namespace vphone;

// The codes are the drivers' fixed interface, built with the Linux ioctl
// encoding of type 0xA1 (direction, argument size, number).
TEST(DriverCodes, FollowTheIoctlEncoding) {
  constexpr unsigned kType = 0xA1;
  struct Row {
    const char* name;
    unsigned long code;
    unsigned long encoded;
  };
  const Row rows[] = {
      {"COMPASS_WAIT_OPEN", COMPASS_WAIT_OPEN, _IOC(_IOC_READ, kType, 0x0d, 4)},
      {"COMPASS_WAIT_CLOSE", COMPASS_WAIT_CLOSE, _IOC(_IOC_READ, kType, 0x0e, 4)},
      {"COMPASS_SET_ORIENTATION", COMPASS_SET_ORIENTATION, _IOC(_IOC_WRITE, kType, 0x0c, kOrientationReportSize)},
      {"COMPASS_RESET", COMPASS_RESET, _IOC(_IOC_NONE, kType, 0x04, 0)},
      {"COMPASS_WRITE", COMPASS_WRITE, _IOC(_IOC_WRITE, kType, 0x02, 5)},
      {"COMPASS_READ", COMPASS_READ, _IOC(_IOC_READ | _IOC_WRITE, kType, 0x03, 5)},
      {"ACCEL_GET_NAME", ACCEL_GET_NAME, _IOC(_IOC_READ, kType, 0x31, kAccelNameSize)},
      {"ACCEL_READ", ACCEL_READ, _IOC(_IOC_READ, kType, 0x06, 3)},
      {"ACCEL_GET_ACTIVE", ACCEL_GET_ACTIVE, _IOC(_IOC_READ, kType, 0x14, 2)},
      {"ACCEL_SET_DELAY", ACCEL_SET_DELAY, _IOC(_IOC_WRITE, kType, 0x18, 2)},
      {"ACCEL_GET_DELAY", ACCEL_GET_DELAY, _IOC(_IOC_READ, kType, 0x30, 2)},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.code, r.encoded) << r.name;
    EXPECT_EQ(request_code(r.name), r.code) << r.name;
  }
  EXPECT_EQ(kOrientationReportSize, 24u);
}

class Protocol : public BackendTest {
 protected:
  // A still, flat phone facing north with a noise-free chip.
  static constexpr const char* kQuiet = R"({
    "device": {"noiseCounts": 0, "accelNoiseG": 0, "hardOffsetCounts": [10, -20, 30]}
  })";

  int Open(const char* path) {
    const int fd = platform_open(path, O_RDWR);
    EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
    return fd;
  }

  static int Write(int fd, uint8_t first, std::initializer_list<uint8_t> data) {
    uint8_t t[kRegisterTransferSize] = {};
    t[0] = static_cast<uint8_t>(data.size() + 1);
    t[1] = first;
    size_t i = 2;
    for (uint8_t b : data) t[i++] = b;
    return platform_ioctl(fd, COMPASS_WRITE, t);
  }
};

// A write carries count n + 1, the first register and n bytes; a read carries
// count n and gets the n values back over bytes 1..n, leaving the rest alone.
TEST_F(Protocol, RegisterTransfersOfOneToSixBytesReachTheChip) {
  Install(kQuiet);
  const int fd = Open("/dev/compass_dev");
  for (int n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    uint8_t out[kRegisterTransferSize] = {};
    out[0] = static_cast<uint8_t>(n + 1);
    out[1] = kRegDacX;
    for (int i = 0; i < n; ++i) out[2 + i] = static_cast<uint8_t>(0x10 * n + i);
    ASSERT_EQ(platform_ioctl(fd, COMPASS_WRITE, out), 0);
    const ChipState chip = chip_state();
    for (int i = 0; i < n; ++i) EXPECT_EQ(chip.regs[kRegDacX + i], 0x10 * n + i);

    uint8_t in[kRegisterTransferSize];
    std::memset(in, 0xEE, sizeof in);
    in[0] = static_cast<uint8_t>(n);
    in[1] = kRegDacX;
    ASSERT_EQ(platform_ioctl(fd, COMPASS_READ, in), 0);
    EXPECT_EQ(in[0], n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(in[1 + i], 0x10 * n + i);
    for (int i = n + 1; i < static_cast<int>(kRegisterTransferSize); ++i) EXPECT_EQ(in[i], 0xEE) << i;
  }
  platform_close(fd);
}

TEST_F(Protocol, TransferCountsOutsideOneToSixAreRefused) {
  Install(kQuiet);
  const int fd = Open("/dev/compass_dev");
  struct Row {
    unsigned long request;
    uint8_t count;
  };
  const Row rows[] = {{COMPASS_WRITE, 0}, {COMPASS_WRITE, 1}, {COMPASS_WRITE, 8},
                      {COMPASS_READ, 0},  {COMPASS_READ, 7}};
  for (const Row& r : rows) {
    uint8_t t[kRegisterTransferSize] = {r.count, kRegDacX};
    errno = 0;
    EXPECT_EQ(platform_ioctl(fd, r.request, t), -1) << request_name(r.request) << " count " << int{r.count};
    EXPECT_EQ(errno, EINVAL);
  }
  platform_close(fd);
}

// A measurement sees the field at the time of its mode write, not at the time
// of the read that follows it.
TEST_F(Protocol, MeasurementLatchesTheFieldAtTheModeWrite) {
  Install(R"({
    "device": {"noiseCounts": 0, "hardOffsetCounts": [10, -20, 30], "temperature": [[0, 20], [1, 40]]},
    "motion": {"segments": [{"kind": "turn", "axis": "z", "rate": 90, "duration": 2}]}
  })");
  const int fd = Open("/dev/compass_dev");
  const std::array<uint8_t, 3>& adjustment = scenario_.device.chip.adjustment;
  ASSERT_EQ(Write(fd, kRegGainX, {adjustment[0], adjustment[1], adjustment[2]}), 0);
  auto expected_at = [&](double t) {
    const ChipEnvironment env{field_in_phone(scenario_.world, rotation_at(scenario_.motion, t)),
                              scenario_.device.temperature.at(t, 25)};
    const Vec3d c = chip_counts(scenario_.device.chip, env);
    return std::array<uint8_t, 4>{temperature_byte(env.temperatureC), field_byte(c.x, 0), field_byte(c.y, 0),
                                  field_byte(c.z, 0)};
  };
  for (double t : {0.0, 0.5}) {
    SCOPED_TRACE(t);
    const std::array<uint8_t, 4> want = expected_at(t);
    ASSERT_EQ(Write(fd, kRegMode, {kModeMeasure}), 0);
    platform_usleep(300000);  // the phone turns 27 degrees meanwhile
    uint8_t in[kRegisterTransferSize] = {4, kRegTemperature};
    ASSERT_EQ(platform_ioctl(fd, COMPASS_READ, in), 0);
    EXPECT_EQ((std::array<uint8_t, 4>{in[1], in[2], in[3], in[4]}), want);
    platform_usleep(200000);
  }
  EXPECT_NE(expected_at(0.0), expected_at(0.5));  // the two measurements tell the times apart
  platform_close(fd);
}

TEST_F(Protocol, ResetClearsTheChip) {
  Install(kQuiet);
  const int fd = Open("/dev/compass_dev");
  ASSERT_EQ(Write(fd, kRegDacX, {1, 2, 3}), 0);
  ASSERT_EQ(Write(fd, kRegMode, {kModeMeasure}), 0);
  ASSERT_EQ(platform_ioctl(fd, COMPASS_RESET, nullptr), 0);
  const ChipState chip = chip_state();
  EXPECT_EQ(chip.regs[kRegDacX], 0);
  EXPECT_EQ(chip.regs[kRegStatus], 0);
  EXPECT_EQ(chip.mode, kModePowerDown);
  platform_close(fd);
}

TEST_F(Protocol, ReportsAreRecordedWithTimeAndTruth) {
  Install(R"({"motion": {"segments": [{"kind": "turn", "axis": "z", "rate": 30, "duration": 5,
                                        "azimuth": 10, "pitch": 20, "roll": -5}]}})");
  const int fd = Open("/dev/compass_dev");
  platform_usleep(300000);
  int16_t report[kOrientationReportValues];
  for (size_t i = 0; i < kOrientationReportValues; ++i) report[i] = static_cast<int16_t>(100 * i - 600);
  ASSERT_EQ(platform_ioctl(fd, COMPASS_SET_ORIENTATION, report), 0);
  const RunSnapshot run = run_snapshot();
  ASSERT_EQ(run.reports.size(), 1u);
  const RecordedReport& r = run.reports[0];
  EXPECT_EQ(r.time, micros(0.3));
  EXPECT_FALSE(r.openedAt.has_value()) << "no client has opened the compass";
  for (size_t i = 0; i < kOrientationReportValues; ++i) EXPECT_EQ(r.values[i], report[i]) << i;
  const Attitude truth = attitude_at(scenario_.motion, 0.3);
  EXPECT_DOUBLE_EQ(r.truth.azimuth, truth.azimuth);
  EXPECT_DOUBLE_EQ(r.truth.pitch, truth.pitch);
  EXPECT_DOUBLE_EQ(r.truth.roll, truth.roll);
  EXPECT_NEAR(r.truth.azimuth, 19.0, 1.0);  // 10 degrees plus 0.3 s at 30 deg/s
  platform_close(fd);
}

TEST_F(Protocol, AccelerometerOfSeparateChipsAnswersNameDelayActiveAndInt32Readings) {
  Install(R"({"device": {"accelerometer": "gs_adix345", "accelNoiseG": 0, "accelDelay": 42,
                         "accelActive": true}})");
  const int fd = Open("/dev/accel");
  char name[kAccelNameSize];
  std::memset(name, 'x', sizeof name);
  ASSERT_EQ(platform_ioctl(fd, ACCEL_GET_NAME, name), 0);
  EXPECT_STREQ(name, "gs_adix345");

  int16_t delay = 0;
  ASSERT_EQ(platform_ioctl(fd, ACCEL_GET_DELAY, &delay), 0);
  EXPECT_EQ(delay, 42);
  int16_t set = 100;
  ASSERT_EQ(platform_ioctl(fd, ACCEL_SET_DELAY, &set), 0);
  ASSERT_EQ(platform_ioctl(fd, ACCEL_GET_DELAY, &delay), 0);
  EXPECT_EQ(delay, 100);

  int16_t active = 0;
  ASSERT_EQ(platform_ioctl(fd, ACCEL_GET_ACTIVE, &active), 0);
  EXPECT_EQ(active, 1);

  // Flat and screen up: gravity pulls along -z, 128 counts per g.
  int32_t raw[4] = {7, 7, 7, 7};
  ASSERT_EQ(platform_ioctl(fd, ACCEL_READ, raw), 0);
  EXPECT_EQ(raw[0], 0);
  EXPECT_EQ(raw[1], 0);
  EXPECT_EQ(raw[2], -128);
  EXPECT_EQ(raw[3], 7);
  platform_close(fd);
}

TEST_F(Protocol, CombinedChipReadsInt16AndServesItsRegistersBehindTheCompassDriver) {
  Install(R"({"device": {"accelerometer": "st_303dlh", "accelNoiseG": 0},
              "combo": {"noiseCounts": 0, "hardOffsetCounts": [5, -7, 9]}})");
  const int accel = Open("/dev/accel");
  int16_t raw[6] = {7, 7, 7, 7, 7, 7};
  ASSERT_EQ(platform_ioctl(accel, ACCEL_READ, raw), 0);
  std::mt19937 rng(1);
  const std::array<int16_t, 3> want = accel_raw_combo(gravity_in_phone(rotation_at(scenario_.motion, 0)),
                                                      scenario_.device.accel, rng);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(raw[i], want[i]) << i;
  for (int i = 3; i < 6; ++i) EXPECT_EQ(raw[i], 7) << "written past three int16 at " << i;

  const int compass = Open("/dev/compass_dev");
  uint8_t t[kRegisterTransferSize] = {6, 3};
  ASSERT_EQ(platform_ioctl(compass, COMPASS_READ, t), 0);
  const std::array<int16_t, 3> field = combo_values(scenario_.combo, field_in_phone(scenario_.world, Mat3{}), rng);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(static_cast<int16_t>((t[1 + 2 * i] << 8) | t[2 + 2 * i]), field[static_cast<size_t>(i)]) << i;
  }
  platform_close(compass);
  platform_close(accel);
}

TEST_F(Protocol, InjectedRequestFaultsFailWithTheirErrnoInsideTheirWindow) {
  Install(R"({"faults": {"requests": [
      {"request": "COMPASS_READ", "errno": "EIO", "from": 1, "until": 2},
      {"request": "ACCEL_GET_NAME", "errno": "ENXIO"},
      {"request": "ACCEL_READ", "errno": 110}]}})");
  const int compass = Open("/dev/compass_dev");
  const int accel = Open("/dev/accel");
  struct Row {
    double at;
    int fd;
    unsigned long request;
    int error;  // 0: succeeds
  };
  const Row rows[] = {
      {0.5, compass, COMPASS_READ, 0},       {1.0, compass, COMPASS_READ, EIO},
      {1.0, compass, COMPASS_WRITE, 0},      {1.9, compass, COMPASS_READ, EIO},
      {2.0, compass, COMPASS_READ, 0},       {2.0, accel, ACCEL_GET_NAME, ENXIO},
      {2.0, accel, ACCEL_READ, ETIMEDOUT},   {2.0, accel, ACCEL_GET_DELAY, 0},
  };
  for (const Row& r : rows) {
    const double now = scenario_seconds();
    if (r.at > now) platform_usleep(static_cast<uint32_t>(micros(r.at - now)));
    uint8_t buf[32] = {2, kRegMode, kModePowerDown};
    errno = 0;
    const int rc = platform_ioctl(r.fd, r.request, buf);
    SCOPED_TRACE(request_name(r.request) + " at " + std::to_string(r.at));
    if (r.error == 0) {
      EXPECT_EQ(rc, 0);
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(errno, r.error);
    }
  }
  platform_close(accel);
  platform_close(compass);
}

// With signalledTransfersInterrupted, the driver answers EINTR to the first
// transfer after a signal's handler ran on the thread; the seam makes such a
// transfer again (as the phone's backend does), so the caller gets the value.
// A driver's wait is not made again: EINTR there is how a signal reaches it.
TEST_F(Protocol, TransfersThatASignalInterruptedAreMadeAgainInsideTheSeam) {
  Install(R"({"faults": {"signalledTransfersInterrupted": true}})");
  static std::atomic<int> handled{0};
  handled = 0;
  ASSERT_EQ(platform_signal(SIGUSR1, [](int) { handled.fetch_add(1); }), 0);
  struct Result {
    int fd = -1;
    int killed = -1;
    int read = -1;
    uint8_t value = 0;
  } result;
  result.fd = Open("/dev/compass_dev");
  ASSERT_EQ(Write(result.fd, kRegDacX, {0x5A}), 0);
  CaptureTrace();
  // On a thread of the phone's clock, as the daemon's are.
  pthread_t thread;
  ASSERT_EQ(platform_thread_create(&thread,
                                   [](void* arg) -> void* {
                                     Result* r = static_cast<Result*>(arg);
                                     r->killed = platform_thread_kill(pthread_self(), SIGUSR1);
                                     uint8_t t[kRegisterTransferSize] = {1, kRegDacX};
                                     r->read = platform_ioctl(r->fd, COMPASS_READ, t);
                                     r->value = t[1];
                                     return nullptr;
                                   },
                                   &result),
            0);
  platform_thread_join(thread);
  EXPECT_EQ(result.killed, 0);
  EXPECT_EQ(result.read, 0);
  EXPECT_EQ(result.value, 0x5A) << "the value, not a transfer lost to the signal";
  EXPECT_EQ(handled.load(), 1);
  const std::vector<std::string> lines = Trace();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("fail COMPASS_READ EINTR (signalled)") != std::string::npos;
                          }),
            1);
  platform_signal(SIGUSR1, SIG_DFL);
  platform_close(result.fd);
}

// A failing register read leaves the transfer as it was sent: the driver
// writes nothing back, so its byte 1 still holds the register address.
TEST_F(Protocol, FailingRegisterReadWritesNothingBack) {
  Install(R"({"faults": {"requests": [{"request": "COMPASS_READ", "errno": "EIO"}]}})");
  const int fd = Open("/dev/compass_dev");
  uint8_t t[kRegisterTransferSize] = {4, kRegTemperature, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  ASSERT_EQ(Write(fd, kRegMode, {kModeMeasure}), 0);
  platform_usleep(20000);
  EXPECT_EQ(platform_ioctl(fd, COMPASS_READ, t), -1);
  EXPECT_EQ((std::vector<uint8_t>(t, t + sizeof t)),
            (std::vector<uint8_t>{4, kRegTemperature, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  platform_close(fd);
}

// The chip's timing and its status fault come from the scenario: what the
// status and the x byte read 20 ms and 30 ms after a measurement starts (the
// x byte reads 0 until the first measurement latches).
TEST_F(Protocol, ConversionTimeAndStatusFaultFollowTheScenario) {
  struct Row {
    const char* name;
    const char* json;
    std::array<int, 2> statusAt20And30;
    bool latchedAt20;
  };
  const Row rows[] = {
      {"the chip's own conversion", R"({"device": {"noiseCounts": 0}})", {1, 1}, true},
      {"a chip slower than the wait", R"({"device": {"noiseCounts": 0, "conversionMs": 25}})", {0, 1}, false},
      {"a status that never reports", R"({"device": {"noiseCounts": 0}, "faults": {"statusStaysZero": true}})",
       {0, 0}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Install(r.json);
    DaemonThread daemon;
    const int fd = Open("/dev/compass_dev");
    ASSERT_EQ(Write(fd, kRegMode, {kModeMeasure}), 0);
    for (int i = 0; i < 2; ++i) {
      platform_usleep(i == 0 ? 20000 : 10000);
      uint8_t t[kRegisterTransferSize] = {3, kRegStatus};
      ASSERT_EQ(platform_ioctl(fd, COMPASS_READ, t), 0);
      EXPECT_EQ(t[1], r.statusAt20And30[static_cast<size_t>(i)]) << (i == 0 ? "at 20 ms" : "at 30 ms");
      if (i == 0) {
        EXPECT_EQ(t[3] != 0, r.latchedAt20) << "x byte " << int{t[3]} << " at 20 ms";
      }
    }
    platform_close(fd);
  }
}

// Descriptors keep their open flags: a request that hands data to the driver
// (or a bare command) needs write access, one that fetches data read access.
TEST_F(Protocol, RequestsNeedTheAccessTheirDirectionCarries) {
  Install(kQuiet);
  struct Row {
    const char* path;
    unsigned long request;
    std::array<int, 3> errorFor;  // errno with O_RDONLY, O_WRONLY, O_RDWR (0: done)
  };
  const Row rows[] = {
      {"/dev/compass_dev", COMPASS_READ, {EBADF, EBADF, 0}},
      {"/dev/compass_dev", COMPASS_WRITE, {EBADF, 0, 0}},
      {"/dev/compass_dev", COMPASS_RESET, {EBADF, 0, 0}},
      {"/dev/compass_dev", COMPASS_SET_ORIENTATION, {EBADF, 0, 0}},
      {"/dev/compass_dev", COMPASS_WAIT_OPEN, {ECANCELED, EBADF, ECANCELED}},  // no client: the wait ends
      {"/dev/accel", ACCEL_GET_NAME, {0, EBADF, 0}},
      {"/dev/accel", ACCEL_READ, {0, EBADF, 0}},
      {"/dev/accel", ACCEL_SET_DELAY, {EBADF, 0, 0}},
      {"/dev/accel", ACCEL_GET_DELAY, {0, EBADF, 0}},
  };
  const int modes[3] = {O_RDONLY, O_WRONLY, O_RDWR};
  for (const Row& r : rows) {
    for (size_t m = 0; m < 3; ++m) {
      SCOPED_TRACE(request_name(r.request) + " on " + r.path + " opened " + std::to_string(modes[m]));
      const int fd = platform_open(r.path, modes[m]);
      ASSERT_GE(fd, 0);
      uint8_t buf[32] = {2, kRegDacX, 0x11};
      errno = 0;
      const int rc = platform_ioctl(fd, r.request, buf);
      EXPECT_EQ(rc, r.errorFor[m] == 0 ? 0 : -1);
      if (r.errorFor[m] != 0) {
        EXPECT_EQ(errno, r.errorFor[m]);
      }
      platform_close(fd);
    }
  }
  // Reports refused on a read-only descriptor are not recorded.
  EXPECT_EQ(run_snapshot().reports.size(), 2u);
}

TEST_F(Protocol, AccelerometerNameFillsUpToTwentyBytes) {
  struct Row {
    const char* name;
    std::string given;  // the scenario's name bytes
  };
  const Row rows[] = {
      {"twenty bytes, no NUL", "abcdefghijklmnopqrst"},
      {"a NUL and bytes after it", std::string("st_35de\u0000tail")},
      {"short", "st_35de"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Install(R"({"device": {"accelerometer": ")" + r.given + R"("}})");
    const std::string& want = scenario_.device.accel.name;
    const int fd = Open("/dev/accel");
    char name[kAccelNameSize + 4];
    std::memset(name, 'x', sizeof name);
    ASSERT_EQ(platform_ioctl(fd, ACCEL_GET_NAME, name), 0);
    std::string expected = want;
    expected.resize(kAccelNameSize, '\0');
    EXPECT_EQ(std::string(name, kAccelNameSize), expected);
    EXPECT_EQ(std::string(name + kAccelNameSize, 4), "xxxx") << "written past the 20 bytes";
    platform_close(fd);
  }
}

TEST_F(Protocol, AccelerometerActiveStateFollowsItsProfile) {
  Install(R"({"device": {"accelActive": [[0.5, true], [1.5, false], [2, true]]}})");
  DaemonThread daemon;
  const int fd = Open("/dev/accel");
  const std::pair<double, int16_t> rows[] = {{0, 0}, {0.5, 1}, {1.49, 1}, {1.5, 0}, {2, 1}, {9, 1}};
  for (const auto& [at, active] : rows) {
    const double now = scenario_seconds();
    if (at > now) platform_usleep(static_cast<uint32_t>(micros(at - now)));
    int16_t got = -1;
    ASSERT_EQ(platform_ioctl(fd, ACCEL_GET_ACTIVE, &got), 0);
    EXPECT_EQ(got, active) << "at " << at << " s";
  }
  platform_close(fd);
}

TEST_F(Protocol, MissingDeviceFailsToOpenWithEnoent) {
  Install(R"({"faults": {"missing": ["/dev/accel", "/dev/input/event0"]}})");
  for (const char* path : {"/dev/accel", "/dev/input/event0"}) {
    errno = 0;
    EXPECT_EQ(platform_open(path, O_RDWR), -1) << path;
    EXPECT_EQ(errno, ENOENT) << path;
  }
  const int fd = Open("/dev/compass_dev");
  platform_close(fd);
}

TEST_F(Protocol, VanishedAccelerometerFailsOpensAndRequestsWithEnodev) {
  Install(R"({"faults": {"accelVanishAt": 1.5}})");
  const int fd = Open("/dev/accel");
  int32_t raw[3];
  EXPECT_EQ(platform_ioctl(fd, ACCEL_READ, raw), 0);
  platform_usleep(1500000);
  errno = 0;
  EXPECT_EQ(platform_ioctl(fd, ACCEL_READ, raw), -1);
  EXPECT_EQ(errno, ENODEV);
  errno = 0;
  EXPECT_EQ(platform_open("/dev/accel", O_RDWR), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(platform_close(fd), 0);
}

TEST_F(Protocol, RequestsOfAnotherDriverAreNotUnderstood) {
  Install(kQuiet);
  const int compass = Open("/dev/compass_dev");
  const int accel = Open("/dev/accel");
  int32_t buf[8] = {};
  const std::pair<int, unsigned long> rows[] = {
      {compass, ACCEL_READ}, {accel, COMPASS_READ}, {accel, COMPASS_WAIT_OPEN}, {compass, 0x1234}};
  for (const auto& [fd, request] : rows) {
    errno = 0;
    EXPECT_EQ(platform_ioctl(fd, request, buf), -1) << request_name(request);
    EXPECT_EQ(errno, ENOTTY) << request_name(request);
  }
  platform_close(accel);
  platform_close(compass);
}

// Devices take real descriptor numbers: a daemon whose standard input is
// closed gets 0 for its first device, as it would on a phone.
TEST_F(Protocol, DevicesTakeTheLowestFreeDescriptor) {
  Install(kQuiet);
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ::close(0);
  const int compass = platform_open("/dev/compass_dev", O_RDWR);
  const int accel = platform_open("/dev/accel", O_RDWR);
  EXPECT_EQ(compass, 0);
  EXPECT_GT(accel, 0);
  uint8_t t[kRegisterTransferSize] = {2, kRegDacX, 0x42};
  EXPECT_EQ(platform_ioctl(compass, COMPASS_WRITE, t), 0);
  EXPECT_EQ(chip_state().regs[kRegDacX], 0x42);
  EXPECT_EQ(platform_close(compass), 0);
  platform_close(accel);
  ASSERT_EQ(::dup2(saved, 0), 0);
  ::close(saved);
}

// After a new install, a descriptor of the old phone no longer reaches it.
TEST_F(Protocol, DescriptorOfAnEarlierInstallAnswersEnodev) {
  Install(kQuiet);
  const int old = Open("/dev/compass_dev");
  Install(kQuiet);
  uint8_t t[kRegisterTransferSize] = {1, kRegDacX};
  errno = 0;
  EXPECT_EQ(platform_ioctl(old, COMPASS_READ, t), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(platform_close(old), 0);
}

// ---------------------------------------------------------------- latched samples and open flags

// The scenario time of the calling daemon thread moved to at seconds.
void sleep_until(double at) {
  const double now = scenario_seconds();
  if (at > now) platform_usleep(static_cast<uint32_t>(micros(at - now)));
}

// The combined chip's magnetometer converts at its data rate and its output
// registers hold the latest conversion: reads between two conversions give
// the same bytes, noise and all, whole or in pieces; a read gives the field of
// its conversion's moment (not of the read's); a sample read in two pieces
// across a conversion mixes the two.
TEST_F(Protocol, CombinedChipRegistersHoldTheLatestConversion) {
  Install(R"({"device": {"accelerometer": "st_303dlh"}, "combo": {"noiseCounts": 1, "dataRateHz": 50},
              "motion": {"segments": [{"kind": "turn", "axis": "z", "rate": 720, "duration": 10}]}})");
  DaemonThread daemon;
  const int fd = Open("/dev/compass_dev");
  const auto read6 = [fd](uint8_t first = 3, int n = 6) {
    uint8_t t[kRegisterTransferSize] = {static_cast<uint8_t>(n), first};
    EXPECT_EQ(platform_ioctl(fd, COMPASS_READ, t), 0);
    return std::vector<uint8_t>(t + 1, t + 1 + n);
  };
  // x, y, z of six register bytes.
  const auto values = [](const std::vector<uint8_t>& b) {
    std::array<int, 3> v{};
    for (size_t i = 0; i < 3; ++i) v[i] = static_cast<int16_t>((b[2 * i] << 8) | b[2 * i + 1]);
    return v;
  };
  // Within the noise of the field at time t.
  const auto near_field_at = [this, &values](const std::vector<uint8_t>& got, double t) {
    ComboConfig exact = scenario_.combo;
    exact.noiseCounts = 0;
    std::mt19937 rng(1);
    uint8_t out[6];
    combo_read(exact, field_in_phone(scenario_.world, rotation_at(scenario_.motion, t)), 3, out, 6, rng);
    const std::array<int, 3> want = values(std::vector<uint8_t>(out, out + 6)), have = values(got);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(have[i], want[i], 5) << "value " << i << " at " << t << " s";
  };
  // First read 10 ms into a conversion period: the field of its start (the
  // phone has turned 7 degrees since).
  sleep_until(1.01);
  const std::vector<uint8_t> at_1 = read6();
  near_field_at(at_1, 1.0);
  sleep_until(1.019);
  EXPECT_EQ(read6(), at_1) << "19 ms later: the same conversion";
  std::vector<uint8_t> pieces = read6(3, 2);
  const std::vector<uint8_t> rest = read6(5, 4);
  pieces.insert(pieces.end(), rest.begin(), rest.end());
  EXPECT_EQ(pieces, at_1) << "pieces at one instant";
  sleep_until(1.02);
  const std::vector<uint8_t> at_1_02 = read6();
  near_field_at(at_1_02, 1.02);
  EXPECT_NE(at_1_02, at_1) << "a new conversion";
  // Two bytes now, four after the next conversion: x of one, y and z of the other.
  std::vector<uint8_t> torn = read6(3, 2);
  sleep_until(1.04);
  const std::vector<uint8_t> later = read6(5, 4);
  torn.insert(torn.end(), later.begin(), later.end());
  const std::vector<uint8_t> at_1_04 = read6();
  std::vector<uint8_t> mixed(at_1_02.begin(), at_1_02.begin() + 2);
  mixed.insert(mixed.end(), at_1_04.begin() + 2, at_1_04.end());
  EXPECT_EQ(torn, mixed);
  platform_close(fd);
}

// At delay D the accelerometer renews its reading every D ms from the moment
// the delay was set; reads in between give the same reading, that of the
// phone at the renewal (not at the read). Both kinds of accelerometer, on a
// turning phone without noise.
TEST_F(Protocol, AccelerometerRenewsItsReadingEveryDelay) {
  for (const char* name : {"st_35de", "st_303dlm"}) {
    SCOPED_TRACE(name);
    Install(std::string(R"({"device": {"accelNoiseG": 0, "accelDelay": 200, "accelerometer": ")") + name + R"("},
                "motion": {"segments": [{"kind": "turn", "axis": "y", "rate": 45, "duration": 10}]}})");
    DaemonThread daemon;
    const int fd = Open("/dev/accel");
    const bool combo = is_combo_accelerometer(name);
    const auto reading = [fd] {
      int32_t raw[3] = {0, 0, 0};  // room for either layout
      EXPECT_EQ(platform_ioctl(fd, ACCEL_READ, raw), 0);
      return std::vector<int32_t>(raw, raw + 3);
    };
    // The reading of the phone at time t, in the driver's layout.
    const auto at = [this, combo](double t) {
      std::mt19937 rng(1);
      const Vec3d g = gravity_in_phone(rotation_at(scenario_.motion, t));
      std::vector<int32_t> out(3, 0);
      if (combo) {
        const std::array<int16_t, 3> v = accel_raw_combo(g, scenario_.device.accel, rng);
        int32_t packed[3] = {0, 0, 0};
        std::memcpy(packed, v.data(), sizeof v);
        out.assign(packed, packed + 3);
      } else {
        const std::array<int32_t, 3> v = accel_raw_separate(g, scenario_.device.accel, rng);
        out.assign(v.begin(), v.end());
      }
      return out;
    };
    EXPECT_EQ(reading(), at(0));
    sleep_until(0.1);
    EXPECT_EQ(reading(), at(0)) << "delay 200: the same reading 100 ms later";
    sleep_until(0.3);
    EXPECT_EQ(reading(), at(0.2)) << "renewed at 200 ms, read at 300";
    int16_t delay = 100;
    sleep_until(0.33);
    ASSERT_EQ(platform_ioctl(fd, ACCEL_SET_DELAY, &delay), 0);
    EXPECT_EQ(reading(), at(0.33)) << "a new delay starts with a new reading";
    sleep_until(0.429);
    EXPECT_EQ(reading(), at(0.33));
    sleep_until(0.5);
    EXPECT_EQ(reading(), at(0.43)) << "renewed 100 ms after the delay was set";
    platform_close(fd);
  }
}

// A compass descriptor opened with O_NONBLOCK waits for nothing: a wait for an
// open or a close that has not come answers EAGAIN at once (the clock does not
// move); once the event's time has come it answers as a blocking wait does.
TEST_F(Protocol, NonBlockingCompassWaitsAnswerAtOnce) {
  Install(R"({"activations": [{"open": 1, "close": 2}]})");
  int32_t state = 0;
  {
    DaemonThread daemon;
    const int fd = platform_open("/dev/compass_dev", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(platform_ioctl(fd, COMPASS_WAIT_OPEN, &state), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(scenario_seconds(), 0.0);
    sleep_until(1.0);
    EXPECT_EQ(platform_ioctl(fd, COMPASS_WAIT_OPEN, &state), 0);
    EXPECT_EQ(state, 1);
    errno = 0;
    EXPECT_EQ(platform_ioctl(fd, COMPASS_WAIT_CLOSE, &state), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(scenario_seconds(), 1.0);
    sleep_until(2.0);
    EXPECT_EQ(platform_ioctl(fd, COMPASS_WAIT_CLOSE, &state), 0);
    platform_close(fd);
  }

  // The same schedule on a blocking descriptor: each wait lasts until its event.
  Install(R"({"activations": [{"open": 1, "close": 2}]})");
  const int blocking = Open("/dev/compass_dev");
  state = 0;
  EXPECT_EQ(platform_ioctl(blocking, COMPASS_WAIT_OPEN, &state), 0);
  EXPECT_EQ(scenario_seconds(), 1.0);
  EXPECT_EQ(platform_ioctl(blocking, COMPASS_WAIT_CLOSE, &state), 0);
  EXPECT_EQ(scenario_seconds(), 2.0);
  platform_close(blocking);
}

}  // namespace
}  // namespace vphone_test
