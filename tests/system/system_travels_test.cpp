// The whole system end to end: the simulators serving one fabric, all five
// daemons, and a scripted console on quorld's port and the I/O gateway's.
// Each travel follows one event from its source to the console, checking
// every hop that shows outside the daemons (the simulators' logs, TopoDB,
// the event-log stand-in's records, the daemons' traces, the console's
// sockets), fails with the name of the first hop that did not happen, and
// prints its time with the time scale used.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <set>

#include "ConsoleClient.h"
#include "SmdSystemFixture.h"
#include "Travel.h"

namespace quorl {
namespace test {
namespace {

constexpr int kSwitches = 2;
constexpr int kCecs = 2;

class SystemTravels : public SmdSystemFixture {
 protected:
  void SetUp() override {
    SmdSystemFixture::SetUp();
    // A twentieth of every wait: the CEC event's 30-s hold takes 1.5 s, a
    // statistics period 0.75 s, a parked request's 180-s time-out 9 s.
    time_scale_ = "0.05";
  }
  void TearDown() override {
    if (HasFailure() && root_) {
      for (const char* file : {"NmTrace.Topod", "NmTrace.Fspd", "NmTrace.Iod"}) {
        std::string t = root_->readFile(std::string("/var/qwt/quorl/") + file);
        std::cerr << "--- end of " << file << ":\n"
                  << (t.size() > 3000 ? t.substr(t.size() - 3000) : t) << "\n";
      }
    }
    SmdSystemFixture::TearDown();
  }

  // The system up with TopoDB complete, and the console registered.
  void startAll() {
    ASSERT_NO_FATAL_FAILURE(startWholeSystem(kSwitches, kCecs));
    std::string failed;
    ASSERT_TRUE(console_.start(quorld_->nmPort(), io_port_, &failed)) << failed;
    // The refresh notices of the start-up (the master's tables too) are not
    // the travels'.
    ASSERT_TRUE(waitMasterTablesMerged());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    console_.drain();
  }

  int countIn(const std::string& file, const std::string& text) const {
    const std::string t = root_->readFile(file);
    int n = 0;
    for (size_t p = t.find(text); p != std::string::npos; p = t.find(text, p + 1)) ++n;
    return n;
  }
  int countTrace(const std::string& daemon_file, const std::string& text) const {
    int n = 0;
    for (const char* suffix : {"", ".1", ".2", ".3", ".4"}) {
      n += countIn("/var/qwt/quorl/" + daemon_file + suffix, text);
    }
    return n;
  }
  // The Chassis line of the box at `loc`.
  std::string boxLine(const std::string& loc) const {
    return topoDbLine("Chassis", "LocationCode", loc);
  }
  // Box location code of the switch at `ip`, from TopoDB.
  std::string switchBox(const std::string& ip) const {
    for (const std::string& l : topoDbSection("Chassis")) {
      if (l.compare(0, 9, "Type: SW ") == 0 && topoField(l, "Ip") == ip) {
        return topoField(l, "LocationCode");
      }
    }
    return "";
  }
  // Refresh notices (REFRESH_TOPO 24, REFRESH_MNG 25) that quorliod got.
  int iodNotices(int32_t sub_command) const {
    return countTrace("NmTrace.Iod",
                      "process_quorld_thr: cmd=8 scmd=" + std::to_string(sub_command) + " ");
  }
  // The last hops of a travel that changed the topology: the gateway hears
  // of it, then the console's topology client.
  void refreshHops(Travel& t, int refreshes_before) {
    t.hop(
        "quorliod gets REFRESH_TOPO",
        [&] { return iodNotices(nm::REFRESH_TOPO) > refreshes_before; }, 10000);
    t.hop(
        "the console's topology client receives REFRESH_TOPOLOGY",
        [&] { return noticeArrives(ConsoleClient::TOPOLOGY, 200); }, 10000);
  }
  bool noticeArrives(ConsoleClient::Notice kind, int timeout_ms) {
    return console_.waitNotice(kind, timeout_ms).has_value();
  }
  void report(const Travel& t) { std::cout << "[ travel   ] " << t.summary() << std::endl; }

  ConsoleClient console_;
};

// A simulated switch reports a port's link down: quorlsmd forwards it as a
// device event with its event id, quorltopod logs the serviceable event,
// changes the port and rewrites TopoDB, and the console hears of it.
TEST_F(SystemTravels, SwitchTrapReachesTopoDbAndTheConsole) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  const std::string ip = "127.0.0.12";
  const std::string box = switchBox(ip);
  ASSERT_FALSE(box.empty()) << topoDb();
  // Port 1 of the first card: interface index 65, cabled in the fabric.
  const std::string port_loc = box + "-P1-C1-T1";
  const std::string port_before = topoDbLine("Ports", "LocationCode", port_loc);
  ASSERT_FALSE(port_before.empty()) << port_loc;
  // The link goes down where the master subnet manager sees it, as on a real
  // fabric before the switch sends its trap: quorltopod learns the port's new
  // state from the master's view.
  std::string master_ip;
  for (const std::string& l : topoDbSection("Chassis")) {
    // Subnet-manager mode 3: the master.
    if (l.compare(0, 9, "Type: SW ") == 0 && topoField(l, "SwSmMode") == "3") {
      master_ip = topoField(l, "Ip");
    }
  }
  ASSERT_FALSE(master_ip.empty()) << topoDb();
  std::string sm_port_index = "254.128.0.0.0.0.0.0";
  {
    unsigned b[8];
    const std::string guid = topoField(port_before, "NodeGuid");
    ASSERT_EQ(8, std::sscanf(guid.c_str(), "%x:%x:%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3],
                             &b[4], &b[5], &b[6], &b[7]))
        << port_before;
    for (unsigned v : b) sm_port_index += "." + std::to_string(v);
    sm_port_index += ".1";
  }
  for (const char* set : {"15 INTEGER 1", "16 INTEGER 2"}) {  // PortState down, PhysState polling
    const std::string column(set, 2);
    ASSERT_EQ(0u, switches_->control(master_ip, "set 1.3.6.1.3.117.1.4.1.1." + column + "." +
                                                    sm_port_index + (set + 2))
                      .rfind("OK", 0));
  }
  const std::string records = "/var/qwt/log/ErrLog.records";
  const int logged_before = countIn(records, "eventName=\"SW_LINKDOWN\"");
  const int events_before = countTrace("NmTrace.Topod", "got processDevAsync dev-id=");
  const int refreshes_before = iodNotices(nm::REFRESH_TOPO);

  Travel t("switch trap", time_scale_);
  t.hop(
      "quorlsmd registers the console as the switch's trap receiver",
      [&] {
        for (const auto& p : switches_->pdus(ip)) {
          if (p.command != "SET" || p.community != "write") continue;
          for (const auto& v : p.vars) {
            if (v.oid.rfind(".1.3.6.1.4.1.6203.1.1.3.", 0) == 0 && v.value == "4") return true;
          }
        }
        return false;
      },
      20000);
  // quorlsmd opens its trap listener a while after its start: a trap sent
  // before would find no one.
  t.hop(
      "quorlsmd's trap listener is open",
      [&] { return countTrace("NmTrace.Smd", "okay to open session") > 0; }, 20000);
  t.hop(
      "the simulated switch sends linkDown for interface 65",
      [&] {
        const std::string answer = switches_->control(ip, "trap linkDown 65");
        return answer.rfind("OK sent=", 0) == 0 && answer != "OK sent=0";
      },
      5000);
  t.hop(
      "quorlsmd sends DEV_ASYNC with the switch's address and the event id",
      [&] { return countTrace("NmTrace.Smd", "Async received. Event-ID=0xcb200103") > 0; }, 10000);
  t.hop(
      "quorld routes the device event to quorltopod",
      [&] { return countTrace("NmTrace.Topod", "got processDevAsync dev-id=") > events_before; },
      10000);
  t.hop(
      "quorltopod records the serviceable event (the event-log stand-in's records)",
      [&] { return countIn(records, "eventName=\"SW_LINKDOWN\"") > logged_before; }, 10000);
  t.hop(
      "quorltopod changes the port and rewrites TopoDB",
      [&] {
        const std::string now = topoDbLine("Ports", "LocationCode", port_loc);
        return topoField(now, "PortState") == "1" && topoField(now, "PortPhysState") == "2";
      },
      // The master-port explore goes out once the port has been quiet for
      // a (scaled) minute.
      20000);
  refreshHops(t, refreshes_before);
  report(t);
  EXPECT_TRUE(t.ok()) << t.summary();
}

// A CEC changes state on the hardware server: quorlfspd holds the event,
// refreshes the CEC's name and state and sends a device event; quorltopod
// changes the box's state and rewrites TopoDB; the console hears of it.
TEST_F(SystemTravels, CecEventReachesTopoDbAndTheConsole) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  const std::string cec = "9125-F2A*0200001";
  const std::string before = boxLine(cec);
  ASSERT_FALSE(before.empty()) << topoDb();
  const std::string state_before = topoField(before, "State");
  const size_t requests_before = hws_->requestLog().size();
  const int events_before = countTrace("NmTrace.Topod", "got processDevAsync dev-id=");
  const int refreshes_before = iodNotices(nm::REFRESH_TOPO);

  Travel t("CEC event", time_scale_);
  t.hop(
      "the simulator sends the CEC's state change (power off)",
      [&] { return hws_->control("event cec-state 0x1000 0 0").rfind("OK", 0) == 0; }, 5000);
  // The requests for the CEC after the event, in the simulator's log.
  auto requestAfter = [&](const std::string& what) {
    const auto log = hws_->requestLog();
    for (size_t i = requests_before; i < log.size(); ++i) {
      if (log[i].find(what) != std::string::npos &&
          log[i].find("vport=0x00001000") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  t.hop(
      "quorlfspd acknowledges the event (ACK_PENDING_EVENTS)",
      [&] { return requestAfter("ACK_PENDING_EVENTS"); }, 10000);
  const auto held_from = std::chrono::steady_clock::now();
  auto asked_at = held_from;
  t.hop(
      "quorlfspd asks the CEC's state (GET_CEC_STATE)",
      [&] {
        asked_at = std::chrono::steady_clock::now();
        return requestAfter("GET_CEC_STATE");
      },
      10000);
  // At least half the scaled hold: a refresh at once did not hold.
  t.hop(
      "quorlfspd held the event 30 s (scaled) before asking",
      [&] {
        return asked_at - held_from >=
               std::chrono::milliseconds(static_cast<int>(30000 * std::stod(time_scale_) / 2));
      },
      0);
  t.hop(
      "quorld routes quorlfspd's device event to quorltopod",
      [&] { return countTrace("NmTrace.Topod", "got processDevAsync dev-id=") > events_before; },
      10000);
  t.hop(
      "quorltopod changes the box's state and rewrites TopoDB",
      [&] {
        const std::string now = boxLine(cec);
        return !now.empty() && topoField(now, "State") != state_before;
      },
      10000);
  refreshHops(t, refreshes_before);
  report(t);
  EXPECT_TRUE(t.ok()) << t.summary();
}

// The console asks for a switch's identify LED: quorld forwards the request
// to quorltopod, which forwards it to the switch's device id; quorlsmd sets
// the identify objects; the reply returns, TopoDB shows the LED on, and the
// console gets the refresh notices and result 0.
TEST_F(SystemTravels, IdentifyRequestTurnsTheLedOn) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  const std::string ip = "127.0.0.11";
  const std::string box = switchBox(ip);
  ASSERT_FALSE(box.empty()) << topoDb();
  const int queries_before = countTrace("NmTrace.Topod", "got processApplQuery from client-id=");
  const int replies_before = countTrace("NmTrace.Topod", "got processDevReply dev-id=");
  const int topo_before = iodNotices(nm::REFRESH_TOPO);
  const int mng_before = iodNotices(nm::REFRESH_MNG);
  const size_t pdus_before = switches_->pdus(ip).size();
  auto identifySet = [&] {
    const auto pdus = switches_->pdus(ip);
    for (size_t i = pdus_before; i < pdus.size(); ++i) {
      if (pdus[i].command != "SET" || pdus[i].community != "write") continue;
      for (const auto& v : pdus[i].vars) {
        if (v.oid.rfind(".1.3.6.1.4.1.6203.1.9.3.", 0) == 0) return true;
      }
    }
    return false;
  };

  Travel t("identify", time_scale_);
  std::optional<TestNmMsg> answer;
  t.hop(
      "the console sends IO_IDENTIFY (LED on) to destination 0",
      [&] { return console_.identify(box, true) != 0; }, 1000);
  t.hop(
      "quorld forwards the request to quorltopod",
      [&] {
        return countTrace("NmTrace.Topod", "got processApplQuery from client-id=") > queries_before;
      },
      10000);
  t.hop(
      "quorltopod forwards it to the switch's device id (quorlsmd takes it)",
      [&] { return countTrace("NmTrace.Smd", "IO_IDENTIFY: location_code=" + box) > 0; }, 10000);
  t.hop("quorlsmd sets the switch's identify objects (the simulated switch's PDU log)", identifySet,
        10000);
  t.hop(
      "the switch's reply returns to quorltopod",
      [&] { return countTrace("NmTrace.Topod", "got processDevReply dev-id=") > replies_before; },
      10000);
  t.hop(
      "TopoDB shows IdentifyLed 1", [&] { return topoField(boxLine(box), "IdentifyLed") == "1"; },
      10000);
  t.hop(
      "quorliod gets REFRESH_TOPO and REFRESH_MNG",
      [&] {
        return iodNotices(nm::REFRESH_TOPO) > topo_before &&
               iodNotices(nm::REFRESH_MNG) > mng_before;
      },
      10000);
  t.hop(
      "the console's topology client receives REFRESH_TOPOLOGY",
      [&] { return noticeArrives(ConsoleClient::TOPOLOGY, 200); }, 10000);
  t.hop(
      "the console's management client receives REFRESH_MANAGEMENT",
      [&] { return noticeArrives(ConsoleClient::MANAGEMENT, 200); }, 10000);
  t.hop(
      "the console gets result 0 under its renumbered sequence",
      [&] {
        if (!answer) answer = console_.waitAnswer(nm::IO_IDENTIFY, 200);
        return answer && ConsoleClient::resultOf(*answer) == 0 &&
               answer->payload.compare(0, box.size() + 2, box + std::string(1, '\0') + '\1') == 0;
      },
      10000);
  report(t);
  EXPECT_TRUE(t.ok()) << t.summary() << (answer ? "\nanswer: " + answer->describe() : "");
}

// Each statistics client receives READ_STATISTICS lines every 15 s (scaled)
// with its own port's counters: a switch port's read by quorlsmd from the
// simulated switch, an HCA port's by quorlfspd from the simulator.
TEST_F(SystemTravels, CountersReachEachStatisticsClient) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  const std::string box = switchBox("127.0.0.11");
  ASSERT_FALSE(box.empty()) << topoDb();
  const std::string sw_port = box + "-P1-C1-T1";
  ASSERT_FALSE(topoDbLine("Ports", "LocationCode", sw_port).empty()) << sw_port;
  // A logical HCA's port of the first CEC.
  std::string hca_port, cec;
  for (const std::string& l : topoDbSection("Ports")) {
    if (topoField(l, "PortType") != "LHCA") continue;
    hca_port = topoField(l, "LocationCode");
    cec = topoField(topoDbLine("Nodes", "NodeGuid", topoField(l, "NodeGuid")), "ServerMTMS");
    break;
  }
  ASSERT_FALSE(hca_port.empty()) << topoDb();
  ASSERT_FALSE(cec.empty()) << topoDb();
  const int sw_reads_before = countTrace("NmTrace.Smd", "got cmd=3 sub-cmd=29 ");
  const size_t sw_pdus_before = switches_->pdus("127.0.0.11").size();
  const size_t hws_before = hws_->requestLog().size();

  // The simulator's counters of an HCA port start from n = (its HCA's DRC
  // index + the port number) & 0xFF: symbol errors n + 1, link error recoveries 1,
  // link downs 0, receive errors n.
  std::string drc_text, err;
  ASSERT_EQ(0, switches_->runTool({"python3", "-c",
                                   "import json,sys\n"
                                   "print([h['drc_index'] for c in json.load(open(sys.argv[1]))"
                                   "['cecs'] for h in c['hcas'] "
                                   "if sys.argv[2].startswith(h['loc_code']+'-T')][0])",
                                   root_->path("/fabric.json"), hca_port},
                                  &drc_text, &err))
      << err;
  const unsigned hca_port_no =
      static_cast<unsigned>(std::stoul(hca_port.substr(hca_port.rfind("-T") + 2)));
  const unsigned n = (static_cast<unsigned>(std::stoul(drc_text)) + hca_port_no) & 0xFF;
  char hca_counters[96];
  snprintf(hca_counters, sizeof hca_counters,
           "READ_STATISTICS SEC 0x%08x LERC 0x00000001 LDC 0x00000000 PRE 0x%08x ", n + 1, n);

  struct Client {
    const char* name;
    std::string loc, mtms;
    // Text the counter line starts with: the simulated switch keeps counter
    // column c of a port as c * 1000 + its interface index (65 here).
    std::string counters;
  } clients[] = {{"switch port", sw_port, box, "READ_STATISTICS SEC 0x000013c9 LERC 0x000017b1 "},
                 {"HCA port", hca_port, cec, hca_counters}};
  // Both travels start with the registrations.
  Travel travels[] = {{std::string("counters of the ") + clients[0].name, time_scale_},
                      {std::string("counters of the ") + clients[1].name, time_scale_}};
  std::string failed;
  for (int slot = 0; slot < 2; ++slot) {
    ASSERT_TRUE(console_.watchStatistics(slot, clients[slot].loc, clients[slot].mtms, &failed))
        << failed;
  }
  for (int slot = 0; slot < 2; ++slot) {
    Travel& t = travels[slot];
    std::vector<std::string> lines;
    auto nextLine = [&] {
      auto line = console_.readStatistics(slot, 200);
      if (line) lines.push_back(*line);
      return line.has_value();
    };
    if (slot == 0) {
      t.hop(
          "quorlsmd takes the READ_STATISTICS request for the switch",
          [&] { return countTrace("NmTrace.Smd", "got cmd=3 sub-cmd=29 ") > sw_reads_before; },
          10000);
      t.hop(
          "the simulated switch answers the counter read (its PDU log)",
          [&] {
            const auto pdus = switches_->pdus("127.0.0.11");
            for (size_t i = sw_pdus_before; i < pdus.size(); ++i) {
              if (pdus[i].community == "write" && pdus[i].outcome == "answered") return true;
            }
            return false;
          },
          10000);
    } else {
      t.hop(
          "quorlfspd asks the hardware server for the HCA port's counters",
          [&] {
            const auto log = hws_->requestLog();
            for (size_t i = hws_before; i < log.size(); ++i) {
              if (log[i].find("vport=0x00001000") != std::string::npos) return true;
            }
            return false;
          },
          10000);
    }
    t.hop("the statistics client receives a READ_STATISTICS line", nextLine, 10000);
    t.hop(
        "the line carries the port's own counters, not an error",
        [&] {
          const std::string& l = lines.back();
          return l.compare(0, clients[slot].counters.size(), clients[slot].counters) == 0 &&
                 l.find("Error in ") == std::string::npos && l.find(" 0x") != std::string::npos;
        },
        0);
    t.hop("a second line follows one period (15 s, scaled) later", nextLine, 10000);
    report(t);
    EXPECT_TRUE(t.ok()) << t.summary() << "\nlast line: " << (lines.empty() ? "" : lines.back());
  }
}

// Stopping quorld ends the four other daemons with 0.
TEST_F(SystemTravels, StoppingQuorldEndsEveryDaemonWithZero) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  Travel t("shutdown", time_scale_);
  bool sent = false;
  t.hop(
      "quorld ends on SIGTERM",
      [&] {
        if (!sent) sent = quorld_->process().signal(SIGTERM);
        return quorld_->process().waitExit(100);
      },
      10000);
  struct Daemon {
    const char* name;
    ChildProcess* proc;
  } daemons[] = {{"quorltopod", topology_.get()},
                 {"quorlsmd", smd_.get()},
                 {"quorlfspd", fspd_.get()},
                 {"quorliod", iod_.get()}};
  for (const Daemon& d : daemons) {
    t.hop(
        std::string(d.name) + " ends", [&] { return d.proc->waitExit(100); }, 20000);
    t.hop(
        std::string(d.name) + " ends with 0",
        [&] { return d.proc->exitCode() == 0 && d.proc->termSignal() == 0; }, 0);
  }
  report(t);
  EXPECT_TRUE(t.ok()) << t.summary();
}

}  // namespace
}  // namespace test
}  // namespace quorl
