/*
 * Links an account through the OAuth device flow. start_device_link asks the server for a code,
 * raises the link generation, shows the code in the shared status and hands the rest to a detached
 * thread running poll_device_link. That thread asks for a token until it gets a final answer, then
 * looks up the user with the token and stores both in one transaction. The generation decides who
 * may act: a thread compares its own number before it stores the account and again before it
 * publishes the outcome.
 */
#include "cloud/device_link.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>

#include "cloud/answer_reader.h"
#include "cloud/cloud_status.h"
#include "cloud/cloud_url.h"
#include "cloud/refused_traces.h"
#include "common/time.h"
#include "core/sync_wake.h"
#include "db/settings.h"

namespace velomark {

namespace {

const RecordSpec kDeviceCodeSpec{"DeviceCodeResponse",
                                 {{"device_code", FieldKind::Text},
                                  {"user_code", FieldKind::Text},
                                  {"verification_uri", FieldKind::Text},
                                  {"verification_uri_complete", FieldKind::Text},
                                  {"expires_in", FieldKind::Unsigned},
                                  {"interval", FieldKind::Unsigned}}};
const RecordSpec kTokenSpec{"TokenResponse",
                            {{"access_token", FieldKind::OptionalText}, {"error", FieldKind::OptionalText}}};
const RecordSpec kSessionUserSpec{"SessionUser", {{"id", FieldKind::Text}, {"email", FieldKind::Text}}};
const RecordSpec kSessionSpec{"SessionResponse", {{"user", FieldKind::Record, &kSessionUserSpec}}};

// Every row pending again, the deletions meant for the previous account dropped, and traces it
// refused offered to the new one.
constexpr std::string_view kAccountResetSql =
    "UPDATE sessions SET synced_at = NULL;\n"
    "UPDATE laps SET synced_at = NULL;\n"
    "UPDATE settings SET synced_at = NULL;\n"
    "DELETE FROM sync_deletions;\n"
    "DELETE FROM settings WHERE key = 'sync_refused_traces';";
// The SQL above spells this key out, so renaming the constant fails the build here instead of
// leaving the old account's refusals in place.
static_assert(kSettingSyncRefusedTraces == "sync_refused_traces");

// Answers the largest uint64_t when the product would not fit. The test divides, so it cannot
// overflow itself: with a = 1000, a b above 18446744073709551 saturates.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return std::numeric_limits<uint64_t>::max();
  return a * b;
}

// The variable counts only when its whole text is a positive number: "50" gives 50 ms, while
// "50ms", "0" and an empty value fall back to 1000.
std::chrono::milliseconds link_second() {
  if (const char* v = std::getenv(kEnvLinkSecondMs); v && *v) {
    char* end = nullptr;
    const long long ms = std::strtoll(v, &end, 10);
    if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return std::chrono::milliseconds(1000);
}

// `seconds` of the poll thread as a duration, capped far beyond any real lifetime (a year).
std::chrono::milliseconds poll_span(uint64_t seconds, std::chrono::milliseconds unit) {
  constexpr uint64_t kCapMs = 365ull * 24 * 3600 * 1000;
  const uint64_t ms = saturating_mul(seconds, static_cast<uint64_t>(unit.count()));
  // Even a saturated product comes down to 31536000000 ms here, which fits the signed duration.
  return std::chrono::milliseconds(std::min(ms, kCapMs));
}

std::optional<std::string> text_or_null(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

// Stores the account, unless a sign-out or a newer attempt moved the generation meanwhile. The
// reset and the three stores go in together or not at all. Answers the failure text, if any.
std::optional<std::string> store_account(LinkPollState& s, const std::string& token, const SessionUser& user) {
  auto guard = s.cloud->db->lock();
  if (!guard) return lock_error_text(guard.failure());
  // Checked with the database held: a sign-out has to wait for it, so nothing of this server
  // is stored once the user has moved on.
  if (s.cloud->link_generation.load() != s.generation) return std::nullopt;
  try {
    Connection& conn = guard->conn();
    Transaction tx(conn);
    auto stored_id = get_setting(conn, kSettingCloudUserId);
    // Linking the same user again keeps the sync marks, so nothing is uploaded a second time.
    // Without a stored id the reset runs as it does for a different user.
    if (!stored_id || *stored_id != user.id) conn.exec(kAccountResetSql);
    set_setting(conn, kSettingCloudToken, token);
    set_setting(conn, kSettingCloudUserId, user.id);
    set_setting(conn, kSettingCloudEmail, user.email);
    tx.commit();
  } catch (const DbError& e) {
    return db_error_text(e);
  }
  return std::nullopt;
}

// Turns a fresh token into a stored account and answers the failure text, or nothing on success.
// Nothing also comes back when the attempt was retired before storing; the poll thread then finds
// the generation moved and publishes no outcome.
std::optional<std::string> account_step(LinkPollState& s, const std::string& token) {
  if (!is_header_safe(token)) return std::string(kLinkFailedPrefix) + std::string(kUnsafeTokenText);
  // Built from the base URL the attempt began with, so the token goes to the server that issued it
  // even if cloud_url was changed meanwhile.
  CloudClient account = make_cloud_client(s.client.base_url, token);
  auto answer = cloud_get(account, "/api/auth/get-session");
  if (!answer) return answer.error();
  if (auto verdict = check_cloud_status(answer->status, answer->body)) return cloud_error_message(*verdict);
  auto user = read_session_response(answer->body);
  if (!user) return user.error();
  return store_account(s, token, *user);
}

}  // namespace

Result<DeviceCodeResponse> read_device_code_response(std::string_view body) {
  VELOMARK_TRY(j, read_strict_record(body, kDeviceCodeSpec));
  DeviceCodeResponse r;
  r.device_code = (*j)["device_code"].get<std::string>();
  r.user_code = (*j)["user_code"].get<std::string>();
  r.verification_uri = (*j)["verification_uri"].get<std::string>();
  r.verification_uri_complete = (*j)["verification_uri_complete"].get<std::string>();
  r.expires_in = (*j)["expires_in"].get<uint64_t>();
  r.interval = (*j)["interval"].get<uint64_t>();
  return r;
}

Result<TokenResponse> read_token_response(std::string_view body) {
  VELOMARK_TRY(j, read_strict_record(body, kTokenSpec));
  return TokenResponse{text_or_null((*j)["access_token"]), text_or_null((*j)["error"])};
}

Result<SessionUser> read_session_response(std::string_view body) {
  VELOMARK_TRY(j, read_strict_record(body, kSessionSpec));
  const auto& u = (*j)["user"];
  return SessionUser{u["id"].get<std::string>(), u["email"].get<std::string>()};
}

bool may_open_verification_page(std::string_view url) {
  if (url.substr(0, 8) == "https://") return url.size() > 8 && !url_host(url).empty();
  if (url.substr(0, 7) == "http://") return is_loopback_host(url_host(url));
  return false;
}

Result<DeviceLink> start_device_link(const CloudStatePtr& cloud) {
  // Made without a token. The same client later moves into the poll thread, so the code and token
  // requests go to one server.
  CloudClient client = make_cloud_client(stored_cloud_url(*cloud->db), std::nullopt);
  VELOMARK_TRY(answer, cloud_post_json(client, "/api/auth/device/code", {{"client_id", kDeviceClientId}}));
  if (auto verdict = check_cloud_status(answer->status, answer->body)) return *verdict;
  VELOMARK_TRY(code, read_device_code_response(answer->body));

  DeviceLink link;
  link.user_code = code->user_code;
  link.verification_uri = code->verification_uri;
  link.verification_uri_complete = code->verification_uri_complete;
  // expires_in is in seconds and expires_at in Unix ms, so 1800 adds 1800000. The added span is at
  // most half the int64_t range, which keeps the sum within the signed field however large the
  // server's number is.
  const uint64_t expires =
      now_unix_ms() + std::min<uint64_t>(saturating_mul(code->expires_in, 1000),
                                         static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / 2);
  link.expires_at = static_cast<int64_t>(expires);

  // Raised only once the server has given a code, so a failed request leaves an attempt that is
  // already waiting alone. It comes before the status is written: an older thread that checks its
  // number from here on will not clear the new code.
  const uint64_t generation = cloud->link_generation.raise();
  if (auto kept = cloud->status.lock()) {
    (*kept)->link = link;
    (*kept)->error.reset();
  }
  // Must stay outside the block above, because the snapshot takes the status lock itself.
  refresh_cloud_status(*cloud);

  const std::string& page = code->verification_uri_complete;
  // A page that is not opened does not end the attempt: code and address are already in the
  // status, and the polling starts all the same.
  if (!may_open_verification_page(page)) {
    std::fprintf(stderr, "could not open %s: only https:// pages (or http:// on this computer) are opened\n",
                 page.c_str());
  } else if (cloud->app) {
    if (auto opened = cloud->app->open_link(page); !opened)
      std::fprintf(stderr, "could not open %s: %s\n", page.c_str(), opened.error().c_str());
  }

  try {
    // The thread owns all it needs, and its shared pointer keeps the cloud state alive after this
    // call returns. page refers into code, so it must not be used after this move.
    std::thread(poll_device_link, LinkPollState{std::move(client), std::move(*code), cloud, generation}).detach();
  } catch (const std::system_error& e) {
    // Nobody would ever finish this attempt: take the code back off the screen.
    if (cloud->link_generation.load() == generation) {
      if (auto kept = cloud->status.lock()) {
        (*kept)->link.reset();
        (*kept)->error = std::string("could not start linking: ") + e.what();
      }
      refresh_cloud_status(*cloud);
    }
    return Error{std::string("could not start linking: ") + e.what()};
  }
  return link;
}

void poll_device_link(LinkPollState s) {
  using Clock = Generation::Clock;
  const auto unit = link_second();
  // Separate from the expires_at shown to the user, which is in real time. This one follows the
  // unit: with 10 ms per second, a code of 1800 seconds ends after 18.
  const Clock::time_point deadline = Clock::now() + poll_span(s.code.expires_in, unit);
  // An interval of 0 counts as 1, so there is a pause between requests.
  std::chrono::milliseconds wait = poll_span(std::max<uint64_t>(s.code.interval, 1), unit);
  const nlohmann::json request = {
      {"client_id", kDeviceClientId}, {"device_code", s.code.device_code}, {"grant_type", kDeviceGrantType}};

  std::optional<std::string> outcome;
  for (;;) {
    // A newer link or a sign-out ends the wait at once, and so does the code's deadline: a retired
    // or expired attempt never sleeps on for a long interval.
    if (s.cloud->link_generation.wait_changed_until(s.generation, std::min(Clock::now() + wait, deadline))) return;
    // The wait above is cut at the deadline: with 3 seconds left and a wait of 5 it returns after
    // 3, and the expiry is reported without another request.
    if (Clock::now() >= deadline) {
      outcome = std::string(kLinkExpiredText);
      break;
    }
    auto answer = cloud_post_json(s.client, "/api/auth/device/token", request);
    if (!answer) continue;  // only the deadline ends a run of failures
    // The HTTP status is not looked at. In the device flow "not approved yet" arrives as an error
    // status with the reason in the body, so the body alone decides.
    auto token = read_token_response(answer->body);
    if (!token) {
      outcome = token.error();
      break;
    }
    if (token->access_token) {
      outcome = account_step(s, *token->access_token);
      break;
    }
    if (!token->error) {
      outcome = std::string(kLinkFailedPrefix) + answer->body;
      break;
    }
    const std::string& e = *token->error;
    if (e == "authorization_pending") continue;
    if (e == "slow_down") {
      // The longer wait stays for the rest of the attempt: 5 seconds become 10, and a second
      // slow_down makes it 15.
      wait += poll_span(5, unit);
      continue;
    }
    if (e == "access_denied")
      outcome = std::string(kLinkDeniedText);
    else if (e == "expired_token")
      outcome = std::string(kLinkExpiredText);
    else
      outcome = std::string(kLinkFailedPrefix) + e;
    break;
  }

  // The attempt may have been retired while a request was running, and the status then belongs to
  // whoever retired it. After a success outcome is empty, so the assignment below also clears an
  // old error.
  if (s.cloud->link_generation.load() != s.generation) return;
  if (auto kept = s.cloud->status.lock()) {
    (*kept)->link.reset();
    (*kept)->error = outcome;
  }
  refresh_cloud_status(*s.cloud);
  // Comes last, so a newly linked account is already in the settings when the worker wakes. Failed
  // attempts trigger it too.
  s.cloud->shared->sync_wake_sender.trigger();
}

}  // namespace velomark
