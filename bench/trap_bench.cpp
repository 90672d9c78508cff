// Trap reception: the decoder's cost per trap kind against a baseline that
// only prints the trap's variables (what any decoding must do at least), and
// a burst of 10 000 traps sent by 8 simulated switches to the listener,
// reporting traps decoded per second and traps lost.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Session.h"
#include "SwitchSim.h"
#include "TestRoot.h"
#include "TsTrap.h"

namespace {

using quorl::test::SwitchSim;
using quorl::test::TestRoot;

// Turns "1.3.6" into {1, 3, 6}. The last arc has no dot after it, so dot is set to the end and pos
// then passes the size, which ends the loop. Empty text gives an empty vector; an empty arc makes
// std::stoul throw.
std::vector<oid> arcs(const std::string& dotted) {
  std::vector<oid> out;
  size_t pos = 0;
  while (pos < dotted.size()) {
    size_t dot = dotted.find('.', pos);
    if (dot == std::string::npos) dot = dotted.size();
    out.push_back(std::stoul(dotted.substr(pos, dot - pos)));
    pos = dot + 1;
  }
  return out;
}

// A TRAP2 PDU with sysUpTime.0, snmpTrapOID.0 and integer or string
// variables ("s:" prefix).
netsnmp_pdu* trapPdu(const std::string& id,
                     const std::vector<std::pair<std::string, std::string>>& vars) {
  // The caller owns the PDU and releases it with snmp_free_pdu. Adding a variable copies its name
  // and value, so the local vectors and strings may go out of scope.
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_TRAP2);
  // SNMPv2 traps carry the uptime first and the trap's identity second, so these two go in ahead
  // of the caller's variables.
  auto up = arcs("1.3.6.1.2.1.1.3.0");
  long ticks = 42;
  snmp_pdu_add_variable(pdu, up.data(), up.size(), ASN_TIMETICKS, &ticks, sizeof ticks);
  auto name = arcs("1.3.6.1.6.3.1.1.4.1.0");
  auto value = arcs(id);
  // The name's length counts arcs, but the value's length is in bytes, hence the sizeof(oid)
  // factor.
  snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_OBJECT_ID, value.data(),
                        value.size() * sizeof(oid));
  for (const auto& v : vars) {
    auto n = arcs(v.first);
    // "s:Blade" becomes the 5-byte string Blade, while "131" goes through std::stol and is sent as
    // an integer.
    if (v.second.compare(0, 2, "s:") == 0) {
      std::string s = v.second.substr(2);
      snmp_pdu_add_variable(pdu, n.data(), n.size(), ASN_OCTET_STR, s.data(), s.size());
    } else {
      long i = std::stol(v.second);
      snmp_pdu_add_variable(pdu, n.data(), n.size(), ASN_INTEGER, &i, sizeof i);
    }
  }
  return pdu;
}

// The case numbers are also the indexes of kKindNames and the benchmarks' range, so a new kind
// must be added in all of these places. The default branch serves kind 3.
netsnmp_pdu* kindPdu(int kind) {
  switch (kind) {
    case 0:
      return trapPdu("1.3.6.1.6.3.1.1.5.1", {});
    case 1:
      return trapPdu("1.3.6.1.6.3.1.1.5.4", {{"1.3.6.1.2.1.2.2.1.1.131", "131"},
                                             {"1.3.6.1.2.1.2.2.1.7.131", "1"},
                                             {"1.3.6.1.2.1.2.2.1.8.131", "1"}});
    case 2:
      return trapPdu("1.3.6.1.4.1.6203.1.41.7", {{"1.3.6.1.4.1.6203.1.2.5.1.1.1.3", "3"},
                                                 {"1.3.6.1.4.1.6203.1.2.5.1.1.10.3", "s:Blade"},
                                                 {"1.3.6.1.4.1.6203.1.2.5.1.1.11.3", "s:S123"}});
    default:
      return trapPdu("1.3.6.1.4.1.6203.1.41.8",
                     {{"1.3.6.1.4.1.6203.1.42.2.0", "2"},
                      {"1.3.6.1.4.1.6203.1.42.3.0", "14"},
                      {"1.3.6.1.4.1.6203.1.42.5.0", "0"},
                      {"1.3.6.1.4.1.6203.1.42.4.0",
                       "s:subnet-prefix=fe80:0:0:0,node-guid=0002c9030001,port-num=1,"
                       "pkey=0x7fff,ptype=full,slot-id=3"}});
  }
}

const char* kKindNames[] = {"coldStart", "linkUp", "cardRemove", "vendorEvent"};

// The decoder on one trap of a kind, without a trace writer.
void BM_ParseTrap(benchmark::State& state) {
  quorl::snmp::pinPrintOptions();
  netsnmp_pdu* pdu = kindPdu(static_cast<int>(state.range(0)));
  // Replaces the query back to the sender: it reports that no session opened and returns one empty
  // string per requested name, so no network wait enters the timing.
  TsTrap::SenderGet none = [](const std::string&, const std::vector<std::vector<oid>>& n,
                              bool& opened) {
    opened = false;
    return std::vector<std::string>(n.size());
  };
  size_t bytes = 0;
  for (auto _ : state) {
    // A new decoder for each trap keeps state from carrying over; its construction is part of the
    // measured cost.
    TsTrap decoder(none);
    std::string payload = decoder.parseTrap(pdu, "127.0.0.11");
    // The throughput therefore counts bytes of decoded payload, not bytes of the trap.
    bytes += payload.size();
    benchmark::DoNotOptimize(payload);
  }
  state.SetLabel(kKindNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  snmp_free_pdu(pdu);
}
BENCHMARK(BM_ParseTrap)->DenseRange(0, 3);

// Baseline: printing every variable's name and value once, as the decoder's
// first trace does.
void BM_PrintTrapVariables(benchmark::State& state) {
  quorl::snmp::pinPrintOptions();
  netsnmp_pdu* pdu = kindPdu(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    size_t n = 0;
    for (netsnmp_variable_list* v = pdu->variables; v != nullptr; v = v->next_variable) {
      char name[256];
      char value[256];
      n += static_cast<size_t>(snprint_objid(name, sizeof name, v->name, v->name_length));
      n += static_cast<size_t>(snprint_value(value, sizeof value, v->name, v->name_length, v));
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetLabel(kKindNames[state.range(0)]);
  snmp_free_pdu(pdu);
}
BENCHMARK(BM_PrintTrapVariables)->DenseRange(0, 3);

// Returns a connected socket that the caller must close, or -1 when the connection fails.
int controlConnection(const std::string& ip, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// 10 000 traps (coldStart and linkUp in turn) from 8 simulated switches,
// each switch sending its share as fast as its control channel asks, to
// the listener on its own thread. range(0): 1 with the daemon's trace writer.
void BM_TrapBurstFromEightSwitches(benchmark::State& state) {
  const int kSwitches = 8;
  const int kTraps = 10000;
  TestRoot root;
  uint16_t trap_port = quorl::test::freeUdpPort();
  // Set before the simulator, the sessions and the listener are created, and cleared again after
  // the last run.
  quorl::test::setEnv("QUORL_PORT_TRAP", std::to_string(trap_port).c_str());
  SwitchSim sim(root);
  std::string out, err;
  if (sim.runTool({"python3", QUORL_SOURCE_DIR "/standins/fabric/gen_fabric.py", "--switches",
                   std::to_string(kSwitches), "--cecs", "1", "-o", root.path("/fabric.json")},
                  &out, &err) != 0 ||
      !sim.startFabric(root.path("/fabric.json"), &err)) {
    state.SkipWithError(("simulated switches did not start: " + err).c_str());
    return;
  }
  NmTrace trace(root.path("/var/qwt/quorl/NmTrace.Smd"));
  std::vector<std::string> ips;
  for (const auto& sw : sim.switches()) {
    ips.push_back(sw.ip);
    Session s(trace, "BENCH");
    s.setDevIp(sw.ip);
    // Each switch is told to send its traps to this host before the first burst; one failure skips
    // the whole benchmark.
    if (s.openSession(s.writeCommunity()) != 0 || s.registerAsTrapReceiver("127.0.0.1") != 0) {
      state.SkipWithError("registration failed");
      return;
    }
  }
  // This global points at a local object, so it is set back to null before the function returns.
  quorlsmd_nm_tr_ptr = state.range(0) != 0 ? &trace : nullptr;

  double received_total = 0;
  double seconds_total = 0;
  double lost_total = 0;
  for (auto _ : state) {
    // A fresh queue per run lets its size serve directly as the number of traps decoded in that
    // run.
    SwQueue queue;
    Session listener(trace, "BENCH");
    listener.setTrapQueue(&queue);
    listener.setKnownSwitch([&ips](const std::string& ip) {
      for (const auto& i : ips) {
        if (i == ip) return true;
      }
      return false;
    });
    std::thread t([&] { listener.listenTrapCallbackForever("127.0.0.1"); });
    // Waits up to 500 times 10 ms, or 5 seconds, for the listener to take its port. Traps go over
    // UDP, so those sent earlier would be lost.
    for (int i = 0; i < 500 && !quorl::test::udpPortTaken(trap_port); ++i) usleep(10000);

    std::vector<int> fds;
    // Connecting before the clock starts keeps the TCP set-up out of the measured time.
    for (const auto& ip : ips) fds.push_back(controlConnection(ip, sim.controlPort()));
    auto start = std::chrono::steady_clock::now();
    // Each switch gets its share of commands in one pipelined write.
    std::vector<std::thread> senders;
    for (int s = 0; s < kSwitches; ++s) {
      senders.emplace_back([&, s] {
        std::string cmds;
        // Each switch gets 10000 / 8 = 1250 commands. The step is even, so i keeps the parity of
        // s: switches 0, 2, 4 and 6 send only coldStart, the others only linkUp. Switch 1 takes i
        // = 1, 9, 17 and so names ports 66, 74 and 82 in rotation.
        for (int i = s; i < kTraps; i += kSwitches) {
          cmds += (i % 2 == 0) ? "trap coldStart\n"
                               : "trap linkUp " + std::to_string(65 + i % 24) + "\n";
        }
        // A write may accept only part of the text, so the rest is sent from the offset reached.
        size_t off = 0;
        while (off < cmds.size()) {
          ssize_t n = ::write(fds[s], cmds.data() + off, cmds.size() - off);
          if (n <= 0) break;
          off += static_cast<size_t>(n);
        }
        ::shutdown(fds[s], SHUT_WR);
        // Replies are read and dropped until the switch closes its side, so joining the senders
        // also waits for the switches to finish with their commands.
        char buf[4096];
        while (::read(fds[s], buf, sizeof buf) > 0) {
        }
      });
    }
    for (auto& th : senders) th.join();
    // Wait until the queue stops growing for half a second.
    int last = -1;
    // last starts at -1, which no size equals, so the first poll sets the time of change even if
    // the queue is empty.
    auto last_change = std::chrono::steady_clock::now();
    for (;;) {
      int n = queue.sizeQueue(trace, "BENCH");
      auto now = std::chrono::steady_clock::now();
      if (n != last) {
        last = n;
        last_change = now;
      }
      // A full count ends the wait at once; after losses only the quiet half second can end it.
      if (n >= kTraps || now - last_change > std::chrono::milliseconds(500)) break;
      usleep(2000);
    }
    // Time runs to the last growth seen, not to the end of the wait. If the queue last grew at 0.8
    // s, the loop ends near 1.3 s but 0.8 s is reported.
    double secs = std::chrono::duration<double>(last_change - start).count();
    state.SetIterationTime(secs);
    // The listener's thread uses the queue and the session by reference, so it must be stopped and
    // joined before they are destroyed at the end of the iteration.
    listener.stopListening();
    t.join();
    for (int fd : fds) ::close(fd);
    received_total += last;
    seconds_total += secs;
    lost_total += kTraps - last;
  }
  quorlsmd_nm_tr_ptr = nullptr;
  quorl::test::setEnv("QUORL_PORT_TRAP", nullptr);
  // The rate divides all traps by all seconds, so longer runs weigh more; the two counters below
  // are means per run. With 9990 traps queued, a run adds 10 to the lost total.
  state.counters["traps_per_s"] = received_total / seconds_total;
  state.counters["decoded"] = received_total / static_cast<double>(state.iterations());
  state.counters["lost"] = lost_total / static_cast<double>(state.iterations());
  state.SetLabel(state.range(0) != 0 ? "with trace writer" : "without traces");
}
// Manual time makes the library use the value given to SetIterationTime, which leaves out listener
// start-up and the final quiet wait.
BENCHMARK(BM_TrapBurstFromEightSwitches)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
