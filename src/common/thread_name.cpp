/*
 * Names the calling thread through pthreads.
 */
#include "common/thread_name.h"

#include <pthread.h>

#include <string>

namespace velomark {

void set_thread_name(std::string_view full_name) {
  // pthread_setname_np refuses longer names instead of cutting them; "telemetry-processor" becomes
  // "telemetry-proce".
  std::string os_name(full_name.substr(0, 15));
  (void)pthread_setname_np(pthread_self(), os_name.c_str());
}

}  // namespace velomark
