// Two real processes saving the calibration at once, with no lock between them,
// as two programs that each believe they own the settings file would: each
// saves versions of its own in a loop for kRaceSeconds, while this process
// reads the file as fast as it can. Every read must be exactly one complete
// version that one of them wrote (never empty, missing, cut short or a mix of
// two), and at the end the folder holds the settings file alone.
//
// It runs for about kRaceSeconds of wall time (label "slow").
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "measure/measure_state.h"
#include "settings/calibration.h"
#include "settings/settings_file.h"
#include "distinct_calibration.h"
#include "temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
using SettingsRace = SettingsFolder;

constexpr int kRaceSeconds = 10;
constexpr int kWriters = 2;
constexpr int kVersionsPerWriter = 2;
constexpr int kVersions = kWriters * kVersionsPerWriter;  // distinct_calibration has four

struct WriterCounts {
  long saves = 0;
  long failed = 0;
};

// Saves the writer's versions in turn until the deadline, then reports its
// counts on the pipe. Its log lines (a name skipped because the other writer
// holds it) go nowhere.
[[noreturn]] void write_until(const std::string& path, int writer, Clock::time_point deadline, int report_fd) {
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 2);
  MeasureState versions[kVersionsPerWriter];
  for (int i = 0; i < kVersionsPerWriter; ++i) versions[i] = distinct_calibration(writer * kVersionsPerWriter + i);
  WriterCounts counts;
  for (int i = 0; Clock::now() < deadline; i = (i + 1) % kVersionsPerWriter) {
    ++counts.saves;
    if (save_calibration_at(&versions[i], path.c_str()).status != SaveStatus::Saved) ++counts.failed;
  }
  _exit(write(report_fd, &counts, sizeof counts) == static_cast<ssize_t>(sizeof counts) ? 0 : 1);
}

// The whole file at path; false when it cannot be opened (missing) or read.
bool read_whole(const std::string& path, std::string* out) {
  out->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out->append(buffer, static_cast<size_t>(n));
  close(fd);
  return n == 0;
}

TEST_F(SettingsRace, TwoProcessesSavingWithoutALockNeverShowAReaderABadFile) {
  // The complete file of each version, as a save from scratch writes it.
  std::string text[kVersions];
  for (int v = 0; v < kVersions; ++v) {
    const MeasureState s = distinct_calibration(v);
    const std::string reference = (folder_ / ("reference" + std::to_string(v))).string();
    ASSERT_EQ(save_calibration_at(&s, reference.c_str()).status, SaveStatus::Saved);
    text[v] = read_file_at(reference);
    std::filesystem::remove(reference);
  }
  const MeasureState first = distinct_calibration(0);
  ASSERT_EQ(save_calibration_at(&first, path_.c_str()).status, SaveStatus::Saved);

  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kRaceSeconds);
  int report[kWriters][2];
  pid_t writers[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_EQ(pipe(report[w]), 0);
    writers[w] = fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      close(report[w][0]);
      write_until(path_, w, deadline, report[w][1]);
    }
    close(report[w][1]);
  }

  long reads = 0, missing = 0, empty = 0, partial = 0, mixed = 0;
  long seen[kVersions] = {};
  std::string now;
  std::string first_bad;
  while (Clock::now() < deadline) {
    ++reads;
    if (!read_whole(path_, &now)) {
      ++missing;
      continue;
    }
    int which = -1;
    for (int v = 0; v < kVersions && which < 0; ++v) {
      if (now == text[v]) which = v;
    }
    if (which >= 0) {
      ++seen[which];
      continue;
    }
    if (now.empty()) {
      ++empty;
    } else {
      bool prefix = false;
      for (int v = 0; v < kVersions; ++v) prefix = prefix || text[v].compare(0, now.size(), now) == 0;
      ++(prefix ? partial : mixed);
    }
    if (first_bad.empty()) first_bad = now.empty() ? std::string("(empty)") : now;
  }

  WriterCounts total;
  for (int w = 0; w < kWriters; ++w) {
    int status = 0;
    ASSERT_EQ(waitpid(writers[w], &status, 0), writers[w]);
    WriterCounts counts;
    const bool reported = read(report[w][0], &counts, sizeof counts) == static_cast<ssize_t>(sizeof counts);
    close(report[w][0]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && reported) << "writer " << w << ": " << status;
    EXPECT_GT(counts.saves, 10) << "writer " << w << " saved too little to race";
    total.saves += counts.saves;
    total.failed += counts.failed;
  }
  const long bad = missing + empty + partial + mixed;
  std::printf("two writers without a lock, %d s: %ld saves (%ld failed), %ld reads: %ld missing, %ld empty, "
              "%ld partial, %ld mixed\n",
              kRaceSeconds, total.saves, total.failed, reads, missing, empty, partial, mixed);
  RecordProperty("saves", std::to_string(total.saves));
  RecordProperty("failed_saves", std::to_string(total.failed));
  RecordProperty("reads", std::to_string(reads));
  RecordProperty("bad_reads", std::to_string(bad));
  EXPECT_EQ(bad, 0) << "the first bad read:\n" << first_bad;
  EXPECT_EQ(total.failed, 0) << "two writers leave two of the four temporary names free";
  EXPECT_GT(seen[0] + seen[1], 0) << "the reader saw the first writer's versions";
  EXPECT_GT(seen[2] + seen[3], 0) << "the reader saw the second writer's versions";

  // Nothing but the settings file is left.
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    EXPECT_EQ(entry.path().filename().string(), "magd_set.txt");
  }
}

}  // namespace
