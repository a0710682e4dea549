// The ticket exchange over a fake HTTP client (what is sent, every answer
// and its text, the secrets kept out of every text) and the login cookie
// built from its answer.
#include "src/presentation/exchange.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/base/panic.h"
#include "src/presentation/cookie.h"
#include "src/presentation/link.h"

namespace velto::presentation {
namespace {

constexpr const char* kTicket = "tk-secret-0042";
constexpr const char* kCookieValue = "cookie-secret-9f3e";
const std::string kOrigin = "https://velto.example";
const std::string kPage = kOrigin + "/projects/abc/present";
const std::string kSession = "01234567-89ab-cdef-0123-456789abcdef";

// Answers every POST with a fixed response (or failure) and records it.
class FakeHttpClient final : public platform::HttpClient {
 public:
  explicit FakeHttpClient(Result<platform::HttpResponse> answer) : answer_(std::move(answer)) {}

  Result<platform::HttpResponse> post_json(const std::string& url,
                                           const std::string& json_body) override {
    urls.push_back(url);
    bodies.push_back(json_body);
    return answer_;
  }

  std::vector<std::string> urls;
  std::vector<std::string> bodies;

 private:
  Result<platform::HttpResponse> answer_;
};

platform::Url presentation(const std::string& query = "?session=" + kSession +
                                                      "&native=desktop&format=svg") {
  auto url = platform::Url::parse(kPage + query);
  if (!url) platform::panic("the test's presentation URL does not parse: " + kPage + query);
  return std::move(*url);
}

std::string answer_body(const std::string& url, const std::string& cookie_members) {
  return R"({"url":")" + url + R"(","cookie":{)" + cookie_members + "}}";
}

std::string good_body(const std::string& url = kPage + "?session=" + kSession) {
  return answer_body(
      url, R"("name":"sid","value":")" + std::string(kCookieValue) + R"(","expiresAt":1900000000)");
}

Result<ExchangedLink> run_exchange(long status, const std::string& body,
                                   const platform::Url& from = presentation()) {
  FakeHttpClient client(platform::HttpResponse{status, kOrigin + "/api/presenter/exchange", body});
  return exchange_launch_ticket_with(client, from, kTicket);
}

void expect_no_secret(const std::string& text) {
  EXPECT_EQ(text.find(kTicket), std::string::npos) << text;
  EXPECT_EQ(text.find(kCookieValue), std::string::npos) << text;
}

TEST(ExchangeRequest, PostsTheTicketToTheEndpointOfThePresentationOrigin) {
  FakeHttpClient client(platform::HttpResponse{200, "", good_body()});
  auto from = presentation("?session=" + kSession + "&build=7#slide-3");
  auto result = exchange_launch_ticket_with(client, from, kTicket);
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(client.urls.size(), 1u);
  EXPECT_EQ(client.urls[0], kOrigin + "/api/presenter/exchange");
  EXPECT_EQ(client.bodies[0], R"({"ticket":"tk-secret-0042"})");

  auto local = platform::Url::parse("http://localhost:8123/projects/a/present?x=1");
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(exchange_endpoint(*local)->href(), "http://localhost:8123/api/presenter/exchange");
}

TEST(ExchangeRequest, BodyIsCompactJsonWithTheTicketEscaped) {
  EXPECT_EQ(exchange_request_body(""), R"({"ticket":""})");
  EXPECT_EQ(exchange_request_body("a\"b\\c\nd"), R"({"ticket":"a\"b\\c\nd"})");
}

TEST(ExchangeAnswer, StatusOutside2xxMeansTheLinkExpired) {
  for (long status : {199L, 300L, 401L, 404L, 500L}) {
    auto result = run_exchange(status, good_body());
    ASSERT_FALSE(result.has_value()) << status;
    EXPECT_EQ(result.error(), kLinkExpired) << status;
  }
  for (long status : {200L, 204L, 299L}) {
    auto result = run_exchange(status, good_body());
    EXPECT_TRUE(result.has_value()) << status;
  }
}

TEST(ExchangeAnswer, UnreadableBodiesGiveTheDecodingTextWithoutQuotingTheBody) {
  const std::string url = kPage + "?session=" + kSession;
  const std::string cookie = R"("name":"sid","value":")" + std::string(kCookieValue) + R"(")";
  const std::vector<std::pair<const char*, std::string>> bodies = {
      {"empty", ""},
      {"null", "null"},
      {"only url", R"({"url":")" + url + R"("})"},
      {"fractional expiry", answer_body(url, cookie + R"(,"expiresAt":1.5)")},
      {"string expiry", answer_body(url, cookie + R"(,"expiresAt":"1900000000")")},
      {"exponent expiry", answer_body(url, cookie + R"(,"expiresAt":1e9)")},
      {"expiry beyond 64 bits", answer_body(url, cookie + R"(,"expiresAt":9223372036854775808)")},
      {"repeated member", answer_body(url, cookie + R"(,"expiresAt":1,"expiresAt":2)")},
      {"content after the document", good_body() + " {}"},
      {"cut short", good_body().substr(0, 40)},
      {"array of wrong length", R"([")" + url + R"("])"},
  };
  for (const auto& [name, body] : bodies) {
    auto result = run_exchange(200, body);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error(), kDecodingError) << name;
  }
}

TEST(ExchangeAnswer, ABodyNotReadWholeIsADecodingErrorOnlyAfterAGoodStatus) {
  platform::HttpResponse cut{200, kPage, "", false};
  auto result = read_exchange_answer(presentation(), cut);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kDecodingError);
  cut.status = 401;
  EXPECT_EQ(read_exchange_answer(presentation(), cut).error(), kLinkExpired);
}

TEST(ExchangeAnswer, AcceptsTheArrayFormAndIgnoresUnknownMembers) {
  const std::string url = kPage + "?session=" + kSession;
  auto array = run_exchange(200, R"([")" + url + R"(",["sid","v",12]])");
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->cookie, (LoginCookie{"sid", "v", 12}));

  auto extra =
      run_exchange(200, R"( {"extra":[1,{"x":null}],"url":")" + url +
                            R"(","cookie":{"name":"n","value":"v","expiresAt":-5,"more":true}} )");
  ASSERT_TRUE(extra.has_value()) << extra.error();
  EXPECT_EQ(extra->cookie, (LoginCookie{"n", "v", -5}));
}

TEST(ExchangeAnswer, TheAnsweredUrlReplacesTheLinkWhenItNamesTheSamePresentation) {
  const std::string other_session = "fedcba98-7654-3210-fedc-ba9876543210";
  auto result =
      run_exchange(200, good_body(kPage + "?session=" + other_session + "&build=9&view=x"));
  ASSERT_TRUE(result.has_value()) << result.error();
  // Rewritten like any presentation link: session kept, native and format
  // set, view dropped.
  EXPECT_EQ(result->link.url.href(),
            kPage + "?session=" + other_session + "&build=9&native=desktop&format=svg");
  EXPECT_EQ(result->link.session, other_session);
  EXPECT_EQ(result->link.build, "9");
  EXPECT_EQ(result->link.ticket, std::nullopt);
  EXPECT_EQ(result->cookie, (LoginCookie{"sid", kCookieValue, 1900000000}));
}

TEST(ExchangeAnswer, AnotherPresentationIsRefused) {
  const std::vector<std::pair<const char*, std::string>> urls = {
      {"scheme", "http://velto.example/projects/abc/present"},
      {"host", "https://evil.example/projects/abc/present"},
      {"port", "https://velto.example:8443/projects/abc/present"},
      {"project", "https://velto.example/projects/abd/present"},
      {"trailing slash", "https://velto.example/projects/abc/present/"},
      {"wrapped link",
       "velto-present://open?url=https%3A%2F%2Fvelto.example%2Fprojects%2Fabc%2Fpresent"},
  };
  for (const auto& [name, url] : urls) {
    auto result = run_exchange(200, good_body(url));
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error(), kDifferentPresentation) << name;
  }
}

TEST(ExchangeAnswer, UrlAndLinkErrorsKeepTheirOwnTexts) {
  auto relative = run_exchange(200, good_body("/projects/abc/present"));
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error(), "relative URL without a base");
  auto bad_port =
      run_exchange(200, good_body("https://present.example:99999/projects/abc/present"));
  ASSERT_FALSE(bad_port.has_value());
  EXPECT_EQ(bad_port.error(), "invalid port number");

  auto format = run_exchange(200, good_body(kPage + "?format=gif"));
  ASSERT_FALSE(format.has_value());
  EXPECT_EQ(format.error(), kUnsupportedFormatMessage);
}

TEST(ExchangeAnswer, TheClientsFailureTextPassesUnchanged) {
  const std::string text = "error sending request for url (" + kOrigin + "/api/presenter/exchange)";
  FakeHttpClient client{fail(text)};
  auto result = exchange_launch_ticket_with(client, presentation(), kTicket);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), text);
}

TEST(ExchangeAnswer, NoFailureTextCarriesTheTicketOrTheCookie) {
  const std::string quoted = good_body(kPage + "?format=" + std::string(kTicket));
  for (const auto& [status, body] : std::vector<std::pair<long, std::string>>{
           {401, good_body()},
           {200, good_body() + std::string(kTicket)},
           {200, good_body("https://other.example/" + std::string(kCookieValue))},
           {200, quoted},
           {200, good_body(std::string(kCookieValue))}}) {
    auto result = run_exchange(status, body);
    ASSERT_FALSE(result.has_value()) << body;
    expect_no_secret(result.error());
  }
}

// ---- the login cookie -------------------------------------------------------

platform::Cookie cookie_for(const std::string& url, std::int64_t expires = 1900000000) {
  auto parsed = platform::Url::parse(url);
  EXPECT_TRUE(parsed.has_value()) << url;
  if (!parsed) return platform::Cookie{};
  auto cookie = login_cookie_for(*parsed, LoginCookie{"sid", kCookieValue, expires});
  EXPECT_TRUE(cookie.has_value());
  return cookie.value_or(platform::Cookie{});
}

TEST(LoginCookie, IsHostOnlyHttpOnlyAndSecureExactlyForHttps) {
  auto secure = cookie_for("https://Velto.Example:8443/projects/a/present");
  EXPECT_EQ(secure.name, "sid");
  EXPECT_EQ(secure.value, kCookieValue);
  EXPECT_EQ(secure.domain, "velto.example");  // no port, no leading dot
  EXPECT_EQ(secure.path, "/");
  EXPECT_TRUE(secure.secure);
  EXPECT_TRUE(secure.http_only);
  EXPECT_EQ(secure.expires_unix_seconds, 1900000000);

  auto local = cookie_for("http://localhost:9000/projects/a/present");
  EXPECT_EQ(local.domain, "localhost");
  EXPECT_FALSE(local.secure);
  EXPECT_TRUE(local.http_only);

  EXPECT_EQ(cookie_for("http://127.0.0.1:9000/projects/a/present").domain, "127.0.0.1");
  EXPECT_EQ(cookie_for("http://[::1]:9000/projects/a/present").domain, "[::1]");
}

TEST(LoginCookie, ExpiryRange) {
  auto url = platform::Url::parse(kPage);
  ASSERT_TRUE(url.has_value());
  for (std::int64_t accepted : {kLatestExpiry, std::int64_t{-1}, kEarliestStorableExpiry}) {
    auto cookie = login_cookie_for(*url, LoginCookie{"n", "v", accepted});
    ASSERT_TRUE(cookie.has_value()) << accepted;
    EXPECT_EQ(cookie->expires_unix_seconds, accepted);
  }
  // Before the year 1 the cookie store takes no date; refused as out of range.
  for (std::int64_t refused :
       {kLatestExpiry + 1, kEarliestStorableExpiry - 1, kEarliestExpiry, kEarliestExpiry - 1,
        std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    auto cookie = login_cookie_for(*url, LoginCookie{"n", kCookieValue, refused});
    ASSERT_FALSE(cookie.has_value()) << refused;
    EXPECT_EQ(cookie.error(), "timestamp was not in range");
  }
}

}  // namespace
}  // namespace velto::presentation
