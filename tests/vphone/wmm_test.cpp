// The World Magnetic Model 2025 against the model's published test values
// (its report's table of nine places and times), which are rounded to 0.1 nT
// and 0.01 degrees: a right evaluation agrees within half of those.
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "vphone/model/wmm.h"

namespace vphone {
namespace {

struct TestValue {
  double year, heightKm, lat, lon;
  double x, y, z;
  std::optional<double> h, f, inclination;
  double declination;
};

// From the model's published test values (WMM2025 report, as copied in
// ../shared/wmm/README.md); the last two rows publish no H, F or I.
const TestValue kTestValues[] = {
    {2025.0, 0, 80, 0, 6521.6, 145.9, 54791.5, 6523.2, 55178.5, 83.21, 1.28},
    {2025.0, 0, 0, 120, 39677.8, -109.6, -10580.2, 39677.9, 41064.3, -14.93, -0.16},
    {2025.0, 0, -80, 240, 6117.5, 15751.9, -52022.5, 16898.1, 54698.2, -72.00, 68.78},
    {2025.0, 100, 80, 0, 6216.0, 92.4, 52598.8, 6216.7, 52964.9, 83.26, 0.85},
    {2025.0, 100, 0, 120, 37688.6, -96.2, -10152.1, 37688.7, 39032.1, -15.08, -0.15},
    {2025.0, 100, -80, 240, 5907.6, 14780.3, -49540.7, 15917.1, 52035.0, -72.19, 68.21},
    {2027.5, 0, 80, 0, 6500.8, 294.5, 54869.4, 6507.5, 55253.9, 83.24, 2.59},
    {2027.5, 0, 0, 120, 39701.6, -167.4, -10381.8, std::nullopt, std::nullopt, std::nullopt, -0.24},
    {2027.5, 0, -80, 240, 6200.7, 15730.3, -51783.7, std::nullopt, std::nullopt, std::nullopt, 68.49},
};

TEST(Wmm, AgreesWithThePublishedTestValuesWithinTheirRounding) {
  // A hair over half the last digit, for the double arithmetic's own error.
  const double nT = 0.05 + 1e-6, deg = 0.005 + 1e-6;
  for (const TestValue& v : kTestValues) {
    const WmmPlace place{v.lat, v.lon, v.heightKm, v.year};
    ASSERT_EQ(wmm_outside(place), "");
    const WmmField f = wmm_field(place);
    const std::string where = "year " + std::to_string(v.year) + " height " + std::to_string(v.heightKm) +
                              " lat " + std::to_string(v.lat) + " lon " + std::to_string(v.lon);
    EXPECT_NEAR(f.x, v.x, nT) << where;
    EXPECT_NEAR(f.y, v.y, nT) << where;
    EXPECT_NEAR(f.z, v.z, nT) << where;
    if (v.h) {
      EXPECT_NEAR(f.h, *v.h, nT) << where;
    }
    if (v.f) {
      EXPECT_NEAR(f.f, *v.f, nT) << where;
    }
    if (v.inclination) {
      EXPECT_NEAR(f.inclinationDeg, *v.inclination, deg) << where;
    }
    EXPECT_NEAR(f.declinationDeg, v.declination, deg) << where;
  }
}

TEST(Wmm, RefusesPlacesOutsideTheModel) {
  struct Case {
    WmmPlace place;
    const char* why;  // a word of the reason
  };
  const Case cases[] = {
      {{0, 0, 0, 2024.999}, "year"},   {{0, 0, 0, 2030.001}, "year"}, {{0, 0, -1.001, 2026}, "height"},
      {{0, 0, 850.001, 2026}, "height"}, {{90.5, 0, 0, 2026}, "latitude"}, {{0, NAN, 0, 2026}, "finite"},
  };
  for (const Case& c : cases) EXPECT_NE(wmm_outside(c.place).find(c.why), std::string::npos) << c.why;
  // The limits themselves belong to the model.
  for (const WmmPlace& p : {WmmPlace{90, 0, -1, 2025.0}, WmmPlace{-90, 0, 850, 2030.0}}) {
    EXPECT_EQ(wmm_outside(p), "");
    const WmmField f = wmm_field(p);
    EXPECT_TRUE(std::isfinite(f.declinationDeg) && std::isfinite(f.f));
  }
}

// The coefficients built in are the model's file as published beside the
// project (when that copy is there).
TEST(Wmm, BuiltInCoefficientsAreThePublishedFile) {
  std::ifstream in(ORIENTD_SOURCE_DIR "/../shared/wmm/WMM2025.COF", std::ios::binary);
  if (!in) GTEST_SKIP() << "no ../shared/wmm/WMM2025.COF beside the checkout";
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), wmm_coefficient_text());
}

}  // namespace
}  // namespace vphone
