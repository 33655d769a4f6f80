// The runner's outputs.
#include "vphone/runner/runner_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "vphone/runner/runner_exit.h"

namespace vphone {
namespace {

// errno of the first write to standard output that failed. Standard output
// writes through write_stdout, so that the reason is the first failure's even
// when later writes (the daemon's own, which only see the stream's error flag)
// leave errno unset.
std::atomic<int> firstStdoutError{0};

ssize_t write_stdout(void*, const char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(1, buf + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      int none = 0;
      firstStdoutError.compare_exchange_strong(none, errno);
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    done += static_cast<size_t>(w);
  }
  return static_cast<ssize_t>(n);
}

// Opens one of the runner's own output files on a descriptor above 2, so that a
// daemon started with a standard descriptor closed finds it still free, as it
// would on a phone.
FILE* open_output(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0 && fd <= 2) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = high;
  }
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, "w");
  if (f == nullptr) ::close(fd);
  return f;
}

}  // namespace

// Standard output as a stream over write_stdout, buffered as the C library
// buffers it (by lines on a terminal, else fully).
void keep_stdout_errors() {
  cookie_io_functions_t io{};
  io.write = write_stdout;
  FILE* f = ::fopencookie(nullptr, "w", io);
  if (f == nullptr) return;
  std::setvbuf(f, nullptr, ::isatty(1) ? _IOLBF : _IOFBF, BUFSIZ);
  std::fflush(stdout);
  stdout = f;
}

int first_stdout_error() { return firstStdoutError.load(); }

// Opens one of the runner's output files; false (with the message) when it
// cannot be opened.
bool open_runner_output(const char* option, const std::string& path, Output* out) {
  *out = {std::string(option) + " " + path, open_output(path)};
  if (out->file != nullptr) return true;
  std::fprintf(stderr, "orientd-vphone: %s %s: %s\n", option, path.c_str(), std::strerror(errno));
  return false;
}

int checked_status(int status, std::initializer_list<const Output*> outputs, const Output* daemons) {
  int out = status;
  std::vector<std::string> named;  // the summary may go to standard output: one message for both
  for (const Output* o : outputs) {
    if (o->error == 0 || std::find(named.begin(), named.end(), o->name) != named.end()) continue;
    named.push_back(o->name);
    std::fprintf(stderr, "orientd-vphone: %s: cannot write: %s\n", o->name.c_str(), std::strerror(o->error));
    if (o != daemons) out = kExitOutputFailed;
  }
  return out;
}

}  // namespace vphone
