// Horizon route naming: the built-in catalogue (its exact bytes and reading), matching a lap to a
// catalogue route, comparing two traces, naming from earlier laps, and the names sessions get.

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "horizon/horizon_scenario.h"
#include "recorder/horizon/horizon_routes.h"

namespace velomark::test {
namespace {

// ---- the built-in catalogue text --------------------------------------------------------------

std::uint64_t fnv1a64(std::string_view s) {
  // The 64-bit FNV-1a hash, starting from its offset basis. Each byte is mixed in by XOR before
  // the multiplication; the other way round would be FNV-1 and give another value.
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Read as unsigned, since a negative `char` would be sign-extended and flip the upper bits of
  // `h` as well.
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

TEST(RouteCatalogueText, IsTheExactBytes) {
  const std::string_view text = route_catalogue_text();
  EXPECT_EQ(text.size(), 11547u);
  // Size and hash together pin the text, so any edit of the catalogue needs both numbers renewed,
  // and the counts and positions checked below may move too.
  EXPECT_EQ(fnv1a64(text), 0x550f074eb0b85121ull);

  // CR LF line ends only, 83 lines, the last one ended too.
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t lf = text.find('\n', at);
    ASSERT_NE(lf, std::string_view::npos) << "unterminated last line";
    // An empty line would make `lf` equal to `at`. Stopping here also keeps `lf - 1` from wrapping
    // round when the text begins with a line feed.
    ASSERT_GT(lf, at);
    ASSERT_EQ(text[lf - 1], '\r') << "bare LF at " << lf;
    // Leaves out the CR as well as the LF: for "{\r\n" at 0, `lf` is 2 and the line is the single
    // character "{".
    const std::string_view line = text.substr(at, lf - 1 - at);
    ASSERT_EQ(line.find('\r'), std::string_view::npos) << "bare CR in line " << lines.size();
    lines.push_back(line);
    at = lf + 1;
  }
  // Four opening lines, 77 routes at indexes 4 to 80, and two closing lines.
  ASSERT_EQ(lines.size(), 83u);
  EXPECT_EQ(lines[0], "{");
  EXPECT_EQ(lines[1], "  \"version\": 1,");
  EXPECT_EQ(lines[2], "  \"game\": \"fh6\",");
  EXPECT_EQ(lines[3], "  \"routes\": [");
  EXPECT_EQ(lines[4],
            "    {\"key\": \"airfield-trail\", \"name\": \"Airfield Trail\", \"kind\": \"sprint\", \"start\": [852.5, "
            "-1256.7], \"length\": 5951.6, \"span\": [2382.2, 2073.9]},");
  EXPECT_EQ(lines[80],
            "    {\"key\": \"yahikoyama-cc\", \"name\": \"Yahikoyama CC\", \"kind\": \"sprint\", \"start\": [3825.6, "
            "-812.3], \"length\": 5951.9, \"span\": [1937.6, 2717.5]}");
  EXPECT_EQ(lines[81], "  ]");
  EXPECT_EQ(lines[82], "}");
  for (std::size_t i = 4; i < 81; ++i) {
    SCOPED_TRACE(lines[i]);
    // The whole line has to match, with every coordinate and length written to exactly one
    // decimal. The comma is optional here because the next check settles it.
    EXPECT_TRUE(std::regex_match(
        std::string(lines[i]),
        std::regex(R"re(    \{"key": "[a-z0-9-]+", "name": "[A-Za-z0-9 -]+", "kind": "(sprint|circuit)", )re"
                   R"re("start": \[-?\d+\.\d, -?\d+\.\d\], "length": \d+\.\d, "span": \[\d+\.\d, \d+\.\d\]\},?)re")));
    // Each route line ends in a comma but the last one, index 80, where a comma would make the
    // JSON invalid.
    EXPECT_EQ(lines[i].back() == ',', i < 80);
  }
}

TEST(RouteCatalogueText, ReadsAsVersionOneOfFh6With77Routes) {
  const auto cat = parse_route_catalogue(route_catalogue_text());
  ASSERT_TRUE(cat.ok()) << cat.error();
  EXPECT_EQ(cat->version, 1u);
  EXPECT_EQ(cat->game, "fh6");
  ASSERT_EQ(cat->routes.size(), 77u);
  std::size_t sprints = 0, circuits = 0;
  for (std::size_t i = 0; i < cat->routes.size(); ++i) {
    const HorizonRoute& r = cat->routes[i];
    sprints += r.kind == "sprint";
    circuits += r.kind == "circuit";
    if (i) {
      // Strictly ascending names rule out duplicates and keep the order fixed, which the lookups
      // by index further down rely on.
      EXPECT_LT(cat->routes[i - 1].name, r.name);
    }
  }
  EXPECT_EQ(sprints, 50u);
  EXPECT_EQ(circuits, 27u);
  const HorizonRoute& river = cat->routes[42];
  EXPECT_EQ(river.name, "River Descent");
  EXPECT_EQ(river.kind, "sprint");
  // Compared without tolerance: the reader has to arrive at the very float that the literal 192.3f
  // gives.
  EXPECT_EQ(river.start, (std::array<float, 2>{192.3f, 97.3f}));
  EXPECT_EQ(river.length, 5951.3f);
  EXPECT_EQ(river.span, (std::array<float, 2>{1427.9f, 2999.4f}));
  EXPECT_EQ(cat->routes[69].name, "The Goliath");
  EXPECT_EQ(cat->routes[69].span, (std::array<float, 2>{13762.8f, 17350.8f}));

  // The process-wide catalogue is that one, read once, also when first asked from many threads.
  std::vector<std::thread> threads;
  std::atomic<const RouteCatalogue*> seen[8] = {};
  // Each thread writes to its own slot, and the array outlives the threads because they are joined
  // before it is read.
  for (auto& s : seen) threads.emplace_back([&s] { s = route_catalogue(); });
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0].load(), nullptr);
  for (auto& s : seen) EXPECT_EQ(s.load(), seen[0].load());
  EXPECT_EQ(route_catalogue()->routes.size(), 77u);
  EXPECT_EQ(route_catalogue()->routes[0].name, "Airfield Trail");
}

TEST(RouteCatalogueText, ReaderRules) {
  // Has no "key" member although the built-in routes do: the reader doesn't require one.
  const std::string route = R"({"name": "A", "kind": "sprint", "start": [1, 2], "length": 3, "span": [4, 5]})";
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"version": 1, "game": "fh6", "routes": [)" + route + "]}", true},
      {" \r\n\t{\"routes\": [], \"game\": \"x\", \"version\": 4294967295, \"extra\": {\"a\": [1]}}\r\n ", true},
      {R"({"version": 1, "game": "fh6", "routes": [{"key": "a", "name": "A", "kind": "sprint", "start": [1, 2], "length": 3, "span": [4, 5], "more": null}]})",
       true},
      {R"({"version": 1, "game": "fh6", "routes": []} x)", false},
      {R"({"version": 1, "game": "fh6"})", false},
      {R"({"version": 1, "routes": []})", false},
      {R"({"version": 1, "version": 1, "game": "fh6", "routes": []})", false},
      {R"({"version": 1, "game": "fh6", "routes": [{"name": "A", "name": "B", "kind": "sprint", "start": [1, 2], "length": 3, "span": [4, 5]}]})",
       false},
      {R"({"version": -1, "game": "fh6", "routes": []})", false},
      {R"({"version": 1.0, "game": "fh6", "routes": []})", false},
      {R"({"version": 4294967296, "game": "fh6", "routes": []})", false},
      {R"({"version": "1", "game": "fh6", "routes": []})", false},
      {R"({"version": 1, "game": 6, "routes": []})", false},
      {R"({"version": 1, "game": "fh6", "routes": {}})", false},
      {R"({"version": 1, "game": "fh6", "routes": [{"name": "A", "kind": "sprint", "start": [1, 2, 3], "length": 3, "span": [4, 5]}]})",
       false},
      {R"({"version": 1, "game": "fh6", "routes": [{"name": "A", "kind": "sprint", "start": [1, 2], "length": "3", "span": [4, 5]}]})",
       false},
      {R"({"version": 1, "game": "fh6", "routes": [{"name": "A", "start": [1, 2], "length": 3, "span": [4, 5]}]})",
       false},
      {R"([1, "fh6", []])", false},
      {"", false},
  };
  // Whitespace around the object and unknown members are accepted, even with null or nested
  // values. Text after the object, a missing member, a repeated known member or a wrong type fails
  // the whole read. The version has to be a whole number that fits 32 unsigned bits: 4294967295
  // passes, while 4294967296, -1 and 1.0 don't.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = parse_route_catalogue(c.text);
    EXPECT_EQ(read.ok(), c.ok) << (read.ok() ? "" : read.error());
  }
}

// ---- matching a lap to a catalogue route ------------------------------------------------------

// A lap starting at (x0, z0) whose extent is X by Z and whose length is L.
LapTrace shaped(float x0, float z0, float x, float z, float l) {
  // Four corners of a U are enough to set the extent exactly. The length is carried by `d` alone:
  // for 500 by 200 and 3000 m the corners are only 500 + 200 + 500 = 1200 m apart, so a match
  // shows that the length is not worked out from the positions.
  LapTrace t;
  t.push_sample({0, 0, 100, 1, 0, 0, 4, 7000, x0, z0});
  t.push_sample({l / 3, 1000, 100, 1, 0, 0, 4, 7000, x0 + x, z0});
  t.push_sample({2 * l / 3, 2000, 100, 1, 0, 0, 4, 7000, x0 + x, z0 + z});
  t.push_sample({l, 3000, 100, 1, 0, 0, 4, 7000, x0, z0 + z});
  return t;
}

HorizonRoute route(std::string name, std::string kind, float x, float z, float length, float w, float h) {
  return HorizonRoute{std::move(name), std::move(kind), {x, z}, length, {w, h}};
}

TEST(MatchRouteCatalogue, StartLengthAndExtentMustFit) {
  RouteCatalogue cat{1, "fh6", {route("Bay Sprint", "sprint", 1000, 2000, 3000, 500, 200)}};
  const struct {
    const char* what;
    LapTrace trace;
    bool sprint;
    bool named;
  } cases[] = {
      {"exact", shaped(1000, 2000, 500, 200, 3000), true, true},
      {"start 119 m away", shaped(1119, 2000, 500, 200, 3000), true, true},
      {"start 121 m away", shaped(1000, 2121, 500, 200, 3000), true, false},
      {"2 % longer", shaped(1000, 2000, 500, 200, 3060), true, true},
      {"2.1 % shorter", shaped(1000, 2000, 500, 200, 2937), true, false},
      {"width 500 within 30 m", shaped(1000, 2000, 529.9f, 200, 3000), true, true},
      {"width 500 off by 31 m", shaped(1000, 2000, 469, 200, 3000), true, false},
      {"height 200 within 20 m", shaped(1000, 2000, 500, 219.9f, 3000), true, true},
      {"height 200 off by 21 m", shaped(1000, 2000, 500, 221, 3000), true, false},
      {"a circuit is not a sprint", shaped(1000, 2000, 500, 200, 3000), false, false},
  };
  // The start may lie about 120 m off and the length 2 %, here 60 m, so 3060 m still fits and 2937
  // m doesn't. The allowance for the extent depends on the side: about 30 m on the 500 m width but
  // 20 m on the 200 m height.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto name = match_route_catalogue(cat, c.sprint, c.trace);
    EXPECT_EQ(name.has_value(), c.named);
    if (name) {
      EXPECT_EQ(*name, "Bay Sprint");
    }
  }
}

TEST(MatchRouteCatalogue, LargeSpansAllowAtMost70Metres) {
  RouteCatalogue cat{1, "fh6", {route("Ring", "circuit", 0, 0, 9000, 2000, 150)}};
  // On a 2000 m side the allowance stops at 70 m, so 2069.9 fits and 2071 doesn't. The 150 m side
  // still gets 20 m, as the 200 m side did above.
  EXPECT_EQ(match_route_catalogue(cat, false, shaped(0, 0, 2069.9f, 150, 9000)), "Ring");
  EXPECT_FALSE(match_route_catalogue(cat, false, shaped(0, 0, 2071, 150, 9000)));
  EXPECT_EQ(match_route_catalogue(cat, false, shaped(0, 0, 2000, 169.9f, 9000)), "Ring");
  EXPECT_FALSE(match_route_catalogue(cat, false, shaped(0, 0, 2000, 171, 9000)));
}

TEST(MatchRouteCatalogue, SeveralFittingRoutesOrBadTracesGiveNoName) {
  RouteCatalogue cat{
      1,
      "fh6",
      {route("First", "circuit", 0, 0, 3000, 500, 200), route("Sprint Twin", "sprint", 0, 0, 3000, 500, 200),
       route("Other", "circuit", 5000, 0, 3000, 500, 200)}};
  // "Sprint Twin" has the same shape but is ruled out by its kind, and "Other" by its start almost
  // 5 km away, so one route is left.
  EXPECT_EQ(match_route_catalogue(cat, false, shaped(10, 0, 500, 200, 3000)), "First");
  EXPECT_EQ(match_route_catalogue(cat, true, shaped(10, 0, 500, 200, 3000)), "Sprint Twin");
  // Starts 40 m from the trace and is 10 m longer, 10 m wider and 5 m higher, all within the
  // limits. With two circuits fitting, no name is given, even though "First" is the closer one.
  cat.routes.push_back(route("Second", "circuit", 50, 0, 3010, 510, 205));
  EXPECT_FALSE(match_route_catalogue(cat, false, shaped(10, 0, 500, 200, 3000)));

  // The trace would match this single route, so each refusal below comes from the damaged position
  // and not from a poor fit.
  RouteCatalogue one{1, "fh6", {route("First", "circuit", 0, 0, 3000, 500, 200)}};
  LapTrace bad = shaped(10, 0, 500, 200, 3000);
  bad.x[2] = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(match_route_catalogue(one, false, bad));
  bad = shaped(10, 0, 500, 200, 3000);
  bad.z[1] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(match_route_catalogue(one, false, bad));
  EXPECT_FALSE(match_route_catalogue(one, false, LapTrace{}));
  EXPECT_FALSE(match_route_catalogue(RouteCatalogue{1, "fh6", {}}, false, shaped(10, 0, 500, 200, 3000)));
}

TEST(MatchRouteCatalogue, BuiltInRoutesAreFound) {
  const RouteCatalogue* cat = route_catalogue();
  // Has to stop the test, because the pointer is dereferenced right after.
  ASSERT_NE(cat, nullptr);
  // Airfield Trail: start (852.5, -1256.7), 5951.6 m, spans 2382.2 by 2073.9.
  EXPECT_EQ(match_route_catalogue(*cat, true, shaped(860, -1250, 2382.2f, 2073.9f, 5951.6f)), "Airfield Trail");
  EXPECT_FALSE(match_route_catalogue(*cat, false, shaped(860, -1250, 2382.2f, 2073.9f, 5951.6f)));
  // Daikoku Circuit: start (-15.8, -6024.8), 5948.3 m, spans 911.0 by 767.5.
  EXPECT_EQ(match_route_catalogue(*cat, false, shaped(-15.8f, -6024.8f, 911, 767.5f, 5948.3f)), "Daikoku Circuit");
}

// ---- comparing two traces ---------------------------------------------------------------------

// A straight run along x from (1000, z) over `length` metres, a sample every `step` metres.
LapTrace straight(float length, float z = 500.0f, float step = 10.0f) {
  LapTrace t;
  // The extra centimetre keeps the last sample when adding up float steps lands slightly above
  // `length`. For 2000 m in steps of 10 that makes 201 samples, from 0 to 2000.
  for (float d = 0; d <= length + 0.01f; d += step)
    t.push_sample({d, static_cast<std::uint32_t>(d * 40), 90, 1, 0, 0, 4, 7000, 1000 + d, z});
  return t;
}

TEST(CompareRouteTraces, ScoresTheMeanDistanceBetweenPairedPoints) {
  const LapTrace a = straight(2000);
  EXPECT_EQ(compare_route_traces(a, a), 0.0f);
  // The lines run parallel, so each pair of points is 10 m apart and the mean is exactly 10.
  EXPECT_EQ(compare_route_traces(a, straight(2000, 510)), 10.0f);
  EXPECT_EQ(compare_route_traces(a, straight(2000, 540)), 40.0f);
  EXPECT_FALSE(compare_route_traces(a, straight(2000, 540.5f)));  // the ends lie more than 40 m apart

  // Sampled at the same fractions of each length: a 4 % longer trace of the same shape scores 0.
  LapTrace longer = a;
  // Only the distances are stretched; the positions stay. A given fraction of the length therefore
  // still falls on the same point of both traces.
  for (float& d : longer.d) d *= 1.04f;
  const auto same = compare_route_traces(a, longer);
  ASSERT_TRUE(same);
  EXPECT_NEAR(*same, 0.0f, 0.01f);
  // Takes the factor from 1.04 to 1.01 * 1.055, about 1.066, so the trace is now some 2131 m
  // against 2000.
  for (float& d : longer.d) d *= 1.01f / 1.04f * 1.055f;
  EXPECT_FALSE(compare_route_traces(a, longer));  // more than 5 % apart

  // Between the ends up to 65 m are allowed.
  LapTrace bent = a;
  // Moves only the samples from 900 to 1100 m, 64 m sideways. The ends stay in place, so their
  // tighter 40 m limit doesn't come into play.
  for (std::size_t i = 0; i < bent.z.size(); ++i)
    if (bent.d[i] >= 900 && bent.d[i] <= 1100) bent.z[i] += 64;
  EXPECT_TRUE(compare_route_traces(a, bent));
  // Adds to the bend already there: 64 + 2 = 66 m, just over what is allowed between the ends.
  for (std::size_t i = 0; i < bent.z.size(); ++i)
    if (bent.d[i] >= 900 && bent.d[i] <= 1100) bent.z[i] += 2;
  EXPECT_FALSE(compare_route_traces(a, bent));

  // With a sample every 10 m this trace ends at 90 m, not 99. That is too short to compare, while
  // 100 m on the next line is enough.
  EXPECT_FALSE(compare_route_traces(straight(99), straight(99)));
  EXPECT_TRUE(compare_route_traces(straight(100), straight(100)));
  EXPECT_FALSE(compare_route_traces(a, LapTrace{}));
  LapTrace noPositions = a;
  noPositions.x.clear();
  EXPECT_FALSE(compare_route_traces(a, noPositions));
  LapTrace nan = a;
  nan.x[50] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(compare_route_traces(a, nan));
}

// ---- naming from earlier laps -----------------------------------------------------------------

class EarlierLaps : public RecorderScenario {
 public:
  // Stores one lap in a session of its own, so several calls with the same track give that track
  // several sessions. `text` replaces the stored trace only; the length column still comes from
  // `trace`.
  std::int64_t insert_lap(const std::string& track, const LapTrace& trace, const std::string& kind = "flying",
                          const std::string& source = "player", const std::string& game = "forza_horizon",
                          std::optional<std::string> text = std::nullopt) {
    auto g = db_->lock();
    auto s = g->conn().prepare(
        "INSERT INTO sessions (game, session_key, track, started_at, updated_at, uuid) "
        "VALUES (?1, ?2, ?3, 1, 1, lower(hex(randomblob(16))))");
    s.bind(1, game);
    // The running number gives each session a key of its own, also when game and track repeat.
    s.bind(2, game + ":" + std::to_string(++sessions_));
    s.bind(3, track);
    s.run();
    const std::int64_t session = g->conn().last_insert_rowid();
    auto l = g->conn().prepare(
        "INSERT INTO laps (session_id, lap_number, lap_time_ms, valid, top_speed_kph, length_m, created_at, trace, "
        "source, kind, uuid) VALUES (?1, 1, 60000, 1, 200, ?2, 1, ?3, ?4, ?5, lower(hex(randomblob(16))))");
    l.bind(1, session);
    l.bind(2, trace.d.empty() ? 0.0 : static_cast<double>(trace.d.back()));
    l.bind(3, text ? *text : lap_trace_to_json(trace));
    l.bind(4, source);
    l.bind(5, kind);
    l.run();
    return session;
  }

 protected:
  std::optional<std::string> name(bool sprint, const LapTrace& trace) {
    auto g = db_->lock();
    // The guard `g` has to live until the search has returned, since the search works on the
    // connection it guards.
    return match_earlier_laps(g->conn(), sprint, trace);
  }
  int sessions_ = 0;
};

TEST_F(EarlierLaps, TheClosestTrackNamesTheLapWhenItIsClearlyBest) {
  const LapTrace lap = straight(2000);
  EXPECT_FALSE(name(false, lap));
  insert_lap("Harbour Loop", straight(2000, 510));
  // The score is 10 m, and with no other track to compare it with, that is good enough.
  EXPECT_EQ(name(false, lap), "Harbour Loop");
  // Another track 17.5 m away: less than 8 m worse, no name.
  insert_lap("Harbour Loop Reverse", straight(2000, 517.5f));
  EXPECT_FALSE(name(false, lap));
  exec("DELETE FROM sessions WHERE track = 'Harbour Loop Reverse'");
  // 18 m away: 8 m worse, the best keeps its name.
  insert_lap("Harbour Loop Reverse", straight(2000, 518));
  // The lead has to be at least 8 m: 18 - 10 is just enough, 17.5 - 10 was not.
  EXPECT_EQ(name(false, lap), "Harbour Loop");
  // Scores above 28 m are no candidates at all.
  exec("DELETE FROM sessions");
  insert_lap("Far", straight(2000, 528.5f));
  // Even a lone track gets no say at 28.5 m, so a lap isn't named after a road that merely runs
  // nearby.
  EXPECT_FALSE(name(false, lap));
}

TEST_F(EarlierLaps, OnlyEarliestComparablePlayerLapsOfTheSameKindAreCandidates) {
  const LapTrace lap = straight(2000);
  const struct {
    const char* what;
    std::function<void(EarlierLaps&)> store;
    bool named;
  } cases[] = {
      {"flying lap", [](EarlierLaps& t) { t.insert_lap("T", straight(2000, 505)); }, true},
      {"estimated lap", [](EarlierLaps& t) { t.insert_lap("T", straight(2000, 505), "estimated"); }, false},
      {"sprint lap for a circuit", [](EarlierLaps& t) { t.insert_lap("T", straight(2000, 505), "sprint"); }, false},
      {"rival lap", [](EarlierLaps& t) { t.insert_lap("T", straight(2000, 505), "flying", "rival"); }, false},
      {"another game", [](EarlierLaps& t) { t.insert_lap("T", straight(2000, 505), "flying", "player", "acc"); },
       false},
      {"5.5 % longer", [](EarlierLaps& t) { t.insert_lap("T", straight(2110, 505)); }, false},
      {"7 % longer", [](EarlierLaps& t) { t.insert_lap("T", straight(2140, 505)); }, false},
      {"unreadable trace beside a good one",
       [](EarlierLaps& t) {
         // The text breaks off in the middle of an array, but the length column still says 2000 m.
         // A trace that can't be read is passed over and doesn't end the search.
         t.insert_lap("Broken", straight(2000, 505), "flying", "player", "forza_horizon", "{\"d\":[1,2");
         t.insert_lap("T", straight(2000, 505));
       },
       true},
      {"earliest lap of the track is another path",
       [](EarlierLaps& t) {
         // The first comparable lap speaks for its track. It lies 400 m away, so "T" is out,
         // although its later lap is only 5 m off.
         t.insert_lap("T", straight(2000, 900));
         t.insert_lap("T", straight(2000, 505));
       },
       false},
      {"earliest lap of the track is estimated",
       [](EarlierLaps& t) {
         // Estimated laps are left out before the earliest one is picked, so the flying lap stored
         // after it speaks for "T".
         t.insert_lap("T", straight(2000, 900), "estimated");
         t.insert_lap("T", straight(2000, 505));
       },
       true},
      {"earliest lap of the track is of another length",
       [](EarlierLaps& t) {
         // The same holds for length: a 3000 m lap can't be compared with a 2000 m one, so the
         // next lap takes its place.
         t.insert_lap("T", straight(3000, 900));
         t.insert_lap("T", straight(2000, 505));
       },
       true},
      {"stored as an array with spaces",
       [](EarlierLaps& t) {
         const LapTrace s = straight(2000, 505);
         std::string text = lap_trace_to_json(s);
         const auto object = nlohmann::json::parse(text);
         nlohmann::json arr = nlohmann::json::array();
         // The array form has no names, so the columns have to go in the order of
         // `kLapTraceMembers`. `dump(1)` then spreads them over indented lines, which the reader
         // has to cope with.
         for (auto m : kLapTraceMembers) arr.push_back(object[std::string(m)]);
         t.insert_lap("T", s, "flying", "player", "forza_horizon", arr.dump(1));
       },
       true},
      {"stored with unknown members holding brackets and strings",
       [](EarlierLaps& t) {
         const LapTrace s = straight(2000, 505);
         std::string text = lap_trace_to_json(s);
         // Goes in right after the opening brace. The string "]x" and the inner "y" and "x" are
         // there to mislead a reader that only counts brackets or takes the first "x" it meets for
         // the column.
         text.insert(1, R"("note":[1,[2,3],"]x",{"y":[4]}],"more":{"x":[9999]},)");
         const auto x = text.find("\"x\":[");
         text.insert(x, R"("tail":[7,[8],9],)");
         t.insert_lap("T", s, "flying", "player", "forza_horizon", text);
       },
       true},
      {"stored with members in another order",
       [](EarlierLaps& t) {
         const LapTrace s = straight(2000, 505);
         const auto object = nlohmann::json::parse(lap_trace_to_json(s));
         std::string text = "{";
         // The columns come in reverse, with spaces around the colon, so they have to be found by
         // name and not by place.
         for (auto m : {"z", "x", "rpm", "gear", "steer", "brake", "throttle", "speed", "t", "d"}) {
           // A length above 1 means a member already follows the brace, so the comma goes before
           // each member but the first.
           if (text.size() > 1) text += ",";
           text += '"';
           text += m;
           text += "\" : ";
           text += object[m].dump();
         }
         t.insert_lap("T", s, "flying", "player", "forza_horizon", text + "}");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Laps left from the previous case would join the search and could name the lap, or spoil a
    // clear lead.
    exec("DELETE FROM sessions");
    c.store(*this);
    EXPECT_EQ(name(false, lap).has_value(), c.named);
  }
  exec("DELETE FROM sessions");
  insert_lap("S", straight(2000, 505), "sprint");
  // Kinds are kept apart both ways: a stored sprint names a sprint but not a circuit lap over the
  // same path.
  EXPECT_EQ(name(true, lap), "S");
  EXPECT_FALSE(name(false, lap));
}

TEST_F(EarlierLaps, ShortLapsNeverName) {
  // A sample every metre gives 91 of them, so it is the 90 m length that rules the lap out and not
  // a lack of samples.
  insert_lap("Tiny", straight(90, 500, 1));
  EXPECT_FALSE(name(false, straight(90, 500, 1)));
}

TEST_F(EarlierLaps, QueryFailureGivesNoName) {
  insert_lap("T", straight(2000, 505));
  // Makes the search's SQL fail on a missing column. Both functions have to answer with no name,
  // so that a failed lookup doesn't cost the lap.
  exec("ALTER TABLE sessions RENAME COLUMN track TO circuit");
  EXPECT_FALSE(name(false, straight(2000)));
  EXPECT_FALSE(identify_horizon_route(db_->lock()->conn(), "flying", straight(2000)));
}

// ---- the names Horizon sessions get ------------------------------------------------------------

class HorizonNaming : public HorizonScenario {
 protected:
  void circuit_event(const std::string& uid, float radius_offset) {
    base_.sessionUid = uid;
    radius_offset_ = radius_offset;
    feed(roam(1000));
    circuit_lap(1, 40000);
    feed(next_lap(2, 40000));
    // Lap 2 has only just begun when the event ends, so it is dropped and each event leaves one
    // saved lap.
    feed(roam(900000));
  }
};

TEST_F(HorizonNaming, SprintAlongACatalogueRouteTakesItsName) {
  // Airfield Trail: 2382.2 m east, 2073.9 m north, then back west for the rest of 5951.6 m.
  const float x0 = 852.5f + 30.0f, z0 = -1256.7f - 20.0f;
  // The third leg is what remains of the length, 1495.5 m. It is shorter than the first, so going
  // back west never passes the start and the extent stays 2382.2 by 2073.9.
  const float legs[] = {2382.2f, 2073.9f, 5951.6f - 2382.2f - 2073.9f};
  int i = 0;
  for (float d = 0; d <= 5951.6f; d += 9.9f, ++i) {
    // 40 ms for each metre is 25 m/s, which puts the end of the run near 238 s.
    TelemetryFrame f = hz(1, d, static_cast<std::uint32_t>(d * 40));
    if (d <= legs[0]) {
      f.position = {x0 + d, 0, z0};
    } else if (d <= legs[0] + legs[1]) {
      f.position = {x0 + legs[0], 0, z0 + (d - legs[0])};
    } else {
      f.position = {x0 + legs[0] - (d - legs[0] - legs[1]), 0, z0 + legs[1]};
    }
    feed(f);
  }
  const auto answer = feed(roam(900000));
  ASSERT_EQ(answer.size(), 1u) << ::testing::PrintToString(messages());
  const auto sessions = session_rows();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].track, "Airfield Trail");
  EXPECT_EQ(sessions[0].sessionType, "Point-to-point");
}

TEST_F(HorizonNaming, LaterEventsOnTheSamePathTakeTheEarlierName) {
  circuit_event("3109-2", 0.0f);
  circuit_event("3109-3", 6.0f);   // the same circuit, driven 6 m wider
  // Driving 6 m wider stays well below the 28 m a candidate may score; 60 m is beyond it, so this
  // event gets a name of its own.
  circuit_event("3109-4", 60.0f);  // another circuit
  const auto sessions = session_rows();
  ASSERT_EQ(sessions.size(), 3u);
  const std::string first = "Horizon Circuit #" + uuid_head(sessions[0].id);
  EXPECT_EQ(sessions[0].track, first);
  // The name is taken over whole, with the first session's uuid part in it. That part therefore
  // doesn't always belong to the session that shows it.
  EXPECT_EQ(sessions[1].track, first);
  EXPECT_EQ(sessions[2].track, "Horizon Circuit #" + uuid_head(sessions[2].id));
  EXPECT_NE(sessions[2].track, first);
  EXPECT_TRUE(std::regex_match(*sessions[2].track, std::regex("Horizon Circuit #[0-9a-f]{8}")));
  EXPECT_EQ(messages(), (Strings{"New forza_horizon session", "Lap 1 saved: 0:40.000", "New forza_horizon session",
                                 "Lap 1 saved: 0:40.000", "New forza_horizon session", "Lap 1 saved: 0:40.000"}));
}

}  // namespace
}  // namespace velomark::test
