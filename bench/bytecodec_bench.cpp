// Encoding and decoding speed of the shared byte codec.
#include <benchmark/benchmark.h>

#include "ByteCodec.h"

// Each iteration writes 64 pairs of a number and an 11-character string into a fresh writer, then
// reads pairs back until a read fails.
static void BM_WriteReadRecord(benchmark::State& state) {
  for (auto _ : state) {
    quorl::ByteWriter w;
    for (int i = 0; i < 64; ++i) {
      w.u32(static_cast<uint32_t>(i));
      w.cstr("switch-name");
    }
    std::vector<uint8_t> bytes = w.take();
    quorl::ByteReader r(bytes);
    uint32_t v;
    std::string s;
    while (r.u32(v) && r.cstr(s)) benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_WriteReadRecord);
BENCHMARK_MAIN();
