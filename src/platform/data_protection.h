#pragma once
// Per-user protection of secrets at rest: a value sealed with a random key that only this user can
// read (a 0600 key file in the user's config folder). Sealed values carry a prefix, so a value
// stored before protection existed is still recognised as plain text.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velomark {

inline constexpr std::string_view kProtectedPrefix = "vmprot1:";

// The key file: <config root>/app.velomark.desktop/user-secret.key.
Result<std::string> protection_key_path();

// Seals `plain` (prefix + base64 of nonce and ciphertext). Creates the key file on first use.
Result<std::string> protect_for_user(std::string_view plain);

bool is_protected_value(std::string_view stored);

// A plain (legacy) value is answered unchanged; a sealed value is opened, or nullopt when it cannot
// be (damaged, another user's key, key file missing).
std::optional<std::string> unprotect_for_user(std::string_view stored);

}  // namespace velomark
