#include "device/key_stop.h"

#include <fcntl.h>
#include <linux/input.h>

#include <cerrno>
#include <cstdio>

#include "device/process_state.h"
#include "platform/platform.h"

int keyFd = kNotOpen;

namespace {

constexpr const char* kKeyDevicePath = "/dev/input/event0";

int outputError = 0;

}  // namespace

bool flush_console_output() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && std::ferror(stdout) == 0) return true;
  // A write that failed inside a printf left only the stream's error flag:
  // its errno is gone by now.
  if (outputError == 0) outputError = !flushed && errno != 0 ? errno : EIO;
  return false;
}

int console_output_error() { return outputError; }

int should_stop() {
  if (consoleMode) {
    // A console whose user has gone (a signal, an output that fails) ends its
    // run as a key would. The flush puts each cycle's lines out, so that an
    // output whose reader has gone is found at once.
    if (end_requested() != 0 || !flush_console_output()) return 1;
    return poll_key_release();
  }
  return stopRequested.load() != 0 ? 1 : 0;
}

int poll_key_release() {
  if (keyFd == kNotOpen) {
    const int fd = platform_open(kKeyDevicePath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Tried again at the next check while the device cannot be opened.
    if (fd < 0) return 0;
    keyFd = fd;
  }
  // The kernel hands out whole events in its own layout (struct input_event,
  // whose time field is as wide as the kernel's long). Presses (1) and
  // repeats (2) are skipped; the first release (0) ends the check.
  input_event event{};
  while (platform_read(keyFd, &event, sizeof event) == static_cast<ssize_t>(sizeof event)) {
    if (event.type == EV_KEY && event.value == 0) {
      return event.code == kStopKeyCode ? 1 : event.code;
    }
  }
  return 0;
}

void close_key_device() {
  if (!consoleMode || keyFd == kNotOpen) return;
  platform_close(keyFd);
  keyFd = kNotOpen;
}
