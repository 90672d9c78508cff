// The switch explores against net-snmp's snmpbulkwalk of the same subtrees
// with the same max-repetitions, on the simulated switches: the full explore
// (walks, records, reply) of a large switch (8 cards, 288 ports; it holds the
// master of its small fabric, so its master walk is part of both sides) and
// the master explore of a 2000-node fabric. Prints wall time and CPU of both
// sides and their ratios. snmpbulkwalk's CPU is that of the tool processes
// (children), the explore's that of this process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ExploreWalks.h"
#include "Quorlsmd.h"
#include "Session.h"
#include "SwitchSim.h"
#include "TestRoot.h"

namespace {

using quorl::test::SwitchSim;
using quorl::test::TestRoot;

using Walk = quorl::test::ExploreWalk;
// Runs the daemon's explore and the snmpbulkwalk tool against the same simulated switches and
// compares their cost. fabric() builds a simulation at the first request for its key and keeps it,
// so both sides of a comparison use one simulator. The loops add up wall and CPU time themselves
// and hand the sums to record, which files them in g_results under the key plus the side's name.
// main pairs them again by those names after the benchmarks have run.
const std::vector<Walk> kSwitchWalks(std::begin(quorl::test::kFullExploreWalks),
                                     std::end(quorl::test::kFullExploreWalks));
const std::vector<Walk> kMasterWalks(std::begin(quorl::test::kMasterExploreWalks),
                                     std::end(quorl::test::kMasterExploreWalks));

// User plus system time; 1 s and 250000 us give 1250 ms. For RUSAGE_CHILDREN the system counts
// only children that have ended and been waited for.
double cpuMs(int who) {
  rusage u{};
  getrusage(who, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// A monotonic clock, so setting the system time does not disturb it; only differences between two
// readings mean anything.
double wallMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Times are averages per iteration in milliseconds; bytes is the size from the last iteration.
struct Figures {
  double wall = 0;
  double cpu = 0;
  size_t bytes = 0;
};
std::map<std::string, Figures> g_results;

// One simulated fabric, kept for the benchmarks that use it.
struct Fabric {
  // Declared before sim, which is built on it: members are destroyed in reverse order, so the
  // simulator goes before its root.
  std::unique_ptr<TestRoot> root;
  std::unique_ptr<SwitchSim> sim;
  std::string ip;
  bool ok = false;
};

// Stopped by main before the process's static objects (the settings among
// them) go away.
std::map<std::string, std::unique_ptr<Fabric>> g_fabrics;

// The key alone decides: args matter only at the first call for it. A failed set-up is kept too,
// so the second benchmark of that key is skipped without another try.
Fabric& fabric(const std::string& key, const std::vector<std::string>& args) {
  auto& f = g_fabrics[key];
  if (f) return *f;
  f = std::make_unique<Fabric>();
  f->root = std::make_unique<TestRoot>();
  f->sim = std::make_unique<SwitchSim>(*f->root);
  std::vector<std::string> gen = {"python3", QUORL_SOURCE_DIR "/standins/fabric/gen_fabric.py"};
  gen.insert(gen.end(), args.begin(), args.end());
  gen.insert(gen.end(), {"--compact", "-o", f->root->path("/fabric.json")});
  std::string out, err;
  // The simulator is started only when the generator succeeded, as it reads the file the generator
  // wrote.
  f->ok = f->sim->runTool(gen, &out, &err) == 0 &&
          f->sim->startFabric(f->root->path("/fabric.json"), &err);
  // Without a known master address the first switch is used.
  if (f->ok) f->ip = f->sim->masterIp().empty() ? f->sim->switches()[0].ip : f->sim->masterIp();
  return *f;
}

const std::vector<std::string> kLargeSwitch = {"--switches",      "1", "--cecs",           "72",
                                               "--lpars-per-cec", "1", "--ports-per-card", "36"};
const std::vector<std::string> kMaster2000 = {"--switches",      "8", "--cecs", "333",
                                              "--lpars-per-cec", "1"};

// wall and cpu are sums over all iterations and are divided here, 30 ms over 3 iterations giving
// 10; bytes already belongs to one iteration.
void record(const std::string& name, benchmark::State& state, double wall, double cpu,
            size_t bytes) {
  const double n = static_cast<double>(state.iterations());
  g_results[name] = {wall / n, cpu / n, bytes};
  state.counters["cpu_ms"] = cpu / n;
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void explore(benchmark::State& state, const std::string& key, const std::vector<std::string>& args,
             bool full) {
  Fabric& f = fabric(key, args);
  if (!f.ok) {
    // Returning before record leaves no entry in g_results, so main leaves out the row for this
    // fabric.
    state.SkipWithError("fabric set-up failed");
    return;
  }
  Quorlsmd daemon;
  double wall = 0, cpu = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    // Read before the session is made, so opening it is part of the cost. Its destruction comes
    // after the second readings and is not.
    const double w0 = wallMs(), c0 = cpuMs(RUSAGE_SELF);
    Session s(f.ip, daemon.trace(), "BENCH");
    s.openSession(s.writeCommunity());
    int rc = full ? s.fullExplore() : s.exploreMaster();
    // Building the reply is timed along with the walks.
    std::string reply = full ? daemon.buildExploreReply(s) : daemon.buildExploreMasterReply(s);
    if (rc != 0) state.SkipWithError("explore failed");
    bytes = reply.size();
    benchmark::DoNotOptimize(reply);
    wall += wallMs() - w0;
    cpu += cpuMs(RUSAGE_SELF) - c0;
  }
  record(key + " explore", state, wall, cpu, bytes);
}

void bulkwalk(benchmark::State& state, const std::string& key, const std::vector<std::string>& args,
              bool full) {
  Fabric& f = fabric(key, args);
  if (!f.ok) {
    state.SkipWithError("fabric set-up failed");
    return;
  }
  std::vector<Walk> walks = kMasterWalks;
  if (full) {
    walks = kSwitchWalks;
    // The large switch holds its fabric's master: its explore walks the
    // master's tables too.
    walks.insert(walks.end(), kMasterWalks.begin(), kMasterWalks.end());
  }
  double wall = 0, cpu = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    // The walking is done by the tool's processes, so their CPU time is taken and this process's
    // own is left out.
    const double w0 = wallMs(), c0 = cpuMs(RUSAGE_CHILDREN);
    // Reset each time, so the size is that of one full set of walks.
    bytes = 0;
    for (const Walk& w : walks) {
      std::string out, err;
      // Every subtree is a process of its own, so its start-up counts as well. No retries are
      // allowed, and a lost answer ends the walk after the 10 second timeout.
      f.sim->runTool({"snmpbulkwalk", "-v2c", "-c", f.sim->writeCommunity(), "-On",
                      "-Cr" + std::to_string(w.maxRepetitions), "-t", "10", "-r", "0",
                      f.sim->peer(f.ip), w.root},
                     &out, &err);
      // Counts the text the tool prints, which is not the same measure as the size of the
      // explore's reply.
      bytes += out.size();
    }
    wall += wallMs() - w0;
    cpu += cpuMs(RUSAGE_CHILDREN) - c0;
  }
  record(key + " snmpbulkwalk", state, wall, cpu, bytes);
}

// The key must match the list in main exactly, or the table has no row for it.
void BM_ExploreLargeSwitch(benchmark::State& s) {
  explore(s, "288-port switch", kLargeSwitch, true);
}
void BM_BulkwalkLargeSwitch(benchmark::State& s) {
  bulkwalk(s, "288-port switch", kLargeSwitch, true);
}
void BM_ExploreMaster2000(benchmark::State& s) {
  explore(s, "2000-node master", kMaster2000, false);
}
void BM_BulkwalkMaster2000(benchmark::State& s) {
  bulkwalk(s, "2000-node master", kMaster2000, false);
}

}  // namespace

// The count is fixed at three instead of being chosen by the library. Real time is reported
// because much of the work happens in other processes, which this process's CPU time does not
// show.
BENCHMARK(BM_ExploreLargeSwitch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BulkwalkLargeSwitch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExploreMaster2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BulkwalkMaster2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The figures are in g_results by now, so the table does not need the simulators.
  g_fabrics.clear();
  std::printf("\n%-18s %12s %12s %12s %12s %8s %8s\n", "case", "explore ms", "explore cpu",
              "walk ms", "walk cpu", "wall x", "cpu x");
  for (const char* key : {"288-port switch", "2000-node master"}) {
    auto e = g_results.find(std::string(key) + " explore");
    auto w = g_results.find(std::string(key) + " snmpbulkwalk");
    // Either side can be missing, through a failed set-up or a benchmark filter; a ratio needs
    // both.
    if (e == g_results.end() || w == g_results.end()) continue;
    // The last two columns are explore over walk: 150 ms against 100 ms prints 1.50, so below 1
    // the explore is the cheaper side.
    std::printf("%-18s %12.1f %12.1f %12.1f %12.1f %8.2f %8.2f\n", key, e->second.wall,
                e->second.cpu, w->second.wall, w->second.cpu, e->second.wall / w->second.wall,
                e->second.cpu / w->second.cpu);
  }
  std::fflush(stdout);
  benchmark::Shutdown();
  return 0;
}
