// The ticket exchange over the real HTTP client against a real server (the
// HTTP client's test server, tests/unit/net/http_test_server.py): how the
// service's redirects end, as the user sees it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/http_client.h"
#include "src/presentation/exchange.h"
#include "tests/support/bound.h"
#include "tests/unit/net/http_test_server.h"

namespace velto::presentation {
namespace {

using test_support::TestServer;

constexpr const char* kTicket = "tk-exchange-secret-0042";

class ExchangeOverHttp : public test_support::TestServerSuite {
 protected:
  // The exchange of the presentation on the plain server, whose exchange
  // endpoint answers as `path` does; with the real limit of 20 seconds. The
  // exchange writes nothing to standard error, least of all a secret.
  static Result<ExchangedLink> exchange_answered_as(const std::string& path) {
    auto configured = platform::make_curl_http_client(velto::test_support::kEventBound)
                          ->post_json(server().http("/exchange-as"), path);
    EXPECT_TRUE(configured) << configured.error();
    auto page = platform::Url::parse(server().http("/projects/demo/present"));
    EXPECT_TRUE(page);
    platform::HttpClientOptions options;  // the real limit, the test's authority
    options.ca_file = server().cert();
    auto client = platform::make_curl_http_client(options);
    testing::internal::CaptureStderr();
    auto exchanged = exchange_launch_ticket_with(*client, *page, kTicket);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written.find(kTicket), std::string::npos) << written;
    EXPECT_EQ(written.find("for-"), std::string::npos) << written;
    return exchanged;
  }
};

TEST_F(ExchangeOverHttp, ARedirectWhoseBodyTricklesIsFollowedAtOnce) {
  // The redirect's body would take a minute, three times the limit: had it
  // been waited for, the limit would end the exchange with a sending error.
  const std::string slow = "/trickle/302?seconds=60&to=";
  auto expired = exchange_answered_as(slow + "/status/401");
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), kLinkExpired);

  // 307 repeats the POST, ticket and all, and the answer is taken.
  auto taken = exchange_answered_as("/trickle/307?seconds=60&to=/exchange-answer");
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->cookie.value, std::string("for-") + kTicket);
  EXPECT_EQ(taken->link.url.pathname(), "/projects/demo/present");
}

TEST_F(ExchangeOverHttp, RedirectFailuresKeepTheClientsTexts) {
  // Eleven redirects, and a step down from https to plain http.
  auto eleven = exchange_answered_as("/chain/11");
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error(), "error following redirect for url (" + server().http("/chain/1") + ")");

  const std::string down = server().https("/status/302?to=" + server().http("/exchange-answer"));
  auto refused = exchange_answered_as("/status/307?to=" + down);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "error following redirect for url (" + down + ")");
}

}  // namespace
}  // namespace velto::presentation
