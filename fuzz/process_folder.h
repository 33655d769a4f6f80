// A temporary folder that lives exactly as long as the process that made it.
//
// A fuzz target ends in many ways: at the end of its time (exit), on a crash,
// a sanitizer report, a timeout or Ctrl-C (libFuzzer's handlers end the
// process with _Exit, past every atexit handler), or killed outright. So the
// folder is not removed by the process itself but by a small guardian process
// forked beside it: the guardian holds the read end of a pipe whose only write
// end belongs to the owner, and the kernel closes that end however the owner
// ends. The guardian then empties the folder, removes it and ends.
//
// The folder's name carries the owner's process id,
//   $TMPDIR/orientd-WHAT-PID-XXXXXX (TMPDIR unset: /tmp),
// so that scripts/fuzz can remove the folders of owners that are gone should
// a guardian have been killed too.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

namespace detail {

// Removes every entry of the folder (files, and folders that are empty), then
// the folder. Only system calls: it runs in a child forked from a process
// that may have had other threads, where malloc may hold a lock for ever.
inline void remove_folder(int dir, const char* path) {
  alignas(8) char buffer[4096];
  // Entries removed while reading may hide others: read again from the start
  // until a pass removes nothing.
  for (bool removed = true; removed;) {
    removed = false;
    ::lseek(dir, 0, SEEK_SET);
    for (;;) {
      const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
        uint16_t length = 0;
        std::memcpy(&length, buffer + at + 16, sizeof length);
        const char* name = buffer + at + 19;
        at += length;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (::unlinkat(dir, name, 0) == 0 || (errno == EISDIR && ::unlinkat(dir, name, AT_REMOVEDIR) == 0)) {
          removed = true;
        }
      }
    }
  }
  ::rmdir(path);
}

}  // namespace detail

// Makes the folder and its guardian; returns the folder's path, or "" when
// either cannot be made (errno says why). `what` names the folder's use.
inline std::string process_folder(const char* what) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/orientd-" + what + "-" +
                        std::to_string(::getpid()) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return "";
  const int dir = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int ends[2];
  if (dir < 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
    const int error = errno;
    if (dir >= 0) ::close(dir);
    ::rmdir(pattern.c_str());
    errno = error;
    return "";
  }
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const int last_fd = open_max > 0 && open_max < 4096 ? static_cast<int>(open_max) : 4096;
  // The ending signals stay blocked across the fork, so that a Ctrl-C at this
  // moment cannot end the guardian before it ignores them.
  sigset_t endings, before;
  sigemptyset(&endings);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&endings, sig);
  ::pthread_sigmask(SIG_BLOCK, &endings, &before);
  const pid_t guardian = ::fork();
  if (guardian == 0) {
    // Outlive the owner: not in its process group (Ctrl-C, a group kill), deaf
    // to the usual ending signals, holding none of its descriptors but these.
    ::setpgid(0, 0);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_IGN);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    for (int fd = 3; fd < last_fd; ++fd) {
      if (fd != ends[0] && fd != dir) ::close(fd);
    }
    for (;;) {  // until the owner's end is closed
      char byte;
      const ssize_t n = ::read(ends[0], &byte, 1);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    detail::remove_folder(dir, pattern.c_str());
    ::_exit(0);
  }
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(ends[0]);
  ::close(dir);
  if (guardian < 0) {
    ::close(ends[1]);
    ::rmdir(pattern.c_str());
    errno = error;
    return "";
  }
  // ends[1] stays open, unused, until this process ends (or runs exec: it is
  // close-on-exec, so that no program started from here holds it).
  return pattern;
}

}  // namespace fuzz
