/*
 * Pins down the session and lap commands against the seeded database, mostly by comparing the full
 * answer text byte for byte, so member order and number format are checked too. The expected lap
 * and session records come first as strings, then a table of commands built from them. The trace
 * tests store different spellings of a trace on lap 2 and require the same columns back, whole or
 * limited by channels. The remaining tests cover deletions with their sync_deletions records and
 * wake-ups, and the answers for a poisoned handle, a failing statement or refused arguments.
 */
#include "commands/session_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/local_data_harness.h"
#include "recorder/lap_in_progress.h"
#include "recorder/lap_trace.h"
#include "support/param_name.h"

namespace velomark {
namespace {

using test::LocalDataHarness;

// Lap records of the seeded database, as the commands answer them.
const std::string kLap1 =
    R"({"id":1,"sessionId":1,"lapNumber":1,"lapTimeMs":95000,"sector1Ms":null,"sector2Ms":null,"sector3Ms":null,)"
    R"("valid":true,"topSpeedKph":290.5,"lengthM":5793.0,"createdAt":1710030700000,"source":"player","driver":null,)"
    R"("kind":"out","tyreCompound":"soft","tyreAge":2,"fuelStart":10.5,"fuelEnd":9.75,"tyreWear":[1.5,2.0,1.25,1.0]})";
// createdAt is kT0 + 200000. Whole floating-point values keep their .0, as in 5793.0, and the tyre
// wear stored as text appears as an array.
const std::string kLap2 =
    R"({"id":2,"sessionId":1,"lapNumber":2,"lapTimeMs":82000,"sector1Ms":27000,"sector2Ms":28000,"sector3Ms":27000,)"
    R"("valid":true,"topSpeedKph":330.25,"lengthM":5793.0,"createdAt":1710030800000,"source":"player","driver":null,)"
    R"("kind":"flying","tyreCompound":"soft","tyreAge":3,"fuelStart":9.75,"fuelEnd":8.5,"tyreWear":[2.5,3.0,2.25,2.0]})";

// Joins the parts that differ around the members that are null for these laps. The head ends
// before the sectors and the tail runs from valid to kind, both without outer commas; the order
// matters because answers are compared as text.
std::string plain_lap(const std::string& head, const std::string& tail) {
  return "{" + head + R"(,"sector1Ms":null,"sector2Ms":null,"sector3Ms":null,)" + tail +
         R"(,"tyreCompound":null,"tyreAge":null,"fuelStart":null,"fuelEnd":null,"tyreWear":null})";
}

// Stored valid 0 reads as false. At 80000 ms it is faster than lap 5, yet being invalid it cannot
// be the session's best.
const std::string kLap3 = plain_lap(R"("id":3,"sessionId":1,"lapNumber":3,"lapTimeMs":80000)",
                                    R"("valid":false,"topSpeedKph":335.0,"lengthM":5793.0,"createdAt":1710030900000,)"
                                    R"("source":"player","driver":null,"kind":"flying")");
const std::string kLap4 = plain_lap(R"("id":4,"sessionId":1,"lapNumber":3,"lapTimeMs":79000)",
                                    R"("valid":true,"topSpeedKph":340.0,"lengthM":5793.0,"createdAt":1710030900001,)"
                                    R"("source":"rival","driver":"M. Verstappen","kind":"flying")");
// The fastest valid flying player lap of session 1, so its 81500 is bestLapMs there.
const std::string kLap5 = plain_lap(R"("id":5,"sessionId":1,"lapNumber":4,"lapTimeMs":81500)",
                                    R"("valid":true,"topSpeedKph":331.0,"lengthM":5793.0,"createdAt":1710031000000,)"
                                    R"("source":"player","driver":null,"kind":"flying")");
// The fastest time of the session, but a ghost's lap counts neither for lapCount nor for
// bestLapMs.
const std::string kLap6 = plain_lap(R"("id":6,"sessionId":1,"lapNumber":4,"lapTimeMs":78000)",
                                    R"("valid":true,"topSpeedKph":338.5,"lengthM":5793.0,"createdAt":1710031000001,)"
                                    R"("source":"pb_ghost","driver":null,"kind":"flying")");
const std::string kLap7 = plain_lap(R"("id":7,"sessionId":2,"lapNumber":1,"lapTimeMs":90000)",
                                    R"("valid":true,"topSpeedKph":300.0,"lengthM":5000.0,"createdAt":1710117100000,)"
                                    R"("source":"player","driver":null,"kind":"flying")");
// An estimated lap counts in lapCount but not for the best, so session 2 keeps 90000 although this
// lap took 85000.
const std::string kLap8 = plain_lap(R"("id":8,"sessionId":2,"lapNumber":2,"lapTimeMs":85000)",
                                    R"("valid":true,"topSpeedKph":301.0,"lengthM":5000.0,"createdAt":1710117200000,)"
                                    R"("source":"player","driver":null,"kind":"estimated")");
const std::string kLap9 = plain_lap(R"("id":9,"sessionId":2,"lapNumber":2,"lapTimeMs":88000)",
                                    R"("valid":true,"topSpeedKph":305.0,"lengthM":5000.0,"createdAt":1710117200001,)"
                                    R"("source":"rival","driver":"Rival Two","kind":"flying")");
// Sprint laps are listed with their session but are left out of its lapCount.
const std::string kLap10 = plain_lap(R"("id":10,"sessionId":3,"lapNumber":1,"lapTimeMs":120000)",
                                     R"("valid":true,"topSpeedKph":250.0,"lengthM":4200.0,"createdAt":1710203500000,)"
                                     R"("source":"player","driver":null,"kind":"sprint")");
const std::string kLap11 = plain_lap(R"("id":11,"sessionId":3,"lapNumber":2,"lapTimeMs":118000)",
                                     R"("valid":false,"topSpeedKph":260.0,"lengthM":4200.0,"createdAt":1710203700000,)"
                                     R"("source":"player","driver":null,"kind":"sprint")");
const std::string kLap15 = plain_lap(R"("id":15,"sessionId":8,"lapNumber":1,"lapTimeMs":88500)",
                                     R"("valid":true,"topSpeedKph":320.0,"lengthM":5891.0,"createdAt":1710462650000,)"
                                     R"("source":"rival","driver":"Rival Three","kind":"flying")");

// Of six laps, the player's 1, 2, 3 and 5 make lapCount 4. Only 2 and 5 are valid flying player
// laps, and the faster of them took 81500.
const std::string kSession1 =
    R"({"id":1,"game":"f1_24","track":"Monza","car":"Ferrari","sessionType":"Time Trial","startedAt":1710030600000,)"
    R"("updatedAt":1710031200000,"lapCount":4,"bestLapMs":81500})";
// Laps 7 and 8 are counted, the rival lap 9 is not; 7 is the only flying one of the two.
const std::string kSession2 =
    R"({"id":2,"game":"f1_24","track":null,"car":null,"sessionType":null,"startedAt":1710117000000,)"
    R"("updatedAt":1710117300000,"lapCount":2,"bestLapMs":90000})";
// Both laps are sprint runs, so the count is 0 and the best is null, although lap 10 is valid.
const std::string kSession3 =
    R"({"id":3,"game":"forza_horizon","track":"Horizon Sprint #abcd1234","car":"Audi R8","sessionType":null,)"
    R"("startedAt":1710203400000,"updatedAt":1710203800000,"lapCount":0,"bestLapMs":null})";
const std::string kSession4 =
    R"({"id":4,"game":"acc","track":"Spa","car":"Porsche 992","sessionType":"Practice","startedAt":1710289800000,)"
    R"("updatedAt":1710289800000,"lapCount":0,"bestLapMs":null})";
// Laps 12, 13 and 14 count; the best is lap 13 at 80500 against 81000 for lap 12, with the pit lap
// left out. The start is kT0 plus four days and ten hours.
const std::string kSession6 =
    R"({"id":6,"game":"f1_24","track":"Monza","car":"McLaren","sessionType":"Race","startedAt":1710412200000,)"
    R"("updatedAt":1710412600000,"lapCount":3,"bestLapMs":80500})";
// Its only lap is a rival's, which leaves the count at 0 and the best null.
const std::string kSession8 =
    R"({"id":8,"game":"f1_25","track":"Silverstone","car":null,"sessionType":"Time Trial","startedAt":1710462600000,)"
    R"("updatedAt":1710462700000,"lapCount":0,"bestLapMs":null})";

const std::string kEmptyTraceJson(test::kEmptyTrace);
// Spelled out rather than taken from kLap2Trace, so an edit of the fixture shows up as a
// difference here.
const std::string kLap2TraceJson =
    R"({"d":[0.0,0.25,12.35],"t":[0,16,33],"speed":[100.05,-0.04,250.0],"throttle":[0.0625,1.0,0.5],)"
    R"("brake":[0.0,0.1875,0.3125],"steer":[-0.0004,0.25,-1.0],"gear":[3,4,-1],"rpm":[7250.0,10500.5,0.1],)"
    R"("x":[-12.25,3.15,0.0],"z":[1.0,-0.05,100000.0]})";

// The text with the first occurrence of `from` replaced.
std::string replace_first(std::string text, std::string_view from, std::string_view to) {
  // Text without a match comes back unchanged, so callers rely on the written trace opening with a
  // d value of 0.0, which sample 0 gives.
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The answer member holds the JSON of a successful command and the bare error text of a refused
// one.
struct CommandCase {
  const char* name;
  const char* cmd;
  nlohmann::json args;
  bool ok;
  std::string answer;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// CommandCase. Without it a failure would print the object as raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class SessionCommandTable : public ::testing::TestWithParam<CommandCase> {};

// Each case gets its own freshly seeded harness, so cases cannot affect each other and may run in
// any order.
TEST_P(SessionCommandTable, AnswersExactly) {
  LocalDataHarness h;
  const CommandCase& c = GetParam();
  const CommandAnswer a = h.run(c.cmd, c.args);
  EXPECT_EQ(a.ok, c.ok) << a.text;
  EXPECT_EQ(a.text, c.answer);
}

// The record constants used here are defined earlier in the same file, so they are initialised
// before this registration. For Monza only laps 4 and 6 are reference laps: session 6 was driven
// there too, but has player laps only.
INSTANTIATE_TEST_SUITE_P(
    Fixture, SessionCommandTable,
    ::testing::Values(
        // Newest update first; only player laps that are not sprint runs are counted, and only
        // valid flying player laps give the best.
        CommandCase{"list_sessions", "list_sessions", nlohmann::json::object(), true,
                    "[" + kSession8 + "," + kSession6 + "," + kSession4 + "," + kSession3 + "," + kSession2 + "," +
                        kSession1 + "]"},
        // Laps in lap-number order, rival and ghost laps of one lap by id.
        CommandCase{"get_session",
                    "get_session",
                    {{"id", 1}},
                    true,
                    R"({"session":)" + kSession1 + R"(,"laps":[)" + kLap1 + "," + kLap2 + "," + kLap3 + "," + kLap4 +
                        "," + kLap5 + "," + kLap6 + "]}"},
        CommandCase{"get_session_sprint_runs_listed",
                    "get_session",
                    {{"id", 3}},
                    true,
                    R"({"session":)" + kSession3 + R"(,"laps":[)" + kLap10 + "," + kLap11 + "]}"},
        CommandCase{"get_session_without_laps",
                    "get_session",
                    {{"id", 4}},
                    true,
                    R"({"session":)" + kSession4 + R"(,"laps":[]})"},
        CommandCase{"get_session_unknown", "get_session", {{"id", 5}}, false, "Session 5 not found"},
        CommandCase{"get_session_negative", "get_session", {{"id", -9}}, false, "Session -9 not found"},
        CommandCase{"get_session_missing_id", "get_session", nlohmann::json::object(), false,
                    "invalid args `id` for command `get_session`: command get_session missing required key id"},
        CommandCase{"get_lap",
                    "get_lap",
                    {{"id", 2}},
                    true,
                    R"({"lap":)" + kLap2 + R"(,"game":"f1_24","track":"Monza","car":"Ferrari","setup":)" +
                        std::string(test::kSetupA) + R"(,"trace":)" + kLap2TraceJson + "}"},
        // A trace stored as garbage reads as ten empty arrays; the lap still loads.
        CommandCase{"get_lap_garbage_trace",
                    "get_lap",
                    {{"id", 3}},
                    true,
                    R"({"lap":)" + kLap3 + R"(,"game":"f1_24","track":"Monza","car":"Ferrari","setup":)" +
                        std::string(test::kSetupA) + R"(,"trace":)" + kEmptyTraceJson + "}"},
        CommandCase{"get_lap_without_setup_or_track",
                    "get_lap",
                    {{"id", 8}},
                    true,
                    R"({"lap":)" + kLap8 + R"(,"game":"f1_24","track":null,"car":null,"setup":null,"trace":)" +
                        kEmptyTraceJson + "}"},
        CommandCase{"get_lap_unknown", "get_lap", {{"id", 42}}, false, "Lap 42 not found"},
        CommandCase{"list_reference_laps",
                    "list_reference_laps",
                    {{"game", "f1_24"}, {"track", "Monza"}},
                    true,
                    "[" + kLap6 + "," + kLap4 + "]"},
        // Null and absent track both mean sessions without a track; player laps never appear.
        CommandCase{"list_reference_laps_null_track",
                    "list_reference_laps",
                    {{"game", "f1_24"}, {"track", nullptr}},
                    true,
                    "[" + kLap9 + "]"},
        CommandCase{
            "list_reference_laps_absent_track", "list_reference_laps", {{"game", "f1_24"}}, true, "[" + kLap9 + "]"},
        CommandCase{"list_reference_laps_other_game",
                    "list_reference_laps",
                    {{"game", "f1_25"}, {"track", "Silverstone"}},
                    true,
                    "[" + kLap15 + "]"},
        CommandCase{
            "list_reference_laps_none", "list_reference_laps", {{"game", "acc"}, {"track", "Spa"}}, true, "[]"}),
    test::NameMember());

// get_lap writes the trace that the full read gives for every stored text, whether it copies the text or reads and
// writes it: the texts the program writes, older hand-made forms, and texts that do not read at all.
// A lap of 400 samples as the recorder takes them.
LapTrace recorded_trace() {
  LapTrace recorded;
  for (int i = 0; i < 400; ++i) {
    const float f = static_cast<float>(i);
    // The last sample, i = 399, has the time 6384 ms and the distance 546.6 (399 * 1.37 = 546.63,
    // rounded to 0.1). The gear follows i % 9 - 1 and so runs from -1 to 7.
    recorded.push_sample({round_to_step(f * 1.37f, 0.1f), static_cast<std::uint32_t>(i * 16),
                          round_to_step(180.0f + 90.0f * std::sin(f * 0.05f), 0.1f),
                          round_to_step(std::fabs(std::sin(f * 0.03f)), 0.001f), round_to_step(f / 400.0f, 0.001f),
                          round_to_step(std::sin(f * 0.11f), 0.001f), static_cast<std::int8_t>(i % 9 - 1),
                          std::round(9000.0f + 2500.0f * std::cos(f * 0.07f)), round_to_step(-300.0f + f, 0.1f),
                          round_to_step(f * -0.7f, 0.1f)});
  }
  return recorded;
}

// Changes only the trace, so the other members of the lap's answer stay as seeded. The handle is
// released on return, before the command that reads the lap runs.
void store_trace(LocalDataHarness& h, std::int64_t lap_id, const std::string& text) {
  auto conn = h.db->lock();
  auto st = conn->conn().prepare("UPDATE laps SET trace = ?1 WHERE id = ?2");
  st.bind(1, text);
  st.bind(2, lap_id);
  st.run();
}

TEST(SessionCommands, GetLapAnswersEveryStoredTraceFormAsReadingAndWritingIt) {
  const std::string written = lap_trace_to_json(recorded_trace());
  // Differs from the written form in several ways at once: t stands before d, blanks follow the
  // separators, whole numbers lack .0, one exponent has a capital E, and a line break ends the
  // text. Reading and writing must settle all of them: -0 becomes 0.0 in steer and 0 in gear, and
  // 10500.50 becomes 10500.5.
  const std::string older_two_samples =
      R"({"t": [0, 16], "d": [0, 0.25], "speed": [100, -0.04], "throttle": [1, 0.5], "brake": [0, 0.1875],)"
      R"( "steer": [-0, 1E-7], "gear": [3, -0], "rpm": [7250, 10500.50], "x": [1e13, 3.15], "z": [1, -0.05]})"
      "\n";
  // A single null in one column makes the entire trace read as empty, not just that sample or
  // column. The array form is read by position, the first array being d and the last z.
  const struct {
    const char* name;
    std::string stored;
    std::string answered;  // the trace member of the answer; empty: as reading and writing `stored` gives it
  } cases[] = {
      {"written by this version", written, written},
      {"written empty trace", std::string(test::kEmptyTrace), std::string(test::kEmptyTrace)},
      {"older hand-made form", older_two_samples,
       R"({"d":[0.0,0.25],"t":[0,16],"speed":[100.0,-0.04],"throttle":[1.0,0.5],"brake":[0.0,0.1875],)"
       R"("steer":[0.0,1e-7],"gear":[3,0],"rpm":[7250.0,10500.5],"x":[1e+13,3.15],"z":[1.0,-0.05]})"},
      {"array form", "[[0.5],[1],[2.0],[0.1],[0.2],[0.3],[4],[5000.0],[6.0],[7.0]]",
       R"({"d":[0.5],"t":[1],"speed":[2.0],"throttle":[0.1],"brake":[0.2],"steer":[0.3],"gear":[4],)"
       R"("rpm":[5000.0],"x":[6.0],"z":[7.0]})"},
      {"written form with a trailing line break", written + "\n", written},
      {"not the shortest float text", replace_first(written, "\"d\":[0.0,", "\"d\":[0.00,"), written},
      {"a null element", replace_first(written, "\"d\":[0.0,", "\"d\":[null,"), std::string(test::kEmptyTrace)},
      {"exponent form",
       R"({"d":[1e+13],"t":[1],"speed":[1.5e-7],"throttle":[1.0],"brake":[1.0],"steer":[1.0],)"
       R"("gear":[1],"rpm":[1.0],"x":[1.0],"z":[1.0]})",
       ""},
  };
  LocalDataHarness h;
  for (const auto& c : cases) {
    store_trace(h, 2, c.stored);
    const std::string trace =
        c.answered.empty() ? lap_trace_to_json(lap_trace_or_empty(read_lap_trace(c.stored))) : c.answered;
    // Holds the spelled-out texts against a plain read and write, so a failure here points at the
    // trace functions and one below at the command.
    EXPECT_EQ(trace, lap_trace_to_json(lap_trace_or_empty(read_lap_trace(c.stored)))) << c.name;
    const CommandAnswer a = h.run("get_lap", {{"id", 2}});
    ASSERT_TRUE(a.ok) << c.name << ": " << a.text;
    EXPECT_EQ(a.text, R"({"lap":)" + kLap2 + R"(,"game":"f1_24","track":"Monza","car":"Ferrari","setup":)" +
                          std::string(test::kSetupA) + R"(,"trace":)" + trace + "}")
        << c.name;
  }
}

// The member texts of a trace object in the written form ("d":[...] and so on), in column order.
std::vector<std::string> member_texts(const std::string& trace) {
  // Starts after the opening brace, cuts up to and including the next ], then skips one character,
  // the comma or the final brace. In {"d":[0.0],"t":[1]} the first member is characters 1 to 9 and
  // the next starts at 11; after that one the position is 19, the length, and the loop ends. This
  // needs flat arrays, no blanks between members and nothing after the last brace.
  std::vector<std::string> members;
  std::size_t at = 1;
  while (at < trace.size()) {
    const std::size_t end = trace.find(']', at) + 1;
    members.push_back(trace.substr(at, end - at));
    at = end + 1;
  }
  return members;
}

// The answer's trace with only the members whose names are listed, as bytes of the full answer.
std::string trace_keeping(const std::string& full_trace, const nlohmann::json& names) {
  // Walks the members of the full trace, not the names, so the result is in column order and a
  // name listed twice appears once.
  std::string kept = "{";
  for (const std::string& member : member_texts(full_trace)) {
    const std::string name = member.substr(1, member.find('"', 1) - 1);
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    // The text is longer than the opening brace only once a member is in, so the first member gets
    // no comma; an empty list of names gives {}.
    if (kept.size() > 1) kept += ',';
    kept += member;
  }
  return kept + "}";
}

// Asked for some trace columns, get_lap answers the full answer with the other trace members left out, whether it
// cuts them out of the stored text or reads an older text and writes those columns.
TEST(SessionCommands, GetLapWithChannelsAnswersOnlyThoseTraceMembers) {
  const std::string written = lap_trace_to_json(recorded_trace());
  // Makes sure the first form is one that counts as written, so that the test really covers
  // cutting columns out of the stored text.
  ASSERT_TRUE(is_written_lap_trace(written));
  std::string spaced;  // the same trace with blanks after the separators: an older hand-made form
  // Adding a blank after each comma and colon is enough, since neither occurs inside a name or a
  // number of the trace.
  for (const char c : written) {
    spaced += c;
    if (c == ',' || c == ':') spaced += ' ';
  }
  std::string array_form = "[";  // the same columns as an array
  for (const std::string& member : member_texts(written)) {
    if (array_form.size() > 1) array_form += ',';
    array_form += member.substr(member.find('['));
  }
  array_form += "]";
  const std::vector<nlohmann::json> column_sets{
      nlohmann::json::array({"speed"}),
      nlohmann::json::array({"d", "t", "speed", "throttle", "brake"}),
      nlohmann::json::array({"brake", "speed", "d", "throttle", "t", "speed"}),
      nlohmann::json::array({"z", "gear", "t"}),
      nlohmann::json(kLapTraceMembers),
      nlohmann::json::array(),
  };
  LocalDataHarness h;
  for (const auto& [form, stored] : {std::pair{"written", written}, {"spaced", spaced}, {"array", array_form}}) {
    store_trace(h, 2, stored);
    const CommandAnswer full = h.run("get_lap", {{"id", 2}});
    ASSERT_TRUE(full.ok) << form << ": " << full.text;
    // The searched text is ten characters long and ends in a brace, so adding 9 lands on the brace
    // that opens the trace.
    const std::size_t trace_at = full.text.rfind(R"(,"trace":{)") + 9;
    // All three stored forms must give the same full answer; the last brace closes the answer
    // object.
    ASSERT_EQ(full.text.substr(trace_at), lap_trace_to_json(recorded_trace()) + "}") << form;
    const std::string head = full.text.substr(0, trace_at);
    const std::string full_trace = full.text.substr(trace_at, full.text.size() - trace_at - 1);
    // Null means the same as no channels at all and gives every column, whereas the empty list
    // below gives an empty trace object.
    EXPECT_EQ(h.run("get_lap", {{"id", 2}, {"channels", nullptr}}).text, full.text) << form;
    for (const auto& names : column_sets) {
      const CommandAnswer a = h.run("get_lap", {{"id", 2}, {"channels", names}});
      ASSERT_TRUE(a.ok) << form << " " << names << ": " << a.text;
      EXPECT_EQ(a.text, head + trace_keeping(full_trace, names) + "}") << form << " " << names;
    }
    EXPECT_EQ(h.run("get_lap", {{"id", 2}, {"channels", kLapTraceMembers}}).text, full.text) << form;
    EXPECT_EQ(h.run("get_lap", {{"id", 2}, {"channels", nlohmann::json::array()}}).text, head + "{}}") << form;
  }
}

// A trace that does not read, or the written empty trace, answers the named columns empty.
TEST(SessionCommands, GetLapWithChannelsOfAnEmptyTraceAnswersEmptyColumns) {
  // Lap 3 stores text that is not a trace and lap 8 the written empty trace; both must answer
  // alike.
  LocalDataHarness h;
  for (const std::int64_t id : {3, 8}) {
    const CommandAnswer full = h.run("get_lap", {{"id", id}});
    ASSERT_TRUE(full.ok) << full.text;
    ASSERT_TRUE(full.text.ends_with(R"(,"trace":)" + kEmptyTraceJson + "}")) << full.text;
    // Asked for as t, d, brake, but answered in column order with d first.
    const CommandAnswer a = h.run("get_lap", {{"id", id}, {"channels", {"t", "d", "brake"}}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, full.text.substr(0, full.text.size() - kEmptyTraceJson.size() - 1) +
                          R"({"d":[],"t":[],"brake":[]})" + "}")
        << id;
  }
}

// Refused before the lap is looked up: an unknown lap does not answer first, and the database is not touched.
TEST(SessionCommands, GetLapRefusesChannelsThatAreNotTraceColumnNames) {
  constexpr std::string_view kHead = "invalid args `channels` for command `get_lap`: ";
  constexpr std::string_view kColumns = "one of d, t, speed, throttle, brake, steer, gear, rpm, x, z";
  // Names are matched by case, so D is refused, and one bad element is enough even after a good d.
  // One-element lists use json::array because a single value in braces may be taken as the value
  // itself.
  const struct {
    nlohmann::json channels;
    std::string text;
  } cases[] = {
      {5, std::string(kHead) + "invalid type: integer `5`, expected an array of trace columns"},
      {"d", std::string(kHead) + "invalid type: string \"d\", expected an array of trace columns"},
      {nlohmann::json::object(), std::string(kHead) + "invalid type: object, expected an array of trace columns"},
      {{"d", 5}, std::string(kHead) + "invalid type: integer `5`, expected " + std::string(kColumns)},
      {{"d", "foo"}, std::string(kHead) + "invalid value: string \"foo\", expected " + std::string(kColumns)},
      {nlohmann::json::array({"D"}),
       std::string(kHead) + "invalid value: string \"D\", expected " + std::string(kColumns)},
      {nlohmann::json::array({nullptr}), std::string(kHead) + "invalid type: null, expected " + std::string(kColumns)},
  };
  LocalDataHarness h;
  // The poisoned pass comes second because nothing here lifts the poison again.
  for (const bool poisoned : {false, true}) {
    if (poisoned) h.db->poison();  // a body that reached the database would answer the poisoned text
    for (const auto& c : cases) {
      for (const std::int64_t id : {2, 42}) {
        const CommandAnswer a = h.run("get_lap", {{"id", id}, {"channels", c.channels}});
        EXPECT_FALSE(a.ok) << c.channels;
        EXPECT_EQ(a.text, c.text) << c.channels << " lap " << id << (poisoned ? " poisoned" : "");
      }
    }
  }
}

TEST(SessionCommands, EmptyDatabaseListsNothing) {
  LocalDataHarness h(/*seeded=*/false);
  EXPECT_EQ(h.run("list_sessions").text, "[]");
  EXPECT_EQ(h.run("list_reference_laps", {{"game", "f1_24"}}).text, "[]");
}

// Session 1 and its laps 1 and 2 are uploaded, but the one session record stands for all of it.
// Six of the 15 seeded laps belong to it, which leaves 9.
TEST(SessionCommands, DeletingAnUploadedSessionRecordsOneDeletionAndRemovesItsLaps) {
  LocalDataHarness h;
  h.take_wakes();
  const CommandAnswer a = h.run("delete_session", {{"id", 1}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "null");
  EXPECT_WAKES(h, 1);
  EXPECT_EQ(test::count_rows(*h.db, "SELECT COUNT(*) FROM sessions WHERE id = 1"), 0);
  EXPECT_EQ(test::count_rows(*h.db, "SELECT COUNT(*) FROM laps WHERE session_id = 1"), 0);
  // Only the session's record, none for its uploaded laps.
  EXPECT_EQ(test::count_rows(*h.db, "SELECT COUNT(*) FROM sync_deletions"), 1);
  EXPECT_EQ(test::count_rows(*h.db,
                             "SELECT COUNT(*) FROM sync_deletions WHERE uuid = 'sess-1' AND kind = 'session' "
                             "AND deleted_at > 0"),
            1);
  EXPECT_EQ(test::count_rows(*h.db, "SELECT COUNT(*) FROM laps"), 9);
}

// synced_at is NULL for session 2, so there is no upload to report as deleted. Laps 7, 8 and 9 go
// with it, and the wake-up is still sent.
TEST(SessionCommands, DeletingANeverUploadedSessionRecordsNothing) {
  LocalDataHarness h;
  h.take_wakes();
  ASSERT_TRUE(h.run("delete_session", {{"id", 2}}).ok);
  EXPECT_WAKES(h, 1);
  EXPECT_EQ(test::count_rows(*h.db, "SELECT COUNT(*) FROM sync_deletions"), 0);
  EXPECT_EQ(test::count_rows(*h.db, "SELECT COUNT(*) FROM laps WHERE session_id = 2"), 0);
  EXPECT_EQ(h.run("get_session", {{"id", 2}}).text, "Session 2 not found");
}

TEST(SessionCommands, DeletingAnUnknownSessionOrLapSucceedsAndStillWakes) {
  LocalDataHarness h;
  h.take_wakes();
  EXPECT_EQ(h.run("delete_session", {{"id", 5}}).text, "null");
  EXPECT_EQ(h.run("delete_lap", {{"id", 42}}).text, "null");
  EXPECT_WAKES(h, 2);
  EXPECT_EQ(test::count_rows(*h.db, "SELECT COUNT(*) FROM laps"), 15);
  EXPECT_EQ(test::count_rows(*h.db, "SELECT COUNT(*) FROM sync_deletions"), 0);
}

// Lap 2 is uploaded and leaves a record, lap 3 is not and leaves none. Session 1 then counts laps
// 1 and 5, which is the lapCount of 2.
TEST(SessionCommands, DeleteLapRecordsOnlyUploadedLaps) {
  LocalDataHarness h;
  h.take_wakes();
  ASSERT_TRUE(h.run("delete_lap", {{"id", 2}}).ok);
  ASSERT_TRUE(h.run("delete_lap", {{"id", 3}}).ok);
  EXPECT_WAKES(h, 2);
  EXPECT_EQ(test::count_rows(*h.db, "SELECT COUNT(*) FROM laps WHERE id IN (2, 3)"), 0);
  EXPECT_EQ(test::count_rows(*h.db, "SELECT COUNT(*) FROM sync_deletions"), 1);
  EXPECT_EQ(test::count_rows(*h.db, "SELECT COUNT(*) FROM sync_deletions WHERE uuid = 'lap-2' AND kind = 'lap'"), 1);
  // The session's figures follow: lap 5 is now its only valid flying lap.
  EXPECT_THAT(h.run("get_session", {{"id", 1}}).text, ::testing::HasSubstr(R"("lapCount":2,"bestLapMs":81500})"));
}

// RAISE(ABORT) undoes only the failing statement, so the deletion record written before it goes
// away only if the command rolls its transaction back. The checks for 0 records, 1 session and 6
// laps depend on that.
TEST(SessionCommands, AFailedSessionDeletionLeavesBothTablesAsTheyWere) {
  LocalDataHarness h;
  {
    auto conn = h.db->lock();
    ASSERT_TRUE(conn);
    // The delete fails after the deletion record was written inside the transaction.
    conn->conn().exec(
        "CREATE TRIGGER refuse_delete BEFORE DELETE ON sessions BEGIN SELECT RAISE(ABORT, 'refused here'); END;");
  }
  h.take_wakes();
  const CommandAnswer a = h.run("delete_session", {{"id", 1}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "refused here");
  EXPECT_WAKES(h, 0);
  EXPECT_EQ(test::count_rows(*h.db, "SELECT COUNT(*) FROM sync_deletions"), 0);
  EXPECT_EQ(test::count_rows(*h.db, "SELECT COUNT(*) FROM sessions WHERE id = 1"), 1);
  EXPECT_EQ(test::count_rows(*h.db, "SELECT COUNT(*) FROM laps WHERE session_id = 1"), 6);
  // The connection is usable afterwards: no transaction was left open.
  EXPECT_TRUE(h.run("list_sessions").ok);
  auto conn = h.db->lock();
  EXPECT_FALSE(conn->conn().in_transaction());
}

TEST(SessionCommands, SessionsUpdatedAtTheSameTimeAreListedByIdAscending) {
  LocalDataHarness h;
  {
    auto conn = h.db->lock();
    // The shared time is before kT0, so the three go behind sessions 4, 3 and 1, which stay in
    // order of newest update.
    conn->conn().exec("UPDATE sessions SET updated_at = 1710000000000 WHERE id IN (2, 6, 8)");
  }
  std::vector<std::int64_t> ids;
  for (const auto& s : nlohmann::json::parse(h.run("list_sessions").text)) ids.push_back(s["id"].get<std::int64_t>());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{4, 3, 1, 2, 6, 8}));
}

// SQLite keeps text that is no number in an ordinary integer column, so the wrong type shows only
// on reading. Index 5 counts from 0: id, game, track, car, session type, started_at. One bad row
// fails the whole list instead of being skipped.
TEST(SessionCommands, AColumnOfAnotherTypeFailsTheListWithTheDatabaseText) {
  LocalDataHarness h;
  {
    auto conn = h.db->lock();
    conn->conn().exec("UPDATE sessions SET started_at = 'yesterday' WHERE id = 2");
  }
  const CommandAnswer a = h.run("list_sessions");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Invalid column type Text at index: 5, name: started_at");
}

TEST(SessionCommands, APoisonedHandleAnswersItsText) {
  LocalDataHarness h;
  h.db->poison();
  h.take_wakes();
  // list_sessions gets an id it has no use for; its answer is still the text of the poisoned lock.
  for (const char* cmd : {"list_sessions", "get_session", "get_lap", "delete_session", "delete_lap"}) {
    const CommandAnswer a = h.run(cmd, {{"id", 1}});
    EXPECT_FALSE(a.ok) << cmd;
    EXPECT_EQ(a.text, "poisoned lock: another task failed inside") << cmd;
  }
  EXPECT_WAKES(h, 0);
}

TEST(SessionCommands, ArgumentsOfTheWrongKindAreRefusedBeforeTheBody) {
  LocalDataHarness h;
  h.db->poison();  // a body that ran would answer the poisoned text
  // The whole number 7.0 is refused as well as the text 7, since neither is a JSON integer.
  for (const auto& args : {nlohmann::json{{"id", 7.0}}, nlohmann::json{{"id", "7"}}}) {
    const CommandAnswer a = h.run("get_lap", args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text.rfind("invalid args `id` for command `get_lap`: ", 0), 0u) << a.text;
  }
  const CommandAnswer a = h.run("list_reference_laps", {{"game", "f1_24"}, {"track", 3}});
  EXPECT_EQ(a.text.rfind("invalid args `track` for command `list_reference_laps`: ", 0), 0u) << a.text;
}

}  // namespace
}  // namespace velomark
