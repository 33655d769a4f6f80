// One owner at a time: orientd-vphone runs with the same --root contend for
// the lock file beside the settings file (a real flock), as the service, a
// daemon started by hand and the bench console would on a phone. And real
// signals sent to orientd-vphone reach the daemon.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e/e2e_harness.h"
#include "emulator.h"

extern char** environ;

namespace e2e {
namespace {

// orientd-vphone running beside the test: standard input a pipe the test
// holds, standard output and error and the daemon's log in files of the folder.
class Child {
 public:
  Child(const TempFolder& folder, const std::string& name, const std::vector<std::string>& args)
      : out_(folder.file(name + ".stdout")), err_(folder.file(name + ".stderr")), log_(folder.file(name + ".log")) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argv = emulator_prefix();
    argv.insert(argv.end(), {ORIENTD_VPHONE_BIN, "--log", log_});
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    // ThreadSanitizer would wait a second at the exit for reports of threads
    // that the runner leaves blocked.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.emplace_back("TSAN_OPTIONS=atexit_sleep_ms=0");
    std::vector<char*> raw_env;
    for (std::string& e : env) raw_env.push_back(e.data());
    raw_env.push_back(nullptr);
    if (posix_spawnp(&pid_, raw[0], &actions, nullptr, raw.data(), raw_env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    stdin_ = in[1];
  }
  ~Child() {
    close_stdin();
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  void signal(int sig) const { ::kill(pid_, sig); }
  // Writes text into its standard input.
  void send(const std::string& text) const {
    if (stdin_ >= 0) (void)!::write(stdin_, text.data(), text.size());
  }
  std::string err() const { return read_file(err_); }
  std::string out() const { return read_file(out_); }
  std::string log() const { return read_file(log_); }

  // Waits for the end (at most timeout_s); the result as run_process gives it.
  ProcessResult wait(double timeout_s = 60) {
    ProcessResult r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        r.timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done_ = true;
    if (!r.timedOut && WIFEXITED(status)) {
      r.exited = true;
      r.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      r.signal = WTERMSIG(status);
    }
    r.out = out();
    r.err = err();
    return r;
  }

 private:
  std::string out_, err_, log_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool done_ = false;
};

// Polls until ready() holds (at most 30 s of real time: sanitizers and the
// emulator are slow).
bool eventually(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string contains_text(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos ? needle : "(not found: " + needle + ")\n" + haystack;
}

class OwnerLock : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.file("root");
    write_file(folder_.file("idle.json"), Json{{"activations", Json::array({activation(1, 3)})}}.dump());
    write_file(folder_.file("service.json"),
               Json{{"activations", Json::array({activation(1, 3)})}, {"startedByInit", true}}.dump());
  }
  std::vector<std::string> args(const std::string& scenario, std::vector<std::string> daemon = {},
                                const char* speed = "0") const {
    std::vector<std::string> a = {"--speed", speed, "--quiet", "--root", root_, "--scenario", folder_.file(scenario)};
    if (!daemon.empty()) {
      a.push_back("--");
      a.insert(a.end(), daemon.begin(), daemon.end());
    }
    return a;
  }
  // The owner's record in the lock file.
  std::string lock_record() const { return read_file(root_ + "/data/misc/magd_set.txt.lock"); }
  bool owned_by(const Child& c, const char* role) const {
    return lock_record().rfind(std::to_string(c.pid()) + " " + role + " ", 0) == 0;
  }

  TempFolder folder_;
  std::string root_;
};

TEST_F(OwnerLock, AConsoleOwnsTheDevicesUntilItEnds) {
  // GIVEN a console that reads its answers from the test (the real standard
  // input: it waits for them outside scenario time).
  Child console(folder_, "console", args("idle.json", {"-s"}));
  ASSERT_TRUE(eventually([&] { return owned_by(console, "console"); })) << lock_record() << console.err();
  const std::string who = "the bench console (pid " + std::to_string(console.pid()) + ")";

  // THEN a second console and a daemon started by hand say who owns the
  // devices and end with 5, touching nothing.
  PhoneOptions by_hand;
  by_hand.root = root_;
  by_hand.name = "second";
  by_hand.daemonArgs = {"-s"};
  const PhoneRun second = run_phone(folder_, Json{{"activations", Json::array({activation(1, 3)})}}, by_hand);
  EXPECT_TRUE(ended_with(second.process, 5)) << second.context();
  const std::string held = "orientd -s: " + who +
                           " owns the compass and the settings file: the bench console cannot start while it runs\n";
  EXPECT_EQ(contains_text(second.process.err, held), held);
  EXPECT_TRUE(second.events("open").empty()) << "no device was opened";
  by_hand.name = "daemon";
  by_hand.daemonArgs = {};
  const PhoneRun daemon = run_phone(folder_, Json{{"activations", Json::array({activation(1, 3)})}}, by_hand);
  EXPECT_TRUE(ended_with(daemon.process, 5)) << daemon.context();
  const std::string ends = "orientd: " + who + " owns the compass and the settings file: this orientd ends\n";
  EXPECT_EQ(contains_text(daemon.process.err, ends), ends);
  EXPECT_FALSE(daemon.settings.has_value()) << "nothing was saved";

  // AND the service waits, and runs once the console has ended.
  Child service(folder_, "service", args("service.json"));
  const std::string waits = who + " owns the compass and the settings file: the service waits for it to end";
  ASSERT_TRUE(eventually([&] { return service.log().find(waits) != std::string::npos; })) << service.log();
  console.close_stdin();
  EXPECT_TRUE(ended_with(console.wait(), 3));
  const ProcessResult ran = service.wait();
  EXPECT_TRUE(ended_with(ran, 0)) << ran.err;
  EXPECT_TRUE(owned_by(service, "service")) << lock_record();
  EXPECT_TRUE(file_exists(root_ + "/data/misc/magd_set.txt")) << "the service ran its activation and saved";
}

TEST_F(OwnerLock, TheServiceOwnsTheDevicesAndEndsCleanlyOnSigterm) {
  // GIVEN the service in real time, the compass open for long.
  write_file(folder_.file("long.json"),
             Json{{"startedByInit", true},
                  {"activations", Json::array({activation(0.1, 1000)})},
                  {"motion", {{"segments", Json::array({figure_eight(1000)})}}}}
                 .dump());
  Child service(folder_, "service", args("long.json", {}, "1"));
  ASSERT_TRUE(eventually([&] { return owned_by(service, "service"); })) << lock_record() << service.err();
  const std::string who = "the orientd service (pid " + std::to_string(service.pid()) + ")";

  // THEN a console says so, and how to stop the service.
  PhoneOptions console;
  console.root = root_;
  console.name = "console";
  console.daemonArgs = {"-s"};
  const PhoneRun refused = run_phone(folder_, Json{{"activations", Json::array()}}, console);
  EXPECT_TRUE(ended_with(refused.process, 5)) << refused.context();
  const std::string held = "orientd -s: " + who +
                           " owns the compass and the settings file: the bench console cannot start while it runs\n"
                           "Stop the service first: \"stop orientd\" as root, from an adb shell. The service then "
                           "loses what it learned since the compass was last closed.";
  EXPECT_EQ(contains_text(refused.process.err, held), held);

  // AND a second service that waits for the lock ends on SIGTERM, with 0.
  Child second(folder_, "second", args("service.json"));
  ASSERT_TRUE(eventually([&] { return second.log().find("the service waits for it to end") != std::string::npos; }))
      << second.log();
  second.signal(SIGTERM);
  const ProcessResult waited = second.wait();
  EXPECT_TRUE(ended_with(waited, 0)) << waited.err;
  const std::string nothing = "orientd ends on SIGTERM (waiting for the lock): nothing to save\n";
  EXPECT_EQ(contains_text(second.log(), nothing), nothing);

  // AND SIGTERM sent to the service's orientd-vphone reaches the daemon: it
  // saves what it learned and ends with 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  service.signal(SIGTERM);
  const ProcessResult ended = service.wait();
  EXPECT_TRUE(ended_with(ended, 0)) << ended.err;
  const std::string saved = "orientd ends on SIGTERM (compass open): the calibration was saved\n";
  EXPECT_EQ(contains_text(service.log(), saved), saved);
  EXPECT_NE(read_file(root_ + "/data/misc/magd_set.txt").find("AS.z=256\n"), std::string::npos);
}

// SIGINT reaches a console whose input is no terminal as SIGTERM does (it is
// the stop key only for a user typing at a terminal).
TEST_F(OwnerLock, SigintToAScriptedConsoleEndsIt) {
  write_file(folder_.file("scripted.json"),
             Json{{"console", Json::array({"n", {{"time", 1000}, {"line", "Q"}}})}}.dump());
  Child console(folder_, "console", args("scripted.json", {"-s"}, "1"));
  ASSERT_TRUE(eventually([&] { return console.out().find("Please select a number.") != std::string::npos; }))
      << console.out() << console.err();
  console.signal(SIGINT);
  const ProcessResult r = console.wait();
  EXPECT_TRUE(ended_with(r, 3)) << r.err;
  EXPECT_NE(r.out.find("SIGINT ended the console before Q.\nGood bye ;)\n"), std::string::npos) << r.out;
  EXPECT_TRUE(file_exists(root_ + "/data/misc/magd_set.txt")) << "the console saved";
}


// ---------------------------------------------------------------- the lock path's states, by role

enum class Role { Service, Console, Daemon };

const char* role_name(Role r) {
  switch (r) {
    case Role::Service:
      return "service";
    case Role::Console:
      return "console";
    case Role::Daemon:
      return "daemon";
  }
  return "";
}
void PrintTo(Role r, std::ostream* os) { *os << role_name(r); }
const char* self_of(Role r) { return r == Role::Console ? "orientd -s" : "orientd"; }

// A whole calibration of the magnetometer path, as a console's save writes it
// (its accelerometer calibrated: sensitivity 2880, 2890, 2870).
const std::string kConsoleCalibration =
    "[MZ3107]\nHSUC_HDST_FORM0=3\nHSUC_TEMP_FORM0=140\nHSUC_HDAC_FORM0.x=10\nHSUC_HDAC_FORM0.y=141\n"
    "HSUC_HDAC_FORM0.z=12\nHSUC_HO_FORM0.x=40\nHSUC_HO_FORM0.y=300\nHSUC_HO_FORM0.z=-700\nHSUC_HDST_FORM1=0\n"
    "HSUC_TEMP_FORM1=0\nHSUC_HDAC_FORM1.x=0\nHSUC_HDAC_FORM1.y=0\nHSUC_HDAC_FORM1.z=0\nHSUC_HO_FORM1.x=0\n"
    "HSUC_HO_FORM1.y=0\nHSUC_HO_FORM1.z=0\nAS.x=2880\nAS.y=2890\nAS.z=2870\nAO.x=7\nAO.y=8\nAO.z=9\n";

// How the lock file is taken away from its owner A, and who A is.
struct TakenCase {
  const char* name;
  Role role;           // A
  bool replaced;       // a new file renamed over the lock file, else the lock and settings files removed
  bool otherEndsFirst;  // the console B that takes the new lock ends before A saves
};
void PrintTo(const TakenCase& c, std::ostream* os) { *os << c.name; }

class LockTaken : public OwnerLock, public ::testing::WithParamInterface<TakenCase> {};

// GIVEN an owner A (the service, a daemon started by hand or a console) whose
// lock file is removed ("rm /data/misc/magd_set.txt*") or replaced (a restore)
// AND a console B that then takes the new lock and loads its calibration
// WHEN A comes to save (SIGTERM with the compass open, or "q")
// THEN A never writes over B's calibration: a console or a daemon started by
// hand ends with 5 and says why; the service skips the save while B holds the
// lock, and once B has ended takes the lock again and the file's values win.
TEST_P(LockTaken, NeverTwoOwners) {
  const TakenCase& c = GetParam();
  const std::string lock = root_ + "/data/misc/magd_set.txt.lock";
  const std::string settings = root_ + "/data/misc/magd_set.txt";
  write_file(folder_.file("long.json"), Json{{"startedByInit", c.role == Role::Service},
                                             {"activations", Json::array({activation(0.05, 1000)})},
                                             {"motion", {{"segments", Json::array({hold(1000, 30)})}}}}
                                            .dump());
  Child a(folder_, "a", c.role == Role::Console ? args("idle.json", {"-s"}) : args("long.json", {}, "1"));
  ASSERT_TRUE(eventually([&] { return owned_by(a, role_name(c.role)); })) << lock_record() << a.err();
  if (c.role == Role::Console) {
    a.send("n\n");  // the stored calibration (none) is loaded: the console has something to save
    ASSERT_TRUE(eventually([&] { return a.out().find("Please select a number.") != std::string::npos; })) << a.out();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the compass open, the defaults loaded
  }

  if (c.replaced) {
    write_file(lock + ".restored", "");
    ASSERT_EQ(::rename((lock + ".restored").c_str(), lock.c_str()), 0);
  } else {
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    ::unlink(settings.c_str());
  }
  write_file(settings, kConsoleCalibration);
  Child b(folder_, "b", args("idle.json", {"-s"}));
  ASSERT_TRUE(eventually([&] { return owned_by(b, "console"); })) << lock_record() << b.err();
  b.send("n\n");
  ASSERT_TRUE(eventually([&] { return b.out().find("Please select a number.") != std::string::npos; })) << b.out();
  if (c.otherEndsFirst) {
    b.send("q\n");
    b.close_stdin();
    EXPECT_TRUE(ended_with(b.wait(), 0));
  }

  if (c.role == Role::Console) {
    a.send("q\n");
    a.close_stdin();
  } else {
    a.signal(SIGTERM);
  }
  const ProcessResult r = a.wait();
  if (c.role != Role::Service) {
    EXPECT_TRUE(ended_with(r, 5)) << r.err;
    const std::string said = std::string(self_of(c.role)) +
                             ": another process took the devices and the settings file (the lock file " + lock +
                             " was removed or replaced): what this " + (c.role == Role::Console ? "console" : "orientd") +
                             " measured since its last save was not written\n";
    EXPECT_EQ(contains_text(r.err, said), said);
  } else if (!c.otherEndsFirst) {
    EXPECT_TRUE(ended_with(r, 2)) << r.err;
    const std::string skips = "the bench console (pid " + std::to_string(b.pid()) +
                              ") holds the lock now: the service saves nothing until it can take it again";
    EXPECT_EQ(contains_text(a.log(), skips), skips);
  } else {
    EXPECT_TRUE(ended_with(r, 0)) << r.err;
    const std::string again = "the service holds the lock " + lock +
                              " again: it takes up the calibration of the settings file and drops what it learned "
                              "since its last save";
    EXPECT_EQ(contains_text(a.log(), again), again);
    EXPECT_TRUE(owned_by(a, "service")) << lock_record();
  }
  EXPECT_EQ(read_file(settings), kConsoleCalibration) << "A never wrote over the console's calibration";
  if (!c.otherEndsFirst) {
    b.send("q\n");
    b.close_stdin();
    EXPECT_TRUE(ended_with(b.wait(), 0));
    EXPECT_EQ(read_file(settings), kConsoleCalibration);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LockTaken,
                         ::testing::Values(TakenCase{"service_removed_while_a_console_holds_it", Role::Service, false, false},
                                           TakenCase{"service_replaced_then_the_console_ended", Role::Service, true, true},
                                           TakenCase{"daemon_removed", Role::Daemon, false, false},
                                           TakenCase{"daemon_replaced", Role::Daemon, true, false},
                                           TakenCase{"console_removed", Role::Console, false, false},
                                           TakenCase{"console_replaced", Role::Console, true, false}),
                         [](const ::testing::TestParamInfo<TakenCase>& info) { return std::string(info.param.name); });

// What stands at the lock path so that it cannot be opened or locked.
struct UnusableCase {
  const char* name;
  void (*make)(const std::string& lock, const std::string& elsewhere);
  const char* reason;
  bool secondUser;  // a file of root's, mode 0600, and the process run as another user
};
void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

const UnusableCase kUnusable[] = {
    {"symlink", [](const std::string& lock, const std::string& elsewhere) {
       write_file(elsewhere, "");
       (void)!::symlink(elsewhere.c_str(), lock.c_str());
     }, "Too many levels of symbolic links", false},
    {"folder", [](const std::string& lock, const std::string&) { ::mkdir(lock.c_str(), 0755); }, "Is a directory",
     false},
    {"fifo", [](const std::string& lock, const std::string&) { ::mkfifo(lock.c_str(), 0644); }, "not a regular file",
     false},
    {"another_users_file", [](const std::string& lock, const std::string&) {
       write_file(lock, "");
       ::chmod(lock.c_str(), 0600);
     }, "Permission denied", true},
};

class LockPathUnusable : public OwnerLock, public ::testing::WithParamInterface<std::tuple<UnusableCase, Role>> {};

// GIVEN a lock path that cannot be opened or locked
// THEN the service goes on without the lock (logged once) and saves; a console
// or a daemon started by hand ends with 6 before it opens any device, naming
// the file and the reason on standard error.
TEST_P(LockPathUnusable, OnlyTheServiceGoesOn) {
  const auto& [c, role] = GetParam();
  const std::string misc = root_ + "/data/misc";
  const std::string lock = misc + "/magd_set.txt.lock";
  std::filesystem::create_directories(misc);
  c.make(lock, folder_.file("elsewhere"));
  PhoneOptions options;
  options.root = root_;
  if (c.secondUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "skipped: a second user id needs the tests to run as root (setpriv)";
    if (!file_exists("/usr/bin/setpriv")) GTEST_SKIP() << "skipped: no setpriv to run a second user id";
    for (const std::string& d : {folder_.path(), root_, root_ + "/data", misc}) ::chmod(d.c_str(), 0777);
    options.process.runAs = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  Json s = {{"activations", Json::array({activation(1, 3)})}, {"startedByInit", role == Role::Service}};
  if (role == Role::Console) {
    options.daemonArgs = {"-s"};
    s["console"] = {"n", "q"};
  }
  const PhoneRun run = run_phone(folder_, s, options);
  SCOPED_TRACE(run.context());
  if (role == Role::Service) {
    EXPECT_TRUE(ended_with(run.process, 0));
    const std::string goes_on =
        "orientd: cannot take the one-owner lock " + lock + " (" + c.reason + "): going on without it\n";
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), goes_on), 1) << contains_text(run.logText, goes_on);
    EXPECT_TRUE(run.settings.has_value()) << "the service saved at the close";
  } else {
    EXPECT_TRUE(ended_with(run.process, 6));
    const std::string said = std::string(self_of(role)) + ": cannot take the one-owner lock " + lock + ": " +
                             c.reason + "\n";
    EXPECT_EQ(contains_text(run.process.err, said), said);
    EXPECT_TRUE(run.events("open").empty()) << "no device was opened";
    EXPECT_FALSE(run.settings.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LockPathUnusable,
                         ::testing::Combine(::testing::ValuesIn(kUnusable),
                                            ::testing::Values(Role::Service, Role::Console, Role::Daemon)),
                         [](const ::testing::TestParamInfo<std::tuple<UnusableCase, Role>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  role_name(std::get<1>(info.param));
                         });

// GIVEN a root console under umask 077 that runs before the service ever did
// THEN the lock file and the settings file it creates are 0644 (the service,
// user system, must open them read-write); an existing file keeps its mode.
TEST_F(OwnerLock, FilesItCreatesAreNotNarrowedByTheUmask) {
  PhoneOptions options;
  options.root = root_;
  options.daemonArgs = {"-s"};
  const Json s = {{"console", {"n", "q"}}};
  const mode_t old_mask = ::umask(077);
  const PhoneRun run = run_phone(folder_, s, options);
  ::umask(old_mask);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));
  const auto mode_of = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  };
  const std::string lock = root_ + "/data/misc/magd_set.txt.lock";
  const std::string settings = root_ + "/data/misc/magd_set.txt";
  EXPECT_EQ(mode_of(lock), 0644);
  EXPECT_EQ(mode_of(settings), 0644);

  ASSERT_EQ(::chmod(lock.c_str(), 0664), 0);
  ASSERT_EQ(::chmod(settings.c_str(), 0640), 0);
  options.name = "again";
  const PhoneRun again = run_phone(folder_, s, options);
  ASSERT_TRUE(ended_with(again.process, 0)) << again.context();
  EXPECT_EQ(mode_of(lock), 0664);
  EXPECT_EQ(mode_of(settings), 0640);
}

// GIVEN the lock held through a descriptor that cannot write the record (the
// test's own, read-only), the record left by an earlier holder
// THEN a console names that holder only while its pid is alive.
TEST_F(OwnerLock, TheRecordNamesOnlyALiveHolder) {
  const std::string misc = root_ + "/data/misc";
  std::filesystem::create_directories(misc);
  const std::string lock = misc + "/magd_set.txt.lock";
  struct Row {
    pid_t pid;
    std::string named;
  } const rows[] = {
      {::getpid(), "the orientd service (pid " + std::to_string(::getpid()) + ")"},
      {0x7ffffff0, "another process"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.named);
    std::string record = std::to_string(row.pid) + " service";
    record.resize(31, ' ');
    write_file(lock, record + "\n");
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    PhoneOptions options;
    options.root = root_;
    options.daemonArgs = {"-s"};
    const PhoneRun run = run_phone(folder_, Json{{"console", {"n", "q"}}}, options);
    ::close(fd);
    EXPECT_TRUE(ended_with(run.process, 5)) << run.context();
    const std::string said = "orientd -s: " + row.named + " owns the compass and the settings file";
    EXPECT_EQ(contains_text(run.process.err, said), said);
  }
}

}  // namespace
}  // namespace e2e
