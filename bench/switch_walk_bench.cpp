// Baseline of the switch explores: net-snmp's snmpbulkwalk walks the same
// subtrees with the same max-repetitions as the full explore of a large
// switch (8 cards, 288 ports) and the master explore of a 2000-node fabric,
// against the simulated switches. Prints objects, PDUs and time per run; the
// explore's own figures are later compared with these.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ExploreWalks.h"
#include "SwitchSim.h"
#include "TestRoot.h"

namespace {

using quorl::test::SwitchSim;
using quorl::test::TestRoot;

using Walk = quorl::test::ExploreWalk;
const auto& kSwitchWalks = quorl::test::kFullExploreWalks;
const auto& kMasterWalks = quorl::test::kMasterExploreWalks;

size_t countObjects(const std::string& out) {
  size_t n = 0;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '.' && line.find(" = ") != std::string::npos &&
        line.find("No more variables") == std::string::npos) {
      ++n;
    }
  }
  return n;
}

uint64_t pduCount(SwitchSim& sim, const std::string& ip) {
  std::string a = sim.control(ip, "count");
  return a.compare(0, 3, "OK ") == 0 ? std::stoull(a.substr(3)) : 0;
}

template <size_t N>
void walkAll(benchmark::State& state, const std::vector<std::string>& fabricArgs,
             const Walk (&walks)[N], const char* label) {
  TestRoot root;
  SwitchSim sim(root);
  std::vector<std::string> gen = {"python3", QUORL_SOURCE_DIR "/standins/fabric/gen_fabric.py"};
  gen.insert(gen.end(), fabricArgs.begin(), fabricArgs.end());
  gen.insert(gen.end(), {"--compact", "-o", root.path("/fabric.json")});
  std::string out, err;
  if (sim.runTool(gen, &out, &err) != 0 || !sim.startFabric(root.path("/fabric.json"), &err)) {
    state.SkipWithError(("fabric set-up failed: " + err).c_str());
    return;
  }
  const std::string ip = sim.masterIp().empty() ? sim.switches()[0].ip : sim.masterIp();
  size_t objects = 0;
  uint64_t pdus = 0;
  for (auto _ : state) {
    objects = 0;
    const uint64_t before = pduCount(sim, ip);
    for (const Walk& w : walks) {
      sim.runTool(
          {"snmpbulkwalk", "-v2c", "-c", sim.readCommunity(), "-On", "-OQ",
           "-Cr" + std::to_string(w.maxRepetitions), "-t", "10", "-r", "0", sim.peer(ip), w.root},
          &out, &err);
      objects += countObjects(out);
    }
    pdus = pduCount(sim, ip) - before;  // control commands are not counted
  }
  state.counters["objects"] = static_cast<double>(objects);
  state.counters["pdus"] = static_cast<double>(pdus);
  std::printf("%s: %zu objects in %llu GETBULK PDUs over %zu walks\n", label, objects,
              static_cast<unsigned long long>(pdus), N);
}

void BM_WalkLargeSwitch(benchmark::State& state) {
  // One switch, 8 cards of 36 ports, every port cabled to an HCA port.
  walkAll(state,
          {"--switches", "1", "--cecs", "72", "--lpars-per-cec", "1", "--ports-per-card", "36"},
          kSwitchWalks, "288-port switch, full-explore walks");
}

void BM_WalkMaster2000Nodes(benchmark::State& state) {
  // 8 switches and 333 CECs of 2 HCAs with one LPAR each: 2062 nodes.
  walkAll(state, {"--switches", "8", "--cecs", "333", "--lpars-per-cec", "1"}, kMasterWalks,
          "2000-node master, master-explore walks");
}

}  // namespace

BENCHMARK(BM_WalkLargeSwitch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WalkMaster2000Nodes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
