// The virtual phone behind the seam. See backend.h for the model of devices,
// files and threads; the clock's rules are in clock.h.
//
// One lock (the clock's) guards all state below. A driver request holds it from
// start to end except while it waits; a wait releases it, so the worker's
// reports and register transfers go on while the main thread waits for the
// compass to close.
#include "vphone/backend.h"

#include <fcntl.h>
#include <linux/input.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "platform/driver_codes.h"
#include "platform/line_reader.h"
#include "platform/platform.h"

namespace vphone {
namespace {

namespace fs = std::filesystem;

// Answers the daemon's system calls from an installed scenario: the three device paths and the
// fixed files are handled here, and other paths and descriptors go to the host. prepare builds the
// root folder and fills State, either from install_scenario or, with a default scenario, at the
// first call that needs it. An open device is a real descriptor of /dev/null listed in State::fds,
// by which platform_ioctl and platform_read find the driver routine to run. Those routines work
// out their answers from the scenario at the clock's present time, and waits go through a Caller.
// Each install or reset raises State::generation, which cuts off descriptors and thread records of
// the run before.
constexpr const char* kCompassPath = "/dev/compass_dev";
constexpr const char* kAccelPath = "/dev/accel";
constexpr const char* kInputPath = "/dev/input/event0";

enum class Device { Compass, Accel, Input };

// The strings returned here are also what the scenario's list of missing devices is compared with,
// so they must stay exactly the paths the daemon opens.
const char* device_path(Device d) {
  switch (d) {
    case Device::Compass:
      return kCompassPath;
    case Device::Accel:
      return kAccelPath;
    case Device::Input:
      return kInputPath;
  }
  return "";
}

// Compares the whole path, so another spelling of a device's path, such as one with a doubled
// slash, counts as an ordinary file and goes on to map_path.
std::optional<Device> device_of(const char* path) {
  if (std::strcmp(path, kCompassPath) == 0) return Device::Compass;
  if (std::strcmp(path, kAccelPath) == 0) return Device::Accel;
  if (std::strcmp(path, kInputPath) == 0) return Device::Input;
  return std::nullopt;
}

struct OpenDevice {
  Device device = Device::Compass;
  uint64_t generation = 0;  // the install it belongs to; older ones answer ENODEV
};

// A key event waiting to be read, its time in scenario microseconds. The list of these has to stay
// in time order, since input_read stops at the first one that is not yet due.
struct PendingEvent {
  Micros time = 0;
  uint16_t type = 0;
  uint16_t code = 0;
  int32_t value = 0;
};

// Rounds to the nearest microsecond: 1.5 s gives 1500000. From 9.2e12 s on, the product would come
// close to the signed 64-bit limit of about 9.22e18, so such times become kNoWake - 1: very late,
// yet still distinct from no wake at all.
Micros to_micros(double seconds) {
  if (seconds >= 9.2e12) return kNoWake - 1;
  return static_cast<Micros>(std::llround(seconds * 1e6));
}

double to_seconds(Micros us) { return static_cast<double>(us) / 1e6; }

// Everything one install sets up or a run changes, apart from the clock. prepare has to reset each
// run field added here, or the next run in the same process starts with a leftover.
struct State {
  bool initialised = false;
  uint64_t generation = 0;
  Scenario scenario;
  bool combo = false;
  double speed = 0;

  std::string root;
  // True only for a folder made by mkdtemp in prepare; it is what allows remove_root to delete the
  // folder.
  bool ownsRoot = false;
  std::string appInfoPath, settingsPath, settingsTempPath, miscDir;

  ChipState chip;
  std::mt19937 chipRng, accelRng, comboRng;
  int16_t accelDelay = 200;

  // Index of the first activation no wait has taken yet. The open and close waits both advance it,
  // so an activation is used up once.
  size_t nextActivation = 0;
  std::optional<size_t> currentActivation;
  // Set when a wait reports a client that did open, and cleared when the matching close wait
  // succeeds. While it is set, run_snapshot reports an interval that is still running.
  std::optional<Micros> openSince;
  std::vector<std::pair<Micros, Micros>> openIntervals;

  std::vector<PendingEvent> events;
  size_t nextEvent = 0;

  // Place in the scripted console: the line, and the next character in it. A consoleChar of 0
  // means that the line's time still has to be waited for.
  size_t consoleLine = 0;
  size_t consoleChar = 0;

  std::vector<RecordedReport> reports;
  int dacSearches = 0;

  // Device descriptors by number. A number that is not in here belongs to the host, and calls on
  // it are passed through.
  std::map<int, OpenDevice> fds;

  // The sinks belong to the process and not to a run: prepare and reset_backend leave them in
  // place, so they can be set before an install.
  std::function<void(const RecordedReport&)> reportSink;
  std::function<void(const std::string&)> traceSink;
};

// Never destroyed, so that nothing at exit can meet them half torn down.
Clock& vclock() {
  static Clock* c = new Clock;
  return *c;
}

State& state() {
  static State* s = new State;
  return *s;
}

// The calling thread's clock record, if it is a known daemon thread of the
// current install.
struct ThreadSlot {
  // Valid only while the generation beside it equals State::generation. After a new install the
  // pointer belongs to an earlier run and must not be used.
  ClockThread* thread = nullptr;
  uint64_t generation = 0;
};
thread_local ThreadSlot tlsThread;

using Lock = Clock::Lock;

void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes one line such as "1.500000 T2 reset": scenario seconds, the thread's serial (0 for a
// thread without a current record) and the event. It needs the lock held, and the sink runs under
// that lock, so a sink should not call back into functions here that take it.
void trace(const char* fmt, ...) {
  State& s = state();
  if (!s.traceSink) return;
  char body[256];
  va_list ap;
  va_start(ap, fmt);
  // Text beyond 255 characters is cut. The larger line buffer below leaves 64 bytes for the time
  // and the thread in front.
  std::vsnprintf(body, sizeof body, fmt, ap);
  va_end(ap);
  char line[320];
  const ClockThread* t = tlsThread.generation == s.generation ? tlsThread.thread : nullptr;
  std::snprintf(line, sizeof line, "%.6f T%llu %s", to_seconds(vclock().now()),
                static_cast<unsigned long long>(t != nullptr ? t->serial : 0), body);
  s.traceSink(line);
}

// Bytes 0x0A and 0xFF give "0A FF". The buffer's four bytes just hold a space, two digits and the
// NUL.
std::string hex_bytes(const uint8_t* p, int n) {
  std::string out;
  char buf[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", p[i]);
    out += buf;
  }
  return out;
}

// A folder the caller named is left alone and only forgotten. Clearing both fields makes a second
// call do nothing, which matters because the runner, a new install and the exit cleanup can all
// get here.
void remove_root(State& s) {
  if (s.ownsRoot && !s.root.empty()) {
    std::error_code ec;
    fs::remove_all(s.root, ec);
  }
  s.ownsRoot = false;
  s.root.clear();
}

// Removes a temporary root when the process ends normally (tests); the
// runner, which ends with _exit, removes it itself.
struct RootCleanup {
  ~RootCleanup() { remove_root(state()); }
} rootCleanup;

bool write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

// Does the work that can fail on local variables first and touches State only after it, so a
// failed install leaves the previous one usable. The caller holds the lock and, for a new install,
// has checked that no threads remain.
bool prepare(State& s, const Scenario& scenario, const InstallOptions& options, std::string* error) {
  std::error_code ec;
  std::string root = options.root;
  bool owns = false;
  if (root.empty()) {
    char tmpl[] = "/tmp/orientd-vphone-XXXXXX";
    // mkdtemp replaces the X's in tmpl with the name it chose, so the array must be writable and
    // is read only after the call.
    if (::mkdtemp(tmpl) == nullptr) {
      *error = std::string("cannot create a temporary root folder: ") + std::strerror(errno);
      return false;
    }
    root = tmpl;
    owns = true;
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  fs::create_directories(root + "/proc", ec);
  if (!ec) fs::create_directories(root + "/data/misc", ec);
  if (ec) {
    *error = "cannot prepare the root folder " + root + ": " + ec.message();
    // Only a folder made in this call is removed on failure. The message is built before this,
    // because remove_all overwrites ec.
    if (owns) fs::remove_all(root, ec);
    return false;
  }
  const std::string app_info = root + "/proc/app_info";
  const std::string settings = root + "/data/misc/magd_set.txt";
  bool ok = true;
  if (scenario.device.boardFile) {
    ok = write_file(app_info, *scenario.device.boardFile);
  } else {
    // A root used again may hold the board file of an earlier scenario. A scenario without one
    // must not find it.
    fs::remove(app_info, ec);
  }
  // The scenario's settings are only a starting point: a file already in the root wins, so a
  // second run on the same root begins with the calibration the first one saved.
  if (ok && scenario.settings && !fs::exists(settings, ec)) ok = write_file(settings, *scenario.settings);
  if (!ok) {
    *error = "cannot write the files of the root folder " + root;
    if (owns) fs::remove_all(root, ec);
    return false;
  }

  // Must come before the new root is stored, since it deletes and clears whatever root State still
  // names.
  remove_root(s);
  s.root = root;
  s.ownsRoot = owns;
  s.appInfoPath = app_info;
  s.settingsPath = settings;
  s.settingsTempPath = settings + ".tmp";
  s.miscDir = root + "/data/misc";

  s.scenario = scenario;
  s.combo = is_combo_accelerometer(scenario.device.accel.name);
  s.speed = options.speed;
  chip_reset(s.chip);
  // Three generators with neighbouring seeds (7 gives 7, 8 and 9) keep the noise sources apart: an
  // additional accelerometer read does not shift the noise the compass sees, and the same seed
  // repeats a run.
  s.chipRng.seed(scenario.seed);
  s.accelRng.seed(scenario.seed + 1);
  s.comboRng.seed(scenario.seed + 2);
  s.accelDelay = scenario.device.accelDelay;
  s.nextActivation = 0;
  s.currentActivation.reset();
  s.openSince.reset();
  s.openIntervals.clear();
  s.events.clear();
  // Copied in the scenario's order without sorting; input_read and queue_input_event both rely on
  // that order being by time.
  for (const KeyEvent& k : scenario.keys) s.events.push_back({to_micros(k.time), k.type, k.code, k.value});
  s.nextEvent = 0;
  s.consoleLine = 0;
  s.consoleChar = 0;
  s.reports.clear();
  s.dacSearches = 0;
  // Descriptors still open from an earlier install stay valid numbers but
  // answer ENODEV; their owner closes them.
  ++s.generation;
  s.initialised = true;
  // Without a duration the end is kNoWake, so the scenario sets no end of its own on the clock.
  vclock().reset(options.durationS ? to_micros(*options.durationS) : kNoWake, options.speed);
  return true;
}

// Lets a program that never installs a scenario use the seam with the defaults and a temporary
// root. If that fails, the message is printed and initialised stays false, so the next call tries
// again.
void ensure_initialised(State& s) {
  if (s.initialised) return;
  std::string error;
  if (!prepare(s, Scenario{}, InstallOptions{}, &error)) {
    std::fprintf(stderr, "orientd-vphone: %s\n", error.c_str());
  }
}

// The calling thread's record: its own if it is known, else a temporary one
// for the length of one call.
class Caller {
 public:
  // Needs the lock held, and keeps a reference to it for the destructor. Declare a Caller after
  // its Lock, so that it is destroyed first and releases its record while the lock is still there.
  explicit Caller(Lock& lock) : lock_(lock) {
    State& s = state();
    if (tlsThread.thread != nullptr && tlsThread.generation == s.generation) {
      thread_ = tlsThread.thread;
    } else {
      // The handle is filled in with the thread's own id, so that the temporary record can be told
      // by thread like a lasting one.
      thread_ = vclock().add_thread(/*temporary=*/true);
      thread_->handle = pthread_self();
      thread_->handleKnown = true;
      temporary_ = true;
    }
  }
  ~Caller() {
    // Only the temporary record is given back; a daemon thread's record lives until thread_start
    // or DaemonThread releases it.
    if (temporary_) vclock().release(lock_, thread_);
  }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;
  ClockThread* get() const { return thread_; }

 private:
  Lock& lock_;
  ClockThread* thread_ = nullptr;
  bool temporary_ = false;
};

Micros now() { return vclock().now(); }
double now_s() { return to_seconds(vclock().now()); }

// Fails in the manner of a system call, so that a driver routine can end with return fail(EINVAL)
// and the daemon finds the reason in errno.
int fail(int error) {
  errno = error;
  return -1;
}

// From that moment on both new opens and requests on a descriptor already open fail with ENODEV;
// closing still works.
bool accel_vanished(const State& s) {
  return s.scenario.faults.accelVanishAt && now() >= to_micros(*s.scenario.faults.accelVanishAt);
}

bool device_missing(const State& s, Device d) {
  const auto& m = s.scenario.faults.missing;
  return std::find(m.begin(), m.end(), device_path(d)) != m.end();
}

// The fault that fails this request now, if any.
int request_fault(const State& s, unsigned long request) {
  const Micros t = now();
  for (const RequestFault& f : s.scenario.faults.requests) {
    if (f.request == request && t >= to_micros(f.from) && t < to_micros(f.until)) return f.error;
  }
  return 0;
}

// Files: the fixed paths live under the root, anything else is the host's.
std::string map_path(const State& s, const char* path) {
  if (std::strcmp(path, "/proc/app_info") == 0) return s.appInfoPath;
  // The slash in the 11 characters compared keeps out names that merely begin alike, such as
  // /data/miscellany. A path from platform_path already holds the root, say
  // /tmp/r/data/misc/magd_set.txt, and so passes through unchanged.
  if (std::strncmp(path, "/data/misc/", 11) == 0 || std::strcmp(path, "/data/misc") == 0) return s.root + path;
  return path;
}

// Takes a mapped path, and covers the folder itself and what lies below it. The check for a slash
// after the folder's name keeps a neighbour such as misc2 out.
bool in_read_only_folder(const State& s, const std::string& mapped) {
  if (!s.scenario.faults.settingsReadOnly) return false;
  if (mapped == s.miscDir) return true;
  return mapped.size() > s.miscDir.size() && mapped.compare(0, s.miscDir.size(), s.miscDir) == 0 &&
         mapped[s.miscDir.size()] == '/';
}

Attitude truth_now(const State& s) { return attitude_at(s.scenario.motion, now_s()); }

Vec3d field_now(const State& s) { return field_in_phone(s.scenario.world, rotation_at(s.scenario.motion, now_s())); }

// Field and temperature as they are at this moment of the scenario, worked out anew for each
// register write.
ChipEnvironment chip_environment(const State& s) {
  return {field_now(s), s.scenario.device.temperature.at(now_s(), s.scenario.device.temperatureC)};
}

// ---------------------------------------------------------------- the compass driver

int compass_wait_open(Lock& lock, State& s, int32_t* openState) {
  Caller caller(lock);
  const size_t index = s.nextActivation;
  const bool scheduled = index < s.scenario.activations.size();
  // With no activation left the wait has no wake time. The code after it indexes the list, so it
  // relies on such a wait only ever coming back as false.
  const Micros wake = scheduled ? to_micros(s.scenario.activations[index].open) : kNoWake;
  if (!vclock().wait_until(lock, caller.get(), wake, WaitKind::Driver)) {
    trace("wait-open ended");
    return fail(ECANCELED);
  }
  const Activation& a = s.scenario.activations[index];
  s.nextActivation = index + 1;
  s.currentActivation = index;
  if (openState != nullptr) *openState = a.opened ? 1 : 0;
  // A client reported as not open leaves this unset, so its closing adds no open interval.
  if (a.opened) s.openSince = now();
  trace("wait-open %d", a.opened ? 1 : 0);
  return 0;
}

// Sleeps until the activation in progress closes, then records the interval it was open. When the
// wait is cut short, openSince stays set and run_snapshot can still count the unfinished interval.
int compass_wait_close(Lock& lock, State& s) {
  Caller caller(lock);
  // Without an activation in progress the wait lasts until the next client
  // has come and gone.
  std::optional<size_t> index = s.currentActivation;
  // This takes an activation that no open wait has reported. openSince is not set here, so an
  // activation taken this way adds no interval.
  if (!index && s.nextActivation < s.scenario.activations.size()) index = s.nextActivation++;
  s.currentActivation = index;
  const Micros wake = index ? to_micros(s.scenario.activations[*index].close) : kNoWake;
  if (!vclock().wait_until(lock, caller.get(), wake, WaitKind::Driver)) {
    trace("wait-close ended");
    return fail(ECANCELED);
  }
  s.currentActivation.reset();
  if (s.openSince) {
    s.openIntervals.emplace_back(*s.openSince, now());
    s.openSince.reset();
  }
  trace("wait-close");
  return 0;
}

// The two wait requests release the lock while they sleep, so other threads may change State
// meanwhile; the remaining requests run through without letting it go.
int compass_request(Lock& lock, State& s, unsigned long request, void* arg) {
  switch (request) {
    case COMPASS_WAIT_OPEN:
      return compass_wait_open(lock, s, static_cast<int32_t*>(arg));
    case COMPASS_WAIT_CLOSE:
      return compass_wait_close(lock, s);
    case COMPASS_SET_ORIENTATION: {
      if (arg == nullptr) return fail(EFAULT);
      RecordedReport r;
      r.time = now();
      std::memcpy(r.values.data(), arg, kOrientationReportSize);
      // The true attitude is taken at the same scenario time as the report, so that the two can be
      // compared later without interpolation.
      r.truth = truth_now(s);
      s.reports.push_back(r);
      trace("report %d %d %d %d %d %d", r.values[0], r.values[1], r.values[2], r.values[3], r.values[4],
            r.values[5]);
      // Called with the lock held, after the report is stored, and given the local copy.
      if (s.reportSink) s.reportSink(r);
      return 0;
    }
    case COMPASS_RESET:
      // The chip's registers are modelled only for the separate compass; with the combined chip a
      // reset is traced and changes nothing.
      if (!s.combo) chip_reset(s.chip);
      trace("reset");
      return 0;
    case COMPASS_WRITE: {
      if (arg == nullptr) return fail(EFAULT);
      auto* bytes = static_cast<uint8_t*>(arg);
      // The first byte counts the register address as well as the data: 4 means the address and
      // three data bytes, so n is 3. A count of 0 or 1 leaves no data and is refused.
      const int n = static_cast<int>(bytes[0]) - 1;
      if (n < 1 || n > static_cast<int>(kRegisterTransferMaxData)) return fail(EINVAL);
      const uint8_t first = bytes[1];
      const uint8_t* data = bytes + 2;
      // Three zeros written in one transfer starting at kRegDacX count as the start of a search.
      // This is only counted and traced, for either chip; the write itself goes on as usual.
      const bool dac_search = n == 3 && first == kRegDacX && data[0] == 0 && data[1] == 0 && data[2] == 0;
      if (dac_search) ++s.dacSearches;
      trace("write %02X %s%s", first, hex_bytes(data, n).c_str(), dac_search ? " dac-search" : "");
      if (!s.combo) {
        // The data is copied into a full-size, zero-filled array, so chip_write gets a buffer of
        // the largest transfer size however few bytes were sent.
        std::array<uint8_t, kRegisterTransferMaxData> copy{};
        std::memcpy(copy.data(), data, static_cast<size_t>(n));
        chip_write(s.chip, s.scenario.device.chip, first, copy.data(), n, chip_environment(s), s.chipRng);
      }
      return 0;
    }
    case COMPASS_READ: {
      if (arg == nullptr) return fail(EFAULT);
      auto* bytes = static_cast<uint8_t*>(arg);
      // Unlike in a write, this count is of data bytes alone: 6 asks for six registers' worth.
      const int n = bytes[0];
      if (n < 1 || n > static_cast<int>(kRegisterTransferMaxData)) return fail(EINVAL);
      const uint8_t first = bytes[1];
      std::array<uint8_t, kRegisterTransferMaxData> out{};
      if (s.combo) {
        combo_read(s.scenario.combo, field_now(s), first, out.data(), n, s.comboRng);
      } else {
        chip_read(s.chip, s.scenario.device.chip, first, out.data(), n);
      }
      // The answer starts at the second byte and overwrites the register address, which is why
      // first is taken out beforehand. The caller's buffer needs n + 1 bytes.
      std::memcpy(bytes + 1, out.data(), static_cast<size_t>(n));
      trace("read %02X %s", first, hex_bytes(out.data(), n).c_str());
      return 0;
    }
    default:
      return fail(ENOTTY);
  }
}

// ---------------------------------------------------------------- the accelerometer driver

int accel_request(State& s, unsigned long request, void* arg) {
  // Unknown requests are refused before the pointer is looked at, so they give ENOTTY even with a
  // null argument, while a known request with null gives EFAULT.
  if (request != ACCEL_GET_NAME && request != ACCEL_READ && request != ACCEL_GET_ACTIVE &&
      request != ACCEL_SET_DELAY && request != ACCEL_GET_DELAY) {
    return fail(ENOTTY);
  }
  if (arg == nullptr) return fail(EFAULT);
  switch (request) {
    case ACCEL_GET_NAME: {
      // The zero fill and the limit of one byte less than the size keep a NUL at the end; a longer
      // name is cut. The whole array is copied out, so the caller's buffer must hold
      // kAccelNameSize bytes.
      char name[kAccelNameSize] = {};
      std::strncpy(name, s.scenario.device.accel.name.c_str(), kAccelNameSize - 1);
      std::memcpy(arg, name, kAccelNameSize);
      trace("accel-name %s", name);
      return 0;
    }
    case ACCEL_READ: {
      const Vec3d g = gravity_in_phone(rotation_at(s.scenario.motion, now_s()));
      // The size of the answer depends on the chip: 6 bytes for the combined one, 12 for the
      // separate ones. The caller must have a buffer for the chip whose name it was given.
      if (s.combo) {
        const std::array<int16_t, 3> raw = accel_raw_combo(g, s.scenario.device.accel, s.accelRng);
        std::memcpy(arg, raw.data(), sizeof raw);
        trace("accel-read %d %d %d", raw[0], raw[1], raw[2]);
      } else {
        const std::array<int32_t, 3> raw = accel_raw_separate(g, s.scenario.device.accel, s.accelRng);
        std::memcpy(arg, raw.data(), sizeof raw);
        trace("accel-read %d %d %d", raw[0], raw[1], raw[2]);
      }
      return 0;
    }
    case ACCEL_GET_ACTIVE: {
      const int16_t active = s.scenario.device.accelActive ? 1 : 0;
      std::memcpy(arg, &active, sizeof active);
      trace("accel-active %d", active);
      return 0;
    }
    case ACCEL_SET_DELAY:
      // The delay is kept and handed back but does not affect the readings, which are worked out
      // for the moment of the request.
      std::memcpy(&s.accelDelay, arg, sizeof s.accelDelay);
      trace("accel-set-delay %d", s.accelDelay);
      return 0;
    case ACCEL_GET_DELAY:
      std::memcpy(arg, &s.accelDelay, sizeof s.accelDelay);
      trace("accel-get-delay %d", s.accelDelay);
      return 0;
    default:
      return fail(ENOTTY);
  }
}

// ---------------------------------------------------------------- the input device

ssize_t input_read(State& s, void* buf, size_t n) {
  if (n < sizeof(input_event)) return fail(EINVAL);
  size_t count = 0;
  auto* out = static_cast<unsigned char*>(buf);
  while (count < n / sizeof(input_event) && s.nextEvent < s.events.size() && s.events[s.nextEvent].time <= now()) {
    const PendingEvent& p = s.events[s.nextEvent++];
    input_event e{};
    // The event carries its scheduled time and not the time of the read: 2500000 becomes 2 s and
    // 500000 us.
    e.time.tv_sec = static_cast<decltype(e.time.tv_sec)>(p.time / 1000000);
    e.time.tv_usec = static_cast<decltype(e.time.tv_usec)>(p.time % 1000000);
    e.type = p.type;
    e.code = p.code;
    e.value = p.value;
    std::memcpy(out + count * sizeof e, &e, sizeof e);
    ++count;
    trace("key %u %u %d", p.type, p.code, p.value);
  }
  if (count == 0) return fail(EAGAIN);
  return static_cast<ssize_t>(count * sizeof(input_event));
}

// ---------------------------------------------------------------- console input

// The next character of the scripted console, or EOF; waits for its line's time.
int scripted_char(Lock& lock, State& s, bool* ok) {
  // Callers check that the scenario has a console before they come here; without one this would
  // dereference an empty optional.
  const std::vector<ConsoleLine>& lines = *s.scenario.console;
  *ok = true;
  if (s.consoleLine >= lines.size()) return EOF;
  // Only the first character of a line waits. An empty line stays at 0 as well, waits for its time
  // and then yields just its newline.
  if (s.consoleChar == 0) {
    Caller caller(lock);
    if (!vclock().wait_until(lock, caller.get(), to_micros(lines[s.consoleLine].time), WaitKind::Console)) {
      *ok = false;
      return EOF;
    }
    // The wait let go of the lock, so another reader may have moved on past the last line.
    if (s.consoleLine >= lines.size()) return EOF;
  }
  const std::string& text = lines[s.consoleLine].text;
  // The cast keeps bytes from 0x80 up positive, as getchar does, so 0xFF comes out as 255 and is
  // not taken for EOF.
  if (s.consoleChar < text.size()) return static_cast<unsigned char>(text[s.consoleChar++]);
  ++s.consoleLine;
  s.consoleChar = 0;
  return '\n';
}

// A real read of standard input: outside input, so the thread does not hold
// the clock while it waits.
template <typename Fn>
auto external_read(Lock& lock, Fn fn) {
  const State& s = state();
  ClockThread* t = tlsThread.generation == s.generation ? tlsThread.thread : nullptr;
  if (t != nullptr) vclock().begin_external(lock, t);
  // The read can block for any length of time, and other threads need the lock to go on. The
  // generation is compared again afterwards, because the record may belong to an earlier install
  // by then.
  lock.unlock();
  auto result = fn();
  lock.lock();
  if (t != nullptr && tlsThread.generation == state().generation) vclock().end_external(lock, t);
  return result;
}

// What a new thread needs, allocated by platform_thread_create. thread_start owns and deletes it;
// if no thread could be created, the creator does.
struct StartArgs {
  void* (*fn)(void*) = nullptr;
  void* arg = nullptr;
  ClockThread* thread = nullptr;
  uint64_t generation = 0;
};

// Wraps the daemon's thread function: enters the record in the thread's slot, runs the function,
// then takes the thread off the clock so that nothing goes on waiting for it.
void* thread_start(void* p) {
  StartArgs start = *static_cast<StartArgs*>(p);
  delete static_cast<StartArgs*>(p);
  {
    // The creator holds the lock until the record has its handle.
    Lock lock(vclock().mutex());
    tlsThread = {start.thread, start.generation};
  }
  void* result = start.fn(start.arg);
  {
    Lock lock(vclock().mutex());
    // If another install has come in the meantime, the record is not part of the present run and
    // is left alone.
    if (start.generation == state().generation) {
      trace("thread-end %llu", static_cast<unsigned long long>(start.thread->serial));
      vclock().release(lock, start.thread);
    }
    tlsThread = {};
  }
  return result;
}

}  // namespace
}  // namespace vphone

// ================================================================ the seam

using namespace vphone;

int platform_open(const char* path, int flags, mode_t mode) {
  if (path == nullptr) return fail(EFAULT);
  Lock lock(vclock().mutex());
  State& s = state();
  ensure_initialised(s);
  const std::optional<Device> device = device_of(path);
  if (!device) {
    const std::string mapped = map_path(s, path);
    // Any flag that could write, create or truncate is refused with EROFS in a read-only folder; a
    // plain read still works there.
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0 && in_read_only_folder(s, mapped)) {
      trace("open-fail %s EROFS", path);
      return fail(EROFS);
    }
    return ::open(mapped.c_str(), flags, mode);
  }
  if (device_missing(s, *device)) {
    trace("open-fail %s ENOENT", path);
    return fail(ENOENT);
  }
  if (*device == Device::Accel && accel_vanished(s)) {
    trace("open-fail %s ENODEV", path);
    return fail(ENODEV);
  }
  // A real descriptor gives a number the host will not hand out twice, and one that ::close
  // accepts. The caller's flags and mode are not used for devices.
  const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  s.fds[fd] = {*device, s.generation};
  trace("open %s %d", path, fd);
  return fd;
}

int platform_close(int fd) {
  Lock lock(vclock().mutex());
  State& s = state();
  const auto it = s.fds.find(fd);
  if (it != s.fds.end()) {
    // Forget the descriptor before its number can be handed out again.
    if (it->second.generation == s.generation) trace("close %s %d", device_path(it->second.device), fd);
    s.fds.erase(it);
  }
  // The lock is still held here, so no platform_open can receive the freed number before this call
  // is done.
  return ::close(fd);
}

ssize_t platform_read(int fd, void* buf, size_t n) {
  Lock lock(vclock().mutex());
  State& s = state();
  const auto it = s.fds.find(fd);
  if (it == s.fds.end()) {
    // A host read may block, so the lock is dropped first; otherwise the other daemon threads
    // would stand still with it.
    lock.unlock();
    return ::read(fd, buf, n);
  }
  if (it->second.generation != s.generation) return fail(ENODEV);
  if (it->second.device != Device::Input) return fail(EINVAL);
  return input_read(s, buf, n);
}

ssize_t platform_write(int fd, const void* buf, size_t n) {
  Lock lock(vclock().mutex());
  State& s = state();
  if (s.fds.count(fd) != 0) return fail(EINVAL);
  lock.unlock();
  return ::write(fd, buf, n);
}

// The checks run in a fixed order: a stale descriptor, a vanished accelerometer, a scripted fault,
// then the driver. A request that fails early therefore changes no chip state and is not counted.
int platform_ioctl(int fd, unsigned long request, void* arg) {
  Lock lock(vclock().mutex());
  State& s = state();
  const auto it = s.fds.find(fd);
  if (it == s.fds.end()) {
    lock.unlock();
    return ::ioctl(fd, request, arg);
  }
  if (it->second.generation != s.generation) return fail(ENODEV);
  const Device device = it->second.device;
  if (device == Device::Accel && accel_vanished(s)) {
    trace("fail %s ENODEV", request_name(request).c_str());
    return fail(ENODEV);
  }
  // Looked up once, as the request begins; a fault that starts later does not cut short a wait
  // already going on.
  if (const int error = request_fault(s, request); error != 0) {
    trace("fail %s %d", request_name(request).c_str(), error);
    return fail(error);
  }
  switch (device) {
    case Device::Compass:
      return compass_request(lock, s, request, arg);
    case Device::Accel:
      return accel_request(s, request, arg);
    case Device::Input:
      return fail(ENOTTY);
  }
  return fail(ENOTTY);
}

int platform_fsync(int fd) {
  Lock lock(vclock().mutex());
  if (state().fds.count(fd) != 0) return fail(EINVAL);
  lock.unlock();
  return ::fsync(fd);
}

int platform_stat(const char* path, struct stat* st) {
  if (path == nullptr || st == nullptr) return fail(EFAULT);
  Lock lock(vclock().mutex());
  State& s = state();
  ensure_initialised(s);
  if (const std::optional<Device> device = device_of(path)) {
    if (device_missing(s, *device)) return fail(ENOENT);
    std::memset(st, 0, sizeof *st);
    // Devices have no file in the root, so a character device is made up for them. It depends only
    // on the list of missing devices; accelVanishAt is not consulted here.
    st->st_mode = S_IFCHR | 0660;
    return 0;
  }
  const std::string mapped = map_path(s, path);
  lock.unlock();
  return ::stat(mapped.c_str(), st);
}

int platform_lstat(const char* path, struct stat* st) {
  if (path == nullptr || st == nullptr) return fail(EFAULT);
  Lock lock(vclock().mutex());
  State& s = state();
  ensure_initialised(s);
  if (const std::optional<Device> device = device_of(path)) {
    if (device_missing(s, *device)) return fail(ENOENT);
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFCHR | 0660;
    return 0;
  }
  const std::string mapped = map_path(s, path);
  lock.unlock();
  // Does not follow a link at the end of the path, which is how a caller can tell a link from the
  // file it points to.
  return ::lstat(mapped.c_str(), st);
}

int platform_fstat(int fd, struct stat* st) {
  if (st == nullptr) return fail(EFAULT);
  Lock lock(vclock().mutex());
  // The descriptor is really one of /dev/null; answering here gives the same type and mode as
  // platform_stat gives for the device's path.
  if (state().fds.count(fd) != 0) {
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFCHR | 0660;
    return 0;
  }
  lock.unlock();
  return ::fstat(fd, st);
}

int platform_fchmod(int fd, mode_t mode) {
  Lock lock(vclock().mutex());
  if (state().fds.count(fd) != 0) return fail(EINVAL);
  lock.unlock();
  return ::fchmod(fd, mode);
}

int platform_rename(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return fail(EFAULT);
  Lock lock(vclock().mutex());
  State& s = state();
  ensure_initialised(s);
  const std::string a = map_path(s, from);
  const std::string b = map_path(s, to);
  // Both names are checked before the host is asked, so a refused rename leaves both files as they
  // were.
  if (in_read_only_folder(s, a) || in_read_only_folder(s, b)) {
    trace("rename-fail %s EROFS", to);
    return fail(EROFS);
  }
  lock.unlock();
  return std::rename(a.c_str(), b.c_str());
}

int platform_unlink(const char* path) {
  if (path == nullptr) return fail(EFAULT);
  Lock lock(vclock().mutex());
  State& s = state();
  ensure_initialised(s);
  const std::string mapped = map_path(s, path);
  if (in_read_only_folder(s, mapped)) {
    trace("unlink-fail %s EROFS", path);
    return fail(EROFS);
  }
  lock.unlock();
  return ::unlink(mapped.c_str());
}

// The pointer leads into State and is good only until the next install assigns the paths anew;
// copy the text to keep it longer.
const char* platform_path(FixedPath which) {
  Lock lock(vclock().mutex());
  State& s = state();
  ensure_initialised(s);
  switch (which) {
    case FixedPath::AppInfo:
      return s.appInfoPath.c_str();
    case FixedPath::Settings:
      return s.settingsPath.c_str();
    case FixedPath::SettingsTemp:
      return s.settingsTempPath.c_str();
  }
  return "";
}

void platform_usleep(uint32_t us) {
  Lock lock(vclock().mutex());
  State& s = state();
  ensure_initialised(s);
  Caller caller(lock);
  trace("sleep %u", us);
  // Sleeps in scenario time. The result is ignored, so the caller is not told whether the full
  // time passed or the wait ended early.
  vclock().wait_until(lock, caller.get(), now() + static_cast<Micros>(us), WaitKind::Sleep);
}

// Copies the scenario's value, or else the default, and returns its length without the NUL. The
// buffer needs kPropertyValueMax bytes: a value of just that many characters loses its last one. A
// property set to an empty text still wins over the default.
int platform_property_get(const char* key, char* value, const char* default_value) {
  if (value == nullptr) return 0;
  Lock lock(vclock().mutex());
  State& s = state();
  ensure_initialised(s);
  const char* src = default_value != nullptr ? default_value : "";
  if (key != nullptr) {
    const auto it = s.scenario.properties.find(key);
    if (it != s.scenario.properties.end()) src = it->second.c_str();
  }
  size_t n = std::strlen(src);
  if (n > static_cast<size_t>(kPropertyValueMax) - 1) n = static_cast<size_t>(kPropertyValueMax) - 1;
  std::memcpy(value, src, n);
  value[n] = '\0';
  trace("property %s \"%s\"", key != nullptr ? key : "(null)", value);
  return static_cast<int>(n);
}

bool platform_read_line(std::string* line) {
  if (line == nullptr) return false;
  line->clear();
  Lock lock(vclock().mutex());
  State& s = state();
  ensure_initialised(s);
  if (s.scenario.console) {
    bool ok = true;
    // The lock is held from character to character and let go only inside the wait for a line's
    // time. False means that no line could be read.
    if (!read_line_from([&] { return scripted_char(lock, s, &ok); }, line)) return false;
    trace("console-line \"%s\"", line->c_str());
    return true;
  }
  return external_read(lock, [line] { return read_line_from([] { return std::getchar(); }, line); });
}

int platform_read_char() {
  Lock lock(vclock().mutex());
  State& s = state();
  ensure_initialised(s);
  if (s.scenario.console) {
    bool ok = true;
    const int c = scripted_char(lock, s, &ok);
    trace("console-char %d", c);
    return c;
  }
  return external_read(lock, [] { return std::getchar(); });
}

// Returns an error number, as pthread_create does, and not -1 with errno. The clock's record is
// added before the thread exists, so the clock knows of it before it runs its first step.
int platform_thread_create(pthread_t* thread, void* (*fn)(void*), void* arg) {
  if (thread == nullptr || fn == nullptr) return EINVAL;
  Lock lock(vclock().mutex());
  State& s = state();
  ensure_initialised(s);
  ClockThread* t = vclock().add_thread(/*temporary=*/false);
  auto* start = new StartArgs{fn, arg, t, s.generation};
  const int rc = ::pthread_create(thread, nullptr, thread_start, start);
  if (rc != 0) {
    delete start;
    // Without this the clock would keep the record of a thread that never came to be, and
    // install_scenario would refuse from then on.
    vclock().release(lock, t);
    return rc;
  }
  t->handle = *thread;
  t->handleKnown = true;
  trace("thread-start %llu", static_cast<unsigned long long>(t->serial));
  return 0;
}

// Waits on the clock first, so that scenario time can go on for the others, and only then joins
// the real thread. The lock is given up before that join, because an ending thread takes it in
// thread_start.
int platform_thread_join(pthread_t thread) {
  {
    Lock lock(vclock().mutex());
    State& s = state();
    ensure_initialised(s);
    Caller caller(lock);
    ClockThread* target = vclock().find(thread);
    trace("join %llu", static_cast<unsigned long long>(target != nullptr ? target->serial : 0));
    vclock().wait_join(lock, caller.get(), target);
  }
  // The thread has left the clock; what remains of it ends at once.
  return ::pthread_join(thread, nullptr);
}

namespace vphone {

bool install_scenario(const Scenario& scenario, const InstallOptions& options, std::string* error) {
  Lock lock(vclock().mutex());
  // A running thread may hold a clock record and be in the middle of a wait, neither of which
  // would survive the clock's reset in prepare.
  if (vclock().has_threads()) {
    *error = "threads of the previous run are still running";
    return false;
  }
  return prepare(state(), scenario, options, error);
}

// Returns false and changes nothing while threads remain. Otherwise open descriptors go stale, and
// the next call that needs an install sets up the default scenario.
bool reset_backend() {
  Lock lock(vclock().mutex());
  if (vclock().has_threads()) return false;
  State& s = state();
  remove_root(s);
  ++s.generation;
  s.initialised = false;
  return true;
}

void remove_temporary_root() {
  Lock lock(vclock().mutex());
  remove_root(state());
}

// The reference outlives the lock and leads into State, so a later install changes what it shows.
const Scenario& installed_scenario() {
  Lock lock(vclock().mutex());
  ensure_initialised(state());
  return state().scenario;
}

std::string root_folder() {
  Lock lock(vclock().mutex());
  ensure_initialised(state());
  return state().root;
}

double scenario_seconds() {
  Lock lock(vclock().mutex());
  return now_s();
}

bool scenario_ended() {
  Lock lock(vclock().mutex());
  return vclock().ended();
}

// A copy of the run's results taken in one hold of the lock, so that the figures belong together
// and the caller can read them while the run goes on.
RunSnapshot run_snapshot() {
  Lock lock(vclock().mutex());
  State& s = state();
  ensure_initialised(s);
  RunSnapshot r;
  r.now = now();
  r.ended = vclock().ended();
  r.combo = s.combo;
  r.reports = s.reports;
  r.openIntervals = s.openIntervals;
  // A client still there gets an interval ending now, in the copy only: opened at 2 s and asked at
  // 5 s, it shows as 2000000 to 5000000.
  if (s.openSince) r.openIntervals.emplace_back(*s.openSince, now());
  r.dacSearches = s.dacSearches;
  r.chip = s.chip;
  r.root = s.root;
  return r;
}

ChipState chip_state() {
  Lock lock(vclock().mutex());
  return state().chip;
}

int16_t accel_delay_value() {
  Lock lock(vclock().mutex());
  return state().accelDelay;
}

// Adds a key event due at once. The search starts at nextEvent, so events already read are not
// touched: at 5 s, with events waiting for 3, 5 and 8 s, the new one goes between the last two.
void queue_input_event(uint16_t type, uint16_t code, int32_t value) {
  Lock lock(vclock().mutex());
  State& s = state();
  ensure_initialised(s);
  const PendingEvent e{now(), type, code, value};
  // After every event already due, before those still to come.
  auto pos = std::upper_bound(s.events.begin() + static_cast<std::ptrdiff_t>(s.nextEvent), s.events.end(), e,
                              [](const PendingEvent& a, const PendingEvent& b) { return a.time < b.time; });
  s.events.insert(pos, e);
  trace("queue-key %u %u %d", type, code, value);
}

void set_end_handler(std::function<void()> handler) {
  Lock lock(vclock().mutex());
  vclock().set_end_handler(std::move(handler));
}

void set_report_sink(std::function<void(const RecordedReport&)> sink) {
  Lock lock(vclock().mutex());
  state().reportSink = std::move(sink);
}

void set_trace_sink(std::function<void(const std::string&)> sink) {
  Lock lock(vclock().mutex());
  state().traceSink = std::move(sink);
}

void set_advance_hook(std::function<void(Micros, Micros)> hook) {
  Lock lock(vclock().mutex());
  vclock().set_advance_hook(std::move(hook));
}

// Makes the calling thread a daemon thread without starting a new one. Its record is kept in a
// thread-local slot, so the object has to be destroyed on the thread that made it.
DaemonThread::DaemonThread() {
  Lock lock(vclock().mutex());
  State& s = state();
  ensure_initialised(s);
  ClockThread* t = vclock().add_thread(/*temporary=*/false);
  t->handle = pthread_self();
  t->handleKnown = true;
  tlsThread = {t, s.generation};
  trace("daemon-thread %llu", static_cast<unsigned long long>(t->serial));
}

DaemonThread::~DaemonThread() {
  Lock lock(vclock().mutex());
  // After a later install or reset the record is no longer this run's, so only the slot is
  // cleared.
  if (tlsThread.thread != nullptr && tlsThread.generation == state().generation) {
    vclock().release(lock, tlsThread.thread);
  }
  tlsThread = {};
}

}  // namespace vphone
