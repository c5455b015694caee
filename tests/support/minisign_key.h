#pragma once
// Minisign keys and signatures for the updater's tests and benchmark, made with libsodium in the
// file formats of the minisign tool.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/minisign.h"

namespace velomark::test {

inline std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A minisign key pair made with libsodium, writing the same file formats as the minisign tool.
struct MinisignKey {
  std::array<uint8_t, 8> id{};
  std::array<uint8_t, 32> pk{};
  std::array<uint8_t, 64> sk{};

  MinisignKey() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(id.data(), id.size());
  }

  std::string public_file() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(id.data()), 8);
    raw.append(reinterpret_cast<const char*>(pk.data()), 32);
    return "untrusted comment: minisign public key " + minisign_key_id_text(id) + "\n" + base64_encode(bytes_of(raw)) +
           "\n";
  }

  // Signed as our release step signs: the trusted comment names the package's version.
  std::string sign(const std::string& data,
                   const std::string& trusted = "timestamp:1700000000\tfile:velomark\tversion:0.1.3",
                   bool prehashed = true) const {
    std::array<uint8_t, 64> sig{};
    if (prehashed) {
      std::array<uint8_t, 64> hash{};
      crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const uint8_t*>(data.data()), data.size(), nullptr,
                         0);
      crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), sk.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(), sk.data());
    }
    std::string raw = prehashed ? "ED" : "Ed";
    raw.append(reinterpret_cast<const char*>(id.data()), 8);
    raw.append(reinterpret_cast<const char*>(sig.data()), 64);
    std::string global_msg(reinterpret_cast<const char*>(sig.data()), 64);
    global_msg += trusted;
    std::array<uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const uint8_t*>(global_msg.data()), global_msg.size(),
                         sk.data());
    return "untrusted comment: signature from minisign secret key\n" + base64_encode(bytes_of(raw)) +
           "\ntrusted comment: " + trusted + "\n" + base64_encode(global) + "\n";
  }
};

}  // namespace velomark::test
