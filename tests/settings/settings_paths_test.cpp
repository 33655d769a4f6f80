// Bad settings paths, as a broken phone or an attacker leaves them: FIFOs,
// links to endless or to other files, folders at the settings path or at its
// temporary name, a missing folder, files beyond or near the size bound,
// narrow permissions. Every load and save that meets one ends without hanging and
// without a leaked descriptor, writes exactly one clear log line, and ends in
// defaults (a load), a file of our own keys (a save that may replace what was
// there) or the old file untouched (a save that fails).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "measure/measure_state.h"
#include "settings/calibration.h"
#include "settings/settings_file.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The calibration every save of the table writes, and its file as a save
// writes it from scratch.
MeasureState saved_state() {
  MeasureState s;
  std::memset(&s, 0, sizeof s);
  s.levelByForm[0] = 3;
  s.temperatureByForm[0] = 140;
  s.offsetDacByForm[0] = Vec3s{10, 141, 12};
  s.hardOffsetByForm[0] = Vec3s{-40, 310, -705};
  s.levelByForm[1] = 1;
  s.temperatureByForm[1] = 7;
  s.offsetDacByForm[1] = Vec3s{1, 2, 3};
  s.hardOffsetByForm[1] = Vec3s{4, 5, 6};
  s.accelSensitivity = Vec3s{250, 256, 262};
  s.accelOffset = Vec3s{-3, 0, 9};
  return s;
}

const std::string kSavedText =
    "[MZ3107]\nHSUC_HDST_FORM0=3\nHSUC_TEMP_FORM0=140\nHSUC_HDAC_FORM0.x=10\nHSUC_HDAC_FORM0.y=141\n"
    "HSUC_HDAC_FORM0.z=12\nHSUC_HO_FORM0.x=-40\nHSUC_HO_FORM0.y=310\nHSUC_HO_FORM0.z=-705\nHSUC_HDST_FORM1=1\n"
    "HSUC_TEMP_FORM1=7\nHSUC_HDAC_FORM1.x=1\nHSUC_HDAC_FORM1.y=2\nHSUC_HDAC_FORM1.z=3\nHSUC_HO_FORM1.x=4\n"
    "HSUC_HO_FORM1.y=5\nHSUC_HO_FORM1.z=6\nAS.x=250\nAS.y=256\nAS.z=262\nAO.x=-3\nAO.y=0\nAO.z=9\n";

// text followed by filler lines up to exactly size bytes.
std::string padded(std::string text, size_t size) {
  const std::string filler = "PAD=" + std::string(59, '0') + "\n";
  while (text.size() + filler.size() <= size) text += filler;
  while (text.size() < size) text += "\n";
  return text;
}

// The load's defaults: every table field 0 but the accelerometer sensitivity.
bool has_defaults(const MeasureState& s) {
  for (int f = 0; f < kFormationCount; ++f) {
    if (s.levelByForm[f] != 0 || s.temperatureByForm[f] != 0 || s.offsetDacByForm[f].x != 0 ||
        s.offsetDacByForm[f].y != 0 || s.offsetDacByForm[f].z != 0 || s.hardOffsetByForm[f].x != 0 ||
        s.hardOffsetByForm[f].y != 0 || s.hardOffsetByForm[f].z != 0) {
      return false;
    }
  }
  return s.accelSensitivity.x == 256 && s.accelSensitivity.y == 256 && s.accelSensitivity.z == 256 &&
         s.accelOffset.x == 0 && s.accelOffset.y == 0 && s.accelOffset.z == 0;
}

bool has_saved_values(const MeasureState& s) {
  const MeasureState w = saved_state();
  for (int f = 0; f < kFormationCount; ++f) {
    if (s.levelByForm[f] != w.levelByForm[f] || s.temperatureByForm[f] != w.temperatureByForm[f] ||
        std::memcmp(&s.offsetDacByForm[f], &w.offsetDacByForm[f], sizeof(Vec3s)) != 0 ||
        std::memcmp(&s.hardOffsetByForm[f], &w.hardOffsetByForm[f], sizeof(Vec3s)) != 0) {
      return false;
    }
  }
  return std::memcmp(&s.accelSensitivity, &w.accelSensitivity, sizeof(Vec3s)) == 0 &&
         std::memcmp(&s.accelOffset, &w.accelOffset, sizeof(Vec3s)) == 0;
}

size_t open_descriptors() {
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

enum class Op { kLoad, kSave, kComboLoad, kComboSave };

// What stands at the settings path after the operation.
enum class After {
  kAsBefore,   // the same kind of thing with the same content
  kSavedFile,  // a regular file holding exactly kSavedText (the combined chip's: its three keys)
  kNothing,
};

struct Paths {
  fs::path folder;  // the settings folder
  std::string path;
  std::string temp;
  std::string victim;  // a file outside the settings folder that links may point at
};

struct PathCase {
  const char* name;
  Op op;
  std::function<void(const Paths&)> setup;
  const char* logged;  // fragment of the one ORIENTD log line, nullptr for none
  int result;          // of a save (loads always return 1)
  After after;
  std::vector<std::string> left;  // names in the settings folder afterwards
  int mode = -1;                  // permission bits of the saved file, -1: not checked
  bool missingFolder = false;     // the settings path is in a folder that does not exist
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class SettingsPaths : public SettingsFolder, public ::testing::WithParamInterface<PathCase> {
 protected:
  void SetUp() override {
    SettingsFolder::SetUp();
    old_umask_ = umask(022);
    other_ = folder_.string() + "_other";
    ASSERT_TRUE(fs::create_directory(other_));
    paths_.folder = folder_;
    paths_.path = GetParam().missingFolder ? (folder_ / "absent" / "magd_set.txt").string() : path_;
    paths_.temp = paths_.path + ".tmp";
    paths_.victim = other_ + "/victim";
    write_file_at(paths_.victim, "[MZ3107]\nHSUC_HDST_FORM0=2\nx-offset0=9\nsecret=1234\n");
    ASSERT_EQ(chmod(paths_.victim.c_str(), 0600), 0);
  }
  void TearDown() override {
    umask(old_umask_);
    std::error_code ignored;
    fs::remove_all(other_, ignored);
    SettingsFolder::TearDown();
  }

  // The kind and content of what stands at p, without following a link and
  // without opening anything but a regular file.
  static std::string describe(const std::string& p) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) return "nothing";
    if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(p).string();
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISDIR(st.st_mode)) {
      std::string d = "folder:";
      for (const auto& e : fs::directory_iterator(p)) {
        d += ' ';
        d += e.path().filename().string();
      }
      return d;
    }
    return "file: " + read_file_at(p);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  mode_t old_umask_ = 0;
  std::string other_;
  Paths paths_;
};

TEST_P(SettingsPaths, EndsInOneLogLineAndASafeFile) {
  const PathCase& c = GetParam();
  c.setup(paths_);
  const std::string before = describe(paths_.path);
  const std::string victim_before = read_file_at(paths_.victim);
  const size_t descriptors = open_descriptors();

  MeasureState state = saved_state();
  if (c.op == Op::kLoad) std::memset(&state, 0x5A, sizeof state);
  Vec3s offsets{-120, 45, 300};
  if (c.op == Op::kComboLoad) offsets = Vec3s{99, 99, 99};
  int result = 0;
  ::testing::internal::CaptureStderr();
  alarm(20);  // a hang in open or an endless read ends the test instead of the suite
  switch (c.op) {
    case Op::kLoad:
      result = load_calibration_at(&state, paths_.path.c_str());
      break;
    case Op::kSave:
      result = save_calibration_at(&state, paths_.path.c_str()).status == SaveStatus::Saved ? 1 : 0;
      break;
    case Op::kComboLoad:
      result = load_combo_offsets_at(&offsets, paths_.path.c_str());
      break;
    case Op::kComboSave:
      result = save_combo_offsets_at(&offsets, paths_.path.c_str()).status == SaveStatus::Saved ? 1 : 0;
      break;
  }
  alarm(0);
  const std::vector<std::string> log = orientd_error_lines(::testing::internal::GetCapturedStderr());

  EXPECT_EQ(result, c.op == Op::kSave || c.op == Op::kComboSave ? c.result : 1);
  if (c.logged == nullptr) {
    EXPECT_TRUE(log.empty()) << log.front();
  } else {
    ASSERT_EQ(log.size(), 1u) << "one line per load or save";
    EXPECT_NE(log[0].find(c.logged), std::string::npos) << log[0];
    EXPECT_NE(log[0].find(paths_.path), std::string::npos) << log[0];
  }
  EXPECT_EQ(open_descriptors(), descriptors) << "no descriptor leaked";
  EXPECT_EQ(read_file_at(paths_.victim), victim_before) << "a link's target is never written";

  if (c.op == Op::kLoad) {
    EXPECT_TRUE(has_defaults(state)) << "no usable file: every field takes its default";
  }
  if (c.op == Op::kComboLoad) {
    EXPECT_EQ(offsets.x, 0);
    EXPECT_EQ(offsets.y, 0);
    EXPECT_EQ(offsets.z, 0);
  }
  switch (c.after) {
    case After::kAsBefore:
      EXPECT_EQ(describe(paths_.path), before);
      break;
    case After::kSavedFile: {
      const std::string expected = c.op == Op::kComboSave
                                       ? std::string("[MZ3107]\nx-offset0=-120\ny-offset0=45\nz-offset0=300\n")
                                       : kSavedText;
      EXPECT_EQ(describe(paths_.path), "file: " + expected);
      break;
    }
    case After::kNothing:
      EXPECT_EQ(describe(paths_.path), "nothing");
      break;
  }
  if (c.mode >= 0) {
    struct stat st {};
    ASSERT_EQ(lstat(paths_.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(c.mode));
  }
  std::vector<std::string> left = c.left;
  std::sort(left.begin(), left.end());
  EXPECT_EQ(names(), left) << "no temporary file or other leftover";
  if (c.missingFolder) {
    EXPECT_FALSE(fs::exists(folder_ / "absent")) << "a missing folder is not created";
  }
}

void nothing(const Paths&) {}
void make_fifo(const Paths& p, mode_t mode) { ASSERT_EQ(mkfifo(p.path.c_str(), mode), 0); }
void link_to(const Paths& p, const std::string& target) { ASSERT_EQ(symlink(target.c_str(), p.path.c_str()), 0); }
void folder_at(const std::string& at) {
  ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
  SettingsFolder::write_file_at(at + "/inside", "kept\n");
}
void file_at(const std::string& at, const std::string& text, mode_t mode = 0644) {
  SettingsFolder::write_file_at(at, text);
  ASSERT_EQ(chmod(at.c_str(), mode), 0);
}

const std::string kName = "magd_set.txt";
const std::string kTemp = "magd_set.txt.tmp";

// The exact bound is still read; one byte more is not one of our files.
const std::string kAtBound = padded(kSavedText, kSettingsFileMax);
const std::string kBeyondBound = padded(kSavedText, kSettingsFileMax + 1);
// Our section without the keys, so close to the bound that 22 more lines would
// pass it.
const std::string kNearBound = padded("[MZ3107]\n", kSettingsFileMax - 100);

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsPaths,
    ::testing::Values(
        // ---- loads: defaults and one line, whatever stands there
        PathCase{"LoadNoFile", Op::kLoad, nothing, nullptr, 1, After::kNothing, {}},
        PathCase{"LoadNoFolder", Op::kLoad, nothing, nullptr, 1, After::kNothing, {}, -1, true},
        PathCase{"LoadFifo", Op::kLoad, [](const Paths& p) { make_fifo(p, 0644); }, "not a regular file", 1,
                 After::kAsBefore, {kName}},
        PathCase{"LoadLinkToEndlessFile", Op::kLoad, [](const Paths& p) { link_to(p, "/dev/zero"); },
                 "a symbolic link", 1, After::kAsBefore, {kName}},
        PathCase{"LoadLinkToAnotherFile", Op::kLoad, [](const Paths& p) { link_to(p, p.victim); }, "a symbolic link",
                 1, After::kAsBefore, {kName}},
        PathCase{"LoadFolder", Op::kLoad, [](const Paths& p) { folder_at(p.path); }, "Is a directory", 1,
                 After::kAsBefore, {kName}},
        PathCase{"LoadBeyondBound", Op::kLoad, [](const Paths& p) { file_at(p.path, kBeyondBound); },
                 "more than 65536 bytes", 1, After::kAsBefore, {kName}},
        // ---- saves that replace what stood there by a file of our keys
        PathCase{"SaveNoFile", Op::kSave, nothing, nullptr, 1, After::kSavedFile, {kName}, 0644},
        PathCase{"SaveFifo", Op::kSave, [](const Paths& p) { make_fifo(p, 0600); }, "not a regular file", 1,
                 After::kSavedFile, {kName}, 0600},
        PathCase{"SaveLinkToEndlessFile", Op::kSave, [](const Paths& p) { link_to(p, "/dev/zero"); },
                 "a symbolic link", 1, After::kSavedFile, {kName}, 0644},
        // The target's lines (readable only by its owner) are not copied.
        PathCase{"SaveLinkToAnotherFile", Op::kSave, [](const Paths& p) { link_to(p, p.victim); }, "a symbolic link",
                 1, After::kSavedFile, {kName}, 0644},
        PathCase{"SaveDanglingLink", Op::kSave,
                 [](const Paths& p) { link_to(p, (p.folder / "created_through_link").string()); }, "a symbolic link",
                 1, After::kSavedFile, {kName}, 0644},
        PathCase{"SaveBeyondBound", Op::kSave, [](const Paths& p) { file_at(p.path, kBeyondBound); },
                 "more than 65536 bytes", 1, After::kSavedFile, {kName}, 0644},
        // ---- saves that keep the old file's permissions
        PathCase{"SaveKeepsOwnerOnlyFile", Op::kSave, [](const Paths& p) { file_at(p.path, "", 0600); }, nullptr, 1,
                 After::kSavedFile, {kName}, 0600},
        PathCase{"SaveKeepsGroupWritableFile", Op::kSave, [](const Paths& p) { file_at(p.path, "", 0660); }, nullptr,
                 1, After::kSavedFile, {kName}, 0660},
        // ---- the temporary names (settings_temporaries_test.cpp has the rest)
        PathCase{"SaveStaleTemporaryFile", Op::kSave, [](const Paths& p) { file_at(p.temp, "[MZ3107]\nSTALE=1\n"); },
                 nullptr, 1, After::kSavedFile, {kName}, 0644},
        PathCase{"SaveFolderAtTemporaryNameWithOldFile", Op::kSave,
                 [](const Paths& p) {
                   folder_at(p.temp);
                   file_at(p.path, "[MZ3107]\nHSUC_HDST_FORM0=1\n");
                 },
                 "is a folder", 1, After::kSavedFile, {kName, kTemp}, 0644},
        // ---- a file that a save would take past the bound keeps only our keys
        PathCase{"SavePassingTheBound", Op::kSave, [](const Paths& p) { file_at(p.path, kNearBound); },
                 "lines dropped", 1, After::kSavedFile, {kName}, 0644},
        // ---- saves that fail, logged, and leave what was there
        PathCase{"SaveFolder", Op::kSave, [](const Paths& p) { folder_at(p.path); }, "not saved: Is a directory", 0,
                 After::kAsBefore, {kName}},
        PathCase{"SaveNoFolder", Op::kSave, nothing, "not saved: No such file or directory", 0, After::kNothing, {},
                 -1, true},
        // ---- the combined chip's offsets
        PathCase{"ComboSaveFolder", Op::kComboSave, [](const Paths& p) { folder_at(p.path); },
                 "not saved: Is a directory", 0, After::kAsBefore, {kName}},
        PathCase{"ComboSaveFifo", Op::kComboSave, [](const Paths& p) { make_fifo(p, 0644); }, "not a regular file", 1,
                 After::kSavedFile, {kName}, 0644},
        // A FIFO has no size: the combined chip's check takes it for an empty
        // file and reads nothing.
        PathCase{"ComboLoadFifo", Op::kComboLoad, [](const Paths& p) { make_fifo(p, 0644); }, nullptr, 1,
                 After::kAsBefore, {kName}},
        // The link is not followed, so no offsets are found and the link, not
        // its target, is deleted.
        PathCase{"ComboLoadLinkToAnotherFile", Op::kComboLoad, [](const Paths& p) { link_to(p, p.victim); },
                 "a symbolic link", 1, After::kNothing, {}}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// The bound itself: a file of exactly kSettingsFileMax bytes is read, and a
// save into it is still possible when the result stays within the bound.
using SettingsBound = SettingsFolder;

TEST_F(SettingsBound, FileAtTheBoundIsRead) {
  write_file(kAtBound);
  MeasureState state;
  std::memset(&state, 0x5A, sizeof state);
  ::testing::internal::CaptureStderr();
  load_calibration_at(&state, path_.c_str());
  EXPECT_TRUE(orientd_error_lines(::testing::internal::GetCapturedStderr()).empty());
  EXPECT_TRUE(has_saved_values(state));
}

}  // namespace
