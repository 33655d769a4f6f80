/*
 * Runs the three-position accelerometer calibration as a dialogue: each prompt is followed by a
 * burst of readings, condensed into one result per position, from which accel_calibrate derives
 * offset and sensitivity. A verdict on those values decides whether they replace the ones in the
 * measurement state or a message tells the user what to repeat. The state is written only after a
 * plausible verdict, so an early return leaves the earlier calibration untouched.
 */
#include "console/accel_procedure.h"

#include <cstdio>
#include <string>

#include "console/console_input.h"
#include "device/accel.h"
#include "measure/measure_state.h"
#include "measure/printers.h"
#include "messages/messages.h"

namespace {

// Steps of print_accel_step: three positions, then "[04] Calibration done.".
constexpr int kPositionCount = 3;
constexpr int kStepDone = 3;

bool is_zero(const Vec3s& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

// Two positions whose results lie within half a g of each other on every
// axis: the box was not turned between them.
bool alike(const Vec3s& p, const Vec3s& q) {
  for (int a = 0; a < 3; ++a) {
    // The subtraction is done in int, so two 16-bit values of opposite sign cannot overflow it. A
    // difference of 1439 still counts as alike, 1440 does not.
    const int d = vec_at(p, a) - vec_at(q, a);
    if (d >= kMinAccelSensitivity || d <= -kMinAccelSensitivity) return false;
  }
  return true;
}

// Which axes fell short, and what to do about it: the step whose position read
// like an earlier one is the one to hold differently.
void print_small_sensitivity(const Vec3s positions[3], const Vec3s& sensitivity) {
  constexpr const char* kAxisNames[3] = {"x", "y", "z"};
  std::string axes;
  int count = 0;
  // The short axes are counted before any is named, because the separator depends on which one is
  // last: three give "x, y and z", two give "x and z".
  for (int a = 0; a < 3; ++a) count += vec_at(sensitivity, a) < kMinAccelSensitivity ? 1 : 0;
  int named = 0;
  for (int a = 0; a < 3; ++a) {
    if (vec_at(sensitivity, a) >= kMinAccelSensitivity) continue;
    if (named > 0) axes += named == count - 1 ? " and " : ", ";
    axes += kAxisNames[a];
    ++named;
  }
  std::printf("Accelerometer calibration failed: the sensitivity of the %s %s below half a g.\n", axes.c_str(),
              count > 1 ? "axes is" : "axis is");
  const bool pitch_missed = alike(positions[0], positions[1]);
  // Roll is compared with both earlier positions: a box left in its pitch tilt at step [03]
  // repeats positions[1], not positions[0].
  const bool roll_missed = alike(positions[2], positions[0]) || alike(positions[2], positions[1]);
  if (pitch_missed && roll_missed) {
    print_line("Run it again (menu 2): at step [02] tilt the box +90 degrees in pitch, and at step [03] +90 degrees "
               "in roll, holding it still each time.");
  } else if (pitch_missed) {
    print_line("Run it again (menu 2): at step [02] tilt the box +90 degrees in pitch, holding it still.");
  } else if (roll_missed) {
    print_line("Run it again (menu 2): at step [03] tilt the box +90 degrees in roll, holding it still.");
  } else {
    print_line("Run it again (menu 2): hold the box flat at step [01], then turn it a full +90 degrees in pitch at "
               "step [02] and in roll at step [03], holding it still each time.");
  }
}

}  // namespace

Vec3s accel_position_result(const Vec3s readings[kAccelReadingsPerPosition]) {
  // Sums of up to 16 readings of +/-32768 exceed 16 bits: they wrap.
  uint16_t sum[3] = {0, 0, 0};
  for (int i = 0; i < kAccelReadingsPerPosition; ++i) {
    for (int a = 0; a < 3; ++a) {
      sum[a] = static_cast<uint16_t>(sum[a] + static_cast<uint16_t>(vec_at(readings[i], a)));
    }
  }
  // Sixteen readings of 720 sum to 11520, and 11520 >> 2 gives 2880. The sum must become signed
  // again before the shift: -11520 is held as 54016, which would otherwise give 13504 instead of
  // -2880.
  return Vec3s{static_cast<int16_t>(trunc16(sum[0]) >> 2), static_cast<int16_t>(trunc16(sum[1]) >> 2),
               static_cast<int16_t>(trunc16(sum[2]) >> 2)};
}

AccelVerdict judge_accel_calibration(const Vec3s positions[3], const Vec3s& sensitivity) {
  // Tested before the sensitivities, so that a burst of zeros is reported as such and not as a box
  // that was not turned.
  if (is_zero(positions[0]) && is_zero(positions[1]) && is_zero(positions[2])) return AccelVerdict::AllZero;
  for (int a = 0; a < 3; ++a) {
    // The comparison is signed, so a negative sensitivity such as -2880 is rejected just as 1439
    // is.
    if (vec_at(sensitivity, a) < kMinAccelSensitivity) return AccelVerdict::SmallSensitivity;
  }
  return AccelVerdict::Plausible;
}

int16_t accel_calibration_procedure(MeasureState* state) {
  Vec3s positions[kPositionCount];
  for (int p = 0; p < kPositionCount; ++p) {
    print_accel_step(p);
    if (!wait_enter()) return kAccelInputEnded;
    // One burst, one reading after the other without delay.
    Vec3s readings[kAccelReadingsPerPosition];
    for (Vec3s& r : readings) {
      int16_t v[3];
      read_accel(v);
      r = Vec3s{v[0], v[1], v[2]};
    }
    positions[p] = accel_position_result(readings);
  }

  Vec3s offset{};
  Vec3s sensitivity{};
  accel_calibrate(positions, &offset, &sensitivity);
  switch (judge_accel_calibration(positions, sensitivity)) {
    case AccelVerdict::AllZero:
      print_line("Accelerometer calibration failed: every reading was 0.");
      print_line("The previous accelerometer calibration is kept.\n");
      return kAccelRejected;
    case AccelVerdict::SmallSensitivity:
      print_small_sensitivity(positions, sensitivity);
      print_line("The previous accelerometer calibration is kept.\n");
      return kAccelRejected;
    case AccelVerdict::Plausible:
      break;
  }
  state->accelOffset = offset;
  state->accelSensitivity = sensitivity;
  print_accel_step(kStepDone);
  print_accel_calibration(state);
  return kAccelCalibrated;
}
