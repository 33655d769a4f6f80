// The daemon's log lines: liblog's host layout, and their count for the summary.
#include "vphone/runner/runner_log.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace vphone {
namespace {

// A text as the summary shows it: without its final line feeds, and cut short
// when it is long.
std::string shown_text(const std::string& message) {
  // The limit counts bytes and leaves out the dots: a text of 100 bytes is shown whole, one of 101
  // becomes its first 100 and "...".
  constexpr size_t kShownMax = 100;
  std::string text = message;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.size() > kShownMax) text = text.substr(0, kShownMax) + "...";
  return text;
}

}  // namespace

// Indexes the letters by priority - 2, so 4 gives kLetters[2], 'I'; the range test comes first
// because 1 or 8 would read outside the six letters.
char log_priority_letter(int priority) {
  constexpr const char* kLetters = "VDIWEF";  // ANDROID_LOG_VERBOSE (2) .. ANDROID_LOG_FATAL (7)
  return priority >= 2 && priority <= 7 ? kLetters[priority - 2] : 'X';
}

std::string liblog_line(const std::string& tag, int priority, const std::string& message, std::time_t when,
                        pid_t pid, uint64_t tid) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char stamp[32];
  // strftime leaves the buffer's contents unspecified when it returns 0, so the stamp is made an
  // empty string before it is printed.
  if (std::strftime(stamp, sizeof stamp, "%m-%d %H:%M:%S", &local) == 0) stamp[0] = '\0';
  char head[96];
  // The head starts with the space after the tag and ends with the one before the message, e.g. "
  // I 03-05 07:08:09   123   456 ". Tag and message are joined outside the buffer, so their length
  // is not bounded by it.
  std::snprintf(head, sizeof head, " %c %s %5d %5" PRIu64 " ", log_priority_letter(priority), stamp,
                static_cast<int>(pid), tid);
  return tag + head + message + "\n";
}

// Every line ends up either in one text's count or in otherLines, so the counts and otherLines add
// up to lines. Priorities are compared by letter: 0 and 9 are both 'X' and share an entry.
void tally_log(LogTally* tally, const std::string& tag, int priority, const std::string& message) {
  ++tally->lines;
  const char letter = log_priority_letter(priority);
  for (LogText& t : tally->texts) {
    if (t.priority == letter && t.tag == tag && t.message == message) {
      ++t.count;
      return;
    }
  }
  // Tested only after the search, so a text already listed goes on being counted when the list is
  // full.
  if (tally->texts.size() >= kLogTextsMax) {
    ++tally->otherLines;
    return;
  }
  tally->texts.push_back({tag, letter, message, 1});
}

std::string format_log_tally(const LogTally& tally, const std::string& logFile) {
  std::string out = "daemon log            ";
  if (tally.lines == 0) return out + "no lines\n";
  out += std::to_string(tally.lines) + (tally.lines == 1 ? " line" : " lines");
  out += logFile.empty() ? " (--log FILE keeps them):\n" : " in " + logFile + ":\n";
  const auto tag_of = [](const LogText& t) { return t.tag.empty() ? std::string("(no tag)") : t.tag; };
  size_t width = 0;
  // Measured with the same tag_of as the padding below, so width - tag.size() cannot go below
  // zero.
  for (const LogText& t : tally.texts) width = std::max(width, tag_of(t).size());
  char count[32];
  for (const LogText& t : tally.texts) {
    std::snprintf(count, sizeof count, "  %6zu  ", t.count);
    const std::string tag = tag_of(t);
    out += count + tag + std::string(width - tag.size(), ' ') + " " + t.priority + "  " + shown_text(t.message) + "\n";
  }
  if (tally.otherLines > 0) {
    std::snprintf(count, sizeof count, "  %6zu  ", tally.otherLines);
    out += count + std::string("lines of other texts\n");
  }
  return out;
}

}  // namespace vphone
