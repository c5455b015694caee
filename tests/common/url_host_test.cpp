#include "common/url_host.h"

#include <gtest/gtest.h>

#include <string>

namespace velomark {
namespace {

TEST(UrlHost, TheHostWithoutUserPortOrBrackets) {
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
