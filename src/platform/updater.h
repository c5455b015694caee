#pragma once
// The self-updater: reads the feed's latest.json, downloads the package for this system, checks its
// minisign signature against the configured public key and only then replaces the program file.
//
// Feed (latest.json):
//   {"version": "0.1.3", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<minisign signature>"}}}
// The signature is the signature file's text or that text in Base64. The package is the new
// program file itself; the signature's trusted comment names its version in a field
// "version:X.Y.Z" (see minisign_comment_version), and only a package signed as the offered version
// is installed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velomark {

struct UpdaterConfig {
  std::string endpoint;                // the feed's latest.json
  std::string public_key;              // minisign public key (file text, or that text in Base64)
  std::string current_version;         // "1.2.3"
  std::string target;                  // the platforms key, "linux-x86_64"
  std::filesystem::path install_path;  // the program file that an update replaces
  long timeout_secs = 60;
  uint64_t max_package_bytes = 512ull << 20;
};

struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;
};

struct DownloadProgress {
  // Called once when the download starts, with the total length when the server gives one.
  std::function<void(std::optional<uint64_t> total)> on_start;
  // Called for every received chunk with its length.
  std::function<void(uint64_t chunk)> on_chunk;
};

// A validly signed package whose signed version is not the offered one (a replayed older release).
inline constexpr std::string_view kUpdateVersionMismatch = "The update package does not match the offered version";

// Environment variables that replace the built-in feed address and signing key when set.
inline constexpr const char* kUpdateEndpointVariable = "VELOMARK_UPDATE_ENDPOINT";
inline constexpr const char* kUpdatePublicKeyVariable = "VELOMARK_UPDATE_PUBKEY";

// The configuration built into this program (feed address and key may be supplied at build time,
// or replaced at run time through the two variables above).
UpdaterConfig built_in_updater_config();

// This system's platforms key ("linux-x86_64", "linux-aarch64", ...).
std::string updater_target();

// -1, 0, 1 comparing two versions "MAJOR.MINOR.PATCH[-pre]" (a leading "v" is allowed); a release
// ranks above its pre-releases. nullopt when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

class Updater {
 public:
  explicit Updater(UpdaterConfig config) : c_(std::move(config)) {}

  // The newer version the feed offers, or nullopt when this one is current.
  Result<std::optional<UpdateInfo>> check() const;

  // Downloads the package, checks its signature and replaces the program file. A package whose
  // signature fails installs nothing; the error says so.
  Result<void> download_and_install(const UpdateInfo& update, const DownloadProgress& progress = {}) const;

  // The check on the downloaded file open at `fd` (exposed for tests): its signature, that the signed
  // version is the offered one and newer than this program, then that it is a program.
  Result<void> verify_package(int fd, const std::string& signature, std::string_view offered_version) const;

  const UpdaterConfig& config() const { return c_; }

 private:
  UpdaterConfig c_;
};

}  // namespace velomark
