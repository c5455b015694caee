// The list and statistics commands stay fast on large databases only while SQLite reads laps
// through the start-up indexes: a lap row holds its trace, so reading rows means reading pages
// of trace. This checks the plan of every statement each command runs.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>
#include <string>
#include <vector>

#include "commands/local_data_harness.h"

namespace velomark {
namespace {

int capture_statement(unsigned type, void* ctx, void* p, void* /*x*/) {
  if (type == SQLITE_TRACE_STMT) {
    if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p)))
      static_cast<std::vector<std::string>*>(ctx)->emplace_back(sql);
  }
  return 0;
}

std::vector<std::string> plan_of(sqlite3* db, const std::string& sql) {
  std::vector<std::string> lines;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &st, nullptr) != SQLITE_OK) return lines;
  while (sqlite3_step(st) == SQLITE_ROW) lines.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 3)));
  sqlite3_finalize(st);
  return lines;
}

TEST(QueryPlan, LapsAreReadThroughTheStartUpIndexes) {
  const struct {
    const char* cmd;
    nlohmann::json args;
    bool covering;  // false: the laps' own columns are the answer, an index that finds them will do
  } cases[] = {
      {"list_sessions", nlohmann::json::object(), true},
      {"get_overview", nlohmann::json::object(), true},
      {"get_stats", nlohmann::json::object(), true},
      {"list_setups", nlohmann::json::object(), true},
      {"list_reference_laps", {{"game", "f1_24"}, {"track", "Monza"}}, false},
  };
  test::LocalDataHarness h;
  std::vector<std::string> seen;
  {
    auto conn = h.db->lock();
    ASSERT_TRUE(conn);
    sqlite3_trace_v2(conn->conn().raw(), SQLITE_TRACE_STMT, capture_statement, &seen);
  }
  const std::regex reads_laps(R"(^(SCAN|SEARCH) (l|laps)\b)");
  for (const auto& c : cases) {
    seen.clear();
    ASSERT_TRUE(h.run(c.cmd, c.args).ok) << c.cmd;
    auto conn = h.db->lock();
    ASSERT_TRUE(conn);
    int laps_reads = 0;
    for (const std::string& sql : seen) {
      for (const std::string& line : plan_of(conn->conn().raw(), sql)) {
        if (!std::regex_search(line, reads_laps)) continue;
        ++laps_reads;
        const bool ok = line.find(c.covering ? "USING COVERING INDEX" : "USING ") != std::string::npos;
        EXPECT_TRUE(ok) << c.cmd << ": " << line << "\n  in " << sql;
      }
    }
    EXPECT_GT(laps_reads, 0) << c.cmd << " read no laps";
  }
  auto conn = h.db->lock();
  ASSERT_TRUE(conn);
  sqlite3_trace_v2(conn->conn().raw(), 0, nullptr, nullptr);
}

}  // namespace
}  // namespace velomark
