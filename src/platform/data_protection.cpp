/*
 * Seals values in a libsodium secret box under a key kept in a file of the user's own, and opens
 * them again. Both directions get the key through load_key, but only sealing may create the file,
 * because a fresh key could never open an older value. A sealed value is the nonce, then the
 * authentication tag and ciphertext, in Base64 behind the prefix; unprotect_for_user depends on
 * exactly that order. The key buffer is overwritten as soon as the box call is done.
 */
#include "platform/data_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/os_error.h"
#include "platform/paths.h"

namespace velomark {

namespace {

constexpr size_t kKeyBytes = crypto_secretbox_KEYBYTES;

bool read_exact_key(const std::string& path, unsigned char* key) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // The checks look at the open descriptor rather than the path, so the file examined is the file
  // read. Another owner, another size or anything but a regular file is refused.
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            static_cast<size_t>(st.st_size) == kKeyBytes;
  size_t got = 0;
  while (ok && got < kKeyBytes) {
    const ssize_t n = ::read(fd, key + got, kKeyBytes - got);
    // A read may bring fewer bytes than asked, so the loop goes on; end of file before the full
    // key is a failure.
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      ok = false;
      break;
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return ok;
}

// Writes a new key beside the final name and links it in place, so two processes starting at once
// agree on one key: the loser of the link reads the winner's file.
Result<void> create_key_file(const std::string& path) {
  unsigned char key[kKeyBytes];
  randombytes_buf(key, sizeof key);
  // The process id keeps the temporary files of two starting processes apart.
  const std::string tmp = path + ".new." + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Error{"could not create the key file: " + errno_text(errno)};
  bool ok = write_fully(fd, std::string_view(reinterpret_cast<const char*>(key), sizeof key)) == 0;
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  sodium_memzero(key, sizeof key);
  // Unlike rename, link never replaces an existing name. Replacing it would swap the key under
  // values already sealed with the winner's, so EEXIST counts as success.
  if (ok && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
  ::unlink(tmp.c_str());
  if (!ok) return Error{"could not write the key file"};
  return {};
}

Result<void> load_key(bool create, unsigned char* key) {
  if (sodium_init() < 0) return Error{"the crypto library could not start"};
  VELOMARK_TRY(path, protection_key_path());
  if (read_exact_key(*path, key)) return {};
  if (!create) return Error{"no key"};
  std::error_code ec;
  const auto dir = std::filesystem::path(*path).parent_path();
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error{"could not create the config folder: " + ec.message()};
  ::chmod(dir.c_str(), 0700);
  if (auto made = create_key_file(*path); !made) return made;
  // The key is read back from the file, not taken from the one just made, which may have lost the
  // link. A damaged key file is not replaced either: its name is taken, and this read fails again.
  if (!read_exact_key(*path, key)) return Error{"the key file cannot be read"};
  return {};
}

}  // namespace

Result<std::string> protection_key_path() {
  VELOMARK_TRY(root, user_config_root());
  return (*root / std::string(kAppIdentifier) / "user-secret.key").string();
}

Result<std::string> protect_for_user(std::string_view plain) {
  unsigned char key[kKeyBytes];
  if (auto loaded = load_key(true, key); !loaded) return Error{"could not protect the value: " + loaded.error()};
  // Five bytes of text give 24 + 16 + 5 = 45 sealed bytes, which become 60 Base64 characters after
  // the prefix.
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  unsigned char* nonce = sealed.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce, key);
  sodium_memzero(key, sizeof key);
  std::string out(kProtectedPrefix);
  const size_t b64_len = sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string b64(b64_len, '\0');
  sodium_bin2base64(b64.data(), b64.size(), sealed.data(), sealed.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a terminating zero, which is cut off here.
  b64.resize(std::strlen(b64.c_str()));
  out += b64;
  return out;
}

bool is_protected_value(std::string_view stored) {
  return stored.substr(0, kProtectedPrefix.size()) == kProtectedPrefix;
}

std::optional<std::string> unprotect_for_user(std::string_view stored) {
  if (!is_protected_value(stored)) return std::string(stored);
  const std::string_view b64 = stored.substr(kProtectedPrefix.size());
  // Decoded bytes are fewer than their Base64 characters, so this room is enough.
  std::vector<unsigned char> sealed(b64.size());
  size_t sealed_len = 0;
  if (sodium_init() < 0) return std::nullopt;
  // With no end pointer given, libsodium also fails when characters are left over after the
  // Base64.
  if (sodium_base642bin(sealed.data(), sealed.size(), b64.data(), b64.size(), nullptr, &sealed_len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // Keeps the two subtractions below from wrapping. A sealed empty string is exactly this long and
  // opens to an empty string.
  if (sealed_len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  unsigned char key[kKeyBytes];
  if (!load_key(false, key)) return std::nullopt;
  const size_t cipher_len = sealed_len - crypto_secretbox_NONCEBYTES;
  std::string plain(cipher_len - crypto_secretbox_MACBYTES, '\0');
  const int rc =
      crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 sealed.data() + crypto_secretbox_NONCEBYTES, cipher_len, sealed.data(), key);
  sodium_memzero(key, sizeof key);
  // The tag did not match: the value was altered or sealed with another key.
  if (rc != 0) return std::nullopt;
  return plain;
}

}  // namespace velomark
