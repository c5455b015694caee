#pragma once
// The account status as the web interface sees it: a fresh snapshot of the kept record and the
// stored settings, its JSON form and the velomark://cloud event.
#include <string>
#include <string_view>

#include "cloud/cloud_state.h"

namespace velomark {

// The cloud server used while no cloud_url is stored.
inline constexpr std::string_view kBuiltInCloudUrl = "https://cloud.velomark.app";
// Leads the status error when the laps waiting for upload could not be counted.
inline constexpr std::string_view kPendingCountFailed = "Could not count the laps waiting for upload: ";

// syncing, lastSyncAt, error and link from the kept record (the initial record when its lock is
// broken); url, connected and email from the settings; pending from the laps table (0 when that
// fails, and then the error says so unless it already holds a failure); liveViewers from the live
// viewer count. Takes the DbHandle itself: the caller must not hold it, nor the status lock.
// Never fails.
CloudStatus cloud_status_snapshot(CloudState& cloud);

// {"url":..,"connected":..,"email":..,"pending":..,"syncing":..,"lastSyncAt":..,"error":..,"link":..,"liveViewers":..}
std::string cloud_status_json(const CloudStatus& status);

// The signed-out text as the kept record's error; the caller holds the status lock.
void set_signed_out_error(CloudStatus& status);

// Emits the status as velomark://cloud to every window.
void emit_cloud_status(AppHandle& app, const CloudStatus& status);
// A snapshot, then its emission.
void refresh_cloud_status(CloudState& cloud);

}  // namespace velomark
