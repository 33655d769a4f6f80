// Pipes made with platform_pipe: the daemon's own (the relay of its ending
// signals). Each end is a descriptor of its own (a "/dev/null" held open, like
// the devices); the bytes stay in the model, and a read that finds none waits
// in the clock until a write or the close of the last write end, so that the
// threads on both sides stay in scenario time.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vphone/phone/drivers.h"

namespace vphone::internal {
namespace {

void wake_reader(PipeBuffer& p) {
  if (p.reader != nullptr && p.reader->blocked) p.reader->wake = now();
}

}  // namespace

int pipe_create(State& s, int fds[2]) {
  const int read_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (read_fd < 0) return -1;
  const int write_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (write_fd < 0) {
    const int error = errno;
    ::close(read_fd);
    return fail(error);
  }
  const uint64_t id = s.nextPipe++;
  PipeBuffer& p = s.pipes[id];
  p.readEnds = 1;
  p.writeEnds = 1;
  OpenDevice end;
  end.device = Device::Pipe;
  end.generation = s.generation;
  end.openedAt = now();
  end.pipe = id;
  end.flags = O_RDONLY;
  end.pipeWriteEnd = false;
  s.fds[read_fd] = end;
  end.flags = O_WRONLY;
  end.pipeWriteEnd = true;
  s.fds[write_fd] = end;
  fds[0] = read_fd;
  fds[1] = write_fd;
  trace("pipe %d %d", read_fd, write_fd);
  return 0;
}

ssize_t pipe_read(Lock& lock, State& s, const OpenDevice& d, void* buf, size_t n) {
  if (d.pipeWriteEnd) return fail(EBADF);
  // d may go while this read waits (another thread closes it): copies only.
  const uint64_t id = d.pipe;
  const bool nonblocking = (d.flags & O_NONBLOCK) != 0;
  for (;;) {
    const auto it = s.pipes.find(id);
    if (it == s.pipes.end()) return fail(EBADF);
    PipeBuffer& p = it->second;
    if (!p.bytes.empty()) {
      const size_t k = std::min(n, p.bytes.size());
      std::memcpy(buf, p.bytes.data(), k);
      p.bytes.erase(0, k);
      return static_cast<ssize_t>(k);
    }
    if (p.writeEnds == 0) return 0;
    if (nonblocking) return fail(EAGAIN);
    Caller caller(lock);
    p.reader = caller.get();
    trace("pipe-wait");
    const WaitEnd end = wait_in_clock(lock, caller.get(), kNoWake, WaitKind::Driver);
    const auto again = s.pipes.find(id);
    if (again != s.pipes.end() && again->second.reader == caller.get()) again->second.reader = nullptr;
    if (end == WaitEnd::Interrupted) return fail(EINTR);
    if (end == WaitEnd::Ended) return fail(ECANCELED);
  }
}

ssize_t pipe_write(State& s, const OpenDevice& d, const void* buf, size_t n) {
  if (!d.pipeWriteEnd) return fail(EBADF);
  const auto it = s.pipes.find(d.pipe);
  if (it == s.pipes.end()) return fail(EBADF);
  PipeBuffer& p = it->second;
  if (p.readEnds == 0) return fail(EPIPE);
  p.bytes.append(static_cast<const char*>(buf), n);
  wake_reader(p);
  return static_cast<ssize_t>(n);
}

void pipe_end_closed(State& s, const OpenDevice& d) {
  const auto it = s.pipes.find(d.pipe);
  if (it == s.pipes.end()) return;
  PipeBuffer& p = it->second;
  if (d.pipeWriteEnd) {
    --p.writeEnds;
    if (p.writeEnds == 0) wake_reader(p);
  } else {
    --p.readEnds;
  }
  if (p.readEnds <= 0 && p.writeEnds <= 0) s.pipes.erase(it);
}

}  // namespace vphone::internal
