// The one seam between the daemon and the outside world.
//
// Everything the daemon does to devices, files, time, system properties,
// console input and threads goes through these functions. Two backends
// implement them, chosen at link time: the Linux backend (platform/linux/, plain
// system calls, linked into orientd) and the virtual phone (vphone/, linked into
// orientd-vphone). Logging is not behind the seam: it is liblog's
// __android_log_print in both builds.
//
// Return values follow the system calls they stand for: -1 with errno set on
// failure.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- devices and files
// open(2) / close(2) / read(2) / write(2) / ioctl(2) / fsync(2) / stat(2) /
// lstat(2) / fstat(2) / fchmod(2) / rename(2) / unlink(2) / flock(2) on a
// device path ("/dev/compass_dev", "/dev/accel", "/dev/input/event0") or a file
// path.
int platform_open(const char* path, int flags, mode_t mode = 0);
int platform_close(int fd);
ssize_t platform_read(int fd, void* buf, size_t n);
ssize_t platform_write(int fd, const void* buf, size_t n);
// platform_ioctl makes a request of platform/driver_codes.h's
// repeated_on_interrupt again while the driver answers EINTR.
int platform_ioctl(int fd, unsigned long request, void* arg);
int platform_fsync(int fd);
int platform_stat(const char* path, struct stat* st);
int platform_lstat(const char* path, struct stat* st);
int platform_fstat(int fd, struct stat* st);
int platform_fchmod(int fd, mode_t mode);
int platform_rename(const char* from, const char* to);
int platform_unlink(const char* path);
// flock(2): operation LOCK_EX, LOCK_SH or LOCK_UN, with LOCK_NB for a lock
// that is refused (EWOULDBLOCK) rather than waited for. The lock belongs to the
// open file, so two opens of one file contend even within one process; the
// kernel releases it when the last descriptor of that open goes, also when the
// process is killed.
int platform_flock(int fd, int operation);
// pipe2(2) with O_CLOEXEC: fds[0] the read end, fds[1] the write end.
int platform_pipe(int fds[2]);

// The fixed file paths. On a phone they are "/proc/app_info",
// "/data/misc/magd_set.txt", the first of its temporary names
// "/data/misc/magd_set.txt.tmp" (settings/settings_file.h has all four) and the
// lock file of the process that owns the devices and the settings file,
// "/data/misc/magd_set.txt.lock"; the virtual phone places them under its root
// folder.
enum class FixedPath { AppInfo, Settings, SettingsTemp, SettingsLock };
const char* platform_path(FixedPath which);

// ---------------------------------------------------------------- time
// Sleeps us microseconds (of scenario time on the virtual phone). A signal's
// handler runs during the sleep but does not cut it short.
void platform_usleep(uint32_t us);

// ---------------------------------------------------------------- system properties
inline constexpr int kPropertyValueMax = 92;
// Copies the property's value (or default_value when it has none) into value,
// at most kPropertyValueMax bytes with the terminating NUL; returns its length.
// On a phone this is libcutils' property_get; a host build without the property
// service answers the default.
int platform_property_get(const char* key, char* value, const char* default_value);

// ---------------------------------------------------------------- console input
// Reads one character of standard input; EOF at end of input. The console
// reads its lines through it, keeping only what it needs of each.
int platform_read_char();

// ---------------------------------------------------------------- threads
// pthread_create with default attributes / pthread_join. The virtual phone's
// clock needs to know every thread of the daemon, so threads start here.
int platform_thread_create(pthread_t* thread, void* (*fn)(void*), void* arg);
int platform_thread_join(pthread_t thread);

// ---------------------------------------------------------------- signals and the process
// sigaction(2) for sig: handler is a function, SIG_IGN or SIG_DFL. Installed
// without SA_RESTART and with an empty sa_mask, so that a blocking call the
// signal interrupts fails with EINTR instead of going on.
int platform_signal(int sig, void (*handler)(int));
// Whether sig's action is SIG_IGN (sigaction(2) asked, nothing changed): an
// action inherited through exec.
bool platform_signal_ignored(int sig);
// pthread_sigmask(3) of the calling thread. A thread starts with the mask of
// the thread that created it.
int platform_signal_mask(int how, const sigset_t* set, sigset_t* old);
// pthread_kill(3): sig to one thread of the process.
int platform_thread_kill(pthread_t thread, int sig);
// getpid(2).
pid_t platform_getpid();
// Whether a process with this pid is alive (kill(pid, 0) finds it, also one of
// another user).
bool platform_process_alive(pid_t pid);
// Whether this process is the service that init started: the init file gives
// the service the environment variable ORIENTD_SERVICE=1, which no other start
// has. (A parent of process 1 tells nothing: "setsid orientd", "nohup orientd &"
// and "adb shell 'orientd &'" leave their daemon to init too.)
bool platform_started_by_init();
