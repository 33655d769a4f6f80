// A run's result as JSON (orientd-vphone --summary-json FILE): every figure
// the printed summary shows, as data, for tools that compare runs.
//
// Schema 1. One object; a figure that a run does not have is null (a demo has
// no LEVEL, a console run no reports, an MZ3107 run no first calibration). New
// fields may be added under the same number; removing a field or changing its
// meaning raises it. Times are scenario seconds, angles degrees, numbers as
// the run computed them (the printed summary rounds them).
//
//   {
//     "schema": 1,
//     "scenario": "default",                       its name
//     "kind": "measurement",                       "measurement" (MZ3107), "combo" (the
//                                                   combined chip), "demo" ("-d"), "console" ("-s")
//     "combo": false,                              the combined chip behind the compass driver
//     "endS": 66.0,                                scenario time at the end
//     "status": 0,                                 the run's status: the daemon's, the console's
//                                                   or the runner's own (75: the scenario ended first)
//     "exitStatus": 0,                             orientd-vphone's, after its checks of its outputs
//                                                   (74: one of them could not be written)
//     "note": null,                                the line printed after the summary, if any
//     "reports": {"count": 619, "openS": 62.0,     reports, seconds of open compass, reports per
//                 "perSecond": 9.98},              second (null with no open); null: console
//     "dacSearches": 1,                            MZ3107 measurement only
//     "levels": [{"level": 0, "atS": 1.2}, ...],   MZ3107 measurement only: each LEVEL first seen
//     "firstCalibrationS": 4.4,                    combo only: first save of new offsets (null: none)
//     "errors": {                                  measurement and combo; null when nothing was
//       "fromS": 5.4,                              scored (LEVEL 2 never reached): scored from here
//       "holdSettleS": 1.0,                        holds count from this long after they begin
//       "azimuth": {"n": 566, "rms": 20.37, "max": 78.25,
//                   "holdN": 300, "holdRms": 1.5, "holdMax": 5.44,
//                   "faceDownN": 0, "faceDownRms": null,      face-down rests, apart from
//                   "faceDownMax": null},                     the holds; RMS and max null for n 0
//       "pitch": {...}, "roll": {...}
//     },
//     "offset": {                                  measurement and combo
//       "unit": "field units",                     or "magnetometer counts" (combo)
//       "formations": [{"formation": 0,            one per formation in use
//                       "stored": [-7, 368, -753], null: no settings file
//                       "true": [0.0, 368.0, -752.0],
//                       "dac": [10, 141, 12]}]     null: combo
//     },
//     "storedCalibration": {                       console only: the settings file before and
//       "formationOneUsed": false,                 after the run (null: no file)
//       "before": null,
//       "after": {"formations": [{"formation": 0, "level": 0, "offset": [0, 0, 0],
//                                 "dac": [0, 0, 0], "trueOffset": null}],
//                 "accelSensitivity": [2873, 2878, 2879], "accelOffset": [3, -1, -3]}
//     },                                           trueOffset: beside an offset the console
//                                                   determined (LEVEL 1 or more)
//     "log": {"lines": 1, "file": null,            the daemon's log lines, each distinct text
//             "texts": [{"tag": "ORIENTD", "priority": "I",   once (at most 20), and the
//                        "message": "orientd version 1.0.0", "count": 1}],   lines of the
//             "otherLines": 0},                    others
//     "recording": {                               a real phone's recording drove the run
//       "folder": "rec", "platform": "ios",        (--recording); null otherwise. Its "errors"
//       "fieldSamples": 4029, "accelSamples": 4532,   and true offsets above are null: it has no
//       "lengthS": 161.7, "fieldRateHz": 24.9,     truth. Microtesla on the recording's axes;
//       "gaps": [{"stream": "magnetometer", "fromS": 3.1, "toS": 3.5}],
//       "sphereFit": {"centre": [...], "radius": 43.1, "residualRms": 1.11,
//                     "coverageCells": 95, "magnitudeSpread": 1.11},   null: no sphere
//       "daemonOffset": [...], "daemonOffsetToFit": 0.8, "daemonMagnitudeSpread": 1.18,
//       "phoneOffset": [...], "daemonOffsetToPhone": 0.8, "fitToPhoneOffset": 0.8,
//       "declinationDeg": -5.8, "scoredFromS": 40.3,
//       "againstPhone": {"azimuth": {"n": 600, "rms": 3.1, "median": 2.0, "p95": 7.5},
//                        "pitch": {...}, "roll": {...}},   null each without the
//       "againstPhoneStill": {"reports": 40, "azimuth": {...}, ...}   phone's orientation
//     },                                           (recording_summary.h)
//     "phone": {...}                               a population's phone (--population): what
//                                                   was drawn for it; null otherwise
//   }
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vphone/runner/run_phone.h"

namespace vphone {

inline constexpr int kRunResultSchema = 1;

// The result as one JSON object with a final line feed; exitStatus is the
// process's status after the checks of the runner's outputs. `more` adds
// fields after "log", each a key and its value as JSON text (a population's
// phone: "phone"); text that is no JSON is written as null.
std::string run_result_json(const RunResult& result, int exitStatus,
                            const std::vector<std::pair<std::string, std::string>>& more = {});

// Reads back what run_result_json wrote, as far as the printed summary needs
// it (run_result_json of the result read need not give the same text: the
// run's files are not in it). False with *error on anything else.
bool read_run_result_json(const std::string& text, RunResult* out, std::string* error);

}  // namespace vphone
