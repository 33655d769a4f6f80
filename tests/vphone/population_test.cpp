// Population files and the phones drawn from them.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "vphone/model/wmm.h"
#include "vphone/scenario/population.h"
#include "vphone/scenario/scenario.h"

namespace vphone {
namespace {

// Fifty phones with shares well away from 0 and 1, so that both paths, face-down holds and
// formation-one activations can turn up in one small population. The tally limits in the test of
// drawn phones depend on these numbers.
const std::string kSmall = R"({"population": 1, "phones": 50, "seed": 9, "comboShare": 0.5,
  "usage": {"faceDownShare": 0.2, "formation1Share": 0.5},
  "mz3107": {"formation1HardIron": {"magnitudeMicroTesla": 20, "direction": {"toward": [0, 0, 1], "spreadDeg": 10}}}})";

// A file that fails to parse is recorded with EXPECT, since ASSERT cannot be used in a function
// that returns a value. The test then goes on with whatever p holds, so look at this failure
// before any later ones.
Population parsed(const std::string& text) {
  Population p;
  std::string error;
  EXPECT_TRUE(parse_population(text, "p.json", &p, &error)) << error;
  return p;
}

TEST(Population, BadFilesAreRefusedNamingTheKey) {
  struct Case {
    std::string text;
    // The start of the expected message, not all of it, so an entry may stop early, as "p.json:
    // date: lies outside" does.
    const char* error;
  };
  // A distribution is judged by what it could draw, not by what is likely: normal [1, 0.2] rarely
  // leaves 0 .. 50, yet it is refused because it has no bounds.
  const Case cases[] = {
      {R"({"population": 1, "phones": 10, "phonez": 3})", "p.json: phonez: unknown key"},
      {R"({"population": 1, "phones": -5})", "p.json: phones: must not be negative"},
      {R"({"population": 1, "phones": 0})", "p.json: phones: must be between 1 and 100000000"},
      {R"({"population": 2, "phones": 10})", "p.json: population: must be between 1 and 1"},
      {R"({"phones": 10})", "p.json: population: missing"},
      {R"({"population": 1, "phones": 10, "mz3107": {"noiseCounts": {"uniform": [2, 1]}}})",
       "p.json: mz3107.noiseCounts.uniform: the upper end lies below the lower one"},
      {R"({"population": 1, "phones": 10, "mz3107": {"noiseCounts": {"normal": [1, 0.2]}}})",
       "p.json: mz3107.noiseCounts: can draw values outside 0 .. 50 (bound it with min and max)"},
      {R"({"population": 1, "phones": 10, "usage": {"tiltDeg": {"normal": [1, -1]}}})",
       "p.json: usage.tiltDeg.normal[1]: must be at least 0"},
      {R"({"population": 1, "phones": 10, "combo": {"hardIron": {"magnitudeMicroTesla": {"lognormal": [3, 1]}}}})",
       "p.json: combo.hardIron.magnitudeMicroTesla: can draw values outside 0 .. 1000"},
      {R"({"population": 1, "phones": 10, "places": [{"latitude": 10, "longitude": 20, "heightKm": 900}]})",
       "p.json: places[0].heightKm: must be at most 850"},
      {R"({"population": 1, "phones": 10, "heightKm": -2})", "p.json: heightKm: must be at least -1"},
      {R"({"population": 1, "phones": 10, "date": "2031-01-01"})",
       "p.json: date: lies outside the World Magnetic Model 2025's validity"},
      {R"({"population": 1, "phones": 10, "date": 2024.9})", "p.json: date: lies outside"},
      {R"({"population": 1, "phones": 10, "date": "2026-02-30"})", "p.json: date: expected a date"},
      {R"({"population": 1, "phones": 10, "places": [{"latitude": 10}]})", "p.json: places[0]: expected a latitude"},
      {R"({"population": 1, "phones": 10, "usage": {"gesture": {"none": 0}}})",
       "p.json: usage.gesture: the shares add up to 0"},
      {R"({"population": 1, "phones": 10, "mz3107": {"accelerometers": ["st_303dlh"]}})",
       "p.json: mz3107.accelerometers[0]: names the combined chip"},
      {R"({"population": 1, "phones": 10, "mz3107": {"hardIron": {"direction": {"toward": [0, 0, 0]}}}})",
       "p.json: mz3107.hardIron.direction.toward: must not be the zero vector"},
      {"{\"population\": 1,", "p.json: (top level): not valid JSON"},
  };
  for (const Case& c : cases) {
    Population p;
    std::string error;
    EXPECT_FALSE(parse_population(c.text, "p.json", &p, &error)) << c.text;
    // rfind from position 0 can only match at the very start, so this is a starts-with test.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got \"" << error << "\" for " << c.text;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(Population, APhoneIsAPureFunctionOfTheFileAndItsIndex) {
  const Population p = parsed(kSmall);
  PhoneDraw a, b;
  // The second population is parsed afresh, so nothing kept inside p can account for the equal
  // texts.
  EXPECT_EQ(phone_scenario_text(p, 7, &a), phone_scenario_text(parsed(kSmall), 7, &b));
  EXPECT_EQ(phone_draw_json(a), phone_draw_json(b));
  EXPECT_NE(phone_scenario_text(p, 7, nullptr), phone_scenario_text(p, 8, nullptr));
  // A phone does not depend on how many others there are.
  Population more = p;
  more.phones = 5000;
  EXPECT_EQ(phone_scenario_text(more, 7, nullptr), phone_scenario_text(p, 7, nullptr));
}

// Every drawn phone is a valid scenario that ends within the run's length, and
// the population's shares show.
TEST(Population, DrawnPhonesAreScenariosOfBothPaths) {
  const Population p = parsed(kSmall);
  int combo = 0, faceDown = 0, formationOne = 0;
  // The index runs from 0 to phones - 1.
  for (uint64_t i = 0; i < p.phones; ++i) {
    PhoneDraw d;
    Scenario s;
    std::string error;
    // ASSERT, because everything below reads the parsed scenario.
    ASSERT_TRUE(parse_scenario(phone_scenario_text(p, i, &d), "phone", &s, &error)) << error;
    EXPECT_EQ(is_combo_accelerometer(s.device.accel.name), d.combo);
    EXPECT_NEAR(motion_duration(s.motion), p.durationS, 1e-6) << i;
    // back() on an empty vector is undefined, so an empty list must end the test here.
    ASSERT_FALSE(s.activations.empty());
    EXPECT_LE(s.activations.back().close, p.durationS);
    EXPECT_NEAR(s.world.fieldMicroTesla, d.fieldMicroTesla, 1e-9);
    combo += d.combo ? 1 : 0;
    faceDown += d.faceDownHolds;
    formationOne += d.formationOneActivations;
    if (!d.combo) {
      EXPECT_TRUE(s.device.chip.formationOneOffsetCounts.has_value());
      // Only the length of the offset is checked, whatever its direction: 20 uT must come out as
      // 20 * 45 / 48 = 18.75 counts.
      EXPECT_NEAR(std::hypot(d.hardIronCounts[0], d.hardIronCounts[1], d.hardIronCounts[2]),
                  d.hardIronMicroTesla * 45.0 / 48.0, 1e-6);
    }
  }
  // A share of 0.5 over 50 phones gives about 25; 11 to 39 pass. Changing the seed, the share or
  // the number of phones in kSmall can move this tally and the two below.
  EXPECT_GT(combo, 10);
  EXPECT_LT(combo, 40);
  EXPECT_GT(faceDown, 0);
  EXPECT_GT(formationOne, 0);
}

// A place of the model's own test values gets the model's field there (the
// published 2027.5 values at 80 N 0 E: X 6500.8, Y 294.5, Z 54869.4 nT).
TEST(Population, APlaceGetsTheModelsField) {
  // With a single place in the list, whichever phone is drawn must be there.
  const Population p = parsed(R"({"population": 1, "phones": 3, "date": 2027.5,
      "places": [{"name": "north", "latitude": 80, "longitude": 0}]})");
  PhoneDraw d;
  // The scenario text is dropped; only the draw is needed.
  phone_scenario_text(p, 2, &d);
  EXPECT_EQ(d.place, "north");
  // The draw is in uT and the published parts in nT, hence the factor 1000. The root comes to
  // about 55253.9 nT.
  EXPECT_NEAR(d.fieldMicroTesla * 1000, std::sqrt(6500.8 * 6500.8 + 294.5 * 294.5 + 54869.4 * 54869.4), 0.1);
  // The dip follows from the same parts: the horizontal field is about 6507.5 nT, and atan(54869.4
  // / 6507.5) is 83.24 degrees. The declination is atan(294.5 / 6500.8), 2.59 degrees. The
  // tolerance is half of the last digit given.
  EXPECT_NEAR(d.inclinationDeg, 83.24, 0.005);
  EXPECT_NEAR(d.declinationDeg, 2.59, 0.005);
}

// The shipped example: at least 1,000 phones, over the whole Earth.
TEST(Population, TheShippedExampleIsValid) {
  std::ifstream in(ORIENTD_SOURCE_DIR "/vphone/populations/example.json");
  std::ostringstream text;
  // A file that cannot be opened leaves the text empty, which is not valid JSON, so it should show
  // up as a parse failure in parsed().
  text << in.rdbuf();
  const Population p = parsed(text.str());
  EXPECT_GE(p.phones, 1000u);
}

}  // namespace
}  // namespace vphone
