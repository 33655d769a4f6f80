// The settings file under attack or on a broken phone, seen from outside: bad
// things at the settings path or at its temporary name, a folder that refuses
// every change. The daemon starts, measures and saves without hanging; each
// load or save that meets the bad path logs one line; the calibration learned
// in memory is never thrown away by a reload after a failed save; nothing is
// left behind but the settings file (and the owner lock's file).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The keys of a save in their order.
const char* const kSavedKeys[] = {
    "HSUC_HDST_FORM0", "HSUC_TEMP_FORM0", "HSUC_HDAC_FORM0.x", "HSUC_HDAC_FORM0.y", "HSUC_HDAC_FORM0.z",
    "HSUC_HO_FORM0.x", "HSUC_HO_FORM0.y", "HSUC_HO_FORM0.z",
    "HSUC_HDST_FORM1", "HSUC_TEMP_FORM1", "HSUC_HDAC_FORM1.x", "HSUC_HDAC_FORM1.y", "HSUC_HDAC_FORM1.z",
    "HSUC_HO_FORM1.x", "HSUC_HO_FORM1.y", "HSUC_HO_FORM1.z",
    "AS.x", "AS.y", "AS.z", "AO.x", "AO.y", "AO.z",
};

// The kind and content of what stands at p, without following a link and
// without opening anything but a regular file (the harness's own reader would
// block on a FIFO or read a link to /dev/zero for ever).
std::string describe(const std::string& p) {
  struct stat st {};
  if (lstat(p.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(p).string();
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISDIR(st.st_mode)) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(p)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string d = "folder:";
    for (const std::string& n : names) d += " " + n;
    return d;
  }
  if (!S_ISREG(st.st_mode)) return "special";
  return "file: " + read_file(p);
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The keys of a settings file's lines after its header, and the value of one.
std::vector<std::string> keys_of(const std::string& text) {
  std::vector<std::string> keys;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) keys.push_back(line.substr(0, line.find('=')));
  return keys;
}
int value_of(const std::string& text, const std::string& key) {
  const size_t at = text.find("\n" + key + "=");
  return at == std::string::npos ? -99999 : std::atoi(text.c_str() + at + key.size() + 2);
}

// Time and LEVEL of each report in a --record file.
struct Report {
  Micros time;
  int level;
};
std::vector<Report> reports_in(const std::string& csv) {
  std::vector<Report> out;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) f.push_back(field);
    if (f.size() < 8) continue;
    out.push_back({seconds(std::strtod(f[0].c_str(), nullptr)), std::atoi(f[7].c_str())});
  }
  return out;
}

// The phone of the harness: held still, a figure-eight gesture that calibrates
// it in the first activation, held again; a second activation after the close.
constexpr double kSecondOpen = 13;
Json two_activations() {
  return scenario(Json::array({hold(1, 0), figure_eight(10), hold_on(6)}),
                  Json::array({activation(0.5, 12), activation(kSecondOpen, 15.05)}));
}

struct Where {
  std::string misc;  // root/data/misc, the settings folder
  std::string path;  // the settings file
  std::string temp;  // its temporary name
  std::string victim;  // a file outside the settings folder, for links to point at
};

struct HostileCase {
  const char* name;
  std::function<void(const Where&)> setup;  // made in the root folder before the run
  bool readOnly;                            // the settingsReadOnly fault
  std::vector<std::string> logged;          // fragments of the settings log lines, one per line, in order
  int firstLevel;                           // LEVEL of the first report (-1: not checked)
  bool savedFile;                           // the run ends with a settings file of the 22 keys
  std::vector<std::string> left;            // names in the settings folder after the run
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class SettingsPaths : public ::testing::TestWithParam<HostileCase> {};

// A file only its owner may read, with a calibration of its own.
const std::string kVictim = "[MZ3107]\nHSUC_HDST_FORM0=3\nHSUC_HO_FORM0.x=1000\nsecret=not for the settings file\n";

TEST_P(SettingsPaths, DaemonRunsOnAndKeepsItsCalibration) {
  const HostileCase& c = GetParam();
  TempFolder folder;
  Where w;
  const std::string root = folder.file("root");
  w.misc = root + "/data/misc";
  w.path = w.misc + "/magd_set.txt";
  w.temp = w.path + ".tmp";
  w.victim = root + "/victim";
  fs::create_directories(w.misc);
  write_file(w.victim, kVictim);
  ASSERT_EQ(chmod(w.victim.c_str(), 0600), 0);
  c.setup(w);
  const std::string before = describe(w.path);

  Json s = two_activations();
  if (c.readOnly) s["faults"] = {{"settingsReadOnly", true}};
  // A folder that turned read-only after the service ran keeps its lock file
  // (without one a daemon started by hand could not take the lock).
  if (c.readOnly) write_file(w.misc + "/magd_set.txt.lock", "");
  const std::string scenario_path = folder.file("run.json");
  const std::string record_path = folder.file("run.csv");
  write_file(scenario_path, s.dump(2));
  // Run through the harness's process runner rather than run_phone, whose
  // reading of the settings file would hang at a FIFO left by a wrong daemon.
  const double bound = scenario_bound(s);
  ProcessOptions options;
  options.watchTrace = folder.file("run.trace");
  const std::string log_path = folder.file("run.log");
  ProcessResult p = run_process({ORIENTD_VPHONE_BIN, "--speed", "0", "--scenario", scenario_path, "--root", root,
                                 "--record", record_path, "--log", log_path, "--quiet", "--duration",
                                 std::to_string(bound), "--trace", options.watchTrace},
                                folder.path(), "run", options);
  note_bound(&p, bound);
  const std::string log = read_file(log_path);
  SCOPED_TRACE("standard error:\n" + p.err.substr(0, 3000) + "\ndaemon log:\n" + log.substr(0, 3000));
  ASSERT_TRUE(ended_with(p, 0)) << "no hang, no spin: the run ends at the scenario's end";

  // One line per load or save that met the bad path, each with the path.
  std::vector<std::string> settings_lines;
  for (const std::string& m : log_messages(log)) {
    if (m.find("settings file") != std::string::npos) settings_lines.push_back(m);
  }
  ASSERT_EQ(settings_lines.size(), c.logged.size());
  for (size_t i = 0; i < c.logged.size(); ++i) {
    EXPECT_NE(settings_lines[i].find(c.logged[i]), std::string::npos) << settings_lines[i];
    EXPECT_NE(settings_lines[i].find(w.path), std::string::npos) << settings_lines[i];
  }

  // The daemon measured in both activations, and the second one starts from
  // the calibration the first learned: reloaded from the new file, or kept in
  // memory when the save failed.
  const std::vector<Report> reports = reports_in(read_file(record_path));
  std::vector<Report> first, second;
  for (const Report& r : reports) (r.time < seconds(kSecondOpen) ? first : second).push_back(r);
  ASSERT_GE(first.size(), 100u);
  ASSERT_GE(second.size(), 15u);
  if (c.firstLevel >= 0) {
    EXPECT_EQ(first.front().level, c.firstLevel) << "the start's load";
  }
  EXPECT_GE(first.back().level, 2) << "the gesture calibrated the phone";
  EXPECT_GE(second.front().level, 2) << "the second activation keeps the calibration learned";

  // What is left: our file of 22 keys in place of the bad thing, or the bad
  // thing as it was (a folder, a read-only old file); never a link's target
  // written, never a temporary file.
  const std::string after = describe(w.path);
  if (c.savedFile) {
    ASSERT_EQ(after.rfind("file: ", 0), 0u) << after;
    const std::string text = after.substr(6);
    EXPECT_EQ(text.rfind("[MZ3107]\n", 0), 0u) << text;
    EXPECT_EQ(keys_of(text), std::vector<std::string>(std::begin(kSavedKeys), std::end(kSavedKeys)));
    EXPECT_GE(value_of(text, "HSUC_HDST_FORM0"), 2);
  } else {
    EXPECT_EQ(after, before);
  }
  EXPECT_EQ(describe(w.victim), "file: " + kVictim) << "a link's target is never written";
  std::vector<std::string> left = c.left;
  // The owner lock's file, never removed.
  left.push_back("magd_set.txt.lock");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(names_in(w.misc), left);
}

const std::string kName = "magd_set.txt";
const std::string kTemp = "magd_set.txt.tmp";
const char* const kLinkLoad = "not used (a symbolic link): defaults taken";
const char* const kLinkSave = "not used (a symbolic link): replaced by a new file";

void make_folder(const std::string& at) {
  fs::create_directory(at);
  write_file(at + "/inside", "kept\n");
}

// The daemon loads at start and again at the first open, saves at each close,
// and loads again at the second open only after a successful save.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsPaths,
    ::testing::Values(
        HostileCase{"FifoAtPath",
                    [](const Where& w) { ASSERT_EQ(mkfifo(w.path.c_str(), 0644), 0); },
                    false,
                    {"not used (not a regular file): defaults taken", "not used (not a regular file): defaults taken",
                     "not used (not a regular file): replaced by a new file"},
                    0,
                    true,
                    {kName}},
        HostileCase{"LinkToEndlessFile",
                    [](const Where& w) { ASSERT_EQ(symlink("/dev/zero", w.path.c_str()), 0); },
                    false,
                    {kLinkLoad, kLinkLoad, kLinkSave},
                    0,
                    true,
                    {kName}},
        // The target's LEVEL 3 is not loaded, and its lines are not copied.
        HostileCase{"LinkToAnotherFile",
                    [](const Where& w) { ASSERT_EQ(symlink(w.victim.c_str(), w.path.c_str()), 0); },
                    false,
                    {kLinkLoad, kLinkLoad, kLinkSave},
                    0,
                    true,
                    {kName}},
        HostileCase{"FileBeyondTheBound",
                    [](const Where& w) {
                      write_file(w.path, "[MZ3107]\nHSUC_HDST_FORM0=3\n" + std::string(70000, '#') + "\n");
                    },
                    false,
                    {"not used (more than 65536 bytes): defaults taken",
                     "not used (more than 65536 bytes): defaults taken",
                     "not used (more than 65536 bytes): replaced by a new file"},
                    0,
                    true,
                    {kName}},
        // Both saves fail; the second open does not reload.
        HostileCase{"FolderAtPath",
                    [](const Where& w) { make_folder(w.path); },
                    false,
                    {"not used (Is a directory): defaults taken", "not used (Is a directory): defaults taken",
                     "not saved: Is a directory", "not saved: Is a directory"},
                    0,
                    false,
                    {kName}},
        HostileCase{"FolderAtTemporaryName",
                    [](const Where& w) { make_folder(w.temp); },
                    false,
                    // the owner's look at stale temporaries at start, then each save
                    {"is a folder, left as it is", "is a folder", "is a folder"},
                    0,
                    true,
                    {kName, kTemp}},
        // An earlier calibration at LEVEL 1 in a folder that refuses every
        // change: the file stays, and the LEVEL learned is kept.
        HostileCase{"ReadOnlyFolder",
                    [](const Where& w) {
                      write_file(w.path,
                                 "[MZ3107]\nHSUC_HDST_FORM0=1\nHSUC_TEMP_FORM0=135\nHSUC_HDAC_FORM0.x=10\n"
                                 "HSUC_HDAC_FORM0.y=141\nHSUC_HDAC_FORM0.z=12\nHSUC_HO_FORM0.x=40\n");
                    },
                    true,
                    {"not saved: Read-only file system", "not saved: Read-only file system"},
                    1,
                    false,
                    {kName}}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// DAC-search steps in the trace: writes of the three DAC registers alone (the
// start of a run writes them with the gains, six bytes).
size_t dac_search_writes(const PhoneRun& run, Micros from) {
  size_t n = 0;
  for (const TraceLine& t : run.events("write")) {
    if (t.time >= from && t.args.size() == 4 && t.args[0] == "E1") ++n;
  }
  return n;
}

// GIVEN the default scenario in a settings folder that refuses every change
// WHEN the compass is closed (the save fails) and opened again
// THEN each failed save is logged, and the second activation goes on from the
// LEVEL, DAC and offset learned in the first: no new DAC search at LEVEL 0, and
// headings right within a few degrees (a reload of the defaults gave a new DAC
// search and about 90 degrees of error).
TEST(SettingsSave, FailedSaveKeepsTheCalibrationLearned) {
  TempFolder folder;
  std::ifstream in(std::string(ORIENTD_SOURCE_DIR) + "/vphone/scenarios/default.json");
  Json s = Json::parse(in);
  s["faults"] = {{"settingsReadOnly", true}};
  ASSERT_EQ(s["activations"].size(), 2u);
  const Micros second_open = seconds(s["activations"][1]["open"].get<double>());

  PhoneOptions options;
  options.lockFile = true;  // left by the service before the folder turned read-only
  const PhoneRun run = run_phone(folder, s, options);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));
  size_t failed_saves = 0;
  for (const std::string& m : run.log) {
    if (m.find("not saved: Read-only file system") != std::string::npos) ++failed_saves;
  }
  EXPECT_EQ(failed_saves, 2u) << "one line per failed save";
  EXPECT_FALSE(run.settings.has_value()) << "nothing could be written";

  EXPECT_GT(dac_search_writes(run, 0), 0u) << "the first activation searched the DAC";
  EXPECT_EQ(dac_search_writes(run, second_open), 0u) << "no new DAC search after the failed save";
  std::vector<RecordRow> second;
  for (const RecordRow& r : run.record) {
    if (r.time >= second_open) second.push_back(r);
  }
  ASSERT_GE(second.size(), 50u);
  EXPECT_GE(second.front().level, 2);
  // The azimuth smoothing starts from the last heading of the first
  // activation; a second later it has followed the truth.
  ErrorStats azimuth;
  for (const RecordRow& r : second) {
    if (r.time >= second_open + kSecond) azimuth.add(angle_error(r.azimuth, r.trueAzimuth));
  }
  EXPECT_LT(azimuth.maxAbs, 5.0) << "RMS " << azimuth.rms();
}

}  // namespace
}  // namespace e2e
