/*
 * Starts the virtual phone program as a child process on a JSON scenario and turns the files it
 * leaves into values a test can compare. The scenario builders near the end make the input;
 * run_phone writes it out, derives a time limit, and hands the command line to run_process, which
 * polls the child and kills it when it overruns or spins. The parsers then read trace, record and
 * log back into a PhoneRun, whose queries replay the trace in order. Two limits work side by side:
 * a wall-clock deadline shared by the runs of one test, and a scenario-time bound passed to the
 * child. ended_with must be asked before the results are relied on, as a killed run still returns
 * whatever it had written.
 */
#include "e2e/e2e_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "emulator.h"

// POSIX leaves it to the program to declare this variable. It must stand at global scope: inside
// namespace e2e it would name a different, undefined object.
extern char** environ;

namespace e2e {
namespace fs = std::filesystem;

// mkdtemp replaces the X's in place, so the pattern has to be a writable string of its own. On
// failure the test is marked failed but goes on in the shared temporary folder.
TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "orientd-e2e-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary folder: " << std::strerror(errno);
    pattern = fs::temp_directory_path().string();
  }
  path_ = pattern;
}

// The comparison guards the fallback of the constructor: without it a failed mkdtemp would end in
// deleting the system's whole temporary folder. The error_code overload keeps a failed removal
// from throwing out of a destructor.
TempFolder::~TempFolder() {
  std::error_code ignored;
  if (path_ != fs::temp_directory_path().string()) fs::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string, the same as an empty file. Callers that
// must tell the two apart ask file_exists first.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Looks at the path itself without following a link, so a dangling symbolic link counts as
// existing. A lookup error counts as not existing.
bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

namespace {

// A final line feed does not add an empty line: "a\n" gives one line, "a\n\n" gives "a" and an
// empty one. log_lines depends on that second form.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// With a blank as separator, runs of blanks count as one. With another separator empty fields are
// kept, so that columns hold their positions: "a,,b," gives four fields, "a", "", "b" and "".
std::vector<std::string> split_words(const std::string& line, char separator) {
  std::vector<std::string> words;
  std::string word;
  std::istringstream in(line);
  while (std::getline(in, word, separator)) {
    if (separator != ' ' || !word.empty()) words.push_back(word);
  }
  // getline reports nothing after a closing separator, so the empty last field is added by hand.
  if (separator != ' ' && !line.empty() && line.back() == separator) words.emplace_back();
  return words;
}

std::string head(const std::string& text, size_t lines) {
  const std::vector<std::string> all = split_lines(text);
  std::string out;
  for (size_t i = 0; i < all.size() && i < lines; ++i) out += all[i] + "\n";
  if (all.size() > lines) out += "... (" + std::to_string(all.size() - lines) + " more lines)\n";
  return out;
}

std::string tail(const std::vector<std::string>& all, size_t lines) {
  std::string out;
  // Keeps the subtraction from wrapping around when there are fewer lines than asked for. With 100
  // lines and a limit of 30 it starts at index 70.
  const size_t from = all.size() > lines ? all.size() - lines : 0;
  if (from > 0) out += "... (" + std::to_string(from) + " lines before)\n";
  for (size_t i = from; i < all.size(); ++i) out += all[i] + "\n";
  return out;
}

Micros parse_seconds(const std::string& text) { return seconds(std::strtod(text.c_str(), nullptr)); }

// Expects "seconds Tthread event arguments...": "1.5 T2 sleep 20000" becomes time 1.5 s, thread 2,
// event "sleep" and one argument. The whole line is kept in text for failure messages.
std::vector<TraceLine> parse_trace(const std::string& text) {
  std::vector<TraceLine> out;
  for (const std::string& line : split_lines(text)) {
    const std::vector<std::string> words = split_words(line, ' ');
    // Lines of another shape are passed over without an error. The three-word minimum also makes
    // the indexing and the begin() + 3 below valid.
    if (words.size() < 3 || words[1].size() < 2 || words[1][0] != 'T') continue;
    TraceLine t;
    t.time = parse_seconds(words[0]);
    t.thread = std::atoi(words[1].c_str() + 1);
    t.event = words[2];
    t.args.assign(words.begin() + 3, words.end());
    t.text = line;
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<RecordRow> parse_record(const std::string& text) {
  std::vector<RecordRow> out;
  const std::vector<std::string> lines = split_lines(text);
  for (size_t i = 1; i < lines.size(); ++i) {  // line 0 is the header
    const std::vector<std::string> f = split_words(lines[i], ',');
    // The highest column read below is 22 + 2 = 24, so a row needs 25 fields; a shorter one, such
    // as a row cut off when the child was killed, is dropped.
    if (f.size() < 25) continue;
    RecordRow r;
    r.time = parse_seconds(f[0]);
    r.azimuth = std::strtod(f[1].c_str(), nullptr);
    r.pitch = std::strtod(f[2].c_str(), nullptr);
    r.roll = std::strtod(f[3].c_str(), nullptr);
    r.trueAzimuth = std::strtod(f[4].c_str(), nullptr);
    r.truePitch = std::strtod(f[5].c_str(), nullptr);
    r.trueRoll = std::strtod(f[6].c_str(), nullptr);
    r.level = std::atoi(f[7].c_str());
    r.temperature = std::atoi(f[8].c_str());
    // Each group of three columns holds one value per axis: 9 to 11, 12 to 14, 15 to 17 and 22 to
    // 24. Columns 18 to 21 may be empty and are handled apart.
    for (int k = 0; k < 3; ++k) {
      r.accel[k] = std::atoi(f[9 + k].c_str());
      r.mag[k] = std::atoi(f[12 + k].c_str());
      r.offset[k] = std::atoi(f[15 + k].c_str());
      r.trueOffset[k] = std::strtod(f[22 + k].c_str(), nullptr);
    }
    // An empty column leaves the field unset instead of turning into a 0 that looks like a real
    // value. Only the first of the three DAC columns is tested, so they are taken to be filled or
    // empty together.
    if (!f[18].empty()) {
      r.dac = std::array<int, 3>{std::atoi(f[18].c_str()), std::atoi(f[19].c_str()), std::atoi(f[20].c_str())};
    }
    if (!f[21].empty()) r.rawTemperature = std::atoi(f[21].c_str());
    out.push_back(r);
  }
  return out;
}

}  // namespace

namespace {

// Whether line holds " P MM-DD hh:mm:ss PID TID " at pos (the pid and tid
// after one or more blanks); *message is where the message then begins.
bool log_header_at(const std::string& line, size_t pos, size_t* message) {
  // Both helpers check the index first, so a line that ends in the middle of a header fails the
  // match rather than being read past its end.
  const auto digit = [&line](size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
  const auto is = [&line](size_t i, char c) { return i < line.size() && line[i] == c; };
  if (!is(pos, ' ') || pos + 2 >= line.size() || std::string("VDIWEF").find(line[pos + 1]) == std::string::npos ||
      !is(pos + 2, ' ')) {
    return false;
  }
  // "MM-DD hh:mm:ss": digits except at the separators.
  const std::string shape = "dd-dd dd:dd:dd";
  size_t i = pos + 3;
  for (char c : shape) {
    if (c == 'd' ? !digit(i) : !is(i, c)) return false;
    ++i;
  }
  // Process id and thread id: each needs at least one blank before it and at least one digit, and
  // any further blanks are padding.
  for (int number = 0; number < 2; ++number) {
    if (!is(i, ' ')) return false;
    while (is(i, ' ')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  // Just one blank is taken as the separator, so a message that itself begins with blanks keeps
  // the rest of them. For an empty message the start equals the line's length, which substr
  // accepts.
  if (!is(i, ' ')) return false;
  *message = i + 1;
  return true;
}

}  // namespace

// liblog on a host writes "TAG P MM-DD hh:mm:ss PID TID message", the pid and
// tid padded to five places; the message's own final line feed shows as an
// empty line after it, and is put back here so that messages compare with the
// texts the daemon logs. The tag is everything before the first " P date "
// (an empty tag leaves the line starting with the blank).
std::vector<LogLine> log_lines(const std::string& err) {
  std::vector<LogLine> out;
  const std::vector<std::string> lines = split_lines(err);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& text = lines[i];
    size_t message = 0;
    // Tries position 0 first, for an empty tag, then each following blank. When no blank is left,
    // find returns npos, which is beyond the size and ends the loop.
    size_t pos = 0;
    while (pos < text.size() && !log_header_at(text, pos, &message)) pos = text.find(' ', pos + 1);
    // No header anywhere in the line, so it is no log entry of its own and is dropped.
    if (pos >= text.size()) continue;
    LogLine line;
    line.tag = text.substr(0, pos);
    line.priority = text[pos + 1];
    line.message = text.substr(message);
    // A logged "Open Failed! \n" arrives as the text line followed by an empty one. The empty line
    // is consumed here so that it is not looked at again.
    if (i + 1 < lines.size() && lines[i + 1].empty()) {
      line.message += "\n";
      ++i;
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> log_messages(const std::vector<LogLine>& lines, const std::string& tag, char priority) {
  std::vector<std::string> out;
  for (const LogLine& l : lines) {
    if (l.tag == tag && l.priority == priority) out.push_back(l.message);
  }
  return out;
}

std::vector<std::string> log_messages(const std::string& err) { return log_messages(log_lines(err), "ORIENTD"); }

namespace {

// The environment for a child: ours, except that ThreadSanitizer is told not
// to wait its default second at exit for other threads' reports (the runner
// ends the process from one thread while the others are blocked in the
// virtual clock; reports still come out and still set the exit status).
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  bool tsan_options = false;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // Options already set by the caller are extended, not replaced, and a value the caller gave
    // for this one option is kept.
    if (entry.rfind("TSAN_OPTIONS=", 0) == 0) {
      tsan_options = true;
      if (entry.find("atexit_sleep_ms") == std::string::npos) entry += ":atexit_sleep_ms=0";
    }
    env.push_back(entry);
  }
  if (!tsan_options) env.push_back("TSAN_OPTIONS=atexit_sleep_ms=0");
  return env;
}

// Returns the first marker in list order, or null when there is none. "runtime error:" is listed
// because UndefinedBehaviorSanitizer's messages can appear without its name.
const char* sanitizer_marker(const std::string& err) {
  for (const char* marker :
       {"AddressSanitizer", "ThreadSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"}) {
    if (err.find(marker) != std::string::npos) return marker;
  }
  return nullptr;
}

}  // namespace

namespace {

// A child's output: all of it up to 16 MB, else its first and last 8 MB (a
// daemon that runs away can write gigabytes before it is stopped).
std::string read_output(const std::string& path) {
  constexpr std::streamoff kHalf = 8 << 20;
  // Opening at the end makes tellg give the size. If the open fails, the stream tests false and
  // read_file returns an empty string.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  if (!in || size <= 2 * kHalf) return read_file(path);
  std::string head(static_cast<size_t>(kHalf), '\0'), tail(static_cast<size_t>(kHalf), '\0');
  in.seekg(0);
  in.read(head.data(), kHalf);
  in.seekg(size - kHalf);
  in.read(tail.data(), kHalf);
  // For a file of 20 MB (20971520 bytes) the note reports 4194304 bytes left out.
  return head + "\n... (" + std::to_string(size - 2 * kHalf) + " bytes left out) ...\n" + tail;
}

// The wall-clock end of the current test's budget: kTestWallBudgetS after its
// first run.
std::chrono::steady_clock::time_point test_deadline() {
  // The statics carry the deadline from one call to the next, so several runs in one test share a
  // single budget instead of each getting a full one. A change of test name starts a new budget; a
  // parameterized test's name includes its parameter, so each case has its own.
  static std::mutex mutex;
  static std::string test;
  static std::chrono::steady_clock::time_point deadline;
  const std::lock_guard<std::mutex> guard(mutex);
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "";
  // Outside a test there is no name to compare, so each call starts afresh.
  if (name.empty() || name != test) {
    test = name;
    deadline = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(kTestWallBudgetS));
  }
  return deadline;
}

// Follows a --trace file as the run writes it: a daemon that runs on at one
// scenario instant for kSpinTraceLines lines never waits, and the clock, which
// moves only while every daemon thread waits, stands still.
class SpinWatch {
 public:
  explicit SpinWatch(std::string path) : path_(std::move(path)) {}
  ~SpinWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  SpinWatch(const SpinWatch&) = delete;
  SpinWatch& operator=(const SpinWatch&) = delete;

  // True once the run spins; lastLine() then shows where.
  bool spinning() {
    // No path means that nobody asked for a watch, and the run is then limited by time alone.
    if (path_.empty()) return false;
    // The child creates the file some time after it starts, so opening is tried again at each call
    // until it works. The descriptor then stays open, and each call reads on from where the last
    // one stopped.
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      // Zero means the end of what has been written so far, not the end of the run. The next call
      // picks up the lines added since.
      if (n <= 0) break;
      carry_.append(buffer, static_cast<size_t>(n));
    }
    // Only complete lines are counted. The child may be in the middle of writing one, and that
    // piece waits in carry_ for its remainder.
    size_t start = 0;
    for (size_t end; (end = carry_.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = carry_.substr(start, end - start);
      // Times are compared as text, which is enough here: equal instants are printed alike, and no
      // order is needed.
      const std::string time = line.substr(0, line.find(' '));
      if (time == time_) {
        ++sameTime_;
      } else {
        time_ = time;
        sameTime_ = 1;
      }
      lastLine_ = line;
    }
    carry_.erase(0, start);
    // The count belongs to the last instant read. An instant with many lines that the clock has
    // since left does not count as a spin.
    return sameTime_ >= kSpinTraceLines;
  }
  const std::string& lastLine() const { return lastLine_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::string carry_;
  std::string time_;
  long sameTime_ = 0;
  std::string lastLine_;
};

}  // namespace

// The child's output goes to files named after the run rather than to pipes, so it cannot block on
// a full pipe while this function only polls. Two runs in one folder need different names, or the
// second truncates the first one's files.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& folder, const std::string& name,
                          const ProcessOptions& options) {
  ProcessResult result;
  const std::string out_path = folder + "/" + name + ".stdout";
  const std::string err_path = folder + "/" + name + ".stderr";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.closeStdin) {
    posix_spawn_file_actions_addclose(&actions, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The order builds one command out of wrappers: the runAs words first, then the emulator unless
  // the program is built for the host, then the program and its arguments. Whichever comes first
  // is what gets started, looked up in PATH.
  std::vector<std::string> args = options.runAs;
  if (!options.hostProgram) {
    const std::vector<std::string> emulator = emulator_prefix();
    args.insert(args.end(), emulator.begin(), emulator.end());
  }
  args.insert(args.end(), argv.begin(), argv.end());
  // These pointers refer into the strings of args, which must not be changed or resized until the
  // spawn has returned. The null entry ends the list, as exec requires.
  std::vector<char*> raw;
  for (std::string& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);

  std::vector<std::string> env = child_environment();
  std::vector<char*> raw_env;
  for (std::string& e : env) raw_env.push_back(e.data());
  raw_env.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), raw_env.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself and is not bound to set errno, hence strerror of
  // the result.
  if (spawned != 0) {
    result.err = "cannot start " + argv[0] + ": " + std::strerror(spawned);
    return result;
  }

  // Poll for the child's end; it usually takes a few milliseconds.
  const auto own_deadline = std::chrono::steady_clock::now() +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(options.timeoutS));
  // Whichever ends first counts: a run started late in a test gets only what is left of the test's
  // budget, even if its own timeout is longer.
  const auto deadline = std::min(own_deadline, test_deadline());
  SpinWatch watch(options.watchTrace);
  int status = 0;
  for (long polls = 1;; ++polls) {
    // With WNOHANG the call returns 0 while the child is still running, and the loop goes on.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      result.err = std::string("waitpid: ") + std::strerror(errno);
      return result;
    }
    // The trace is looked at on every 50th poll only, so about every 50 ms at the soonest, to keep
    // file reading out of most 1 ms polls.
    const bool spinning = polls % 50 == 0 && watch.spinning();
    if (spinning || std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // The two reasons for a kill exclude each other: when the watch reports a spin, the run is
      // not also called timed out, even if the deadline has passed.
      result.timedOut = !spinning;
      if (spinning) result.spinning = watch.lastLine();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A child can end by itself just before the kill reaches it. The first two tests keep such a
  // status from passing as a normal exit.
  if (!result.timedOut && result.spinning.empty() && WIFEXITED(status)) {
    result.exited = true;
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.out = read_output(out_path);
  result.err = read_output(err_path);
  return result;
}

std::vector<TraceLine> PhoneRun::events(const std::string& event) const {
  std::vector<TraceLine> out;
  for (const TraceLine& t : trace) {
    if (t.event == event) out.push_back(t);
  }
  return out;
}

// Thread numbers of the workers, in starting order. Threads that thread 1 starts before its first
// wait for an open are left out as not being workers.
std::vector<int> PhoneRun::workers() const {
  std::vector<int> out;
  bool waiting = false;
  for (const TraceLine& t : trace) {
    if (t.thread != 1) continue;
    if (t.event == "wait-open") waiting = true;
    if (waiting && t.event == "thread-start" && !t.args.empty()) out.push_back(std::atoi(t.args[0].c_str()));
  }
  return out;
}

// One entry per open of the accelerometer by thread 1, false until a delay of 100 is set. The
// sequence open, set 100, thread-start, wait-close, set 1000 gives a single true.
std::vector<bool> PhoneRun::accel_opens() const {
  std::vector<bool> set_at;
  bool opening = false;
  for (const TraceLine& t : trace) {
    if (t.thread != 1) continue;
    if (t.event == "open" && t.args.at(0) == "/dev/accel") {
      opening = true;
      set_at.push_back(false);
    } else if (opening && t.event == "accel-set-delay") {
      set_at.back() = t.args.at(0) == "100";
    } else if (t.event == "wait-open" || t.event == "wait-close" || t.event == "thread-start") {
      // From here on a delay setting no longer belongs to the open. Without this the 1000 set at a
      // release would turn the entry back to false.
      opening = false;
    }
  }
  return set_at;
}

// After each completed wait for a close, the first of two events decides: setting the delay to
// 1000 gives true (kept), closing the device gives false. Later events are ignored until the next
// such wait, so one release cannot count twice.
std::vector<bool> PhoneRun::accel_releases() const {
  std::vector<bool> kept;
  bool releasing = false;
  for (const TraceLine& t : trace) {
    if (t.thread != 1) continue;
    if (t.event == "wait-close" && t.args.empty()) releasing = true;
    if (!releasing) continue;
    const bool delay_released = t.event == "accel-set-delay" && t.args.at(0) == "1000";
    const bool closed = t.event == "close" && t.args.at(0) == "/dev/accel";
    if (delay_released || closed) {
      kept.push_back(delay_released);
      releasing = false;
    }
  }
  return kept;
}

std::string PhoneRun::context() const {
  std::ostringstream s;
  s << "\n=== orientd-vphone ";
  // The order matters: killed runs also carry a signal, and a run stopped at its bound also has an
  // exit status, so the more telling reasons are tested first.
  if (process.timedOut) {
    s << "timed out and was killed";
  } else if (!process.spinning.empty()) {
    s << "spun without waiting and was killed";
  } else if (process.reachedBound) {
    s << "reached its scenario-time bound of " << *process.reachedBound << " s, exit status " << process.exitStatus;
  } else if (process.exited) {
    s << "exit status " << process.exitStatus;
  } else {
    s << "ended by signal " << process.signal;
  }
  s << " ===\n--- standard output, last lines ---\n" << tail(split_lines(process.out), 25);
  s << "--- standard error ---\n" << head(process.err, 25);
  s << "--- daemon log ---\n" << head(logText, 25);
  std::vector<std::string> lines;
  for (const TraceLine& t : trace) lines.push_back(t.text);
  s << "--- trace, last lines ---\n" << tail(lines, 30);
  return s.str();
}

// Gives a duration in seconds that a healthy run should stay below: the latest time found in the
// scenario, rounded up, plus 30. A 4 s motion whose last activation closes at 3.2 s gives 34.
double scenario_bound(const Json& scenario) {
  double last = 0;
  const auto take = [&last](const Json& v) {
    // Values that are not numbers are ignored, and numbers from 1e9 up are left out so that they
    // do not stretch the bound without end.
    if (v.is_number() && v.get<double>() < 1e9) last = std::max(last, v.get<double>());
  };
  // Every time the scenario names: keys that hold one, at any depth.
  const std::function<void(const Json&)> walk = [&](const Json& j) {
    if (j.is_object()) {
      for (auto it = j.begin(); it != j.end(); ++it) {
        static const char* const kTimeKeys[] = {"time", "open", "close", "at", "from", "until", "accelVanishAt"};
        for (const char* k : kTimeKeys) {
          if (it.key() == k) take(it.value());
        }
        walk(it.value());
      }
    } else if (j.is_array()) {
      for (const Json& e : j) walk(e);
    }
  };
  walk(scenario);
  // Segments carry durations, not times, so the end of the motion is their sum.
  double motion = 0;
  if (scenario.contains("motion") && scenario["motion"].contains("segments")) {
    for (const Json& seg : scenario["motion"]["segments"]) motion += seg.value("duration", 0.0);
  }
  last = std::max(last, motion);
  if (scenario.contains("formation") && scenario["formation"].is_array()) {
    // Here the time is the first element of an array and has no key, so the walk above does not
    // pick it up.
    for (const Json& point : scenario["formation"]) {
      if (point.is_array() && !point.empty()) take(point[0]);
    }
  }
  // The combined chip's start-up calibration: up to 5000 samples 25 ms apart.
  const Json device = scenario.value("device", Json::object());
  if (device.is_object() && device.value("accelerometer", std::string()).rfind("st_303dl", 0) == 0) {
    last = std::max(last, 125.0);
  }
  return std::ceil(last) + 30;
}

// Finds the closing line in the child's output and reads the number between the last ", " and the
// marker: ", 34.000 s of scenario time ==" gives 34. Searching from the end skips earlier matches;
// no match gives an empty result.
std::optional<double> scenario_end(const ProcessResult& process) {
  const std::string marker = " s of scenario time ==";
  for (const std::string* text : {&process.out, &process.err}) {
    const size_t at = text->rfind(marker);
    if (at == std::string::npos) continue;
    const size_t from = text->rfind(", ", at);
    if (from == std::string::npos) continue;
    return std::strtod(text->c_str() + from + 2, nullptr);
  }
  return std::nullopt;
}

void note_bound(ProcessResult* process, double bound) {
  const std::optional<double> end = scenario_end(*process);
  // The small margin allows for a printed time that was rounded. With a bound of 34, an end of
  // 33.996 counts as reached and 33.9 does not.
  if (end && *end >= bound - 0.005) process->reachedBound = bound;
}

// The files of a run are named after options.name inside the folder. Passing the same root to a
// second run lets it start from the files the first one left there.
PhoneRun run_phone(const TempFolder& folder, const Json& scenario, const PhoneOptions& options) {
  PhoneRun run;
  run.root = options.root.empty() ? folder.file("root") : options.root;
  const std::string scenario_path = folder.file(options.name + ".json");
  const std::string record_path = folder.file(options.name + ".csv");
  const std::string trace_path = folder.file(options.name + ".trace");
  const std::string log_path = folder.file(options.name + ".log");
  write_file(scenario_path, scenario.dump(2));
  if (options.lockFile) {
    std::filesystem::create_directories(run.root + "/data/misc");
    // An existing lock file is left as it is, which matters when the root is reused.
    if (!file_exists(run.root + "/data/misc/magd_set.txt.lock")) write_file(run.root + "/data/misc/magd_set.txt.lock", "");
  }

  // A caller's own duration replaces the derived bound.
  const double bound = options.durationS ? *options.durationS : scenario_bound(scenario);
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.3f", bound);
  std::vector<std::string> argv = {ORIENTD_VPHONE_BIN, "--speed", "0", "--scenario", scenario_path, "--root", run.root,
                                   "--duration", duration, "--log", log_path};
  ProcessOptions process = options.process;
  if (options.recordAndTrace) {
    argv.insert(argv.end(), {"--record", record_path, "--trace", trace_path});
    std::remove(trace_path.c_str());  // what the watch reads is this run's
    process.watchTrace = trace_path;
  }
  // The "--" separates the runner's options from the daemon's, so that something like "-s" reaches
  // the daemon.
  if (!options.daemonArgs.empty()) {
    argv.push_back("--");
    argv.insert(argv.end(), options.daemonArgs.begin(), options.daemonArgs.end());
  }
  run.process = run_process(argv, folder.path(), options.name, process);
  // Only a derived bound marks a run as unfinished. A duration chosen by the caller is an intended
  // end, and reaching it is no failure.
  if (!options.durationS) note_bound(&run.process, bound);
  if (options.recordAndTrace) {
    run.trace = parse_trace(read_file(trace_path));
    run.record = parse_record(read_file(record_path));
  }
  run.logText = read_file(log_path);
  run.logLines = log_lines(run.logText);
  run.log = log_messages(run.logLines, "ORIENTD");
  const std::string settings_path = run.root + "/data/misc/magd_set.txt";
  // Asking first keeps "no settings file" distinct from an empty one, which read_file alone would
  // not.
  if (file_exists(settings_path)) run.settings = read_file(settings_path);
  return run;
}

::testing::AssertionResult ended_with(const ProcessResult& process, int status) {
  // Reasons are tested from the most specific on, so the message names the cause rather than a
  // consequence such as the kill signal. The sanitizer check comes before the exit status, so a
  // report fails the test even when the status is the expected one.
  if (process.timedOut) {
    return ::testing::AssertionFailure() << "the process did not end within its wall-clock limit and was killed";
  }
  if (!process.spinning.empty()) {
    return ::testing::AssertionFailure() << "the daemon ran on at one scenario instant without waiting ("
                                         << kSpinTraceLines << " trace lines, the last \"" << process.spinning
                                         << "\") and was killed";
  }
  if (process.reachedBound) {
    return ::testing::AssertionFailure() << "the run reached its scenario-time bound of " << *process.reachedBound
                                         << " s: the daemon did not finish what the scenario asks";
  }
  if (!process.exited) return ::testing::AssertionFailure() << "the process was ended by signal " << process.signal;
  if (const char* marker = sanitizer_marker(process.err)) {
    return ::testing::AssertionFailure() << "a sanitizer reported (" << marker << ") on standard error";
  }
  if (process.exitStatus != status) {
    return ::testing::AssertionFailure() << "exit status " << process.exitStatus << ", expected " << status;
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- scenario pieces

Json phone() {
  // The common starting point, which tests then patch. A braced list of name and value pairs
  // becomes an object and other lists become arrays; segments is spelled Json::array() because
  // empty braces would not give an array.
  return Json{
      {"seed", 7},
      {"world", {{"fieldMicroTesla", 48}, {"inclinationDeg", 60}, {"declinationDeg", 3}}},
      {"device",
       {{"accelerometer", "st_35de"},
        {"board", "MSM7X25_K3100.V1"},
        {"adjustment", {"0x77", "0x86", "0x69"}},
        {"countsPerMicroTesla", 0.9375},
        // 160 counts on x alone put raw 128 + 160 beyond 255 with the DAC at zero.
        {"hardOffsetCounts", {160, -185, 145}},
        {"noiseCounts", 0.4},
        {"temperature", 25}}},
      {"motion", {{"vibrationDeg", 0.2}, {"seed", 3}, {"segments", Json::array()}}},
  };
}

Json hold(double duration, double azimuth, double pitch, double roll) {
  return {{"kind", "hold"}, {"duration", duration}, {"azimuth", azimuth}, {"pitch", pitch}, {"roll", roll}};
}

// Unlike hold, this names no attitude: fromPrevious stands in place of the angles, as it does in
// turn and figure_eight.
Json hold_on(double duration) { return {{"kind", "hold"}, {"duration", duration}, {"fromPrevious", true}}; }

Json turn(double duration, const char* axis, double rate) {
  return {{"kind", "turn"}, {"duration", duration}, {"axis", axis}, {"rate", rate}, {"fromPrevious", true}};
}

Json figure_eight(double duration) { return {{"kind", "figureEight"}, {"duration", duration}, {"fromPrevious", true}}; }

// The keys "open" and "close" are among those scenario_bound collects, so each activation extends
// the run's bound by itself.
Json activation(double open, double close, bool opened) {
  return {{"open", open}, {"close", close}, {"opened", opened}};
}

Json scenario(const Json& segments, const Json& activations) {
  Json s = phone();
  s["motion"]["segments"] = segments;
  s["activations"] = activations;
  return s;
}

// Base 16 accepts the digits with or without a 0x prefix: "C1" gives 193 and "0x77" gives 119.
// Text that is not hexadecimal gives 0.
int hex_byte(const std::string& s) { return static_cast<int>(std::strtol(s.c_str(), nullptr, 16)); }

// Sign and magnitude, with bit 7 set meaning positive: 0x85 is 5 and 0x05 is -5. Both 0x80 and
// 0x00 are 0.
int signed_dac(int byte) { return (byte & 0x80) != 0 ? (byte & 0x7F) : -(byte & 0x7F); }

// The difference by the shorter way round, in the range above -180 up to 180. A report of 359
// against a truth of 1 gives 358, then -2. fmod leaves a value between -360 and 360, so one
// correction is enough.
double angle_error(double reported, double truth) {
  double d = std::fmod(reported - truth, 360.0);
  if (d <= -180.0) d += 360.0;
  if (d > 180.0) d -= 360.0;
  return d;
}

void ErrorStats::add(double e) {
  ++n;
  sumSquares += e * e;
  maxAbs = std::max(maxAbs, std::fabs(e));
}

// Without any values the result is 0, the same as for perfect ones, so n has to be checked as
// well. Errors of 3 and -4 give the root of 25 / 2, about 3.54.
double ErrorStats::rms() const { return n == 0 ? 0.0 : std::sqrt(sumSquares / n); }

}  // namespace e2e
