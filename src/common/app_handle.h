#pragma once
// What the rest of the program may ask of the desktop shell. The shell implements it; tests use fakes.
#include <string_view>

namespace velomark {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event with its JSON payload text to every connected window. Failures are dropped.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace velomark
