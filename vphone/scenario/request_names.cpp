// Names of the driver requests, of the errno values and of the signals that
// scenarios use to inject faults ("COMPASS_READ", "EIO", "SIGTERM"), and the
// trace's names of requests.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/driver_codes.h"
#include "vphone/scenario/scenario.h"

namespace vphone {

namespace {

struct NamedCode {
  const char* name;
  unsigned long code;
};

constexpr NamedCode kRequests[] = {
    {"COMPASS_WAIT_OPEN", COMPASS_WAIT_OPEN}, {"COMPASS_WAIT_CLOSE", COMPASS_WAIT_CLOSE},
    {"COMPASS_SET_ORIENTATION", COMPASS_SET_ORIENTATION}, {"COMPASS_RESET", COMPASS_RESET},
    {"COMPASS_WRITE", COMPASS_WRITE}, {"COMPASS_READ", COMPASS_READ},
    {"ACCEL_GET_NAME", ACCEL_GET_NAME}, {"ACCEL_READ", ACCEL_READ},
    {"ACCEL_GET_ACTIVE", ACCEL_GET_ACTIVE}, {"ACCEL_SET_DELAY", ACCEL_SET_DELAY},
    {"ACCEL_GET_DELAY", ACCEL_GET_DELAY},
};

struct NamedErrno {
  const char* name;
  int code;
};

constexpr NamedErrno kErrnos[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"EINTR", EINTR},   {"EIO", EIO},         {"ENXIO", ENXIO},
    {"EBADF", EBADF},   {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM}, {"EACCES", EACCES},   {"EFAULT", EFAULT},
    {"EBUSY", EBUSY},   {"ENODEV", ENODEV}, {"EINVAL", EINVAL}, {"ENOTTY", ENOTTY},   {"EROFS", EROFS},
    {"ENOSPC", ENOSPC}, {"ERANGE", ERANGE}, {"ETIMEDOUT", ETIMEDOUT}, {"ECANCELED", ECANCELED},
};

}  // namespace

unsigned long request_code(const std::string& name) {
  for (const NamedCode& r : kRequests) {
    if (name == r.name) return r.code;
  }
  return 0;
}

std::string request_name(unsigned long code) {
  for (const NamedCode& r : kRequests) {
    if (code == r.code) return r.name;
  }
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%lx", code);
  return buf;
}

int errno_code(const std::string& name) {
  for (const NamedErrno& e : kErrnos) {
    if (name == e.name) return e.code;
  }
  return 0;
}

int signal_code(const std::string& name) {
  // The C library's names ("SIG" and its abbreviation), every signal a
  // process can catch and the virtual phone can deliver (up to 63).
  if (name.rfind("SIG", 0) != 0) return 0;
  for (int sig = 1; sig < NSIG && sig <= 63; ++sig) {
    const char* abbrev = ::sigabbrev_np(sig);
    if (abbrev != nullptr && sig != SIGKILL && sig != SIGSTOP && name.compare(3, std::string::npos, abbrev) == 0) {
      return sig;
    }
  }
  return 0;
}

}  // namespace vphone
