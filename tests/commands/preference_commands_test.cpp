/*
 * Checks the corner-name and preference commands by three effects: the answer text, the row left
 * in the settings table and the sync wake-ups sent. Commands run by name through a
 * LocalDataHarness, while the helpers read or change the same settings table directly. Corner
 * names share one JSON map per game and track, under keys such as corner_names:f1_24:Monza; a
 * preference has its own row, such as pref:k. Wake-ups pile up until taken, so a test drains them
 * before the command it counts.
 */
#include "commands/preference_commands.h"

#include <gtest/gtest.h>

#include <limits>

#include "commands/local_data_harness.h"
#include "db/settings.h"

namespace velomark {
namespace {

using test::LocalDataHarness;

// Reads the row past the commands, so it shows the stored text itself; nullopt means no row, which
// differs from a stored empty string.
std::optional<std::string> stored(LocalDataHarness& h, std::string_view key) {
  auto conn = h.db->lock();
  return get_setting(conn->conn(), key);
}

// Answers -1 when the key has no row, so a missing row fails both the check for 5 and the check
// for a later time.
std::int64_t updated_at(LocalDataHarness& h, std::string_view key) {
  auto conn = h.db->lock();
  auto st = conn->conn().prepare("SELECT updated_at FROM settings WHERE key = ?1");
  st.bind(1, key);
  return st.step() ? st.column_int64(0) : -1;
}

// Plants a time that a real store would not write, so a rewritten row shows even when both stores
// fall in the same clock tick.
void set_updated_at(LocalDataHarness& h, std::string_view key, std::int64_t v) {
  auto conn = h.db->lock();
  conn->conn().prepare("UPDATE settings SET updated_at = ?2 WHERE key = ?1").bind(1, key).bind(2, v).run();
}

// The apex 123.5 rounds up to the key 124, and the blanks around the name are dropped before
// storing. In the second call the ideographic space U+3000 counts as blank too.
TEST(CornerNames, RoundedApexTrimmedNameAndBlankNameRemoves) {
  LocalDataHarness h;
  h.take_wakes();
  CommandAnswer a =
      h.run("set_corner_name", {{"game", "f1_24"}, {"track", "Monza"}, {"apexM", 123.5}, {"name", "  Hairpin \t"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"({"124":"Hairpin"})");
  EXPECT_EQ(stored(h, "corner_names:f1_24:Monza"), R"({"124":"Hairpin"})");
  EXPECT_WAKES(h, 1);
  EXPECT_EQ(h.run("get_corner_names", {{"game", "f1_24"}, {"track", "Monza"}}).text, R"({"124":"Hairpin"})");

  // 124.4 rounds to the same corner; a blank name removes it and the emptied map stays stored.
  a = h.run("set_corner_name", {{"game", "f1_24"}, {"track", "Monza"}, {"apexM", 124.4}, {"name", " \u3000"}});
  EXPECT_EQ(a.text, "{}");
  EXPECT_EQ(stored(h, "corner_names:f1_24:Monza"), "{}");
  EXPECT_WAKES(h, 1);
}

// Keys sort as text, not as numbers: 999.5 becomes 1000, which comes before 250 because '1' is
// less than '2'. Without a track the settings key ends in the colon after the game.
TEST(CornerNames, KeysInByteOrderAndNullTrackKey) {
  LocalDataHarness h;
  ASSERT_TRUE(h.run("set_corner_name", {{"game", "f1_24"}, {"apexM", 250}, {"name", "Lesmo"}}).ok);
  const CommandAnswer a =
      h.run("set_corner_name", {{"game", "f1_24"}, {"track", nullptr}, {"apexM", 999.5}, {"name", "Parabolica"}});
  EXPECT_EQ(a.text, R"({"1000":"Parabolica","250":"Lesmo"})");
  EXPECT_EQ(stored(h, "corner_names:f1_24:"), R"({"1000":"Parabolica","250":"Lesmo"})");
  // Absent and null track read the same entry; another track reads its own (none).
  EXPECT_EQ(h.run("get_corner_names", {{"game", "f1_24"}}).text, R"({"1000":"Parabolica","250":"Lesmo"})");
  EXPECT_EQ(h.run("get_corner_names", {{"game", "f1_24"}, {"track", nullptr}}).text,
            R"({"1000":"Parabolica","250":"Lesmo"})");
  EXPECT_EQ(h.run("get_corner_names", {{"game", "f1_24"}, {"track", "Monza"}}).text, "{}");
}

TEST(CornerNames, ApexKeyRounding) {
  struct Case {
    double apex;
    const char* key;
  };
  // Halves round away from zero, and -0.4 gives 0 without a sign. 0.49999999999999994 is the
  // largest double below 0.5; adding 0.5 and flooring would make it 1. Values outside the 64-bit
  // range clamp to its ends, and NaN gives 0.
  for (const Case c : {Case{12.5, "13"}, Case{-12.5, "-13"}, Case{-0.4, "0"}, Case{0.49999999999999994, "0"},
                       Case{1e30, "9223372036854775807"}, Case{-1e30, "-9223372036854775808"},
                       Case{std::numeric_limits<double>::quiet_NaN(), "0"}})
    EXPECT_EQ(apex_key(c.apex), c.key) << c.apex;
}

// One value that is not a string voids the whole map: with 10 named ok and 20 null, the good entry
// is lost as well.
TEST(CornerNames, UnreadableStoredMapCountsAsEmptyAndIsOverwritten) {
  for (const char* bad : {"not json", "[1,2]", R"({"10":5})", R"({"10":"ok","20":null})"}) {
    LocalDataHarness h;
    {
      auto conn = h.db->lock();
      set_setting(conn->conn(), "corner_names:acc:Spa", bad);
    }
    EXPECT_EQ(h.run("get_corner_names", {{"game", "acc"}, {"track", "Spa"}}).text, "{}") << bad;
    EXPECT_EQ(h.run("set_corner_name", {{"game", "acc"}, {"track", "Spa"}, {"apexM", 7}, {"name", "Eau Rouge"}}).text,
              R"({"7":"Eau Rouge"})")
        << bad;
  }
}

TEST(CornerNames, NamesAreWrittenAsJsonStrings) {
  LocalDataHarness h;
  const CommandAnswer a =
      h.run("set_corner_name", {{"game", "acc"}, {"track", "Spa"}, {"apexM", -3}, {"name", "La \"Source\"\n\\"}});
  EXPECT_EQ(a.text, R"({"-3":"La \"Source\"\n\\"})");
  EXPECT_EQ(h.run("get_corner_names", {{"game", "acc"}, {"track", "Spa"}}).text, a.text);
}

// The second, identical call must not touch the row, so the planted 5 survives, yet one wake-up is
// still sent.
TEST(CornerNames, AnUnchangedMapLeavesTheRowAloneButStillWakes) {
  LocalDataHarness h;
  const nlohmann::json args = {{"game", "acc"}, {"track", "Spa"}, {"apexM", 1}, {"name", "T1"}};
  ASSERT_TRUE(h.run("set_corner_name", args).ok);
  set_updated_at(h, "corner_names:acc:Spa", 5);
  h.take_wakes();
  ASSERT_TRUE(h.run("set_corner_name", args).ok);
  EXPECT_EQ(updated_at(h, "corner_names:acc:Spa"), 5);
  EXPECT_WAKES(h, 1);
}

TEST(CornerNames, FailuresAnswerTheirTextAndSendNoWakeUp) {
  LocalDataHarness h;
  h.take_wakes();
  EXPECT_EQ(h.run("set_corner_name", {{"game", "acc"}, {"apexM", "10"}, {"name", "x"}})
                .text.rfind("invalid args `apexM` for command `set_corner_name`: ", 0),
            0u);
  EXPECT_EQ(h.run("set_corner_name", {{"game", "acc"}, {"apexM", 10}}).text,
            "invalid args `name` for command `set_corner_name`: command set_corner_name missing required key name");
  h.db->poison();
  EXPECT_EQ(h.run("set_corner_name", {{"game", "acc"}, {"apexM", 10}, {"name", "x"}}).text,
            "poisoned lock: another task failed inside");
  EXPECT_EQ(h.run("get_corner_names", {{"game", "acc"}}).text, "poisoned lock: another task failed inside");
  EXPECT_WAKES(h, 0);
}

TEST(Preferences, NeverStoredIsNullEmptyValueIsTheEmptyString) {
  LocalDataHarness h;
  h.take_wakes();
  EXPECT_EQ(h.run("get_preference", {{"key", "garage.labels"}}).text, "null");
  EXPECT_EQ(h.run("set_preference", {{"key", "garage.labels"}, {"value", ""}}).text, "null");
  EXPECT_WAKES(h, 1);
  EXPECT_EQ(h.run("get_preference", {{"key", "garage.labels"}}).text, R"("")");
  EXPECT_EQ(stored(h, "pref:garage.labels"), "");
}

// In the answer, quotes, line breaks and tabs are escaped, while the two UTF-8 bytes C3 A9 pass
// through as they are.
TEST(Preferences, ValuesAreStoredUnchangedAndAnsweredAsJsonStrings) {
  LocalDataHarness h;
  const std::string value = "{\"a\":[1,2]}\n\t\"quoted\" \xC3\xA9";
  ASSERT_TRUE(h.run("set_preference", {{"key", "x y"}, {"value", value}}).ok);
  EXPECT_EQ(stored(h, "pref:x y"), value);
  EXPECT_EQ(h.run("get_preference", {{"key", "x y"}}).text, "\"{\\\"a\\\":[1,2]}\\n\\t\\\"quoted\\\" \xC3\xA9\"");
}

TEST(Preferences, SettingTheSameValueKeepsUpdatedAtAndStillWakes) {
  LocalDataHarness h;
  ASSERT_TRUE(h.run("set_preference", {{"key", "k"}, {"value", "v"}}).ok);
  set_updated_at(h, "pref:k", 5);
  h.take_wakes();
  ASSERT_TRUE(h.run("set_preference", {{"key", "k"}, {"value", "v"}}).ok);
  EXPECT_EQ(updated_at(h, "pref:k"), 5);
  EXPECT_WAKES(h, 1);
  // A different value does rewrite the row, which replaces the planted 5 with a later time.
  ASSERT_TRUE(h.run("set_preference", {{"key", "k"}, {"value", "w"}}).ok);
  EXPECT_GT(updated_at(h, "pref:k"), 5);
}

// The trigger's own text reaches the caller as the answer of both commands.
TEST(Preferences, AFailedStoreSendsNoWakeUp) {
  LocalDataHarness h;
  {
    auto conn = h.db->lock();
    conn->conn().exec(
        "CREATE TRIGGER refuse_pref BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'read-only here'); END;");
  }
  h.take_wakes();
  EXPECT_EQ(h.run("set_preference", {{"key", "k"}, {"value", "v"}}).text, "read-only here");
  EXPECT_EQ(h.run("set_corner_name", {{"game", "acc"}, {"apexM", 1}, {"name", "x"}}).text, "read-only here");
  EXPECT_WAKES(h, 0);
  EXPECT_EQ(stored(h, "pref:k"), std::nullopt);
}

}  // namespace
}  // namespace velomark
