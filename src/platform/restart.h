#pragma once
#include "common/result.h"

namespace velomark {

// Replaces the running program with a fresh start of its executable file (the one remembered at
// start, so an installed update is what starts), with the same arguments. Returns only on failure.
Result<void> restart_process();

}  // namespace velomark
