// One process at a time owns the devices and the settings file: the service
// that init starts, a daemon started by hand, or the bench console. Each of
// them saves every calibration key from its own memory, so two at once would
// overwrite each other's calibration.
//
// The owner holds an exclusive flock(2) on the lock file beside the settings
// file, "/data/misc/magd_set.txt.lock", from its start to its end. flock
// belongs to the open file, so the kernel releases it when the owner ends,
// however it ends (SIGKILL and a crash included), and a lock left by a dead
// process cannot exist. The file is never removed: a process that unlinked it
// could leave the next one locking a new file under the same name while the
// owner still holds the old one. A lock file of its own rather than the
// settings file or its folder: the settings file is replaced by a rename at
// every save (a lock on it would stay with the old file), and the folder is
// shared with other system files.
//
// The owner writes who it is into the file ("PID ROLE", one fixed-width
// line), so that the process that finds the lock held can say who holds it.
#pragma once

#include <sys/types.h>

enum class OwnerRole {
  Service,  // started by init: waits while the lock is held
  Daemon,   // the daemon started by hand: ends at once while the lock is held
  Console,  // the bench console ("-s"): the same
};

// Who holds the lock, as its file says.
struct LockHolder {
  bool known = false;  // the file named a pid and a role
  pid_t pid = 0;
  OwnerRole role = OwnerRole::Daemon;
};

enum class LockOutcome {
  Owned,     // this process holds the lock
  Unlocked,  // the lock file cannot be opened: the process goes on without it (logged)
  Held,      // another process holds it (a process started by hand does not wait)
  Ended,     // the service was asked to end (a signal) while it waited
};

// Takes the lock for role: at once, or, for the service, once the holder has
// let go (logging once that it waits and who holds it); a signal that asks the
// process to end stops the wait. On Held, *holder says who holds it.
LockOutcome take_owner_lock(OwnerRole role, LockHolder* holder);
// Lets go of the lock (closes its file).
void release_owner_lock();

// "the orientd service", "an orientd started by hand", "the bench console".
const char* owner_role_text(OwnerRole role);
// The record of the lock file ("1234 console" padded) and its reading.
inline constexpr int kLockRecordSize = 32;
void format_lock_record(pid_t pid, OwnerRole role, char out[kLockRecordSize]);
LockHolder parse_lock_record(const char* text, int length);
