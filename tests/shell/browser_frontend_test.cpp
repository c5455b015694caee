#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "shell/window.h"

namespace velomark {
namespace {

// A page names its own window: the close event built from the label must stay one JSON text.
TEST(BrowserFrontend, CloseEventCarriesAnyLabelAsJsonText) {
  std::string sent;
  FrontendContext ctx;
  ctx.page_count = [](std::string_view) -> size_t { return 1; };
  ctx.emit_to = [&](std::string_view, std::string_view, std::string_view payload) { sent = payload; };
  auto frontend = make_browser_frontend(std::move(ctx));
  const std::string label = "x\",\"y\\\n\x01";
  ASSERT_TRUE(frontend->close_window(label));
  const auto payload = nlohmann::json::parse(sent, nullptr, false);
  ASSERT_FALSE(payload.is_discarded()) << sent;
  EXPECT_EQ(payload, label);
}

}  // namespace
}  // namespace velomark
