#pragma once
// Sharing one lap as a public link: a full sync pass first, so the link shows everything, then
// the share request; the link is the cloud base URL, "/l/" and the slug the cloud chose.
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/cloud_state.h"
#include "common/result.h"

namespace velomark {

inline constexpr std::string_view kShareNeedsAccountText =
    "Link a Velomark account in Settings \u203a Cloud sync first";
inline constexpr std::string_view kUnexpectedCloudAnswerText = "Unexpected answer from the cloud";

// Never changes the stored token or the status: a 401 only fails the share. Blocking.
Result<std::string> run_cloud_share_lap(CloudState& cloud, int64_t lap_id);

}  // namespace velomark
