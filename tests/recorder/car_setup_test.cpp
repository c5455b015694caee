/*
 * Checks how a CarSetup is turned into JSON text and read back, and when two setups count as
 * equal. Most tests start from the text that car_setup_to_json gives for sample_setup(), change
 * one piece of it with replace_first, and look at whether read_car_setup takes or refuses the
 * result. Setups that are read are compared with car_setup_equals, by their written text, or field
 * by field. car_setup_from_json is the stricter door: it gives no setup where read_car_setup may
 * still give one with a non-finite value.
 */
#include "recorder/car_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/sample_records.h"
#include "telemetry/frame_json.h"

namespace velomark {
namespace {

using test::sample_setup;

// Fails the test when `from` is missing and returns the text unchanged, so a change in the written
// format shows up here and not as a case that tests nothing.
std::string replace_first(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Compares what the writer puts out, not the fields themselves; a field left out of the text would
// go unnoticed here, which is why the round trip also uses car_setup_equals.
bool same_bits(const CarSetup& a, const CarSetup& b) { return car_setup_to_json(a) == car_setup_to_json(b); }

TEST(CarSetupRead, RoundTripOfWrittenText) {
  const CarSetup s = sample_setup();
  const std::string text = car_setup_to_json(s);
  auto back = read_car_setup(text);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(car_setup_equals(*back, s));
  EXPECT_TRUE(same_bits(*back, s));
  EXPECT_EQ(car_setup_to_json(*back), text);
  EXPECT_TRUE(car_setup_from_json(text + "\n").has_value());
}

TEST(CarSetupRead, OtherOrderArrayFormAndExtraMembers) {
  // Members in reverse order, an unknown member with nested values, and rearCamber given as the
  // integer -2: each is accepted and changes nothing in the result.
  const std::string shuffled =
      R"({"fuelLoad":12.34,"ballast":6,"tyrePressures":[23.5,23.4,21.7,21.6],"engineBraking":50,"brakeBias":56,)"
      R"("brakePressure":100,"rearRideHeight":6,"frontRideHeight":3,"rearAntiRollBar":4,"frontAntiRollBar":10,)"
      R"("extra":{"x":[1,null,"y"]},"rearSuspension":3,"frontSuspension":11,"rearToe":0.2,"frontToe":0.05,)"
      R"("rearCamber":-2,"frontCamber":-3.5,"diffOffThrottle":55,"diffOnThrottle":60,"rearWing":7,"frontWing":5})";
  auto a = read_car_setup(shuffled);
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(same_bits(*a, sample_setup()));
  // Without names the position decides: twenty values in the written member order, with the four
  // pressures as one nested array.
  const std::string array_form = "[5,7,60,55,-3.5,-2.0,0.05,0.2,11,3,10,4,3,6,100,56,50,[23.5,23.4,21.7,21.6],6,12.34]";
  auto b = read_car_setup(array_form);
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE(same_bits(*b, sample_setup()));
  // An integer pressure reads as its float.
  auto c = read_car_setup(replace_first(car_setup_to_json(sample_setup()), "[23.5,", "[23,"));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->tyrePressures[0], 23.0f);
}

TEST(CarSetupRead, FrontWingBounds) {
  const std::string text = car_setup_to_json(sample_setup());
  for (const char* v : {"0", "255"}) {
    auto r = read_car_setup(replace_first(text, "\"frontWing\":5", std::string("\"frontWing\":") + v));
    ASSERT_TRUE(r.ok()) << v;
    EXPECT_EQ(r->frontWing, std::stoi(v));
  }
  // Besides the range 0 to 255 the notation counts: 5.0 and 5e0 are whole numbers in value but are
  // refused for an integer field.
  for (const char* v : {"256", "-1", "5.0", "5e0", "null", "\"5\"", "true", "[5]"}) {
    EXPECT_FALSE(read_car_setup(replace_first(text, "\"frontWing\":5", std::string("\"frontWing\":") + v)).ok()) << v;
  }
}

TEST(CarSetupRead, RefusedTexts) {
  const std::string text = car_setup_to_json(sample_setup());
  // Both forms need exactly their members: the arrays here have 19 and 21 values instead of 20.
  // The last case breaks the syntax inside an unknown member, which is skipped but must still be
  // valid JSON.
  const std::string cases[] = {
      "",
      "null",
      "[]",
      "12",
      text + "}",
      text + "x",
      replace_first(text, ",\"fuelLoad\":12.34", ""),                               // missing member
      replace_first(text, "{\"frontWing\":5", "{\"frontWing\":5,\"frontWing\":5"),  // duplicate
      replace_first(text, "[23.5,23.4,21.7,21.6]", "[23.5,23.4,21.7]"),
      replace_first(text, "[23.5,23.4,21.7,21.6]", "[23.5,23.4,21.7,21.6,20]"),
      replace_first(text, "[23.5,23.4,21.7,21.6]", "23.5"),
      replace_first(text, "[23.5,23.4,21.7,21.6]", "[23.5,null,21.7,21.6]"),
      replace_first(text, "\"fuelLoad\":12.34", "\"fuelLoad\":null"),
      replace_first(text, "\"frontCamber\":-3.5", "\"frontCamber\":\"-3.5\""),
      "[5,7,60,55,-3.5,-2.0,0.05,0.2,11,3,10,4,3,6,100,56,50,[23.5,23.4,21.7,21.6],6]",
      "[5,7,60,55,-3.5,-2.0,0.05,0.2,11,3,10,4,3,6,100,56,50,[23.5,23.4,21.7,21.6],6,12.34,1]",
      "{\"extra\":[1,}" + text.substr(1),
  };
  for (const std::string& t : cases) {
    EXPECT_FALSE(read_car_setup(t).ok()) << t;
    EXPECT_FALSE(car_setup_from_json(t).has_value()) << t;
  }
}

TEST(CarSetupRead, NonFiniteSetupIsStoredButReadsAsNone) {
  CarSetup s = sample_setup();
  s.fuelLoad = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(car_setup_from_json(car_setup_to_json(s)).has_value());
  // 1e39 is above the largest float (about 3.4e38), so the reader yields infinity and does not
  // refuse the text.
  auto big = read_car_setup(replace_first(car_setup_to_json(sample_setup()), "12.34", "1e39"));
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->fuelLoad, std::numeric_limits<float>::infinity());
}

TEST(CarSetupEquals, Rules) {
  const CarSetup a = sample_setup();
  CarSetup b = a;
  EXPECT_TRUE(car_setup_equals(a, b));
  b.frontCamber = 0.0f;
  CarSetup c = a;
  c.frontCamber = -0.0f;
  EXPECT_TRUE(car_setup_equals(b, c));  // sign of zero does not matter
  CarSetup n = a;
  n.fuelLoad = std::nanf("");
  EXPECT_FALSE(car_setup_equals(n, n));  // NaN equals nothing, not even itself
  CarSetup p = a;
  // Only the last of the four pressures differs (21.5 against 21.6), so a comparison that stops
  // early would be caught.
  p.tyrePressures[3] = 21.5f;
  EXPECT_FALSE(car_setup_equals(a, p));
  CarSetup w = a;
  w.ballast = 7;
  EXPECT_FALSE(car_setup_equals(a, w));
}

}  // namespace
}  // namespace velomark
