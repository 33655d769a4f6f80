// A scenario: everything the virtual phone needs to know about one run.
//
// The phone (world, chips, board, motion), the user (when the compass is opened
// and closed, which keys are pressed, what is typed at the console) and the
// faults to inject. Scenarios are JSON files in vphone/scenarios/; every field
// is optional and has the default of the records below.
//
// File layout (times in scenario seconds, angles in degrees):
//   {
//     "description": "text",
//     "seed": 1,                                   noise of the chips and accelerometer
//     "world": {"fieldMicroTesla": 48, "inclinationDeg": 60, "declinationDeg": 0},
//     "device": {
//       "accelerometer": "st_35de",                what ACCEL_GET_NAME answers: up to 20 bytes,
//                                                  "\u0000" included; 20 leave it unterminated
//       "accelNoiseG": 0.003, "accelDelay": 200,    the initial delay: a new reading every 200 ms
//       "accelActive": false  or  [[0, true], [30, false]]   ACCEL_GET_ACTIVE (time, active from then on)
//       "board": "MSM7X25_K3100.V1",               board file "board_id\n<board>\n"
//       "boardFile": "raw text",                   or the board file verbatim; either way the
//                                                   chip is mounted for the board that the
//                                                   daemon's board identification reads from it
//       "adjustment": [119, 119, "0x77"],          EEPROM bytes 0x66..0x68
//       "countsPerMicroTesla": 0.9375,
//       "hardOffsetCounts": [160, -180, 150],      chip axes
//       "offsetDriftCountsPerDegC": [0, 0, 0],
//       "noiseCounts": 0.4,
//       "conversionMs": 18,                        mode write to latch of a measurement
//       "temperature": 25  or  [[0, 25], [60, 30]] (time, degrees C; linear between)
//       "formation1": {                            the device in formation 1 (slider or flip open):
//         "hardOffsetCounts": [40, 90, -60],       its own hard-iron offset (default: formation 0's)
//         "mounting": [0, 1, 0, -1, 0, 0, 0, 0, 1],    the MZ3107 (phone = M * chip, row by row)
//         "accelMounting": [0, -1, 0, 1, 0, 0, 0, 0, 1]}  the accelerometer; both default to the
//                                                  daemon's formation-1 axis matrices
//     },
//     "combo": {"countsPerMicroTesla": 2.3, "hardOffsetCounts": [0, 0, 0], "noiseCounts": 1,
//               "dataRateHz": 75},                 conversions per second of its magnetometer
//     "motion": {"vibrationDeg": 0, "seed": 1, "segments": [
//       {"kind": "hold|turn|figureEight|tumble|faceDown|wander", "duration": 5,
//        "azimuth": 0, "pitch": 0, "roll": 0, "axis": "z", "rate": 0,
//        "amplitude": 30, "fromPrevious": false}]},
//     "formation": [[0, 0], [20, 1], [30, 0]],     the daemon's formation selector over time:
//                                                   each [time, formation] holds from its time
//                                                   on, 0 before the first; or one number (0, 1)
//     "activations": [{"open": 1, "close": 40, "opened": true}],
//     "keys": [{"time": 3, "code": 276, "value": 0, "type": 1}],
//     "properties": {"ro.runmode": "factory"},
//     "console": ["1", {"time": 10, "line": "Q"}],  scripted standard input;
//                                                   without it the real stdin is read
//     "settings": "[MZ3107]\nHSUC_HO_FORM0.x=5\n",  settings file written when none exists
//     "startedByInit": false,                      the daemon was started by init (a service),
//                                                  not by hand (platform_started_by_init)
//     "faults": {
//       "missing": ["/dev/accel"],                  open fails with ENOENT
//       "requests": [{"request": "COMPASS_READ", "errno": "EIO", "from": 0, "until": 5}],
//       "accelVanishAt": 30,                        from then on /dev/accel fails ENODEV
//       "accelIsFolder": true,                      /dev/accel is a folder (the compute-accelerator
//                                                  class of Linux 6.2 and later): its open fails
//                                                  with EISDIR (a read-only one too: the model
//                                                  has no folder descriptors), stat says S_IFDIR
//       "settingsReadOnly": true,                   the settings folder refuses changes (EROFS)
//       "settingsFolderSyncFails": true,            an fsync of the settings folder fails (EIO)
//       "statusStaysZero": true,                    ST never reports the end of a measurement
//       "threadsRefused": {"from": 1, "until": 2},  a thread the daemon starts in this window is
//                                                  refused (EAGAIN, as at a thread limit)
//       "createsMet": [{"path": "/data/misc/magd_set.txt.tmp", "times": 2}],
//                                                  an exclusive create (O_CREAT|O_EXCL) of the path
//                                                  while nothing stands there answers EEXIST, the
//                                                  first "times" times (without it: every time), as
//                                                  if another writer had just created the file and
//                                                  renamed it away before the creator looked again
//       "signalledTransfersInterrupted": true,      a register transfer or accelerometer request
//                                                  of a thread that a signal's handler ran on
//                                                  since its last one answers EINTR once, as a
//                                                  driver's interruptible wait for the chip does
//       "signals": [{"time": 5, "signal": "SIGTERM"}],  a signal to the daemon's process at a time:
//                                                  "SIGTERM", "SIGINT", "SIGHUP" (or any other
//                                                  that can be caught: "SIGUSR1", "SIGQUIT",
//                                                  ...); it interrupts the wait
//                                                  the thread it goes to is in. With
//                                                  "beforeNextWait": true it comes as if that
//                                                  thread were running: its handler runs as the
//                                                  thread next calls the seam, and the wait it
//                                                  then enters is not interrupted
//       "hangUpAt": 12,                             the terminal hangs up: standard input ends
//                                                  for good and the process gets SIGHUP
//       "outputClosedAt": 12                        the reader of standard output goes away: a
//                                                  write to it then fails with EPIPE (raising
//                                                  SIGPIPE unless the process ignores it)
//     },
//     "recording": "DIR"  or  {"folder": "DIR", "platform": "ios|android", "chip": "mz3107|combo",
//                  "interpolate": false}      a real phone's recording drives the phone, relative
//                                             to this file's folder (recording_key.h)
//   }
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vphone/model/model.h"
#include "vphone/model/recorded_world.h"

namespace vphone {

// One activation of the compass by a client: opened at `open`, closed at
// `close`. `opened` false schedules a wait for open that answers 0.
struct Activation {
  double open = 0;
  double close = 0;
  bool opened = true;
};

// An input event of "/dev/input/event0", due at `time`.
struct KeyEvent {
  double time = 0;
  uint16_t type = 1;  // EV_KEY
  uint16_t code = 276;
  int32_t value = 0;  // 0 release, 1 press, 2 repeat
};

// One scripted line of standard input, available from `time` on.
struct ConsoleLine {
  double time = 0;
  std::string text;
};

// A request that fails with `error` between `from` and `until`.
struct RequestFault {
  unsigned long request = 0;
  int error = 0;
  double from = 0;
  double until = 1e300;
};

// A signal to the daemon's process at `time`.
struct SignalFault {
  double time = 0;
  int signal = 0;
  bool beforeNextWait = false;  // comes while the thread runs: the wait it is in goes on
};

// An exclusive create at `path` (a phone path) that meets another writer's
// file, gone again at once: EEXIST while nothing stands there, the first
// `times` times (none: every time).
struct CreateMet {
  std::string path;
  std::optional<long long> times;
};

struct FaultConfig {
  std::vector<std::string> missing;  // device paths whose open fails with ENOENT
  std::vector<RequestFault> requests;
  std::optional<double> accelVanishAt;
  bool accelIsFolder = false;
  bool settingsReadOnly = false;
  bool settingsFolderSyncFails = false;
  std::vector<CreateMet> createsMet;
  bool statusStaysZero = false;
  bool signalledTransfersInterrupted = false;  // see "signalledTransfersInterrupted" above
  std::optional<std::pair<double, double>> threadsRefused;  // from, until (scenario seconds)
  std::vector<SignalFault> signals;     // in time order
  std::optional<double> hangUpAt;       // the terminal hangs up
  std::optional<double> outputClosedAt; // the reader of standard output goes away
};

struct DeviceConfig {
  AccelConfig accel;
  bool accelActive = false;  // ACCEL_GET_ACTIVE
  std::vector<std::pair<double, bool>> accelActiveFrom;  // or: from each time on (false before the first)
  int16_t accelDelay = 200;  // ACCEL_GET_DELAY before anyone sets it
  std::optional<std::string> boardFile;  // content of the board file; none: no file
  std::string board;                     // the "board" field as given (empty with "boardFile")
  ChipConfig chip;
  Profile temperature;  // degrees C over time
  double temperatureC = 25.0;  // when the profile is empty
};

// The formation (0 or 1) the device is in over scenario time: a step profile,
// each point's formation holding from its time until the next point's. It
// drives the daemon's formation selector and the MZ3107's and the separate
// accelerometer's mounting and hard-iron offset ("device.formation1").
struct FormationProfile {
  std::vector<std::pair<double, int16_t>> points;  // (time s, formation), times not decreasing
  int16_t at(double t) const;                      // 0 before the first point
};

struct Scenario {
  std::string name;         // file stem, or "default"
  std::string source;       // the file it came from
  std::string description;
  uint32_t seed = 1;
  WorldConfig world;
  DeviceConfig device;
  ComboConfig combo;
  MotionConfig motion;
  FormationProfile formation;
  std::vector<Activation> activations;
  std::vector<KeyEvent> keys;
  std::map<std::string, std::string> properties;
  std::optional<std::vector<ConsoleLine>> console;  // none: the real standard input
  std::optional<std::string> settings;
  bool startedByInit = false;  // the daemon is the service init started
  FaultConfig faults;
  // A real phone's recording in place of the world, the motion and the hard
  // iron: what its chips see (vphone/scenario/recording_key.h). None: the models.
  std::shared_ptr<const RecordedWorld> recording;
};

// Whether an accelerometer name (up to its first NUL) belongs to the combined
// chip, which then also sits behind the compass driver.
bool is_combo_accelerometer(const std::string& name);

// Parses a scenario from JSON text. On failure returns false with *error
// "SOURCE: FIELD: REASON" (e.g. "x.json: device.hardOffsetCounts[1]: expected a
// number"); *out may then be partly filled. Never throws.
bool parse_scenario(const std::string& text, const std::string& source, Scenario* out,
                    std::string* error);

// Loads a scenario by name (a file NAME.json in dir) or by path (anything with
// a "/" or ending in ".json"). Never throws.
bool load_scenario(const std::string& nameOrPath, const std::string& dir, Scenario* out,
                   std::string* error);

// The folder of the scenarios shipped with the virtual phone, found from the
// running program's own location: "scenarios" beside it (a build tree), or
// "../share/orientd/scenarios" (an installed one).
const char* scenario_dir();

// The request code of a driver request's name ("COMPASS_READ"), 0 if unknown.
unsigned long request_code(const std::string& name);
// The name of a request code, "0x..." if it has none.
std::string request_name(unsigned long code);
// errno of a name ("EIO"), 0 if unknown.
int errno_code(const std::string& name);
// A signal's number by its name ("SIGTERM", "SIGQUIT": the C library's names of
// the signals a process can catch, up to 63), 0 if it is not one a scenario sends.
int signal_code(const std::string& name);

}  // namespace vphone
