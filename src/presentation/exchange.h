// The launch ticket's exchange: the ticket POSTed to the service's exchange
// endpoint on the presentation's own origin, traded for the presentation URL
// to open and a login cookie. The ticket is a secret: it travels only in the
// request body, never into a message or onto standard error.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/net/http_client.h"
#include "platform/runtime/task.h"
#include "platform/url/url.h"
#include "src/presentation/link.h"
#include "src/presentation/records.h"

namespace velto::presentation {

inline constexpr std::string_view kExchangePath = "/api/presenter/exchange";
inline constexpr const char* kLinkExpired =
    "The presentation link expired. Click Present again in Velto or your editor.";
inline constexpr const char* kDifferentPresentation =
    "The server returned a different presentation";
inline constexpr const char* kDecodingError = "error decoding response body";

// What a successful exchange gives: the answered presentation link, checked
// and read like any other, and the login cookie.
struct ExchangedLink {
  PresentationLink link;
  LoginCookie cookie;
};

// The exchange endpoint of the presentation's origin (no query, no fragment).
[[nodiscard]] Result<platform::Url> exchange_endpoint(const platform::Url& presentation);

// {"ticket": …} as compact JSON.
std::string exchange_request_body(std::string_view ticket);

// Reads the service's answer to the exchange for `presentation`.
[[nodiscard]] Result<ExchangedLink> read_exchange_answer(const platform::Url& presentation,
                                                         const platform::HttpResponse& response);

// The whole exchange over `client`. Blocks: run it on the blocking pool.
[[nodiscard]] Result<ExchangedLink> exchange_launch_ticket_with(platform::HttpClient& client,
                                                                const platform::Url& presentation,
                                                                const std::string& ticket);

// The exchange over a new real HTTP client, awaited on the blocking pool.
platform::Task<Result<ExchangedLink>> exchange_launch_ticket(platform::Url presentation,
                                                             std::string ticket);

}  // namespace velto::presentation
