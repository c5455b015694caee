/*
 * Derives the user's data and configuration folders from the environment, and this program's data
 * folder from the first. The folders are only named here, not created, and the environment is read
 * anew on each call.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/utf8.h"

namespace velomark {

namespace {

std::string env_or_empty(const char* name) {
  // getenv answers null for an unset name, which a std::string can't be built from; unset and
  // empty thus look alike to the callers.
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string home_dir() {
  std::string home = env_or_empty("HOME");
  if (!home.empty()) return home;
  // No HOME: fall back to the password database.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

}  // namespace

Result<std::filesystem::path> user_data_root() {
  // XDG: a relative value is invalid and must be ignored.
  std::string xdg = env_or_empty("XDG_DATA_HOME");
  if (!xdg.empty() && xdg.front() == '/') return std::filesystem::path(xdg);
  std::string home = home_dir();
  // Without this check an empty home would give the relative path .local/share, which depends on
  // the working directory.
  if (home.empty()) return Error{"could not find the user's data folder"};
  return std::filesystem::path(home) / ".local" / "share";
}

Result<std::filesystem::path> user_config_root() {
  std::string xdg = env_or_empty("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') return std::filesystem::path(xdg);
  std::string home = home_dir();
  if (home.empty()) return Error{"could not find the user's config folder"};
  return std::filesystem::path(home) / ".config";
}

Result<std::filesystem::path> app_data_dir() {
  VELOMARK_TRY(root, user_data_root());
  return *root / std::string(kAppIdentifier);
}

std::string path_display_text(const std::filesystem::path& p) { return utf8::lossy(p.native()); }

}  // namespace velomark
