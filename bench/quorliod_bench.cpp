// Refresh fan-out of the I/O gateway: one NM_ASYNC/REFRESH_TOPO sent through
// the real quorld to quorliod, timed until the last of N registered topology
// clients has its line; N = 10, 100, 1000, then again with 10 more topology
// clients that never read (small receive buffers). Each figure is set
// against a plain loop that writes the same line to N loopback sockets and
// waits until every reader has it, measured in the same run.
//
// Prints the median and the 99th percentile of each, and the ratios. The
// daemon's waits run at QUORL_TIME_SCALE 0.005, so its refresh window closes
// within a tenth of a second between samples.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "HwsSimulator.h"
#include "IoTestClient.h"
#include "NmTestClient.h"
#include "QuorldProcess.h"
#include "TestRoot.h"

using namespace quorl::test;
using Clock = std::chrono::steady_clock;

namespace {

const int SAMPLES = 25;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Waits until every socket of `fds` has received `want` more bytes;
// false on a time-out.
bool readAll(const std::vector<int>& fds, size_t want, int timeout_ms) {
  std::vector<size_t> got(fds.size(), 0);
  size_t done = 0;
  std::vector<pollfd> p(fds.size());
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[512];
  while (done < fds.size()) {
    size_t n = 0;
    std::vector<size_t> idx;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (got[i] < want) {
        p[n] = {fds[i], POLLIN, 0};
        idx.push_back(i);
        ++n;
      }
    }
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0 || poll(p.data(), n, left) <= 0) return false;
    for (size_t k = 0; k < n; ++k) {
      if ((p[k].revents & POLLIN) == 0) continue;
      size_t i = idx[k];
      ssize_t r = recv(fds[i], buf, std::min(sizeof buf, want - got[i]), 0);
      if (r <= 0) return false;
      got[i] += static_cast<size_t>(r);
      if (got[i] >= want) ++done;
    }
  }
  return true;
}

struct Pairs {
  std::vector<int> writers, readers;
  explicit Pairs(size_t n) {
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(lfd, 64);
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    for (size_t i = 0; i < n; ++i) {
      int c = socket(AF_INET, SOCK_STREAM, 0);
      connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      readers.push_back(c);
      writers.push_back(accept(lfd, nullptr, nullptr));
    }
    close(lfd);
  }
  ~Pairs() {
    for (int fd : writers) close(fd);
    for (int fd : readers) close(fd);
  }
};

struct Figures {
  double median = 0, p99 = 0;
};

Figures summary(const std::vector<double>& v) {
  return {percentile(v, 0.5), percentile(v, 0.99)};
}

}  // namespace

int main() {
  TestRoot root;
  HwsSimulator::Options o;
  o.switches = 1;
  o.cecs = 1;
  HwsSimulator hws(root, o);
  if (!hws.start()) {
    fprintf(stderr, "simulator: %s\n", hws.error().c_str());
    return 1;
  }
  QuorldProcess quorld(root);
  if (!quorld.start(hws.port())) {
    fprintf(stderr, "quorld did not start\n");
    return 1;
  }
  NmTestClient topo;
  if (!topo.connect(quorld.nmPort()) || !topo.registerAs(nm::QUORL_TOPO)) {
    fprintf(stderr, "topology client could not register\n");
    return 1;
  }
  uint16_t io_port = freeTcpPort();
  ChildProcess iod;
  iod.start(builtProgram("quorliod", "quorliod"), {},
            {{"QUORL_ROOT", root.dir()},
             {"QUORL_PORT_NM", std::to_string(quorld.nmPort())},
             {"QUORL_PORT_IO", std::to_string(io_port)},
             {"QUORL_TIME_SCALE", "0.005"}});
  auto ready = Clock::now() + std::chrono::seconds(20);
  while (root.readFile("/var/qwt/quorl/NmTrace.Iod").find("started listen socket") ==
         std::string::npos) {
    if (Clock::now() > ready) {
      fprintf(stderr, "quorliod did not start\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  std::vector<std::unique_ptr<IoTestClient>> clients;
  std::vector<std::unique_ptr<IoTestClient>> stuck;
  printf("%-28s %12s %12s %12s %12s %8s %8s\n", "clients", "median ms", "p99 ms", "loop med",
         "loop p99", "ratio", "p99 ratio");
  const std::pair<size_t, bool> runs[] = {{10, false}, {100, false}, {1000, false},
                                          {10, true},  {100, true},  {1000, true}};
  for (const auto& run : runs) {
    size_t n = run.first;
    bool with_stuck = run.second;
    if (clients.size() > n) {
      clients.resize(n);
      // The daemon drops the closed clients at its next turn.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    while (clients.size() < n) {
      auto c = std::make_unique<IoTestClient>();
      if (!c->connect(io_port) || c->registerWith("REGISTER_TOPOLOGY 1", 5000) != "ok 1") {
        fprintf(stderr, "client %zu could not register\n", clients.size());
        return 1;
      }
      clients.push_back(std::move(c));
    }
    while (with_stuck && stuck.size() < 10) {
      auto c = std::make_unique<IoTestClient>();
      if (!c->connect(io_port, "", "127.0.0.1", 1024) ||
          c->registerWith("REGISTER_TOPOLOGY 1", 5000) != "ok 1") {
        fprintf(stderr, "stuck client could not register\n");
        return 1;
      }
      stuck.push_back(std::move(c));
    }
    std::vector<int> fds;
    for (auto& c : clients) fds.push_back(c->fd());
    std::vector<double> daemon_ms, loop_ms;
    Pairs pairs(fds.size() + stuck.size());
    for (int s = 0; s < SAMPLES; ++s) {
      // Let the previous window close (75 ms at this scale).
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      int32_t seq = topo.nextSequence(nm::QUORL_TOPO);
      std::string line = "REFRESH_TOPOLOGY " + std::to_string(seq + 1) + std::string(1, '\0');
      auto t0 = Clock::now();
      topo.send(makeMsg(nm::NM_ASYNC, nm::REFRESH_TOPO, seq, topo.clientId(), 0, nm::SEND));
      if (!readAll(fds, line.size(), 10000)) {
        fprintf(stderr, "a client missed its line\n");
        return 1;
      }
      daemon_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      // The plain loop: the same line to as many sockets, read by all but
      // the non-readers.
      t0 = Clock::now();
      for (int w : pairs.writers) send(w, line.data(), line.size(), MSG_NOSIGNAL);
      std::vector<int> readers(pairs.readers.begin(), pairs.readers.begin() + fds.size());
      if (!readAll(readers, line.size(), 10000)) return 1;
      loop_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (!stuck.empty()) {
        // The loop's non-readers drop their bytes so that the loop is not
        // slowed by buffers the daemon's non-readers do not fill either.
        char buf[64];
        for (size_t i = fds.size(); i < pairs.readers.size(); ++i) {
          recv(pairs.readers[i], buf, sizeof buf, MSG_DONTWAIT);
        }
      }
    }
    Figures d = summary(daemon_ms), l = summary(loop_ms);
    std::string label = std::to_string(n) + (with_stuck ? " + 10 not reading" : "");
    printf("%-28s %12.3f %12.3f %12.3f %12.3f %8.1f %8.1f\n", label.c_str(), d.median, d.p99,
           l.median, l.p99, l.median > 0 ? d.median / l.median : 0, l.p99 > 0 ? d.p99 / l.p99 : 0);
    fflush(stdout);
  }
  iod.signal(15);
  iod.waitExit(5000);
  return 0;
}
