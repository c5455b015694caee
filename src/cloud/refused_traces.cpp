/*
 * Counts for each lap how many times the cloud refused its trace with the same status, and reports
 * the lap once the limit is reached. The counts are one JSON object in a settings row: a change
 * loads the whole map, alters it and writes it back, so the caller must hold the database
 * throughout. Each count belongs to one updated_at of its lap and is void once the lap changes.
 * The text functions at the end word the result for the user.
 */
#include "cloud/refused_traces.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "db/column_read.h"
#include "db/settings.h"

namespace velomark {

namespace {

// The statuses a trace is likely to be refused with, named as the HTTP standard names them.
struct ReasonPhrase {
  uint16_t status;
  std::string_view text;
};
constexpr ReasonPhrase kReasonPhrases[] = {
    {400, "Bad Request"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {409, "Conflict"},
    {410, "Gone"},
    {413, "Payload Too Large"},
    {415, "Unsupported Media Type"},
    {422, "Unprocessable Entity"},
};

// 413 gives "413 Payload Too Large"; a status outside the table, such as 418, gives the number
// alone.
std::string status_text(uint16_t status) {
  std::string text = std::to_string(status);
  for (const auto& r : kReasonPhrases)
    if (r.status == status) text.append(" ").append(r.text);
  return text;
}

void store_trace_refusals(Connection& conn, const TraceRefusals& refusals) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [uuid, r] : refusals)
    j[uuid] = {{"updatedAt", r.updated_at}, {"status", r.status}, {"passes", r.passes}};
  // No refusals are stored as empty text, which load_trace_refusals reads back as none.
  set_setting(conn, kSettingSyncRefusedTraces, refusals.empty() ? std::string() : j.dump());
}

struct LapNow {
  int64_t updated_at = 0;
  int64_t created_at = 0;
  std::string label;
};

// Nothing is also the answer for a lap whose session row is gone, because the join then finds no
// row.
std::optional<LapNow> lap_now(Connection& conn, const std::string& uuid) {
  Statement st = conn.prepare(
      "SELECT l.updated_at, l.created_at, l.lap_number, s.track FROM laps l JOIN sessions s ON s.id = l.session_id "
      "WHERE l.uuid = ?1");
  st.bind(1, uuid);
  if (!st.step()) return std::nullopt;
  LapNow lap{col::integer(st, 0), col::integer(st, 1), "lap " + std::to_string(col::integer(st, 2))};
  if (auto track = col::opt_text(st, 3)) lap.label += " at " + *track;
  return lap;
}

}  // namespace

bool refused_for_good(uint16_t status) {
  return status >= 400 && status <= 499 && status != 401 && status != 408 && status != 429;
}

TraceRefusals load_trace_refusals(Connection& conn) {
  TraceRefusals out;
  auto text = get_setting(conn, kSettingSyncRefusedTraces);
  if (!text || text->empty()) return out;
  // Parses without exceptions: broken text gives a discarded value, which is not an object and so
  // reads as no refusals.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object()) return out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const auto& v = it.value();
    // A missing field becomes null and fails its test, so one damaged entry is skipped and the
    // others are kept.
    if (!v.is_object() || !v.value("updatedAt", nlohmann::json()).is_number_integer() ||
        !v.value("status", nlohmann::json()).is_number_unsigned() ||
        !v.value("passes", nlohmann::json()).is_number_integer())
      continue;
    out[it.key()] = {v["updatedAt"].get<int64_t>(), v["status"].get<uint16_t>(), v["passes"].get<int>()};
  }
  return out;
}

std::optional<RefusedLap> count_trace_refusal(Connection& conn, const std::string& uuid, int64_t updated_at,
                                              uint16_t status) {
  TraceRefusals refusals = load_trace_refusals(conn);
  // A lap refused for the first time gets a zeroed entry here, whose status 0 matches no real
  // refusal, so the next test fills it in.
  TraceRefusal& r = refusals[uuid];
  // Another status, or a changed lap, starts the count again.
  if (r.updated_at != updated_at || r.status != status) r = {updated_at, status, 0};
  // Three refusals with 413 at the same updated_at bring this to 1, 2 and 3, and the third call
  // answers the lap. A fourth would answer it again, so a lap set aside has to be left out of
  // later passes.
  ++r.passes;
  const bool set_aside = r.set_aside();
  store_trace_refusals(conn, refusals);
  if (!set_aside) return std::nullopt;
  auto lap = lap_now(conn, uuid);
  return RefusedLap{lap ? lap->label : "lap " + uuid, status};
}

void forget_trace_refusal(Connection& conn, const std::string& uuid) {
  TraceRefusals refusals = load_trace_refusals(conn);
  // The row is written only if an entry was really removed.
  if (refusals.erase(uuid) != 0) store_trace_refusals(conn, refusals);
}

std::vector<RefusedLap> set_aside_laps(Connection& conn) {
  TraceRefusals refusals = load_trace_refusals(conn);
  std::vector<std::pair<int64_t, RefusedLap>> found;
  bool dropped = false;
  for (auto it = refusals.begin(); it != refusals.end();) {
    auto lap = lap_now(conn, it->first);
    // An entry made at updated_at 100 no longer speaks for a lap that now has 120, so it is
    // dropped and the lap starts with a clean count.
    if (!lap || lap->updated_at != it->second.updated_at) {
      it = refusals.erase(it);
      dropped = true;
      continue;
    }
    if (it->second.set_aside()) found.push_back({lap->created_at, {lap->label, it->second.status}});
    ++it;
  }
  if (dropped) store_trace_refusals(conn, refusals);
  // Only the creation times are compared. The stable sort leaves laps with equal times in the
  // map's uuid order, so the list comes out the same each time.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<RefusedLap> out;
  for (auto& [created, lap] : found) out.push_back(std::move(lap));
  return out;
}

// Names at most three laps: five give "5 laps were refused by the cloud: ", three entries and ",
// and 2 more". An empty list would read "0 laps were", so callers should test for that first.
std::string refused_laps_text(const std::vector<RefusedLap>& laps) {
  constexpr size_t kNamed = 3;
  std::string text = laps.size() == 1 ? std::string("1 lap was") : std::to_string(laps.size()) + " laps were";
  text += " refused by the cloud: ";
  for (size_t i = 0; i < laps.size() && i < kNamed; ++i) {
    if (i > 0) text += ", ";
    text += status_text(laps[i].status) + " (" + laps[i].label + ")";
  }
  if (laps.size() > kNamed) text += ", and " + std::to_string(laps.size() - kNamed) + " more";
  return text;
}

std::string set_aside_note(const RefusedLap& lap) {
  std::string label = lap.label;
  // toupper is undefined for negative values, so a byte above 127 has to pass through unsigned
  // char.
  if (!label.empty()) label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
  return label + " not uploaded: the cloud refused its trace " + std::to_string(kRefusalsBeforeSetAside) + " times (" +
         status_text(lap.status) + "); it is sent again when the lap changes";
}

}  // namespace velomark
