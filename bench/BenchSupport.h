// Shared pieces of the benchmark programs: a connected loopback TCP pair
// and a main for programs whose code under test prints on standard output.
#ifndef QUORL_BENCH_SUPPORT_H
#define QUORL_BENCH_SUPPORT_H

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace quorl {
namespace bench {

// A listening TCP socket on a free loopback port, `backlog` connections
// deep; `a` gets the address to connect to.
inline int listenLoopback(int backlog, struct sockaddr_in& a) {
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(lfd, backlog);
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  return lfd;
}

// A connected loopback TCP pair with the system's default options (Nagle's
// algorithm on), as the daemons' and tools' connections have them.
struct TcpPair {
  int client = -1;
  int server = -1;
  TcpPair() {
    struct sockaddr_in a {};
    int lfd = listenLoopback(1, a);
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    server = ::accept(lfd, nullptr, nullptr);
    ::close(lfd);
  }
  ~TcpPair() {
    ::close(client);
    ::close(server);
  }
  TcpPair(const TcpPair&) = delete;
  TcpPair& operator=(const TcpPair&) = delete;
};

// Runs the registered benchmarks with standard output sent to /dev/null, as
// the daemons have it, and the report on standard error.
inline int runWithStdoutSilenced(int argc, char** argv) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
}  // namespace quorl

#endif
