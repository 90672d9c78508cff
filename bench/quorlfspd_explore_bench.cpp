// quorlfspd_explore_bench: CEC explores through the real quorlfspd, quorld
// and the hardware-server simulator (answering at once), with a test client
// in the topology daemon's place.
//
//   quorlfspd_explore_bench [SCALE [--fabric]]
//
// First one CEC of 1, 4 and 16 HCAs with 1, 8 and 60 logical HCAs each (the
// most the fabric generator's GUID layout holds), then
// every CEC of a 16-CEC base fabric (4 HCAs, 2 LPARs per CEC) at once, the
// fabric at 1x, 4x and 16x. Each line gives the CEC count, the explores that
// timed out, the wall time until every explore was answered, quorlfspd's CPU,
// the reply bytes that came back, and the wall-time ratio to a plain client
// that sends the same pass-through requests on one connection. SCALE is the
// time scale of every wait (pacing and time-outs alike; default 0.1);
// --fabric runs the fabric sizes alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchTiming.h"
#include "ChildProcess.h"
#include "HwsMsg.h"
#include "HwsSimulator.h"
#include "NmTestClient.h"
#include "QuorldProcess.h"
#include "TestRoot.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace quorl::test;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

using quorl::bench::cpuSeconds;

// The pass-through requests of the simulator's log, rebuilt.
std::vector<HwsMsg> rebuild(const std::vector<std::string>& lines) {
  std::vector<HwsMsg> out;
  std::regex re(
      R"(vport=0x([0-9a-f]+) .*seq=(-?\d+) dev=(\d+) third=0x([0-9a-f]+) op=0x([0-9a-f]+))");
  std::regex off(R"(offset=(\d+))"), lpar(R"(lpar=(\d+))"), drc(R"(drc=0x([0-9a-f]+))");
  for (const std::string& l : lines) {
    std::smatch m;
    if (!std::regex_search(l, m, re)) continue;
    const uint32_t vport = std::stoul(m[1], nullptr, 16);
    const int seq = std::stoi(m[2]), dev = std::stoi(m[3]);
    const uint32_t third = static_cast<uint32_t>(std::stoull(m[4], nullptr, 16));
    const unsigned op = std::stoul(m[5], nullptr, 16);
    std::smatch v;
    const uint16_t offset =
        std::regex_search(l, v, off) ? static_cast<uint16_t>(std::stoi(v[1])) : 0;
    HwsMsg h;
    switch (op) {
      case 0x103:
        h.msgRegisterForFspAsyncs(seq, vport, dev);
        break;
      case 0x107:
        h.msgAckPendingFspEvents(seq, vport, dev);
        break;
      case 0x1104:
        h.msgGetCecName(seq, vport, dev);
        break;
      case 0xf0b:
        h.msgGetCecFrameCage(seq, vport, dev);
        break;
      case 0x110c:
        h.msgGetCecState(seq, vport, dev);
        break;
      case 0x8f0f:
        h.msgGetCecHcaInfo(seq, vport, dev);
        break;
      case 0xf0e:
        h.msgGetCecVpd(seq, vport, dev, third);
        break;
      case 0xc03:
        h.msgGetValmorHcaInfo(seq, vport, dev, offset, third);
        break;
      case 0xc04: {
        uint32_t d = third;
        if (std::regex_search(l, v, drc)) d = std::stoul(v[1], nullptr, 16);
        h.msgGetHcaTopology(seq, vport, dev, d, offset);
        break;
      }
      case 0x203: {
        uint16_t id = std::regex_search(l, v, lpar) ? static_cast<uint16_t>(std::stoi(v[1])) : 1;
        h.msgGetLparName(seq, vport, dev, id);
        break;
      }
      default:
        continue;
    }
    out.push_back(h);
  }
  return out;
}

// A plain client: every request on one connection, then every answer.
double plainClient(uint16_t port, std::vector<HwsMsg>& requests) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  auto t0 = Clock::now();
  std::thread writer([&] {
    for (HwsMsg& m : requests) {
      if (m.sendMsg(fd) != 0) break;
    }
  });
  size_t got = 0;
  while (got < requests.size()) {
    HwsMsg r;
    if (r.receiveMsg(fd, 30) != 0) break;
    ++got;
  }
  writer.join();
  double t = seconds(Clock::now() - t0);
  close(fd);
  return got == requests.size() ? t : -1;
}

struct Result {
  int cecs = 0, timed_out = 0;
  double wall = 0, cpu = 0, plain = 0;
  size_t bytes = 0, requests = 0;
};

bool run(int cecs, int hcas, int lpars, const std::string& scale, Result& res) {
  TestRoot root;
  HwsSimulator::Options options;
  // Enough switch ports for every HCA port's cable (the switches only carry
  // the fabric; quorlfspd never reaches them).
  options.switches = 1 + cecs * hcas * 2 / 192;
  options.cecs = cecs;
  options.generate_extra =
      "hcas_per_cec=" + std::to_string(hcas) + ",lpars_per_cec=" + std::to_string(lpars);
  HwsSimulator hws(root, options);
  if (!hws.start()) {
    std::fprintf(stderr, "simulator: %s\n", hws.error().c_str());
    return false;
  }
  QuorldProcess quorld(root);
  if (!quorld.start(hws.port(), scale)) return false;
  NmTestClient topo;
  if (!topo.connect(quorld.nmPort()) || !topo.registerAs(nm::QUORL_TOPO)) return false;
  ChildProcess fspd;
  if (!fspd.start(builtProgram("quorlfspd", "quorlfspd"), {},
                  {{"QUORL_ROOT", root.dir()},
                   {"QUORL_PORT_NM", std::to_string(quorld.nmPort())},
                   {"QUORL_PORT_HWS", std::to_string(hws.port())},
                   {"QUORL_TIME_SCALE", scale}},
                  root.dir() + "/quorlfspd.out")) {
    return false;
  }
  // The CECs, once quorlfspd serves them all.
  std::vector<int> ids;
  auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end && static_cast<int>(ids.size()) < cecs) {
    auto m =
        topo.waitFor([](const TestNmMsg& x) { return x.sub_command == nm::UPDATE_DEV_MAP; }, 500);
    TestDeviceList list;
    if (m && decodeDeviceList(m->payload, list)) {
      ids.clear();
      for (const TestDevice& d : list.devices) {
        if (d.type == nm::DEV_CEC_FSP && d.on_off != 0) ids.push_back(d.device_id);
      }
    }
  }
  const std::string trace_file = root.dir() + "/var/qwt/quorl/NmTrace.Fspd";
  end = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < end &&
         root.readFile("/var/qwt/quorl/NmTrace.Fspd")
                 .find("hws_devs size = " + std::to_string(cecs)) == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const size_t log_before = hws.requestLog().size();
  const double c0 = cpuSeconds(fspd.pid());
  auto t0 = Clock::now();
  std::set<int32_t> pending;
  for (int id : ids) {
    TestNmMsg m = makeMsg(nm::APPL_QUERY, nm::EXPLORE, topo.nextSequence(nm::QUORL_TOPO),
                          topo.clientId(), id);
    topo.send(m);
    pending.insert(m.sequence);
  }
  res = Result();
  res.cecs = static_cast<int>(ids.size());
  // Every explore is answered, at the latest by its time-out (240 s scaled).
  const double limit = 240.0 * std::atof(scale.c_str()) * 2 + 30;
  end = Clock::now() + std::chrono::milliseconds(static_cast<int>(limit * 1000));
  while (!pending.empty() && Clock::now() < end) {
    auto a = topo.waitFor([&](const TestNmMsg& x) { return pending.count(x.sequence) != 0; }, 500);
    if (!a) continue;
    pending.erase(a->sequence);
    res.bytes += a->payload.size();
    if (a->state == nm::DEV_TIMED_OUT || a->state == nm::DEV_TIMED_REPLIED) ++res.timed_out;
  }
  res.wall = seconds(Clock::now() - t0);
  res.cpu = cpuSeconds(fspd.pid()) - c0;
  res.timed_out += static_cast<int>(pending.size());
  std::vector<std::string> log = hws.requestLog();
  std::vector<std::string> mine(log.begin() + static_cast<long>(log_before), log.end());
  std::vector<HwsMsg> requests = rebuild(mine);
  res.requests = requests.size();
  res.plain = plainClient(hws.port(), requests);
  return true;
}

void print(const char* what, const Result& r) {
  std::fprintf(stderr,
               "%-28s cecs=%4d timed_out=%3d requests=%6zu wall=%8.3f s cpu=%7.3f s "
               "bytes=%9zu plain=%7.3f s ratio=%8.1f\n",
               what, r.cecs, r.timed_out, r.requests, r.wall, r.cpu, r.bytes, r.plain,
               r.plain > 0 ? r.wall / r.plain : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  const std::string scale = argc > 1 ? argv[1] : "0.1";
  std::fprintf(stderr, "time scale %s (pacing and time-outs alike)\n", scale.c_str());
  const bool fabric_only = argc > 2 && std::strcmp(argv[2], "--fabric") == 0;
  for (int hcas : {1, 4, 16}) {
    if (fabric_only) break;
    // 60: the most logical HCAs per HCA that the fabric generator's GUID layout holds.
    for (int lhcas : {1, 8, 60}) {
      Result r;
      char what[64];
      std::snprintf(what, sizeof what, "one CEC %2d HCAs x %2d LHCAs", hcas, lhcas);
      if (!run(1, hcas, lhcas, scale, r)) {
        std::fprintf(stderr, "%-28s not run (see above)\n", what);
        continue;
      }
      print(what, r);
    }
  }
  for (int factor : {1, 4, 16}) {
    Result r;
    if (!run(16 * factor, 4, 2, scale, r)) return 1;
    char what[64];
    std::snprintf(what, sizeof what, "fabric %2dx (all at once)", factor);
    print(what, r);
  }
  return 0;
}
