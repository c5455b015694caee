#pragma once
// The relay's JSON envelope: one object per text message, tagged by its "type" member.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velomark {

// The relay's message to a source.
struct ViewersMessage {
  uint32_t count = 0;
};
struct OtherMessage {};
using ServerMessage = std::variant<ViewersMessage, OtherMessage>;

// The relay's message to a viewer. `frame_json` is the frame value written anew, compact, object
// members in ascending key order.
struct FrameMessage {
  std::string frame_json;
};
struct SourceMessage {
  bool online = false;
};
using ViewerMessage = std::variant<FrameMessage, SourceMessage, OtherMessage>;

// Nothing for text that is no such message; such text is skipped by the callers. Nothing as well
// for a message nested deeper than kMaxJsonNesting, and then `fault` (when given) says so.
std::optional<ServerMessage> read_server_message(std::string_view text);
std::optional<ViewerMessage> read_viewer_message(std::string_view text, std::string* fault = nullptr);

// {"type":"frame","frame":<frame_json>} with the frame text spliced in unchanged.
std::string source_frame_message(std::string_view frame_json);

}  // namespace velomark
