// The phone's drivers behind the seam, one file each beside its chip model:
//   compass_driver.cpp  "/dev/compass_dev": activations, the MZ3107 (chip.cpp) or
//                       the combined chip's registers (combo.cpp), reports
//   accel_driver.cpp    "/dev/accel": name, readings (accel.cpp), delay, active flag
//   input_device.cpp    "/dev/input/event0": key events
//   console_input.cpp   standard input, scripted or real
//   files.cpp           the board file, the settings folder, every other path
//   threads.cpp         the daemon's threads, known to the clock
// seam.cpp holds the platform_* functions, which only dispatch to these. Every
// function here is called with the lock held (lock, where given, is it).
#pragma once

#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "vphone/run_state.h"

namespace vphone::internal {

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
ssize_t device_write(const State& s, const OpenDevice& d);  // no device takes writes
int device_request(Lock& lock, State& s, const OpenDevice& d, unsigned long request, void* arg);

int compass_request(Lock& lock, State& s, const OpenDevice& d, unsigned long request, void* arg);
int accel_request(State& s, unsigned long request, void* arg);
// Reads the due events of input descriptor fd; without O_NONBLOCK it waits in
// scenario time for the next one (EINTR when the scenario ends first).
ssize_t input_read(Lock& lock, State& s, int fd, void* buf, size_t n);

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

// ---------------------------------------------------------------- threads
int thread_create(Lock& lock, State& s, pthread_t* thread, void* (*fn)(void*), void* arg);
// Waits in the clock until the thread has ended (the caller then joins it).
void thread_wait_end(Lock& lock, pthread_t thread);

}  // namespace vphone::internal
