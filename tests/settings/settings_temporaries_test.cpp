// The temporary names of a save and the lock file beside the settings file,
// with something in the way at one of them: a link, a FIFO, a folder, a file
// left by a save that died, or the file of a save that is still running (a
// lock held on it). A save goes through the first name it may use and leaves
// everything that is not its own as it stands; the owner's clean-up then
// removes what dead saves and others left, but never a folder, never the file
// of a running save and never the lock file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "measure/measure_state.h"
#include "settings/calibration.h"
#include "settings/settings_file.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLockName = -1;  // the lock file's name, in place of a temporary name's index

enum class Thing { kLink, kFifo, kFolder, kStaleFile, kRunningSave };

const char* thing_name(Thing t) {
  switch (t) {
    case Thing::kLink:
      return "Link";
    case Thing::kFifo:
      return "Fifo";
    case Thing::kFolder:
      return "Folder";
    case Thing::kStaleFile:
      return "StaleFile";
    case Thing::kRunningSave:
      return "RunningSave";
  }
  return "";
}

// What a save logs for a name it skips.
const char* held_by(Thing t) {
  switch (t) {
    case Thing::kLink:
      return "a symbolic link";
    case Thing::kFifo:
      return "not a regular file";
    case Thing::kFolder:
      return "a folder";
    case Thing::kRunningSave:
      return "in use by a running save";
    case Thing::kStaleFile:
      break;
  }
  return "";
}

MeasureState saved_state() {
  MeasureState s;
  std::memset(&s, 0, sizeof s);
  s.levelByForm[0] = 3;
  s.hardOffsetByForm[0] = Vec3s{-40, 310, -705};
  s.accelSensitivity = Vec3s{250, 256, 262};
  return s;
}

// The kind and content of what stands at p, without opening anything but a
// regular file.
std::string describe(const std::string& p) {
  struct stat st {};
  if (lstat(p.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(p).string();
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISDIR(st.st_mode)) return "folder";
  return "file: " + SettingsFolder::read_file_at(p);
}

class SettingsTemporaries : public SettingsFolder, public ::testing::WithParamInterface<std::tuple<int, Thing>> {
 protected:
  void TearDown() override {
    if (running_ >= 0) close(running_);
    SettingsFolder::TearDown();
  }

  std::string name_at(int index) const {
    return index == kLockName ? path_ + ".lock" : settings_temporary_path(path_.c_str(), index);
  }

  void put(Thing t, const std::string& at) {
    switch (t) {
      case Thing::kLink:
        ASSERT_EQ(symlink((folder_ / "target").c_str(), at.c_str()), 0);
        break;
      case Thing::kFifo:
        ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
        break;
      case Thing::kFolder:
        ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
        break;
      case Thing::kStaleFile:
        write_file_at(at, "[MZ3107]\nHSUC_HO_FO");
        break;
      case Thing::kRunningSave:
        write_file_at(at, "[MZ3107]\nHSUC_HDST_FORM0=1\n");
        running_ = open(at.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(running_, 0);
        ASSERT_EQ(flock(running_, LOCK_EX | LOCK_NB), 0);
        break;
    }
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  int running_ = -1;  // the descriptor whose lock stands for a running save
};

// GIVEN a thing at one temporary name or at the lock file's name, beside an
// older settings file
// WHEN a calibration is saved
// THEN the save goes through the first temporary name it may use (a stale file
// there is removed first), leaves every other thing as it stands, logs one line
// when it skipped a name, and leaves no file of its own behind
// WHEN the owner's clean-up runs
// THEN links, FIFOs and stale files at the temporary names are gone (one log
// line each), a folder stays (logged), the running save's file and whatever
// stands at the lock file's name stay (nothing logged).
TEST_P(SettingsTemporaries, SaveSkipsWhatIsNotItsOwnAndTheCleanUpRemovesWhatIsLeft) {
  const auto [index, thing] = GetParam();
  write_file("[MZ3107]\nHSUC_HDST_FORM0=1\n");
  const std::string at = name_at(index);
  put(thing, at);
  const std::string before = describe(at);
  const bool at_temporary = index != kLockName;
  const bool skipped = at_temporary && index == 0 && thing != Thing::kStaleFile;

  ::testing::internal::CaptureStderr();
  const MeasureState state = saved_state();
  const SaveResult save = save_calibration_at(&state, path_.c_str());
  const std::vector<std::string> log = orientd_error_lines(::testing::internal::GetCapturedStderr());
  EXPECT_EQ(save.status, SaveStatus::Saved) << save.reason;
  EXPECT_EQ(save.reason, "");
  MeasureState loaded;
  std::memset(&loaded, 0x5A, sizeof loaded);
  load_calibration_at(&loaded, path_.c_str());
  EXPECT_EQ(loaded.hardOffsetByForm[0].z, -705);
  EXPECT_EQ(loaded.levelByForm[0], 3);
  if (skipped) {
    ASSERT_EQ(log.size(), 1u);
    const std::string expected =
        "saved through " + settings_temporary_path(path_.c_str(), 1) + ": " + at + " is " + held_by(thing);
    EXPECT_NE(log[0].find(expected), std::string::npos) << log[0];
  } else {
    EXPECT_TRUE(log.empty()) << log.front();
  }
  // The stale file at the first name was removed to make way; anything else
  // stands as it stood.
  const bool removed_by_save = at_temporary && index == 0 && thing == Thing::kStaleFile;
  EXPECT_EQ(describe(at), removed_by_save ? "nothing" : before);
  EXPECT_FALSE(fs::exists(folder_ / "target")) << "a link is never followed";

  ::testing::internal::CaptureStderr();
  settings_remove_stale_temporaries(path_.c_str());
  const std::vector<std::string> cleaned = orientd_error_lines(::testing::internal::GetCapturedStderr());
  const bool removed = at_temporary && thing != Thing::kFolder && thing != Thing::kRunningSave;
  const bool logged = at_temporary && thing != Thing::kRunningSave && !removed_by_save;
  ASSERT_EQ(cleaned.size(), logged ? 1u : 0u);
  if (logged) {
    EXPECT_NE(cleaned[0].find(thing == Thing::kFolder ? at + " is a folder, left as it is" : "removed " + at),
              std::string::npos)
        << cleaned[0];
  }
  std::vector<std::string> left = {"magd_set.txt"};
  if (!removed) left.push_back(fs::path(at).filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(names(), left);
  if (!removed) {
    EXPECT_EQ(describe(at), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, SettingsTemporaries,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3, kLockName),
                                            ::testing::Values(Thing::kLink, Thing::kFifo, Thing::kFolder,
                                                              Thing::kStaleFile, Thing::kRunningSave)),
                         [](const ::testing::TestParamInfo<std::tuple<int, Thing>>& info) {
                           const int index = std::get<0>(info.param);
                           const std::string name = index == kLockName ? "Lock" : "Tmp" + std::to_string(index);
                           return name + "_" + thing_name(std::get<1>(info.param));
                         });

using SettingsTemporaryNames = SettingsTemporaries;

TEST(SettingsTemporaryPath, FourFixedNamesBesideTheFile) {
  EXPECT_EQ(kSettingsTemporaryNames, 4);
  EXPECT_EQ(settings_temporary_path("/data/misc/magd_set.txt", 0), "/data/misc/magd_set.txt.tmp");
  EXPECT_EQ(settings_temporary_path("/data/misc/magd_set.txt", 1), "/data/misc/magd_set.txt.tmp.1");
  EXPECT_EQ(settings_temporary_path("/data/misc/magd_set.txt", 3), "/data/misc/magd_set.txt.tmp.3");
}

// GIVEN every temporary name held: by folders, a link and a running save
// THEN the save fails with the reason, logged once, and the file is as it was.
TEST_F(SettingsTemporaryNames, EveryNameHeldFailsTheSave) {
  write_file("[MZ3107]\nHSUC_HDST_FORM0=1\n");
  put(Thing::kFolder, name_at(0));
  put(Thing::kLink, name_at(1));
  put(Thing::kRunningSave, name_at(2));
  put(Thing::kFolder, name_at(3));
  ::testing::internal::CaptureStderr();
  const MeasureState state = saved_state();
  const SaveResult save = save_calibration_at(&state, path_.c_str());
  const std::vector<std::string> log = orientd_error_lines(::testing::internal::GetCapturedStderr());
  EXPECT_EQ(save.status, SaveStatus::NotSaved);
  EXPECT_EQ(save.reason.rfind("no temporary name is free (" + name_at(0) + " is a folder, " + name_at(1) +
                                  " is a symbolic link, " + name_at(2) + " is in use by a running save, ",
                              0),
            0u)
      << save.reason;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(path_ + " not saved: " + save.reason), std::string::npos) << log[0];
  EXPECT_EQ(read_file(), "[MZ3107]\nHSUC_HDST_FORM0=1\n");
}

// GIVEN a temporary file left by a killed save that the owner cannot remove
// (a folder it may not change)
// THEN the clean-up says so in the log instead of passing over it in silence.
TEST_F(SettingsTemporaryNames, AStaleFileThatCannotBeRemovedIsLogged) {
  write_file_at(name_at(0), "[MZ3107]\nHSUC_HDST_FORM0=1\n");
  ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);
  ::testing::internal::CaptureStderr();
  if (::geteuid() != 0) {
    settings_remove_stale_temporaries(path_.c_str());
  } else if (const pid_t child = ::fork(); child == 0) {
    // Root changes any folder: the owner here is another user.
    const uid_t nobody = 65534;
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) _exit(99);
    settings_remove_stale_temporaries(path_.c_str());
    _exit(0);
  } else {
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::vector<std::string> log = orientd_error_lines(::testing::internal::GetCapturedStderr());
  ::chmod(folder_.c_str(), 0700);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("settings file " + path_ + ": cannot remove " + name_at(0) +
                        ": not removable (Permission denied)"),
            std::string::npos)
      << log[0];
  EXPECT_TRUE(std::filesystem::exists(name_at(0)));
}

}  // namespace
