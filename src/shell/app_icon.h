#pragma once
// The program's icon (an orange-to-red rounded square with a white trace line and dot, as the web
// interface's favicon), drawn at any size for the tray and the windows.
#include "core/tray_backend.h"

namespace velomark {

// ARGB32 pixels, `size` x `size`, anti-aliased.
TrayIconImage render_app_icon(int size);

}  // namespace velomark
