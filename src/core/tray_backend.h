#pragma once
// What the tray asks of the desktop: an icon with a tooltip and a menu, and the clicks on them.
// The shell implements it (a StatusNotifierItem on Linux desktops); tests use a fake.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velomark {

struct TrayMenuEntry {
  std::string id;  // empty for a separator
  std::string text;
  bool separator = false;
  bool enabled = true;
};

// Pixels in ARGB32, one uint32 per pixel, row by row.
struct TrayIconImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  bool menu_on_left_click = true;
  std::optional<TrayIconImage> icon;  // none: the icon has no image
};

enum class TrayButton { Left, Right, Middle };
enum class TrayButtonState { Down, Up };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  TrayButton button = TrayButton::Left;
  TrayButtonState state = TrayButtonState::Up;
};

struct TrayHandlers {
  std::function<void(const TrayIconEvent&)> on_icon;
  std::function<void(std::string_view item_id)> on_menu;
};

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  // Creates the icon; it stays until the process ends. The handlers may be called on the
  // backend's own thread.
  virtual Result<void> build(const TraySpec& spec, TrayHandlers handlers) = 0;
  virtual void set_tooltip(std::string_view text) = 0;
};

}  // namespace velomark
