// The virtual backend's run state, shared by its drivers: the installed
// scenario, the clock and the lock, the descriptor table and the trace. The
// drivers, and the install that prepares a run (drivers.h), stand above it.
// Internal to vphone/phone/ (backend.h is the public side).
//
// One lock (the clock's) guards everything here. A driver request holds it
// from start to end except while it waits; a wait releases it, so the worker's
// reports and register transfers go on while the main thread waits for the
// compass to close.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vphone/model/clock.h"
#include "vphone/model/model.h"
#include "vphone/phone/run_records.h"
#include "vphone/scenario/scenario.h"

namespace vphone::internal {

using Lock = Clock::Lock;

// ---------------------------------------------------------------- devices
// Pipe: either end of a pipe made with platform_pipe (no path).
enum class Device { Compass, Accel, Input, Pipe };

const char* device_path(Device d);
std::optional<Device> device_of(const char* path);

struct OpenDevice {
  Device device = Device::Compass;
  uint64_t generation = 0;  // the install it belongs to; older ones answer ENODEV
  int flags = 0;            // as given to open: the access mode and O_NONBLOCK count
  Micros openedAt = 0;
  size_t nextEvent = 0;     // input device: its next event in State::events
  uint64_t pipe = 0;        // pipe: which one (State::pipes)
  bool pipeWriteEnd = false;
};

// A pipe of the model: what was written and not yet read, and its open ends.
struct PipeBuffer {
  std::string bytes;
  int readEnds = 0;
  int writeEnds = 0;
  ClockThread* reader = nullptr;  // a thread waiting to read, woken by a write or the last write end's close
};

// A fault of the scenario at a scenario time (faults.signals, hangUpAt,
// outputClosedAt).
struct TimedFault {
  enum class Kind { Signal, HangUp, OutputClosed };
  Micros time = 0;
  Kind kind = Kind::Signal;
  int signal = 0;
  bool beforeNextWait = false;
};

bool can_read(const OpenDevice& d);
bool can_write(const OpenDevice& d);

struct PendingEvent {
  Micros time = 0;
  uint16_t type = 0;
  uint16_t code = 0;
  int32_t value = 0;
};

// ---------------------------------------------------------------- durability
// What a power cut would leave of the settings folder (files.cpp). Its files
// are known by numbers of their own (a host inode number can be reused once
// the file is gone): each with the content its last fsync made durable, and
// the folder's names as they stand and as its last fsync made them durable.
struct Durability {
  std::string folder;  // the settings folder (State::miscDir)
  uint64_t nextFile = 1;
  std::map<std::string, uint64_t> names;         // name in the folder -> file, as now
  std::map<std::string, uint64_t> durableNames;  // as at the folder's last fsync
  struct File {
    // Content at the file's last fsync; none for a file that was never made
    // durable (a power cut leaves it empty).
    std::optional<std::string> content;
    mode_t mode = 0644;  // permission bits when it was created or last made durable
  };
  std::map<uint64_t, File> files;
  std::map<int, uint64_t> openFiles;  // host descriptor -> file of the folder
  std::set<int> folderDescriptors;    // host descriptors of the folder itself

  // The power cut a test has asked for (backend.h: PowerCut).
  long operations = 0;        // file operations since the cut was set
  long cutAt = 0;             // the power fails before this one; 0: never
  bool namesSurvive = false;  // the folder's names as they stand survive the cut
  bool cut = false;           // the power has failed: every file operation fails with EIO
};

// ---------------------------------------------------------------- the state
struct State {
  bool initialised = false;
  uint64_t generation = 0;
  Scenario scenario;
  bool combo = false;
  double speed = 0;
  Micros endTime = kNoWake;  // the run's duration, if it has one

  std::string root;
  bool ownsRoot = false;
  int rootLock = -1;  // a temporary root's folder, opened and flocked while it is in use
  std::string appInfoPath, settingsPath, settingsTempPath, settingsLockPath, miscDir;

  ChipState chip;
  std::mt19937 chipRng, accelRng, comboRng;
  int16_t accelDelay = 200;
  // The accelerometer's latest renewal (accel_driver.cpp): counted from the
  // last delay change, and its reading in either layout.
  Micros accelDelaySince = 0;
  int64_t accelRenewal = -1;
  std::array<int32_t, 3> accelSeparateReading{};
  std::array<int16_t, 3> accelComboReading{};
  // The combined chip's latest conversion (compass_driver.cpp).
  int64_t comboConversion = -1;
  std::array<int16_t, 3> comboValues{};

  size_t nextActivation = 0;
  std::optional<size_t> currentActivation;
  std::optional<Micros> openSince;
  std::vector<std::pair<Micros, Micros>> openIntervals;

  std::vector<PendingEvent> events;  // in time order; each input descriptor reads from its own place

  size_t consoleLine = 0;
  size_t consoleChar = 0;

  bool keepReports = true;
  std::vector<RecordedReport> reports;
  int dacSearches = 0;

  std::map<int, OpenDevice> fds;
  std::map<uint64_t, PipeBuffer> pipes;
  uint64_t nextPipe = 1;
  Durability durability;

  // Signals: the handlers the daemon installed (none: the default action),
  // the process-directed signals that every thread blocked, and the faults due
  // at scenario times, in time order.
  std::map<int, void (*)(int)> signalHandlers;
  uint64_t processPendingSignals = 0;
  std::vector<TimedFault> timedFaults;
  size_t nextTimedFault = 0;
  // Standard input once the terminal hung up: ended for good.
  bool stdinHungUp = false;
  // Real standard input read ahead, when the console has no script.
  std::string stdinBuffer;
  size_t stdinPos = 0;

  std::function<void(const RecordedReport&)> reportSink;
  std::function<void(const std::string&)> traceSink;
  std::function<void()> fileChangeHook;
  std::function<void(int)> signalDeathHandler;
};

// Never destroyed, so that nothing at exit can meet them half torn down.
Clock& vclock();
State& state();

// The calling thread's clock record if it is a known daemon thread of the
// current install, else null.
ClockThread* current_thread();
// Makes t the calling thread's record for the current install (null: none).
void set_current_thread(ClockThread* t);

// The calling thread's record for the length of one call: its own if it is
// known, else a temporary one.
class Caller {
 public:
  explicit Caller(Lock& lock);
  ~Caller();
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;
  ClockThread* get() const { return thread_; }

 private:
  Lock& lock_;
  ClockThread* thread_ = nullptr;
  bool temporary_ = false;
};

// ---------------------------------------------------------------- helpers
Micros to_micros(double seconds);
inline double to_seconds(Micros us) { return static_cast<double>(us) / 1e6; }
inline Micros now() { return vclock().now(); }
inline double now_s() { return to_seconds(vclock().now()); }

// -1 with errno set, as a failing system call answers.
int fail(int error);

// A signal is waiting for the handler of thread t (delivered while it ran).
bool signal_due(const ClockThread* t);

// One trace line, "12.340000 T2 <body>", to the trace sink if there is one.
void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Whether a trace is asked for: a line whose arguments cost something to
// build (hex_bytes) is built only then.
bool tracing();
// "0A 1B 2C"
std::string hex_bytes(const uint8_t* p, int n);

// Faults of the scenario.
bool accel_vanished(const State& s);
bool device_missing(const State& s, Device d);
// A folder stands at the device's path (the accelerometer's, by a fault).
bool device_is_folder(const State& s, Device d);
int request_fault(const State& s, unsigned long request);  // errno of a failing request now, or 0

// What the phone sees now (a recording's phone has no truth: a zero attitude).
Attitude truth_now(const State& s);
// The recording's own orientation of the phone now, if it has one.
std::optional<Attitude> phone_attitude_now(const State& s);
Vec3d field_now(const State& s);
// The field and gravity (g, the direction it pulls) in the phone frame at t:
// the world's through the motion, or the recording's.
Vec3d field_at(const State& s, Micros t);
Vec3d gravity_at(const State& s, Micros t);
int formation_at(const State& s, Micros t);  // the device's formation (the scenario's profile)
ChipEnvironment chip_environment(const State& s);

}  // namespace vphone::internal
