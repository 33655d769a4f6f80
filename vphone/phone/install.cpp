// A run's install: its root folder (a temporary one of its own, or a kept one),
// the scenario's files in it, and every device, driver and signal fresh.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "vphone/phone/backend.h"
#include "vphone/phone/board.h"
#include "vphone/phone/drivers.h"

namespace vphone::internal {

namespace fs = std::filesystem;

namespace {

// Removes a temporary root when the process ends normally (tests); the
// runner, which ends with _exit, removes it itself.
struct RootCleanup {
  ~RootCleanup() { remove_root(state()); }
} rootCleanup;

// Writes a file of the root afresh: whatever stands at the name goes first (a
// FIFO would hold the open, a link would lead the write, and the daemon's read,
// elsewhere), then the file is created exclusively, never through a link.
bool write_file(const std::string& path, const std::string& content) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0 && done == content.size();
}

constexpr const char* kRootPrefix = "orientd-vphone-";

// The process id in a temporary root's name "orientd-vphone-PID-XXXXXX"
// (XXXXXX: mkdtemp's six letters and digits), or 0 for any other name.
pid_t root_owner(const char* name) {
  const size_t prefix = std::strlen(kRootPrefix);
  if (std::strncmp(name, kRootPrefix, prefix) != 0) return 0;
  const char* p = name + prefix;
  long long pid = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9' && p - digits < 10) pid = pid * 10 + (*p++ - '0');
  if (p == digits || *p != '-' || pid <= 0 || pid > 0x7fffffff) return 0;
  ++p;
  for (int i = 0; i < 6; ++i) {
    if (std::isalnum(static_cast<unsigned char>(p[i])) == 0) return 0;
  }
  return p[6] == '\0' ? static_cast<pid_t>(pid) : 0;
}

// Makes a temporary root named after this process and takes its lock.
bool make_temporary_root(std::string* root, int* lock) {
  std::string pattern = temporary_root_parent() + "/" + kRootPrefix + std::to_string(::getpid()) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    ::rmdir(pattern.c_str());
    errno = error;
    return false;
  }
  *root = pattern;
  *lock = fd;
  return true;
}

}  // namespace

State& ready_state() {
  State& s = state();
  if (!s.initialised) {
    std::string error;
    if (!prepare(s, Scenario{}, InstallOptions{}, &error)) {
      std::fprintf(stderr, "orientd-vphone: %s\n", error.c_str());
    }
  }
  return s;
}

void remove_root(State& s) {
  if (s.ownsRoot && !s.root.empty()) {
    std::error_code ec;
    fs::remove_all(s.root, ec);
  }
  // The lock goes with the folder, not before: while it is held no other
  // process takes the folder for a stale one.
  if (s.rootLock >= 0) ::close(s.rootLock);
  s.rootLock = -1;
  s.ownsRoot = false;
  s.root.clear();
  s.durability = Durability{};  // its folder is gone
}

bool prepare(State& s, const Scenario& scenario, const InstallOptions& options, std::string* error) {
  std::error_code ec;
  std::string root = options.root;
  bool owns = false;
  int lock = -1;
  if (root.empty()) {
    if (!make_temporary_root(&root, &lock)) {
      *error = std::string("cannot create a temporary root folder in ") + temporary_root_parent() + ": " +
               std::strerror(errno);
      return false;
    }
    owns = true;
  }
  // A root that cannot be prepared goes again, with its lock.
  const auto give_up = [&] {
    if (owns) fs::remove_all(root, ec);
    if (lock >= 0) ::close(lock);
  };
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  fs::create_directories(root + "/proc", ec);
  if (!ec) fs::create_directories(root + "/data/misc", ec);
  if (ec) {
    *error = "cannot prepare the root folder " + root + ": " + ec.message();
    give_up();
    return false;
  }
  const std::string app_info = root + "/proc/app_info";
  const std::string settings = root + "/data/misc/magd_set.txt";
  std::string failed;  // the file that could not be written
  if (scenario.device.boardFile) {
    if (!write_file(app_info, *scenario.device.boardFile)) failed = app_info;
  } else {
    fs::remove(app_info, ec);
  }
  // A settings file the root keeps (anything at the name, a link too) is the
  // daemon's to read; only an empty name gets the scenario's.
  if (failed.empty() && scenario.settings && !fs::exists(fs::symlink_status(settings, ec)) &&
      !write_file(settings, *scenario.settings)) {
    failed = settings;
  }
  if (!failed.empty()) {
    *error = "cannot write " + failed + ": " + std::strerror(errno);
    give_up();
    return false;
  }

  remove_root(s);
  s.root = root;
  s.ownsRoot = owns;
  s.rootLock = lock;
  s.appInfoPath = app_info;
  s.settingsPath = settings;
  s.settingsTempPath = settings + ".tmp";
  s.settingsLockPath = settings + ".lock";
  s.miscDir = root + "/data/misc";
  durability_reset(s);

  s.scenario = scenario;
  s.scenario.device.chip.mounting = board_file_mounting(scenario.device.boardFile);
  // The status fault is the chip's own behaviour: the chip model reads it from its config.
  s.scenario.device.chip.statusStaysZero = scenario.faults.statusStaysZero;
  s.combo = is_combo_accelerometer(scenario.device.accel.name);
  s.speed = options.speed;
  s.endTime = options.durationS ? to_micros(*options.durationS) : kNoWake;
  chip_reset(s.chip);
  s.chipRng.seed(scenario.seed);
  s.accelRng.seed(scenario.seed + 1);
  s.comboRng.seed(scenario.seed + 2);
  s.accelDelay = scenario.device.accelDelay;
  s.accelDelaySince = 0;
  s.accelRenewal = -1;
  s.comboConversion = -1;
  s.nextActivation = 0;
  s.currentActivation.reset();
  s.openSince.reset();
  s.openIntervals.clear();
  s.events.clear();
  for (const KeyEvent& k : scenario.keys) s.events.push_back({to_micros(k.time), k.type, k.code, k.value});
  s.consoleLine = 0;
  s.consoleChar = 0;
  s.keepReports = options.keepReports;
  s.reports.clear();
  s.dacSearches = 0;
  s.pipes.clear();
  s.nextPipe = 1;
  s.signalHandlers.clear();
  s.processPendingSignals = 0;
  s.timedFaults = timed_faults(scenario.faults);
  s.nextTimedFault = 0;
  s.stdinHungUp = false;
  s.stdinBuffer.clear();
  s.stdinPos = 0;
  // Descriptors still open from an earlier install stay valid numbers but
  // answer ENODEV; their owner closes them.
  ++s.generation;
  s.initialised = true;
  vclock().reset(s.endTime, options.speed);
  vclock().set_event_source(next_timed_fault, fire_timed_faults);
  reset_signal_state();
  return true;
}

}  // namespace vphone::internal

namespace vphone {

std::string temporary_root_parent() {
  const char* tmp = std::getenv("TMPDIR");
  std::string parent = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return parent;
}

int remove_stale_temporary_roots() {
  const std::string parent = temporary_root_parent();
  DIR* dir = ::opendir(parent.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir)) {
    const pid_t owner = internal::root_owner(e->d_name);
    // A process that is there (or that this one may not signal) is running.
    if (owner == 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    stale.emplace_back(e->d_name);
  }
  ::closedir(dir);
  int removed = 0;
  for (const std::string& name : stale) {
    const std::string path = parent + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // The lock is free once its owner has ended, however it ended; held, the
    // folder is in use (by a process of another pid namespace, say).
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ec;
      if (std::filesystem::remove_all(path, ec) > 0 && !ec) ++removed;
    }
    ::close(fd);
  }
  return removed;
}

}  // namespace vphone
