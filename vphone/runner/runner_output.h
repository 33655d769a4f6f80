// The runner's outputs: its files (--record, --trace, --log, --summary) and
// the standard streams, every write checked.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

namespace vphone {

// One of the runner's outputs. Every write is checked: after the first one that
// fails (a full disk, an I/O error) nothing more is written, the failure is
// kept, and the run ends with a message and status 74 rather than leaving a
// truncated file behind a status 0.
struct Output {
  std::string name;  // "--record FILE", ..., for the message
  FILE* file = nullptr;
  int error = 0;  // errno of the first failed write or close
  bool written = false;  // the first write has been handed to the file

  // False once a write has failed. The first write goes to the file at once,
  // so that an output that cannot be written at all (a full disk, /dev/full)
  // ends the run then, not when the buffer first fills.
  bool put(const std::string& text) {
    if (file == nullptr || error != 0) return false;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::ferror(file) != 0) {
      error = errno != 0 ? errno : EIO;
      return false;
    }
    if (!written) {
      written = true;
      return flush();
    }
    return true;
  }
  // Hands what is buffered to the file; false once a write has failed.
  bool flush() {
    if (file == nullptr || error != 0) return false;
    errno = 0;
    if (std::fflush(file) != 0) {
      error = errno != 0 ? errno : EIO;
      return false;
    }
    return true;
  }
  // Flushes and closes the file (a standard stream is only flushed); false if
  // any write failed.
  bool close() {
    if (file == nullptr) return error == 0;
    const bool standard = file == stdout || file == stderr;
    errno = 0;
    const int r = standard ? std::fflush(file) : std::fclose(file);
    if ((r != 0 || (standard && std::ferror(file) != 0)) && error == 0) error = errno != 0 ? errno : EIO;
    file = nullptr;
    return error == 0;
  }
};

// Standard output as a stream whose first failed write's errno is kept
// (first_stdout_error), buffered as the C library buffers it (by lines on a
// terminal, else fully).
void keep_stdout_errors();
// errno of the first write to standard output that failed, or 0.
int first_stdout_error();

// Opens one of the runner's output files (the option's name, for the
// message); false, with the message printed, when it cannot be created or
// opened (status 73).
bool open_runner_output(const char* option, const std::string& path, Output* out);

// The status of the run: 74, with one message per output, when a write to one
// of the outputs failed. An output whose writes belong to the daemon (standard
// output in a console run: the console ends on its own status) gets its
// message alone.
int checked_status(int status, std::initializer_list<const Output*> outputs, const Output* daemons = nullptr);

}  // namespace vphone
