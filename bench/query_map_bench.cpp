// Benchmarks of queries with very many names: building the query map of a
// link (each name once, later values replacing earlier ones) and parsing a
// whole presentation link that carries such a query. The cost must grow
// linearly with the number of names: a link is parsed while launches wait.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/url/query_map.h"
#include "src/presentation/link.h"

namespace {

std::string many_names(std::int64_t count) {
  std::string query;
  for (std::int64_t i = 0; i < count; ++i) {
    if (i) query += '&';
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    // g++ 12 reports a bogus -Wrestrict inside libstdc++'s string code here
    // (GCC bug 105329).
    query += "n" + std::to_string(i) + "=v";
#pragma GCC diagnostic pop
  }
  return query;
}

void BM_QueryMapDistinctNames(benchmark::State& state) {
  const std::string query = many_names(state.range(0));
  for (auto _ : state) {
    velto::platform::QueryMap map{std::optional<std::string_view>(query)};
    benchmark::DoNotOptimize(map);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_QueryMapDistinctNames)
    ->RangeMultiplier(4)
    ->Range(9375, 150000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_ParsePresentationLinkManyNames(benchmark::State& state) {
  const std::string link = "https://app.velto.example/projects/q3-roadmap/present?" +
                           many_names(state.range(0)) + "&session=s";
  for (auto _ : state) {
    auto parsed = velto::presentation::parse_presentation_link(link);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParsePresentationLinkManyNames)
    ->RangeMultiplier(4)
    ->Range(9375, 150000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
