/*
 * Uploads pending rows to the cloud in rounds and records what it accepted. Each round selects a
 * batch under the DbHandle, notes its sessions and laps as possibly sent, posts the records, marks
 * the sessions, preferences and deletions, then uploads and marks the laps' traces one at a time.
 * A session, lap or preference is pending while synced_at is NULL or below updated_at, and marking
 * is what lets the loop move on. The DbHandle is let go before each request, so the account is
 * checked again before anything is marked.
 */
#include "cloud/sync_pass.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

#include "cloud/gzip.h"
#include "db/column_read.h"
#include "db/settings.h"

namespace velomark {

namespace {

// read_lap takes these columns by position, so a change here must be matched there. The inner join
// supplies the session's uuid and leaves out a lap that has no session row.
constexpr const char* kSelectLaps =
    "SELECT l.uuid, s.uuid, l.lap_number, l.lap_time_ms, l.sector1_ms, l.sector2_ms, l.sector3_ms, l.valid, "
    "l.top_speed_kph, l.length_m, l.created_at, l.updated_at, l.source, l.driver, l.kind, l.tyre_compound, "
    "l.tyre_age, l.fuel_start, l.fuel_end, l.tyre_wear, l.setup, l.trace "
    "FROM laps l JOIN sessions s ON s.id = l.session_id "
    "WHERE l.synced_at IS NULL OR l.synced_at < l.updated_at ORDER BY l.created_at LIMIT ?1";
constexpr const char* kSessionColumns =
    "SELECT uuid, game, track, car, session_type, started_at, updated_at FROM sessions ";
// There is no limit here: all pending preferences join the batch. Settings outside the two
// prefixes are not selected.
constexpr const char* kSelectPreferences =
    "SELECT key, value, updated_at FROM settings WHERE (key LIKE 'pref:%' OR key LIKE 'corner_names:%') "
    "AND (synced_at IS NULL OR synced_at < updated_at)";
// A deletion is pending for as long as its row exists; mark_batch removes the row.
constexpr const char* kSelectDeletions = "SELECT uuid, kind FROM sync_deletions ORDER BY deleted_at LIMIT ?1";

// The indexes follow the column order of kSessionColumns, which both session queries share.
SyncSession read_session(const Statement& st) {
  SyncSession s;
  s.uuid = col::text(st, 0);
  s.game = col::text(st, 1);
  s.track = col::opt_text(st, 2);
  s.car = col::opt_text(st, 3);
  s.session_type = col::opt_text(st, 4);
  s.started_at = col::integer(st, 5);
  s.updated_at = col::integer(st, 6);
  return s;
}

SyncLap read_lap(const Statement& st) {
  SyncLap l;
  l.uuid = col::text(st, 0);
  l.session_uuid = col::text(st, 1);
  l.lap_number = col::integer(st, 2);
  l.lap_time_ms = col::integer(st, 3);
  l.sector1_ms = col::opt_integer(st, 4);
  l.sector2_ms = col::opt_integer(st, 5);
  l.sector3_ms = col::opt_integer(st, 6);
  l.valid = col::integer(st, 7);
  l.top_speed_kph = col::real(st, 8);
  l.length_m = col::real(st, 9);
  l.created_at = col::integer(st, 10);
  l.updated_at = col::integer(st, 11);
  l.source = col::text(st, 12);
  l.driver = col::opt_text(st, 13);
  l.kind = col::text(st, 14);
  l.tyre_compound = col::opt_text(st, 15);
  l.tyre_age = col::opt_integer(st, 16);
  l.fuel_start = col::opt_real(st, 17);
  l.fuel_end = col::opt_real(st, 18);
  l.tyre_wear = col::opt_text(st, 19);
  l.setup = col::opt_text(st, 20);
  l.trace = col::text(st, 21);
  return l;
}

CloudError db_failure(const DbError& e) { return CloudError{db_error_text(e)}; }

// The answer of one request as the pass judges it.
std::optional<CloudError> judge(const Result<CloudAnswer>& answer, bool with_body) {
  if (!answer) return answer.failure();
  return check_cloud_status(answer->status, with_body ? std::string_view(answer->body) : std::string_view());
}

// Sets synced_at just below updated_at where it is still unset: the row may reach the cloud now.
void note_included(Connection& conn, const SyncRequest& batch) {
  if (batch.sessions.empty() && batch.laps.empty()) return;
  Transaction tx(conn, "BEGIN DEFERRED");
  // With updated_at 1000, synced_at becomes 999, so the row still counts as pending. A row
  // uploaded before keeps its older synced_at.
  Statement sessions =
      conn.prepare("UPDATE sessions SET synced_at = updated_at - 1 WHERE uuid = ?1 AND synced_at IS NULL");
  for (const auto& s : batch.sessions) {
    // SQLite accepts new bindings on a statement that has been stepped only after a reset.
    sessions.reset();
    sessions.bind(1, s.uuid).run();
  }
  Statement laps = conn.prepare("UPDATE laps SET synced_at = updated_at - 1 WHERE uuid = ?1 AND synced_at IS NULL");
  for (const auto& l : batch.laps) {
    laps.reset();
    laps.bind(1, l.uuid).run();
  }
  tx.commit();
}

// Marks the batch's sessions, preferences and deletions in one transaction; false (nothing marked)
// when the account moved.
bool mark_batch(Connection& conn, const SyncRequest& batch, const SyncAccount& account) {
  Transaction tx(conn, "BEGIN DEFERRED");
  // Tested before the first write, so returning here leaves nothing to undo.
  if (!sync_account_is_current(account, conn)) return false;
  // The updated_at test spares a row edited while the request was out: sent at 1000 and changed to
  // 1200, it matches nothing and stays pending. Laps are not marked here, because each waits for
  // its trace.
  Statement sessions = conn.prepare("UPDATE sessions SET synced_at = ?2 WHERE uuid = ?1 AND updated_at = ?2");
  for (const auto& s : batch.sessions) {
    sessions.reset();
    sessions.bind(1, s.uuid).bind(2, s.updated_at).run();
  }
  Statement prefs = conn.prepare("UPDATE settings SET synced_at = ?2 WHERE key = ?1 AND updated_at = ?2");
  for (const auto& p : batch.preferences) {
    prefs.reset();
    prefs.bind(1, p.key).bind(2, p.updated_at).run();
  }
  Statement deletions = conn.prepare("DELETE FROM sync_deletions WHERE uuid = ?1");
  for (const auto& d : batch.deletions) {
    deletions.reset();
    deletions.bind(1, d.uuid).run();
  }
  tx.commit();
  return true;
}

// Gives the client a check that runs right before each request is written, for as long as it lives.
class SendCheck {
 public:
  // Keeps the client's earlier check and puts it back at the end, so a client used after the pass
  // does not call a check that refers to the pass's arguments.
  SendCheck(CloudClient& client, std::function<bool()> check)
      : client_(client), saved_(std::exchange(client.before_send, std::move(check))) {}
  ~SendCheck() { client_.before_send = std::move(saved_); }
  SendCheck(const SendCheck&) = delete;
  SendCheck& operator=(const SendCheck&) = delete;

 private:
  CloudClient& client_;
  std::function<bool()> saved_;
};

}  // namespace

SyncRequest select_sync_batch(Connection& conn) {
  SyncRequest batch;
  {
    std::vector<std::pair<std::string, int64_t>> set_aside;
    for (const auto& [uuid, refusal] : load_trace_refusals(conn))
      if (refusal.set_aside()) set_aside.emplace_back(uuid, refusal.updated_at);
    Statement st = conn.prepare(kSelectLaps);
    // The limit grows by the number of laps set aside: with 3 of them up to 23 rows can be read,
    // so even if those 3 come first, 20 others can still fill the batch. Without this, enough
    // refused laps at the front would hide all later ones.
    st.bind(1, kSyncLapBatch + static_cast<int64_t>(set_aside.size()));
    while (st.step() && batch.laps.size() < static_cast<size_t>(kSyncLapBatch)) {
      SyncLap lap = read_lap(st);
      // Matching on updated_at as well means that a lap edited after its refusal no longer matches
      // and is tried again.
      const auto aside = std::find(set_aside.begin(), set_aside.end(), std::make_pair(lap.uuid, lap.updated_at));
      if (aside == set_aside.end()) batch.laps.push_back(std::move(lap));
    }
  }
  {
    Statement st = conn.prepare(std::string(kSessionColumns) +
                                "WHERE synced_at IS NULL OR synced_at < updated_at ORDER BY started_at LIMIT ?1");
    st.bind(1, kSyncSessionBatch);
    while (st.step()) batch.sessions.push_back(read_session(st));
  }
  {
    // Laps name their session by uuid; a session uploaded earlier goes along again, once.
    Statement st = conn.prepare(std::string(kSessionColumns) + "WHERE uuid = ?1");
    // The scan also sees sessions added by this loop, so two laps of one session add it once. With
    // 500 sessions already chosen and 20 laps, the list can reach 520.
    for (const auto& lap : batch.laps) {
      bool present = false;
      for (const auto& s : batch.sessions) present = present || s.uuid == lap.session_uuid;
      if (present) continue;
      st.reset();
      st.bind(1, lap.session_uuid);
      if (st.step()) batch.sessions.push_back(read_session(st));
    }
  }
  {
    Statement st = conn.prepare(kSelectPreferences);
    while (st.step()) batch.preferences.push_back({col::text(st, 0), col::text(st, 1), col::integer(st, 2)});
  }
  {
    Statement st = conn.prepare(kSelectDeletions);
    // With 1200 deletions waiting, three batches carry 500, 500 and 200.
    st.bind(1, kSyncDeletionBatch);
    while (st.step()) batch.deletions.push_back({col::text(st, 0), col::text(st, 1)});
  }
  return batch;
}

SyncPassOutcome cloud_sync_pass(DbHandle& db, CloudClient& client, const SyncAccount& account, RecorderNotes& notes) {
  SyncPassOutcome out;
  // Also between connecting and writing a request: a sign-out may come while a connection is made.
  SendCheck send_check(client, [&db, &account] { return sync_account_is_current(account, db); });
  // The outcome is returned as it stands, so laps uploaded before the failure stay counted.
  auto fail = [&](CloudError e) {
    out.error = std::move(e);
    return out;
  };
  auto stop = [&] {
    out.stopped = true;
    return fail(CloudError{std::string(kSyncStoppedText)});
  };
  // A request that failed or was refused because the account moved stops the pass quietly.
  auto fail_unless_moved = [&](CloudError e) {
    // A send check that says no shows up as a failed request, so the account is looked at again to
    // tell a move from an ordinary failure.
    return sync_account_is_current(account, db) ? fail(std::move(e)) : stop();
  };

  // Goes on until nothing is pending. Marked rows drop out of the next selection and laps set
  // aside are skipped by it, so neither keeps the loop running.
  for (;;) {
    SyncRequest batch;
    {
      auto guard = db.lock();
      if (!guard) return fail(guard.failure());
      try {
        if (!sync_account_is_current(account, guard->conn())) return stop();
        batch = select_sync_batch(guard->conn());
        if (batch.empty()) {
          out.refused = set_aside_laps(guard->conn());
          return out;
        }
        // Done under the same hold as the selection, so a session or lap deleted once the DbHandle
        // is free already has synced_at set.
        note_included(guard->conn(), batch);
      } catch (const DbError& e) {
        return fail(db_failure(e));
      }
    }

    CloudRequest post;
    post.method = "POST";
    post.path = "/api/sync";
    post.bearer = BearerRule::Always;
    post.content_type = std::string(kCloudJsonType);
    post.body = sync_body_json(batch);
    {
      auto answer = cloud_send(client, post);
      post.body.reset();
      // Nothing in the batch is marked as accepted yet, so after a failure a later pass sends the
      // same rows again.
      if (auto e = judge(answer, true)) return fail_unless_moved(std::move(*e));
    }

    {
      auto guard = db.lock();
      if (!guard) return fail(guard.failure());
      try {
        if (!mark_batch(guard->conn(), batch, account)) return stop();
      } catch (const DbError& e) {
        return fail(db_failure(e));
      }
    }

    // Each lap is marked after its own trace. If the third of 20 fails, the first two stay marked,
    // and the other 18 are still pending although their records were posted.
    for (auto& lap : batch.laps) {
      CloudRequest put;
      put.method = "PUT";
      put.path = "/api/laps/" + lap.uuid + "/trace";
      put.bearer = BearerRule::Always;
      put.content_type = "application/gzip";
      put.read_body = false;
      try {
        put.body = gzip_compress(lap.trace);
      } catch (const std::exception& e) {
        return fail(CloudError{e.what()});
      }
      auto answer = cloud_send(client, put);
      put.body.reset();
      // The trace text is no longer needed; a batch holds at most this many at once.
      std::string().swap(lap.trace);
      if (!answer) return fail_unless_moved(answer.failure());
      const bool accepted = answer->status >= 200 && answer->status <= 299;
      // A 2xx status marks the lap and a final refusal is counted below; any other status ends the
      // pass here.
      if (!accepted && !refused_for_good(answer->status))
        return fail_unless_moved(*check_cloud_status(answer->status, {}));

      std::optional<RefusedLap> set_aside;
      {
        auto guard = db.lock();
        if (!guard) return fail(guard.failure());
        try {
          // The account may have changed while the trace was on its way, and then neither the
          // upload nor a refusal may be recorded.
          if (!sync_account_is_current(account, guard->conn())) return stop();
          if (accepted) {
            guard->conn()
                .prepare("UPDATE laps SET synced_at = ?2 WHERE uuid = ?1 AND updated_at = ?2")
                .bind(1, lap.uuid)
                .bind(2, lap.updated_at)
                .run();
            forget_trace_refusal(guard->conn(), lap.uuid);
          } else {
            // This gives a value once the lap is set aside. Until then the refusal is only counted
            // and the pass ends with an error below, leaving the lap pending for another try.
            set_aside = count_trace_refusal(guard->conn(), lap.uuid, lap.updated_at, answer->status);
          }
        } catch (const DbError& e) {
          return fail(db_failure(e));
        }
      }
      if (accepted) {
        ++out.uploaded_laps;
      } else if (set_aside) {
        // Refused for good: the laps after it go on without it.
        notes.post(set_aside_note(*set_aside));
      } else {
        return fail(*check_cloud_status(answer->status, {}));
      }
    }
  }
}

}  // namespace velomark
