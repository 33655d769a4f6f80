// Files: the board file and the settings folder live under the root folder,
// every other path is the host's own. The scenario can make the settings folder
// read-only (EROFS for every change below it), and can make an exclusive create
// meet another writer's file that is gone again by the next look (createsMet).
//
// Durability. Killing a process leaves the host's page cache intact, so only a
// model can show what a power cut would leave. The settings folder has one: a
// file keeps only the content that an fsync of it made durable (a file never
// made durable is left empty), and the folder keeps only the names it had at
// its own last fsync (a file created, renamed or unlinked since is as it was).
// The model follows every change made through the seam; files put into the
// folder from outside count as durable as they stand. A test can cut the power
// before the n-th file operation (backend.h: PowerCut): the folder is then
// rewritten as the model says and every file operation fails with EIO until
// the phone starts again. In a temporary root, which the run removes, an
// fsync updates the model only: the host's disk is not flushed.
//
// The lock file beside the settings file stands outside the model: a cut
// leaves it as it stands. It holds only its owner's record (pid and role,
// rewritten in place by each new owner, read only to name a live holder) and
// is never removed by the daemon, and whether a real cut keeps its name or its
// record changes nothing at the next start (its owner creates it when it is
// missing; the lock itself never survives a cut). The
// model's rewriting of the folder, on the other hand, would unlink and create
// it anew under a process of the host that still holds the old one's lock, so
// that a second run with the same root could take the lock at once. A lock
// (flock) is a file operation like the others: it fails once the power has.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "vphone/phone/drivers.h"

namespace vphone::internal {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kPermissionBits = 07777;

std::string normal(const std::string& path) {
  std::string out = fs::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The name of a path directly inside the settings folder, or none.
std::optional<std::string> child_name(const State& s, const std::string& mapped) {
  const Durability& d = s.durability;
  if (d.folder.empty()) return std::nullopt;
  const fs::path p = fs::path(mapped).lexically_normal();
  const std::string name = p.filename().string();
  if (name.empty() || name == "." || name == ".." || normal(p.parent_path().string()) != d.folder) return std::nullopt;
  if (!s.settingsLockPath.empty() && normal(p.string()) == normal(s.settingsLockPath)) return std::nullopt;
  return name;
}

bool read_all(int fd, std::string* out) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buffer, static_cast<size_t>(n));
  }
}

// The content of a file, read without blocking (and without following a link
// unless asked to).
std::optional<std::string> read_path(const std::string& path, bool followLink = false) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return std::nullopt;
  std::string out;
  const bool ok = read_all(fd, &out);
  ::close(fd);
  return ok ? std::optional<std::string>(out) : std::nullopt;
}

// The content of the file open on fd (which may be open for writing only).
std::optional<std::string> read_descriptor(int fd) {
  return read_path("/proc/self/fd/" + std::to_string(fd), /*followLink=*/true);
}

bool is_regular(const std::string& path, mode_t* mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *mode = st.st_mode & kPermissionBits;
  return true;
}

// A regular file that stands in the folder under name without the model
// knowing it (put there from outside the seam): as durable as it is now.
uint64_t adopt(State& s, const std::string& name, const std::string& path) {
  Durability& d = s.durability;
  const uint64_t id = d.nextFile++;
  Durability::File f;
  is_regular(path, &f.mode);
  f.content = read_path(path).value_or(std::string());
  d.files[id] = f;
  d.names[name] = id;
  d.durableNames[name] = id;
  return id;
}

// A file just created under name: nothing of it is durable yet.
uint64_t created(State& s, const std::string& name, mode_t mode) {
  Durability& d = s.durability;
  const uint64_t id = d.nextFile++;
  d.files[id] = Durability::File{std::nullopt, mode};
  d.names[name] = id;
  return id;
}

// One file operation: false once the power has failed, which happens before
// the operation the test's cut names.
bool powered(State& s) {
  Durability& d = s.durability;
  ++d.operations;
  if (d.cut) return false;
  if (d.cutAt <= 0 || d.operations < d.cutAt) return true;
  power_cut(s);
  return false;
}

int unpowered() { return fail(EIO); }

// A file may change now (backend.h: set_file_change_hook).
void changing(const State& s) {
  if (s.fileChangeHook) s.fileChangeHook();
}

}  // namespace

std::string map_path(const State& s, const char* path) {
  if (std::strcmp(path, "/proc/app_info") == 0) return s.appInfoPath;
  if (std::strncmp(path, "/data/misc/", 11) == 0 || std::strcmp(path, "/data/misc") == 0) return s.root + path;
  return path;
}

bool in_read_only_folder(const State& s, const std::string& mapped) {
  if (!s.scenario.faults.settingsReadOnly) return false;
  if (mapped == s.miscDir) return true;
  return mapped.size() > s.miscDir.size() && mapped.compare(0, s.miscDir.size(), s.miscDir) == 0 &&
         mapped[s.miscDir.size()] == '/';
}

namespace {

// What a test swaps in at the next open of a path (swap_link_at_open,
// swap_fifo_at_open): a symbolic link to target, or a FIFO when target is empty.
struct Swap {
  std::string mapped;
  std::string target;
  uint64_t generation = 0;
};
std::optional<Swap> pendingSwap;

// Swaps it in, if one is due at this open: whatever stands at the path goes,
// after every check the opener made before its open.
void swap_if_due(const State& s, const std::string& mapped) {
  if (!pendingSwap || pendingSwap->generation != s.generation || pendingSwap->mapped != mapped) return;
  const Swap swap = *pendingSwap;
  pendingSwap.reset();
  changing(s);
  ::unlink(mapped.c_str());
  const bool fifo = swap.target.empty();
  if ((fifo ? ::mkfifo(mapped.c_str(), 0644) : ::symlink(swap.target.c_str(), mapped.c_str())) == 0) {
    trace("%s-swapped-in %s", fifo ? "fifo" : "link", mapped.c_str());
  }
}

// How many times each of the scenario's createsMet has answered so far, for
// the install of that generation.
struct MetAnswers {
  uint64_t generation = 0;
  std::vector<long long> answered;
};
MetAnswers metAnswers;

// Whether this exclusive create at mapped meets another writer's file (the
// scenario's createsMet): only while nothing stands there, and only as many
// times as the fault says.
bool create_met(const State& s, const std::string& mapped) {
  const std::vector<CreateMet>& faults = s.scenario.faults.createsMet;
  if (faults.empty()) return false;
  if (metAnswers.generation != s.generation || metAnswers.answered.size() != faults.size()) {
    metAnswers = MetAnswers{s.generation, std::vector<long long>(faults.size(), 0)};
  }
  struct stat st {};
  if (::lstat(mapped.c_str(), &st) == 0 || errno != ENOENT) return false;
  for (size_t i = 0; i < faults.size(); ++i) {
    if (normal(map_path(s, faults[i].path.c_str())) != normal(mapped)) continue;
    if (faults[i].times && metAnswers.answered[i] >= *faults[i].times) continue;
    ++metAnswers.answered[i];
    return true;
  }
  return false;
}

}  // namespace

int file_open(Lock& lock, State& s, const char* path, int flags, mode_t mode) {
  if (!powered(s)) return unpowered();
  const std::string mapped = map_path(s, path);
  if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0 && in_read_only_folder(s, mapped)) {
    trace("open-fail %s EROFS", path);
    return fail(EROFS);
  }
  if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && create_met(s, mapped)) {
    trace("open-met %s EEXIST", path);
    return fail(EEXIST);
  }
  const std::optional<std::string> name = child_name(s, mapped);
  mode_t ignored = 0;
  const bool existed = name && is_regular(mapped, &ignored);
  if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0) changing(s);
  swap_if_due(s, mapped);
  lock.unlock();
  const int fd = ::open(mapped.c_str(), flags, mode);
  const int error = errno;
  lock.lock();
  if (fd >= 0) {
    Durability& d = s.durability;
    d.openFiles.erase(fd);
    d.folderDescriptors.erase(fd);
    struct stat st {};
    if (name && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      const auto known = d.names.find(*name);
      if (!existed) {
        d.openFiles[fd] = created(s, *name, st.st_mode & kPermissionBits);
      } else if (known != d.names.end()) {
        d.openFiles[fd] = known->second;
      } else {
        d.openFiles[fd] = adopt(s, *name, mapped);
      }
    } else if (!name && !d.folder.empty() && normal(mapped) == d.folder) {
      d.folderDescriptors.insert(fd);
    }
  }
  errno = error;
  return fd;
}

int file_close(Lock& lock, State& s, int fd) {
  Durability& d = s.durability;
  d.openFiles.erase(fd);
  d.folderDescriptors.erase(fd);
  const bool on = powered(s);
  lock.unlock();
  // The descriptor goes even without power, so that none is left open.
  const int r = ::close(fd);
  return on ? r : unpowered();
}

ssize_t file_read(Lock& lock, State& s, int fd, void* buf, size_t n) {
  if (!powered(s)) return unpowered();
  lock.unlock();
  return ::read(fd, buf, n);
}

ssize_t file_write(Lock& lock, State& s, int fd, const void* buf, size_t n) {
  if (!powered(s)) return unpowered();
  changing(s);
  lock.unlock();
  return ::write(fd, buf, n);
}

int file_fsync(Lock& lock, State& s, int fd) {
  if (!powered(s)) return unpowered();
  if (s.scenario.faults.settingsFolderSyncFails && s.durability.folderDescriptors.count(fd) != 0) {
    trace("fsync-fail %s EIO", s.miscDir.c_str());
    return fail(EIO);
  }
  // A temporary root goes when the run ends: what an fsync there makes
  // durable is the model's business (below), and the host's disk is spared
  // the flush of a folder about to be removed (a ten-minute phone spent a
  // tenth of its run waiting for its saves' flushes). The settings folder of
  // a kept root (--root) is flushed as on a phone.
  const bool throwaway = s.ownsRoot && (s.durability.openFiles.count(fd) != 0 ||
                                        s.durability.folderDescriptors.count(fd) != 0);
  lock.unlock();
  const int r = throwaway ? 0 : ::fsync(fd);
  const int error = errno;
  lock.lock();
  if (r == 0) {
    Durability& d = s.durability;
    const auto file = d.openFiles.find(fd);
    if (file != d.openFiles.end()) {
      Durability::File& f = d.files[file->second];
      if (std::optional<std::string> content = read_descriptor(fd)) f.content = std::move(content);
      struct stat st {};
      if (::fstat(fd, &st) == 0) f.mode = st.st_mode & kPermissionBits;
    }
    if (d.folderDescriptors.count(fd) != 0) d.durableNames = d.names;
  }
  errno = error;
  return r;
}

int file_stat(Lock& lock, State& s, const char* path, struct stat* st, bool followLink) {
  if (!powered(s)) return unpowered();
  const std::string mapped = map_path(s, path);
  lock.unlock();
  return followLink ? ::stat(mapped.c_str(), st) : ::lstat(mapped.c_str(), st);
}

int file_fstat(Lock& lock, State& s, int fd, struct stat* st) {
  if (!powered(s)) return unpowered();
  lock.unlock();
  return ::fstat(fd, st);
}

int file_fchmod(Lock& lock, State& s, int fd, mode_t mode) {
  if (!powered(s)) return unpowered();
  changing(s);
  lock.unlock();
  return ::fchmod(fd, mode);
}

int file_rename(Lock& lock, State& s, const char* from, const char* to) {
  if (!powered(s)) return unpowered();
  const std::string a = map_path(s, from);
  const std::string b = map_path(s, to);
  if (in_read_only_folder(s, a) || in_read_only_folder(s, b)) {
    trace("rename-fail %s EROFS", to);
    return fail(EROFS);
  }
  changing(s);
  lock.unlock();
  const int r = std::rename(a.c_str(), b.c_str());
  const int error = errno;
  lock.lock();
  if (r == 0) trace("rename %s", to);
  const std::optional<std::string> fromName = child_name(s, a);
  const std::optional<std::string> toName = child_name(s, b);
  mode_t mode = 0;
  if (r == 0 && (fromName || toName) && fromName != toName) {
    Durability& d = s.durability;
    std::optional<uint64_t> known;
    if (fromName) {
      const auto it = d.names.find(*fromName);
      if (it != d.names.end()) known = it->second;
      d.names.erase(*fromName);
    }
    if (toName && is_regular(b, &mode)) {
      if (known) {
        d.names[*toName] = *known;
      } else if (fromName) {
        // Unknown to the model: it stood durably under its old name.
        d.names[*toName] = adopt(s, *fromName, b);
        d.names.erase(*fromName);
      } else {
        d.names[*toName] = created(s, *toName, mode);  // moved in: its content is not known to be durable
      }
    } else if (toName) {
      d.names.erase(*toName);
    }
  }
  errno = error;
  return r;
}

int file_unlink(Lock& lock, State& s, const char* path) {
  if (!powered(s)) return unpowered();
  const std::string mapped = map_path(s, path);
  if (in_read_only_folder(s, mapped)) {
    trace("unlink-fail %s EROFS", path);
    return fail(EROFS);
  }
  changing(s);
  lock.unlock();
  const int r = ::unlink(mapped.c_str());
  const int error = errno;
  lock.lock();
  if (r == 0) {
    if (const std::optional<std::string> name = child_name(s, mapped)) s.durability.names.erase(*name);
  }
  errno = error;
  return r;
}

int file_flock(Lock& lock, State& s, int fd, int operation) {
  if (!powered(s)) return unpowered();
  const bool waits = (operation & LOCK_NB) == 0 && (operation & ~LOCK_NB) != LOCK_UN;
  lock.unlock();
  int r = ::flock(fd, waits ? (operation | LOCK_NB) : operation);
  int error = errno;
  lock.lock();
  if (r == 0 || !waits || error != EWOULDBLOCK) {
    errno = error;
    return r;
  }
  // Held by another process: outside input, looked at again every 20 ms of
  // real time while the clock goes on without this thread.
  trace("lock-wait %d", fd);
  ClockThread* t = current_thread();
  for (;;) {
    if (t != nullptr && (t->interrupted || signal_due(t))) {
      t->interrupted = false;
      trace("lock-wait interrupted");
      return fail(EINTR);
    }
    enter_wait(lock, t);
    if (t != nullptr) vclock().begin_external(lock, t);
    lock.unlock();
    ::poll(nullptr, 0, 20);
    r = ::flock(fd, operation | LOCK_NB);
    error = errno;
    lock.lock();
    if (t != nullptr && current_thread() == t) vclock().end_external(lock, t);
    if (r == 0) {
      trace("lock-taken %d", fd);
      return 0;
    }
    if (error != EWOULDBLOCK) return fail(error);
  }
}

void durability_reset(State& s) {
  Durability& d = s.durability;
  d = Durability{};
  if (s.miscDir.empty()) return;
  d.folder = normal(s.miscDir);
  DIR* dir = ::opendir(d.folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    mode_t mode = 0;
    if (name == "." || name == ".." || !is_regular(d.folder + "/" + name, &mode)) continue;
    if (!child_name(s, d.folder + "/" + name)) continue;  // the lock file
    adopt(s, name, d.folder + "/" + name);
  }
  ::closedir(dir);
}

void power_cut(State& s) {
  Durability& d = s.durability;
  if (d.cut) return;
  d.cut = true;
  trace("power-cut");
  changing(s);
  const std::map<std::string, uint64_t> survivors = d.namesSurvive ? d.names : d.durableNames;
  // Every name the model knows goes; the survivors come back as they were made
  // durable. What the model does not know (a folder, a link put there from
  // outside) stays as it is.
  for (const auto* names : {&d.names, &d.durableNames}) {
    for (const auto& entry : *names) {
      mode_t mode = 0;
      const std::string path = d.folder + "/" + entry.first;
      if (is_regular(path, &mode)) ::unlink(path.c_str());
    }
  }
  for (const auto& [name, id] : survivors) {
    const Durability::File& f = d.files[id];
    const std::string path = d.folder + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, f.mode);
    if (fd < 0) continue;  // something the model does not know holds the name
    ::fchmod(fd, f.mode);
    const std::string content = f.content.value_or(std::string());
    size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }
}

}  // namespace vphone::internal

namespace vphone {

void swap_link_at_open(const std::string& path, const std::string& target) {
  internal::Lock lock(internal::vclock().mutex());
  internal::State& s = internal::ready_state();
  internal::pendingSwap = internal::Swap{internal::map_path(s, path.c_str()), target, s.generation};
}

void swap_fifo_at_open(const std::string& path) { swap_link_at_open(path, std::string()); }

}  // namespace vphone
