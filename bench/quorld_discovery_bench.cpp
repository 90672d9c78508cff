// Discovery of a generated fabric by the central daemon: the time from the
// start of quorld to the steady state, then the identity phase: the time,
// the messages and the bytes of device-map traffic a switch daemon and a
// topology daemon receive while the switch daemon answers every switch's
// identity query after STEADY (each answer re-sends both full maps, so the
// traffic grows with the square of the fabric), and the lines quorld's
// trace gains meanwhile. Fabrics of 50, 200 and 500 switches with ten CECs
// per switch.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "HwsSimulator.h"
#include "NmTestClient.h"
#include "QuorldProcess.h"
#include "Settings.h"
#include "TestRoot.h"

using namespace quorl::test;

namespace {

// Follows the trace file (across rotations) until a line holds `text`.
bool followTrace(const std::string& path, const std::string& text, int timeout_s) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  std::streamoff offset = 0;
  std::string carry;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < offset) offset = 0;  // rotated
    if (size > offset) {
      in.seekg(offset);
      std::string chunk(static_cast<size_t>(size - offset), '\0');
      in.read(&chunk[0], static_cast<std::streamsize>(chunk.size()));
      offset = size;
      carry += chunk;
      if (carry.find(text) != std::string::npos) return true;
      size_t nl = carry.rfind('\n');
      if (nl != std::string::npos) carry.erase(0, nl + 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The lines of a file from byte `offset` on.
long long linesFrom(const std::string& path, std::streamoff offset) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  long long lines = 0;
  char buf[1 << 16];
  while (in) {
    in.read(buf, sizeof buf);
    for (std::streamsize i = 0; i < in.gcount(); ++i) lines += buf[i] == '\n';
  }
  return lines;
}

std::streamoff sizeOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

void BM_Discovery(benchmark::State& state) {
  const int switches = static_cast<int>(state.range(0));
  double steady_ms = 0, map_bytes = 0, maps = 0, identity_s = 0, messages = 0, trace_lines = 0;
  for (auto _ : state) {
    TestRoot root;
    // No rotation, so the identity phase's trace lines can be counted.
    root.writeFile(quorl::settings::TRACE_CONFIG_FILE, "MAX_LINES 2000000000\n");
    HwsSimulator::Options o;
    o.switches = switches;
    o.cecs = switches * 10;
    o.generate_extra = "hcas_per_cec=1,lpars_per_cec=1";
    HwsSimulator sim(root, o);
    if (!sim.start()) {
      state.SkipWithError(("simulator: " + sim.error()).c_str());
      return;
    }
    QuorldProcess quorld(root);
    auto t0 = std::chrono::steady_clock::now();
    if (!quorld.start(sim.port(), "1", false)) {
      state.SkipWithError("quorld did not start");
      return;
    }
    if (!followTrace(root.path("/var/qwt/quorl/NmTrace.Quorld"),
                     "QUORLD explore connections done. move to steady state.", 600)) {
      state.SkipWithError("no steady state");
      return;
    }
    steady_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

    NmTestClient topo, smd;
    if (!topo.connect(quorld.nmPort()) || !topo.registerAs(nm::QUORL_TOPO, 0, 30000) ||
        !smd.connect(quorld.nmPort())) {
      state.SkipWithError("registration failed");
      return;
    }
    // The identity phase: from the switch daemon's registration until both
    // daemons hold the last maps.
    const std::string trace = root.path("/var/qwt/quorl/NmTrace.Quorld");
    const std::streamoff trace_offset = sizeOf(trace);
    auto identity_start = std::chrono::steady_clock::now();
    auto ack = smd.registerAs(nm::QUORL_SMD, 0, 30000);
    if (!ack) {
      state.SkipWithError("switch daemon registration failed");
      return;
    }
    // Answer every identity query; each answer sends both maps again.
    int answered = 0;
    int smd_maps = 0, topo_maps = 0;
    auto count = [&](const TestNmMsg& m, int& maps_of) {
      ++messages;
      if (m.sub_command != nm::UPDATE_DEV_MAP) return;
      map_bytes += static_cast<double>(m.payload.size() + nm::HEADER_BYTES);
      ++maps_of;
      ++maps;
    };
    while (answered < switches || smd_maps < switches) {
      auto m = smd.receive(30000);
      if (!m) break;
      if (m->command == nm::APPL_QUERY && m->sub_command == nm::IO_GET_PRODUCTNAME_SERIAL) {
        ++messages;
        TestNmMsg r = *m;
        r.command = nm::DEV_REPLY;
        r.state = nm::REPLY;
        r.payload = m->payload.substr(0, m->payload.find('\0')) + std::string(1, '\0') + "U.ID" +
                    std::to_string(answered) + '\0';
        smd.send(r);
        ++answered;
      } else {
        count(*m, smd_maps);
      }
    }
    while (topo_maps < switches) {
      auto m = topo.receive(30000);
      if (!m) break;
      count(*m, topo_maps);
    }
    identity_s +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - identity_start).count();
    if (answered < switches || topo_maps < switches) {
      state.SkipWithError("the identity phase did not finish");
      return;
    }
    trace_lines += static_cast<double>(linesFrom(trace, trace_offset));
  }
  double n = static_cast<double>(state.iterations());
  state.counters["steady_ms"] = steady_ms / n;
  state.counters["identity_s"] = identity_s / n;
  state.counters["messages"] = messages / n;
  state.counters["dev_map_MB"] = map_bytes / n / 1e6;
  state.counters["dev_maps"] = maps / n;
  state.counters["trace_lines"] = trace_lines / n;
}

}  // namespace

BENCHMARK(BM_Discovery)
    ->Arg(50)
    ->Arg(200)
    ->Arg(500)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_MAIN();
