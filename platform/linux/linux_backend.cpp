// The seam on a real phone: each function is the system call it stands for.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if ORIENTD_PROPERTY_SERVICE
#include <cutils/properties.h>
#endif

#include "platform/driver_codes.h"
#include "platform/platform.h"

int platform_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int platform_close(int fd) { return ::close(fd); }
ssize_t platform_read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
ssize_t platform_write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
int platform_ioctl(int fd, unsigned long request, void* arg) {
  for (;;) {
    const int r = ::ioctl(fd, request, arg);
    if (r >= 0 || errno != EINTR || !repeated_on_interrupt(request)) return r;
  }
}
int platform_fsync(int fd) { return ::fsync(fd); }
int platform_stat(const char* path, struct stat* st) { return ::stat(path, st); }
int platform_lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int platform_fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int platform_fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int platform_rename(const char* from, const char* to) { return std::rename(from, to); }
int platform_unlink(const char* path) { return ::unlink(path); }
int platform_flock(int fd, int operation) { return ::flock(fd, operation); }
int platform_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }

// The settings folder /data/misc is fixed by the files phones already store,
// and only a system-side process may write there on a Treble device (the
// daemon is /system_ext/bin/orientd). A tree that builds the daemon for the
// vendor partition moves the settings paths here to a folder under
// /data/vendor, with the rest that README.md ("On a phone") lists.
const char* platform_path(FixedPath which) {
  switch (which) {
    case FixedPath::AppInfo:
      return "/proc/app_info";
    case FixedPath::Settings:
      return "/data/misc/magd_set.txt";
    case FixedPath::SettingsTemp:
      return "/data/misc/magd_set.txt.tmp";
    case FixedPath::SettingsLock:
      return "/data/misc/magd_set.txt.lock";
  }
  return "";
}

void platform_usleep(uint32_t us) {
  // nanosleep leaves what is left of an interrupted sleep in its second
  // argument: the sleep goes on from there.
  timespec left{static_cast<time_t>(us / 1000000u), static_cast<long>(us % 1000000u) * 1000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

#if ORIENTD_PROPERTY_SERVICE
// property_get writes up to PROPERTY_VALUE_MAX bytes, its NUL included.
static_assert(kPropertyValueMax >= PROPERTY_VALUE_MAX, "the seam's value buffer holds every property value");

// The phone's property service, through libcutils.
int platform_property_get(const char* key, char* value, const char* default_value) {
  if (value == nullptr) return 0;
  return ::property_get(key, value, default_value);
}
#else
// A host has no property service (Debian's libcutils declares property_get
// but does not define it): every property answers its default.
int platform_property_get(const char*, char* value, const char* default_value) {
  if (value == nullptr) return 0;
  const char* src = default_value != nullptr ? default_value : "";
  size_t n = std::strlen(src);
  if (n > static_cast<size_t>(kPropertyValueMax) - 1) n = static_cast<size_t>(kPropertyValueMax) - 1;
  std::memcpy(value, src, n);
  value[n] = '\0';
  return static_cast<int>(n);
}
#endif

int platform_read_char() { return std::getchar(); }

int platform_thread_create(pthread_t* thread, void* (*fn)(void*), void* arg) {
  return ::pthread_create(thread, nullptr, fn, arg);
}

int platform_thread_join(pthread_t thread) { return ::pthread_join(thread, nullptr); }

int platform_signal(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: an interrupted wait fails with EINTR
  return ::sigaction(sig, &action, nullptr);
}

bool platform_signal_ignored(int sig) {
  struct sigaction action {};
  return ::sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

int platform_signal_mask(int how, const sigset_t* set, sigset_t* old) {
  const int error = ::pthread_sigmask(how, set, old);
  if (error == 0) return 0;
  errno = error;
  return -1;
}

int platform_thread_kill(pthread_t thread, int sig) {
  const int error = ::pthread_kill(thread, sig);
  if (error == 0) return 0;
  errno = error;
  return -1;
}

pid_t platform_getpid() { return ::getpid(); }

bool platform_process_alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

bool platform_started_by_init() {
  const char* marker = std::getenv("ORIENTD_SERVICE");
  return marker != nullptr && std::strcmp(marker, "1") == 0;
}
