/*
 * Pins the JSON text of a lap trace, held as ten parallel columns, from both ends: the exact text
 * the writer emits, and the texts the reader accepts or refuses. A shared two-sample trace and a
 * builder that swaps the content of one column supply most inputs, and the tests compare whole
 * texts or whole traces. The later tests cover the check for the written form, which may pass a
 * text only if reading it and writing it again gives the same bytes. Column cutting is tested on
 * texts that passed that check, against writing the same columns directly.
 */
#include "recorder/lap_trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "recorder/lap_in_progress.h"

namespace velomark {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Holds the ten members in column order with no whitespace. It serves both as expected writer
// output and as reader input, so a change to the column names or their order has to be made here
// too.
constexpr const char* kEmptyTraceText =
    R"({"d":[],"t":[],"speed":[],"throttle":[],"brake":[],"steer":[],"gear":[],"rpm":[],"x":[],"z":[]})";

LapTrace two_samples() {
  LapTrace tr;
  // Arguments run in column order: d, t, speed, throttle, brake, steer, gear, rpm, x, z. The
  // second sample carries the largest 32-bit t and a negative gear, so tests using this trace also
  // cover those two cases.
  tr.push_sample({0.5f, 0, 120.3f, 1.0f, 0.0f, -0.012f, 3, 9000.0f, 100.1f, -50.2f});
  tr.push_sample({12.7f, 4294967295u, 250.0f, 0.5f, 0.25f, 0.3f, -1, 11500.0f, 110.4f, -60.8f});
  return tr;
}

// A text whose ten members carry the given element text in one column and one valid element elsewhere
// (in the written form when `written_fillers`: floats as "1.0").
std::string with_column(std::string_view name, std::string_view elements, bool written_fillers = false) {
  std::string out = "{";
  for (std::string_view m : kLapTraceMembers) {
    // The opening brace already makes the size 1, so a comma goes in only from the second member
    // on.
    if (out.size() > 1) out += ",";
    out += '"';
    out += m;
    out += "\":[";
    // The two integer columns keep the filler "1" even in the written form, because "1.0" is
    // refused in t and gear. Without this exception a text built for the written-form check would
    // fail on its fillers instead of on the column under test.
    const bool integer = m == "t" || m == "gear";
    out += m == name ? std::string(elements) : std::string(written_fillers && !integer ? "1.0" : "1");
    out += "]";
  }
  return out + "}";
}

std::string replace_first(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  // Text without a match comes back unchanged. In the refusal cases that leaves a readable text,
  // so a pattern that stopped matching makes the test fail rather than pass unnoticed.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(LapTraceText, EmptyTraceExactText) {
  EXPECT_EQ(lap_trace_to_json(LapTrace{}), kEmptyTraceText);
  auto back = read_lap_trace(kEmptyTraceText);
  // Success is asserted before the result is dereferenced, since ASSERT leaves the test on
  // failure. It also tells an empty trace that was read from a failed read, which
  // lap_trace_or_empty would turn into the same value.
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, LapTrace{});
}

TEST(LapTraceText, FloatElementTexts) {
  // The cases fix where the notation switches: 1e-6 is still written plainly but 1e-7 takes an
  // exponent, and 1e13 takes one too. Whole values keep a ".0", the sign of negative zero
  // survives, and NaN and infinity become null.
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.3f, "0.3"},
      {1e13f, "1e+13"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {-0.0f, "-0.0"},
      {kNaN, "null"},
      {250.0f, "250.0"},
      {0.0f, "0.0"},
      {1.5e13f, "1.5e+13"},
      {1.5e-7f, "1.5e-7"},
      {7350.0f, "7350.0"},
      {0.125f, "0.125"},
      {-10.0f * 0.001f, "-0.010000001"},
      {-kInf, "null"},
  };
  for (const auto& c : cases) {
    LapTrace tr;
    tr.push_sample({c.value, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const std::string text = lap_trace_to_json(tr);
    // The value sits in d, the first column, so the text up to the first closing bracket holds
    // just that element, for example {"d":[0.3] for 0.3f.
    EXPECT_EQ(text.substr(0, text.find(']') + 1), std::string(R"({"d":[)") + c.text + "]") << c.text;
  }
}

TEST(LapTraceText, ExactTextOfTwoSamples) {
  EXPECT_EQ(lap_trace_to_json(two_samples()),
            R"({"d":[0.5,12.7],"t":[0,4294967295],"speed":[120.3,250.0],"throttle":[1.0,0.5],)"
            R"("brake":[0.0,0.25],"steer":[-0.012,0.3],"gear":[3,-1],"rpm":[9000.0,11500.0],)"
            R"("x":[100.1,110.4],"z":[-50.2,-60.8]})");
}

TEST(LapTraceText, RoundTripKeepsEveryValue) {
  LapTrace tr;
  for (int i = 0; i < 500; ++i) {
    const float f = static_cast<float>(i);
    // Gear is (i % 9) - 1 and so cycles through -1 to 7. The last column starts at 0 and 1e-7,
    // which brings exponent texts into the round trip.
    tr.push_sample({f * 10.1f, static_cast<std::uint32_t>(i * 16), f * 0.7f, f / 500.0f, 1.0f - f / 500.0f,
                    std::sin(f) * 0.999f, static_cast<std::int8_t>(i % 9 - 1), 4000.0f + f * 3.3f, -f * 1.7e3f,
                    f * 1e-7f});
  }
  auto back = read_lap_trace(lap_trace_to_json(tr));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, tr);
}

TEST(LapTraceColumns, NamesGiveTheirColumnsOnce) {
  const std::vector<std::string> names{"brake", "d", "not a column", "d", "z"};
  // The bit string reads from the right: bit 0 is d, bit 4 is brake and bit 9 is z. The unknown
  // name sets no bit and the repeated "d" sets its bit once.
  EXPECT_EQ(lap_trace_columns_named(names), LapTraceColumnSet("1000010001"));
  EXPECT_EQ(lap_trace_columns_named(std::vector<std::string>(kLapTraceMembers.begin(), kLapTraceMembers.end())),
            kAllLapTraceColumns);
  EXPECT_EQ(lap_trace_columns_named({}), LapTraceColumnSet());
}

TEST(LapTraceColumns, SomeColumnsAreWrittenInColumnOrder) {
  const LapTrace tr = two_samples();
  // The lambda is called on the spot to get the output of the column-set overload, showing that
  // lap_trace_to_json equals writing with all columns selected.
  EXPECT_EQ(lap_trace_to_json(tr), [&] {
    std::string out;
    serialize_lap_trace(tr, out, kAllLapTraceColumns);
    return out;
  }());
  const struct {
    std::vector<std::string> names;
    const char* text;
  } cases[] = {
      {{"speed", "d"}, R"({"d":[0.5,12.7],"speed":[120.3,250.0]})"},
      {{"z"}, R"({"z":[-50.2,-60.8]})"},
      {{"gear", "t"}, R"({"t":[0,4294967295],"gear":[3,-1]})"},
      {{}, "{}"},
  };
  // The names pass through a set, which has no memory of their order, so {"speed", "d"} still puts
  // d first. No names give "{}", not ten empty arrays.
  for (const auto& c : cases) {
    std::string out;
    serialize_lap_trace(tr, out, lap_trace_columns_named(c.names));
    EXPECT_EQ(out, c.text);
  }
}

// Every set of columns, cut out of a written text, is what writing those columns of its trace gives.
TEST(LapTraceColumns, CuttingAWrittenTextGivesTheWrittenColumns) {
  LapTrace long_trace;
  for (int i = 0; i < 300; ++i) {
    const float f = static_cast<float>(i);
    // These values must stay within the writer's plain notation, because the written-form check
    // asserted below does not pass exponent texts. The smallest nonzero z is 1e-5, written
    // plainly; a factor of 1e-7, as in the round-trip test, would give "1e-7" and fail that
    // assertion.
    long_trace.push_sample({round_to_step(f * 3.1f, 0.1f), static_cast<std::uint32_t>(i * 16), f * 0.7f,
                            round_to_step(f / 300.0f, 0.001f), 0.0f, std::sin(f) * 0.999f,
                            static_cast<std::int8_t>(i % 9 - 1), 4000.0f + f, -f * 1.7e3f, f * 1e-5f});
  }
  LapTrace uneven = two_samples();
  // An emptied gear column beside two-element neighbours covers cutting when column lengths
  // differ.
  uneven.gear.clear();
  for (const LapTrace& tr : {two_samples(), long_trace, uneven, LapTrace{}}) {
    const std::string written = lap_trace_to_json(tr);
    ASSERT_TRUE(is_written_lap_trace(written)) << written;
    // Each value of bits is one subset of the columns, so ten columns give 1024 sets, from none to
    // all.
    for (unsigned long bits = 0; bits < (1UL << kLapTraceColumnCount); ++bits) {
      const LapTraceColumnSet columns(bits);
      // Both functions start from the same non-empty string, which shows that they append and
      // leave earlier content in place.
      std::string cut = "prefix";
      append_written_lap_trace_columns(written, columns, cut);
      std::string expected = "prefix";
      serialize_lap_trace(tr, expected, columns);
      ASSERT_EQ(cut, expected) << columns;
    }
  }
}

TEST(LapTraceRead, ReversedMemberOrderAndArrayFormReadTheSame) {
  const LapTrace tr = two_samples();
  // Besides the reversed order, some float elements are whole numbers without a fraction, such as
  // 9000 and 250; they must read as the same floats as "9000.0" and "250.0".
  const std::string reversed =
      R"({"z":[-50.2,-60.8],"x":[100.1,110.4],"rpm":[9000,11500],"gear":[3,-1],"steer":[-0.012,0.3],)"
      R"("brake":[0,0.25],"throttle":[1,0.5],"speed":[120.3,250],"t":[0,4294967295],"d":[0.5,12.7]})";
  auto a = read_lap_trace(reversed);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, tr);
  // Without names, columns are taken by position, so this order must match the column order. The
  // surrounding spaces, tab and line breaks must not cause a refusal.
  const std::string array_form =
      " [[0.5,12.7],[0,4294967295],[120.3,250.0],[1.0,0.5],[0.0,0.25],[-0.012,0.3],[3,-1],"
      "[9000.0,11500.0],[100.1,110.4],[-50.2,-60.8]] \r\n\t";
  auto b = read_lap_trace(array_form);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b, tr);
}

TEST(LapTraceRead, ExtraMembersAreSkipped) {
  const std::string base = lap_trace_to_json(two_samples());
  for (const char* extra : {R"("n":5)", R"("n":"text")", R"("n":[1,[2,{"a":null}]])", R"("n":{"d":[null]})",
                            R"("n":null)", R"("n":true)", R"("D":[1])"}) {
    // Because base is a std::string, append(base, 1) copies from index 1 to the end and so drops
    // its opening brace; with a char pointer the same call would append one character. The extras
    // include a nested "d" and an upper-case "D", neither of which may count as the d column.
    const std::string text = std::string("{").append(extra).append(",").append(base, 1);
    auto r = read_lap_trace(text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(*r, two_samples());
  }
  // A skipped value still has to be valid JSON: the broken array [1,} makes the whole read fail
  // even though no column uses it.
  EXPECT_FALSE(read_lap_trace("{\"n\":[1,}," + base.substr(1)).ok());
}

TEST(LapTraceRead, RefusedTexts) {
  const std::string good = lap_trace_to_json(two_samples());
  // The with_column cases differ from a readable text in one column only, so a refusal can be put
  // down to that column's content.
  const std::string cases[] = {
      "",
      "  \n",
      "null",
      "5",
      "\"trace\"",
      "true",
      // duplicate d
      R"({"d":[1],)" + good.substr(1),
      // missing z
      R"({"d":[],"t":[],"speed":[],"throttle":[],"brake":[],"steer":[],"gear":[],"rpm":[],"x":[]})",
      // nine and eleven columns
      "[[],[],[],[],[],[],[],[],[]]",
      "[[],[],[],[],[],[],[],[],[],[],[]]",
      // a column that is not an array
      replace_first(with_column("d", "1"), "\"d\":[1]", "\"d\":null"),
      replace_first(with_column("x", "1"), "\"x\":[1]", "\"x\":{}"),
      replace_first(with_column("t", "1"), "\"t\":[1]", "\"t\":5"),
      // null, text, nested array elements
      with_column("speed", "1,null"),
      with_column("rpm", "\"1\""),
      with_column("z", "[1]"),
      // t range and form
      with_column("t", "-1"),
      with_column("t", "4294967296"),
      with_column("t", "1.0"),
      with_column("t", "1e2"),
      // gear range and form
      with_column("gear", "128"),
      with_column("gear", "-129"),
      with_column("gear", "1.0"),
      // trailing characters
      good + "x",
      good + ",",
      good + "{}",
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(read_lap_trace(text).ok()) << text;
    // A refused text yields the empty trace as a whole; columns read before the error must not
    // leak into the result.
    EXPECT_EQ(lap_trace_or_empty(read_lap_trace(text)), LapTrace{}) << text;
  }
}

TEST(LapTraceRead, IntegerAndNumberBoundaries) {
  auto t = read_lap_trace(with_column("t", "0,4294967295"));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->t, (std::vector<std::uint32_t>{0, 4294967295u}));
  // "-0" is accepted here and reads as 0, although the written-form check rejects it because the
  // writer would give "0".
  auto g = read_lap_trace(with_column("gear", "-128,127,-0"));
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g->gear, (std::vector<std::int8_t>{-128, 127, 0}));
  // Numbers beyond float range do not fail the read: 1e39 exceeds the float maximum of about
  // 3.4e38 and becomes infinity, while 1e-50 is too small and becomes 0. The upper-case exponent
  // in -2E2 is accepted as -200.
  auto f = read_lap_trace(with_column("speed", "5,1e39,-1e39,1e-50,0.1,-2E2"));
  ASSERT_TRUE(f.ok());
  ASSERT_EQ(f->speed.size(), 6u);
  EXPECT_EQ(f->speed[0], 5.0f);
  EXPECT_EQ(f->speed[1], kInf);
  EXPECT_EQ(f->speed[2], -kInf);
  EXPECT_EQ(f->speed[3], 0.0f);
  EXPECT_EQ(f->speed[4], 0.1f);
  EXPECT_EQ(f->speed[5], -200.0f);
  // An infinity read in goes back out as null.
  EXPECT_NE(lap_trace_to_json(*f).find("\"speed\":[5.0,null,null,0.0,0.1,-200.0]"), std::string::npos);
}

TEST(LapTraceRead, UnequalColumnsAreKeptAndNeverOverrun) {
  const std::string text =
      R"({"d":[1,2,3],"t":[10,20],"speed":[1,2,3],"throttle":[1,2,3],"brake":[1,2,3],"steer":[1,2,3],)"
      R"("gear":[1,2,3],"rpm":[1,2,3],"x":[1,2,3],"z":[1]})";
  auto r = read_lap_trace(text);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->d.size(), 3u);
  EXPECT_EQ(r->t.size(), 2u);
  EXPECT_EQ(r->z.size(), 1u);
  // The sample count follows the shortest column, here z with one element, so going through
  // samples by this count stays inside each column.
  EXPECT_EQ(r->sample_count(), 1u);
  EXPECT_FALSE(r->columns_equal_length());
  // Written back with their own lengths.
  EXPECT_EQ(lap_trace_to_json(*r), R"({"d":[1.0,2.0,3.0],"t":[10,20],"speed":[1.0,2.0,3.0],"throttle":[1.0,2.0,3.0],)"
                                   R"("brake":[1.0,2.0,3.0],"steer":[1.0,2.0,3.0],"gear":[1,2,3],"rpm":[1.0,2.0,3.0],)"
                                   R"("x":[1.0,2.0,3.0],"z":[1.0]})");
  // The filter also evens out lengths: only the first sample has a value in all ten columns, so
  // one sample remains.
  const LapTrace clean = finite_samples_only(*r);
  EXPECT_TRUE(clean.columns_equal_length());
  EXPECT_EQ(clean.sample_count(), 1u);
}

TEST(LapTraceFiniteSamples, DropsOnlySamplesWithNonFiniteValues) {
  LapTrace tr = two_samples();
  // One sample has a NaN speed and the next an infinite x; a single such value drops the whole
  // sample. The finite sample after them checks that later ones still move up, so t ends as 0,
  // 4294967295, 700 without 500 and 600.
  tr.push_sample({20.0f, 500, kNaN, 0, 0, 0, 4, 0, 0, 0});
  tr.push_sample({30.0f, 600, 100.0f, 0, 0, 0, 4, 0, kInf, 0});
  tr.push_sample({40.0f, 700, 101.0f, 0.5f, 0, 0, 5, 7000.0f, 1.0f, 2.0f});
  const LapTrace clean = finite_samples_only(tr);
  ASSERT_EQ(clean.sample_count(), 3u);
  EXPECT_TRUE(clean.columns_equal_length());
  EXPECT_EQ(clean.d, (std::vector<float>{0.5f, 12.7f, 40.0f}));
  EXPECT_EQ(clean.t, (std::vector<std::uint32_t>{0, 4294967295u, 700}));
  auto back = read_lap_trace(lap_trace_to_json(clean));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, clean);
  // Without the filter the stored text would not read at all.
  EXPECT_FALSE(read_lap_trace(lap_trace_to_json(tr)).ok());
}

// A text in the written form with the given elements in one column and one element elsewhere.
std::string written_with(std::string_view name, std::string_view elements) {
  return with_column(name, elements, /*written_fillers=*/true);
}

// What the check promises: a text it passes is byte for byte the written form of what it reads as.
void expect_passed_text_is_written_form(const std::string& text) {
  // A text that fails the check ends here without any failure reported. Callers that need a text
  // to pass must assert that separately.
  if (!is_written_lap_trace(text)) return;
  auto read = read_lap_trace(text);
  ASSERT_TRUE(read.ok()) << text;
  EXPECT_EQ(lap_trace_to_json(*read), text);
}

TEST(LapTraceWrittenForm, PassesWrittenTextsAndLeavesEveryOtherFormToTheFullRead) {
  LapTrace uneven = two_samples();
  // Written form does not require equal lengths: a trace whose z is one short must still pass.
  uneven.z.pop_back();
  // Rejected here does not mean unreadable. "5" and "1.50" are valid floats but not what the
  // writer gives, and "0.0000001" is rejected because that value is written "1e-7".
  const struct {
    std::string text;
    bool passes;
  } cases[] = {
      {kEmptyTraceText, true},
      {lap_trace_to_json(two_samples()), true},
      {lap_trace_to_json(uneven), true},
      {written_with("d", "0.0,-0.0,0.000001,-0.000001,0.000123,1234.5,0.125,7350.0,10000000.0,9999990000000.0"), true},
      // Floats whose shortest text is long: the product of a step and a whole number, as the recorder rounds.
      {written_with("steer", "-0.010000001,0.120000005,0.080000006,123.40001,1234567.0"), true},
      {written_with("t", "0,9,4294967295"), true},
      {written_with("gear", "-128,-1,0,127"), true},
      // The writer's exponent forms are left to the full read.
      {written_with("d", "1e+13"), false},
      {written_with("d", "1.5e-7"), false},
      // Float texts the writer never writes.
      {written_with("d", "5"), false},
      {written_with("d", "1.50"), false},
      {written_with("d", "01.5"), false},
      {written_with("d", ".5"), false},
      {written_with("d", "1."), false},
      {written_with("d", "+1.0"), false},
      {written_with("d", "1.0e2"), false},
      {written_with("d", "0.0000001"), false},
      {written_with("d", "0.30000001"), false},    // the float of 0.3, written "0.3"
      {written_with("d", "0.1000000001"), false},  // ten significant digits
      {written_with("d", "12345678901234.0"), false},
      {written_with("d", "null"), false},  // unreadable: the full read gives the empty trace
      {written_with("d", "-"), false},
      // Integer texts the writer never writes, or the reader refuses.
      {written_with("t", "01"), false},
      {written_with("t", "4294967296"), false},
      {written_with("t", "1.0"), false},
      {written_with("t", "-1"), false},
      {written_with("gear", "-0"), false},
      {written_with("gear", "128"), false},
      {written_with("gear", "-129"), false},
      {written_with("gear", "007"), false},
      // Layouts the writer never writes.
      {written_with("d", "1.0, 2.0"), false},
      {lap_trace_to_json(two_samples()) + "\n", false},
      {std::string(" ").append(lap_trace_to_json(two_samples())), false},
      {R"({"z":[],"x":[],"rpm":[],"gear":[],"steer":[],"brake":[],"throttle":[],"speed":[],"t":[],"d":[]})", false},
      {"[[],[],[],[],[],[],[],[],[],[]]", false},
      {R"({"n":1,)" + std::string(kEmptyTraceText).substr(1), false},
      {R"({"d":[],"t":[],"speed":[],"throttle":[],"brake":[],"steer":[],"gear":[],"rpm":[],"x":[]})", false},
      {std::string(kEmptyTraceText).substr(0, 40), false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_written_lap_trace(c.text), c.passes) << c.text;
    expect_passed_text_is_written_form(c.text);
    if (c.passes) {
      EXPECT_EQ(lap_trace_to_json(*read_lap_trace(c.text)), c.text);
    }
  }
}

// Random floats over the plain range and the recorder's stepped values: their written text passes; and every
// near miss of it (a digit changed, added or dropped) passes only when it is itself the written form.
TEST(LapTraceWrittenForm, NearMissesOfWrittenFloatsPassOnlyWhenWrittenForm) {
  // The constant seed repeats the same engine sequence on each run, so a failing token can be
  // reproduced.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> exponent(-19, 42);  // 2^-19 ... 2^43: from about 1.9e-6 to 8.8e12
  // The fraction has 23 random bits, so 1 + m / 2^23 covers the floats from 1 up to but not
  // including 2. For example m = 2^22 gives 1.5, and exponent 1 scales it to 3.0. The exponent
  // range keeps results between 1e-6 and 1e13, where the writer uses plain notation; outside it
  // the assertion on the token would fail.
  std::uniform_int_distribution<std::uint32_t> mantissa(0, (1u << 23) - 1);
  std::uniform_real_distribution<float> real(-2000.0f, 2000.0f);
  for (int i = 0; i < 3000; ++i) {
    float v = 0.0f;
    switch (i % 3) {
      case 0:
        v = std::ldexp(1.0f + static_cast<float>(mantissa(rng)) / static_cast<float>(1u << 23), exponent(rng));
        break;
      case 1:
        v = round_to_step(real(rng), 0.1f);
        break;
      default:
        // Dividing by 2000 brings the value into -1 to 1 before it is rounded to steps of 0.001.
        v = round_to_step(real(rng) / 2000.0f, 0.001f);
        break;
    }
    // The sign alternates with i % 2 and the source with i % 3, so over six rounds each source
    // occurs both with and without the flip.
    if (i % 2 == 1) v = -v;
    const std::string token = format_f32(v);
    ASSERT_TRUE(is_written_lap_trace(written_with("d", token))) << token;
    std::vector<std::string> misses;
    // Token "0.3" gives "0.30" to "0.39" by adding a digit and "0.0" to "0.9" by changing the last
    // one. Some of these, such as "0.35" or the token itself, are written forms in their own
    // right.
    for (char digit = '0'; digit <= '9'; ++digit) {
      misses.push_back(token + digit);
      std::string changed = token;
      changed.back() = digit;
      misses.push_back(changed);
    }
    // Dropping the last character can leave a bare point, as in "0.", which the writer does not
    // produce.
    misses.push_back(token.substr(0, token.size() - 1));
    // Near misses are not required to fail, since some are valid. The helper only demands that
    // whatever passes is reproduced exactly by a read and a write.
    for (const std::string& miss : misses) expect_passed_text_is_written_form(written_with("d", miss));
  }
}

}  // namespace
}  // namespace velomark
