// StringTokenizer on a 64 KiB explore-reply-like text (words, a marker skip
// and raw 4-byte reads), against a plain pointer scan that splits the same
// words.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "StringTokenizer.h"

namespace {

// Builds the input for all three benchmarks, so their throughputs compare. The size is tested
// before each record is added, so the text passes 64 KiB by less than one record and ends on a
// whole one.
std::string exploreReply() {
  std::string text;
  int i = 0;
  while (text.size() < 64 * 1024) {
    text += "NODE 0x0002c9020040" + std::to_string(1000 + i) + " PORTS 36 NAME sw" +
            std::to_string(i) + " EXPSTATE ";
    // The explicit length keeps the zero bytes, where a plain C string would end. The third byte,
    // 0x20, is itself a space, so this field has to be read by length and not as a word.
    text += std::string("\x03\x00\x20\x00", 4);
    text += ' ';
    ++i;
  }
  return text;
}

void BM_TokenizerExploreReply(benchmark::State& state) {
  const std::string text = exploreReply();
  for (auto _ : state) {
    StringTokenizer tk(text, ' ');
    size_t words = 0;
    while (!tk.isEof()) {
      std::string w = tk.getToken();
      if (w == "EXPSTATE") benchmark::DoNotOptimize(tk.getTokenByLen(4));
      ++words;
    }
    benchmark::DoNotOptimize(words);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TokenizerExploreReply);

void BM_TokenizerMarkerSkips(benchmark::State& state) {
  const std::string text = exploreReply();
  for (auto _ : state) {
    StringTokenizer tk(text, ' ');
    while (!tk.isEof()) {
      tk.nextSubStr("NAME ");
      benchmark::DoNotOptimize(tk.getToken());
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TokenizerMarkerSkips);

void BM_PointerScanBaseline(benchmark::State& state) {
  const std::string text = exploreReply();
  for (auto _ : state) {
    const char* p = text.data();
    const char* end = p + text.size();
    size_t words = 0;
    while (p < end) {
      while (p < end && *p == ' ') ++p;
      const char* start = p;
      while (p < end && *p != ' ') ++p;
      // The word is copied into a string because the tokenizer loop holds each word in one too.
      std::string w(start, p);
      // p is on the space after the word, so 5 passes it and the four raw bytes; the test keeps p
      // from going beyond end.
      if (w == "EXPSTATE" && end - p > 4) p += 5;
      ++words;
    }
    benchmark::DoNotOptimize(words);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PointerScanBaseline);

}  // namespace

BENCHMARK_MAIN();
