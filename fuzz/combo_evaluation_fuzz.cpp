// The combined chip's buffer evaluation against the straightforward one kept
// beside the tests (tests/combo/reference_calibration.h): for any 22 readings,
// from a state calibrated or not, every solved sphere in order, the sums, the
// counts, the candidate centre and the offsets must be the same; neither may
// crash or reach undefined behaviour.
// Input: a first byte (bit 0: start calibrated), then up to 22 readings of
// three int16 (magnetometer x, y, z), little-endian; missing ones are 0.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "combo/combo_calibration.h"
#include "combo/combo_state.h"
#include "reference_calibration.h"

namespace {

using Solved = std::vector<combo_reference::Solved>;

void record(void* context, const int16_t centre[3], bool accepted) {
  static_cast<Solved*>(context)->push_back({{centre[0], centre[1], centre[2]}, accepted});
}

bool same(const ComboState& a, const ComboState& b) {
  return a.estimateCount == b.estimateCount && a.xStepSum == b.xStepSum && a.previousCentreX == b.previousCentreX &&
         std::memcmp(a.centreSums, b.centreSums, sizeof a.centreSums) == 0 &&
         std::memcmp(a.candidateCentre, b.candidateCentre, sizeof a.candidateCentre) == 0 &&
         std::memcmp(a.offset, b.offset, sizeof a.offset) == 0 && a.calibrated == b.calibrated;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static ComboState fast, slow;
  fast = ComboState{};
  combo_calibration_init(&fast, 1024, 230);
  if ((data[0] & 1) != 0) {
    set_combo_offsets(&fast, 12, -40, 7);
    reset_collection(&fast);
  }
  int16_t v[kComboPoints * 3] = {};
  std::memcpy(v, data + 1, size - 1 < sizeof v ? size - 1 : sizeof v);
  for (int i = 0; i < kComboPoints; ++i) {
    fast.points[i].az = 1024;
    fast.points[i].mx = v[3 * i];
    fast.points[i].my = v[3 * i + 1];
    fast.points[i].mz = v[3 * i + 2];
  }
  fast.pointCount = kComboPoints;
  slow = fast;
  static Solved fast_solved, slow_solved;
  fast_solved.clear();
  slow_solved.clear();
  evaluate_calibration_buffer(&fast, record, &fast_solved);
  combo_reference::evaluate_calibration_buffer(&slow, &slow_solved);
  if (fast_solved != slow_solved || !same(fast, slow)) std::abort();
  return 0;
}
