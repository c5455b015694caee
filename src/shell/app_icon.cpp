/*
 * Draws the icon from geometry on a fixed 1024 x 1024 canvas. Each pixel averages a grid of sample
 * points mapped onto that canvas: the square decides coverage, then the white shapes or the
 * gradient decide colour.
 */
#include "shell/app_icon.h"

#include <algorithm>
#include <cmath>

namespace velomark {

namespace {

struct Pt {
  double x, y;
};

// Projects p onto the line through a and b, then clamps t so that points past an end measure to
// that end. a and b must differ, or the division is by zero.
double segment_distance(Pt p, Pt a, Pt b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Measures to the nearest point of the inner square from 230 to 794. The corner (0,0) is about 325
// from (230,230) and falls outside; (0,512) is exactly 230 away and counts as inside.
bool in_rounded_square(Pt p) {
  constexpr double kSize = 1024, kR = 230;
  if (p.x < 0 || p.y < 0 || p.x > kSize || p.y > kSize) return false;
  const double cx = std::clamp(p.x, kR, kSize - kR), cy = std::clamp(p.y, kR, kSize - kR);
  return std::hypot(p.x - cx, p.y - cy) <= kR;
}

bool in_white(Pt p) {
  static const Pt kLine[] = {{256, 704}, {416, 384}, {544, 576}, {768, 288}};
  for (int i = 0; i < 3; ++i)
    if (segment_distance(p, kLine[i], kLine[i + 1]) <= 41.5) return true;
  return std::hypot(p.x - 768, p.y - 704) <= 56;
}

}  // namespace

TrayIconImage render_app_icon(int size) {
  TrayIconImage img;
  if (size <= 0) return img;
  img.width = img.height = size;
  img.argb.resize(static_cast<size_t>(size) * size);
  constexpr int kSub = 4;
  const double scale = 1024.0 / size;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double a = 0, r = 0, g = 0, b = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          // Samples sit at the centres of the sub-cells: at size 32 the scale is 32, so pixel 0
          // samples at 4, 12, 20 and 28.
          Pt p{(x + (sx + 0.5) / kSub) * scale, (y + (sy + 0.5) / kSub) * scale};
          if (!in_rounded_square(p)) continue;
          a += 1;
          if (in_white(p)) {
            r += 255, g += 255, b += 255;
          } else {
            // #ff7a45 to #ff2e4d along the diagonal
            const double t = std::clamp((p.x + p.y) / 2048.0, 0.0, 1.0);
            r += 255;
            g += 0x7a + (0x2e - 0x7a) * t;
            b += 0x45 + (0x4d - 0x45) * t;
          }
        }
      }
      uint32_t px = 0;
      if (a > 0) {
        // Colour is averaged over covered samples only, so edge pixels keep full colour and just
        // alpha drops: 8 of 16 samples give alpha 128.
        const auto c = [&](double v) { return static_cast<uint32_t>(std::lround(v / a)) & 0xff; };
        const uint32_t alpha = static_cast<uint32_t>(std::lround(a * 255.0 / (kSub * kSub)));
        px = (alpha << 24) | (c(r) << 16) | (c(g) << 8) | c(b);
      }
      img.argb[static_cast<size_t>(y) * size + x] = px;
    }
  }
  return img;
}

}  // namespace velomark
