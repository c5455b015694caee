/*
 * Tests the cloud client against a fake HTTP server that runs inside the test. A test scripts the
 * server's answers, builds a client with make_cloud_client, sends through cloud_get,
 * cloud_post_json or cloud_send, and then compares both the result and the requests the server
 * recorded. A result that is not ok means that the exchange itself was refused or broke down; an
 * HTTP error status still comes back as an answer, and check_cloud_status judges it afterwards.
 * Proxies, the time limit and the CA file come from environment variables, which the tests set
 * before they make the client.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cloud/cloud_client.h"
#include "support/cloud_test.h"

namespace velomark {
namespace {

using fake::FakeCloud;
using fake::ScriptedAnswer;

ScriptedAnswer answer(int status, std::string body = "") {
  ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

class CloudClientTest : public test::CloudTest {
 protected:
  FakeCloud server_;
};

TEST_F(CloudClientTest, TrailingSlashesGoAndEveryRequestNamesTheProgram) {
  CloudClient client = make_cloud_client(server_.url() + "///", std::nullopt);
  // All three slashes must go: the paths begin with a slash of their own, and a leftover one would
  // show up in the target as //api/auth/get-session.
  EXPECT_EQ(client.base_url, server_.url());
  auto a = cloud_get(client, "/api/auth/get-session");
  ASSERT_TRUE(a.ok()) << a.error();
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/auth/get-session");
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].header("User-Agent"), "Velomark/0.1.2");
}

TEST_F(CloudClientTest, BearerOnlyWithAToken) {
  CloudClient anonymous = make_cloud_client(server_.url(), std::nullopt);
  ASSERT_TRUE(cloud_get(anonymous, "/api/a").ok());
  CloudClient linked = make_cloud_client(server_.url(), std::string("tok"));
  ASSERT_TRUE(cloud_get(linked, "/api/b").ok());
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer tok");
}

// With BearerRule::Always the header is sent even when the client has no token, and its value is
// then just the word Bearer and a space. The raw line is compared because that last space is part
// of what is checked.
TEST_F(CloudClientTest, AnAlwaysBearerWithoutATokenEndsInItsSpace) {
  CloudClient client = make_cloud_client(server_.url(), std::nullopt);
  CloudRequest put;
  put.method = "PUT";
  put.path = "/api/thing";
  put.bearer = BearerRule::Always;
  put.content_type = std::string(kCloudJsonType);
  put.body = "{}";
  ASSERT_TRUE(cloud_send(client, put).ok());
  ASSERT_EQ(server_.requests().size(), 1u);
  const auto lines = server_.requests()[0].header_lines;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Authorization: Bearer "), lines.end());
  EXPECT_EQ(server_.requests()[0].method, "PUT");
  EXPECT_EQ(server_.requests()[0].body, "{}");
}

TEST_F(CloudClientTest, JsonBodiesAreIndentedByTwoSpacesInKeyOrder) {
  CloudClient client = make_cloud_client(server_.url(), std::string("tok"));
  // nlohmann::json keeps object keys sorted, so b, a, c, d go out as a, b, c, d. The braces around
  // 1 and 2.5 make an array, as they are not pairs that start with a string. The two empty
  // containers check that indenting leaves {} and [] on one line.
  nlohmann::json body = {{"b", 1}, {"a", {1, 2.5}}, {"c", nlohmann::json::object()}, {"d", nlohmann::json::array()}};
  ASSERT_TRUE(cloud_post_json(client, "/api/x", body).ok());
  ASSERT_TRUE(cloud_post_json(client, "/api/auth/sign-out", nlohmann::json::object()).ok());
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(reqs[0].body, "{\n  \"a\": [\n    1,\n    2.5\n  ],\n  \"b\": 1,\n  \"c\": {},\n  \"d\": []\n}");
  EXPECT_EQ(reqs[1].body, "{}");
}

TEST_F(CloudClientTest, StatusesBecomeTheirVerdicts) {
  // Each accented e is two bytes in UTF-8, so e300 holds 600 bytes and e200 holds 400. The 404
  // case expects the message to stop after 200 characters; a cut after 200 bytes would leave 100
  // of them.
  std::string e300;
  for (int i = 0; i < 300; ++i) e300 += "\xC3\xA9";
  std::string e200;
  for (int i = 0; i < 200; ++i) e200 += "\xC3\xA9";
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> message;  // nullopt: success
    bool unauthorized = false;
  };
  // A 302 without a Location header gives the client nothing to follow, so it comes back like an
  // error status. The 401 body looks like a success and must not soften the verdict.
  const Case cases[] = {
      {200, "{}", std::nullopt},
      {204, "", std::nullopt},
      {299, "x", std::nullopt},
      {500, "", "cloud answered 500: "},
      {404, e300, "cloud answered 404: " + e200},
      {302, "moved", "cloud answered 302: moved"},
      {401, "{\"ok\":true}", std::nullopt, true},
  };
  CloudClient client = make_cloud_client(server_.url(), std::nullopt);
  for (const auto& c : cases) {
    server_.script("GET /api/status", answer(c.status, c.body));
    auto a = cloud_get(client, "/api/status");
    ASSERT_TRUE(a.ok()) << c.status << ": " << a.error();
    EXPECT_EQ(a->status, c.status);
    auto verdict = check_cloud_status(a->status, a->body);
    // The 401 case has no message either, so it must be told apart before the test on c.message;
    // otherwise it would land in the success branch.
    if (c.unauthorized) {
      ASSERT_TRUE(verdict && verdict->kind == ErrorKind::Unauthorized) << c.status;
      EXPECT_EQ(cloud_error_message(*verdict), "signed out, link your account again");
    } else if (c.message) {
      ASSERT_TRUE(verdict) << c.status;
      EXPECT_EQ(verdict->kind, ErrorKind::Message) << c.status;
      EXPECT_EQ(cloud_error_message(*verdict), *c.message);
    } else {
      EXPECT_FALSE(verdict) << c.status;
    }
  }
}

// Where a redirect may lead: only to the scheme, host and port the request went to.
TEST_F(CloudClientTest, RedirectsAreFollowedOnlyOnTheSameServer) {
  const std::string port = std::to_string(server_.port());
  const std::string other_port = std::to_string(server_.other_port());
  struct Case {
    const char* name;
    int status;
    std::string method;
    std::string location;
    bool followed;
    std::string then_method;  // the followed request's method; it carries the body unless GET
  };
  const Case cases[] = {
      {"307 keeps the POST", 307, "POST", "/api/next", true, "POST"},
      {"308 keeps the PUT", 308, "PUT", server_.url() + "/api/next", true, "PUT"},
      {"303 goes on as GET", 303, "POST", "/api/next", true, "GET"},
      {"302 turns a POST into GET", 302, "POST", "/api/next", true, "GET"},
      {"301 keeps a PUT", 301, "PUT", "/api/next", true, "PUT"},
      {"another port", 307, "POST", server_.other_url() + "/api/next", false, ""},
      {"another port, scheme-relative", 307, "POST", "//127.0.0.1:" + other_port + "/api/next", false, ""},
      {"another host name for this computer", 307, "POST", "http://localhost:" + port + "/api/next", false, ""},
      {"another scheme", 308, "PUT", "https://127.0.0.1:" + port + "/api/next", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clear_requests();
    server_.clear_scripts();
    ScriptedAnswer moved = answer(c.status, "moved");
    moved.headers = {{"Location", c.location}};
    server_.script(c.method + " /api/start", moved);
    server_.set_route(c.then_method.empty() ? "GET /api/next" : c.then_method + " /api/next", answer(200, "arrived"));

    CloudClient client = make_cloud_client(server_.url(), std::string("tok"));
    CloudRequest r{c.method, "/api/start", BearerRule::IfToken, std::string(kCloudJsonType), R"({"a":1})"};
    auto a = cloud_send(client, r);
    auto reqs = server_.requests();
    if (!c.followed) {
      // A wrongly accepted redirect is turned into a text, so the failure prints a readable
      // mismatch and error() is not called on a good result.
      EXPECT_EQ(a.ok() ? std::string("an answer") : a.error(), "the cloud redirected to another address");
      // Nothing, the token least of all, went where the answer pointed.
      EXPECT_EQ(reqs.size(), 1u);
      for (const auto& r : reqs) EXPECT_EQ(r.listener, "main") << r.target;
      continue;
    }
    // reqs[1] is read below, so its presence is checked first. ADD_FAILURE with continue lets the
    // remaining cases run, whereas an ASSERT would leave the whole test.
    if (!a.ok() || reqs.size() != 2) {
      ADD_FAILURE() << (a.ok() ? std::to_string(reqs.size()) + " requests" : a.error());
      continue;
    }
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->body, "arrived");
    EXPECT_EQ(reqs[1].method, c.then_method);
    EXPECT_EQ(reqs[1].path(), "/api/next");
    EXPECT_EQ(reqs[1].header("Authorization"), "Bearer tok");
    // Once the request has become a GET, the body and its Content-Type go together; the token
    // stays, as the server is the same.
    EXPECT_EQ(reqs[1].body, c.then_method == "GET" ? "" : R"({"a":1})");
    EXPECT_EQ(reqs[1].header("Content-Type").has_value(), c.then_method != "GET");
  }
}

TEST_F(CloudClientTest, BeforeSendIsAskedForEveryRequestAndCanWithholdIt) {
  ScriptedAnswer moved = answer(307);
  moved.headers = {{"Location", "/api/there"}};
  server_.script("GET /api/here", moved);
  CloudClient client = make_cloud_client(server_.url(), std::string("tok"));
  int asked = 0;
  bool allow = true;
  client.before_send = [&] {
    ++asked;
    return allow;
  };
  ASSERT_TRUE(cloud_get(client, "/api/here").ok());
  EXPECT_EQ(asked, 2);  // the request and the one it was redirected to
  allow = false;
  auto withheld = cloud_get(client, "/api/here");
  ASSERT_FALSE(withheld.ok());
  EXPECT_EQ(withheld.error(), "the cloud account changed; the request was not sent");
  EXPECT_EQ(server_.request_count(), 2u);
}

TEST_F(CloudClientTest, AtMostThreeRedirectsAreFollowed) {
  ScriptedAnswer again = answer(307);
  again.headers = {{"Location", "/api/loop"}};
  // A route keeps answering, where a scripted answer is used up, so the loop has no end on the
  // server's side.
  server_.set_route("GET /api/loop", again);
  CloudClient client = make_cloud_client(server_.url(), std::nullopt);
  auto a = cloud_get(client, "/api/loop");
  ASSERT_TRUE(a.ok()) << a.error();
  // The first request and three redirects make four. The fourth 307 is not followed but handed
  // back as a normal answer, which check_cloud_status then reports as an error.
  EXPECT_EQ(a->status, 307);
  EXPECT_EQ(cloud_error_message(*check_cloud_status(a->status, a->body)), "cloud answered 307: ");
  EXPECT_EQ(server_.request_count(), 4u);
}

TEST_F(CloudClientTest, AClosedPortCannotBeReached) {
  std::string url;
  {
    // The server takes a port, gives its URL and is destroyed at the end of the block, which
    // leaves an address where nothing listens.
    FakeCloud gone;
    url = gone.url();
  }
  CloudClient client = make_cloud_client(url, std::string("tok"));
  auto a = cloud_get(client, "/api/x");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().rfind("can't reach the cloud: ", 0), 0u) << a.error();
  EXPECT_GT(a.error().size(), std::string("can't reach the cloud: ").size());
}

// The limit is inclusive: 10 * 1024 * 1024 = 10,485,760 bytes arrive whole, and one more byte
// empties the body. A lone 0xE9 byte is an accented e in Latin-1 but not valid UTF-8. In both
// cases the status survives, so the caller can still judge the answer.
TEST_F(CloudClientTest, OversizedOrNonUtf8BodiesAreEmptyAnswers) {
  server_.script("GET /api/big", answer(200, std::string(10 * 1024 * 1024 + 1, 'x')));
  server_.script("GET /api/exact", answer(200, std::string(10 * 1024 * 1024, 'y')));
  server_.script("GET /api/latin1", answer(404, "caf\xE9"));
  CloudClient client = make_cloud_client(server_.url(), std::nullopt);
  auto big = cloud_get(client, "/api/big");
  ASSERT_TRUE(big.ok()) << big.error();
  EXPECT_EQ(big->status, 200);
  EXPECT_EQ(big->body, "");
  auto exact = cloud_get(client, "/api/exact");
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact->body.size(), 10u * 1024 * 1024);
  auto latin1 = cloud_get(client, "/api/latin1");
  ASSERT_TRUE(latin1.ok());
  EXPECT_EQ(latin1->body, "");
  EXPECT_EQ(cloud_error_message(*check_cloud_status(latin1->status, latin1->body)), "cloud answered 404: ");
}

// Both answers hold back for 5000 ms against a limit of 700 ms, but at different points. With no
// headers there is no status to give, so the call fails. Once the headers and 3 of the 11 body
// bytes have come, the status is kept and the partial body is dropped rather than passed on as if
// complete.
TEST_F(CloudClientTest, TheLimitCoversTheWholeAnswer) {
  ::setenv("VELOMARK_CLOUD_TIMEOUT_MS", "700", 1);
  ScriptedAnswer late = answer(200, "{}");
  late.delay = std::chrono::milliseconds(5000);
  ScriptedAnswer stalled = answer(200, "{\"ok\":true}");
  stalled.stall_after_bytes = 3;
  stalled.stall = std::chrono::milliseconds(5000);
  server_.script("GET /api/late", late);
  server_.script("GET /api/stalled", stalled);
  CloudClient client = make_cloud_client(server_.url(), std::nullopt);

  auto no_headers = cloud_get(client, "/api/late");
  ASSERT_FALSE(no_headers.ok());
  EXPECT_EQ(no_headers.error().rfind("can't reach the cloud: ", 0), 0u) << no_headers.error();

  auto half_body = cloud_get(client, "/api/stalled");
  ASSERT_TRUE(half_body.ok()) << half_body.error();
  EXPECT_EQ(half_body->status, 200);
  EXPECT_EQ(half_body->body, "");
}

// Two more fakes play the proxies and answer the requests themselves, so server_ sees nothing
// until NO_PROXY names its host. A new client is made after each change to the environment.
TEST_F(CloudClientTest, AllProxyBeatsHttpProxyAndNoProxyGoesDirect) {
  FakeCloud first_proxy, second_proxy;
  ::setenv("HTTP_PROXY", second_proxy.url().c_str(), 1);
  ::setenv("ALL_PROXY", first_proxy.url().c_str(), 1);
  {
    CloudClient client = make_cloud_client(server_.url(), std::string("tok"));
    ASSERT_TRUE(cloud_get(client, "/api/via").ok());
  }
  ASSERT_EQ(first_proxy.requests().size(), 1u);
  // Over plain HTTP a proxy is given the full URL as the target, where a direct request carries
  // the path.
  EXPECT_EQ(first_proxy.requests()[0].target, server_.url() + "/api/via");
  EXPECT_EQ(second_proxy.request_count(), 0u);
  EXPECT_EQ(server_.request_count(), 0u);

  // A value that is no proxy URL is passed over for the next one.
  ::setenv("ALL_PROXY", "::not a proxy::", 1);
  {
    CloudClient client = make_cloud_client(server_.url(), std::nullopt);
    ASSERT_TRUE(cloud_get(client, "/api/next").ok());
  }
  ASSERT_EQ(second_proxy.requests().size(), 1u);
  EXPECT_EQ(second_proxy.requests()[0].path(), "/api/next");

  ::setenv("ALL_PROXY", first_proxy.url().c_str(), 1);
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  {
    CloudClient client = make_cloud_client(server_.url(), std::nullopt);
    ASSERT_TRUE(cloud_get(client, "/api/direct").ok());
  }
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "/api/direct");
  EXPECT_EQ(first_proxy.request_count(), 1u);
}

TEST_F(CloudClientTest, PlainHttpToAnotherHostNeverCarriesTheToken) {
  // The proxy stands in for the network between us and that host.
  ::setenv("HTTP_PROXY", server_.url().c_str(), 1);
  CloudClient client = make_cloud_client("http://cloud.example.invalid", std::string("tok"));
  EXPECT_EQ(client.token, std::nullopt);
  ASSERT_TRUE(cloud_get(client, "/api/x").ok());
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "http://cloud.example.invalid/api/x");
  EXPECT_EQ(server_.requests()[0].header("Authorization"), std::nullopt);

  // A "\" ends the host for a browser but not for every client: such a host is nobody's.
  for (const char* base :
       {"http://cloud.example.invalid\\@127.0.0.1", "http://127.0.0.1\\@cloud.example.invalid", "http://localhost\\"}) {
    EXPECT_EQ(make_cloud_client(base, std::string("tok")).token, std::nullopt) << base;
  }
}

// Dot segments, plain or written as %2e, must reach the server unresolved. URL libraries often
// shorten /api/a/../b to /api/b before sending.
TEST_F(CloudClientTest, PathsGoOutAsGiven) {
  CloudClient client = make_cloud_client(server_.url(), std::nullopt);
  const std::string paths[] = {"/api/a/../b", "/api/./c", "/api/d/..", "/api/%2e%2e/e"};
  for (const auto& path : paths) ASSERT_TRUE(cloud_get(client, path).ok()) << path;
  const auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), std::size(paths));
  for (size_t i = 0; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].target, paths[i]);
}

// Runs the fake with a certificate and key from the fixtures directory. The certificate is for
// localhost, so localhost_url() builds a matching address, while server_.url() gives a host the
// certificate does not cover.
class CloudTlsTest : public test::CloudTest {
 protected:
  static std::string fixture(const char* name) { return std::string(VELOMARK_FIXTURES_DIR) + "/cloud_tls/" + name; }
  FakeCloud server_{FakeCloud::Options{fixture("server.pem"), fixture("server.key"), false}};
  std::string localhost_url() const { return "https://localhost:" + std::to_string(server_.port()); }
};

TEST_F(CloudTlsTest, TheTestCaIsTrustedThroughTheKnob) {
  ::setenv("VELOMARK_CLOUD_CA_FILE", fixture("ca.pem").c_str(), 1);
  CloudClient client = make_cloud_client(localhost_url(), std::string("tok"));
  auto a = cloud_get(client, "/api/auth/get-session");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->status, 200);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].header("Authorization"), "Bearer tok");
}

TEST_F(CloudTlsTest, ACertificateFromAnotherCaOrForAnotherNameIsRefused) {
  ::setenv("VELOMARK_CLOUD_CA_FILE", fixture("other-ca.pem").c_str(), 1);
  {
    CloudClient client = make_cloud_client(localhost_url(), std::string("tok"));
    auto a = cloud_get(client, "/api/x");
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().rfind("can't reach the cloud: ", 0), 0u) << a.error();
  }
  // The right CA, but the certificate names localhost only.
  ::setenv("VELOMARK_CLOUD_CA_FILE", fixture("ca.pem").c_str(), 1);
  {
    CloudClient client = make_cloud_client(server_.url(), std::string("tok"));
    auto a = cloud_get(client, "/api/x");
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().rfind("can't reach the cloud: ", 0), 0u) << a.error();
  }
  // Both failures happen in the TLS handshake, before any HTTP is sent, so the server has no
  // request to record.
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace velomark
