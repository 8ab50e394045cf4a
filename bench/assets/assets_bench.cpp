// Per-request cost of serving the embedded front end: the index probe alone,
// the probe plus the Brotli decode, and the whole request handler, for the
// page, the stylesheet and the main script of the current build.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "assets/assets.h"

namespace {

using quillet::assets::AssetTable;
using quillet::assets::embedded_assets;

constexpr std::string_view kOrigin = "quillet-app://localhost";

// The build's file names carry hashes, so pick by shape: the page, then the
// first "/assets/index-*" stylesheet and script.
std::vector<std::string> interesting_keys(const AssetTable& t) {
  std::vector<std::string> keys;
  if (t.find("/index.html")) keys.emplace_back("/index.html");
  for (std::string_view ext : {".css", ".js"}) {
    for (const auto& e : t.entries()) {
      if (e.key.starts_with("/assets/index-") && e.key.ends_with(ext)) {
        keys.emplace_back(e.key);
        break;
      }
    }
  }
  return keys;
}

std::size_t unpacked_size(const std::string& key) { return embedded_assets().lookup(key)->size(); }

void Find(benchmark::State& state, const std::string& key) {
  for (auto _ : state) benchmark::DoNotOptimize(embedded_assets().find(key));
}

void LookupAndDecode(benchmark::State& state, const std::string& key) {
  for (auto _ : state) benchmark::DoNotOptimize(embedded_assets().lookup(key));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * unpacked_size(key)));
}

void Answer(benchmark::State& state, const std::string& key) {
  const std::string uri = std::string(kOrigin) + key;
  for (auto _ : state) benchmark::DoNotOptimize(quillet::assets::answer(uri, embedded_assets(), kOrigin));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * unpacked_size(key)));
}

// A client-side route: three misses, then the page.
void AnswerRoute(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(quillet::assets::answer("quillet-app://localhost/lists/123", embedded_assets(), kOrigin));
}

}  // namespace

int main(int argc, char** argv) {
  for (const std::string& key : interesting_keys(embedded_assets())) {
    benchmark::RegisterBenchmark(("find " + key).c_str(), Find, key);
    benchmark::RegisterBenchmark(("lookup+decode " + key).c_str(), LookupAndDecode, key);
    benchmark::RegisterBenchmark(("answer " + key).c_str(), Answer, key);
  }
  benchmark::RegisterBenchmark("answer /lists/123 (fallback)", AnswerRoute);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
