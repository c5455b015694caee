#pragma once
// minisign signatures (Ed25519), as used to sign update packages.
//   public key file:  "untrusted comment: ..." line, then Base64 of "Ed" + key id (8) + key (32)
//   signature file:   "untrusted comment: ..." line, Base64 of "Ed"|"ED" + key id (8) + signature (64),
//                     "trusted comment: ..." line, Base64 of the global signature (64) over
//                     signature + trusted comment.
// "ED" signs the BLAKE2b-512 hash of the file, "Ed" (legacy) the file itself.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velomark {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// The public key file's text, or only its Base64 key line, or the whole file's text in Base64
// (the form an update configuration carries).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// The signature file's text, or that text in Base64 (the form an update feed carries).
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks the signature of `data`: key id, the signature itself and the trusted comment's signature.
// The error texts say which check failed.
Result<void> minisign_verify(const MinisignPublicKey& key, const MinisignSignature& sig, std::span<const uint8_t> data);

// The same checks on the whole file open at `fd`, read in pieces rather than held in memory (a
// legacy signature, over the file itself rather than its hash, maps the file instead).
Result<void> minisign_verify_file(const MinisignPublicKey& key, const MinisignSignature& sig, int fd);

// The value of the one "version:" field among the white-space separated fields of a trusted
// comment ("timestamp:1700000000 file:velomark version:0.1.3"); nothing when there is none, or more.
std::optional<std::string> minisign_comment_version(std::string_view trusted_comment);

// The key id as minisign prints it (16 upper-case hex digits, last byte first).
std::string minisign_key_id_text(const std::array<uint8_t, 8>& id);

// Standard Base64 (with padding); empty result when `text` is not Base64.
bool base64_decode(std::string_view text, std::string& out);
std::string base64_encode(std::span<const uint8_t> data);

}  // namespace velomark
