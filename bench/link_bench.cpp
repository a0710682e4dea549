// Benchmarks of the link path: parsing and rewriting a velto-present link as
// it arrives from the service, and parsing a presentation URL.
#include <benchmark/benchmark.h>

#include "platform/url/url.h"
#include "src/presentation/link.h"

namespace {

constexpr char kWrappedLink[] =
    "velto-present://open?url=https%3A%2F%2Fapp.velto.example%2Fprojects%2Fq3-roadmap_2024%2F"
    "present%3Fsession%3D3f2b8c1e-9a4d-4e7f-8b21-6c5d0e9a7f13%26build%3D1718%26format%3Dsvg%26"
    "slideDisplay%3D%257B%2522left%2522%253A1920%252C%2522top%2522%253A0%257D&"
    "ticket=vpt_9f8e7d6c5b4a39281716a5b4c3d2e1f0";
constexpr char kPresentationUrl[] =
    "https://app.velto.example/projects/q3-roadmap_2024/present?session=3f2b8c1e-9a4d-4e7f-8b21-"
    "6c5d0e9a7f13&build=1718&format=svg&native=desktop#slide-4";

void BM_ParsePresentationLinkWrapped(benchmark::State& state) {
  for (auto _ : state) {
    auto link = velto::presentation::parse_presentation_link(kWrappedLink);
    benchmark::DoNotOptimize(link);
  }
}
BENCHMARK(BM_ParsePresentationLinkWrapped);

void BM_ParsePresentationLinkDirect(benchmark::State& state) {
  for (auto _ : state) {
    auto link = velto::presentation::parse_presentation_link(kPresentationUrl);
    benchmark::DoNotOptimize(link);
  }
}
BENCHMARK(BM_ParsePresentationLinkDirect);

void BM_ParseHttpsUrl(benchmark::State& state) {
  for (auto _ : state) {
    auto url = velto::platform::Url::parse(kPresentationUrl);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseHttpsUrl);

void BM_ParseQueryPairs(benchmark::State& state) {
  auto url = velto::platform::Url::parse(kPresentationUrl);
  for (auto _ : state) {
    auto pairs = velto::platform::parse_query_pairs(*url->query());
    benchmark::DoNotOptimize(pairs);
  }
}
BENCHMARK(BM_ParseQueryPairs);

}  // namespace
