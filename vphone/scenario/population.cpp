// Population files, and the draw of each phone's scenario from one.
#include "vphone/scenario/population.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "vphone/model/model.h"
#include "vphone/model/wmm.h"
#include "vphone/scenario/scenario.h"

namespace vphone {
namespace {

using nlohmann::json;

// Reads a population description in JSON and turns any phone index into a complete scenario text
// by seeded random draws. load_population hands the text to parse_population, which lays down
// defaults, lets the section readers overwrite what the file names, and hands back a result once
// everything has passed the Checker. phone_scenario_text then draws place, phone and use from one
// Stream. The order of those draws is part of the result: adding, removing or moving one changes
// the values after it for the same seed. It relies on the ranges and non-empty lists that parsing
// ensures, and phone_draw_json writes out the figures it collected.
constexpr double kPi = 3.14159265358979323846;
// Serves as an open bound for number and distribution, not as an acceptable value.
constexpr double kInf = HUGE_VAL;
// Raw counts per microtesla at nominal sensitivity: the MZ3107's and the
// combined chip's x/y gain (as the scenario's defaults).
constexpr double kMzCountsPerMicroTesla = 45.0 / 48.0;
// The nominal gain; each phone's own is this times 1 plus its drawn spread.
constexpr double kComboCountsPerMicroTesla = 2.30;
// A gesture covering the whole sphere: a figure-eight loop at its fastest
// pace, or a tumble at its default rate.
constexpr double kFullFigureEightS = 10.0;
// The drawn coverage scales these times: 0.5 of a tumble lasts 6 s.
constexpr double kFullTumbleS = 12.0;

// Keeps bounds short in error messages: 0.5 stays "0.5", while 1e6 becomes "1e+06".
std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Walks the file, remembering the first bad key and why.
struct Checker {
  std::string source;
  std::string error;

  // Returns false so that a check can report and leave in one statement. The first message stays,
  // even if fail is called again on the way out.
  bool fail(const std::string& key, const std::string& why) {
    if (error.empty()) error = source + ": " + (key.empty() ? "(top level)" : key) + ": " + why;
    return false;
  }
  static std::string at(const std::string& base, const std::string& key) {
    return base.empty() ? key : base + "." + key;
  }
  // Positions count from 0, so the third place is reported as places[2].
  static std::string item(const std::string& base, size_t i) { return base + "[" + std::to_string(i) + "]"; }

  // An unknown key is refused, so a misspelt one cannot silently leave a default in force. The
  // object test comes first because the readers look up keys in j after this call.
  bool keys(const json& j, const std::string& key, std::initializer_list<const char*> known) {
    if (!j.is_object()) return fail(key, "expected an object");
    const std::set<std::string> names(known.begin(), known.end());
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (names.count(it.key()) == 0) return fail(at(key, it.key()), "unknown key");
    }
    return true;
  }

  bool number(const json& j, const std::string& key, double lo, double hi, double* out) {
    if (!j.is_number()) return fail(key, "expected a number");
    const double v = j.get<double>();
    // Needed beside the range tests, since with -kInf..kInf as bounds those would let an infinity
    // through.
    if (!std::isfinite(v)) return fail(key, "expected a finite number");
    if (v < lo) return fail(key, "must be at least " + number_text(lo));
    if (v > hi) return fail(key, "must be at most " + number_text(hi));
    *out = v;
    return true;
  }

  bool integer(const json& j, const std::string& key, uint64_t lo, uint64_t hi, uint64_t* out) {
    // The JSON library stores a negative whole number as signed and others as unsigned. This
    // branch gives negatives their own message; a value written as 5.0 is a floating-point number
    // and is refused below.
    if (j.is_number_integer() && !j.is_number_unsigned() && j.get<int64_t>() < 0) {
      return fail(key, "must not be negative");
    }
    if (!j.is_number_unsigned()) return fail(key, "expected a whole number");
    // Read as 64 bits rather than through a double, which would round large seeds.
    const uint64_t v = j.get<uint64_t>();
    if (v < lo || v > hi) return fail(key, "must be between " + std::to_string(lo) + " and " + std::to_string(hi));
    *out = v;
    return true;
  }

  bool share(const json& j, const std::string& key, double* out) { return number(j, key, 0, 1, out); }

  // A distribution whose every draw lies in lo..hi.
  bool distribution(const json& j, const std::string& key, double lo, double hi, Distribution* out) {
    // Filled in locally and copied to *out at the end, so a rejected distribution leaves the
    // previous value alone.
    Distribution d;
    // A bare number is shorthand for a constant and has to lie in the allowed range itself.
    if (j.is_number()) {
      if (!number(j, key, lo, hi, &d.a)) return false;
      *out = d;
      return true;
    }
    if (!j.is_object()) return fail(key, "expected a number or a distribution ({\"uniform\": [lo, hi]}, ...)");
    if (!keys(j, key, {"uniform", "normal", "lognormal", "min", "max"})) return false;
    const char* kinds[] = {"uniform", "normal", "lognormal"};
    int given = 0;
    std::string kind;
    for (const char* k : kinds) {
      if (j.contains(k)) {
        ++given;
        kind = k;
      }
    }
    // None or several kinds would leave it unclear which one to draw from, so exactly one must be
    // present.
    if (given != 1) return fail(key, "expected one of uniform, normal or lognormal");
    const std::string pk = at(key, kind);
    const json& p = j[kind];
    if (!p.is_array() || p.size() != 2) return fail(pk, "expected two numbers");
    // The parameters may be any finite numbers; what counts is whether the draws, after clamping,
    // stay inside lo..hi.
    if (!number(p[0], item(pk, 0), -kInf, kInf, &d.a)) return false;
    if (!number(p[1], item(pk, 1), -kInf, kInf, &d.b)) return false;
    double sLo = 0, sHi = 0;  // where the draws can fall before clamping
    if (kind == "uniform") {
      d.kind = Distribution::Kind::Uniform;
      if (d.b < d.a) return fail(pk, "the upper end lies below the lower one");
      sLo = d.a;
      sHi = d.b;
    } else {
      d.kind = kind == "normal" ? Distribution::Kind::Normal : Distribution::Kind::LogNormal;
      if (d.b < 0) return fail(item(pk, 1), "must be at least 0");
      // exp overflows a double a little above 709, so this limit keeps exp(a) finite.
      if (kind == "lognormal" && std::fabs(d.a) > 700) return fail(item(pk, 0), "must lie within -700..700");
      // Without spread there is just one possible value, so such a distribution needs no min or
      // max to pass.
      if (d.b == 0) {
        sLo = sHi = kind == "normal" ? d.a : std::exp(d.a);
      } else {
        // A normal draw has no limits on either side, and a lognormal one lies above 0.
        sLo = kind == "normal" ? -kInf : 0;
        sHi = kInf;
      }
    }
    for (const char* bound : {"min", "max"}) {
      if (!j.contains(bound)) continue;
      double v = 0;
      if (!number(j[bound], at(key, bound), -kInf, kInf, &v)) return false;
      (std::string(bound) == "min" ? d.min : d.max) = v;
    }
    if (d.min && d.max && *d.max < *d.min) return fail(at(key, "max"), "lies below min");
    // Narrows the range as draw clamps a value: min first, then max. A normal [20, 5] with min 0
    // and max 40 goes from unlimited to 0..40 and passes for -40..85; without max its upper end
    // stays infinite and it is refused.
    if (d.min) sLo = std::max(sLo, *d.min), sHi = std::max(sHi, *d.min);
    if (d.max) sLo = std::min(sLo, *d.max), sHi = std::min(sHi, *d.max);
    if (sLo < lo || sHi > hi) {
      return fail(key, "can draw values outside " + number_text(lo) + " .. " + number_text(hi) +
                           " (bound it with min and max)");
    }
    *out = d;
    return true;
  }

  bool names(const json& j, const std::string& key, std::vector<std::string>* out) {
    // An empty list is refused because Stream::pick needs at least one entry to choose from.
    if (!j.is_array() || j.empty()) return fail(key, "expected a list of accelerometer names");
    std::vector<std::string> v;
    for (size_t i = 0; i < j.size(); ++i) {
      if (!j[i].is_string()) return fail(item(key, i), "expected a string");
      v.push_back(j[i].get<std::string>());
    }
    *out = v;
    return true;
  }

  // Parts that are absent keep what *out already holds, so the caller's starting value supplies
  // the defaults.
  bool hard_iron(const json& j, const std::string& key, HardIron* out) {
    if (!keys(j, key, {"magnitudeMicroTesla", "direction"})) return false;
    if (j.contains("magnitudeMicroTesla") &&
        !distribution(j["magnitudeMicroTesla"], at(key, "magnitudeMicroTesla"), 0, 1000, &out->magnitudeMicroTesla)) {
      return false;
    }
    if (!j.contains("direction")) return true;
    const json& d = j["direction"];
    const std::string dk = at(key, "direction");
    if (d.is_string()) {
      if (d.get<std::string>() != "uniform") return fail(dk, "expected \"uniform\" or {\"toward\": [x, y, z], ...}");
      out->uniformDirection = true;
      return true;
    }
    if (!keys(d, dk, {"toward", "spreadDeg"})) return false;
    // A missing "toward" becomes a JSON null here, which fails the array test and gets the same
    // message as a value of the wrong type.
    const json& t = d.contains("toward") ? d["toward"] : json();
    if (!t.is_array() || t.size() != 3) return fail(at(dk, "toward"), "expected an array of three numbers");
    double v[3];
    for (size_t i = 0; i < 3; ++i) {
      if (!number(t[i], item(at(dk, "toward"), i), -kInf, kInf, &v[i])) return false;
    }
    // The direction is stored with length 1, which spread_direction requires: [0, 3, 4] becomes
    // [0, 0.6, 0.8].
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Also catches components so large that their squares overflow, which would make the length
    // infinite.
    if (!(n > 0) || !std::isfinite(n)) return fail(at(dk, "toward"), "must not be the zero vector");
    out->uniformDirection = false;
    out->toward = {v[0] / n, v[1] / n, v[2] / n};
    if (d.contains("spreadDeg") && !distribution(d["spreadDeg"], at(dk, "spreadDeg"), 0, 180, &out->spreadDeg)) {
      return false;
    }
    return true;
  }
};

// "YYYY-MM-DD" as a decimal year (the day's start).
bool decimal_year(const std::string& text, double* out) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  // The extra %c matches when something follows the day, making the count 4 instead of 3. The
  // length test refuses short forms such as 2025-1-1.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || text.size() != 10) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  const int days[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested first, so that days[m - 1] is read with a valid index.
  if (m < 1 || m > 12 || d < 1 || d > days[m - 1]) return false;
  // January 1 is day 0. For 2025-07-02 this gives 1 + 181 = 182, and 182 / 365 makes the year
  // about 2025.4986.
  int dayOfYear = d - 1;
  for (int i = 0; i < m - 1; ++i) dayOfYear += days[i];
  *out = y + dayOfYear / (leap ? 366.0 : 365.0);
  return true;
}

Distribution constant(double v) {
  Distribution d;
  d.a = v;
  return d;
}
Distribution uniform(double lo, double hi) {
  Distribution d;
  d.kind = Distribution::Kind::Uniform;
  d.a = lo;
  d.b = hi;
  return d;
}

// Has to run before the file's sections are read, since the readers replace just the fields that
// the file names. Fields not set here keep the values Population starts with.
void set_defaults(Population* p) {
  p->mzHardIron.magnitudeMicroTesla = uniform(5, 150);
  p->comboHardIron.magnitudeMicroTesla = uniform(5, 150);
  p->adjustmentNibble = uniform(4, 10);
  p->mzNoiseCounts = constant(0.4);
  p->comboGainSpread = uniform(-0.03, 0.03);
  p->comboNoiseCounts = constant(1.0);
  p->accelNoiseG = constant(0.003);
  p->temperatureC = uniform(15, 35);
  p->temperatureDriftC = constant(0);
  p->activations = uniform(1, 4);
  p->firstOpenS = uniform(1, 10);
  p->activationS = uniform(30, 180);
  p->gapS = uniform(5, 60);
  p->coverage = uniform(0.3, 1.0);
  p->holdS = uniform(3, 10);
  p->tiltDeg = uniform(0, 30);
  p->vibrationDeg = constant(0.2);
}

bool read_places(Checker& c, const json& j, Population* p) {
  if (j.is_string()) {
    if (j.get<std::string>() != "uniform") return c.fail("places", "expected \"uniform\" or a list of places");
    p->uniformPlaces = true;
    return true;
  }
  if (!j.is_array() || j.empty()) return c.fail("places", "expected \"uniform\" or a list of places");
  p->uniformPlaces = false;
  double total = 0;
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string k = Checker::item("places", i);
    if (!c.keys(j[i], k, {"name", "uniform", "latitude", "longitude", "heightKm", "weight"})) return false;
    Place place;
    if (j[i].contains("name")) {
      if (!j[i]["name"].is_string()) return c.fail(Checker::at(k, "name"), "expected a string");
      place.name = j[i]["name"].get<std::string>();
    }
    if (j[i].contains("uniform")) {
      if (!j[i]["uniform"].is_boolean()) return c.fail(Checker::at(k, "uniform"), "expected true or false");
      place.uniform = j[i]["uniform"].get<bool>();
    }
    // A place is either drawn over the whole surface or fixed; coordinates beside "uniform" would
    // be ignored, so they are refused.
    if (place.uniform && (j[i].contains("latitude") || j[i].contains("longitude"))) {
      return c.fail(k, "a uniform place has no latitude or longitude");
    }
    if (!place.uniform && (!j[i].contains("latitude") || !j[i].contains("longitude"))) {
      return c.fail(k, "expected a latitude and a longitude (or \"uniform\": true)");
    }
    // Longitudes may be given as -180..180 or as 0..360.
    if (!place.uniform &&
        (!c.number(j[i]["latitude"], Checker::at(k, "latitude"), -90, 90, &place.latitudeDeg) ||
         !c.number(j[i]["longitude"], Checker::at(k, "longitude"), -180, 360, &place.longitudeDeg))) {
      return false;
    }
    if (j[i].contains("heightKm") &&
        !c.number(j[i]["heightKm"], Checker::at(k, "heightKm"), kWmmLowestKm, kWmmHighestKm, &place.heightKm)) {
      return false;
    }
    // A weight of 0 keeps a place in the file without its share of phones.
    if (j[i].contains("weight") && !c.number(j[i]["weight"], Checker::at(k, "weight"), 0, 1e12, &place.weight)) {
      return false;
    }
    total += place.weight;
    p->places.push_back(place);
  }
  // The pick in phone_scenario_text scales a random number by this total, so at least one place
  // must have some weight.
  if (!(total > 0)) return c.fail("places", "the weights add up to 0");
  return true;
}

bool read_mz3107(Checker& c, const json& j, Population* p) {
  const std::string k = "mz3107";
  if (!c.keys(j, k, {"accelerometers", "board", "hardIron", "formation1HardIron", "adjustmentNibble", "noiseCounts"})) {
    return false;
  }
  if (j.contains("accelerometers") && !c.names(j["accelerometers"], k + ".accelerometers", &p->mzAccelerometers)) {
    return false;
  }
  // A phone's chip is settled by comboShare, not by its accelerometer's name, so a name from the
  // other group would give a scenario that contradicts itself. The loop also covers the default
  // list when the file gives none.
  for (size_t i = 0; i < p->mzAccelerometers.size(); ++i) {
    if (is_combo_accelerometer(p->mzAccelerometers[i])) {
      return c.fail(Checker::item(k + ".accelerometers", i), "names the combined chip");
    }
  }
  if (j.contains("board")) {
    if (!j["board"].is_string()) return c.fail(k + ".board", "expected a string");
    p->board = j["board"].get<std::string>();
  }
  if (j.contains("hardIron") && !c.hard_iron(j["hardIron"], k + ".hardIron", &p->mzHardIron)) return false;
  // Starts from a fresh HardIron, so omitted parts do not come from the "hardIron" section. The
  // field stays empty without this key, and then no second offset is drawn.
  if (j.contains("formation1HardIron")) {
    HardIron h;
    if (!c.hard_iron(j["formation1HardIron"], k + ".formation1HardIron", &h)) return false;
    p->mzFormationOneHardIron = h;
  }
  // The bounds are those of a four-bit value; the draw is rounded to a whole number later.
  if (j.contains("adjustmentNibble") &&
      !c.distribution(j["adjustmentNibble"], k + ".adjustmentNibble", 0, 15, &p->adjustmentNibble)) {
    return false;
  }
  return !j.contains("noiseCounts") || c.distribution(j["noiseCounts"], k + ".noiseCounts", 0, 50, &p->mzNoiseCounts);
}

bool read_combo(Checker& c, const json& j, Population* p) {
  const std::string k = "combo";
  if (!c.keys(j, k, {"accelerometers", "hardIron", "gainSpread", "noiseCounts"})) return false;
  if (j.contains("accelerometers") && !c.names(j["accelerometers"], k + ".accelerometers", &p->comboAccelerometers)) {
    return false;
  }
  for (size_t i = 0; i < p->comboAccelerometers.size(); ++i) {
    if (!is_combo_accelerometer(p->comboAccelerometers[i])) {
      return c.fail(Checker::item(k + ".accelerometers", i), "is not a combined chip's name");
    }
  }
  if (j.contains("hardIron") && !c.hard_iron(j["hardIron"], k + ".hardIron", &p->comboHardIron)) return false;
  // A spread of at most half either way keeps the gain positive, between 1.15 and 3.45 counts per
  // microtesla.
  if (j.contains("gainSpread") && !c.distribution(j["gainSpread"], k + ".gainSpread", -0.5, 0.5, &p->comboGainSpread)) {
    return false;
  }
  return !j.contains("noiseCounts") ||
         c.distribution(j["noiseCounts"], k + ".noiseCounts", 0, 50, &p->comboNoiseCounts);
}

bool read_usage(Checker& c, const json& j, Population* p) {
  const std::string k = "usage";
  if (!c.keys(j, k,
              {"activations", "firstOpenS", "activationS", "gapS", "gesture", "coverage", "holdS", "tiltDeg",
               "faceDownShare", "formation1Share", "vibrationDeg"})) {
    return false;
  }
  struct Item {
    const char* key;
    double lo, hi;
    Distribution* out;
  };
  // Each row gives the range that every possible draw must stay in. The lower bound of 0.5 s for
  // holdS matters to the loop in phone_scenario_text, which moves forward by one drawn hold at a
  // time.
  const Item items[] = {
      {"activations", 1, 1000, &p->activations}, {"firstOpenS", 0, 1e6, &p->firstOpenS},
      {"activationS", 0.5, 1e6, &p->activationS}, {"gapS", 0, 1e6, &p->gapS},
      {"coverage", 0, 1, &p->coverage},           {"holdS", 0.5, 3600, &p->holdS},
      {"tiltDeg", 0, 80, &p->tiltDeg},            {"vibrationDeg", 0, 10, &p->vibrationDeg},
  };
  for (const Item& i : items) {
    if (j.contains(i.key) && !c.distribution(j[i.key], Checker::at(k, i.key), i.lo, i.hi, i.out)) return false;
  }
  if (j.contains("faceDownShare") && !c.share(j["faceDownShare"], k + ".faceDownShare", &p->faceDownShare)) {
    return false;
  }
  if (j.contains("formation1Share") && !c.share(j["formation1Share"], k + ".formation1Share", &p->formationOneShare)) {
    return false;
  }
  if (j.contains("gesture")) {
    const json& g = j["gesture"];
    const std::string gk = k + ".gesture";
    if (!c.keys(g, gk, {"figureEight", "tumble", "none"})) return false;
    // Once "gesture" is present, a kind it leaves out counts as 0 rather than keeping its default
    // share.
    double shares[3] = {0, 0, 0};
    const char* names[3] = {"figureEight", "tumble", "none"};
    for (size_t i = 0; i < 3; ++i) {
      if (g.contains(names[i]) && !c.number(g[names[i]], Checker::at(gk, names[i]), 0, 1e12, &shares[i])) {
        return false;
      }
    }
    const double total = shares[0] + shares[1] + shares[2];
    if (!(total > 0)) return c.fail(gk, "the shares add up to 0");
    // Scaled to add up to 1, so the file may use any positive proportions: 2, 1 and 1 become 0.5,
    // 0.25 and 0.25.
    p->figureEightShare = shares[0] / total;
    p->tumbleShare = shares[1] / total;
    p->noGestureShare = shares[2] / total;
  }
  return true;
}

// ---------------------------------------------------------------- drawing

// A phone's own random stream: splitmix64 from the population's seed and the
// phone's index. Its own draws (not the C++ library's distributions, whose
// results differ between implementations), so a phone is the same phone on
// any machine.
struct Stream {
  uint64_t state;
  // Moves the state on by a fixed odd step and mixes a copy of it, so one 64-bit state is all that
  // has to be kept.
  uint64_t next() {
    uint64_t x = (state += 0x9E3779B97F4A7C15ull);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2 to the 53rd. The
  // largest result is therefore just below 1.
  double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
  double normal() {
    // Taking 1 minus the draw gives a value in (0, 1], so the logarithm never sees 0. Both numbers
    // are used up on every call, with nothing saved for the next one.
    const double u1 = 1.0 - uniform(), u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * kPi * u2);
  }
  uint32_t seed32() { return static_cast<uint32_t>(next() >> 32); }
  // The limit n - 1 guards against a product that rounds up to n. n must be at least 1; with n 3,
  // a draw of 0.7 picks index 2.
  size_t pick(size_t n) { return std::min(n - 1, static_cast<size_t>(uniform() * static_cast<double>(n))); }
};

// A constant takes nothing from the stream, a uniform one number and the other kinds two, so
// changing a distribution's kind shifts the draws after it.
double draw(Stream& s, const Distribution& d) {
  double v = d.a;
  switch (d.kind) {
    case Distribution::Kind::Constant:
      break;
    case Distribution::Kind::Uniform:
      v = d.a + (d.b - d.a) * s.uniform();
      break;
    case Distribution::Kind::Normal:
      v = d.a + d.b * s.normal();
      break;
    case Distribution::Kind::LogNormal:
      v = std::exp(d.a + d.b * s.normal());
      break;
  }
  // Values outside are moved to the bound, not drawn again, so they gather there. The order, min
  // before max, matches the check in Checker::distribution.
  if (d.min) v = std::max(v, *d.min);
  if (d.max) v = std::min(v, *d.max);
  return v;
}

// A uniform direction on the sphere.
std::array<double, 3> uniform_direction(Stream& s) {
  // Slices of equal height cut equal areas from a sphere, so a uniform z and a uniform angle
  // spread the directions evenly, without crowding at the poles.
  const double z = 2 * s.uniform() - 1, a = 2 * kPi * s.uniform();
  // Guards against a tiny negative value from rounding, whose root would be NaN.
  const double r = std::sqrt(std::max(0.0, 1 - z * z));
  return {r * std::cos(a), r * std::sin(a), z};
}

// A direction spreadDeg away from the unit vector t, around it uniformly.
std::array<double, 3> spread_direction(Stream& s, const std::array<double, 3>& t, double spreadDeg) {
  // Two unit vectors perpendicular to t.
  const std::array<double, 3> helper = std::fabs(t[0]) < 0.9 ? std::array<double, 3>{1, 0, 0}
                                                             : std::array<double, 3>{0, 1, 0};
  // The cross product of t and the helper axis. The helper is an axis that t does not point along,
  // so the product keeps a usable length to divide by.
  std::array<double, 3> u{t[1] * helper[2] - t[2] * helper[1], t[2] * helper[0] - t[0] * helper[2],
                          t[0] * helper[1] - t[1] * helper[0]};
  const double n = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  for (double& c : u) c /= n;
  // Already of length 1, because t and u are perpendicular unit vectors.
  const std::array<double, 3> w{t[1] * u[2] - t[2] * u[1], t[2] * u[0] - t[0] * u[2], t[0] * u[1] - t[1] * u[0]};
  const double theta = spreadDeg * kPi / 180, phi = 2 * kPi * s.uniform();
  std::array<double, 3> out{};
  for (size_t i = 0; i < 3; ++i) {
    // Tilts t by theta towards a point on the circle spanned by u and w. A spread of 0 gives t
    // itself and 180 gives its opposite.
    out[i] = std::cos(theta) * t[i] + std::sin(theta) * (std::cos(phi) * u[i] + std::sin(phi) * w[i]);
  }
  return out;
}

// The magnitude is handed back in microtesla while the vector is in counts: 40 microtesla at
// 0.9375 counts each gives a vector 37.5 counts long.
std::array<double, 3> draw_hard_iron(Stream& s, const HardIron& h, double countsPerMicroTesla, double* magnitude) {
  *magnitude = draw(s, h.magnitudeMicroTesla);
  // Just one branch runs, so the two kinds of direction use up different amounts of the stream.
  const std::array<double, 3> dir = h.uniformDirection ? uniform_direction(s)
                                                       : spread_direction(s, h.toward, draw(s, h.spreadDeg));
  return {dir[0] * *magnitude * countsPerMicroTesla, dir[1] * *magnitude * countsPerMicroTesla,
          dir[2] * *magnitude * countsPerMicroTesla};
}

// With a step of 0.001, 12.3456 becomes 12.346.
double round_to(double v, double step) { return std::round(v / step) * step; }

json segment(const char* kind, double duration) {
  json s;
  s["kind"] = kind;
  s["duration"] = round_to(duration, 1e-3);
  return s;
}

}  // namespace

bool parse_population(const std::string& text, const std::string& source, Population* out, std::string* error) {
  Checker c{source, ""};
  // The last argument turns exceptions off; bad JSON comes back as a discarded value, which is
  // tested below.
  const json j = json::parse(text, nullptr, false);
  // Passes on the message that the Checker kept. *out is not touched on this path, so a caller
  // keeps its old population after a failure.
  auto failed = [&]() {
    *error = c.error;
    return false;
  };
  if (j.is_discarded()) {
    c.fail("", "not valid JSON");
    return failed();
  }
  // Everything is collected in this local copy first and reaches *out after the last check.
  Population p;
  p.source = source;
  set_defaults(&p);
  if (!c.keys(j, "",
              {"population", "description", "phones", "seed", "date", "places", "heightKm", "durationS",
               "comboShare", "mz3107", "combo", "accelNoiseG", "temperatureC", "temperatureDriftC", "usage"})) {
    return failed();
  }
  // Read just to be checked: the range 1..1 refuses a file of another format version.
  uint64_t version = 0;
  if (!j.contains("population")) {
    c.fail("population", "missing: the format's version (1)");
    return failed();
  }
  if (!c.integer(j["population"], "population", 1, 1, &version)) return failed();
  if (!j.contains("phones")) {
    c.fail("phones", "missing: how many phones");
    return failed();
  }
  if (!c.integer(j["phones"], "phones", 1, 100000000, &p.phones)) return failed();
  if (j.contains("seed") && !c.integer(j["seed"], "seed", 0, UINT64_MAX, &p.seed)) return failed();
  if (j.contains("description")) {
    if (!j["description"].is_string()) {
      c.fail("description", "expected a string");
      return failed();
    }
    p.description = j["description"].get<std::string>();
  }
  if (j.contains("date")) {
    const json& d = j["date"];
    if (d.is_string()) {
      if (!decimal_year(d.get<std::string>(), &p.year)) {
        c.fail("date", "expected a date \"YYYY-MM-DD\" or a decimal year");
        return failed();
      }
    } else if (!c.number(d, "date", -kInf, kInf, &p.year)) {
      return failed();
    }
    // Applied after both forms have been turned into a decimal year, since wmm_field is later
    // called with it.
    if (p.year < kWmmFirstYear || p.year > kWmmLastYear) {
      c.fail("date", "lies outside the World Magnetic Model 2025's validity, 2025.0 .. 2030.0");
      return failed();
    }
  }
  if (j.contains("heightKm") && !c.number(j["heightKm"], "heightKm", kWmmLowestKm, kWmmHighestKm, &p.heightKm)) {
    return failed();
  }
  if (j.contains("places") && !read_places(c, j["places"], &p)) return failed();
  if (j.contains("durationS") && !c.number(j["durationS"], "durationS", 1, 1e6, &p.durationS)) return failed();
  if (j.contains("comboShare") && !c.share(j["comboShare"], "comboShare", &p.comboShare)) return failed();
  if (j.contains("mz3107") && !read_mz3107(c, j["mz3107"], &p)) return failed();
  if (j.contains("combo") && !read_combo(c, j["combo"], &p)) return failed();
  if (j.contains("accelNoiseG") && !c.distribution(j["accelNoiseG"], "accelNoiseG", 0, 1, &p.accelNoiseG)) {
    return failed();
  }
  if (j.contains("temperatureC") && !c.distribution(j["temperatureC"], "temperatureC", -40, 85, &p.temperatureC)) {
    return failed();
  }
  // Bounds the drift by itself; it is added to the starting temperature when the phone is drawn.
  if (j.contains("temperatureDriftC") &&
      !c.distribution(j["temperatureDriftC"], "temperatureDriftC", -60, 60, &p.temperatureDriftC)) {
    return failed();
  }
  if (j.contains("usage") && !read_usage(c, j["usage"], &p)) return failed();
  *out = p;
  return true;
}

bool load_population(const std::string& path, Population* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // Tells a failed read from an empty file. An empty file gets past this test and is reported by
  // the parser as invalid JSON.
  if (in.bad()) {
    *error = path + ": cannot be read";
    return false;
  }
  return parse_population(text.str(), path, out, error);
}

std::string phone_scenario_text(const Population& p, uint64_t index, PhoneDraw* drawOut) {
  // Adding 1 keeps index 0 from leaving the seed unchanged. The multiplier is odd, so different
  // indexes give different starting states under one seed, and a phone can be drawn without
  // drawing those before it.
  Stream s{p.seed ^ (0xD1B54A32D192ED03ull * (index + 1))};
  s.next();
  PhoneDraw d;
  d.index = index;
  d.year = p.year;

  // Where: one of the places, or uniform over the surface (equal areas).
  const Place* chosen = nullptr;
  if (!p.uniformPlaces) {
    double total = 0;
    for (const Place& place : p.places) total += place.weight;
    // Walks along the weights laid end to end. With weights 1 and 3 and u 2.5, the first place
    // takes off 1 and the remaining 1.5 falls inside the second.
    double u = s.uniform() * total;
    // The last place is the fallback if rounding carries u past every weight.
    chosen = &p.places.back();
    for (const Place& place : p.places) {
      if (u < place.weight) {
        chosen = &place;
        break;
      }
      u -= place.weight;
    }
    d.place = chosen->name;
  }
  if (chosen == nullptr || chosen->uniform) {
    // The arcsine makes equal areas equally likely; a draw of 0.75 gives asin(0.5), latitude 30. A
    // uniform latitude would put too many phones near the poles.
    d.latitudeDeg = std::asin(2 * s.uniform() - 1) * 180 / kPi;
    d.longitudeDeg = 360 * s.uniform() - 180;
    // The population's height applies when there is no list of places; an entry in the list brings
    // its own, even a uniform one.
    d.heightKm = chosen == nullptr ? p.heightKm : chosen->heightKm;
  } else {
    d.latitudeDeg = chosen->latitudeDeg;
    d.longitudeDeg = chosen->longitudeDeg;
    d.heightKm = chosen->heightKm;
  }
  // Needs the final position and date, and takes nothing from the stream.
  const WmmField field = wmm_field({d.latitudeDeg, d.longitudeDeg, d.heightKm, d.year});
  // The model gives nanotesla, the scenario takes microtesla.
  d.fieldMicroTesla = field.f / 1000;
  d.inclinationDeg = field.inclinationDeg;
  d.declinationDeg = field.declinationDeg;

  // The phone.
  d.combo = s.uniform() < p.comboShare;
  json device, combo;
  std::optional<std::array<double, 3>> formationOneCounts;
  if (d.combo) {
    d.accelerometer = p.comboAccelerometers[s.pick(p.comboAccelerometers.size())];
    // The gain is drawn before the hard iron because the offset in counts is worked out with this
    // phone's own gain.
    d.comboCountsPerMicroTesla = kComboCountsPerMicroTesla * (1 + draw(s, p.comboGainSpread));
    d.hardIronCounts = draw_hard_iron(s, p.comboHardIron, d.comboCountsPerMicroTesla, &d.hardIronMicroTesla);
    d.noiseCounts = draw(s, p.comboNoiseCounts);
    combo["countsPerMicroTesla"] = d.comboCountsPerMicroTesla;
    combo["hardOffsetCounts"] = d.hardIronCounts;
    combo["noiseCounts"] = d.noiseCounts;
  } else {
    d.accelerometer = p.mzAccelerometers[s.pick(p.mzAccelerometers.size())];
    d.hardIronCounts = draw_hard_iron(s, p.mzHardIron, kMzCountsPerMicroTesla, &d.hardIronMicroTesla);
    if (p.mzFormationOneHardIron) {
      // The second magnitude is needed for the call alone; the draw's record keeps that of
      // formation 0.
      double m = 0;
      formationOneCounts = draw_hard_iron(s, *p.mzFormationOneHardIron, kMzCountsPerMicroTesla, &m);
    }
    json adjustment = json::array();
    for (size_t i = 0; i < 3; ++i) {
      // Rounding gives the two ends half the chance of the values between: from a uniform 4..10,
      // the value 4 comes from 4..4.5 but 5 from 4.5..5.5.
      const int nibble = static_cast<int>(std::clamp(std::round(draw(s, p.adjustmentNibble)), 0.0, 15.0));
      // Repeats the nibble in both halves of the byte: 7 becomes 0x77.
      const auto byte = static_cast<uint8_t>(nibble * 0x11);
      d.sensitivity[i] = chip_sensitivity(byte);
      adjustment.push_back(byte);
    }
    d.noiseCounts = draw(s, p.mzNoiseCounts);
    device["adjustment"] = adjustment;
    device["countsPerMicroTesla"] = kMzCountsPerMicroTesla;
    device["hardOffsetCounts"] = d.hardIronCounts;
    device["noiseCounts"] = d.noiseCounts;
    if (p.board) device["board"] = *p.board;
    if (formationOneCounts) device["formation1"] = {{"hardOffsetCounts", *formationOneCounts}};
  }
  d.accelNoiseG = draw(s, p.accelNoiseG);
  d.temperatureC = draw(s, p.temperatureC);
  d.temperatureDriftC = draw(s, p.temperatureDriftC);
  device["accelerometer"] = d.accelerometer;
  device["accelNoiseG"] = d.accelNoiseG;
  // Two points, the start and the end of the run: 20 degrees with a drift of 5 goes from 20 to 25.
  device["temperature"] = json::array({json::array({0, d.temperatureC}),
                                       json::array({p.durationS, d.temperatureC + d.temperatureDriftC})});
  d.vibrationDeg = draw(s, p.vibrationDeg);

  // The use: rests while closed, a gesture at each open, then holds.
  const double end = p.durationS;
  json segments = json::array(), activations = json::array(), formation = json::array();
  // At least one activation is attempted, even if the draw rounds lower.
  const int count = static_cast<int>(std::max(1.0, std::round(draw(s, p.activations))));
  // Every segment begins and ends on a whole millisecond, so that the
  // segments add up to the run's length exactly as the scenario reads them.
  const auto ms = [](double v) { return round_to(v, 1e-3); };
  double t = 0;
  auto rest_until = [&](double until) {
    until = ms(until);
    // Nothing is added when the time is already reached, which avoids segments of no length. No
    // azimuth is drawn then either.
    if (until <= t) return;
    json r = segment("hold", until - t);
    r["azimuth"] = round_to(360 * s.uniform(), 0.1);
    segments.push_back(r);
    t = until;
  };
  rest_until(std::min(end, draw(s, p.firstOpenS)));
  for (int a = 0; a < count && t < end - 0.5; ++a) {
    if (a > 0) rest_until(std::min(end, t + draw(s, p.gapS)));
    // Tested again because the gap just added may have used up the time; an activation needs more
    // than half a second left.
    if (t >= end - 0.5) break;
    // Both times lie on whole milliseconds, and an activation still running at the end of the run
    // is cut there.
    const double open = t, close = ms(std::min(end, t + draw(s, p.activationS)));
    if (d.activations == 0) d.firstOpenS = open;
    ++d.activations;
    d.openS += close - open;
    activations.push_back({{"open", open}, {"close", close}});
    // With a share of 0 no number is drawn and the profile stays empty, so the scenario gets no
    // "formation" entry.
    if (p.formationOneShare > 0) {
      const int f = s.uniform() < p.formationOneShare ? 1 : 0;
      d.formationOneActivations += f;
      formation.push_back(json::array({open, f}));
    }
    const double g = s.uniform();
    // The shares are laid end to end along 0..1: with 0.5 and 0.3, a draw of 0.6 falls to the
    // tumble and 0.9 to none.
    const char* kind = g < p.figureEightShare ? "figureEight" : g < p.figureEightShare + p.tumbleShare ? "tumble" : "none";
    const double coverage = std::string(kind) == "none" ? 0 : draw(s, p.coverage);
    // Kind and coverage are recorded for the first activation, while the counters cover all of
    // them.
    if (a == 0) {
      d.gesture = kind;
      d.coverage = coverage;
    }
    if (coverage > 0) {
      ++d.gestures;
      const double full = std::string(kind) == "tumble" ? kFullTumbleS : kFullFigureEightS;
      const double until = ms(std::min(close, t + coverage * full));
      // A very small coverage can round to no time at all, and then no segment is written.
      if (until > t) {
        json gs = segment(kind, until - t);
        gs["fromPrevious"] = true;
        segments.push_back(gs);
        t = until;
      }
    }
    // Fills the rest of the activation with holds, the last one cut at close. Each pass moves t
    // forward because a drawn hold lasts at least 0.5 s.
    while (t < close) {
      const double until = ms(std::min(close, t + draw(s, p.holdS)));
      // The draw lies in [0, 1), so a share of 0 never gives a face-down hold and a share of 1
      // always does.
      const bool faceDown = s.uniform() < p.faceDownShare;
      json h = segment(faceDown ? "faceDown" : "hold", until - t);
      h["azimuth"] = round_to(360 * s.uniform(), 0.1);
      const double pitch = draw(s, p.tiltDeg) * (s.uniform() < 0.5 ? -1 : 1);
      const double roll = draw(s, p.tiltDeg) * (s.uniform() < 0.5 ? -1 : 1);
      // Pitch and roll are drawn before this test even when they go unused, so a face-down hold
      // does not depend on skipping them.
      if (!faceDown) {
        h["pitch"] = round_to(pitch, 0.1);
        h["roll"] = round_to(roll, 0.1);
      }
      segments.push_back(h);
      ++d.holds;
      d.faceDownHolds += faceDown ? 1 : 0;
      t = until;
    }
    t = close;
  }
  // Rests until the end of the run, so the segments cover its whole length.
  rest_until(end);

  json scenario;
  scenario["description"] = "phone " + std::to_string(index) + " of the population " + p.source;
  // Taken from the stream after all the draws above. The motion gets a seed of its own from a
  // further draw.
  scenario["seed"] = s.seed32();
  scenario["world"] = {{"fieldMicroTesla", d.fieldMicroTesla},
                       {"inclinationDeg", d.inclinationDeg},
                       {"declinationDeg", d.declinationDeg}};
  scenario["device"] = device;
  // The combined chip's values go in a block of their own; its accelerometer, noise and
  // temperature are still in "device".
  if (d.combo) scenario["combo"] = combo;
  scenario["motion"] = {{"vibrationDeg", d.vibrationDeg}, {"seed", s.seed32()}, {"segments", segments}};
  if (!formation.empty()) scenario["formation"] = formation;
  scenario["activations"] = activations;
  // The caller may pass null when the scenario text is all it needs.
  if (drawOut != nullptr) *drawOut = d;
  return scenario.dump(2) + "\n";
}

std::string phone_draw_json(const PhoneDraw& d) {
  // Written on one line, without a line feed at the end. A value that belongs to the other kind of
  // chip is null rather than 0, so it cannot be taken for a drawn one.
  const json j = {{"index", d.index},
                  {"place", d.place},
                  {"latitudeDeg", d.latitudeDeg},
                  {"longitudeDeg", d.longitudeDeg},
                  {"heightKm", d.heightKm},
                  {"year", d.year},
                  {"fieldMicroTesla", d.fieldMicroTesla},
                  {"inclinationDeg", d.inclinationDeg},
                  {"declinationDeg", d.declinationDeg},
                  {"path", d.combo ? "combo" : "mz3107"},
                  {"accelerometer", d.accelerometer},
                  {"hardIronMicroTesla", d.hardIronMicroTesla},
                  {"hardIronCounts", d.hardIronCounts},
                  {"sensitivity", d.combo ? json(nullptr) : json(d.sensitivity)},
                  {"comboCountsPerMicroTesla", d.combo ? json(d.comboCountsPerMicroTesla) : json(nullptr)},
                  {"noiseCounts", d.noiseCounts},
                  {"accelNoiseG", d.accelNoiseG},
                  {"temperatureC", d.temperatureC},
                  {"temperatureDriftC", d.temperatureDriftC},
                  {"activations", d.activations},
                  {"gestures", d.gestures},
                  {"gesture", d.gesture},
                  {"coverage", d.coverage},
                  {"holds", d.holds},
                  {"faceDownHolds", d.faceDownHolds},
                  {"formation1Activations", d.formationOneActivations},
                  {"firstOpenS", d.firstOpenS},
                  {"openS", d.openS},
                  {"vibrationDeg", d.vibrationDeg}};
  return j.dump();
}

}  // namespace vphone
