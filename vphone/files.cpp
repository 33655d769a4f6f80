// Files: the board file and the settings folder live under the root folder,
// every other path is the host's own. The scenario can make the settings folder
// read-only (EROFS for every change below it).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vphone/drivers.h"

namespace vphone::internal {

// The 11 characters compared include the trailing slash, so "/data/misc/a" gets the root prefix
// while "/data/misc2" stays a host path. The bare folder name needs its own test.
std::string map_path(const State& s, const char* path) {
  if (std::strcmp(path, "/proc/app_info") == 0) return s.appInfoPath;
  if (std::strncmp(path, "/data/misc/", 11) == 0 || std::strcmp(path, "/data/misc") == 0) return s.root + path;
  return path;
}

// Expects a path already passed through map_path, as miscDir is compared with the mapped form.
bool in_read_only_folder(const State& s, const std::string& mapped) {
  if (!s.scenario.faults.settingsReadOnly) return false;
  if (mapped == s.miscDir) return true;
  // The character after the prefix must be a slash: with miscDir "/r/misc" (7 characters),
  // "/r/misc/a" matches, but "/r/misc2" has '2' at index 7 and does not.
  return mapped.size() > s.miscDir.size() && mapped.compare(0, s.miscDir.size(), s.miscDir) == 0 &&
         mapped[s.miscDir.size()] == '/';
}

int file_open(Lock& lock, State& s, const char* path, int flags, mode_t mode) {
  const std::string mapped = map_path(s, path);
  // O_CREAT counts as a change even when combined with read-only access; a plain read passes.
  if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0 && in_read_only_folder(s, mapped)) {
    trace("open-fail %s EROFS", path);
    return fail(EROFS);
  }
  // The mapped path is a local copy, so the host call needs nothing from s once the lock is
  // released. The lock is still released on return.
  lock.unlock();
  return ::open(mapped.c_str(), flags, mode);
}

int file_stat(Lock& lock, const State& s, const char* path, struct stat* st, bool followLink) {
  const std::string mapped = map_path(s, path);
  lock.unlock();
  return followLink ? ::stat(mapped.c_str(), st) : ::lstat(mapped.c_str(), st);
}

int file_rename(Lock& lock, const State& s, const char* from, const char* to) {
  const std::string a = map_path(s, from);
  const std::string b = map_path(s, to);
  // A rename changes the folders at both ends, so either one being read-only refuses it.
  if (in_read_only_folder(s, a) || in_read_only_folder(s, b)) {
    trace("rename-fail %s EROFS", to);
    return fail(EROFS);
  }
  lock.unlock();
  return std::rename(a.c_str(), b.c_str());
}

int file_unlink(Lock& lock, const State& s, const char* path) {
  const std::string mapped = map_path(s, path);
  if (in_read_only_folder(s, mapped)) {
    trace("unlink-fail %s EROFS", path);
    return fail(EROFS);
  }
  lock.unlock();
  return ::unlink(mapped.c_str());
}

}  // namespace vphone::internal
