// Trace entries per second through NmTrace, against the plain baseline of
// the same line written with fprintf and fflush.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "NmTrace.h"

namespace {

std::string tempDir() {
  static std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorl-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
  }();
  return dir;
}

void BM_NmTraceEntry(benchmark::State& state) {
  NmTrace t(tempDir() + "/NmTrace.Bench", 1000000, 1);
  int i = 0;
  for (auto _ : state) {
    t.trace("Quorld", "void QuorldMain::handleMsg(NmMsg&)", "/src/quorld/QuorldMain.cpp", 120,
            "1.4", "routing message seq=0x%08X to client %d", 0x0C00000A + i, i & 63);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NmTraceEntry);

void BM_NmTraceDump1000(benchmark::State& state) {
  NmTrace t(tempDir() + "/NmTrace.Dump", 1000000, 1);
  std::string data(1000, 'x');
  for (auto _ : state) {
    t.dumpBytes("Quorld", "readMsg", "NmMsg.cpp", 10, "1.1", "PAYLOAD", data.data(), 1000);
  }
  state.SetBytesProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_NmTraceDump1000);

void BM_FprintfFflushBaseline(benchmark::State& state) {
  std::FILE* f = std::fopen((tempDir() + "/baseline").c_str(), "w");
  if (f == nullptr) std::abort();
  int i = 0;
  for (auto _ : state) {
    std::fprintf(
        f, "%02i:%02i:%02i.%06li %s %s %s:%i %s:  routing message seq=0x%08X to client %d\n", 12, 0,
        1, 123456L, "Quorld", "handleMsg", "QuorldMain.cpp", 120, "1.4", 0x0C00000A + i, i & 63);
    std::fflush(f);
    ++i;
  }
  std::fclose(f);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfFflushBaseline);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::error_code ec;
  std::filesystem::remove_all(tempDir(), ec);
  return 0;
}
