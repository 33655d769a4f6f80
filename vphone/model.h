// The virtual phone's physical models: world, motion, the MZ3107 chip, the
// accelerometer and the combined chip. Pure functions and plain records with no
// threads, clocks or I/O; the virtual backend (backend.cpp) owns the time and
// calls these with the scenario time and the phone's attitude at that time.
//
// Frame conventions (derived from what the compass library computes on exact
// vectors; see frame.h for the derivation and the one place they are stated).
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vphone {

struct Vec3d {
  double x = 0;
  double y = 0;
  double z = 0;
};

// Phone attitude in degrees, in the conventions of frame.h: azimuth 0..360
// clockwise from magnetic north, pitch -180..180, roll -90..90.
struct Attitude {
  double azimuth = 0;
  double pitch = 0;
  double roll = 0;
};

// ---------------------------------------------------------------- world
struct WorldConfig {
  double fieldMicroTesla = 48.0;  // magnitude of the Earth's field
  double inclinationDeg = 60.0;   // dip below the horizontal (positive: northern hemisphere)
  double declinationDeg = 0.0;    // magnetic north east of true north (affects nothing the
                                  // phone can see: attitudes are taken against magnetic north)
};

// The Earth's field in the phone frame, microtesla.
Vec3d field_in_phone(const WorldConfig& world, const Attitude& attitude);
// Gravity as the library's accelerometer vector expects it, in g, phone frame.
Vec3d gravity_in_phone(const Attitude& attitude);

// ---------------------------------------------------------------- motion
enum class MotionKind { Hold, Turn, FigureEight, Tumble, FaceDown, Wander };

struct MotionSegment {
  MotionKind kind = MotionKind::Hold;
  double duration = 1.0;  // scenario seconds
  Attitude attitude;      // Hold: the attitude; Turn/FigureEight/Tumble/Wander: the start;
                          // FaceDown: azimuth only
  char axis = 'z';        // Turn: 'z' azimuth, 'y' pitch, 'x' roll
  double rateDegPerS = 0; // Turn: rate
  double amplitudeDeg = 30;  // Wander: how far it strays
};

struct MotionConfig {
  std::vector<MotionSegment> segments;  // one after the other from t = 0
  double vibrationDeg = 0;              // RMS of a small random shake on every angle
  uint32_t seed = 1;
};

// Attitude at scenario time t (seconds); the last segment's end attitude holds
// after the motion ends. Deterministic for a given config (vibration included).
Attitude attitude_at(const MotionConfig& motion, double t);
double motion_duration(const MotionConfig& motion);

// Piecewise-linear profile of (time s, value) points; constant outside.
struct Profile {
  std::vector<std::pair<double, double>> points;
  double at(double t, double fallback) const;
};

// ---------------------------------------------------------------- boards
// Mounting of the MZ3107 on a board: phone = M * chip (row-major, entries 0/+-1),
// the same matrix as the board table of the daemon's board identification.
std::array<int, 9> board_mounting(const std::string& boardName);

// ---------------------------------------------------------------- MZ3107
struct ChipConfig {
  std::array<uint8_t, 3> adjustment{0x77, 0x77, 0x77};  // EEPROM bytes 0x66..0x68
  double countsPerMicroTesla = 45.0 / 48.0;  // raw counts per microtesla at nominal sensitivity
  Vec3d hardOffsetCounts;                    // hard-iron offset in raw counts, chip axes
  Vec3d offsetDriftCountsPerDegC;            // hard-iron drift per degree away from 25 C
  double noiseCounts = 0.4;                  // Gaussian noise RMS, raw counts
  std::array<int, 9> mounting{0, -1, 0, 1, 0, 0, 0, 0, 1};
};

struct ChipState {
  std::array<uint8_t, 256> regs{};  // register file; only the documented ones are used
  uint8_t mode = 0x03;              // last value written to 0xE0
};

// What a measurement sees: the field at the phone and the chip temperature.
struct ChipEnvironment {
  Vec3d fieldMicroTesla;  // phone frame
  double temperatureC = 25.0;
};

void chip_reset(ChipState& chip);
// A register write of n bytes from register first. Writing 0x00 to the mode
// register latches a measurement of env (status 1, temperature, field bytes).
void chip_write(ChipState& chip, const ChipConfig& cfg, uint8_t first, const uint8_t* data, int n,
                const ChipEnvironment& env, std::mt19937& rng);
// A register read of n bytes from register first (EEPROM bytes only in mode 0x02).
void chip_read(const ChipState& chip, const ChipConfig& cfg, uint8_t first, uint8_t* out, int n);
// The temperature byte for a temperature: the inverse of the daemon's formula 0,
// temperature = (880 - 5 * byte) >> 3.
uint8_t temperature_byte(double temperatureC);
// The field byte of one chip axis for a field in raw counts and a DAC setting.
uint8_t field_byte(double counts, uint8_t dac);

// ---------------------------------------------------------------- accelerometer
struct AccelConfig {
  std::string name = "st_35de";  // what ACCEL_GET_NAME answers
  double noiseG = 0.003;         // Gaussian noise RMS per axis, g
};

// Raw reading of the separate accelerometers: three int32 at 128 counts per g,
// chosen so that the daemon's conversion gives the library vector of frame.h.
std::array<int32_t, 3> accel_raw_separate(const Vec3d& gravityPhone, const AccelConfig& cfg,
                                          std::mt19937& rng);
// Raw reading of the combined chip: three int16 at 1024 counts per g.
std::array<int16_t, 3> accel_raw_combo(const Vec3d& gravityPhone, const AccelConfig& cfg,
                                       std::mt19937& rng);

// ---------------------------------------------------------------- combined chip
struct ComboConfig {
  double countsPerMicroTesla = 230.0 / 48.0 * 1.0;  // x and y gain; z reads at 205/230 of it
  Vec3d hardOffsetCounts;
  double noiseCounts = 1.0;
};

// Six bytes from register 3: big-endian int16 x, y, z (z at the gain ratio 205 : 230).
void combo_read(const ComboConfig& cfg, const Vec3d& fieldPhoneMicroTesla, uint8_t first, uint8_t* out,
                int n, std::mt19937& rng);

}  // namespace vphone
