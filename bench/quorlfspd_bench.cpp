// quorlfspd_bench: two figures of the service-processor daemon.
//
//   quorlfspd_bench            a burst of 1000 device events of one CEC:
//                              the time until its one refresh wave is out
//                              and the time spent purging the other 999,
//                              each beside a loop that only takes the same
//                              messages off a queue
//   quorlfspd_bench --idle [S] the real quorlfspd, registered with quorld
//                              and the simulator, idle for S seconds
//                              (default 60): its CPU time
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "BenchTiming.h"
#include "ChildProcess.h"
#include "FakeClock.h"
#include "HwsSimulator.h"
#include "NmDevice.h"
#include "NmMsg.h"
#include "NmTestClient.h"
#include "QuorldProcess.h"
#include "Quorlfspd.h"
#include "TestRoot.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int EVENTS = 1000;
constexpr int CEC = 10000;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

NmMsg event(int seq) {
  // A CEC state change as the hardware-server side queues it.
  NmMsg m("BENCH", nullptr);
  int32_t type = CEC_STATE_CHANGE;
  std::string payload = " EVENTTYPE " + std::string(reinterpret_cast<char*>(&type), 4);
  m.msgDevAsync(CEC, payload);
  m.setSequence(seq);
  return m;
}

int burst() {
  quorl::test::TestRoot root;
  quorl::test::FakeClock clock;
  Quorlfspd daemon;
  std::map<int, NmDevice> devs;
  devs.emplace(CEC, NmDevice("BENCH", nullptr, CEC, 2, DEV_CEC_FSP, 0x1000));
  daemon.processUpdateDevMap(devs);
  for (int i = 0; i < EVENTS; ++i) {
    NmMsg m = event(100 + i);
    daemon.nm_in_queue.addQueue(m, daemon.nmTrace(), "BENCH");
  }
  // First pass: the first event takes the CEC, the others wait.
  auto t0 = Clock::now();
  daemon.processNmPass();
  auto t1 = Clock::now();
  clock.advance(30000);
  // The pass after the hold: purge of the 999 others, then the wave.
  daemon.processNmPass();
  auto t2 = Clock::now();
  HwsMsg probe;
  int wave = 0;
  while (daemon.hws_out_queue.getQueue(probe, wave, daemon.nmTrace(), "BENCH") == 0) ++wave;
  int left = daemon.nm_in_queue.sizeQueue(daemon.nmTrace(), "BENCH");

  // Baseline: the same messages taken off a queue, nothing else.
  NmQueue q;
  for (int i = 0; i < EVENTS; ++i) {
    NmMsg m = event(100 + i);
    q.addQueue(m, daemon.nmTrace(), "BENCH");
  }
  auto b0 = Clock::now();
  NmMsg m;
  while (q.getQueue(m, 0, daemon.nmTrace(), "BENCH") == 0) q.rmQueue(m, daemon.nmTrace(), "BENCH");
  auto b1 = Clock::now();

  const double first = ms(t1 - t0), purge = ms(t2 - t1), base = ms(b1 - b0);
  std::fprintf(stderr,
               "burst of %d device events of one CEC: %d refresh request(s), %d left queued\n",
               EVENTS, wave, left);
  std::fprintf(stderr, "  first pass (lock, %d waiting)       %9.2f ms\n", EVENTS - 1, first);
  std::fprintf(stderr, "  purge pass until the wave is out    %9.2f ms\n", purge);
  std::fprintf(stderr, "  total                               %9.2f ms\n", first + purge);
  std::fprintf(stderr, "  take-off-the-queue loop             %9.2f ms\n", base);
  std::fprintf(stderr, "  ratio purge/loop %.1f, total/loop %.1f\n", purge / base,
               (first + purge) / base);
  return wave == 1 && left == 1 ? 0 : 1;
}

using quorl::bench::cpuSeconds;

int idle(int seconds) {
  using namespace quorl::test;
  TestRoot root;
  HwsSimulator::Options options;
  options.switches = 1;
  options.cecs = 4;
  HwsSimulator hws(root, options);
  if (!hws.start()) {
    std::fprintf(stderr, "simulator: %s\n", hws.error().c_str());
    return 1;
  }
  QuorldProcess quorld(root);
  if (!quorld.start(hws.port(), "1")) return 1;
  ChildProcess fspd;
  if (!fspd.start(builtProgram("quorlfspd", "quorlfspd"), {},
                  {{"QUORL_ROOT", root.dir()},
                   {"QUORL_PORT_NM", std::to_string(quorld.nmPort())},
                   {"QUORL_PORT_HWS", std::to_string(hws.port())}})) {
    return 1;
  }
  if (!hws.waitForRequest("mask=0x00100000", 20000)) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double c0 = cpuSeconds(fspd.pid());
  auto w0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double c1 = cpuSeconds(fspd.pid());
  const double wall = ms(Clock::now() - w0) / 1000.0;
  std::fprintf(stderr, "quorlfspd idle for %.1f s: %.3f s CPU (%.2f %% of one core)\n", wall,
               c1 - c0, 100.0 * (c1 - c0) / wall);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The daemon's message code prints diagnostics on standard output, which
  // the daemon sends to /dev/null; the figures go to standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  if (argc > 1 && std::strcmp(argv[1], "--idle") == 0) {
    return idle(argc > 2 ? std::atoi(argv[2]) : 60);
  }
  return burst();
}
