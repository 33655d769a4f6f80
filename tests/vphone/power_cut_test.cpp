// Power cuts on the virtual phone: the settings folder's durability model, and
// the daemon's two saves (the magnetometer calibration and the combined chip's
// offsets) cut at every one of their file operations. The next start must read
// the old or the new calibration, complete; once a save has returned, the new.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "backend_harness.h"
#include "measure/measure_state.h"
#include "platform/platform.h"
#include "settings/calibration.h"
#include "settings/settings_file.h"

namespace vphone_test {
namespace {

using namespace vphone;
namespace fs = std::filesystem;

// A root folder of the test's own, kept across installs so that each start of
// the phone finds what the last one left.
class PowerCutTest : public BackendTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orientd-power-cut-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    BackendTest::TearDown();
    fs::remove_all(root_);
  }

  std::string Folder() const { return root_ + "/data/misc"; }
  std::string Settings() const { return Folder() + "/magd_set.txt"; }

  // A fresh phone whose settings folder holds exactly these files (durable).
  void Start(const std::map<std::string, std::string>& files) {
    fs::remove_all(Folder());
    fs::create_directories(Folder());
    for (const auto& [name, content] : files) std::ofstream(Folder() + "/" + name, std::ios::binary) << content;
    InstallOptions options;
    options.root = root_;
    Install("{}", options);
  }

  // The regular files of the settings folder.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(Folder())) {
      if (e.is_regular_file()) out[e.path().filename().string()] = read_file(e.path().string());
    }
    return out;
  }

  std::string root_;
};

// ---------------------------------------------------------------- the model

// One file operation of a row, through the seam, on a name in the folder.
struct Step {
  enum Kind { Create, Write, Sync, SyncFolder, Rename, Unlink } kind;
  std::string name;
  std::string arg;  // Write: the text; Rename: the new name
};

TEST_F(PowerCutTest, FolderKeepsWhatFsyncMadeDurable) {
  struct Row {
    const char* what;
    std::vector<Step> steps;
    bool namesSurvive;
    std::map<std::string, std::string> after;  // the folder after the cut
  };
  const std::map<std::string, std::string> before = {{"a", "old"}};
  const Row rows[] = {
      {"nothing done", {}, false, {{"a", "old"}}},
      {"a new file's name needs the folder's fsync",
       {{Step::Create, "t", ""}, {Step::Write, "t", "new"}, {Step::Sync, "t", ""}}, false, {{"a", "old"}}},
      {"a name made durable without its content is an empty file",
       {{Step::Create, "t", ""}, {Step::Write, "t", "new"}, {Step::SyncFolder, "", ""}}, false,
       {{"a", "old"}, {"t", ""}}},
      {"content and name made durable",
       {{Step::Create, "t", ""}, {Step::Write, "t", "new"}, {Step::Sync, "t", ""}, {Step::SyncFolder, "", ""}},
       false, {{"a", "old"}, {"t", "new"}}},
      {"content written after the fsync is lost",
       {{Step::Create, "t", ""}, {Step::Write, "t", "new"}, {Step::Sync, "t", ""}, {Step::Write, "t", "+more"},
        {Step::SyncFolder, "", ""}},
       false, {{"a", "old"}, {"t", "new"}}},
      {"a rename over the file is undone without the folder's fsync",
       {{Step::Create, "t", ""}, {Step::Write, "t", "new"}, {Step::Sync, "t", ""}, {Step::Rename, "t", "a"}}, false,
       {{"a", "old"}}},
      {"a rename made durable",
       {{Step::Create, "t", ""}, {Step::Write, "t", "new"}, {Step::Sync, "t", ""}, {Step::Rename, "t", "a"},
        {Step::SyncFolder, "", ""}},
       false, {{"a", "new"}}},
      {"names that survive on their own keep only durable contents",
       {{Step::Create, "t", ""}, {Step::Write, "t", "new"}, {Step::Rename, "t", "a"}}, true, {{"a", ""}}},
      {"an unlink is undone without the folder's fsync", {{Step::Unlink, "a", ""}}, false, {{"a", "old"}}},
      {"an unlink made durable", {{Step::Unlink, "a", ""}, {Step::SyncFolder, "", ""}}, false, {}},
      {"truncating a file without an fsync keeps its content",
       {{Step::Create, "a", ""}, {Step::Write, "a", "x"}}, false, {{"a", "old"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Start(before);
    std::map<std::string, int> fds;
    for (const Step& step : row.steps) {
      const std::string path = Folder() + "/" + step.name;
      switch (step.kind) {
        case Step::Create:
          fds[step.name] = platform_open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          ASSERT_GE(fds[step.name], 0);
          break;
        case Step::Write:
          ASSERT_EQ(platform_write(fds[step.name], step.arg.data(), step.arg.size()),
                    static_cast<ssize_t>(step.arg.size()));
          break;
        case Step::Sync:
          ASSERT_EQ(platform_fsync(fds[step.name]), 0);
          break;
        case Step::SyncFolder: {
          const int fd = platform_open(Folder().c_str(), O_RDONLY | O_DIRECTORY);
          ASSERT_GE(fd, 0);
          ASSERT_EQ(platform_fsync(fd), 0);
          platform_close(fd);
          break;
        }
        case Step::Rename:
          ASSERT_EQ(platform_rename(path.c_str(), (Folder() + "/" + step.arg).c_str()), 0);
          break;
        case Step::Unlink:
          ASSERT_EQ(platform_unlink(path.c_str()), 0);
          break;
      }
    }
    for (const auto& [name, fd] : fds) platform_close(fd);
    cut_power(row.namesSurvive);
    EXPECT_EQ(Files(), row.after);
    restore_power();
  }
}

// GIVEN a cut before the third file operation from now
// THEN two operations work, the third and every later one fail with EIO, and
// after the restart the phone works on what the cut left.
TEST_F(PowerCutTest, EveryFileOperationFailsFromTheCutOn) {
  Start({{"magd_set.txt", "[MZ3107]\n"}});
  set_power_cut({3, false});
  struct stat st {};
  EXPECT_EQ(platform_stat(Settings().c_str(), &st), 0);
  const int fd = platform_open(Settings().c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(power_failed());
  errno = 0;
  EXPECT_EQ(platform_write(fd, "x", 1), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(power_failed());
  EXPECT_EQ(platform_close(fd), -1);
  EXPECT_EQ(platform_open(Settings().c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(file_operations(), 5);
  // The truncation was never made durable.
  EXPECT_EQ(read_file(Settings()), "[MZ3107]\n");
  restore_power();
  EXPECT_EQ(platform_stat(Settings().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 9);
}

// GIVEN the lock file created and locked through the seam, never made durable
// by a sync of the folder, while a save's files come and go around it
// WHEN the power fails
// THEN the lock file is the same file as before (still locked by its open,
// empty), while the folder's other names are as their last sync left them; a
// lock is a file operation that fails once the power has.
TEST_F(PowerCutTest, LockFileStandsOutsideTheModel) {
  Start({{"magd_set.txt", "old"}});
  const std::string lock = Folder() + "/magd_set.txt.lock";
  const int owner = platform_open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(owner, 0);
  ASSERT_EQ(platform_flock(owner, LOCK_EX | LOCK_NB), 0);
  struct stat before {};
  ASSERT_EQ(::stat(lock.c_str(), &before), 0);
  const int t = platform_open((Folder() + "/t").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(t, 0);
  platform_close(t);

  set_power_cut({2, false});
  EXPECT_EQ(platform_flock(owner, LOCK_UN), 0);
  errno = 0;
  EXPECT_EQ(platform_flock(owner, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(power_failed());
  ASSERT_EQ(::flock(owner, LOCK_EX | LOCK_NB), 0);  // the host's own call, past the model
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"magd_set.txt", "old"}, {"magd_set.txt.lock", ""}}));
  struct stat after {};
  ASSERT_EQ(::stat(lock.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  const int other = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1) << "the other run still meets the lock";
  ::close(other);
  restore_power();
  platform_close(owner);
}

// ---------------------------------------------------------------- the saves

// The 22 values of the magnetometer calibration, in the save's order.
std::vector<int> fields(const MeasureState& m) {
  std::vector<int> out;
  for (int f = 0; f < kFormationCount; ++f) {
    out.push_back(m.levelByForm[f]);
    out.push_back(m.temperatureByForm[f]);
    for (const Vec3s& v : {m.offsetDacByForm[f], m.hardOffsetByForm[f]}) out.insert(out.end(), {v.x, v.y, v.z});
  }
  for (const Vec3s& v : {m.accelSensitivity, m.accelOffset}) out.insert(out.end(), {v.x, v.y, v.z});
  return out;
}

// A calibration whose 22 values all differ from those of calibration(seed + 1).
MeasureState calibration(int seed) {
  MeasureState m{};
  for (int f = 0; f < kFormationCount; ++f) {
    m.levelByForm[f] = 1 + (seed + f) % 3;
    m.temperatureByForm[f] = static_cast<int16_t>(120 + 5 * seed + f);
    m.offsetDacByForm[f] = {static_cast<int16_t>(10 + seed), static_cast<int16_t>(140 + seed),
                            static_cast<int16_t>(12 + seed + f)};
    m.hardOffsetByForm[f] = {static_cast<int16_t>(-7 * seed - f), static_cast<int16_t>(368 + seed),
                             static_cast<int16_t>(-753 - seed)};
  }
  m.accelSensitivity = {static_cast<int16_t>(250 + seed), static_cast<int16_t>(260 + seed),
                        static_cast<int16_t>(270 + seed)};
  m.accelOffset = {static_cast<int16_t>(seed), static_cast<int16_t>(-seed - 1), static_cast<int16_t>(seed + 2)};
  return m;
}

bool same(const Vec3s& p, const Vec3s& q) { return p.x == q.x && p.y == q.y && p.z == q.z; }

Vec3s combo_offsets_of(const std::string& text) {
  const SettingsText t{text};
  return {settings_text_int(t, "x-offset0", 0), settings_text_int(t, "y-offset0", 0),
          settings_text_int(t, "z-offset0", 0)};
}

// One save, and the settings folder it starts from.
struct Save {
  const char* what;
  std::map<std::string, std::string> before;
  bool magnetometer;  // save_calibration of B, else save_combo_offsets of the new offsets
};

// GIVEN the settings folder as before each save
// WHEN the power fails before the k-th file operation of the save, for every
// k, and once right after the save has returned; with the folder's names as
// their last fsync left them, or as they stood
// THEN the next start finds the settings file exactly as before the save or
// exactly as the save writes it, and reads the old or the new calibration,
// complete (the other path's keys kept); after the save returned, the new.
TEST_F(PowerCutTest, EverySaveSurvivesACutAtAnyStep) {
  // The calibration before (A) and the one saved (B), A as a file of the
  // daemon's own making.
  Start({});
  const MeasureState a = calibration(1), b = calibration(2);
  ASSERT_EQ(save_calibration_at(&a, Settings().c_str()).status, SaveStatus::Saved);
  const std::string fileA = read_file(Settings());
  const std::string comboOld = "x-offset0=12\ny-offset0=-30\nz-offset0=5\n";
  const Vec3s comboNew = {60, -45, 29};
  ASSERT_NE(fields(a), fields(b));

  const Save saves[] = {
      {"first magnetometer save", {}, true},
      {"magnetometer save over A", {{"magd_set.txt", fileA}}, true},
      {"magnetometer save over A with a stale temporary file",
       {{"magd_set.txt", fileA}, {"magd_set.txt.tmp", "[MZ3107]\nHSUC_HO_FO"}}, true},
      {"magnetometer save over A and the combined chip's offsets", {{"magd_set.txt", fileA + comboOld}}, true},
      {"first save of the combined chip's offsets", {}, false},
      {"combined chip's save over its offsets", {{"magd_set.txt", "[MZ3107]\n" + comboOld}}, false},
      {"combined chip's save over A and its offsets", {{"magd_set.txt", fileA + comboOld}}, false},
  };
  const auto run = [&](const Save& save) {
    if (save.magnetometer) {
      save_calibration_at(&b, Settings().c_str());
    } else {
      save_combo_offsets_at(&comboNew, Settings().c_str());
    }
  };

  int points = 0, bad = 0;
  for (const Save& save : saves) {
    const auto old_file = save.before.find("magd_set.txt");
    const std::optional<std::string> old =
        old_file != save.before.end() ? std::optional<std::string>(old_file->second) : std::nullopt;
    MeasureState was{};
    calibration_from_text(SettingsText{old.value_or("")}, &was);
    const Vec3s comboWas = combo_offsets_of(old.value_or(""));
    const std::vector<int> mzNew = save.magnetometer ? fields(b) : fields(was);
    const Vec3s comboSaved = save.magnetometer ? comboWas : comboNew;

    // The file the save writes when nothing stops it, and its operations.
    Start(save.before);
    set_power_cut({LONG_MAX, false});
    run(save);
    const long operations = file_operations();
    const std::string written = read_file(Settings());
    ASSERT_GT(operations, 3) << save.what;

    for (const bool namesSurvive : {false, true}) {
      for (long k = 1; k <= operations + 1; ++k) {
        SCOPED_TRACE(std::string(save.what) + (namesSurvive ? ", names survive" : "") + ", cut before operation " +
                     std::to_string(k) + " of " + std::to_string(operations));
        Start(save.before);
        set_power_cut({k, namesSurvive});
        run(save);
        const bool returned = !power_failed();
        EXPECT_EQ(returned, k == operations + 1);
        if (returned) cut_power(namesSurvive);
        restore_power();
        ++points;

        // The next start.
        const bool exists = fs::exists(Settings());
        const std::string now = exists ? read_file(Settings()) : std::string();
        MeasureState loaded{};
        load_calibration_at(&loaded, Settings().c_str());
        const Vec3s combo = combo_offsets_of(now);
        const bool is_old = (old ? exists && now == *old : !exists) && fields(loaded) == fields(was) &&
                            same(combo, comboWas);
        const bool is_new = exists && now == written && fields(loaded) == mzNew && same(combo, comboSaved);
        const bool good = returned ? is_new : is_old || is_new;
        if (!good) ++bad;
        EXPECT_TRUE(good) << (exists ? "the file holds:\n" + now : std::string("no file")) << "\nbefore:\n"
                          << old.value_or("(no file)\n") << "the save writes:\n"
                          << written;
      }
    }
  }
  std::printf("power cuts: %d points tried, %d lost or mixed a calibration\n", points, bad);
  RecordProperty("power_cut_points", points);
  RecordProperty("power_cut_bad", bad);
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace vphone_test
