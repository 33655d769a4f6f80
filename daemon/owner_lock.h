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
// line), so that the process that finds the lock held can say who holds it;
// a record whose pid is no longer alive names nobody ("another process").
//
// The lock never fails open for a process a person started: a console or a
// daemon started by hand that cannot open or lock the file ends with
// kExitNoLock (daemon/entry.h); only the service goes on without it (logged).
// A lock file is created with O_CREAT|O_EXCL and given 0644 with fchmod, so
// that no umask narrows it; an existing one is opened as it is.
//
// The lock file can be removed or replaced under its owner (a technician's
// "rm /data/misc/magd_set.txt*", a restore from a backup): the next process
// would then lock a new file and both would save. So before each save (the
// settings' save check, settings/calibration.h) the owner checks that the path
// still names the file it holds (device and inode). When it does not, a
// console or a daemon started by hand saves nothing more and ends with
// kExitOwnedElsewhere; the service opens the path again (creating the file)
// and tries the lock without waiting: while another process holds it, the
// service skips its saves; once it holds it again, the file's calibration
// replaces what it learned since its last save, and the save goes on.
#pragma once

#include <sys/types.h>

#include <string>

#include "settings/calibration.h"

// Exit status when another process owns the devices and the settings file
// (a console, or a daemon started by hand, finding the owner lock held).
// Also a console or a daemon started by hand whose lock file was removed or
// replaced while it ran (another process may own them now).
inline constexpr int kExitOwnedElsewhere = 5;
// Exit status when a console or a daemon started by hand cannot take the
// one-owner lock at all (its file cannot be opened or locked).
inline constexpr int kExitNoLock = 6;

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
  Unlocked,  // the lock file cannot be opened or locked (*why says why): only the service goes on (logged)
  Held,      // another process holds it (a process started by hand does not wait)
  Ended,     // the service was asked to end (a signal) while it waited
};

// Takes the lock for role: at once, or, for the service, once the holder has
// let go (logging once that it waits and who holds it); a signal that asks the
// process to end stops the wait. On Held, *holder says who holds it; on
// Unlocked, *why gives the reason (for example "Too many levels of symbolic
// links"). Installs owner_save_check as the settings' save check.
LockOutcome take_owner_lock(OwnerRole role, LockHolder* holder, std::string* why = nullptr);
// Lets go of the lock (closes its file) and removes the save check.
void release_owner_lock();

// The check before each save (see above): Go while the path names the file
// this process holds (or it has none and cannot take one: the service going on
// without it); Reload once the service holds the lock again after it lost it;
// Skip while another process holds it (the service); Lost for a console or a
// daemon started by hand whose lock file was removed or replaced. Logs each
// change once.
SaveClearance owner_save_check();
// Whether a console or a daemon started by hand found its lock taken away (it
// then ends with kExitOwnedElsewhere).
bool owner_lock_lost();
// The daemon started by hand that found its lock taken away: says so on
// standard error and in the log; kExitOwnedElsewhere.
int end_on_lost_lock();

// "the orientd service", "an orientd started by hand", "the bench console".
const char* owner_role_text(OwnerRole role);
// The record of the lock file ("1234 console" padded) and its reading.
inline constexpr int kLockRecordSize = 32;
void format_lock_record(pid_t pid, OwnerRole role, char out[kLockRecordSize]);
LockHolder parse_lock_record(const char* text, int length);
