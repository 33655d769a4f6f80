// The seam of platform/platform.h on the virtual phone: each function takes the
// lock and hands the call to the driver or file layer it concerns (drivers.h).
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/driver_codes.h"
#include "platform/platform.h"
#include "vphone/phone/drivers.h"

using namespace vphone;
using namespace vphone::internal;

// ready_state makes a default install if none exists yet, so a program may open a path without any
// setup. Calls that only take a descriptor use state() instead.
int platform_open(const char* path, int flags, mode_t mode) {
  if (path == nullptr) return fail(EFAULT);
  // Declared before the lock, here and in the functions below, so that it is destroyed after the
  // lock has been released. Swapping the two would run its destructor with the lock held.
  SignalPoint point;
  Lock lock(vclock().mutex());
  State& s = ready_state();
  if (const std::optional<Device> device = device_of(path)) return device_open(s, *device, path, flags);
  return file_open(lock, s, path, flags, mode);
}

int platform_close(int fd) {
  SignalPoint point;
  Lock lock(vclock().mutex());
  State& s = state();
  if (device_at(s, fd) != nullptr) {
    // The table entry goes first, and both steps happen under the lock: once the host closes the
    // number it can hand it out again, and a leftover entry would make the new file look like this
    // device.
    device_forget(s, fd);
    return ::close(fd);
  }
  return file_close(lock, s, fd);
}

ssize_t platform_read(int fd, void* buf, size_t n) {
  SignalPoint point;
  Lock lock(vclock().mutex());
  State& s = state();
  // d points into the descriptor table, and a read that waits releases the lock, so another thread
  // may close the descriptor meanwhile. The number is passed too, so that a driver can look the
  // entry up again, as input_read does.
  if (const OpenDevice* d = device_at(s, fd)) return device_read(lock, s, fd, *d, buf, n);
  return file_read(lock, s, fd, buf, n);
}

ssize_t platform_write(int fd, const void* buf, size_t n) {
  SignalPoint point;
  Lock lock(vclock().mutex());
  State& s = state();
  if (const OpenDevice* d = device_at(s, fd)) return device_write(s, *d, buf, n);
  return file_write(lock, s, fd, buf, n);
}

// Each round takes the lock and looks the descriptor up afresh, since it may have been closed
// between two tries. Only EINTR on a request that repeated_on_interrupt accepts leads to another
// round; success, other errors and other requests return at once.
int platform_ioctl(int fd, unsigned long request, void* arg) {
  for (;;) {
    int r = 0;
    {
      SignalPoint point;
      Lock lock(vclock().mutex());
      State& s = state();
      if (const OpenDevice* d = device_at(s, fd)) {
        r = device_request(lock, s, *d, request, arg);
      } else {
        // A host descriptor's ioctl may block in real time, which must not stop the model's other
        // threads.
        lock.unlock();
        r = ::ioctl(fd, request, arg);
      }
    }
    // As the phone's backend: a transfer that a signal interrupted is made again.
    if (r >= 0 || errno != EINTR || !repeated_on_interrupt(request)) return r;
  }
}

int platform_fsync(int fd) {
  SignalPoint point;
  Lock lock(vclock().mutex());
  State& s = state();
  // As Linux answers for a special file that does not support synchronisation.
  if (device_at(s, fd) != nullptr) return fail(EINVAL);
  return file_fsync(lock, s, fd);
}

namespace {

// Takes the lock itself, so callers must not hold it. For a device, the missing fault is checked
// before the folder fault and wins if both are set. followLink matters to ordinary files only.
int stat_path(const char* path, struct stat* st, bool followLink) {
  if (path == nullptr || st == nullptr) return fail(EFAULT);
  Lock lock(vclock().mutex());
  State& s = ready_state();
  if (const std::optional<Device> device = device_of(path)) {
    if (device_missing(s, *device)) return fail(ENOENT);
    device_stat(st);
    // Replaces only the type and permissions; the other fields stay as device_stat filled them.
    if (device_is_folder(s, *device)) st->st_mode = S_IFDIR | 0755;
    return 0;
  }
  return file_stat(lock, s, path, st, followLink);
}

}  // namespace

int platform_stat(const char* path, struct stat* st) { return stat_path(path, st, /*followLink=*/true); }

int platform_lstat(const char* path, struct stat* st) { return stat_path(path, st, /*followLink=*/false); }

// Looks at the descriptor alone: a fault that hides the device's path or puts a folder there does
// not change the answer for one already open.
int platform_fstat(int fd, struct stat* st) {
  if (st == nullptr) return fail(EFAULT);
  Lock lock(vclock().mutex());
  State& s = state();
  if (device_at(s, fd) != nullptr) {
    device_stat(st);
    return 0;
  }
  return file_fstat(lock, s, fd, st);
}

int platform_fchmod(int fd, mode_t mode) {
  SignalPoint point;
  Lock lock(vclock().mutex());
  State& s = state();
  if (device_at(s, fd) != nullptr) return fail(EINVAL);
  return file_fchmod(lock, s, fd, mode);
}

// Neither name is compared with the device paths; both go to the file layer as they are.
int platform_rename(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return fail(EFAULT);
  Lock lock(vclock().mutex());
  return file_rename(lock, ready_state(), from, to);
}

int platform_unlink(const char* path) {
  if (path == nullptr) return fail(EFAULT);
  Lock lock(vclock().mutex());
  return file_unlink(lock, ready_state(), path);
}

int platform_flock(int fd, int operation) {
  SignalPoint point;
  Lock lock(vclock().mutex());
  State& s = state();
  // The model's devices all stand on the host's /dev/null: a lock there would
  // contend with every other device and every other run.
  if (device_at(s, fd) != nullptr) return fail(EINVAL);
  return file_flock(lock, s, fd, operation);
}

int platform_pipe(int fds[2]) {
  if (fds == nullptr) return fail(EFAULT);
  SignalPoint point;
  Lock lock(vclock().mutex());
  return pipe_create(ready_state(), fds);
}

// The pointer leads into the run state's own strings: the caller must not free it, and the next
// install, which assigns those strings anew, may invalidate it.
const char* platform_path(FixedPath which) {
  Lock lock(vclock().mutex());
  const State& s = ready_state();
  switch (which) {
    case FixedPath::AppInfo:
      return s.appInfoPath.c_str();
    case FixedPath::Settings:
      return s.settingsPath.c_str();
    case FixedPath::SettingsTemp:
      return s.settingsTempPath.c_str();
    case FixedPath::SettingsLock:
      return s.settingsLockPath.c_str();
  }
  return "";
}

void platform_usleep(uint32_t us) {
  SignalPoint point;
  Lock lock(vclock().mutex());
  // Called for its effect: the install resets the clock, so it has to come before the caller's
  // record and the wake time are taken from it.
  ready_state();
  Caller caller(lock);
  trace("sleep %u", us);
  // Fixed once, before the loop, so that interruptions do not lengthen the sleep: 100000 us begun
  // at 2.0 s end at 2.1 s even if a handler runs at 2.05 s.
  const Micros wake = now() + static_cast<Micros>(us);
  // A signal's handler runs at once; the sleep then goes on to its end.
  while (wait_in_clock(lock, caller.get(), wake, WaitKind::Sleep) == WaitEnd::Interrupted) {
    // A handler may call platform functions, which take this same lock.
    lock.unlock();
    run_signal_handlers();
    lock.lock();
  }
}

// The scenario's value wins over the default, even when it is empty; a null key gets the default,
// and a null default counts as empty. value needs room for kPropertyValueMax bytes, as a longer
// text is cut to one less plus the terminator. Returns the length copied.
int platform_property_get(const char* key, char* value, const char* default_value) {
  if (value == nullptr) return 0;
  Lock lock(vclock().mutex());
  const State& s = ready_state();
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

int platform_read_char() {
  SignalPoint point;
  Lock lock(vclock().mutex());
  return console_read_char(lock, ready_state());
}

int platform_thread_create(pthread_t* thread, void* (*fn)(void*), void* arg) {
  // Returns the error number itself and leaves errno alone, as pthread_create does.
  if (thread == nullptr || fn == nullptr) return EINVAL;
  Lock lock(vclock().mutex());
  return thread_create(lock, ready_state(), thread, fn, arg);
}

// Waits first in scenario time, through the clock, and joins the host thread only after the lock
// is released, since a real join under it would block every other thread that needs the lock.
int platform_thread_join(pthread_t thread) {
  SignalPoint point;
  {
    Lock lock(vclock().mutex());
    ready_state();
    thread_wait_end(lock, thread);
  }
  // The thread has left the clock; what remains of it ends at once.
  return ::pthread_join(thread, nullptr);
}

int platform_signal(int sig, void (*handler)(int)) {
  SignalPoint point;
  Lock lock(vclock().mutex());
  return signal_install(ready_state(), sig, handler);
}

// Reads the model's table, not the host's signal settings. A signal without an entry has its
// default action and so does not count as ignored.
bool platform_signal_ignored(int sig) {
  Lock lock(vclock().mutex());
  const State& s = ready_state();
  const auto it = s.signalHandlers.find(sig);
  return it != s.signalHandlers.end() && it->second == SIG_IGN;
}

int platform_signal_mask(int how, const sigset_t* set, sigset_t* old) {
  SignalPoint point;
  Lock lock(vclock().mutex());
  return signal_mask(ready_state(), how, set, old);
}

int platform_thread_kill(pthread_t thread, int sig) {
  SignalPoint point;
  Lock lock(vclock().mutex());
  return signal_thread_kill(lock, ready_state(), thread, sig);
}

// The host's real process id, so that platform_process_alive can check it from another run.
pid_t platform_getpid() { return ::getpid(); }

// The lock file's holders are real processes of the host (runs that share a root).
bool platform_process_alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

bool platform_started_by_init() {
  Lock lock(vclock().mutex());
  return ready_state().scenario.startedByInit;
}
