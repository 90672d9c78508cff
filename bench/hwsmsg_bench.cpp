// HwsMsg framing against plain reads of the same bytes: one packet written
// into a socketpair and taken out again with writeMsg/readMsg, and with a
// write and two reads (header, then payload); request and reply round trips
// with the blocking sendMsg/receiveMsg over loopback TCP, as the tools talk
// to the hardware server; and HwsQueue's look-up by header in queues of 10
// to 10000 requests against a mutexed std::deque.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "BenchSupport.h"
#include "HwsMsg.h"
#include "HwsQueue.h"
#include "SocketIo.h"
#include "Traceit.h"

namespace {

using quorl::bench::TcpPair;

struct Pair {
  int fd[2];
  Pair() {
    socketpair(AF_UNIX, SOCK_STREAM, 0, fd);
    int big = 1 << 20;
    for (int f : fd) {
      setsockopt(f, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
      setsockopt(f, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
      fcntl(f, F_SETFL, fcntl(f, F_GETFL) | O_NONBLOCK);
    }
  }
  ~Pair() {
    close(fd[0]);
    close(fd[1]);
  }
};

HwsMsg packetOf(size_t payload) {
  HwsMsg m;
  m.msgGetCecName(1, 0x10, 10001);
  std::string hdr = m.getPacket().substr(0, 30);
  hdr[6] = static_cast<char>(payload & 0xFF);
  hdr[7] = static_cast<char>(payload >> 8);
  return HwsMsg(hdr, std::string(payload, 'p'));
}

void BM_HwsMsgWriteRead(benchmark::State& state) {
  Pair p;
  HwsMsg out = packetOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    HwsMsg w(out);
    while (!w.writeMsg(p.fd[0])) {
    }
    HwsMsg r;
    while (!r.readMsg(p.fd[1])) {
    }
    benchmark::DoNotOptimize(r.getPayloadBytes());
  }
  state.SetBytesProcessed(state.iterations() * (30 + state.range(0)));
}
BENCHMARK(BM_HwsMsgWriteRead)->Arg(0)->Arg(40)->Arg(1024)->Arg(65535);

void BM_HwsMsgBlockingRoundTrip(benchmark::State& state) {
  TcpPair tcp;
  const HwsMsg request = packetOf(static_cast<size_t>(state.range(0)));
  std::thread server([fd = tcp.server, &request] {
    HwsMsg in;
    while (in.receiveMsg(fd, 20) == 0) {
      HwsMsg reply(request);
      if (reply.sendMsg(fd) != 0) break;
    }
  });
  for (auto _ : state) {
    HwsMsg out(request);
    HwsMsg in;
    if (out.sendMsg(tcp.client) != 0 || in.receiveMsg(tcp.client, 20) != 0) {
      state.SkipWithError("transfer failed");
      break;
    }
  }
  ::shutdown(tcp.client, SHUT_RDWR);
  server.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HwsMsgBlockingRoundTrip)->Arg(0)->Arg(40)->Arg(1024)->UseRealTime();

void BM_RawWriteRead(benchmark::State& state) {
  Pair p;
  std::string wire = packetOf(static_cast<size_t>(state.range(0))).getPacket();
  std::string in(wire.size(), '\0');
  for (auto _ : state) {
    size_t done = 0;
    while (done < wire.size()) {
      ssize_t n = quorl::writeSome(p.fd[0], wire.data() + done, wire.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
    }
    size_t got = 0;
    while (got < 30) {
      ssize_t n = quorl::readSome(p.fd[1], &in[got], 30 - got);
      if (n > 0) got += static_cast<size_t>(n);
    }
    while (got < wire.size()) {
      ssize_t n = quorl::readSome(p.fd[1], &in[got], wire.size() - got);
      if (n > 0) got += static_cast<size_t>(n);
    }
    benchmark::DoNotOptimize(in.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(wire.size()));
}
BENCHMARK(BM_RawWriteRead)->Arg(0)->Arg(40)->Arg(1024)->Arg(65535);

// The central daemon finds the request a reply answers by header in its
// sent queue; the newest request is the worst case.
void BM_HwsQueueFindByHeader(benchmark::State& state) {
  Traceit tit;
  HwsQueue q;
  HwsMsg last;
  for (int i = 0; i < state.range(0); ++i) {
    HwsMsg m;
    m.msgQueryCecsData(0x100 + i, 10000 + i);
    q.addQueue(m, tit, "BENCH");
    last = m;
  }
  HwsMsg found;
  for (auto _ : state) benchmark::DoNotOptimize(q.findQueueByHeader(found, last, tit, "BENCH"));
}
BENCHMARK(BM_HwsQueueFindByHeader)->Arg(10)->Arg(1000)->Arg(10000);

void BM_DequeFindByHeader(benchmark::State& state) {
  std::mutex mu;
  std::deque<HwsMsg> q;
  HwsMsg last;
  for (int i = 0; i < state.range(0); ++i) {
    HwsMsg m;
    m.msgQueryCecsData(0x100 + i, 10000 + i);
    q.push_back(m);
    last = m;
  }
  HwsMsg found;
  for (auto _ : state) {
    std::lock_guard<std::mutex> g(mu);
    for (const HwsMsg& m : q) {
      if (m == last) {
        found = m;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_DequeFindByHeader)->Arg(10)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
