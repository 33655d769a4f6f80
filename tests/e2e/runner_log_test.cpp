// The log capture of the end-to-end harness against the lines liblog itself
// writes on this machine: every tag (an empty one included), every priority.
#include <android/log.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

// What liblog writes to standard error for the calls in log(), captured by
// pointing descriptor 2 at a file for the time of the calls.
template <typename Calls>
std::string liblog_output(const TempFolder& folder, Calls log) {
  const std::string path = folder.file("stderr");
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (saved < 0 || fd < 0) return "";
  ::dup2(fd, 2);
  ::close(fd);
  log();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  return read_file(path);
}

TEST(LogCapture, ReadsEveryTagAndPriorityThatLiblogWrites) {
  TempFolder folder;
  const std::string err = liblog_output(folder, [] {
    __android_log_print(ANDROID_LOG_ERROR, "ORIENTD", "orientd can't find gs device! \n");
    __android_log_print(ANDROID_LOG_ERROR, "", "rm the magd_set.txt  buf.st_size=%d\n", 1001);
    __android_log_print(ANDROID_LOG_ERROR, "", "fail to get  stats of magd_set.txt ");
    __android_log_print(ANDROID_LOG_WARN, "OTHER TAG", "  two leading blanks, no line feed");
    __android_log_print(ANDROID_LOG_INFO, "X", "looks like E 12-30 07:59:49 1 2 inside");
    __android_log_print(ANDROID_LOG_FATAL, "ORIENTD", "%s", "");
  });
  const std::vector<LogLine> expected = {
      {"ORIENTD", 'E', "orientd can't find gs device! \n"},
      {"", 'E', "rm the magd_set.txt  buf.st_size=1001\n"},
      {"", 'E', "fail to get  stats of magd_set.txt "},
      {"OTHER TAG", 'W', "  two leading blanks, no line feed"},
      {"X", 'I', "looks like E 12-30 07:59:49 1 2 inside"},
      {"ORIENTD", 'F', ""},
  };
  EXPECT_EQ(log_lines(err), expected) << err;
  // The daemon's own lines: tag "ORIENTD" at priority ERROR only.
  EXPECT_EQ(log_messages(err), std::vector<std::string>{"orientd can't find gs device! \n"});
  EXPECT_EQ(log_messages(log_lines(err), ""),
            (std::vector<std::string>{"rm the magd_set.txt  buf.st_size=1001\n", "fail to get  stats of magd_set.txt "}));
}

TEST(LogCapture, LeavesOtherTextOnStandardErrorOut) {
  const std::string err =
      "[    1 s] heading  10.0 (true  12.0)\n"
      "ORIENTD E 12-30 07:59:49  4242  4243 st303: Compass OPEN \n"
      "\n"
      "==123==ERROR: AddressSanitizer: heap-use-after-free\n"
      "ORIENTD E not a date\n";
  EXPECT_EQ(log_lines(err), (std::vector<LogLine>{{"ORIENTD", 'E', "st303: Compass OPEN \n"}}));
}

}  // namespace
}  // namespace e2e
