/*
 * Keeps the three pages as zeroed byte arrays and sets fields by byte offset. Callers start from
 * an empty AccPages or from live, overwrite fields with the put functions, then pass the arrays on
 * one by one or joined by packet.
 */
#pragma once
// Builds ACC shared-memory pages from plain values (for tests and the page-writer tool).
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "telemetry/acc/acc_layout.h"

namespace velomark::acc {

struct AccPages {
  std::array<uint8_t, kPhysicsBytes> physics{};
  std::array<uint8_t, kGraphicsBytes> graphics{};
  std::array<uint8_t, kStaticBytes> statics{};

  template <class T, std::size_t N>
  static void put(std::array<uint8_t, N>& page, std::size_t off, T v) {
    // Copying bytes lets `off` be unaligned. The caller must keep off + sizeof v inside the page.
    std::memcpy(page.data() + off, &v, sizeof v);
  }
  // UTF-16LE text from ASCII/UTF-16 units, zero-terminated when it fits in 33 units.
  template <std::size_t N>
  static void put_text(std::array<uint8_t, N>& page, std::size_t off, std::u16string_view text) {
    // Clears the whole field first, so a shorter text leaves no tail of a longer one.
    std::memset(page.data() + off, 0, 2 * kTextUnits);
    for (std::size_t k = 0; k < text.size() && k < kTextUnits; ++k) put<uint16_t>(page, off + 2 * k, text[k]);
  }
  template <std::size_t N>
  static void put_ascii(std::array<uint8_t, N>& page, std::size_t off, std::string_view text) {
    // Each byte becomes one UTF-16 unit, so the text must be ASCII.
    std::u16string units(text.begin(), text.end());
    put_text(page, off, units);
  }

  std::vector<uint8_t> packet() const {
    // The vector starts zeroed, so bytes between the blocks read as zero.
    std::vector<uint8_t> p(kPacketBytes);
    std::memcpy(p.data(), kMagic.data(), kMagic.size());
    std::memcpy(p.data() + kPhysicsOffset, physics.data(), kPhysicsBytes);
    std::memcpy(p.data() + kGraphicsOffset, graphics.data(), kGraphicsBytes);
    std::memcpy(p.data() + kStaticOffset, statics.data(), kStaticBytes);
    return p;
  }

  // A live car on `track` with one active car slot that is the player's.
  static AccPages live(std::string_view track = "monza", std::string_view car = "porsche_991ii_gt3_r") {
    AccPages pg;
    put<int32_t>(pg.graphics, graphics::kStatus, kStatusLive);
    put<int32_t>(pg.graphics, graphics::kActiveCars, 1);
    put<int32_t>(pg.graphics, graphics::kPlayerCarId, 1001);
    // Matching kPlayerCarId makes this slot the player's.
    put<int32_t>(pg.graphics, graphics::kCarId, 1001);
    put<int32_t>(pg.graphics, graphics::kIsValidLap, 1);
    put<int32_t>(pg.graphics, graphics::kBestTimeMs, 2147483647);
    put_ascii(pg.statics, statics::kTrack, track);
    put_ascii(pg.statics, statics::kCarModel, car);
    put<int32_t>(pg.statics, statics::kMaxRpm, 9250);
    return pg;
  }
};

}  // namespace velomark::acc
