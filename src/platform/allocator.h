#pragma once
// Process-wide settings of the C allocator.

namespace velomark {

// Keeps freed memory of a few megabytes for reuse instead of handing it back to the system at
// once. Large answers (a lap's trace is a few hundred kilobytes) are built and freed on every
// request; returned memory costs a page fault per page when the next one is built. Call first in
// main, before threads start.
void keep_freed_memory_for_reuse();

}  // namespace velomark
