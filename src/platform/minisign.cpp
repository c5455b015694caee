/*
 * Parses minisign keys and signatures and checks them with libsodium. The parsers take off an
 * optional outer Base64 layer, split the text into trimmed lines and copy fixed-size fields out of
 * the decoded bytes. Both verify functions compare key ids first, then give check_signatures the
 * message that was signed: the data itself or its hash, as the signature's prehashed flag says.
 * The trusted comment is checked last, so nothing in it, the version included, is proven until a
 * verify call has succeeded.
 */
#include "platform/minisign.h"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/os_error.h"

namespace velomark {

namespace {

bool sodium_ready() {
  // Initialised once, even when threads arrive together. sodium_init answers 1 when the library is
  // already running, so only negative values are failures.
  static const bool kOk = sodium_init() >= 0;
  return kOk;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  // Text that ends in a newline makes one more round with an empty rest, which is dropped like
  // other blank lines; callers can therefore count lines without minding blank ones.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    std::string t = trim(line);
    if (!t.empty()) out.push_back(std::move(t));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

bool base64_decode(std::string_view text, std::string& out) {
  if (!sodium_ready()) return false;
  // Four characters carry three bytes, and the extra three cover an incomplete last group: the 56
  // characters of a public key line get room for 45 bytes and fill 42.
  out.assign(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Line breaks inside the text are skipped. Because an end pointer is passed, libsodium leaves it
  // to the caller to notice leftover characters, hence the comparison with the text's end.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    out.clear();
    return false;
  }
  out.resize(len);
  return true;
}

std::string base64_encode(std::span<const uint8_t> data) {
  (void)sodium_ready();
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data.data(), data.size(), sodium_base64_VARIANT_ORIGINAL);
  // Drops the terminating zero that the encoded length includes.
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string minisign_key_id_text(const std::array<uint8_t, 8>& id) {
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  // The bytes 01 02 03 04 05 06 07 08 print as 0807060504030201.
  for (int i = 7; i >= 0; --i) {
    s += hex[id[i] >> 4];
    s += hex[id[i] & 15];
  }
  return s;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return Error{"no update signing key is configured"};
  // The whole file in Base64?
  if (!std::string_view(t).starts_with(kUntrusted) && t.size() > 60) {
    // A key line alone has 56 characters, so only longer text is tried as a whole file in Base64.
    // The decoded text replaces the original only when it begins like a key file; otherwise the
    // original goes on to the checks below.
    std::string decoded;
    if (base64_decode(t, decoded) && std::string_view(decoded).starts_with(kUntrusted)) t = decoded;
  }
  auto lines = lines_of(t);
  std::string key_line;
  // The first line that isn't the untrusted comment is the key, so a key line without any comment
  // works too.
  for (const auto& l : lines)
    if (!std::string_view(l).starts_with(kUntrusted)) {
      key_line = l;
      break;
    }
  std::string raw;
  if (key_line.empty() || !base64_decode(key_line, raw) || raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd')
    return Error{"the update signing key is not a minisign public key"};
  // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which gives the offsets 2 and 10.
  MinisignPublicKey k;
  std::memcpy(k.key_id.data(), raw.data() + 2, 8);
  std::memcpy(k.key.data(), raw.data() + 10, 32);
  return k;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  std::string t = trim(text);
  // Unlike a public key, a lone signature line is not accepted: without the leading comment the
  // text must be the whole file in Base64.
  if (!std::string_view(t).starts_with(kUntrusted)) {
    std::string decoded;
    if (!base64_decode(t, decoded)) return Error{"the update's signature could not be read"};
    t = decoded;
  }
  auto lines = lines_of(t);
  // untrusted comment, signature, trusted comment, global signature
  if (lines.size() != 4 || !std::string_view(lines[0]).starts_with(kUntrusted) ||
      !std::string_view(lines[2]).starts_with(kTrusted))
    return Error{"the update's signature could not be read"};
  std::string sig, global;
  // The first signature is 2 + 8 + 64 = 74 bytes; the global one is the bare 64.
  if (!base64_decode(lines[1], sig) || sig.size() != 74 || !base64_decode(lines[3], global) || global.size() != 64)
    return Error{"the update's signature could not be read"};
  MinisignSignature s;
  // Only the case of the second letter tells a signature over the hash from one over the file
  // itself.
  if (sig[0] == 'E' && sig[1] == 'D')
    s.prehashed = true;
  else if (sig[0] == 'E' && sig[1] == 'd')
    s.prehashed = false;
  else
    return Error{"the update's signature uses an unknown algorithm"};
  std::memcpy(s.key_id.data(), sig.data() + 2, 8);
  std::memcpy(s.signature.data(), sig.data() + 10, 64);
  s.trusted_comment = lines[2].substr(kTrusted.size());
  std::memcpy(s.global_signature.data(), global.data(), 64);
  return s;
}

namespace {

Result<void> check_key_id(const MinisignPublicKey& key, const MinisignSignature& sig) {
  if (!sodium_ready()) return Error{"the signature check could not start"};
  // The id proves nothing by itself; comparing it first gives a wrong key its own message instead
  // of a general mismatch.
  if (sig.key_id != key.key_id)
    return Error{"the update was signed with another key (" + minisign_key_id_text(sig.key_id) + ", expected " +
                 minisign_key_id_text(key.key_id) + ")"};
  return {};
}

// The signature over `message` (the file itself, or its BLAKE2b-512 hash), then the trusted comment's.
Result<void> check_signatures(const MinisignPublicKey& key, const MinisignSignature& sig,
                              std::span<const uint8_t> message) {
  if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), key.key.data()) != 0)
    return Error{"the update's signature does not match its file"};
  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this signature: one taken from another signature file fails here.
  std::vector<uint8_t> signed_comment(sig.signature.begin(), sig.signature.end());
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0)
    return Error{"the update signature's trusted comment does not match"};
  return {};
}

using FileHash = std::array<uint8_t, crypto_generichash_BYTES_MAX>;

Result<FileHash> hash_file(int fd) {
  crypto_generichash_state state;
  // Unkeyed and 64 bytes long, the same as the one-shot hash in minisign_verify, so both ways of
  // checking agree on a file.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<uint8_t> piece(1 << 16);
  for (off_t at = 0;;) {
    // Reading at an explicit offset starts at the beginning wherever the descriptor stands and
    // leaves its position alone.
    const ssize_t n = ::pread(fd, piece.data(), piece.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{"can't read the update: " + errno_text(errno)};
    if (n == 0) break;
    crypto_generichash_update(&state, piece.data(), static_cast<size_t>(n));
    at += n;
  }
  FileHash hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

}  // namespace

Result<void> minisign_verify(const MinisignPublicKey& key, const MinisignSignature& sig,
                             std::span<const uint8_t> data) {
  VELOMARK_TRY(known, check_key_id(key, sig));
  if (!sig.prehashed) return check_signatures(key, sig, data);
  FileHash hash{};
  crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
  return check_signatures(key, sig, hash);
}

Result<void> minisign_verify_file(const MinisignPublicKey& key, const MinisignSignature& sig, int fd) {
  VELOMARK_TRY(known, check_key_id(key, sig));
  if (sig.prehashed) {
    VELOMARK_TRY(hash, hash_file(fd));
    return check_signatures(key, sig, *hash);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error{"can't read the update: " + errno_text(errno)};
  const auto size = static_cast<size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file is checked as an empty message.
  if (size == 0) return check_signatures(key, sig, {});
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return Error{"can't read the update: " + errno_text(errno)};
  // The view points into the mapping, so the check must finish before the unmapping.
  auto checked = check_signatures(key, sig, {static_cast<const uint8_t*>(mapped), size});
  ::munmap(mapped, size);
  return checked;
}

std::optional<std::string> minisign_comment_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string> version;
  size_t at = 0;
  while (at < trusted_comment.size()) {
    const size_t start = trusted_comment.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    // The last field has no blank after it; the search then answers npos, and min turns that into
    // the text's end. In "file:velomark version:0.1.3" the second field runs from 14 to 27.
    const size_t end = std::min(trusted_comment.find_first_of(" \t", start), trusted_comment.size());
    const std::string_view field = trusted_comment.substr(start, end - start);
    if (field.starts_with(kField)) {
      if (version) return std::nullopt;  // two versions name none
      // A bare "version:" gives an empty string, which differs from no version at all.
      version = std::string(field.substr(kField.size()));
    }
    at = end;
  }
  return version;
}

}  // namespace velomark
