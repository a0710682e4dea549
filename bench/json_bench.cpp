// Reading the ticket exchange's answer (`Exchange`) with the strict record
// reader, next to nlohmann's own DOM parse of the same text for scale.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/json/json_tokens.h"
#include "src/presentation/records.h"
#include "src/presentation/request.h"

namespace {

// What the service answers: the rewritten presentation link and a session
// cookie with a long opaque value.
std::string typical_exchange_body() {
  return R"({"url":"https://velto.app/projects/6f1c2a8e-93b4-4d2f-8a61-0c5e7d9b3f24/present)"
         R"(?session=0b9e4c1d-7a35-4f82-9d6e-2c8b5a1f7e30&build=20250114.3&format=svg",)"
         R"("cookie":{"name":"velto_session","value":")" +
         std::string(192, 'k') + R"(","expiresAt":1767225600}})";
}

// The same answer with the extra members a newer service might add.
std::string exchange_body_with_extras() {
  return R"({"version":2,"url":"https://velto.app/projects/6f1c2a8e-93b4-4d2f-8a61-0c5e7d9b3f24)"
         R"(/present?session=0b9e4c1d-7a35-4f82-9d6e-2c8b5a1f7e30&build=20250114.3&format=svg",)"
         R"("project":{"id":"6f1c2a8e","title":"Quarterly review","slides":[1,2,3,4,5,6,7,8]},)"
         R"("cookie":{"name":"velto_session","value":")" +
         std::string(192, 'k') +
         R"(","expiresAt":1767225600,"path":"/","sameSite":"Lax","secure":true}})";
}

void BM_ReadExchange(benchmark::State& state) {
  const std::string body = typical_exchange_body();
  for (auto _ : state) {
    auto exchange = velto::presentation::read_exchange(body);
    benchmark::DoNotOptimize(exchange);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadExchange);

void BM_ReadExchangeWithExtras(benchmark::State& state) {
  const std::string body = exchange_body_with_extras();
  for (auto _ : state) {
    auto exchange = velto::presentation::read_exchange(body);
    benchmark::DoNotOptimize(exchange);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadExchangeWithExtras);

// The tokenizing pass alone (nlohmann's SAX parser and the token list).
void BM_TokenizeExchange(benchmark::State& state) {
  const std::string body = typical_exchange_body();
  for (auto _ : state) {
    auto tokens = velto::platform::tokenize_json(body);
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_TokenizeExchange);

// Baseline: nlohmann's DOM parse, which checks none of the record's rules.
void BM_NlohmannParseExchange(benchmark::State& state) {
  const std::string body = typical_exchange_body();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_NlohmannParseExchange);

// A relayed message as the shell hands it over: an already parsed value.
void BM_ReadMessageRequest(benchmark::State& state) {
  const nlohmann::json request = {
      {"action", "message"},
      {"payload", {{"type", "slide"}, {"index", 12}, {"step", 3}, {"notes", "Next: results"}}}};
  for (auto _ : state) {
    auto read = velto::presentation::read_request(request);
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ReadMessageRequest);

}  // namespace
