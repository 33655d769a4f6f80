// The record's calibration columns: what the daemon's worker held when it sent
// each report (offset in use, DAC setting, temperature byte), beside the true
// offset, on both sensor paths.
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/combo_phone.h"
#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

using combo::kTrueOffset;
using combo::setting;

std::array<int, 3> stored_vec3(const std::optional<std::string>& settings, const std::string& base) {
  return {std::atoi(setting(settings, base + ".x").c_str()), std::atoi(setting(settings, base + ".y").c_str()),
          std::atoi(setting(settings, base + ".z").c_str())};
}

// GIVEN the test phone (hard-iron offset 160 -185 145 counts, 25 C), a gesture
// in the first activation and a hold in the second
// WHEN the daemon measures
// THEN every row carries the DAC setting and temperature byte the worker last
// wrote and read on the chip, the true offset for that DAC, and the offset in
// use, which converges on the truth and is the one the daemon stores.
TEST(RecordColumns, Mz3107RowsCarryTheWorkersCalibration) {
  TempFolder folder;
  const Json s = scenario(Json::array({hold(1.5, 0), figure_eight(14), hold(10, 60, 5)}),
                          Json::array({activation(1, 17), activation(19, 22)}));
  const PhoneRun run = run_phone(folder, s);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));
  ASSERT_GT(run.record.size(), 150u);

  // The chip as the trace shows it at each report: the latest DAC write
  // ("write E1 XX YY ZZ ...") and temperature byte ("read C1 TT ...").
  std::array<int, 3> dac{};
  int temperature = -1;
  size_t row = 0;
  for (const TraceLine& t : run.trace) {
    if (t.event == "write" && t.args.size() >= 4 && t.args[0] == "E1") {
      for (size_t a = 0; a < 3; ++a) dac[a] = hex_byte(t.args[1 + a]);
    } else if (t.event == "read" && t.args.size() == 5 && t.args[0] == "C1") {
      temperature = hex_byte(t.args[1]);
    } else if (t.event == "report") {
      ASSERT_LT(row, run.record.size());
      const RecordRow& r = run.record[row++];
      ASSERT_TRUE(r.dac && r.rawTemperature) << "at " << r.time / 1e6 << " s";
      EXPECT_EQ(*r.dac, dac) << "at " << r.time / 1e6 << " s";
      EXPECT_EQ(*r.rawTemperature, temperature) << "at " << r.time / 1e6 << " s";
      const int hard[3] = {160, -185, 145};
      for (size_t a = 0; a < 3; ++a) {
        EXPECT_DOUBLE_EQ(r.trueOffset[a], 16.0 * (hard[a] + 16 * signed_dac(dac[a]))) << "axis " << a;
      }
    }
  }
  EXPECT_EQ(row, run.record.size());

  // The offset in use ends near the truth, and it is what the daemon stored at
  // the close and loaded again at the next open.
  const RecordRow& last = run.record.back();
  for (size_t a = 0; a < 3; ++a) EXPECT_NEAR(last.offset[a], last.trueOffset[a], 32) << "axis " << a;
  EXPECT_EQ(last.offset, stored_vec3(run.settings, "HSUC_HO_FORM0"));
  size_t reopened = 0;
  while (reopened < run.record.size() && run.record[reopened].time < seconds(19)) ++reopened;
  ASSERT_LT(reopened, run.record.size());
  EXPECT_EQ(run.record[reopened].offset, run.record[reopened - 1].offset);
}

// GIVEN the combined chip with stored offsets a few counts off the truth and a
// tumble while the compass is open
// WHEN the worker keeps calibrating
// THEN the rows start with the stored offsets, end with the ones saved at the
// close, give the true offset, and leave the MZ3107's columns empty.
TEST(RecordColumns, ComboRowsCarryItsOffsets) {
  TempFolder folder;
  Json s = combo::phone(Json::array({hold(1, 30, 10), combo::tumble(24), hold(4, 200, 15)}),
                        Json::array({activation(0.5, 29)}));
  s["settings"] = combo::offsets_file(kTrueOffset[0] + 6, kTrueOffset[1] - 5, kTrueOffset[2] + 4);
  const PhoneRun run = run_phone(folder, s);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));
  ASSERT_GT(run.record.size(), 100u);

  EXPECT_EQ(run.record.front().offset,
            (std::array<int, 3>{kTrueOffset[0] + 6, kTrueOffset[1] - 5, kTrueOffset[2] + 4}));
  EXPECT_EQ(run.record.back().offset, (std::array<int, 3>{std::atoi(setting(run.settings, "x-offset0").c_str()),
                                                          std::atoi(setting(run.settings, "y-offset0").c_str()),
                                                          std::atoi(setting(run.settings, "z-offset0").c_str())}));
  EXPECT_NE(run.record.back().offset, run.record.front().offset) << "the worker's calibration moved the offsets";
  for (const RecordRow& r : run.record) {
    EXPECT_FALSE(r.dac) << "at " << r.time / 1e6 << " s";
    EXPECT_FALSE(r.rawTemperature) << "at " << r.time / 1e6 << " s";
    for (size_t a = 0; a < 3; ++a) EXPECT_EQ(r.trueOffset[a], kTrueOffset[a]);
  }
}

}  // namespace
}  // namespace e2e
