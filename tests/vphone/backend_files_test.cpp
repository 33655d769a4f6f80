// Files on the virtual phone: the fixed paths under the root folder, the board
// file, the read-only settings folder, and system properties.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "backend_harness.h"
#include "platform/platform.h"

namespace vphone_test {
namespace {

using namespace vphone;
namespace fs = std::filesystem;

// Writes a file through the seam; returns 0 or the errno of the failing step.
int write_through_seam(const char* path, const std::string& text) {
  const int fd = platform_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return errno;
  // The errno is taken into rc before the close, which could overwrite it. A refused open returns
  // its own errno earlier, so callers can compare the result with EROFS without knowing which step
  // failed.
  const int rc = platform_write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : errno;
  platform_close(fd);
  return rc;
}

class Files : public BackendTest {};

TEST_F(Files, FixedPathsLieUnderTheRootAndTheirPhonePathsMapThere) {
  Install(R"({"device": {"board": "MSM7X25_K3100.V1"}})");
  const std::string root = root_folder();
  EXPECT_EQ(platform_path(FixedPath::AppInfo), root + "/proc/app_info");
  EXPECT_EQ(platform_path(FixedPath::Settings), root + "/data/misc/magd_set.txt");
  EXPECT_EQ(platform_path(FixedPath::SettingsTemp), root + "/data/misc/magd_set.txt.tmp");
  EXPECT_EQ(platform_path(FixedPath::SettingsLock), root + "/data/misc/magd_set.txt.lock");
  EXPECT_EQ(read_file(platform_path(FixedPath::AppInfo)), "board_id\nMSM7X25_K3100.V1\n");

  // The phone path goes in and the host path under the root is read back, so a seam that used the
  // path as given would fail here.
  ASSERT_EQ(write_through_seam("/data/misc/magd_set.txt", "[MZ3107]\n"), 0);
  EXPECT_EQ(read_file(root + "/data/misc/magd_set.txt"), "[MZ3107]\n");
  struct stat st{};
  EXPECT_EQ(platform_stat("/proc/app_info", &st), 0);
  // Both arguments of the rename are phone paths and both must be mapped: the unlink finds the new
  // name only if the target was mapped too.
  EXPECT_EQ(platform_rename("/data/misc/magd_set.txt", "/data/misc/other"), 0);
  EXPECT_EQ(platform_unlink("/data/misc/other"), 0);
  EXPECT_FALSE(fs::exists(root + "/data/misc/other"));
}

// GIVEN the lock file opened twice through the seam, and once by the host as
// another run of the virtual phone with the same root would
// THEN the locks are the host's own: each open's exclusive lock refuses the
// others' (EWOULDBLOCK) until it is unlocked or closed. The model's devices
// refuse a lock.
TEST_F(Files, FlockIsTheHostsLock) {
  Install("{}");
  const char* lock = platform_path(FixedPath::SettingsLock);
  // This open has to come first: it creates the lock file, and the next two opens carry no
  // O_CREAT.
  const int first = platform_open(lock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  const int second = platform_open(lock, O_RDONLY | O_CLOEXEC);
  const int host = ::open(lock, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_GE(host, 0);
  // LOCK_NB makes a refused lock return at once; without it the refused calls below would block
  // the test.
  EXPECT_EQ(platform_flock(first, LOCK_EX | LOCK_NB), 0);
  errno = 0;
  EXPECT_EQ(platform_flock(second, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(::flock(host, LOCK_EX | LOCK_NB), -1);
  // The lock now passes to the host's own descriptor. The seam's second descriptor is then refused
  // although no seam descriptor holds the lock, which shows that both sides use one and the same
  // lock.
  EXPECT_EQ(platform_flock(first, LOCK_UN), 0);
  EXPECT_EQ(::flock(host, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(platform_flock(second, LOCK_EX | LOCK_NB), -1);
  ::close(host);
  EXPECT_EQ(platform_flock(second, LOCK_EX | LOCK_NB), 0);
  // Closed while it holds the lock and without LOCK_UN, so the first descriptor can lock again
  // only if the seam's close really closes the host's descriptor.
  EXPECT_EQ(platform_close(second), 0);
  EXPECT_EQ(platform_flock(first, LOCK_EX | LOCK_NB), 0);
  platform_close(first);

  const int compass = platform_open("/dev/compass_dev", O_RDWR);
  ASSERT_GE(compass, 0);
  errno = 0;
  EXPECT_EQ(platform_flock(compass, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EINVAL);
  platform_close(compass);
}

TEST_F(Files, BoardFileAsTheScenarioGivesIt) {
  struct Row {
    const char* json;
    const char* content;  // null: no board file
  };
  // The JSON is in raw strings, so its \n reaches the parser as an escape, while the expected
  // content holds real newlines. "board" is wrapped in a "board_id" line and a final newline;
  // "boardFile" is taken as it stands, here without a newline at the end.
  const Row rows[] = {
      {R"({})", nullptr},
      {R"({"device": {"board": "MSM7X25_K3200"}})", "board_id\nMSM7X25_K3200\n"},
      {R"({"device": {"boardFile": "vendor\nx\nboard_id\n.K3100"}})", "vendor\nx\nboard_id\n.K3100"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.json);
    Install(r.json);
    const int fd = platform_open(platform_path(FixedPath::AppInfo), O_RDONLY);
    // No descriptor was opened in this case, so the row ends here; the next Install replaces the
    // scenario.
    if (r.content == nullptr) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, ENOENT);
      continue;
    }
    ASSERT_GE(fd, 0);
    platform_close(fd);
    EXPECT_EQ(read_file(platform_path(FixedPath::AppInfo)), r.content);
  }
}

TEST_F(Files, ReadOnlySettingsFolderRefusesEveryChange) {
  Install(R"({"settings": "[MZ3107]\nAS.x=300\n", "faults": {"settingsReadOnly": true}})");
  const char* settings = platform_path(FixedPath::Settings);
  const char* temp = platform_path(FixedPath::SettingsTemp);
  EXPECT_EQ(read_file(settings), "[MZ3107]\nAS.x=300\n");  // reading still works
  const int reader = platform_open(settings, O_RDONLY);
  EXPECT_GE(reader, 0);
  platform_close(reader);

  // The temporary file does not exist yet, so this is a refused creation; the next line is a
  // refused truncation of a file that does exist.
  EXPECT_EQ(write_through_seam(temp, "x"), EROFS);
  EXPECT_EQ(write_through_seam(settings, "x"), EROFS);
  // Cleared before each call, so that an EROFS left by the step before cannot satisfy the check.
  errno = 0;
  // With neither O_CREAT nor O_TRUNC, asking for write access is by itself enough to be refused.
  EXPECT_EQ(platform_open(settings, O_RDWR), -1);
  EXPECT_EQ(errno, EROFS);
  errno = 0;
  EXPECT_EQ(platform_rename(settings, temp), -1);
  EXPECT_EQ(errno, EROFS);
  errno = 0;
  EXPECT_EQ(platform_unlink(settings), -1);
  EXPECT_EQ(errno, EROFS);
  // The refusals must also leave no trace: a truncation, rename or unlink that reported EROFS but
  // still took effect would show here.
  EXPECT_EQ(read_file(settings), "[MZ3107]\nAS.x=300\n");
  // Outside the folder files are writable as ever.
  const std::string elsewhere = root_folder() + "/proc/scratch";
  EXPECT_EQ(write_through_seam(elsewhere.c_str(), "x"), 0);
}

TEST_F(Files, KeptRootKeepsTheSettingsFileATemporaryOneIsRemoved) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/orientd-h4-root-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string kept = tmpl;
  InstallOptions keep;
  keep.root = kept;
  Install(R"({"settings": "first\n"})", keep);
  ASSERT_EQ(write_through_seam(platform_path(FixedPath::Settings), "changed\n"), 0);
  // The same root is installed again with the same scenario text. The file left by the first run
  // wins over the scenario's "first\n", so settings saved in one run last into the next.
  Install(R"({"settings": "first\n"})", keep);
  EXPECT_EQ(read_file(kept + "/data/misc/magd_set.txt"), "changed\n");  // not overwritten

  // Without a root in the options the backend makes its own folder. Leaving the kept root for it
  // must not delete the kept one.
  Install("{}");
  const std::string temporary = root_folder();
  EXPECT_TRUE(fs::exists(temporary + "/data/misc"));
  EXPECT_TRUE(fs::exists(kept + "/data/misc/magd_set.txt"));
  ASSERT_TRUE(reset_backend());
  EXPECT_FALSE(fs::exists(temporary));
  // The backend leaves a root it was given in place, so the test removes the folder it made.
  fs::remove_all(kept);
}

// The runner looks at the settings file again only after the file layer said
// that a file may have changed: every change through the seam must say so,
// and only reading goes unsaid.
TEST_F(Files, EveryChangeThroughTheSeamCallsTheFileChangeHook) {
  Install(R"({"settings": "[MZ3107]\nAS.x=300\n"})");
  const char* settings = platform_path(FixedPath::Settings);
  const char* temp = platform_path(FixedPath::SettingsTemp);
  const std::string target = root_folder() + "/proc/elsewhere";
  int calls = 0;
  set_file_change_hook([&calls] { ++calls; });
  // Shared by the steps below: one step opens it, the next ones write to it, change its mode and
  // close it. The rename then needs the file they made, and the unlink needs the renamed one, so
  // the order of the rows matters.
  int fd = -1;
  char byte = 0;
  struct stat st {};
  struct Step {
    const char* what;
    std::function<void()> run;
    bool changes;
  };
  const Step steps[] = {
      {"open for reading, read, stat, close",
       [&] {
         const int r = platform_open(settings, O_RDONLY);
         (void)platform_read(r, &byte, 1);
         (void)platform_stat(settings, &st);
         (void)platform_fstat(r, &st);
         platform_close(r);
       },
       false},
      {"open for writing", [&] { fd = platform_open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0644); }, true},
      {"write", [&] { (void)platform_write(fd, "x\n", 2); }, true},
      {"change of mode", [&] { (void)platform_fchmod(fd, 0600); }, true},
      {"fsync and close",
       [&] {
         (void)platform_fsync(fd);
         platform_close(fd);
       },
       false},
      {"rename over the settings file", [&] { (void)platform_rename(temp, settings); }, true},
      {"unlink", [&] { (void)platform_unlink(settings); }, true},
      {"a link swapped in at an open for reading",
       [&] {
         // The open is for reading only, yet it counts as a change, because the settings path
         // becomes a link while it runs. The result of the open is not checked, only that the hook
         // was called.
         swap_link_at_open("/data/misc/magd_set.txt", target);
         platform_close(platform_open(settings, O_RDONLY));
       },
       true},
      {"power cut", [&] { cut_power(); }, true},
  };
  for (const Step& step : steps) {
    calls = 0;
    step.run();
    // Only whether the hook ran is compared, not how often, so a step may report its change more
    // than once.
    EXPECT_EQ(calls > 0, step.changes) << step.what;
  }
  restore_power();
  // The hook holds a reference to the local counter, and TearDown does not clear this hook, so it
  // must go before the test returns.
  set_file_change_hook(nullptr);
}

TEST_F(Files, PropertiesComeFromTheScenarioOrTheDefault) {
  Install(R"({"properties": {"ro.runmode": "factory"}})");
  char value[kPropertyValueMax];
  // The return value is the length of the text without its terminator: 7 for "factory", 4 for
  // "dflt" below.
  EXPECT_EQ(platform_property_get("ro.runmode", value, ""), 7);
  EXPECT_STREQ(value, "factory");
  EXPECT_EQ(platform_property_get("ro.other", value, "dflt"), 4);
  EXPECT_STREQ(value, "dflt");
  // Longer than the buffer, so the default is cut to kPropertyValueMax - 1 characters plus the
  // terminator. The length returned is that of the cut text, not 200.
  const std::string long_default(200, 'd');
  EXPECT_EQ(platform_property_get("ro.other", value, long_default.c_str()), kPropertyValueMax - 1);
  EXPECT_EQ(std::string(value), long_default.substr(0, kPropertyValueMax - 1));
}

}  // namespace
}  // namespace vphone_test
