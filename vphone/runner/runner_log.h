// The daemon's log lines in a run of orientd-vphone.
//
// The daemon logs through liblog, which on a host writes each line to standard
// error as "TAG P MM-DD hh:mm:ss  PID   TID message" (the message's own final
// line feed then shows as an empty line). The runner takes the lines from
// liblog instead (its logger hook), so that they never mix with what goes to
// the terminal: the runner's own messages and the console's lines on standard
// error. Each line is written, as liblog would have written it, to the file of
// --log, and counted for the summary by tag, priority and text.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace vphone {

// The priority's letter as liblog prints it: 'V', 'D', 'I', 'W', 'E', 'F'
// (2 to 7), 'X' for anything else.
char log_priority_letter(int priority);

// One line as liblog writes it on a host, with its final line feed: the tag,
// the priority's letter, the local time of `when` as "MM-DD hh:mm:ss", the
// process and thread ids right-aligned in five places, the message.
std::string liblog_line(const std::string& tag, int priority, const std::string& message, std::time_t when,
                        pid_t pid, uint64_t tid);

// The lines of a run, counted per distinct tag, priority and text, in the
// order each was first logged. At most kLogTextsMax texts are told apart; the
// lines of the others are only counted.
struct LogText {
  std::string tag;
  char priority = 'E';
  std::string message;
  size_t count = 0;
};
struct LogTally {
  size_t lines = 0;
  std::vector<LogText> texts;
  size_t otherLines = 0;  // lines whose text came after the first kLogTextsMax
};
inline constexpr size_t kLogTextsMax = 20;

void tally_log(LogTally* tally, const std::string& tag, int priority, const std::string& message);

// The summary's lines about the log: how many lines, each distinct text once
// with its count, and where the lines themselves are (logFile; "" for none).
std::string format_log_tally(const LogTally& tally, const std::string& logFile);

}  // namespace vphone
