// A population of phones: the file that describes a fleet, and each phone's
// scenario drawn from it.
//
// Every phone's scenario is a pure function of the population and the phone's
// index (0 .. phones - 1): the same file and index give the same scenario on
// any machine with the same build, so any phone of a fleet can be run again on
// its own. A phone's draws come from its own random stream (the population's
// seed and the index), so phones do not depend on each other either.
//
// File layout (JSON; every key but "population" and "phones" is optional and
// has the default shown; times in seconds, angles in degrees):
//   {
//     "population": 1,                 the format's version (this reader knows 1)
//     "description": "text",
//     "phones": 1000,                  how many (1 .. 100000000)
//     "seed": 1,
//     "date": "2026-01-01",            when (or a decimal year, 2026.0): inside the
//                                      World Magnetic Model's 2025.0 .. 2030.0
//     "places": "uniform",             uniform over the Earth's surface, or a list:
//       [{"name": "Reykjavik", "latitude": 64.1, "longitude": -21.9,
//         "heightKm": 0, "weight": 1}] drawn in proportion to their weights; a place
//                                      {"uniform": true, "weight": 9} is anywhere
//     "heightKm": 0,                   the height of places "uniform" (-1 .. 850 km)
//     "durationS": 600,                the length of each phone's run
//     "comboShare": 0.3,               the share of phones with the combined chip
//     "mz3107": {                      phones with the MZ3107 and a separate accelerometer
//       "accelerometers": ["st_35de", "gs_adix345"],   drawn with equal chances
//       "board": "MSM7X25_K3100.V1",    (none: no board file)
//       "hardIron": HARDIRON,           formation 0
//       "formation1HardIron": HARDIRON, formation 1 (none: formation 0's offset)
//       "adjustmentNibble": DIST,       per axis, rounded to 0..15: the adjustment
//                                       byte is the nibble twice (7: 0x77, sensitivity 800)
//       "noiseCounts": DIST},
//     "combo": {                       phones with the combined chip
//       "accelerometers": ["st_303dlh", "st_303dlm"],
//       "hardIron": HARDIRON,
//       "gainSpread": DIST,             relative: counts per microtesla 2.3 * (1 + draw)
//       "noiseCounts": DIST},
//     "accelNoiseG": DIST,
//     "temperatureC": DIST,            at the start
//     "temperatureDriftC": DIST,       change over the run (linear)
//     "usage": {
//       "activations": DIST,           how many times the compass is opened (rounded, 1 ..)
//       "firstOpenS": DIST,            when first
//       "activationS": DIST,           how long each stays open
//       "gapS": DIST,                  closed between two
//       "gesture": {"figureEight": 0.6, "tumble": 0.1, "none": 0.3},  at each open, in shares
//       "coverage": DIST,              how much of the sphere a gesture covers, 0 .. 1:
//                                      the part of a figure-eight loop, or of 12 s of tumble
//       "holdS": DIST,                 each hold while open
//       "tiltDeg": DIST,               pitch and roll of a hold, each with a random sign
//       "faceDownShare": 0,            the share of holds that are rests screen down
//       "formation1Share": 0,          the share of activations in formation 1
//       "vibrationDeg": DIST}
//   }
// DIST is a number (always that value) or one of {"uniform": [lo, hi]},
// {"normal": [mean, sd]}, {"lognormal": [mu, sigma]} (of the logarithm), each
// with optional "min" and "max" that clamp the draw. A distribution must stay
// inside its key's range: a normal one on a bounded key needs "min" and "max".
// HARDIRON is {"magnitudeMicroTesla": DIST, "direction": DIRECTION}, DIRECTION
// "uniform" (over the sphere) or {"toward": [x, y, z], "spreadDeg": DIST} (chip
// axes; the spread is the angle away from it, in a uniform direction around it).
//
// Each phone's run: the compass closed at first (the phone lying flat), then
// each activation opens with its gesture (from the attitude it is in) and goes
// on with holds until it closes; the phone rests flat while closed. The run
// ends at durationS; activations that would end after it are cut there.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vphone {

// A distribution of one drawn value.
struct Distribution {
  enum class Kind { Constant, Uniform, Normal, LogNormal };
  Kind kind = Kind::Constant;
  double a = 0;  // value, lo, mean, mu
  double b = 0;  // hi, sd, sigma
  std::optional<double> min, max;
};

struct HardIron {
  Distribution magnitudeMicroTesla;
  bool uniformDirection = true;
  std::array<double, 3> toward{1, 0, 0};  // unit vector, chip axes
  Distribution spreadDeg;
};

struct Place {
  std::string name;
  bool uniform = false;  // anywhere, uniform over the surface
  double latitudeDeg = 0;
  double longitudeDeg = 0;
  double heightKm = 0;
  double weight = 1;
};

struct Population {
  int version = 1;
  std::string source;  // the file it came from
  std::string description;
  uint64_t phones = 0;
  uint64_t seed = 1;
  double year = 2026.0;
  bool uniformPlaces = true;
  std::vector<Place> places;
  double heightKm = 0;
  double durationS = 600;
  double comboShare = 0.3;
  // MZ3107 phones.
  std::vector<std::string> mzAccelerometers{"st_35de", "gs_adix345"};
  std::optional<std::string> board;
  HardIron mzHardIron;
  std::optional<HardIron> mzFormationOneHardIron;
  Distribution adjustmentNibble;
  Distribution mzNoiseCounts;
  // Combined-chip phones.
  std::vector<std::string> comboAccelerometers{"st_303dlh", "st_303dlm"};
  HardIron comboHardIron;
  Distribution comboGainSpread;
  Distribution comboNoiseCounts;
  // Both.
  Distribution accelNoiseG;
  Distribution temperatureC;
  Distribution temperatureDriftC;
  // Usage.
  Distribution activations, firstOpenS, activationS, gapS;
  double figureEightShare = 0.6, tumbleShare = 0.1, noGestureShare = 0.3;
  Distribution coverage;
  Distribution holdS, tiltDeg;
  double faceDownShare = 0;
  double formationOneShare = 0;
  Distribution vibrationDeg;
};

// Parses a population file. On failure returns false with *error
// "SOURCE: KEY: REASON" (e.g. "p.json: mz3107.noiseCounts.normal[1]: must be
// at least 0"): the first bad key and its place. Checks everything a phone's
// draw needs (every distribution can be sampled inside its key's range, every
// place and the date lie inside the magnetic model), so that no phone fails
// to draw once the file is accepted. Never throws.
bool parse_population(const std::string& text, const std::string& source, Population* out, std::string* error);
bool load_population(const std::string& path, Population* out, std::string* error);

// What was drawn for one phone: its place and field, its chip and its use.
struct PhoneDraw {
  uint64_t index = 0;
  std::string place;  // the place's name ("" for uniform places)
  double latitudeDeg = 0, longitudeDeg = 0, heightKm = 0, year = 0;
  double fieldMicroTesla = 0, inclinationDeg = 0, declinationDeg = 0;
  bool combo = false;
  std::string accelerometer;
  double hardIronMicroTesla = 0;  // formation 0
  std::array<double, 3> hardIronCounts{};
  std::array<int, 3> sensitivity{};  // MZ3107: per axis, as the daemon decodes the adjustment bytes
  double comboCountsPerMicroTesla = 0;
  double noiseCounts = 0, accelNoiseG = 0;
  double temperatureC = 0, temperatureDriftC = 0;
  int activations = 0;
  int gestures = 0;         // activations that open with a gesture
  std::string gesture;      // the first activation's: "figureEight", "tumble" or "none"
  double coverage = 0;      // the first gesture's
  int holds = 0, faceDownHolds = 0;
  int formationOneActivations = 0;
  double firstOpenS = 0;    // when the compass is first opened
  double openS = 0;         // seconds the compass is open in all
  double vibrationDeg = 0;
};

// The scenario of phone `index` (< population.phones) as scenario JSON text,
// named "phone-INDEX" and read with parse_scenario like any scenario file;
// *draw (when given) gets what was drawn.
std::string phone_scenario_text(const Population& population, uint64_t index, PhoneDraw* draw);

// The draw as a JSON object's text, the keys as in PhoneDraw.
std::string phone_draw_json(const PhoneDraw& draw);

}  // namespace vphone
