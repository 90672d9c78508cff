// The trace logging daemon's intake: records sent back to back from 1, 8 and
// 64 clients (byte limit 1 MB), records per second and p50/p99 from the
// send to the line on disk, with the daemon's read pause (mervold_times::
// READ_PAUSE; 0 since a 5 ms pause blocked senders), each as a ratio to a
// plain loop that formats and appends the same lines with a
// flush per line. Also reports records lost and the longest a send blocked.
//
//   build/bench/mervold_bench [records per run, default 2000]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "HwsSimulator.h"
#include "MervoldTimes.h"
#include "Settings.h"
#include "TestRoot.h"
#include "TraceMgr.h"
#include "TraceRec.h"

using Clock = std::chrono::steady_clock;

namespace {

double nowUs() {
  return std::chrono::duration<double, std::micro>(Clock::now().time_since_epoch()).count();
}

trace_rec_t record(int id) {
  tracerec::TraceView v;
  v.detail_level = 8;
  std::strcpy(v.appl_name, "BENCH");
  std::strcpy(v.hostname, "console1");
  std::strcpy(v.file_name, "bench.cpp");
  snprintf(v.trace_msg, sizeof v.trace_msg, "id=%07d", id);
  trace_rec_t rec;
  tracerec::setTraceView(rec, v);
  rec.remote_cmd = tracerec::TRACE_RECORD;
  return rec;
}

struct Result {
  double per_sec = 0, p50 = 0, p99 = 0, max_send_ms = 0;
  int lost = 0;
};

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The plain loop: format each line and append it with a flush per line.
Result plainLoop(const std::string& path, int n) {
  FILE* f = fopen(path.c_str(), "a");
  std::vector<double> lat;
  double start = nowUs();
  for (int i = 0; i < n; ++i) {
    double t0 = nowUs();
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    std::string line = TraceMgr::formatLine(record(i), tv);
    fwrite(line.data(), 1, line.size(), f);
    fflush(f);
    lat.push_back(nowUs() - t0);
  }
  double secs = (nowUs() - start) / 1e6;
  fclose(f);
  Result r;
  r.per_sec = n / secs;
  r.p50 = pct(lat, 0.5);
  r.p99 = pct(lat, 0.99);
  return r;
}

int connectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One run against a started daemon: `clients` senders share `n` records.
Result daemonRun(const std::string& trace_path, uint16_t port, int clients, int n, int base) {
  std::vector<double> sent(n, 0), seen(n, 0);
  std::atomic<bool> done{false};
  std::atomic<int> seen_count{0};
  // Tails the trace file and notes when each id's line is on disk.
  std::thread tail([&] {
    int fd = -1;
    std::string buf;
    off_t off = 0;
    while (!done.load()) {
      if (fd < 0) fd = open(trace_path.c_str(), O_RDONLY);
      if (fd >= 0) {
        char chunk[65536];
        ssize_t r = pread(fd, chunk, sizeof chunk, off);
        if (r > 0) {
          off += r;
          buf.append(chunk, static_cast<size_t>(r));
          double t = nowUs();
          size_t at;
          while ((at = buf.find("\"id=")) != std::string::npos && buf.size() >= at + 11) {
            int id = std::atoi(buf.c_str() + at + 4) - base;
            if (id >= 0 && id < n && seen[id] == 0) {
              seen[id] = t;
              seen_count++;
            }
            buf.erase(0, at + 11);
          }
          continue;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (fd >= 0) close(fd);
  });
  std::vector<double> max_send(clients, 0);
  double start = nowUs();
  std::vector<std::thread> senders;
  for (int c = 0; c < clients; ++c) {
    senders.emplace_back([&, c] {
      int fd = connectTo(port);
      for (int i = c; i < n; i += clients) {
        std::vector<uint8_t> bytes = tracerec::encodeRecord(record(base + i));
        double t0 = nowUs();
        sent[i] = t0;
        size_t off = 0;
        while (off < bytes.size()) {
          ssize_t w = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
          if (w <= 0) break;
          off += static_cast<size_t>(w);
        }
        max_send[c] = std::max(max_send[c], nowUs() - t0);
      }
      close(fd);
    });
  }
  for (auto& t : senders) t.join();
  // Waits for the lines, at most 60 s after the last send.
  double deadline = nowUs() + 60e6;
  while (seen_count.load() < n && nowUs() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  done = true;
  tail.join();
  Result r;
  double last = 0;
  std::vector<double> lat;
  for (int i = 0; i < n; ++i) {
    if (seen[i] == 0) {
      r.lost++;
      continue;
    }
    last = std::max(last, seen[i]);
    lat.push_back(seen[i] - sent[i]);
  }
  r.per_sec = (n - r.lost) / ((last - start) / 1e6);
  r.p50 = pct(lat, 0.5);
  r.p99 = pct(lat, 0.99);
  r.max_send_ms = *std::max_element(max_send.begin(), max_send.end()) / 1000;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  quorl::test::TestRoot root;
  root.writeFile("/opt/qwt/data/mervold.config", "byte_limit=1000000\n");
  Result plain = plainLoop(root.path("/var/qwt/log/plain.txt"), n);
  printf("plain loop: %.0f lines/s p50 %.1f us p99 %.1f us\n", plain.per_sec, plain.p50, plain.p99);
  // The read pause as built at full scale; the start pause shortened.
  char name[32];
  snprintf(name, sizeof name, "pause %g ms", mervold_times::READ_PAUSE * 1000);
  const struct {
    const char* name;
    const char* scale;
  } modes[] = {{name, "1"}};
  int base = 0;
  for (const auto& m : modes) {
    quorl::test::HwsSimulator hws(root);
    if (!hws.start()) {
      fprintf(stderr, "simulator: %s\n", hws.error().c_str());
      return 1;
    }
    hws.exportPort();
    uint16_t port = quorl::test::freeTcpPort();
    quorl::test::setEnv("QUORL_PORT_TRACE", std::to_string(port).c_str());
    quorl::test::setEnv("QUORL_TIME_SCALE", m.scale);
    unlink(root.path("/var/qwt/log/QuorlEventLog.txt").c_str());
    unlink(root.path(quorl::settings::MERVOLD_DEBUG_LOG).c_str());
    quorl::test::ChildProcess child;
    child.start(quorl::test::builtProgram("logging", "mervold"));
    for (int i = 0; i < 600; ++i) {
      if (root.readFile(quorl::settings::MERVOLD_DEBUG_LOG).find("bind successful") !=
          std::string::npos)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The first record moves the daemon to its trace file, which costs the
    // open's pause of a second: that is not the intake's speed.
    daemonRun(root.path("/var/qwt/log/QuorlEventLog.txt"), port, 1, 1, base);
    base += 1;
    for (int clients : {1, 8, 64}) {
      Result r = daemonRun(root.path("/var/qwt/log/QuorlEventLog.txt"), port, clients, n, base);
      base += n;
      printf(
          "%-10s %2d clients: %.0f rec/s (%.3f of plain)  p50 %.0f us (%.0fx)  p99 %.0f us "
          "(%.0fx)  lost %d  longest send %.1f ms\n",
          m.name, clients, r.per_sec, r.per_sec / plain.per_sec, r.p50, r.p50 / plain.p50, r.p99,
          r.p99 / plain.p99, r.lost, r.max_send_ms);
      fflush(stdout);
    }
    child.signal(SIGTERM);
    child.waitExit(5000);
    hws.stop();
  }
  quorl::test::setEnv("QUORL_TIME_SCALE", nullptr);
  return 0;
}
