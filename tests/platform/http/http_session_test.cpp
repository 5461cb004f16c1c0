#include "platform/http/http_session.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/http/http_url.h"
#include "tests/support/scripted_https_server.h"
#include "tests/support/temporary_folder.h"

namespace velmorine::platform {
namespace {

using testing::ScriptedHttpsServer;
using testing::ScriptedReply;
using Pace = ScriptedReply::Pace;

// Bounds every wait for an answer, only so that a broken test fails instead of hanging.
constexpr auto kPatience = std::chrono::seconds(60);

HttpResult sendAndWait(HttpSession& session, HttpRequest request) {
  auto answer = std::make_shared<std::promise<HttpResult>>();
  auto future = answer->get_future();
  session.send(std::move(request), [answer](HttpResult result) { answer->set_value(result); });
  if (future.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    return std::unexpected(HttpError(HttpError::Kind::transport, "no answer"));
  }
  return future.get();
}

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

class HttpSessionTest : public ::testing::Test {
 protected:
  HttpSessionTest() { authority.writePem(caFile); }

  HttpSessionOptions options() const {
    HttpSessionOptions options;
    options.certificateAuthorities = caFile;
    return options;
  }
  HttpRequest post(const std::string& path, std::string_view body = "{}") const {
    return HttpRequest{
        "POST", server.url(path), {{"Content-Type", "application/json"}}, bytes(body)};
  }

  testing::TemporaryFolder folder;
  std::filesystem::path caFile = folder / "ca.pem";
  testing::TestCertificateAuthority authority;
  ScriptedHttpsServer server{authority.issue({"127.0.0.1"})};
};

TEST_F(HttpSessionTest, DeleteCarriesItsBodyAndHeaders) {
  server.script("DELETE", "/base/v1/devices/one", ScriptedReply{204});
  HttpSession session(options());
  const auto result = sendAndWait(
      session, HttpRequest{"DELETE",
                           server.url("/base/v1/devices/one"),
                           {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}},
                           bytes("{}")});
  ASSERT_TRUE(result) << result.error().what();
  EXPECT_EQ(result->status, 204);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].target, "/base/v1/devices/one");
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer t");
  EXPECT_EQ(requests[0].header("expect"), std::nullopt);
  EXPECT_EQ(requests[0].header("cookie"), std::nullopt);
}

struct BodyCase {
  const char* name;
  ScriptedReply reply;
  std::optional<size_t> bodyBytes;  // none: refused as too large
};

class HttpBodyCap : public HttpSessionTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(HttpBodyCap, BodyIsReadUpToTheCapAndNoFurther) {
  server.script("POST", "/answer", GetParam().reply);
  HttpSession session(options());
  const auto result = sendAndWait(session, post("/answer"));
  if (GetParam().bodyBytes) {
    ASSERT_TRUE(result) << result.error().what();
    EXPECT_EQ(result->status, GetParam().reply.status);
    EXPECT_EQ(result->body.size(), *GetParam().bodyBytes);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), HttpError::Kind::bodyTooLarge);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpBodyCap,
    ::testing::Values(
        BodyCase{"Empty", ScriptedReply{200, ""}, 0},
        BodyCase{"AtTheCap", ScriptedReply{200, std::string(4095, 'a')}, 4095},
        BodyCase{"OneByteOver", ScriptedReply{200, std::string(4096, 'a')}, std::nullopt},
        BodyCase{"ErrorStatusOverTheCap", ScriptedReply{500, std::string(5000, 'a')}, std::nullopt},
        BodyCase{"ChunkedAtTheCap", ScriptedReply{200, std::string(4095, 'a'), {}, Pace::chunked},
                 4095},
        BodyCase{"EndlessChunks", ScriptedReply{200, "", {}, Pace::endless}, std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(HttpSessionTest, RedirectIsReturnedNotFollowed) {
  server.script("POST", "/moved", ScriptedReply{302, "", {{"Location", server.url("/elsewhere")}}});
  server.script("POST", "/elsewhere", ScriptedReply{200, "{}"});
  HttpSession session(options());
  const auto result = sendAndWait(session, post("/moved"));
  ASSERT_TRUE(result) << result.error().what();
  EXPECT_EQ(result->status, 302);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/moved");
}

TEST_F(HttpSessionTest, CookiesAreNeverSentBack) {
  server.script("POST", "/cookie",
                ScriptedReply{200, "{}", {{"Set-Cookie", "session=abc; Path=/; Secure"}}});
  HttpSession session(options());
  ASSERT_TRUE(sendAndWait(session, post("/cookie")));
  ASSERT_TRUE(sendAndWait(session, post("/cookie")));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("cookie"), std::nullopt);
}

TEST_F(HttpSessionTest, ConcurrentRequestsShareAtMostTwoConnections) {
  server.script("POST", "/slow", ScriptedReply{200, "{}"});
  server.hold("POST", "/slow");
  HttpSession session(options());
  std::vector<std::future<HttpResult>> answers;
  for (int i = 0; i < 5; ++i) {
    auto answer = std::make_shared<std::promise<HttpResult>>();
    answers.push_back(answer->get_future());
    session.send(post("/slow"), [answer](HttpResult result) { answer->set_value(result); });
  }
  // Two reach the server and wait there; the other three wait for one of their connections.
  ASSERT_TRUE(server.waitForHeld(2));
  server.release("POST", "/slow");
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
    const auto result = answer.get();
    ASSERT_TRUE(result) << result.error().what();
    EXPECT_EQ(result->status, 200);
  }
  EXPECT_EQ(server.requests().size(), 5u);
  EXPECT_LE(server.connections(), 2u);
}

struct StallCase {
  const char* name;
  bool holdBeforeAnswer;  // else headers come and then nothing
};

class HttpStall : public HttpSessionTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(HttpStall, StalledServerTimesOut) {
  server.script("POST", "/stall",
                ScriptedReply{200, std::string(100, 'a'), {}, Pace::stallAfterHeaders});
  if (GetParam().holdBeforeAnswer) server.hold("POST", "/stall");
  auto shortTimeouts = options();
  shortTimeouts.idle_timeout = std::chrono::seconds(1);
  shortTimeouts.total_timeout = std::chrono::milliseconds(1500);
  HttpSession session(shortTimeouts);
  const auto result = sendAndWait(session, post("/stall"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), HttpError::Kind::timedOut) << result.error().what();
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpStall,
                         ::testing::Values(StallCase{"NoAnswerAtAll", true},
                                           StallCase{"HeadersThenNothing", false}),
                         [](const auto& test) { return std::string(test.param.name); });

struct CertificateCase {
  const char* name;
  bool trustedAuthority;
  std::vector<std::string> ipAddresses;
  std::vector<std::string> dnsNames;
};

class HttpCertificates : public HttpSessionTest,
                         public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(HttpCertificates, UntrustedOrWrongHostFailsBeforeAnyRequest) {
  testing::TestCertificateAuthority stranger("Somebody Else");
  const auto& issuer = GetParam().trustedAuthority ? authority : stranger;
  ScriptedHttpsServer other(issuer.issue(GetParam().ipAddresses, GetParam().dnsNames));
  other.script("POST", "/x", ScriptedReply{200, "{}"});
  HttpSession session(options());
  const auto result = sendAndWait(session, HttpRequest{"POST",
                                                       other.url("/x"),
                                                       {{"Content-Type", "application/json"}},
                                                       bytes("{\"secret\":1}")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), HttpError::Kind::transport);
  // The host name is checked once the handshake is through, but still before the request.
  EXPECT_TRUE(other.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpCertificates,
    ::testing::Values(CertificateCase{"UnknownAuthority", false, {"127.0.0.1"}, {}},
                      CertificateCase{"OtherHost", true, {"127.0.0.2"}, {"service.example"}}),
    [](const auto& test) { return std::string(test.param.name); });

struct RefusalCase {
  const char* name;
  std::string url;  // "" for the server's
  std::vector<std::pair<std::string, std::string>> headers;
};

class HttpRefusal : public HttpSessionTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HttpRefusal, RequestIsRefusedWithoutSendingAnything) {
  HttpSession session(options());
  const std::string url = GetParam().url.empty() ? server.url("/x") : GetParam().url;
  const auto result =
      sendAndWait(session, HttpRequest{"POST", url, GetParam().headers, bytes("{}")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), HttpError::Kind::refused);
  EXPECT_EQ(server.connections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpRefusal,
    ::testing::Values(
        RefusalCase{"PlainHttp", "http://127.0.0.1:9/x", {}},
        RefusalCase{"UpperCaseScheme", "HTTPS://127.0.0.1:9/x", {}},
        RefusalCase{"LineBreakInValue", "", {{"Authorization", "Bearer a\r\nX-Injected: 1"}}},
        RefusalCase{"NulInValue", "", {{"Authorization", std::string("Bearer a\0b", 10)}}},
        RefusalCase{"ColonInName", "", {{"X:Y", "1"}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(HttpSessionTest, SessionDestroyedMidRequestNeverCallsBack) {
  server.script("POST", "/held", ScriptedReply{200, "{}"});
  server.hold("POST", "/held");
  auto called = std::make_shared<std::atomic<bool>>(false);
  {
    HttpSession session(options());
    session.send(post("/held"), [called](HttpResult) { *called = true; });
    ASSERT_TRUE(server.waitForHeld(1));
  }
  server.release("POST", "/held");
  EXPECT_FALSE(*called);
}

struct UrlCase {
  const char* text;
  bool parses;
  std::string host;
  std::string path;
  std::optional<std::string> port;
};

TEST(HttpUrl, PartsAreReadAsWritten) {
  const UrlCase cases[] = {
      {"https://Example.com/base/", true, "Example.com", "/base/", std::nullopt},
      {"https://example.com", true, "example.com", "/", std::nullopt},
      {"https://example.com:8443/a/../b", true, "example.com", "/a/../b", "8443"},
      {"https://[::1]/a", true, "[::1]", "/a", std::nullopt},
      {"https://example.com/a b", false, "", "", std::nullopt},
      {"not a url", false, "", "", std::nullopt},
      {"", false, "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parts = parse_url(c.text);
    ASSERT_EQ(parts.has_value(), c.parses) << c.text;
    if (!parts) continue;
    EXPECT_EQ(parts->scheme, "https") << c.text;
    EXPECT_EQ(parts->host, c.host) << c.text;
    EXPECT_EQ(parts->path, c.path) << c.text;
    EXPECT_EQ(parts->port, c.port) << c.text;
  }
  const auto full = parse_url("HTTPS://user:pass@example.com/p?q=1#f");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->scheme, "https");
  EXPECT_EQ(full->user, "user");
  EXPECT_EQ(full->password, "pass");
  EXPECT_EQ(full->query, "q=1");
  EXPECT_EQ(full->fragment, "f");
}

}  // namespace
}  // namespace velmorine::platform
