/*
 * Checks the web files built into the program and the helpers that serve them: lookup and
 * decompression, content types, caching, page addresses and the script given to a page. Some tests
 * walk the real embedded table, so they also guard what the web build puts there.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "shell/embedded_assets.h"
#include "shell/window.h"

namespace velomark {
namespace {

TEST(EmbeddedWebFiles, HoldThePageAndDecompress) {
  auto files = embedded_web_files();
  ASSERT_FALSE(files.empty());
  size_t total = 0;
  for (const auto& f : files) {
    ASSERT_FALSE(f.path.empty());
    EXPECT_EQ(f.path.front(), '/') << f.path;
    auto text = decompress_asset(f);
    ASSERT_TRUE(text.has_value()) << f.path;
    // The size in the table is the decompressed one.
    EXPECT_EQ(text->size(), f.size) << f.path;
    total += f.size;
  }
  EXPECT_GT(total, 0u);
  const EmbeddedFile* index = resolve_asset(files, "/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_NE(decompress_asset(*index)->find("<title>Velomark</title>"), std::string::npos);
  // Paths that name no file, and the empty path, return the very index entry, so compare pointers.
  EXPECT_EQ(resolve_asset(files, "/overlay"), index);
  EXPECT_EQ(resolve_asset(files, "/sessions/42"), index);
  EXPECT_EQ(resolve_asset(files, ""), index);
}

// Damaged input gives an empty result, not a partial text or an exception.
TEST(EmbeddedWebFiles, DamagedDataIsRefused) {
  const unsigned char junk[] = {0xff, 0xfe, 0x00, 0x13, 0x37};
  EmbeddedFile f{"/x.js", junk, sizeof junk, 100};
  EXPECT_EQ(decompress_asset(f), std::nullopt);
}

// Case is ignored in the extension, and a dot in a directory name does not start one, so
// "/a.dir/file" gets the fallback type.
TEST(ContentTypes, ByExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/index-1a2b3c4d.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/index-1a2b3c4d.CSS"), "text/css");
  EXPECT_EQ(content_type_for("/favicon.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/fonts/inter-latin-wght-normal-abcd1234.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("/a.dir/file"), "application/octet-stream");
}

// The path must begin with "/assets/" exactly: "/assetsx/" and "/a/assets/" fall under no-cache.
TEST(CacheControl, OnlyFilesNamedByTheirContentAreKept) {
  const std::string_view kept = "public, max-age=31536000, immutable";
  EXPECT_EQ(cache_control_for("/assets/index-1a2b3c4d.js"), kept);
  // The hash itself may hold '-' or '_': here it is the eight characters "B-_oQOMI".
  EXPECT_EQ(cache_control_for("/assets/inter-latin-wght-normal-B-_oQOMI.woff2"), kept);
  for (const char* path : {"/index.html", "/favicon.svg", "/overlay", "/assetsx/a.js", "/a/assets/b.js"}) {
    EXPECT_EQ(cache_control_for(path), "no-cache") << path;
  }
  // What the rule stands on: every built file under /assets/ carries its content's hash in its name.
  const std::regex named_by_content(R"(/assets/.+-[A-Za-z0-9_-]{8}\.[a-z0-9]+)");
  for (const auto& f : embedded_web_files()) {
    if (f.path.starts_with("/assets/")) {
      EXPECT_TRUE(std::regex_match(std::string(f.path), named_by_content)) << f.path;
    }
  }
}

// "index.html" maps to the bare root, and a leading slash is not doubled.
TEST(PageUrl, IndexIsTheRoot) {
  EXPECT_EQ(page_url("http://127.0.0.1:5", "index.html"), "http://127.0.0.1:5/");
  EXPECT_EQ(page_url("http://127.0.0.1:5", "overlay"), "http://127.0.0.1:5/overlay");
  EXPECT_EQ(page_url("http://127.0.0.1:5", "/overlay"), "http://127.0.0.1:5/overlay");
}

// The quote in the key must come out escaped, or it would end the string in the script early. The
// script does nothing on another origin or when the bridge is already set.
TEST(BridgeUserScript, CarriesKeyAndLabelAsJsonTexts) {
  EXPECT_EQ(bridge_user_script("http://127.0.0.1:5", "k\"ey", "main"),
            "(function(){if(window.__VELOMARK_BRIDGE__||location.origin!==\"http://127.0.0.1:5\")return;"
            "window.__VELOMARK_BRIDGE__=Object.freeze({key:\"k\\\"ey\",label:\"main\"});})();");
}

}  // namespace
}  // namespace velomark
