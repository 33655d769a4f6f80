// Calibration persistence: which keys a save writes and in what order, what a
// load fills in from the file or from the defaults, and the combined chip's
// checks that delete a settings file it cannot use.
#include "settings/calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "measure/measure_state.h"
#include "settings/settings_file.h"
#include "temp_folder.h"

namespace {

using Calibration = SettingsFolder;
using ComboOffsets = SettingsFolder;

// A state whose every byte holds a pattern, so that a field a load leaves
// alone stands out.
MeasureState filled_state() {
  MeasureState state;
  std::memset(&state, 0x5A, sizeof state);
  return state;
}

constexpr int16_t kPattern = 0x5A5A;

void expect_vec(const Vec3s& v, int16_t x, int16_t y, int16_t z) {
  EXPECT_EQ(v.x, x);
  EXPECT_EQ(v.y, y);
  EXPECT_EQ(v.z, z);
}

// Every field of the calibration table is 0 except the given accelerometer
// sensitivity.
void expect_defaults_but_sensitivity(const MeasureState& s, int16_t ax, int16_t ay, int16_t az) {
  for (int f = 0; f < kFormationCount; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(s.levelByForm[f], 0);
    EXPECT_EQ(s.temperatureByForm[f], 0);
    expect_vec(s.offsetDacByForm[f], 0, 0, 0);
    expect_vec(s.hardOffsetByForm[f], 0, 0, 0);
  }
  expect_vec(s.accelSensitivity, ax, ay, az);
  expect_vec(s.accelOffset, 0, 0, 0);
}

TEST_F(Calibration, NoFileLoadsDefaults) {
  MeasureState state = filled_state();
  EXPECT_EQ(load_calibration_at(&state, path_.c_str()), 1);
  expect_defaults_but_sensitivity(state, 256, 256, 256);
  // Fields outside the table are not the load's business.
  expect_vec(state.hardOffset, kPattern, kPattern, kPattern);
  EXPECT_FALSE(exists());
}

TEST_F(Calibration, OnlyOneKeyInFileOthersTakeDefaults) {
  write_file("[MZ3107]\nAS.y=300\n");
  MeasureState state = filled_state();
  load_calibration_at(&state, path_.c_str());
  expect_defaults_but_sensitivity(state, 256, 300, 256);
}

TEST_F(Calibration, HandEditedOutOfRangeOffsetKeepsLowBits) {
  write_file("[MZ3107]\nHSUC_HO_FORM0.x=70000\n");
  MeasureState state = filled_state();
  load_calibration_at(&state, path_.c_str());
  EXPECT_EQ(state.hardOffsetByForm[0].x, 4464);
}

TEST_F(Calibration, SaveAfterLoadWithNoFileWritesFullLayout) {
  MeasureState state = filled_state();
  load_calibration_at(&state, path_.c_str());
  EXPECT_EQ(save_calibration_at(&state, path_.c_str()).status, SaveStatus::Saved);
  EXPECT_EQ(read_file(),
            "[MZ3107]\n"
            "HSUC_HDST_FORM0=0\n"
            "HSUC_TEMP_FORM0=0\n"
            "HSUC_HDAC_FORM0.x=0\n"
            "HSUC_HDAC_FORM0.y=0\n"
            "HSUC_HDAC_FORM0.z=0\n"
            "HSUC_HO_FORM0.x=0\n"
            "HSUC_HO_FORM0.y=0\n"
            "HSUC_HO_FORM0.z=0\n"
            "HSUC_HDST_FORM1=0\n"
            "HSUC_TEMP_FORM1=0\n"
            "HSUC_HDAC_FORM1.x=0\n"
            "HSUC_HDAC_FORM1.y=0\n"
            "HSUC_HDAC_FORM1.z=0\n"
            "HSUC_HO_FORM1.x=0\n"
            "HSUC_HO_FORM1.y=0\n"
            "HSUC_HO_FORM1.z=0\n"
            "AS.x=256\n"
            "AS.y=256\n"
            "AS.z=256\n"
            "AO.x=0\n"
            "AO.y=0\n"
            "AO.z=0\n");
  EXPECT_FALSE(temp_exists());
}

MeasureState calibrated_state() {
  MeasureState state = filled_state();
  state.levelByForm[0] = 3;
  state.levelByForm[1] = 0x18000;  // kept as its low 16 bits: -32768
  state.temperatureByForm[0] = 130;
  state.temperatureByForm[1] = 255;
  state.offsetDacByForm[0] = Vec3s{0x85, 0x03, 0xFF};
  state.offsetDacByForm[1] = Vec3s{0, 127, 128};
  state.hardOffsetByForm[0] = Vec3s{-2048, 2032, -1};
  state.hardOffsetByForm[1] = Vec3s{32767, -32768, 17};
  state.accelSensitivity = Vec3s{250, 260, 270};
  state.accelOffset = Vec3s{12, -3, 0};
  return state;
}

TEST_F(Calibration, SavedValuesLoadBack) {
  const MeasureState saved = calibrated_state();
  save_calibration_at(&saved, path_.c_str());

  MeasureState loaded = filled_state();
  load_calibration_at(&loaded, path_.c_str());
  EXPECT_EQ(loaded.levelByForm[0], 3);
  EXPECT_EQ(loaded.levelByForm[1], -32768);  // sign-extended from 16 bits
  EXPECT_EQ(loaded.temperatureByForm[0], 130);
  EXPECT_EQ(loaded.temperatureByForm[1], 255);
  expect_vec(loaded.offsetDacByForm[0], 0x85, 0x03, 0xFF);
  expect_vec(loaded.offsetDacByForm[1], 0, 127, 128);
  expect_vec(loaded.hardOffsetByForm[0], -2048, 2032, -1);
  expect_vec(loaded.hardOffsetByForm[1], 32767, -32768, 17);
  expect_vec(loaded.accelSensitivity, 250, 260, 270);
  expect_vec(loaded.accelOffset, 12, -3, 0);
}

TEST_F(Calibration, LaterSaveReplacesValuesInPlace) {
  MeasureState state = filled_state();
  load_calibration_at(&state, path_.c_str());
  save_calibration_at(&state, path_.c_str());
  const std::string first = read_file();

  const MeasureState changed = calibrated_state();
  save_calibration_at(&changed, path_.c_str());
  const std::string second = read_file();
  EXPECT_NE(second.find("HSUC_HDST_FORM1=-32768\nHSUC_TEMP_FORM1=255\n"), std::string::npos) << second;
  // Same keys in the same order: only the values differ.
  auto keys = [](const std::string& text) {
    std::string out;
    bool in_value = false;
    for (char c : text) {
      if (c == '=') in_value = true;
      if (c == '\n') in_value = false;
      if (!in_value) out += c;
    }
    return out;
  };
  EXPECT_EQ(keys(second), keys(first));
}

// The keys of a save in their order, each in a one-key write of its own.
void write_one_by_one(const MeasureState& s, const char* path) {
  auto vec = [path](const std::string& base, const Vec3s& v) {
    settings_write_int("MZ3107", (base + ".x").c_str(), v.x, path);
    settings_write_int("MZ3107", (base + ".y").c_str(), v.y, path);
    settings_write_int("MZ3107", (base + ".z").c_str(), v.z, path);
  };
  for (int f = 0; f < kFormationCount; ++f) {
    const std::string n = std::to_string(f);
    settings_write_int("MZ3107", ("HSUC_HDST_FORM" + n).c_str(), static_cast<int16_t>(s.levelByForm[f]), path);
    settings_write_int("MZ3107", ("HSUC_TEMP_FORM" + n).c_str(), s.temperatureByForm[f], path);
    vec("HSUC_HDAC_FORM" + n, s.offsetDacByForm[f]);
    vec("HSUC_HO_FORM" + n, s.hardOffsetByForm[f]);
  }
  vec("AS", s.accelSensitivity);
  vec("AO", s.accelOffset);
}

// GIVEN a stored file as earlier versions or a hand edit left it
// WHEN the calibration is saved in one replacement of the file
// THEN the file is byte for byte what 22 one-key writes in the save order give
// (and the combined chip's save what its three one-key writes give), so that
// stored files stay as they were.
TEST_F(Calibration, OneReplacementWritesWhatOneKeyWritesWould) {
  const std::string starts[] = {
      "",
      "[MZ3107]\nHSUC_HDST_FORM0=1\nAS.y=300\n",
      "[OTHER]\nAO.x=5\n[MZ3107]\nHSUC_HO_FORM1.z=9\nx-offset0=4\nAO.z=1\nAO.z=2",
      "NOHEADER=1\r\n" + std::string(40, 'x') + "AS.x=1\nAS.x=" + std::string(40, '9') + "\n",
      "[MZ3107]",
  };
  const MeasureState state = calibrated_state();
  const Vec3s combo{-7, 0, 12};
  const std::string reference = (folder_ / "reference").string();
  for (const std::string& start : starts) {
    SCOPED_TRACE(start);
    write_file(start);
    write_file_at(reference, start);
    EXPECT_EQ(save_calibration_at(&state, path_.c_str()).status, SaveStatus::Saved);
    write_one_by_one(state, reference.c_str());
    EXPECT_EQ(read_file(), read_file_at(reference));

    write_file(start);
    write_file_at(reference, start);
    EXPECT_EQ(save_combo_offsets_at(&combo, path_.c_str()).status, SaveStatus::Saved);
    settings_write_int("MZ3107", "x-offset0", combo.x, reference.c_str());
    settings_write_int("MZ3107", "y-offset0", combo.y, reference.c_str());
    settings_write_int("MZ3107", "z-offset0", combo.z, reference.c_str());
    EXPECT_EQ(read_file(), read_file_at(reference));
  }
}

// A file that a save would take past the size bound: the start, then filler
// lines up to `margin` bytes below the bound.
std::string near_bound(const std::string& start, size_t margin) {
  std::string text = start;
  const std::string filler = "PAD=" + std::string(59, '0') + "\n";
  while (text.size() + filler.size() <= kSettingsFileMax - margin) text += filler;
  while (text.size() < kSettingsFileMax - margin) text += "\n";
  return text;
}

size_t lines_of(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

struct NearBoundCase {
  const char* name;
  std::string start;  // before the filler lines
  bool magnetometer;  // save_calibration, else save_combo_offsets
  std::string kept;   // the lines of start kept besides the header, as the save writes them
  size_t dropped;     // lines of start dropped, the filler lines not counted
};
void PrintTo(const NearBoundCase& c, std::ostream* os) { *os << c.name; }

class CalibrationNearBound : public SettingsFolder, public ::testing::WithParamInterface<NearBoundCase> {};

// GIVEN a settings file within the bound that the save would take past it
// WHEN the magnetometer path or the combined chip saves
// THEN the file is written anew with the header and only this system's keys:
// those saved with their new values, the other path's as a load reads them
// (in the order of a file written from scratch); one log line gives the
// number of lines dropped; the next save is an ordinary one.
TEST_P(CalibrationNearBound, SaveKeepsOnlyOurKeys) {
  const NearBoundCase& c = GetParam();
  const std::string before = near_bound(c.start, 10);
  write_file(before);
  const MeasureState state = calibrated_state();
  const Vec3s combo{-7, 0, 12};
  const auto save = [&] {
    return c.magnetometer ? save_calibration_at(&state, path_.c_str()) : save_combo_offsets_at(&combo, path_.c_str());
  };
  ::testing::internal::CaptureStderr();
  const SaveResult result = save();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(result.status, SaveStatus::Saved) << result.reason;

  std::string expected = "[MZ3107]\n";
  if (c.magnetometer) {
    const std::string reference = (folder_ / "reference").string();
    ASSERT_EQ(save_calibration_at(&state, reference.c_str()).status, SaveStatus::Saved);
    expected = read_file_at(reference) + c.kept;
  } else {
    expected += c.kept + "x-offset0=-7\ny-offset0=0\nz-offset0=12\n";
  }
  EXPECT_EQ(read_file(), expected);
  const size_t dropped = c.dropped + lines_of(before) - lines_of(c.start);
  EXPECT_EQ(log.find("ORIENTD E "), log.rfind("ORIENTD E ")) << "one log line: " << log;
  EXPECT_NE(log.find("settings file " + path_ + " would be more than 65536 bytes: " + std::to_string(dropped) +
                     " other lines dropped, every calibration key of this system kept"),
            std::string::npos)
      << log;

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(save().status, SaveStatus::Saved);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrationNearBound,
    ::testing::Values(
        NearBoundCase{"NoneOfOurKeys", "[MZ3107]\n", true, "", 0},
        NearBoundCase{"NoHeaderAndForeignLines", "a line of another program\n[OTHER]\n", true, "", 2},
        NearBoundCase{"CombinedChipsKeysKept", "[MZ3107]\nx-offset0=0012\nz-offset0=-3junk\n", true,
                      "x-offset0=12\nz-offset0=-3\n", 0},
        // A load reads the first line of a key anywhere: that is the value kept.
        NearBoundCase{"MagnetometerKeysKeptByTheCombinedChip",
                      "[OTHER]\nAS.y=300\n[MZ3107]\nAS.y=7\nHSUC_HO_FORM0.x=70000\nx-offset0=1\n", false,
                      "HSUC_HO_FORM0.x=4464\nAS.y=300\n", 2}),
    [](const ::testing::TestParamInfo<NearBoundCase>& info) { return std::string(info.param.name); });

// GIVEN a settings file near the bound that holds the whole calibration of
// both paths among foreign lines
// WHEN a one-key writer (a string, an integer or a vector) takes it past the bound
// THEN the file keeps every calibration key with its value, the written key
// with its new one, and the log names the other lines dropped.
TEST_F(Calibration, OneKeyWritersKeepEveryCalibrationKeyAtTheBound) {
  const std::string calibration =
      "[MZ3107]\nHSUC_HDST_FORM0=3\nHSUC_TEMP_FORM0=140\nHSUC_HDAC_FORM0.x=10\nHSUC_HDAC_FORM0.y=141\n"
      "HSUC_HDAC_FORM0.z=12\nHSUC_HO_FORM0.x=40\nHSUC_HO_FORM0.y=300\nHSUC_HO_FORM0.z=-700\nHSUC_HDST_FORM1=2\n"
      "HSUC_TEMP_FORM1=130\nHSUC_HDAC_FORM1.x=1\nHSUC_HDAC_FORM1.y=2\nHSUC_HDAC_FORM1.z=3\nHSUC_HO_FORM1.x=4\n"
      "HSUC_HO_FORM1.y=5\nHSUC_HO_FORM1.z=6\nAS.x=2880\nAS.y=2890\nAS.z=2870\nAO.x=7\nAO.y=8\nAO.z=9\n"
      "x-offset0=11\ny-offset0=12\nz-offset0=13\n";
  const Vec3s v{-1, -2, -3};
  struct Writer {
    const char* name;
    std::function<SaveResult(const char*)> write;
    std::string lines;  // the written key's lines
  } const writers[] = {
      {"string", [](const char* p) { return settings_write_string(kSettingsSection, "NEW", "17", p); }, "NEW=17\n"},
      {"int", [](const char* p) { return settings_write_int(kSettingsSection, "NEWI", -5, p); }, "NEWI=-5\n"},
      {"vec3", [&v](const char* p) { return settings_write_vec3(kSettingsSection, "NEWV", &v, p); },
       "NEWV.x=-1\nNEWV.y=-2\nNEWV.z=-3\n"},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    const std::string before = near_bound(calibration + "a foreign line\n", 5);
    write_file(before);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(w.write(path_.c_str()).status, SaveStatus::Saved);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(), calibration + w.lines);
    const size_t dropped = lines_of(before) - lines_of(calibration);
    EXPECT_NE(log.find(" " + std::to_string(dropped) + " other lines dropped, every calibration key of this system kept"),
              std::string::npos)
        << log;
  }
}

TEST_F(Calibration, VectorPrimitivesUseComponentSuffixes) {
  const Vec3s v{1, -2, 3};
  EXPECT_EQ(settings_write_vec3("MZ3107", "BASE", &v, path_.c_str()).status, SaveStatus::Saved);
  EXPECT_EQ(read_file(), "[MZ3107]\nBASE.x=1\nBASE.y=-2\nBASE.z=3\n");

  Vec3s read{};
  settings_read_vec3("MZ3107", "BASE", &read, 9, path_.c_str());
  expect_vec(read, 1, -2, 3);
  settings_read_vec3("MZ3107", "OTHER", &read, 9, path_.c_str());
  expect_vec(read, 9, 9, 9);
}

TEST_F(ComboOffsets, SaveWritesThreeKeysInOrder) {
  const Vec3s offsets{-120, 45, 300};
  EXPECT_EQ(save_combo_offsets_at(&offsets, path_.c_str()).status, SaveStatus::Saved);
  EXPECT_EQ(read_file(), "[MZ3107]\nx-offset0=-120\ny-offset0=45\nz-offset0=300\n");

  Vec3s loaded{1, 1, 1};
  EXPECT_EQ(load_combo_offsets_at(&loaded, path_.c_str()), 1);
  expect_vec(loaded, -120, 45, 300);
}

// A settings file of exactly size bytes: the three offsets, then filler lines.
std::string sized_file(size_t size) {
  std::string text = "[MZ3107]\nx-offset0=5\ny-offset0=-6\nz-offset0=7\n";
  const std::string filler = "PAD=000000000000\n";
  while (text.size() + filler.size() <= size) text += filler;
  while (text.size() < size) text += "\n";
  return text;
}

struct ComboLoadCase {
  const char* name;
  bool make_file;
  std::string contents;
  Vec3s expected;
  bool file_kept;
  const char* logged;  // a fragment of the log line the check writes
};
void PrintTo(const ComboLoadCase& c, std::ostream* os) { *os << c.name; }

class ComboLoad : public SettingsFolder, public ::testing::WithParamInterface<ComboLoadCase> {};

TEST_P(ComboLoad, ChecksFileBeforeReading) {
  const ComboLoadCase& c = GetParam();
  if (c.make_file) write_file(c.contents);
  Vec3s offsets{99, 99, 99};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_combo_offsets_at(&offsets, path_.c_str()), 1);
  const std::string log = ::testing::internal::GetCapturedStderr();
  expect_vec(offsets, c.expected.x, c.expected.y, c.expected.z);
  EXPECT_EQ(exists(), c.file_kept);
  if (c.file_kept) {
    EXPECT_EQ(read_file(), c.contents);
  }
  if (c.logged != nullptr) {
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComboLoad,
    ::testing::Values(
        ComboLoadCase{"NoFile", false, "", {0, 0, 0}, false, "fail to get  stats of magd_set.txt"},
        ComboLoadCase{"EmptyFileStays", true, "", {0, 0, 0}, true,
                      "the file not exist of magd_set.txt  buf.st_size=0"},
        ComboLoadCase{"ExactlyLimitIsRead", true, sized_file(1000), {5, -6, 7}, true, nullptr},
        ComboLoadCase{"OverLimitIsDeleted", true, sized_file(1001), {0, 0, 0}, false,
                      "rm the magd_set.txt  buf.st_size=1001"},
        ComboLoadCase{"KeysAbsentDeleted", true, "[MZ3107]\nHSUC_HDST_FORM0=3\n", {0, 0, 0}, false,
                      "rm the magd_set.txt"},
        ComboLoadCase{"AllZeroDeleted", true, "[MZ3107]\nx-offset0=0\ny-offset0=0\nz-offset0=0\n", {0, 0, 0},
                      false, "rm the magd_set.txt"},
        ComboLoadCase{"OneNonZeroKept", true, "[MZ3107]\nz-offset0=-1\n", {0, 0, -1}, true, nullptr}),
    [](const ::testing::TestParamInfo<ComboLoadCase>& info) { return std::string(info.param.name); });

}  // namespace
