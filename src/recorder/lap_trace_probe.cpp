#include "recorder/lap_trace_probe.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "recorder/lap_trace.h"

namespace velomark {
namespace {

class ProbeCursor {
 public:
  explicit ProbeCursor(std::string_view s) : s_(s) {}
  void ws() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
  }
  bool eat(char c) {
    ws();
    if (at_ >= s_.size() || s_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool peek(char c) {
    ws();
    return at_ < s_.size() && s_[at_] == c;
  }
  // A member name without escapes.
  std::optional<std::string_view> name() {
    if (!eat('"')) return std::nullopt;
    const std::size_t end = s_.find('"', at_);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view n = s_.substr(at_, end - at_);
    if (n.find('\\') != std::string_view::npos) return std::nullopt;
    at_ = end + 1;
    return n;
  }
  // An array of numbers: its first and last elements (nothing when empty). False when the text
  // is not such an array. The body is not checked element by element: a text in which it holds
  // anything but numbers fails the full read anyway, and a nested array or a string cannot pass
  // the first and last elements and the member syntax that follows as numbers and members.
  bool number_array(std::optional<float>& first, std::optional<float>& last) {
    if (!eat('[')) return false;
    const std::size_t close = s_.find(']', at_);
    if (close == std::string_view::npos) return false;
    const std::string_view body = s_.substr(at_, close - at_);
    at_ = close + 1;
    const auto token = [](std::string_view t) {
      const auto b = t.find_first_not_of(" \t\r\n");
      const auto e = t.find_last_not_of(" \t\r\n");
      return b == std::string_view::npos ? std::string_view{} : t.substr(b, e - b + 1);
    };
    const std::string_view all = token(body);
    if (all.empty()) return true;
    const std::size_t firstComma = all.find(',');
    const std::size_t lastComma = all.rfind(',');
    first = number(token(all.substr(0, firstComma)));
    last = number(token(lastComma == std::string_view::npos ? all : all.substr(lastComma + 1)));
    return first && last;
  }

 private:
  // A number as the trace reader takes it; nothing for anything it might read differently.
  static std::optional<float> number(std::string_view t) {
    if (t.empty()) return std::nullopt;
    const char* b = t.data();
    const char* e = b + t.size();
    if (t.find_first_of(".eE") == std::string_view::npos) {
      std::int64_t i = 0;
      const auto r = std::from_chars(b, e, i);
      if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
      return static_cast<float>(i);
    }
    float v = 0.0f;
    const auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
    return v;
  }

  std::string_view s_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<TraceProbe> probe_lap_trace(std::string_view text) {
  ProbeCursor c(text);
  std::optional<float> d0, dLast, x0, z0;
  const auto take = [&](std::string_view col) -> bool {
    std::optional<float> first, last;
    if (!c.number_array(first, last)) return false;
    if (col == "d") {
      d0 = first;
      dLast = last;
    } else if (col == "x") {
      x0 = first;
    } else if (col == "z") {
      z0 = first;
    }
    return true;
  };
  if (c.eat('{')) {
    if (!c.peek('}')) {
      do {
        const auto n = c.name();
        if (!n || !c.eat(':') || !take(*n)) return std::nullopt;
      } while (c.eat(','));
    }
    if (!c.eat('}')) return std::nullopt;
  } else if (c.eat('[')) {
    for (std::string_view col : kLapTraceMembers) {
      if (col != kLapTraceMembers[0] && !c.eat(',')) return std::nullopt;
      if (!take(col)) return std::nullopt;
    }
    if (!c.eat(']')) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!d0 || !dLast || !x0 || !z0) return std::nullopt;
  return TraceProbe{*d0, *dLast, *x0, *z0};
}

}  // namespace velomark
