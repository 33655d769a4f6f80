#include "daemon/owner_lock.h"

#include <android/log.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemon/process_life.h"
#include "platform/platform.h"

namespace {

constexpr const char* kLogTag = "ORIENTD";
constexpr int kNoLock = -1;
// Mode of a lock file this process creates (set with fchmod: no umask narrows it).
constexpr mode_t kLockFileMode = 0644;

// What this process holds.
enum class Holding {
  NotTaken,  // take_owner_lock was not called (or the lock was released): no check
  Owned,     // lockFd holds the lock of the file that had the inode lockDev/lockIno
  Without,   // the service, going on without a lock it cannot open or take
  Skipping,  // the service, while another process holds the lock
  Lost,      // a console or a daemon started by hand whose lock file was removed or replaced
};

int lockFd = kNoLock;
dev_t lockDev = 0;
ino_t lockIno = 0;
Holding holding = Holding::NotTaken;
OwnerRole ownRole = OwnerRole::Daemon;

const char* role_word(OwnerRole role) {
  switch (role) {
    case OwnerRole::Service:
      return "service";
    case OwnerRole::Daemon:
      return "daemon";
    case OwnerRole::Console:
      return "console";
  }
  return "daemon";
}

// Opens the lock file read-write (for the record) or, where that is refused
// (a folder that refuses writes, a file of another user that grants reading),
// read-only: a lock can be taken on either. A new file is created exclusively
// and given its mode at once; an existing one keeps its own. Nothing but a
// regular file is a lock file: the open neither follows a link nor blocks (a
// FIFO), and what it opened is checked. -1 with *why set on failure.
int open_lock_file(const char* path, std::string* why) {
  int fd = platform_open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kLockFileMode);
  if (fd >= 0) {
    platform_fchmod(fd, kLockFileMode);
  } else {
    fd = platform_open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno != ELOOP && errno != ENOENT) {
      const int error = errno;
      fd = platform_open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) errno = error;
    }
  }
  if (fd < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (platform_fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    platform_close(fd);
    return -1;
  }
  return fd;
}

// The record, read through a descriptor of its own: the lock's descriptor
// keeps its offset at 0 for the record it writes. (A flock belongs to the
// descriptor it was taken on; closing another one of the same file leaves it.)
// A record whose pid is not alive was left by a process that has gone (its
// successor could not write its own): it names nobody.
LockHolder read_holder(const char* path) {
  const int fd = platform_open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return LockHolder{};
  char text[kLockRecordSize + 1] = {};
  const ssize_t n = platform_read(fd, text, kLockRecordSize);
  platform_close(fd);
  LockHolder holder = parse_lock_record(text, n > 0 ? static_cast<int>(n) : 0);
  if (holder.known && !platform_process_alive(holder.pid)) holder = LockHolder{};
  return holder;
}

// Writes this process into the file it has just locked. Every record has the
// same length, so it covers the previous one whole.
void write_record(int fd, OwnerRole role) {
  char record[kLockRecordSize];
  format_lock_record(platform_getpid(), role, record);
  (void)platform_write(fd, record, kLockRecordSize);
}

void describe(const LockHolder& holder, char* out, size_t size) {
  if (holder.known) {
    std::snprintf(out, size, "%s (pid %d)", owner_role_text(holder.role), static_cast<int>(holder.pid));
  } else {
    std::snprintf(out, size, "another process");
  }
}

// Keeps fd as the lock held, with the identity of its file.
void hold(int fd, OwnerRole role) {
  struct stat st {};
  platform_fstat(fd, &st);
  lockFd = fd;
  lockDev = st.st_dev;
  lockIno = st.st_ino;
  holding = Holding::Owned;
  write_record(fd, role);
}

// Whether the lock path still names the file this process holds locked.
bool path_names_held_file(const char* path) {
  struct stat st {};
  return platform_lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == lockDev && st.st_ino == lockIno;
}

void close_lock() {
  if (lockFd != kNoLock) platform_close(lockFd);
  lockFd = kNoLock;
}

// The service, without the lock: opens the path (creating the file) and tries
// the lock without waiting.
SaveClearance service_retake(const char* path) {
  std::string why;
  const int fd = open_lock_file(path, &why);
  int error = 0;
  if (fd >= 0 && platform_flock(fd, LOCK_EX | LOCK_NB) == 0) {
    hold(fd, OwnerRole::Service);
    __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                        "orientd: the service holds the lock %s again: it takes up the calibration of the settings "
                        "file and drops what it learned since its last save\n",
                        path);
    return SaveClearance::Reload;
  }
  if (fd >= 0) {
    error = errno;
    platform_close(fd);
    why = std::strerror(error);
  }
  if (fd >= 0 && error == EWOULDBLOCK) {
    if (holding != Holding::Skipping) {
      char text[96];
      describe(read_holder(path), text, sizeof text);
      __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                          "orientd: the lock file %s was removed or replaced, and %s holds the lock now: the "
                          "service saves nothing until it can take it again\n",
                          path, text);
    }
    holding = Holding::Skipping;
    return SaveClearance::Skip;
  }
  if (holding != Holding::Without) {
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "orientd: cannot take the one-owner lock %s (%s): going on without it\n",
                        path, why.c_str());
  }
  holding = Holding::Without;
  return SaveClearance::Go;
}

}  // namespace

const char* owner_role_text(OwnerRole role) {
  switch (role) {
    case OwnerRole::Service:
      return "the orientd service";
    case OwnerRole::Daemon:
      return "an orientd started by hand";
    case OwnerRole::Console:
      return "the bench console";
  }
  return "another orientd";
}

void format_lock_record(pid_t pid, OwnerRole role, char out[kLockRecordSize]) {
  char text[kLockRecordSize + 1];
  std::snprintf(text, sizeof text, "%d %s", static_cast<int>(pid), role_word(role));
  const size_t used = std::strlen(text);
  std::memset(out, ' ', kLockRecordSize);
  std::memcpy(out, text, used);
  out[kLockRecordSize - 1] = '\n';
}

LockHolder parse_lock_record(const char* text, int length) {
  LockHolder holder;
  char copy[kLockRecordSize + 1] = {};
  if (length <= 0) return holder;
  if (length > kLockRecordSize) length = kLockRecordSize;
  std::memcpy(copy, text, static_cast<size_t>(length));
  char* end = nullptr;
  const long pid = std::strtol(copy, &end, 10);
  if (end == copy || pid <= 0 || pid > 0x7fffffffL || *end != ' ') return holder;
  const char* word = end + 1;
  const OwnerRole roles[] = {OwnerRole::Service, OwnerRole::Daemon, OwnerRole::Console};
  for (OwnerRole role : roles) {
    const size_t n = std::strlen(role_word(role));
    if (std::strncmp(word, role_word(role), n) == 0 && (word[n] == ' ' || word[n] == '\n' || word[n] == '\0')) {
      holder.known = true;
      holder.pid = static_cast<pid_t>(pid);
      holder.role = role;
    }
  }
  return holder;
}

LockOutcome take_owner_lock(OwnerRole role, LockHolder* holder, std::string* why) {
  const char* path = platform_path(FixedPath::SettingsLock);
  ownRole = role;
  std::string reason;
  const int fd = open_lock_file(path, &reason);
  int error = 0;
  if (fd >= 0 && platform_flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno;
    if (error == EWOULDBLOCK) {
      const LockHolder who = read_holder(path);
      if (holder != nullptr) *holder = who;
      if (role != OwnerRole::Service) {
        platform_close(fd);
        return LockOutcome::Held;
      }
      char text[96];
      describe(who, text, sizeof text);
      __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                          "orientd: %s owns the compass and the settings file: the service waits for it to end\n",
                          text);
      error = wait_unless_ending([fd] { return platform_flock(fd, LOCK_EX); }) != 0 ? errno : 0;
      if (error == EINTR) {
        platform_close(fd);
        return LockOutcome::Ended;
      }
    }
    if (error != 0) {
      platform_close(fd);
      reason = std::strerror(error);
    }
  }
  if (fd < 0 || error != 0) {
    if (why != nullptr) *why = reason;
    if (role != OwnerRole::Service) return LockOutcome::Unlocked;
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "orientd: cannot take the one-owner lock %s (%s): going on without it\n",
                        path, reason.c_str());
    holding = Holding::Without;
    set_save_check(owner_save_check);
    return LockOutcome::Unlocked;
  }
  hold(fd, role);
  set_save_check(owner_save_check);
  return LockOutcome::Owned;
}

void release_owner_lock() {
  set_save_check(nullptr);
  close_lock();
  holding = Holding::NotTaken;
}

SaveClearance owner_save_check() {
  const char* path = platform_path(FixedPath::SettingsLock);
  switch (holding) {
    case Holding::NotTaken:
      return SaveClearance::Go;
    case Holding::Lost:
      return SaveClearance::Lost;
    case Holding::Owned:
      if (path_names_held_file(path)) return SaveClearance::Go;
      // The old file's lock guards nothing any more: nobody finds it by the name.
      close_lock();
      if (ownRole != OwnerRole::Service) {
        holding = Holding::Lost;
        __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                            "orientd: the lock file %s was removed or replaced: another process may own the "
                            "devices and the settings file; nothing more is saved\n",
                            path);
        return SaveClearance::Lost;
      }
      return service_retake(path);
    case Holding::Without:
    case Holding::Skipping:
      return service_retake(path);
  }
  return SaveClearance::Go;
}

bool owner_lock_lost() { return holding == Holding::Lost; }

int end_on_lost_lock() {
  const char* text =
      "orientd: another process took the devices and the settings file (the lock file %s was removed or "
      "replaced): what this orientd measured since its last save was not written\n";
  const char* path = platform_path(FixedPath::SettingsLock);
  __android_log_print(ANDROID_LOG_ERROR, kLogTag, text, path);
  std::fprintf(stderr, text, path);
  return kExitOwnedElsewhere;
}
