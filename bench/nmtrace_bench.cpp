// Trace entries per second through NmTrace, against the plain baselines of
// the same line written with fprintf and fflush, and of the same bytes
// written with one bare write(2) to an O_APPEND file, which is what every
// entry costs at the least. The end of the run prints each entry's time as a
// multiple of its bare write, measured in the same run; the *InTurn*
// benchmarks alternate the two in one loop, which a busy machine disturbs
// least.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

// The 292 bytes of a typical traced payload (a device list entry's worth).
std::string payload292() {
  std::string data(292, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
  return data;
}

// An entry as the daemons' trace macros write it: a site whose names were
// trimmed once.
void BM_NmTraceEntryAtSite(benchmark::State& state) {
  // A fresh file, as the bare write's, and no rotation inside the timing:
  // the per-entry cost alone (a rotation renames and reopens files).
  std::filesystem::remove(tempDir() + "/NmTrace.Site");
  NmTrace t(tempDir() + "/NmTrace.Site", INT32_MAX, 1);
  static const NmTrace::Site site("void QuorldMain::handleMsg(NmMsg&)",
                                  "/src/quorld/QuorldMain.cpp");
  const std::string appl = "Quorld";
  int i = 0;
  for (auto _ : state) {
    t.trace(site, appl, 120, "1.4", "routing message seq=0x%08X to client %d", 0x0C00000A + i,
            i & 63);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NmTraceEntryAtSite);

void BM_NmTraceDump292(benchmark::State& state) {
  std::filesystem::remove(tempDir() + "/NmTrace.Dump292");
  NmTrace t(tempDir() + "/NmTrace.Dump292", INT32_MAX, 1);
  const std::string data = payload292();
  for (auto _ : state) {
    t.dumpBytes("Quorld", "bool NmMsg::readMsg(int)", "/src/quorlcommon/NmMsgTransport.cpp", 310,
                "1.8", "RD_NmMsg", data.data(), static_cast<int>(data.size()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NmTraceDump292);

// The bytes the writer puts in its file for one plain entry and for one
// 292-byte dump, as it wrote them.
std::string writtenText(bool dump) {
  std::string dir = tempDir() + (dump ? "/sample-dump" : "/sample-entry");
  std::filesystem::create_directories(dir);
  std::string name = dir + "/NmTrace.Sample";
  {
    NmTrace t(name, 1000000, 1);
    t.trace("Quorld", "f", "f.cpp", 1, "1.1", "opening");  // date and start lines
    std::ifstream in(t.getTraceFileName(), std::ios::binary);
    std::stringstream skip;
    skip << in.rdbuf();
    size_t before = skip.str().size();
    if (dump) {
      std::string data = payload292();
      t.dumpBytes("Quorld", "bool NmMsg::readMsg(int)", "/src/quorlcommon/NmMsgTransport.cpp", 310,
                  "1.8", "RD_NmMsg", data.data(), static_cast<int>(data.size()));
    } else {
      t.trace("Quorld", "void QuorldMain::handleMsg(NmMsg&)", "/src/quorld/QuorldMain.cpp", 120,
              "1.4", "routing message seq=0x%08X to client %d", 0x0C00000A, 7);
    }
    std::ifstream again(t.getTraceFileName(), std::ios::binary);
    std::stringstream all;
    all << again.rdbuf();
    return all.str().substr(before);
  }
}

void bareWrite(benchmark::State& state, bool dump) {
  const std::string text = writtenText(dump);
  int fd = ::open((tempDir() + (dump ? "/bare-dump" : "/bare-entry")).c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  for (auto _ : state) {
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes_per_write"] = static_cast<double>(text.size());
}
void BM_BareWriteEntryLine(benchmark::State& state) {
  bareWrite(state, false);
}
BENCHMARK(BM_BareWriteEntryLine);
void BM_BareWriteDump292(benchmark::State& state) {
  bareWrite(state, true);
}
BENCHMARK(BM_BareWriteDump292);

// One entry and one bare write of the same bytes in turn, each timed on
// its own: the two see the same file sizes, page cache and disk load, so
// their ratio holds on a busy machine where separate runs drift apart.
void againstBareWrite(benchmark::State& state, bool dump) {
  const std::string dir = tempDir() + (dump ? "/turns-dump" : "/turns-entry");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  NmTrace t(dir + "/NmTrace.Turns", INT32_MAX, 1);
  t.trace("Quorld", "f", "f.cpp", 1, "1.1", "opening");
  const std::string text = writtenText(dump);
  int fd =
      ::open((dir + "/bare").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  static const NmTrace::Site site("void QuorldMain::handleMsg(NmMsg&)",
                                  "/src/quorld/QuorldMain.cpp");
  static const NmTrace::Site dump_site("bool NmMsg::readMsg(int)",
                                       "/src/quorlcommon/NmMsgTransport.cpp");
  const std::string appl = "Quorld";
  const std::string data = payload292();
  double entry_ns = 0, bare_ns = 0;
  int i = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (dump) {
      t.dumpBytes(dump_site, appl, 310, "1.8", "RD_NmMsg", data.data(),
                  static_cast<int>(data.size()));
    } else {
      t.trace(site, appl, 120, "1.4", "routing message seq=0x%08X to client %d", 0x0C00000A + i,
              i & 63);
    }
    auto t1 = std::chrono::steady_clock::now();
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
    auto t2 = std::chrono::steady_clock::now();
    entry_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    bare_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    ++i;
  }
  ::close(fd);
  double n = static_cast<double>(state.iterations());
  state.counters["entry_ns"] = entry_ns / n;
  state.counters["bare_write_ns"] = bare_ns / n;
  state.counters["ratio"] = bare_ns > 0 ? entry_ns / bare_ns : 0;
  state.counters["bytes"] = static_cast<double>(text.size());
}
void BM_EntryInTurnWithBareWrite(benchmark::State& state) {
  againstBareWrite(state, false);
}
BENCHMARK(BM_EntryInTurnWithBareWrite);
void BM_Dump292InTurnWithBareWrite(benchmark::State& state) {
  againstBareWrite(state, true);
}
BENCHMARK(BM_Dump292InTurnWithBareWrite);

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

// The console report, keeping each benchmark's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // One run each, or the median of repetitions.
      if (r.iterations <= 0) continue;
      if (r.run_type == Run::RT_Iteration && seconds.count(r.run_name.str()) == 0) {
        seconds[r.run_name.str()] = r.real_accumulated_time / static_cast<double>(r.iterations);
      } else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        seconds[r.run_name.str()] = r.real_accumulated_time / static_cast<double>(r.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* entry, const char* bare) {
    auto e = reporter.seconds.find(entry);
    auto b = reporter.seconds.find(bare);
    if (e == reporter.seconds.end() || b == reporter.seconds.end() || b->second <= 0) return;
    std::fflush(stdout);
    std::printf("%s / %s = %.2f (%.0f ns / %.0f ns)\n", entry, bare, e->second / b->second,
                e->second * 1e9, b->second * 1e9);
  };
  ratio("BM_NmTraceEntry", "BM_BareWriteEntryLine");
  ratio("BM_NmTraceEntryAtSite", "BM_BareWriteEntryLine");
  ratio("BM_NmTraceDump292", "BM_BareWriteDump292");
  std::error_code ec;
  std::filesystem::remove_all(tempDir(), ec);
  return 0;
}
