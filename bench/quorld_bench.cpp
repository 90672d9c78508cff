// Request/reply round trips through the central daemon, against a traced
// relay of this benchmark's own and against the same clients talking
// directly over loopback TCP.
//
// Each of N pairs is a requester (registered as an I/O client) and a
// responder; a round sends one APPL_QUERY from every requester to its
// responder's client id, lets every responder answer with a DEV_REPLY, and
// waits for every answer, so N requests are in flight at once (N = 1 is
// lock-step).
//
// The traced relay is what the daemon's work would cost if routing a frame
// cost nothing but the trace the daemon writes for it: one poll loop, no
// project code, that registers clients, routes each frame to its
// destination (a reply back to its source) and writes, per routed frame,
// as many lines of the same mean length as quorld wrote per routed frame in
// its own run of the same N, one write(2) each to an O_APPEND file. The
// benchmark counts the lines of both trace files and prints them.
//
// quorld's CPU time per round trip is read from /proc/<pid>/stat around its
// timed loop. At the end it is split into trace writes, trace formatting,
// standard output and the rest by replaying, on this process's own thread
// and timed with getrusage(RUSAGE_THREAD), what one round trip of quorld
// does of each: the same number of bare write(2)s of lines of the same
// length (trace writes), the same number of entries through an NmTrace less
// those bare writes (trace formatting), and one check of standard output
// per line that the routing path prints there (four per round trip: each of
// the two frames is read and sent once; they are not formatted, as quorld's
// standard output is /dev/null).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "HwsSimulator.h"
#include "NmTestClient.h"
#include "NmTrace.h"
#include "QuorldProcess.h"
#include "Settings.h"
#include "StdoutLines.h"
#include "TestRoot.h"

using namespace quorl::test;

namespace {

const char* const QUORLD_TRACE = "/var/qwt/quorl/NmTrace.Quorld";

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

bool registerPairs(std::vector<Pair>& pairs, uint16_t port) {
  for (auto& p : pairs) {
    p.req = std::make_unique<NmTestClient>();
    p.rsp = std::make_unique<NmTestClient>();
    if (!p.req->connect(port) || !p.req->registerAs(nm::QUORL_EIO) || !p.rsp->connect(port) ||
        !p.rsp->registerAs(nm::QUORL_EIOD))
      return false;
  }
  return true;
}

// Lines and bytes of a file from `offset` on.
struct FileTail {
  long long lines = 0;
  long long bytes = 0;
};
long long fileSize(const std::string& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<long long>(n);
}
FileTail tailOf(const std::string& path, long long offset) {
  FileTail t;
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  char buf[1 << 16];
  while (in) {
    in.read(buf, sizeof buf);
    std::streamsize n = in.gcount();
    t.bytes += n;
    for (std::streamsize i = 0; i < n; ++i) t.lines += buf[i] == '\n';
  }
  return t;
}

// User and system time of a process, in seconds.
double processCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // Fields after the name: state is field 3; utime and stime are 14 and 15.
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < text.size()) {
    size_t blank = text.find(' ', at);
    if (blank == std::string::npos) blank = text.size();
    fields.push_back(text.substr(at, blank - at));
    at = blank + 1;
  }
  if (fields.size() < 13) return 0;
  double ticks = std::stod(fields[11]) + std::stod(fields[12]);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double threadCpuSeconds() {
  struct rusage u;
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The figures of a traced run, the same for quorld and the relay so that
// the two compare: round trips per second, the trace lines and bytes they
// wrote and the CPU time they cost.
void reportTracedRun(benchmark::State& state, const FileTail& written, double round_trips,
                     double cpu) {
  state.counters["round_trips_per_s"] =
      benchmark::Counter(round_trips, benchmark::Counter::kIsRate);
  state.counters["trace_lines"] = static_cast<double>(written.lines);
  state.counters["lines_per_rt"] = static_cast<double>(written.lines) / round_trips;
  state.counters["bytes_per_line"] =
      written.lines > 0 ? static_cast<double>(written.bytes) / written.lines : 0;
  state.counters["cpu_us_per_rt"] = cpu * 1e6 / round_trips;
}

// What one pair count's run through quorld wrote and cost.
struct QuorldRun {
  double round_trips_per_s = 0;
  double lines_per_round_trip = 0;
  double bytes_per_line = 0;
  double cpu_s_per_round_trip = 0;
};
std::map<int, QuorldRun> quorld_runs;
std::map<int, double> relay_rates;
std::map<int, double> direct_rates;

void BM_ThroughQuorld(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TestRoot root;
  // No rotation during the run, so every line stays countable.
  root.writeFile(quorl::settings::TRACE_CONFIG_FILE, "MAX_LINES 2000000000\n");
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
  if (!registerPairs(pairs, quorld.nmPort())) {
    state.SkipWithError("registration failed");
    return;
  }
  int32_t seq = 0x05000010;
  if (!round(pairs, seq, true)) {
    state.SkipWithError("a message was lost");
    return;
  }
  const std::string trace = root.path(QUORLD_TRACE);
  const long long offset = fileSize(trace);
  const pid_t pid = quorld.process().pid();
  const double cpu_before = processCpuSeconds(pid);
  for (auto _ : state) {
    if (!round(pairs, seq, true)) {
      state.SkipWithError("a message was lost");
      return;
    }
  }
  const double cpu = processCpuSeconds(pid) - cpu_before;
  const FileTail written = tailOf(trace, offset);
  const double round_trips = static_cast<double>(state.iterations()) * n;
  reportTracedRun(state, written, round_trips, cpu);
  QuorldRun& run = quorld_runs[n];
  run.lines_per_round_trip = static_cast<double>(written.lines) / round_trips;
  run.bytes_per_line = written.lines > 0 ? static_cast<double>(written.bytes) / written.lines : 0;
  run.cpu_s_per_round_trip = cpu / round_trips;
}

// ---- The traced relay ---------------------------------------------------------

// Frames in wire order: seven host-order int32 fields, then the payload.
struct RelayConnection {
  int fd = -1;
  std::string in;
};

int32_t field(const std::string& b, size_t at, int i) {
  int32_t v;
  std::memcpy(&v, b.data() + at + 4 * i, 4);
  return v;
}

bool writeAllBytes(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Runs until the listening socket fails or the process is killed. Writes
// `lines_per_frame` (on average) lines of `line_bytes` bytes per routed
// frame to `trace_path`.
void runRelay(int listen_fd, const std::string& trace_path, double lines_per_frame,
              size_t line_bytes) {
  int trace_fd = ::open(trace_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (trace_fd < 0) _exit(2);
  std::string line(line_bytes > 0 ? line_bytes - 1 : 0, 'x');
  line += '\n';
  double owed = 0;
  std::map<int, RelayConnection> conns;  // by descriptor
  std::map<int32_t, int> by_id;
  int32_t next_id = 1;
  std::vector<struct pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({listen_fd, POLLIN, 0});
    for (auto& c : conns) fds.push_back({c.first, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      _exit(3);
    }
    for (const struct pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == listen_fd) {
        int fd = ::accept(listen_fd, nullptr, nullptr);
        if (fd >= 0) {
          int one = 1;
          ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          conns[fd].fd = fd;
        }
        continue;
      }
      RelayConnection& c = conns[p.fd];
      char buf[1 << 16];
      ssize_t r = ::read(p.fd, buf, sizeof buf);
      if (r <= 0) {
        ::close(p.fd);
        conns.erase(p.fd);
        continue;
      }
      c.in.append(buf, static_cast<size_t>(r));
      size_t at = 0;
      while (c.in.size() - at >= 28) {
        int32_t len = field(c.in, at, 6);
        if (len < 0 || c.in.size() - at < 28 + static_cast<size_t>(len)) break;
        int32_t cmd = field(c.in, at, 0), sub = field(c.in, at, 1);
        if (cmd == nm::NEW_PLUGIN && sub == nm::REGISTER) {
          int32_t id = next_id++;
          by_id[id] = p.fd;
          int32_t ack[7] = {nm::NM_REPLY, nm::REGISTER, field(c.in, at, 2), id, 0, nm::REPLY, 0};
          writeAllBytes(p.fd, reinterpret_cast<const char*>(ack), sizeof ack);
        } else {
          int32_t to = field(c.in, at, 5) == nm::REPLY ? field(c.in, at, 3) : field(c.in, at, 4);
          auto target = by_id.find(to);
          if (target != by_id.end()) {
            writeAllBytes(target->second, c.in.data() + at, 28 + static_cast<size_t>(len));
          }
          for (owed += lines_per_frame; owed >= 1; owed -= 1) {
            if (::write(trace_fd, line.data(), line.size()) < 0) break;
          }
        }
        at += 28 + static_cast<size_t>(len);
      }
      c.in.erase(0, at);
    }
  }
}

void BM_ThroughTracedRelay(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // quorld's own figures for this N; typical ones when it did not run.
  double lines_per_rt = 57;
  double bytes_per_line = 110;
  auto run = quorld_runs.find(n);
  if (run != quorld_runs.end() && run->second.lines_per_round_trip > 0) {
    lines_per_rt = run->second.lines_per_round_trip;
    bytes_per_line = run->second.bytes_per_line;
  }
  TestRoot root;
  const std::string trace = root.path("/relay-trace");
  sockaddr_in a{};
  int lfd = quorl::bench::listenLoopback(512, a);
  pid_t child = ::fork();
  if (child == 0) {
    runRelay(lfd, trace, lines_per_rt / 2, static_cast<size_t>(bytes_per_line + 0.5));
    _exit(0);
  }
  ::close(lfd);
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{child};
  std::vector<Pair> pairs(static_cast<size_t>(n));
  if (child < 0 || !registerPairs(pairs, ntohs(a.sin_port))) {
    state.SkipWithError("the relay did not register the clients");
    return;
  }
  int32_t seq = 0x05000010;
  if (!round(pairs, seq, true)) {
    state.SkipWithError("a message was lost");
    return;
  }
  const long long offset = fileSize(trace);
  const double cpu_before = processCpuSeconds(child);
  for (auto _ : state) {
    if (!round(pairs, seq, true)) {
      state.SkipWithError("a message was lost");
      return;
    }
  }
  const double cpu = processCpuSeconds(child) - cpu_before;
  const FileTail written = tailOf(trace, offset);
  const double round_trips = static_cast<double>(state.iterations()) * n;
  reportTracedRun(state, written, round_trips, cpu);
}

void BM_DirectTcp(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  sockaddr_in a{};
  int lfd = quorl::bench::listenLoopback(256, a);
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
BENCHMARK(BM_ThroughTracedRelay)->Arg(1)->Arg(16)->Arg(128)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_DirectTcp)->Arg(1)->Arg(16)->Arg(128)->UseRealTime()->MinTime(1.0);

namespace {

// Keeps each run's round trips per second by benchmark and pair count.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto c = r.counters.find("round_trips_per_s");
      if (c == r.counters.end() || r.iterations <= 0) continue;
      std::string name = r.run_name.function_name;
      int n = std::atoi(r.run_name.args.c_str());
      if (name == "BM_ThroughQuorld") quorld_runs[n].round_trips_per_s = c->second.value;
      if (name == "BM_ThroughTracedRelay") relay_rates[n] = c->second.value;
      if (name == "BM_DirectTcp") direct_rates[n] = c->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// CPU seconds of this thread for `count` bare writes of `bytes`-byte lines,
// and for `count` NmTrace entries of the same length.
void replayTrace(long count, size_t bytes, double& write_s, double& entry_s) {
  TestRoot root;
  std::string line(bytes > 1 ? bytes - 1 : 0, 'x');
  line += '\n';
  int fd = ::open(root.path("/bare").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  double t0 = threadCpuSeconds();
  for (long i = 0; i < count; ++i) {
    if (::write(fd, line.data(), line.size()) < 0) break;
  }
  write_s = threadCpuSeconds() - t0;
  ::close(fd);
  root.writeFile(quorl::settings::TRACE_CONFIG_FILE, "MAX_LINES 2000000000\n");
  NmTrace t("/var/qwt/quorl/NmTrace.Replay");
  static const NmTrace::Site site("void Quorld::handleNmClientSocketRead(int)",
                                  "/src/quorld/Quorld.cpp");
  // Time stamp, empty application name, function, file:line and version
  // make the prefix; the message (and its " N") fills the rest of the line.
  const std::string appl;
  const size_t prefix =
      16 + appl.size() + 1 + site.func().size() + 1 + site.file().size() + 1 + 3 + 1 + 3 + 3;
  std::string message(bytes > prefix + 4 ? bytes - prefix - 3 : 1, 'm');
  t.trace(site, appl, 413, "1.1", "open");
  t0 = threadCpuSeconds();
  for (long i = 0; i < count; ++i)
    t.trace(site, appl, 413, "1.1", "%s %ld", message.c_str(), i % 10);
  entry_s = threadCpuSeconds() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\npairs  quorld/s  relay/s  direct/s  quorld/relay  quorld lines/rt  bytes/line\n");
  for (const auto& q : quorld_runs) {
    int n = q.first;
    double relay = relay_rates.count(n) ? relay_rates[n] : 0;
    std::printf("%5d  %8.0f  %7.0f  %8.0f  %12.2f  %15.1f  %10.1f\n", n, q.second.round_trips_per_s,
                relay, direct_rates.count(n) ? direct_rates[n] : 0,
                relay > 0 ? q.second.round_trips_per_s / relay : 0, q.second.lines_per_round_trip,
                q.second.bytes_per_line);
  }
  std::printf(
      "\nquorld CPU per round trip (us): total, trace writes, trace formatting, stdout, rest\n");
  for (const auto& q : quorld_runs) {
    const QuorldRun& r = q.second;
    if (r.lines_per_round_trip <= 0) continue;
    const long round_trips = 4000;
    long lines = static_cast<long>(r.lines_per_round_trip * round_trips + 0.5);
    double write_s = 0, entry_s = 0;
    replayTrace(lines, static_cast<size_t>(r.bytes_per_line + 0.5), write_s, entry_s);
    const long stdout_lines = 4 * round_trips;
    double t0 = threadCpuSeconds();
    long discarded = 0;
    for (long i = 0; i < stdout_lines; ++i) discarded += quorl::stdoutDiscarded() ? 1 : 0;
    double stdout_s = threadCpuSeconds() - t0;
    benchmark::DoNotOptimize(discarded);
    double total = r.cpu_s_per_round_trip * 1e6;
    double writes = write_s * 1e6 / round_trips;
    double formatting = (entry_s - write_s) * 1e6 / round_trips;
    double out = stdout_s * 1e6 / round_trips;
    std::printf("%5d pairs: %7.1f  %7.1f  %7.1f  %7.1f  %7.1f\n", q.first, total, writes,
                formatting, out, total - writes - formatting - out);
  }
  return 0;
}
