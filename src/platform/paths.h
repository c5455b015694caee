#pragma once
// Where the program keeps its files on this platform.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velomark {

// The application's identifier; also the name of its data folder.
inline constexpr std::string_view kAppIdentifier = "app.velomark.desktop";

// The user's roaming application data root: $XDG_DATA_HOME when set to an absolute path,
// else $HOME/.local/share.
Result<std::filesystem::path> user_data_root();

// The user's config root: $XDG_CONFIG_HOME when set to an absolute path, else $HOME/.config.
Result<std::filesystem::path> user_config_root();

// user_data_root() joined with the identifier. Nothing is created.
Result<std::filesystem::path> app_data_dir();

// The path as display text: each maximal run of bytes that is not valid UTF-8 becomes U+FFFD.
std::string path_display_text(const std::filesystem::path& p);

}  // namespace velomark
