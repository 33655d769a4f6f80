// A calibration save killed at any point: a child process saves two different
// calibrations in turn, as fast as it can, and is killed with SIGKILL after a
// delay that moves across two saves' time from one kill to the next. After
// every kill the settings file holds exactly one complete calibration, the one
// of the last save that finished or of the one after it, never keys of two
// saves; at most a stale temporary file is left, and the next save removes it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "measure/measure_state.h"
#include "settings/calibration.h"
#include "distinct_calibration.h"
#include "temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
using SettingsKill = SettingsFolder;

// The two calibrations the saves alternate between.
MeasureState calibration(int which) { return distinct_calibration(which); }

// Saves in turn `first`, the other one, `first`, ... for ever, writing one byte
// to the pipe after each completed save. Ends only by a signal (SIGPIPE too,
// once the parent has gone).
[[noreturn]] void save_for_ever(const std::string& path, int first, int progress_fd) {
  const MeasureState states[2] = {calibration(0), calibration(1)};
  for (int i = first;; i ^= 1) {
    if (save_calibration_at(&states[i], path.c_str()).status != SaveStatus::Saved) _exit(2);
    if (write(progress_fd, "s", 1) != 1) _exit(3);
  }
}

// Bytes the child wrote until it died.
size_t drain(int fd) {
  size_t total = 0;
  char buffer[256];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      total += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return total;
    }
  }
}

TEST_F(SettingsKill, KilledSaveLeavesTheOldOrTheNewCalibration) {
  // The two complete files, as a save from scratch writes them.
  std::string text[2];
  for (int i = 0; i < 2; ++i) {
    const MeasureState s = calibration(i);
    const std::string reference = (folder_ / ("reference" + std::to_string(i))).string();
    ASSERT_EQ(save_calibration_at(&s, reference.c_str()).status, SaveStatus::Saved);
    text[i] = read_file_at(reference);
    std::filesystem::remove(reference);
  }
  ASSERT_NE(text[0], text[1]);

  // The time of one save on this machine, to spread the kills over two saves.
  const MeasureState start = calibration(0);
  const Clock::time_point t0 = Clock::now();
  constexpr int kTimedSaves = 10;
  for (int i = 0; i < kTimedSaves; ++i) ASSERT_EQ(save_calibration_at(&start, path_.c_str()).status, SaveStatus::Saved);
  const Clock::duration save_time = (Clock::now() - t0) / kTimedSaves;
  int current = 0;  // the calibration the file holds
  ASSERT_EQ(read_file(), text[current]);

  constexpr int kKills = 200;
  int stale_temporaries = 0;
  int mid_save = 0;  // kills after which the file holds the save that was under way
  for (int k = 0; k < kKills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    // The child starts with the calibration the file does not hold, so that
    // every save changes every key.
    const int first = current ^ 1;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(progress[0]);
      save_for_ever(path_, first, progress[1]);
    }
    close(progress[1]);

    // Wait for the first completed save, then kill somewhere in the saves that
    // follow.
    pollfd pfd{progress[0], POLLIN, 0};
    const bool started = poll(&pfd, 1, 20000) == 1;
    const Clock::duration delay = save_time * 2 * k / kKills;
    const Clock::time_point at = Clock::now() + delay;
    while (Clock::now() < at) {
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const size_t saves = drain(progress[0]);
    close(progress[0]);
    ASSERT_TRUE(started) << "the child never finished a save";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child failed a save: " << status;
    ASSERT_GE(saves, 1u);

    // Save n (1-based) wrote `first` when n is odd. The file holds the last
    // completed save, or the next one when the kill fell between its rename
    // and the progress byte.
    const int last = (saves % 2 == 1) ? first : first ^ 1;
    const std::string now = read_file();
    if (now == text[last]) {
      current = last;
    } else if (now == text[last ^ 1]) {
      current = last ^ 1;
      ++mid_save;
    } else {
      FAIL() << "after " << saves << " saves the file is neither calibration:\n" << now;
    }

    // What a load makes of it: the same complete calibration.
    MeasureState loaded;
    std::memset(&loaded, 0x5A, sizeof loaded);
    load_calibration_at(&loaded, path_.c_str());
    const MeasureState expected = calibration(current);
    EXPECT_EQ(std::memcmp(loaded.levelByForm, expected.levelByForm, sizeof loaded.levelByForm), 0);
    EXPECT_EQ(std::memcmp(loaded.hardOffsetByForm, expected.hardOffsetByForm, sizeof loaded.hardOffsetByForm), 0);
    EXPECT_EQ(std::memcmp(loaded.offsetDacByForm, expected.offsetDacByForm, sizeof loaded.offsetDacByForm), 0);

    // Nothing but the file and perhaps the temporary file of the killed save.
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      ASSERT_TRUE(name == "magd_set.txt" || name == "magd_set.txt.tmp") << name;
      if (name == "magd_set.txt.tmp") ++stale_temporaries;
    }
  }
  RecordProperty("kills_with_a_stale_temporary_file", stale_temporaries);
  RecordProperty("kills_after_the_rename_of_the_save_under_way", mid_save);

  // The next save removes a stale temporary file.
  const MeasureState other = calibration(current ^ 1);
  ASSERT_EQ(save_calibration_at(&other, path_.c_str()).status, SaveStatus::Saved);
  EXPECT_EQ(read_file(), text[current ^ 1]);
  EXPECT_FALSE(temp_exists());
}

}  // namespace
