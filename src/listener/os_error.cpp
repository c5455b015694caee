#include "listener/os_error.h"

#include <cstring>

namespace velomark {

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r may answer a static text instead of filling buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  std::string out = msg ? msg : "Unknown error";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  out += " (os error ";
  out += std::to_string(code);
  out += ')';
  return out;
}

}  // namespace velomark
