// Answer times of the hardware-server simulator on a large fabric (500
// switches, 5000 CECs), asked through the system's HwsMsg the way the
// central daemon asks: the mode and the four lists, then the data of every
// service processor and BPA, all queued before the answers are read.
//
// Baseline: the same packets answered by a plain peer on a socket pair in this
// process, so the difference is the simulator's own work (decode, look-up,
// encode, log).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeResolver.h"
#include "HwsMsg.h"
#include "HwsSimulator.h"
#include "TestRoot.h"

using namespace quorl::test;

namespace {

// The simulator, started once for all runs (starting it loads ~20 MB).
struct BigFabric {
  TestRoot root;
  FakeResolver resolver;
  std::unique_ptr<HwsSimulator> sim;
  int fd = -1;
  std::vector<uint32_t> fsps, bpas;

  BigFabric() {
    HwsSimulator::Options o;
    o.switches = 500;
    o.cecs = 5000;
    o.generate_extra = "lpars_per_cec=1";
    sim = std::make_unique<HwsSimulator>(root, o);
    if (!sim->start()) return;
    sim->exportPort();
    resolver.add("127.0.0.1", "testhost");
    if (HwsMsg::clientConnect(fd, "bench", false, 1) != 0) fd = -1;
  }
  ~BigFabric() {
    if (fd >= 0) ::close(fd);
  }
};

BigFabric& fabric() {
  static BigFabric f;
  return f;
}

// Writes `bytes` and reads `count` whole messages back on a non-blocking
// socket, both at once (the peer may answer before everything is written).
bool exchange(int fd, const std::string& bytes, size_t count, std::vector<HwsMsg>* out) {
  size_t written = 0;
  HwsMsg m;
  while (count > 0) {
    pollfd p{fd, static_cast<short>(POLLIN | (written < bytes.size() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 10000) != 1) return false;
    if ((p.revents & POLLOUT) != 0) {
      ssize_t n = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (n > 0) written += static_cast<size_t>(n);
    }
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    try {
      while (count > 0 && m.readMsg(fd)) {
        if (out != nullptr) out->push_back(m);
        m = HwsMsg();
        --count;
      }
    } catch (int) {
      return false;
    }
  }
  return written == bytes.size();
}

std::vector<uint32_t> vports(const HwsMsg& reply) {
  std::string p = reply.getPayload();
  std::vector<uint32_t> v(p.size() / 4);
  if (!v.empty()) std::memcpy(v.data(), p.data(), v.size() * 4);
  return v;
}

std::string listQueries() {
  std::string bytes;
  HwsMsg m;
  m.msgHwsModeQuery();
  bytes += m.getPacket();
  m.msgQueryCecs();
  bytes += m.getPacket();
  m.msgQueryBpcs();
  bytes += m.getPacket();
  m.msgQueryIbSws();
  bytes += m.getPacket();
  m.msgQueryTrells();
  bytes += m.getPacket();
  return bytes;
}

std::string dataQueries(const std::vector<uint32_t>& fsps, const std::vector<uint32_t>& bpas) {
  std::string bytes;
  HwsMsg m;
  int id = 10000;
  for (uint32_t v : fsps) {
    m.msgQueryCecsData(static_cast<int>(v), id++);
    bytes += m.getPacket();
  }
  for (uint32_t v : bpas) {
    m.msgQueryBpcsData(static_cast<int>(v), id++);
    bytes += m.getPacket();
  }
  return bytes;
}

void BM_SimulatorListQueries(benchmark::State& state) {
  BigFabric& f = fabric();
  if (f.fd < 0) {
    state.SkipWithError("could not start the simulator");
    return;
  }
  std::string bytes = listQueries();
  for (auto _ : state) {
    std::vector<HwsMsg> got;
    if (!exchange(f.fd, bytes, 5, &got)) {
      state.SkipWithError("no answer");
      return;
    }
    f.fsps = vports(got[1]);
    f.bpas = vports(got[2]);
  }
  state.SetItemsProcessed(state.iterations() * 5);
  state.counters["fsps"] = static_cast<double>(f.fsps.size());
  state.counters["bpas"] = static_cast<double>(f.bpas.size());
}
BENCHMARK(BM_SimulatorListQueries)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SimulatorAllDataQueries(benchmark::State& state) {
  BigFabric& f = fabric();
  if (f.fd < 0 || f.fsps.empty()) {
    state.SkipWithError("no simulator or no lists (run the list benchmark first)");
    return;
  }
  std::string bytes = dataQueries(f.fsps, f.bpas);
  size_t n = f.fsps.size() + f.bpas.size();
  for (auto _ : state) {
    if (!exchange(f.fd, bytes, n, nullptr)) {
      state.SkipWithError("no answer");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_SimulatorAllDataQueries)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same data-query packets through a peer that answers each with a reply
// of the simulator's size and does nothing else.
void BM_EchoPeerAllDataQueries(benchmark::State& state) {
  BigFabric& f = fabric();
  if (f.fsps.empty()) {
    state.SkipWithError("no lists (run the list benchmark first)");
    return;
  }
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  std::string bytes = dataQueries(f.fsps, f.bpas);
  size_t n = f.fsps.size() + f.bpas.size();
  const size_t request_size = bytes.size() / n;
  // An answer of the simulator's size: header (length 90) and 90 bytes.
  std::string answer = std::string("\xAB\xAB\xAB\xAB\x10\x24\x5A\x00", 8) + std::string(22, '\0');
  answer += std::string(90, '\0');
  ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  std::thread peer([&] {
    std::string in, out;
    char buf[65536];
    for (;;) {
      ssize_t got = ::read(sv[1], buf, sizeof buf);
      if (got <= 0) break;
      in.append(buf, static_cast<size_t>(got));
      size_t whole = in.size() / request_size;
      in.erase(0, whole * request_size);
      out.clear();
      for (size_t i = 0; i < whole; ++i) out += answer;
      if (::send(sv[1], out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
        break;
      }
    }
  });
  for (auto _ : state) {
    if (!exchange(sv[0], bytes, n, nullptr)) {
      state.SkipWithError("no answer");
      break;
    }
  }
  ::shutdown(sv[0], SHUT_RDWR);
  peer.join();
  ::close(sv[0]);
  ::close(sv[1]);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_EchoPeerAllDataQueries)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
