// Round trips of NmMsg over loopback TCP, with the blocking transports
// (sendMsg/receiveMsg) and the resumable ones (writeMsg/readMsg on
// non-blocking sockets driven by poll), next to a plain write/read echo of
// the same bytes. Payloads of 0, 292 (a statistics reply) and 64 KiB bytes.
//
// An echo thread answers each message on the far end with the same
// transport. The message transports print diagnostic lines on standard
// output, as they do in the daemons, where standard output goes to
// /dev/null; here std::cout goes there too, and the results are reported on
// the real standard output.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "BenchSupport.h"
#include "NmMsg.h"

const eNmMsgPlugInType NmMsg::NM_MSG_SEQ_PLUGIN_TYPE = QUORL_EIO;

namespace {

using quorl::bench::TcpPair;

void setNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

void waitFor(int fd, short events) {
  struct pollfd p {
    fd, events, 0
  };
  ::poll(&p, 1, -1);
}

// Resumable transfers as a poll loop drives them. False when the peer went.
bool writeAll(NmMsg& m, int fd) {
  try {
    while (!m.writeMsg(fd)) waitFor(fd, POLLOUT);
  } catch (int) {
    return false;
  }
  return true;
}
bool readAll(NmMsg& m, int fd) {
  try {
    while (!m.readMsg(fd)) waitFor(fd, POLLIN);
  } catch (int) {
    return false;
  }
  return true;
}

bool readExactly(int fd, char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::read(fd, buf + done, n - done);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}
bool writeExactly(int fd, const char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::send(fd, buf + done, n - done, MSG_NOSIGNAL);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

NmMsg request(size_t payload_size) {
  NmMsg m;
  m.setSequence(m.assignNextSequence());
  m.setDestination(10001);
  m.setPayload(std::string(payload_size, 'p'));
  return m;
}

// Times `roundTrip` (one request out, its answer in, on the client end)
// against the echo thread, which ends once the client end is shut down.
// `frame` is the bytes of one message on the wire.
template <typename RoundTrip>
void timeRoundTrips(benchmark::State& state, TcpPair& tcp, std::thread& echo, size_t frame,
                    RoundTrip roundTrip) {
  for (auto _ : state) {
    if (!roundTrip()) {
      state.SkipWithError("transfer failed");
      break;
    }
  }
  ::shutdown(tcp.client, SHUT_RDWR);
  echo.join();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(frame));
}

void BM_NmMsgBlocking(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  TcpPair tcp;
  std::thread echo([fd = tcp.server] {
    NmMsg m;
    while (m.receiveMsg(fd, 20) == 0) {
      m.msgDevReplyOnly();
      if (m.sendMsg(fd) != 0) break;
    }
  });
  NmMsg req = request(size);
  NmMsg reply;
  timeRoundTrips(state, tcp, echo, size + 28, [&] {
    return req.sendMsg(tcp.client) == 0 && reply.receiveMsg(tcp.client, 20) == 0;
  });
}

void BM_NmMsgResumable(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  TcpPair tcp;
  setNonBlocking(tcp.client);
  setNonBlocking(tcp.server);
  std::thread echo([fd = tcp.server] {
    NmMsg m;
    while (readAll(m, fd)) {
      // A relay: the reply goes back with the header as it stands.
      if (!writeAll(m, fd)) break;
    }
  });
  NmMsg req = request(size);
  NmMsg reply;
  timeRoundTrips(state, tcp, echo, size + 28,
                 [&] { return writeAll(req, tcp.client) && readAll(reply, tcp.client); });
}

// The floor: the same bytes (a 28-byte header and the payload) written in
// one write and read back with plain blocking calls, no framing logic.
void BM_PlainEcho(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const size_t frame = 28 + size;
  TcpPair tcp;
  std::thread echo([fd = tcp.server, frame] {
    std::string buf(frame, '\0');
    while (readExactly(fd, &buf[0], frame) && writeExactly(fd, buf.data(), frame)) {
    }
  });
  std::string out(frame, 'p');
  std::string in(frame, '\0');
  timeRoundTrips(state, tcp, echo, frame, [&] {
    return writeExactly(tcp.client, out.data(), frame) && readExactly(tcp.client, &in[0], frame);
  });
}

BENCHMARK(BM_NmMsgBlocking)->Arg(0)->Arg(292)->Arg(65536)->UseRealTime();
BENCHMARK(BM_NmMsgResumable)->Arg(0)->Arg(292)->Arg(65536)->UseRealTime();
BENCHMARK(BM_PlainEcho)->Arg(0)->Arg(292)->Arg(65536)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::ostream results(std::cout.rdbuf());
  std::ofstream devnull("/dev/null");
  std::streambuf* saved = std::cout.rdbuf(devnull.rdbuf());
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&results);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::cout.rdbuf(saved);
  return 0;
}
