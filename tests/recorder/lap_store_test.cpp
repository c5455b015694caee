/*
 * Checks how finished laps are stored in SQLite, read back and deleted, against a database file in
 * a temporary directory. Saving goes through save_lap, which takes the lock itself, makes or
 * updates the session row, and leaves that row's id in the RecorderSession for the laps that
 * follow. The tests then look at the rows with plain SQL and compare them with the record that was
 * answered and with load_lap_detail. Triggers make single statements fail, to show what is rolled
 * back and what stays. Since the fixture's own SQL holds the same lock, it has to be released
 * before each save.
 */
#include "recorder/lap_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <regex>
#include <stdexcept>

#include "common/time.h"
#include "db/database.h"
#include "recorder/car_setup.h"
#include "support/temp_dir.h"
#include "telemetry/frame_json.h"

namespace velomark {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Keeps one database, one recorder session and at most one lock guard per test. session_ is handed
// to each save and changed by it, so consecutive saves land in the same session unless a test
// replaces it.
class LapStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = open_database(dir_.file("velomark.sqlite"));
    ASSERT_TRUE(conn.ok()) << conn.error();
    db_ = std::make_shared<DbHandle>(std::move(conn).value());
  }

  // The guard is kept in the fixture so that the returned connection stays locked after the call.
  // The previous guard is dropped first, so the fixture does not ask for a lock it still holds.
  // The reference is good until the next conn() or release().
  Connection& conn() {
    guard_.reset();
    auto g = db_->lock();
    EXPECT_TRUE(g.ok());
    guard_ = std::make_unique<DbHandle::Guard>(std::move(g).value());
    return guard_->conn();
  }
  void release() { guard_.reset(); }

  std::int64_t count(const std::string& sql) {
    auto st = conn().prepare(sql);
    EXPECT_TRUE(st.step());
    const auto n = st.column_int64(0);
    return n;
  }
  // Shows SQL NULL as "<null>", so that it cannot be mistaken for an empty text.
  std::string text(const std::string& sql) {
    auto st = conn().prepare(sql);
    EXPECT_TRUE(st.step()) << sql;
    return st.is_null(0) ? "<null>" : st.column_text(0);
  }
  void exec(const std::string& sql) { conn().exec(sql); }
  // The store's reads and deletes on a held connection throw DbError; these give its text as a value.
  Result<std::optional<LapDetail>> load_detail(std::int64_t id) {
    try {
      return load_lap_detail(conn(), id);
    } catch (const DbError& e) {
      return Error{e.what()};
    }
  }
  Result<void> delete_lap(std::int64_t id) {
    try {
      delete_lap_with_tombstone(conn(), id);
      return {};
    } catch (const DbError& e) {
      return Error{e.what()};
    }
  }

  Result<LapRecord> save(const CompletedLap& lap, const TelemetryFrame& frame,
                         const HorizonRouteIdentifier& identify = {}) {
    // save_lap locks the handle itself, so a guard left over from an earlier conn() has to go
    // first.
    release();
    return save_lap(*db_, session_, frame, lap, identify);
  }

  static TelemetryFrame frame(GameId game = GameId::F1_25) {
    TelemetryFrame f;
    f.game = game;
    f.sessionUid = "abc";
    f.track = "Monza";
    f.car = "Ferrari";
    f.sessionType = "Race";
    return f;
  }

  // A lap with all optional values set. The sectors add up to the lap time (27000 + 28000 + 26234
  // = 81234), and the 60 samples lie 95.5 m apart, so the last one is at 59 * 95.5 = 5634.5 m.
  static CompletedLap lap(std::uint32_t number = 1) {
    CompletedLap l;
    l.lapNumber = number;
    l.lapTimeMs = 81234;
    l.sector1Ms = 27000;
    l.sector2Ms = 28000;
    l.sector3Ms = 26234;
    l.valid = true;
    l.topSpeedKph = 312.48f;
    l.kind = "flying";
    l.source = "player";
    l.tyreCompound = "Soft";
    l.tyreAge = 3;
    l.fuelStart = 10.5f;
    l.fuelEnd = 8.25f;
    // These wear values, like the fuel ones above, are exact in float and in double, so the tests
    // can compare them without a tolerance.
    l.tyreWear = std::array<float, 4>{12.5f, 13.0f, 11.25f, 12.0f};
    for (int i = 0; i < 60; ++i) {
      const float f = static_cast<float>(i);
      l.trace.push_sample({f * 95.5f, static_cast<std::uint32_t>(i) * 1350u, 200.0f + f, 1.0f, 0.0f, 0.01f * f, 6,
                           10000.0f + f, f, -f});
    }
    return l;
  }

  // Members are destroyed in reverse order: the guard lets go before the database handle goes, and
  // the handle goes before the directory that holds its file.
  test::TempDir dir_;
  DbHandlePtr db_;
  std::unique_ptr<DbHandle::Guard> guard_;
  // No row id yet: the first successful save makes the session row and fills it in.
  std::optional<RecorderSession> session_ = RecorderSession{"f1_25:abc", std::nullopt};
};

TEST_F(LapStoreTest, FirstSaveCreatesTheSessionRowSecondAddsNone) {
  const std::uint64_t before = now_unix_ms();
  auto first = save(lap(1), frame());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(session_->rowId.has_value());
  // The save wrote the new row's id into the session, which is how the second lap finds the same
  // row.
  EXPECT_EQ(first->sessionId, *session_->rowId);

  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
  auto st = conn().prepare(
      "SELECT game, session_key, track, car, session_type, started_at, updated_at, uuid, synced_at FROM sessions");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.column_text(0), "f1_25");
  EXPECT_EQ(st.column_text(1), "f1_25:abc");
  EXPECT_EQ(st.column_text(2), "Monza");
  EXPECT_EQ(st.column_text(3), "Ferrari");
  EXPECT_EQ(st.column_text(4), "Race");
  // A new row gets one time for both columns; only later saves move updated_at.
  EXPECT_EQ(st.column_int64(5), st.column_int64(6));
  EXPECT_GE(st.column_int64(5), static_cast<std::int64_t>(before));
  EXPECT_TRUE(std::regex_match(st.column_text(7), std::regex("[0-9a-f]{32}"))) << st.column_text(7);
  EXPECT_TRUE(st.is_null(8));
  const std::int64_t started = st.column_int64(5);
  // Replaces the SELECT on sessions, which was stepped only once, so that it does not stay open
  // while the next lap is saved.
  st = conn().prepare("SELECT 1");

  // Second lap: no new row; a frame without a car keeps the stored car, another track replaces it.
  TelemetryFrame second_frame = frame();
  second_frame.car.reset();
  second_frame.track = "Monza Junior";
  second_frame.sessionType.reset();
  const auto before_second = static_cast<std::int64_t>(now_unix_ms());
  auto second = save(lap(2), second_frame);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->sessionId, first->sessionId);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM laps"), 2);
  // Values present in the later frame win, absent ones leave the row alone: the track changes,
  // while car and session type survive.
  EXPECT_EQ(text("SELECT track || '|' || car || '|' || session_type FROM sessions"), "Monza Junior|Ferrari|Race");
  EXPECT_EQ(count("SELECT started_at FROM sessions"), started);
  // The session row is touched just before the lap is written; each reads the clock itself.
  EXPECT_GE(count("SELECT updated_at FROM sessions"), before_second);
  EXPECT_LE(count("SELECT updated_at FROM sessions"), second->createdAt);
}

TEST_F(LapStoreTest, SavedLapRowAndRecord) {
  CompletedLap l = lap(4);
  l.setup = CarSetup{};
  l.setup->frontWing = 9;
  l.setup->fuelLoad = 5.5f;
  auto saved = save(l, frame());
  ASSERT_TRUE(saved.ok()) << saved.error();
  const LapRecord& r = *saved;
  EXPECT_EQ(r.lapNumber, 4);
  EXPECT_EQ(r.lapTimeMs, 81234);
  EXPECT_EQ(r.sector1Ms, 27000);
  EXPECT_EQ(r.sector3Ms, 26234);
  EXPECT_TRUE(r.valid);
  // The float is widened, so the expected value must be widened the same way; the double 312.48 is
  // a different number.
  EXPECT_EQ(r.topSpeedKph, static_cast<double>(312.48f));
  // The length is the distance of the last sample, 5634.5, not a length the frame would give.
  EXPECT_EQ(r.lengthM, static_cast<double>(59 * 95.5f));
  EXPECT_EQ(r.source, "player");
  EXPECT_EQ(r.driver, std::nullopt);
  EXPECT_EQ(r.kind, "flying");
  EXPECT_EQ(r.tyreCompound, "Soft");
  EXPECT_EQ(r.tyreAge, 3);
  EXPECT_EQ(r.fuelStart, 10.5);
  EXPECT_EQ(r.fuelEnd, 8.25);
  ASSERT_TRUE(r.tyreWear.has_value());
  EXPECT_EQ(*r.tyreWear, (std::array<double, 4>{12.5, 13.0, 11.25, 12.0}));

  EXPECT_EQ(text("SELECT tyre_wear FROM laps"), "[12.5,13.0,11.25,12.0]");
  EXPECT_EQ(text("SELECT trace FROM laps"), lap_trace_to_json(l.trace));
  // The setup column holds the text of car_setup_to_json, so its reader and writer must keep
  // fitting each other for old rows to load.
  EXPECT_EQ(text("SELECT setup FROM laps"), car_setup_to_json(*l.setup));
  EXPECT_EQ(count("SELECT updated_at = created_at FROM laps"), 1);
  EXPECT_TRUE(std::regex_match(text("SELECT uuid FROM laps"), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(text("SELECT COALESCE(synced_at, 'none') FROM laps"), "none");

  // The whole lap reads back the same through load_lap_detail.
  auto detail = load_detail(r.id);
  ASSERT_TRUE(detail.ok()) << detail.error();
  ASSERT_TRUE(detail->has_value());
  // Compares the complete record, so the answer given at save time must agree with the stored row
  // in id and times too.
  EXPECT_EQ((*detail)->lap, r);
  EXPECT_EQ((*detail)->game, "f1_25");
  EXPECT_EQ((*detail)->track, "Monza");
  EXPECT_EQ((*detail)->car, "Ferrari");
  EXPECT_EQ((*detail)->trace, l.trace);
  ASSERT_TRUE((*detail)->setup.has_value());
  EXPECT_TRUE(car_setup_equals(*(*detail)->setup, *l.setup));
}

TEST_F(LapStoreTest, LapRecordJson) {
  CompletedLap l = lap(2);
  l.sector2Ms.reset();
  l.source = "rival";
  l.driver = "A \"Quoted\" Name";
  l.tyreAge.reset();
  l.fuelEnd.reset();
  auto saved = save(l, frame());
  ASSERT_TRUE(saved.ok()) << saved.error();
  const std::string id = std::to_string(saved->id);
  const std::string sid = std::to_string(saved->sessionId);
  // The whole text is compared, so the order of the members is fixed as well, and absent values
  // appear as null and are not left out. 312.4800109863281 is the float 312.48 after widening to
  // double.
  EXPECT_EQ(lap_record_to_json(*saved),
            R"({"id":)" + id + R"(,"sessionId":)" + sid +
                R"(,"lapNumber":2,"lapTimeMs":81234,"sector1Ms":27000,"sector2Ms":null,"sector3Ms":26234,)"
                R"("valid":true,"topSpeedKph":312.4800109863281,"lengthM":5634.5,"createdAt":)" +
                std::to_string(saved->createdAt) +
                R"(,"source":"rival","driver":"A \"Quoted\" Name","kind":"flying","tyreCompound":"Soft",)"
                R"("tyreAge":null,"fuelStart":10.5,"fuelEnd":null,"tyreWear":[12.5,13.0,11.25,12.0]})");

  // JSON has no infinity or NaN, so they are written as null. In tyreWear only the bad wheel
  // becomes null when the record itself holds the NaN.
  LapRecord odd = *saved;
  odd.topSpeedKph = std::numeric_limits<double>::infinity();
  odd.fuelStart = std::numeric_limits<double>::quiet_NaN();
  odd.tyreWear = std::array<double, 4>{1.0, std::nan(""), 2.0, 3.0};
  const std::string text = lap_record_to_json(odd);
  EXPECT_NE(text.find(R"("topSpeedKph":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("fuelStart":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("tyreWear":[1.0,null,2.0,3.0])"), std::string::npos);
}

TEST_F(LapStoreTest, TyreWearWithANaNIsStoredAsNullAndReadsAsAbsent) {
  CompletedLap l = lap();
  l.tyreWear = std::array<float, 4>{12.5f, kNaN, 11.25f, 12.0f};
  auto saved = save(l, frame());
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(text("SELECT tyre_wear FROM laps"), "[12.5,null,11.25,12.0]");
  // The column keeps the three good values, but the record is read with all four or none, so one
  // null makes the whole set absent.
  EXPECT_EQ(saved->tyreWear, std::nullopt);
  EXPECT_NE(lap_record_to_json(*saved).find(R"("tyreWear":null)"), std::string::npos);
}

// Accepts exactly four numbers with JSON white space around them, in integer, decimal or exponent
// form (3e2 and 3E2 are both 300). A wrong count, a null, a string or trailing text gives no value
// at all, not a partial one.
TEST(ParseTyreWear, Cases) {
  const std::array<double, 4> four{1.0, 2.5, 300.0, -4e-3};
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"[1,2.5,3e2,-4e-3]", true},
      {" \t[ 1 , 2.5 ,3E2,\n-4e-3 ]\r\n", true},
      {"[1,2.5,3e2]", false},
      {"[1,2.5,3e2,-4e-3,5]", false},
      {"[1,null,3e2,-4e-3]", false},
      {"[1,\"2\",3e2,-4e-3]", false},
      {"{}", false},
      {"", false},
      {"[1,2.5,3e2,-4e-3] x", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    const auto r = parse_tyre_wear(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    // The values are compared only when a result was expected and given; a wrong acceptance has
    // already failed one line above.
    if (r && c.ok) {
      EXPECT_EQ(*r, four) << c.text;
    }
  }
}

TEST_F(LapStoreTest, EmptyTraceAndNoSetup) {
  CompletedLap l = lap();
  l.trace = LapTrace{};
  auto saved = save(l, frame());
  ASSERT_TRUE(saved.ok()) << saved.error();
  // With no last sample there is no distance to take, and the length is 0 and not absent.
  EXPECT_EQ(saved->lengthM, 0.0);
  // An empty trace is still written with all its columns, so it reads back as a valid trace
  // without samples; a missing setup is NULL instead.
  EXPECT_EQ(text("SELECT trace FROM laps"),
            R"({"d":[],"t":[],"speed":[],"throttle":[],"brake":[],"steer":[],"gear":[],"rpm":[],"x":[],"z":[]})");
  EXPECT_EQ(text("SELECT setup FROM laps"), "<null>");
  auto detail = load_detail(saved->id);
  ASSERT_TRUE(detail.ok() && detail->has_value());
  EXPECT_FALSE((*detail)->setup.has_value());
  EXPECT_TRUE((*detail)->trace.empty());
}

TEST_F(LapStoreTest, SamplesWithNonFiniteValuesAreLeftOutOfTheStoredTrace) {
  CompletedLap l = lap();
  l.trace.push_sample({kNaN, 90000, 1, 1, 0, 0, 6, 1, 1, 1});  // last sample is bad
  // One bad value in one column drops the whole sample, so that the columns stay equally long.
  l.trace.steer[10] = std::numeric_limits<float>::infinity();
  auto saved = save(l, frame());
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved->lengthM, static_cast<double>(59 * 95.5f));  // last finite distance
  auto detail = load_detail(saved->id);
  ASSERT_TRUE(detail.ok() && detail->has_value());
  const LapTrace& tr = (*detail)->trace;
  // 61 samples went in: the 60 of lap() and the NaN one. Without that one and number 10, 59
  // remain.
  EXPECT_EQ(tr.sample_count(), 59u);
  EXPECT_TRUE(tr.columns_equal_length());
  EXPECT_EQ(tr, finite_samples_only(l.trace));
}

// The trace text is written into one buffer kept between saves; each lap must still store exactly
// its own text, also a short lap after a long one whose buffer is given back.
TEST_F(LapStoreTest, EachSavedTraceIsItsOwnAfterLongerOnes) {
  // lap() gives 60 samples and the loop adds the rest up to 40000.
  CompletedLap longLap = lap(1);
  for (int i = 60; i < 40000; ++i) {
    const float f = static_cast<float>(i);
    longLap.trace.push_sample(
        {f * 95.5f, static_cast<std::uint32_t>(i) * 1350u, 200.0f, 0.5f, 0.25f, 0.125f, 7, 11000.5f, f, -f});
  }
  const CompletedLap mid = [&] {
    CompletedLap l = lap(2);
    // Sets this trace apart from the plain one of lap(), so text of another lap would be noticed.
    l.trace.steer[0] = 0.75f;
    return l;
  }();
  CompletedLap shortLap = lap(3);
  shortLap.trace = LapTrace{};
  shortLap.trace.push_sample({1.0f, 2, 3.0f, 0.0f, 0.0f, 0.0f, 1, 900.0f, 4.0f, 5.0f});
  // The middle lap is saved twice, after the very long one and after the one-sample one, so text
  // left over from a longer lap and a buffer that had to grow again would both show.
  for (const CompletedLap* l : std::initializer_list<const CompletedLap*>{&longLap, &mid, &shortLap, &mid}) {
    auto saved = save(*l, frame());
    ASSERT_TRUE(saved.ok()) << saved.error();
    // Selected by id, since all four saves share a session and the middle lap is in it twice.
    EXPECT_EQ(text("SELECT trace FROM laps WHERE id = " + std::to_string(saved->id)), lap_trace_to_json(l->trace));
    auto detail = load_detail(saved->id);
    ASSERT_TRUE(detail.ok() && detail->has_value());
    EXPECT_EQ((*detail)->trace, l->trace);
  }
  // Holds the test to its purpose: the long text must exceed 2 << 20 = 2097152 bytes. A shorter
  // loop would still pass the checks above without trying a really large buffer.
  EXPECT_GT(lap_trace_to_json(longLap.trace).size(), std::size_t{2} << 20);
}

TEST_F(LapStoreTest, NoActiveSessionAndPoisonedLock) {
  session_.reset();
  auto r = save(lap(), frame());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no active session");
  // The missing session is noticed before anything is written, so neither table has a row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions") + count("SELECT COUNT(*) FROM laps"), 0);
  // The counts above left guard_ holding the lock, and it is let go before the handle is poisoned.
  // After that only the error is checked, as conn() needs the same lock.
  release();

  session_ = RecorderSession{"f1_25:abc", std::nullopt};
  db_->poison();
  auto p = save(lap(), frame());
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(), "poisoned lock: another task failed inside");
}

TEST_F(LapStoreTest, SessionDeletedWhileRecordingIsMadeAnew) {
  auto first = save(lap(1), frame());
  ASSERT_TRUE(first.ok());
  const std::string old_uuid = text("SELECT uuid FROM sessions");
  // session_ still holds the id of the deleted row, so the next save starts with an id that leads
  // nowhere.
  exec("DELETE FROM sessions");  // the user deletes the session being recorded
  auto second = save(lap(2), frame());
  ASSERT_TRUE(second.ok()) << second.error();
  // A different uuid shows that a new row was made under the same session key; the old one was not
  // revived.
  EXPECT_NE(text("SELECT uuid FROM sessions"), old_uuid);
  EXPECT_EQ(second->sessionId, *session_->rowId);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
  // Lap 1 went away together with its session, so only the lap saved afterwards is left.
  EXPECT_EQ(count("SELECT COUNT(*) FROM laps"), 1);
  EXPECT_EQ(text("SELECT session_key FROM sessions"), "f1_25:abc");
}

TEST_F(LapStoreTest, SavedRecordIsWhatALaterReadFinds) {
  // The answered record is partly built from the bound values; it must match the stored row
  // for absent and NaN values too.
  std::vector<std::function<void(CompletedLap&)>> variants = {
      [](CompletedLap&) {},
      [](CompletedLap& l) { l.fuelStart = kNaN; },
      [](CompletedLap& l) {
        l.fuelEnd = std::numeric_limits<float>::infinity();
        l.tyreAge.reset();
        l.tyreCompound.reset();
      },
      [](CompletedLap& l) {
        l.tyreWear.reset();
        l.source = "pb_ghost";
        l.driver = "Ghost";
        l.kind = "out";
      },
  };
  for (std::size_t i = 0; i < variants.size(); ++i) {
    CompletedLap l = lap(static_cast<int>(i) + 1);
    // Each variant changes a fresh lap, so the changes do not add up from one round to the next.
    variants[i](l);
    auto saved = save(l, frame());
    ASSERT_TRUE(saved.ok()) << saved.error();
    auto detail = load_detail(saved->id);
    ASSERT_TRUE(detail.ok() && detail->has_value()) << i;
    // Compared as text and not with ==, because a NaN does not equal itself, while absent and NaN
    // values are both written as null.
    EXPECT_EQ(lap_record_to_json((*detail)->lap), lap_record_to_json(*saved)) << i;
  }
}

TEST_F(LapStoreTest, FailedReadBackLeavesNoLapRow) {
  // Saved before the trigger exists, so the session row and one good lap are already there when
  // the next save fails.
  ASSERT_TRUE(save(lap(1), frame()).ok());
  // Make the stored row unreadable as a LapRecord right after its insert.
  exec(
      "CREATE TRIGGER spoil AFTER INSERT ON laps BEGIN "
      "UPDATE laps SET lap_time_ms = 'spoilt' WHERE id = NEW.id; END");
  auto r = save(lap(2), frame());
  ASSERT_FALSE(r.ok());
  // The insert itself works; it is reading the row back that fails on the text in lap_time_ms. The
  // insert is undone with it, so a caller told of a failure will not find the lap stored after
  // all.
  EXPECT_NE(r.error().find("lap_time_ms"), std::string::npos) << r.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM laps"), 1);  // the failed lap is not stored
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(LapStoreTest, FailedLapInsertKeepsTheSessionRow) {
  // Refuses the lap while the session row can still be written.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON laps BEGIN SELECT RAISE(ABORT, 'no laps today'); END");
  auto r = save(lap(1), frame());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no laps today");
  // The session row is kept when its lap fails, and its id is remembered, so a later lap can use
  // it. A failure while the session itself is being made is different: then the row goes too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
  EXPECT_TRUE(session_->rowId.has_value());
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(LapStoreTest, HorizonSessionNames) {
  session_ = RecorderSession{"forza_horizon:1-1", std::nullopt};
  TelemetryFrame f = frame(GameId::ForzaHorizon);
  // Without a track in the frame the session needs a name from elsewhere, so the identifier is
  // asked; it gets the lap's kind and its full trace.
  f.track.reset();
  std::string seen_kind;
  auto named = save(lap(), f, [&](Connection&, std::string_view kind, const LapTrace& tr) {
    seen_kind = kind;
    EXPECT_EQ(tr.sample_count(), 60u);
    return std::optional<std::string>("Airfield Trail");
  });
  ASSERT_TRUE(named.ok()) << named.error();
  EXPECT_EQ(seen_kind, "flying");
  EXPECT_EQ(text("SELECT track FROM sessions"), "Airfield Trail");
  // Giving the new session its name does not count as a later change: both times are still equal.
  EXPECT_EQ(count("SELECT started_at = updated_at FROM sessions"), 1);

  // Nothing names it: the fallback from the uuid, by kind.
  const struct {
    const char* kind;
    const char* word;
  } cases[] = {{"flying", "Circuit"}, {"estimated", "Circuit"}, {"sprint", "Sprint"}};
  int n = 2;
  for (const auto& c : cases) {
    // Each kind gets its own session key (1-2, 1-3, 1-4), because the name is chosen when the
    // session row is made; a shared session would keep the name of the first case.
    session_ = RecorderSession{"forza_horizon:1-" + std::to_string(n++), std::nullopt};
    CompletedLap l = lap();
    l.kind = c.kind;
    auto r = save(l, f, [](Connection&, std::string_view, const LapTrace&) -> std::optional<std::string> {
      throw std::runtime_error("naming failed");  // a failing namer counts as no name
    });
    ASSERT_TRUE(r.ok()) << r.error();
    auto st = conn().prepare("SELECT track, uuid FROM sessions WHERE id = ?1");
    st.bind(1, *session_->rowId);
    ASSERT_TRUE(st.step());
    // The first eight characters of the session's uuid keep unnamed routes apart. An estimated lap
    // counts as a circuit, like a flying one.
    EXPECT_EQ(st.column_text(0), std::string("Horizon ") + c.word + " #" + st.column_text(1).substr(0, 8));
  }
  // Other games are never named.
  session_ = RecorderSession{"forza_motorsport:9-1", std::nullopt};
  TelemetryFrame m = frame(GameId::ForzaMotorsport);
  m.track.reset();
  bool called = false;
  ASSERT_TRUE(save(lap(), m, [&](Connection&, std::string_view, const LapTrace&) {
                called = true;
                return std::optional<std::string>("x");
              }).ok());
  // The identifier is passed in and the track is missing, yet for this game it is not asked, and
  // the track stays NULL.
  EXPECT_FALSE(called);
  EXPECT_EQ(text("SELECT COALESCE(track, 'none') FROM sessions WHERE id = " + std::to_string(*session_->rowId)),
            "none");
}

TEST_F(LapStoreTest, FailedFallbackNameLeavesNoSessionRow) {
  session_ = RecorderSession{"forza_horizon:1-1", std::nullopt};
  TelemetryFrame f = frame(GameId::ForzaHorizon);
  f.track.reset();
  // The fallback name is written by an UPDATE after the session row has been inserted, so this
  // trigger stops the save between the two steps.
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, 'read-only sessions'); END");
  auto r = save(lap(), f);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "read-only sessions");
  // The insert was undone, so no id may be left in the session; it would point to a row that does
  // not exist.
  EXPECT_FALSE(session_->rowId.has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
  exec("DROP TRIGGER refuse");
  // With the trigger gone the same session saves normally, which shows that the failure left
  // nothing behind.
  ASSERT_TRUE(save(lap(), f).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
}

TEST_F(LapStoreTest, UnreadableStoredTracesLoadAsEmptyAndTheLapStillLoads) {
  auto saved = save(lap(), frame());
  ASSERT_TRUE(saved.ok());
  const std::string good = lap_trace_to_json(lap().trace);
  // A pattern that is not found makes std::string::replace throw, so a changed trace format ends
  // the test and does not let the good text pass as a bad one.
  auto replace_first = [](std::string s, std::string_view from, std::string_view to) {
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string cases[] = {
      replace_first(good, "{\"d\":[", "{\"d\":[1],\"d\":["),       // duplicate member
      replace_first(good, ",\"z\":", ",\"zz\":"),                  // missing member
      replace_first(good, "\"speed\":[200.0", "\"speed\":[null"),  // null element
      replace_first(good, "\"gear\":[6", "\"gear\":[128"),         // gear out of range
      "not json",
  };
  for (const std::string& bad : cases) {
    // Bound as a parameter and not pasted into the SQL, so the text reaches the column exactly as
    // it is.
    auto st = conn().prepare("UPDATE laps SET trace = ?1, setup = 'not a setup' WHERE id = ?2");
    st.bind(1, bad);
    st.bind(2, saved->id);
    st.run();
    auto detail = load_detail(saved->id);
    ASSERT_TRUE(detail.ok()) << detail.error();
    ASSERT_TRUE(detail->has_value());
    // One fault anywhere gives up the whole trace; no columns or samples are rescued from it.
    EXPECT_EQ((*detail)->trace, LapTrace{}) << bad;
    EXPECT_FALSE((*detail)->setup.has_value());
    // The other columns do not depend on the trace or the setup, so the lap's record is complete
    // all the same.
    EXPECT_EQ((*detail)->lap, *saved);
    EXPECT_EQ(text("SELECT trace FROM laps"), bad);  // never rewritten
  }
}

TEST_F(LapStoreTest, LoadMissingLapAndColumnTypeErrors) {
  auto none = load_detail(42);
  ASSERT_TRUE(none.ok());
  // An id without a row is an empty success, kept apart from a row that cannot be read.
  EXPECT_FALSE(none->has_value());

  auto saved = save(lap(), frame());
  ASSERT_TRUE(saved.ok());
  exec("UPDATE laps SET valid = 2");
  auto d = load_detail(saved->id);
  ASSERT_TRUE(d.ok() && d->has_value());
  // The column is not read as "anything but zero": 2 does not make the lap valid.
  EXPECT_FALSE((*d)->lap.valid);

  // Three wheels instead of four: the lap loads, only its wear is absent. valid goes back to 1 in
  // the same step.
  exec("UPDATE laps SET tyre_wear = '[1,2,3]', valid = 1");
  d = load_detail(saved->id);
  ASSERT_TRUE(d.ok() && d->has_value());
  EXPECT_EQ((*d)->lap.tyreWear, std::nullopt);

  exec("UPDATE laps SET top_speed_kph = 300");  // an integer is read as a float
  d = load_detail(saved->id);
  ASSERT_TRUE(d.ok() && d->has_value());
  EXPECT_EQ((*d)->lap.topSpeedKph, 300.0);

  // SQLite keeps this text in a number column. Unlike a broken trace or wear text, a wrong type in
  // a plain column fails the load and names the column.
  exec("UPDATE laps SET sector1_ms = 'slow'");
  d = load_detail(saved->id);
  ASSERT_FALSE(d.ok());
  EXPECT_NE(d.error().find("sector1_ms"), std::string::npos) << d.error();

  // Reads the row directly, to see the DbError that load_detail turns into a value. The index in
  // its text counts from 0 through LAP_COLUMNS.
  auto st = conn().prepare("SELECT " + std::string(LAP_COLUMNS) + " FROM laps");
  ASSERT_TRUE(st.step());
  try {
    (void)read_lap_row(st);
    // Reached only when nothing was thrown; without it a reader that accepts the text would pass.
    ADD_FAILURE() << "a text in sector1_ms was read";
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "Invalid column type Text at index: 4, name: sector1_ms");
  }
}

TEST_F(LapStoreTest, DeleteWritesATombstoneOnlyForUploadedLaps) {
  auto uploaded = save(lap(1), frame());
  auto local = save(lap(2), frame());
  ASSERT_TRUE(uploaded.ok() && local.ok());
  // A set synced_at is what marks a lap as uploaded; the other lap keeps its NULL.
  exec("UPDATE laps SET synced_at = updated_at WHERE id = " + std::to_string(uploaded->id));
  // Taken before the delete, because the tombstone has to carry the uuid of a row that is gone by
  // then.
  const std::string uuid = text("SELECT uuid FROM laps WHERE id = " + std::to_string(uploaded->id));

  const std::uint64_t before = now_unix_ms();
  ASSERT_TRUE(delete_lap(local->id).ok());
  // A lap that was not uploaded needs no tombstone; its row simply goes.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_deletions"), 0);
  ASSERT_TRUE(delete_lap(uploaded->id).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_deletions"), 1);
  EXPECT_EQ(text("SELECT uuid || '|' || kind FROM sync_deletions"), uuid + "|lap");
  EXPECT_GE(count("SELECT deleted_at FROM sync_deletions"), static_cast<std::int64_t>(before));
  EXPECT_EQ(count("SELECT COUNT(*) FROM laps"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);  // the session stays

  // A missing id is no failure and changes nothing.
  ASSERT_TRUE(delete_lap(4242).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_deletions"), 1);
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(LapStoreTest, FailedDeleteLeavesEverythingAsItWas) {
  auto saved = save(lap(), frame());
  ASSERT_TRUE(saved.ok());
  // Marks the lap as uploaded, so that deleting it also involves a tombstone.
  exec("UPDATE laps SET synced_at = 1");
  exec("CREATE TRIGGER keep BEFORE DELETE ON laps BEGIN SELECT RAISE(ABORT, 'kept'); END");
  auto r = delete_lap(saved->id);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "kept");
  EXPECT_EQ(count("SELECT COUNT(*) FROM laps"), 1);
  // The tombstone and the delete stand or fall together. A tombstone left behind would report a
  // lap as deleted that is still there.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_deletions"), 0);
  EXPECT_FALSE(conn().in_transaction());
}

TEST(LapColumns, PrefixedList) {
  // With no prefix the result must equal LAP_COLUMNS itself, so a joined query and a plain one
  // read the same columns at the same indexes.
  EXPECT_EQ(lap_columns_prefixed(""), LAP_COLUMNS);
  const std::string p = lap_columns_prefixed("l.");
  EXPECT_EQ(p.substr(0, 24), "l.id, l.session_id, l.la");
  EXPECT_EQ(p.substr(p.size() - 13), ", l.tyre_wear");
  // n columns are parted by n - 1 commas, so a column added to the list without raising
  // kLapColumnCount fails here.
  EXPECT_EQ(std::count(p.begin(), p.end(), ','), kLapColumnCount - 1);
}

}  // namespace
}  // namespace velomark
