// Serving the embedded front end against plain brotli decoding of the same
// streams: what the lookup, the fallbacks, the output buffer and the content
// type add on top of the decompressor.

#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace {

using tavelo::shell::AssetEntry;
using tavelo::shell::embedded_assets;

// Every file as the page asks for it: scripts and style sheets carry the
// version query the lookup has to drop.
std::vector<std::string> request_paths() {
  std::vector<std::string> paths;
  for (const auto& e : embedded_assets().entries) {
    std::string p(e.path);
    if (p.ends_with(".js") || p.ends_with(".css")) p += "?v=57";
    paths.push_back(std::move(p));
  }
  return paths;
}

std::size_t raw_bytes() {
  std::size_t n = 0;
  for (const auto& e : embedded_assets().entries) n += e.raw_size;
  return n;
}

void finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw_bytes()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * embedded_assets().entries.size()));
}

void BM_ServeAsset(benchmark::State& state) {
  const auto paths = request_paths();
  for (auto _ : state)
    for (const auto& p : paths) {
      auto asset = tavelo::shell::serve_asset(embedded_assets(), p);
      if (!asset) state.SkipWithError(("not served: " + p).c_str());
      benchmark::DoNotOptimize(asset);
    }
  finish(state);
}

void BM_PlainBrotli(benchmark::State& state) {
  for (auto _ : state)
    for (const auto& e : embedded_assets().entries) {
      std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[e.raw_size + 1]);
      std::size_t size = e.raw_size;
      auto rc = BrotliDecoderDecompress(e.size, e.data, &size, out.get());
      if (rc != BROTLI_DECODER_RESULT_SUCCESS) state.SkipWithError("brotli failed");
      benchmark::DoNotOptimize(out.get());
      benchmark::ClobberMemory();
    }
  finish(state);
}

// The two halves of serving, to tell where a gap comes from.
void BM_ResolveAsset(benchmark::State& state) {
  const auto paths = request_paths();
  for (auto _ : state)
    for (const auto& p : paths) benchmark::DoNotOptimize(tavelo::shell::resolve_asset(embedded_assets(), p));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paths.size()));
}

void BM_DecodeAsset(benchmark::State& state) {
  for (auto _ : state)
    for (const auto& e : embedded_assets().entries) benchmark::DoNotOptimize(tavelo::shell::decode_asset(e));
  finish(state);
}

}  // namespace

BENCHMARK(BM_ServeAsset);
BENCHMARK(BM_PlainBrotli);
BENCHMARK(BM_ResolveAsset);
BENCHMARK(BM_DecodeAsset);

BENCHMARK_MAIN();
