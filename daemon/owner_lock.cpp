#include "daemon/owner_lock.h"

#include <android/log.h>
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemon/process_life.h"
#include "platform/platform.h"

namespace {

constexpr const char* kLogTag = "ORIENTD";
constexpr int kNoLock = -1;

int lockFd = kNoLock;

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

// The lock file, created if need be. Read and write access for the record;
// in a folder that refuses writes, an existing file can still be locked for
// reading.
int open_lock_file(const char* path) {
  const int fd = platform_open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  const int error = errno;
  const int read_only = platform_open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (read_only >= 0) return read_only;
  errno = error;
  return -1;
}

// The record, read through a descriptor of its own: the lock's descriptor
// keeps its offset at 0 for the record it writes. (A flock belongs to the
// descriptor it was taken on; closing another one of the same file leaves it.)
LockHolder read_holder(const char* path) {
  const int fd = platform_open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return LockHolder{};
  char text[kLockRecordSize + 1] = {};
  const ssize_t n = platform_read(fd, text, kLockRecordSize);
  platform_close(fd);
  return parse_lock_record(text, n > 0 ? static_cast<int>(n) : 0);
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

LockOutcome take_owner_lock(OwnerRole role, LockHolder* holder) {
  const char* path = platform_path(FixedPath::SettingsLock);
  const int fd = open_lock_file(path);
  if (fd < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "orientd: cannot open the lock file %s (%s): going on without it\n",
                        path, std::strerror(errno));
    return LockOutcome::Unlocked;
  }
  if (platform_flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      __android_log_print(ANDROID_LOG_ERROR, kLogTag, "orientd: cannot lock %s (%s): going on without it\n", path,
                          std::strerror(errno));
      platform_close(fd);
      return LockOutcome::Unlocked;
    }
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
    if (wait_unless_ending([fd] { return platform_flock(fd, LOCK_EX); }) != 0) {
      const int error = errno;
      platform_close(fd);
      if (error == EINTR) return LockOutcome::Ended;
      __android_log_print(ANDROID_LOG_ERROR, kLogTag, "orientd: cannot lock %s (%s): going on without it\n", path,
                          std::strerror(error));
      return LockOutcome::Unlocked;
    }
  }
  lockFd = fd;
  write_record(fd, role);
  return LockOutcome::Owned;
}

void release_owner_lock() {
  if (lockFd == kNoLock) return;
  platform_close(lockFd);
  lockFd = kNoLock;
}
