// Request/reply round trips through the central daemon, against the same
// clients talking directly over loopback TCP.
//
// Each of N pairs is a requester (registered as an I/O client) and a
// responder; a round sends one APPL_QUERY from every requester to its
// responder's client id, lets every responder answer with a DEV_REPLY, and
// waits for every answer, so N requests are in flight at once. The direct
// variant sends the same frames over N plain loopback connections.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "HwsSimulator.h"
#include "NmTestClient.h"
#include "QuorldProcess.h"
#include "TestRoot.h"

using namespace quorl::test;

namespace {

struct Pair {
  std::unique_ptr<NmTestClient> req, rsp;
};

bool isQuery(const TestNmMsg& m) {
  return m.command == nm::APPL_QUERY;
}
bool isReply(const TestNmMsg& m) {
  return m.command == nm::DEV_REPLY;
}

// One round over all pairs; false when a message did not arrive.
bool round(std::vector<Pair>& pairs, int32_t& seq, bool via_hub) {
  for (auto& p : pairs) {
    int32_t dest = via_hub ? p.rsp->clientId() : 1;
    if (!p.req->send(makeMsg(nm::APPL_QUERY, nm::EXPLORE, ++seq, p.req->clientId(), dest, nm::SEND,
                             "ping-payload")))
      return false;
  }
  for (auto& p : pairs) {
    auto q = p.rsp->waitFor(isQuery, 5000);
    if (!q) return false;
    TestNmMsg r = *q;
    r.command = nm::DEV_REPLY;
    r.state = nm::REPLY;
    r.payload = "pong-payload";
    if (!p.rsp->send(r)) return false;
  }
  for (auto& p : pairs) {
    if (!p.req->waitFor(isReply, 5000)) return false;
  }
  return true;
}

void BM_ThroughQuorld(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TestRoot root;
  // A fabric-less hardware server keeps the daemon quiet on that side.
  HwsSimulator::Options o;
  o.switches = 1;
  o.cecs = 1;
  HwsSimulator sim(root, o);
  QuorldProcess quorld(root);
  if (!sim.start() || !quorld.start(sim.port())) {
    state.SkipWithError("could not start the simulator and quorld");
    return;
  }
  std::vector<Pair> pairs(static_cast<size_t>(n));
  for (auto& p : pairs) {
    p.req = std::make_unique<NmTestClient>();
    p.rsp = std::make_unique<NmTestClient>();
    if (!p.req->connect(quorld.nmPort()) || !p.req->registerAs(nm::QUORL_EIO) ||
        !p.rsp->connect(quorld.nmPort()) || !p.rsp->registerAs(nm::QUORL_EIOD)) {
      state.SkipWithError("registration failed");
      return;
    }
  }
  int32_t seq = 0x05000010;
  for (auto _ : state) {
    if (!round(pairs, seq, true)) {
      state.SkipWithError("a message was lost");
      return;
    }
  }
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate);
}

void BM_DirectTcp(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  ::listen(lfd, 256);
  std::vector<Pair> pairs(static_cast<size_t>(n));
  for (auto& p : pairs) {
    p.req = std::make_unique<NmTestClient>();
    p.rsp = std::make_unique<NmTestClient>();
    if (!p.req->connect(ntohs(a.sin_port))) {
      state.SkipWithError("connect failed");
      ::close(lfd);
      return;
    }
    p.rsp->adopt(::accept(lfd, nullptr, nullptr));
  }
  ::close(lfd);
  int32_t seq = 0x05000010;
  for (auto _ : state) {
    if (!round(pairs, seq, false)) {
      state.SkipWithError("a message was lost");
      return;
    }
  }
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_ThroughQuorld)->Arg(1)->Arg(16)->Arg(128)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_DirectTcp)->Arg(1)->Arg(16)->Arg(128)->UseRealTime()->MinTime(1.0);
BENCHMARK_MAIN();
