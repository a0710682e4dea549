// The launch ticket's exchange.
#include "src/presentation/exchange.h"

#include <functional>
#include <nlohmann/json.hpp>

#include "src/presentation/launch_jobs.h"
#include "src/presentation/link.h"

namespace velto::presentation {

Result<platform::Url> exchange_endpoint(const platform::Url& presentation) {
  return platform::Url::parse(kExchangePath, &presentation);
}

std::string exchange_request_body(std::string_view ticket) {
  nlohmann::json body = {{"ticket", std::string(ticket)}};
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<ExchangedLink> read_exchange_answer(const platform::Url& presentation,
                                           const platform::HttpResponse& response) {
  if (response.status < 200 || response.status > 299) return fail(kLinkExpired);
  if (!response.body_complete) return fail(kDecodingError);
  // The reader's own texts could quote the body, which holds the cookie.
  auto answer = read_exchange(response.body);
  if (!answer) return fail(kDecodingError);
  auto answered = VELTO_TRY(platform::Url::parse(answer->url));
  if (!platform::same_origin(platform::url_origin(answered), platform::url_origin(presentation)) ||
      answered.pathname() != presentation.pathname()) {
    return fail(kDifferentPresentation);
  }
  auto link = VELTO_TRY(parse_presentation_link(answer->url));
  return ExchangedLink{.link = std::move(link), .cookie = std::move(answer->cookie)};
}

Result<ExchangedLink> exchange_launch_ticket_with(platform::HttpClient& client,
                                                  const platform::Url& presentation,
                                                  const std::string& ticket) {
  auto endpoint = VELTO_TRY(exchange_endpoint(presentation));
  auto response =
      VELTO_TRY(client.post_json(std::string(endpoint.href()), exchange_request_body(ticket)));
  return read_exchange_answer(presentation, response);
}

platform::Task<Result<ExchangedLink>> exchange_launch_ticket(platform::Url presentation,
                                                             std::string ticket) {
  std::function<Result<ExchangedLink>()> job = [presentation = std::move(presentation),
                                                ticket = std::move(ticket)]() {
    // A client of its own per exchange, dropped after it.
    auto client = platform::make_curl_http_client();
    return exchange_launch_ticket_with(*client, presentation, ticket);
  };
  auto exchanged = run_blocking<ExchangedLink>(std::move(job));
  co_return co_await std::move(exchanged);
}

}  // namespace velto::presentation
