#include "platform/allocator.h"

#include <malloc.h>

namespace velomark {

void keep_freed_memory_for_reuse() {
#ifdef __GLIBC__
  // Setting either limit turns off glibc's own adjustment of both, so both are set: blocks up to
  // 1 MB (a 90 s lap's answer is about 0.4 MB) come from the heap rather than from a mapping of
  // their own, and up to 2 MB of free memory at a heap's top stay there.
  (void)mallopt(M_MMAP_THRESHOLD, 1 << 20);
  (void)mallopt(M_TRIM_THRESHOLD, 2 << 20);
#endif
}

}  // namespace velomark
