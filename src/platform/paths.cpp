#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace velomark {

namespace {

std::string env_or_empty(const char* name) {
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

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t len;
  uint32_t cp;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return 0;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

Result<std::filesystem::path> user_data_root() {
  // XDG: a relative value is invalid and must be ignored.
  std::string xdg = env_or_empty("XDG_DATA_HOME");
  if (!xdg.empty() && xdg.front() == '/') return std::filesystem::path(xdg);
  std::string home = home_dir();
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
  auto root = user_data_root();
  if (!root) return Error{root.error()};
  return *root / std::string(kAppIdentifier);
}

std::string path_display_text(const std::filesystem::path& p) {
  const std::string& raw = p.native();
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    size_t n = utf8_sequence_length(raw, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(raw, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace velomark
