#pragma once
// The program's own executable file, for the start-with-the-system entry, the updater and the restart.
#include <filesystem>

#include "common/result.h"

namespace velomark {

// The path of the running executable, read once and kept: after an update has replaced the file,
// the kernel's link points at the deleted old one, but the path to start again stays the same.
// Call it once early (start-up) so the first read happens before any update.
Result<std::filesystem::path> current_executable_path();

}  // namespace velomark
