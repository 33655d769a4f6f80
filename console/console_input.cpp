#include "console/console_input.h"

#include "platform/platform.h"

namespace {

// Every read is preceded by a flush: the seam's reads may block, and what was
// printed must be visible before they do.
int flushed_read_char() {
  std::fflush(stdout);
  return platform_read_char();
}

}  // namespace

int read_console_line() { return first_char_of_line(flushed_read_char); }

int read_console_char() { return flushed_read_char(); }
