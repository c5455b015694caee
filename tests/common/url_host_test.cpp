/*
 * Checks how the host is taken out of a URL and whether a host names this computer. An empty host
 * stands for a URL that has none or whose host readers would not agree on. The loopback check
 * takes a bare host, in the form url_host gives: no port, user info or brackets.
 */
#include "common/url_host.h"

#include <gtest/gtest.h>

#include <string>

namespace velomark {
namespace {

TEST(UrlHost, TheHostWithoutUserPortOrBrackets) {
  // The host is returned as written: "LocalHost." keeps its capitals and its final dot.
  const struct {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://cloud.example.com/api", "cloud.example.com"},
      {"http://user:pw@127.0.0.1:8080/x", "127.0.0.1"},
      {"ws://[::1]:9000/api/live/1?role=driver", "::1"},
      {"wss://LocalHost.", "LocalHost."},
      {"no scheme", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(url_host(c.url), c.host) << c.url;
}

TEST(UrlHost, TrickyUrlsGiveTheHostEveryReaderAgreesOnOrNone) {
  const struct {
    const char* url;
    const char* host;
  } cases[] = {
      // A browser ends the host at "\", libcurl and Beast do not: nobody's host.
      {R"(http://evil.example\@127.0.0.1/)", ""},
      {R"(http://127.0.0.1\@evil.example/)", ""},
      {R"(https://evil.example\@cloud.example/device)", ""},
      {R"(http://localhost\)", ""},
      {R"(ws://a\b@127.0.0.1:9/api/live/u1?role=viewer)", ""},
      // After the host a "\" changes nothing.
      {R"(http://127.0.0.1/x\y@evil.example)", "127.0.0.1"},
      {R"(http://127.0.0.1?q=\@evil.example)", "127.0.0.1"},
      {R"(http://127.0.0.1#\@evil.example)", "127.0.0.1"},
      // User info ends at the last "@" before the path, query or fragment.
      {"http://evil.example/@127.0.0.1", "evil.example"},
      {"http://127.0.0.1#@evil.example", "127.0.0.1"},
      {"http://127.0.0.1?@evil.example", "127.0.0.1"},
      {"http://127.0.0.1:80@evil.example", "evil.example"},
      {"http://[::1]@evil.example", "evil.example"},
      {"http://evil.example@[::1]:9/", "::1"},
      {"http://a@b@127.0.0.1/", "127.0.0.1"},
      {"https://", ""},
      {"https://:443/x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(url_host(c.url), c.host) << c.url;
}

TEST(LoopbackHost, OnlyThisComputerInAnyLetterCase) {
  const struct {
    const char* host;
    bool loopback;
  } cases[] = {
      {"localhost", true},   {"LocalHost", true}, {"localhost.", true}, {"127.0.0.1", true},
      {"127.255.0.9", true}, {"::1", true},       {"128.0.0.1", false}, {"localhost.example", false},
      {"10.0.0.1", false},   {"::2", false},      {"", false},          {"cloud.example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

}  // namespace
}  // namespace velomark
