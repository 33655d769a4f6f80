// The phone's drivers behind the seam, one file each beside its chip model:
//   compass_driver.cpp  "/dev/compass_dev": activations, the MZ3107 (chip.cpp) or
//                       the combined chip's registers (combo.cpp), reports
//   accel_driver.cpp    "/dev/accel": name, readings (accel.cpp), delay, active flag
//   input_device.cpp    "/dev/input/event0": key events
//   console_input.cpp   standard input, scripted or real
//   files.cpp           the board file, the settings folder, every other path
//   pipes.cpp           pipes made with platform_pipe
//   signals.cpp         signal handlers, masks and delivery; the timed faults
//   threads.cpp         the daemon's threads, known to the clock
// install.cpp prepares a run: its root folder and every driver fresh.
// seam.cpp holds the platform_* functions, which only dispatch to these. Every
// function here is called with the lock held (lock, where given, is it).
#pragma once

#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "vphone/phone/run_state.h"

namespace vphone::internal {

// ---------------------------------------------------------------- the install (install.cpp)
// A new run: the root prepared (a temporary one when options.root is empty),
// the scenario's files written, every device fresh, the clock at 0.
bool prepare(State& s, const Scenario& scenario, const InstallOptions& options, std::string* error);
// Removes a temporary root (a kept one stays).
void remove_root(State& s);

// The state, with the empty scenario installed if none is (call with the lock).
State& ready_state();

// ---------------------------------------------------------------- devices
// A device's open: refused for a missing or vanished device, else a descriptor
// of its own (a "/dev/null" held open, so numbering behaves as on a phone).
int device_open(State& s, Device device, const char* path, int flags);
// Forgets a device descriptor (before its number can be handed out again).
void device_forget(State& s, int fd);
// The device descriptor fd, or null for a host descriptor.
const OpenDevice* device_at(const State& s, int fd);
OpenDevice* device_at(State& s, int fd);
// A character device's status.
void device_stat(struct stat* st);
// Read, write and request on a device descriptor d (number fd): ENODEV for one
// of an earlier install, EBADF where its open flags do not allow the access,
// the scenario's faults, then the device's driver.
ssize_t device_read(Lock& lock, State& s, int fd, const OpenDevice& d, void* buf, size_t n);
ssize_t device_write(State& s, const OpenDevice& d, const void* buf, size_t n);  // only a pipe takes writes
int device_request(Lock& lock, State& s, const OpenDevice& d, unsigned long request, void* arg);

int compass_request(Lock& lock, State& s, const OpenDevice& d, unsigned long request, void* arg);
int accel_request(State& s, unsigned long request, void* arg);
// Reads the due events of input descriptor fd; without O_NONBLOCK it waits in
// scenario time for the next one (EINTR when the scenario ends first).
ssize_t input_read(Lock& lock, State& s, int fd, void* buf, size_t n);

// ---------------------------------------------------------------- pipes
int pipe_create(State& s, int fds[2]);
ssize_t pipe_read(Lock& lock, State& s, const OpenDevice& d, void* buf, size_t n);
ssize_t pipe_write(State& s, const OpenDevice& d, const void* buf, size_t n);
// One end of a pipe goes (its descriptor is being closed).
void pipe_end_closed(State& s, const OpenDevice& d);

// ---------------------------------------------------------------- console input
int console_read_char(Lock& lock, State& s);

// ---------------------------------------------------------------- files
// Paths of the phone mapped into the root folder: "/proc/app_info" and
// "/data/misc/..."; every other path is the host's own.
std::string map_path(const State& s, const char* path);
// A change below the settings folder while the scenario makes it read-only.
bool in_read_only_folder(const State& s, const std::string& mapped);
// Every call on a host path or descriptor is one file operation: it fails with
// EIO once the power has failed (a test's power cut, backend.h), and it keeps
// the durability model of the settings folder up to date. These release the
// lock for the host's own call.
int file_open(Lock& lock, State& s, const char* path, int flags, mode_t mode);
int file_close(Lock& lock, State& s, int fd);
ssize_t file_read(Lock& lock, State& s, int fd, void* buf, size_t n);
ssize_t file_write(Lock& lock, State& s, int fd, const void* buf, size_t n);
int file_fsync(Lock& lock, State& s, int fd);
int file_stat(Lock& lock, State& s, const char* path, struct stat* st, bool followLink);
int file_fstat(Lock& lock, State& s, int fd, struct stat* st);
int file_fchmod(Lock& lock, State& s, int fd, mode_t mode);
int file_rename(Lock& lock, State& s, const char* from, const char* to);
int file_unlink(Lock& lock, State& s, const char* path);
// flock(2); a lock held by another process is waited for as outside input,
// looked at every 20 ms of real time, and a signal interrupts the wait (EINTR).
int file_flock(Lock& lock, State& s, int fd, int operation);

// The durability model from the settings folder as it stands: every regular
// file in it counts as durable (a new run, or the phone after a power cut).
// Also forgets any power cut asked for.
void durability_reset(State& s);
// The power fails now: the settings folder is left as the durability model
// says (files.cpp), and every file operation fails until durability_reset.
void power_cut(State& s);

// ---------------------------------------------------------------- signals
// The model of the daemon's signals: a handler table, a mask per daemon
// thread (a new thread takes its creator's), delivery to a thread or to the
// process (the first thread that does not block the signal, as the kernel
// picks one), and handlers that run on the thread the signal went to, when it
// leaves a seam call (a wait the signal interrupted, or any call after the
// signal came while it ran). SIGPIPE is the process's own: its handler is
// installed for real (the daemon's standard output is real).
int signal_install(State& s, int sig, void (*handler)(int));
int signal_mask(State& s, int how, const sigset_t* set, sigset_t* old);
int signal_thread_kill(Lock& lock, State& s, pthread_t thread, int sig);
// Delivers sig to the process. interrupt false: the signal comes as if the
// thread it goes to were running, just before it enters its next wait: the
// wait it is in goes on, and the handler runs as the thread enters the next
// one (enter_wait), which it then waits in all the same.
void signal_process(Lock& lock, State& s, int sig, bool interrupt = true);
// Runs the handlers due on the calling thread; call without the lock. errno
// is kept.
void run_signal_handlers();
// Whether a signal's handler ran on the calling thread since it last asked;
// asking clears it.
bool take_handled_since_request();
// On entering a wait (with the lock, which it releases for a while): the
// handlers of signals deferred to this moment run.
void enter_wait(Lock& lock, ClockThread* t);
// A fresh install: no signal pending anywhere.
void reset_signal_state();
// Runs the due handlers on entry to a seam call and again as it returns (it
// must be declared before the call's lock, so that it outlives it).
class SignalPoint {
 public:
  SignalPoint() { run_signal_handlers(); }
  ~SignalPoint() { run_signal_handlers(); }
  SignalPoint(const SignalPoint&) = delete;
  SignalPoint& operator=(const SignalPoint&) = delete;
};
// How a wait in the clock ended: woken at its time (or by another thread),
// the scenario ended, or a signal interrupted it (the thread's interrupted mark
// is consumed; the signal's handler runs when the seam call returns).
enum class WaitEnd { Woken, Ended, Interrupted };
WaitEnd wait_in_clock(Lock& lock, ClockThread* t, Micros wake, WaitKind kind);
// The faults of the scenario that happen at a time, in time order.
std::vector<TimedFault> timed_faults(const FaultConfig& faults);
// The clock's event source: the time of the next one, and firing those due.
Micros next_timed_fault();
void fire_timed_faults(Lock& lock);

// ---------------------------------------------------------------- threads
int thread_create(Lock& lock, State& s, pthread_t* thread, void* (*fn)(void*), void* arg);
// Waits in the clock until the thread has ended (the caller then joins it).
void thread_wait_end(Lock& lock, pthread_t thread);

}  // namespace vphone::internal
