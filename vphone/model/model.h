// The virtual phone's physical models: world, motion, the MZ3107 chip, the
// accelerometer and the combined chip. Pure functions and plain records with no
// threads, clocks or I/O (a motion keeps one cache of data derived from its
// segments, MotionPlanCache, safe to query from several threads); the virtual
// backend (drivers.h) owns the time and calls these with the scenario time and
// the phone's attitude at that time.
//
// Frames, truth angles and the rotation helpers are in frame.h, the one place
// where the conventions are written down.
//
// The defaults and where their figures come from (a test pins each one):
//   MZ3107 conversion     18 ms from the mode write to the latch: shorter than the
//                         daemon's 20 ms wait after it, as a real conversion must be
//   MZ3107 field          0.9375 counts per microtesla: 48 uT read 45 counts
//   MZ3107 sensitivity    800 at the adjustment nibble 7 (the daemon's base 800);
//                         each gain-register step off its nibble: 1/16
//   MZ3107 offset DAC     16 counts per signed unit (256 field units of 1/16 count)
//   combined chip field   230 counts per gauss on x and y, 205 on z: the daemon's
//                         report scale (230) and z correction (230 / 205)
//   combined chip rate    75 conversions a second: the fastest of the chip's output
//                         rates, the only one above the start-up calibration's 40
//                         samples a second
//   accelerometers        128 counts per g (the daemon's 1/128), 1024 on the combined
//                         chip (its gravity scale); a new reading every delay ms,
//                         200 ms until someone sets the delay
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vphone/model/frame.h"

namespace vphone {

using Micros = int64_t;  // scenario time in microseconds (the clock's unit)

// Standard normal deviate drawn from rng (Box-Muller on two raw outputs, so the
// sequence is the same with every standard library).
double gaussian(std::mt19937& rng);

// ---------------------------------------------------------------- world
struct WorldConfig {
  double fieldMicroTesla = 48.0;  // magnitude of the Earth's field
  double inclinationDeg = 60.0;   // dip below the horizontal (positive: northern hemisphere)
  double declinationDeg = 0.0;    // magnetic north east of true north (affects nothing the
                                  // phone can see: attitudes are taken against magnetic north)
};

// The Earth's field in the world frame (north, west, up), microtesla.
Vec3d field_in_world(const WorldConfig& world);
// The Earth's field in the phone frame, microtesla.
Vec3d field_in_phone(const WorldConfig& world, const Attitude& attitude);
Vec3d field_in_phone(const WorldConfig& world, const Mat3& rotation);
// Gravity as the library's accelerometer vector expects it, in g, phone frame:
// the direction in which gravity pulls, (0, 0, -1) for a phone lying flat.
Vec3d gravity_in_phone(const Attitude& attitude);
Vec3d gravity_in_phone(const Mat3& rotation);

// ---------------------------------------------------------------- motion
// Hold: stays at attitude.
// Turn: from attitude, turns at rateDegPerS about axis 'z' (the vertical:
//   azimuth grows clockwise), 'y' (the phone's left-right axis: the top edge
//   goes down, pitch grows) or 'x' (the phone's long axis: the right edge goes
//   down, roll grows).
// FigureEight: the calibration gesture, from attitude and back to it: a full
//   turn of heading with large swings of pitch (past the vertical, screen down
//   for a while) and roll, smooth, one loop per ~20 s of duration. The field
//   direction in the phone frame visits every octant in each loop. A segment
//   shorter than 10 s moves at the pace of a 10 s loop and stops part-way.
// Tumble: from attitude, a steady tumble about all three axes at incommensurate
//   rates (rateDegPerS sets the fastest; 0 takes 60 deg/s).
// FaceDown: lying flat screen down, heading attitude.azimuth (pitch 180, roll 0;
//   with fromPrevious the heading where the previous segment ended). The
//   azimuth is singular there (see screen_down_angle in frame.h).
// Wander: a seeded, smooth random drift of up to amplitudeDeg about each axis
//   from attitude.
enum class MotionKind { Hold, Turn, FigureEight, Tumble, FaceDown, Wander };

struct MotionSegment {
  MotionKind kind = MotionKind::Hold;
  double duration = 1.0;      // scenario seconds
  Attitude attitude;          // Hold: the attitude; Turn/FigureEight/Tumble/Wander: the start;
                              // FaceDown: azimuth only
  char axis = 'z';            // Turn: 'z' azimuth, 'y' pitch, 'x' roll
  double rateDegPerS = 0;     // Turn: rate; Tumble: fastest rate (0: 60 deg/s)
  double amplitudeDeg = 30;   // Wander: how far it strays
  bool fromPrevious = false;  // start where the previous segment ended instead of at attitude
                              // (FaceDown: take its heading)
};

// Where each segment of a motion begins (its time and its start rotation,
// which depends on every segment before it), worked out once, on the first
// query, so that a query costs the same at any time of a run instead of
// replaying every earlier segment. Beside it, what the latest queries found:
// the rotation at the latest time asked for (the truth, the magnetometer and
// the accelerometer often ask for the same instant) and the vibration's latest
// knots (a knot lasts 50 ms, several queries). Derived data: a copy of
// a MotionConfig starts without it and works it out afresh; queries from
// several threads are safe. Set a motion's segments and seed before querying
// it.
struct MotionPlan;
struct MotionConfig;
std::shared_ptr<const MotionPlan> motion_plan(const MotionConfig& motion);
class MotionPlanCache {
 public:
  MotionPlanCache() = default;
  MotionPlanCache(const MotionPlanCache&) {}
  MotionPlanCache(MotionPlanCache&&) noexcept {}
  MotionPlanCache& operator=(const MotionPlanCache&) {
    clear();
    return *this;
  }
  MotionPlanCache& operator=(MotionPlanCache&&) noexcept {
    clear();
    return *this;
  }
  ~MotionPlanCache() = default;

  // The latest query's answer, and the vibration's latest knots (one Gaussian
  // value per axis each; knot k in slot k % kKnots), as rotation_at worked
  // them out.
  static constexpr size_t kKnots = 4;
  struct Knot {
    bool known = false;
    uint64_t index = 0;
    std::array<double, 3> values{};
  };
  struct Recent {
    bool rotationKnown = false;
    double t = 0;
    double vibrationDeg = 0;
    Mat3 rotation;
    std::array<Knot, kKnots> knots{};
  };

 private:
  friend std::shared_ptr<const MotionPlan> motion_plan(const MotionConfig& motion);
  friend Mat3 rotation_at(const MotionConfig& motion, double t);
  // The motion's plan (worked out anew when its segments or seed have
  // changed, which also forgets the recent queries), with mutex_ held.
  static const MotionPlan& locked_plan(const MotionConfig& motion);
  void clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    plan_.reset();
    recent_ = Recent{};
  }
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const MotionPlan> plan_;
  mutable Recent recent_;
};

struct MotionConfig {
  std::vector<MotionSegment> segments;  // one after the other from t = 0
  double vibrationDeg = 0;              // RMS of a small random shake on every angle
  uint32_t seed = 1;
  MotionPlanCache plan;                 // derived from segments and seed (see above)
};

// Attitude at scenario time t (seconds); the last segment's end attitude holds
// after the motion ends, the first segment's start before t = 0, a flat phone
// facing north without segments. A pure function of (motion, t), vibration
// included; a query's cost does not grow with t.
Attitude attitude_at(const MotionConfig& motion, double t);
// The same as a phone-to-world rotation (what attitude_at converts).
Mat3 rotation_at(const MotionConfig& motion, double t);
double motion_duration(const MotionConfig& motion);
// Where scenario time t falls in the motion: the first segment that has not
// ended by t, with its begin time; after the last segment has ended, segment
// = segments.size() and begin = the motion's end.
struct MotionPosition {
  size_t segment = 0;
  double begin = 0;
};
MotionPosition motion_position(const MotionConfig& motion, double t);

// Piecewise-linear profile of (time s, value) points in increasing time;
// constant outside, fallback when empty.
struct Profile {
  std::vector<std::pair<double, double>> points;
  double at(double t, double fallback) const;
};

// ---------------------------------------------------------------- formations
// The device's two formations (a slider or a flip, closed and open) move the
// sensors against the phone's frame and change their magnetic surroundings.
// Formation 0 mounts the MZ3107 as the board says (vphone/phone/board.h) and the
// accelerometer on the phone's axes; formation 1, unless a scenario says
// otherwise, as the daemon's formation-1 axis matrices say (phone = M * chip):
inline constexpr std::array<int, 9> kFormationOneMagMounting = {0, 1, 0, -1, 0, 0, 0, 0, 1};
inline constexpr std::array<int, 9> kFormationOneAccelMounting = {0, -1, 0, 1, 0, 0, 0, 0, 1};
// Each formation has its own hard-iron offset (ChipConfig).

// ---------------------------------------------------------------- MZ3107
struct ChipConfig {
  std::array<uint8_t, 3> adjustment{0x77, 0x77, 0x77};  // EEPROM bytes 0x66..0x68
  double countsPerMicroTesla = 45.0 / 48.0;             // raw counts per microtesla at nominal sensitivity
  Vec3d hardOffsetCounts;                               // hard-iron offset in raw counts, chip axes
  Vec3d offsetDriftCountsPerDegC;                       // hard-iron drift per degree away from 25 C
  double noiseCounts = 0.4;                             // Gaussian noise RMS, raw counts
  // Formation 0: the other boards' matrix until the phone mounts the chip for
  // its board file (vphone/phone/board.h) as a run is installed.
  std::array<int, 9> mounting{0, -1, 0, 1, 0, 0, 0, 0, 1};
  Micros conversionUs = 18000;   // from the mode write 0x00 to the latch; the daemon waits 20 ms
  bool statusStaysZero = false;  // fault: ST never reports the end of a measurement
  // Formation 1: its hard-iron offset (none: the same surroundings as formation
  // 0) and its mounting, phone = M * chip.
  std::optional<Vec3d> formationOneOffsetCounts;
  std::array<int, 9> formationOneMounting = kFormationOneMagMounting;
};

// Registers of the MZ3107.
inline constexpr uint8_t kRegStatus = 0xC0;       // ST: 1 once a measurement has latched
inline constexpr uint8_t kRegTemperature = 0xC1;  // TMPS
inline constexpr uint8_t kRegFieldX = 0xC2;       // H1X, H1Y, H1Z follow
inline constexpr uint8_t kRegMode = 0xE0;
inline constexpr uint8_t kRegDacX = 0xE1;  // DAC x, y, z, then gain x, y, z
inline constexpr uint8_t kRegGainX = 0xE4;
inline constexpr uint8_t kRegAdjustX = 0x66;  // EEPROM adjustment bytes x, y, z
inline constexpr uint8_t kModeMeasure = 0x00;
inline constexpr uint8_t kModeEeprom = 0x02;
inline constexpr uint8_t kModePowerDown = 0x03;

struct ChipState {
  std::array<uint8_t, 256> regs{};  // register file; only the documented ones are used
  uint8_t mode = 0x03;              // last value written to 0xE0
  bool converting = false;          // a measurement has started and not latched yet
  Micros latchAt = 0;               // when it latches
  std::array<uint8_t, 4> result{};  // what it latches: TMPS, H1X, H1Y, H1Z
};

// What a measurement sees: the field at the phone and the chip temperature, at
// the scenario time of the register access.
struct ChipEnvironment {
  Vec3d fieldMicroTesla;  // phone frame
  double temperatureC = 25.0;
  Micros time = 0;
  int formation = 0;  // the device's formation: mounting and hard-iron offset
};

// A time after every conversion has ended: for callers that do not model time.
inline constexpr Micros kAfterConversion = INT64_MAX;

// Power-on state: every register 0, power-down mode, no measurement running.
void chip_reset(ChipState& chip);
// A register write of n bytes from register first, at env.time. Writing 0x00 to
// the mode register starts a measurement of env: status reads 0 at once, the
// temperature and field bytes keep their previous values, and after
// cfg.conversionUs the data latch with status 1. Any other mode write ends a
// measurement that has not latched yet; 0x03 powers down (status, temperature
// and field bytes read 0). The status, temperature, field and EEPROM registers
// ignore writes.
void chip_write(ChipState& chip, const ChipConfig& cfg, uint8_t first, const uint8_t* data, int n,
                const ChipEnvironment& env, std::mt19937& rng);
// A register read of n bytes from register first at time now (EEPROM bytes only
// in mode 0x02). A measurement due by then reads as latched.
void chip_read(const ChipState& chip, const ChipConfig& cfg, uint8_t first, uint8_t* out, int n,
               Micros now = kAfterConversion);
// The temperature byte for a temperature: the inverse of the daemon's formula 0,
// temperature = (880 - 5 * byte) >> 3.
uint8_t temperature_byte(double temperatureC);
// The field byte of one chip axis for a field in raw counts and a DAC setting:
// clamp(round(128 + counts + 16 * signed DAC), 0, 255), signed DAC = +bits 6..0
// when bit 7 is set, -bits 6..0 when it is clear.
uint8_t field_byte(double counts, uint8_t dac);
// Sensitivity of one axis as the daemon decodes its adjustment byte:
// 800 * gain[byte >> 4] / 16384, rounded (784..818; 800 for a high nibble of 7).
int chip_sensitivity(uint8_t adjustment);
// The noise-free field in raw counts on each chip axis, hard-iron offset included
// (what a measurement adds noise to before the DAC shift), with the gain
// registers at the chip's own adjustment nibbles, as the daemon writes them.
Vec3d chip_counts(const ChipConfig& cfg, const ChipEnvironment& env);
// The same with the gain registers x, y, z as they are: an axis whose gain
// nibble (bits 3..0; bits 7..4 are ignored) lies k steps above its adjustment
// byte's low nibble reads at (1 + k / 16) of its sensitivity.
Vec3d chip_counts(const ChipConfig& cfg, const ChipEnvironment& env, const std::array<uint8_t, 3>& gains);
// The factor of one axis's gain register against its adjustment byte: 1 + k / 16.
double gain_skew(uint8_t gainRegister, uint8_t adjustment);
// The hard-iron offset in raw counts, chip axes, at a temperature (in a formation).
Vec3d chip_offset_counts(const ChipConfig& cfg, double temperatureC, int formation = 0);
// The chip's mounting in a formation, phone = M * chip.
const std::array<int, 9>& chip_mounting(const ChipConfig& cfg, int formation);

// ---------------------------------------------------------------- accelerometer
struct AccelConfig {
  std::string name = "st_35de";  // what ACCEL_GET_NAME answers: up to 20 bytes, NULs included
  double noiseG = 0.003;         // Gaussian noise RMS per axis, g
  // The separate accelerometer's mounting in formation 1: library vector on
  // the phone's axes = M * the chip's (formation 0: the phone's own axes).
  std::array<int, 9> formationOneMounting = kFormationOneAccelMounting;
};

// Gravity on the separate accelerometer's own axes in a formation (what
// accel_raw_separate takes): M^T * gravity on the phone's axes.
Vec3d accel_chip_gravity(const AccelConfig& cfg, const Vec3d& gravityPhone, int formation);

// Renewal: the accelerometer takes a new sample every delay value in
// milliseconds (ACCEL_SET_DELAY), counted from the moment the delay was last
// set (from time 0 before anyone set it); a read gives the sample of the
// latest renewal, so reads between two renewals give the same reading. A
// delay of 0 or less renews at every instant.
Micros accel_renewal_period(int16_t delayMs);
// The latest renewal at or before now, counted from since (0, 1, ...), and its time.
int64_t accel_renewal_at(Micros since, int16_t delayMs, Micros now);
Micros accel_renewal_time(Micros since, int16_t delayMs, int64_t renewal);

// Raw reading of the separate accelerometers: three int32 at 128 counts per g,
// (-gx, gy, gz) * 128 rounded, so that the daemon's conversion gives the
// library vector of frame.h (flat phone: (0, 0, -128) -> (0, 0, -720)).
std::array<int32_t, 3> accel_raw_separate(const Vec3d& gravityPhone, const AccelConfig& cfg,
                                          std::mt19937& rng);
// Raw reading of the combined chip: three int16 at 1024 counts per g, in the
// combined chip's axes (see below).
std::array<int16_t, 3> accel_raw_combo(const Vec3d& gravityPhone, const AccelConfig& cfg, std::mt19937& rng);

// ---------------------------------------------------------------- combined chip
// Axes of the combined chip (its accelerometer and its magnetometer alike):
// x along the phone's y (left edge), y along the phone's x (top edge), z into
// the screen (a right-handed frame, the phone turned half round its x = y
// diagonal). Its accelerometer reports the direction of gravity at 1024 counts
// per g, so a phone lying flat screen up reads z = +1024 and one lying face
// down about -1024, as the combo heading's face-down hold expects.
// The magnetometer's axes are this model's choice (nothing of the daemon fixes
// them beyond its formulas): they are the axes in which the combo path's
// heading, pitch and roll formulas give the truth angles of frame.h (the
// heading exactly; roll exactly; pitch is the rotation about the phone's y
// axis, which equals the truth pitch when roll is 0). A flat phone reads the
// field's horizontal part H on +y facing north, +x facing east, -y facing
// south and -x facing west, and its vertical part V (northern hemisphere) on +z.
Vec3d phone_to_combo(const Vec3d& phone);

struct ComboConfig {
  double countsPerMicroTesla = 2.30;  // x and y gain (230 counts per gauss); z reads at 205/230 of it
  Vec3d hardOffsetCounts;             // combined chip axes, in x/y-gain counts (z before its 205/230)
  double noiseCounts = 1.0;
  double dataRateHz = 75.0;           // conversions per second (see below)
};

// Conversions: the magnetometer converts continuously, one conversion every
// 1 / dataRateHz from time 0 on, and its output registers hold the latest one.
// Reads between two conversions give the same data; a sample read in pieces
// at different times can mix two conversions. (A register transfer takes no
// scenario time: the pieces of one read at one instant come from one
// conversion.)
Micros combo_conversion_period(const ComboConfig& cfg);  // microseconds, at least 1
int64_t combo_conversion_at(const ComboConfig& cfg, Micros now);  // the latest at or before now: 0, 1, ...
Micros combo_conversion_time(const ComboConfig& cfg, int64_t conversion);

// The chip's three output values for a field: x and y at the x/y gain, z at
// 205/230 of it (offset included, noise added, rounded, clamped to int16).
std::array<int16_t, 3> combo_values(const ComboConfig& cfg, const Vec3d& fieldPhoneMicroTesla,
                                    std::mt19937& rng);
// Six bytes from register 3: big-endian int16 x, y, z (z at the gain ratio 205 : 230).
// Registers outside 3..8 read 0.
void combo_registers(const std::array<int16_t, 3>& values, uint8_t first, uint8_t* out, int n);
// The same for a conversion of the field now (combo_values, then combo_registers).
void combo_read(const ComboConfig& cfg, const Vec3d& fieldPhoneMicroTesla, uint8_t first, uint8_t* out, int n,
                std::mt19937& rng);

}  // namespace vphone
