#pragma once
// Linking an account by device code: the code request, the pending link in the status, the
// verification page in the browser, and one detached poll thread per attempt that waits for the
// user's approval and stores the account.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "common/result.h"

namespace velomark {

inline constexpr std::string_view kDeviceClientId = "velomark-desktop";
inline constexpr std::string_view kDeviceGrantType = "urn:ietf:params:oauth:grant-type:device_code";
inline constexpr std::string_view kLinkExpiredText = "The code expired. Try linking again.";
inline constexpr std::string_view kLinkDeniedText = "Linking was denied in the browser.";
inline constexpr std::string_view kLinkFailedPrefix = "Linking failed: ";

// Test knob: how many milliseconds one second of the poll thread lasts (interval, slow_down step,
// the code's lifetime). Read when a poll thread starts.
inline constexpr const char* kEnvLinkSecondMs = "VELOMARK_LINK_SECOND_MS";

struct DeviceCodeResponse {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  uint64_t expires_in = 0;  // seconds
  uint64_t interval = 0;    // seconds
};

struct TokenResponse {
  std::optional<std::string> access_token;
  std::optional<std::string> error;
};

struct SessionUser {
  std::string id;
  std::string email;
};

Result<DeviceCodeResponse> read_device_code_response(std::string_view body);
Result<TokenResponse> read_token_response(std::string_view body);
Result<SessionUser> read_session_response(std::string_view body);

// Only an https:// page, or an http:// page on this computer, is handed to the browser.
bool may_open_verification_page(std::string_view url);

// What one poll thread owns.
struct LinkPollState {
  CloudClient client;  // the base URL, no token
  DeviceCodeResponse code;
  CloudStatePtr cloud;
  uint64_t generation = 0;
};

// One attempt up to the start of its poll thread; answers the pending link. Blocking.
Result<DeviceLink> start_device_link(const CloudStatePtr& cloud);

// The poll thread's body: polls until approval, refusal, expiry or retirement, then publishes the
// outcome (unless retired) and wakes the sync worker.
void poll_device_link(LinkPollState state);

}  // namespace velomark
