// Device events end to end: traps from simulated switches through the real
// switch daemon and quorld into quorltopod, and CEC events from a test
// client playing the service-processor daemon. Each event's effect is read
// from TopoDB, from the refresh notices a test I/O gateway gets, and from
// the explores quorltopod sends afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "EventPayload.h"
#include "TopodSystemFixture.h"

namespace quorl {
namespace test {
namespace {

using event_payload::raw16;
using event_payload::raw32;

class TopodEvents : public TopodSystemFixture {
 protected:
  // quorltopod runs on a slower scale than its peers: the explores its
  // events ask for go out a scaled minute after them, which must come after
  // the tables have counted each event's own refreshes and rewrites.
  TopodEvents() { topod_scale_ = "0.5"; }

  std::string db() const { return root_->readFile("/opt/qwt/data/quorl/TopoDB"); }
  // The Chassis line of the box with this location code.
  std::string chassisLine(const std::string& box) const {
    std::istringstream in(db());
    std::string line;
    while (std::getline(in, line)) {
      if (line.compare(0, 6, "Type: ") == 0 &&
          line.find(" LocationCode: " + box + " ") != std::string::npos) {
        return line;
      }
    }
    return "";
  }

  // The generated fabric with the master switch a "7391-120" and the
  // standby a "QSX7008", so that both switch families are present.
  void startEventSystem() {
    newSwitchSim();
    const std::string path = root_->path("/fabric.json");
    std::string out, err;
    ASSERT_EQ(0, switches_->runTool({"python3", QUORL_SOURCE_DIR "/standins/fabric/gen_fabric.py",
                                     "--switches", "2", "--cecs", "1", "-o", path},
                                    &out, &err))
        << err;
    ASSERT_EQ(0, switches_->runTool({"python3", "-c",
                                     "import json,sys\n"
                                     "d = json.load(open(sys.argv[1]))\n"
                                     "d['switches'][0]['product'] = '7391-120'\n"
                                     "d['switches'][1]['product'] = 'QSX7008'\n"
                                     "json.dump(d, open(sys.argv[1], 'w'))\n"
                                     "p = d['switches'][0]['ports'][1]\n"
                                     "print(p['if_index'], p['slot'], p['port'])",
                                     path},
                                    &out, &err))
        << err;
    std::istringstream pin(out);
    pin >> link_if_index_ >> link_slot_ >> link_port_;
    ASSERT_GT(link_if_index_, 0) << out;
    ASSERT_TRUE(switches_->startFabric(path, &err)) << err;
    startOnFabric(path);
  }
  // The last trace line of quorltopod's from `head` on ("" when none
  // holds it).
  std::string lastTopodLine(const std::string& head) const {
    const std::string trace = topodTrace();
    const size_t at = trace.rfind(head);
    if (at == std::string::npos) return "";
    return trace.substr(at, trace.find('\n', at) - at);
  }

  int link_if_index_ = 0, link_slot_ = 0, link_port_ = 0;
};

TEST_F(TopodEvents, SwitchTrapsChangeTheTopology) {
  startEventSystem();
  auto ids = switchIds();
  ASSERT_EQ(2u, ids.size());
  for (const auto& sw : ids) ASSERT_TRUE(waitSwitchState(sw.first, true)) << sw.first;
  ASSERT_NO_FATAL_FAILURE(connectEiod());
  topo_->close();
  startTopod();
  ASSERT_NO_FATAL_FAILURE(waitSwitchesExplored(ids));
  refreshes();
  const std::string master_ip = "127.0.0.11", standby_ip = "127.0.0.12";
  const std::string master = std::to_string(ids.at(master_ip));
  const std::string standby = std::to_string(ids.at(standby_ip));
  // The boxes by their models.
  std::string box120, box708;
  {
    std::istringstream in(db());
    std::string line;
    while (std::getline(in, line)) {
      const size_t lc = line.find(" LocationCode: ");
      if (line.compare(0, 9, "Type: SW ") != 0 || lc == std::string::npos) continue;
      const std::string code = line.substr(lc + 15, line.find(' ', lc + 15) - lc - 15);
      if (line.find(" Model: 120 ") != std::string::npos) box120 = code;
      if (line.find(" Model: 708 ") != std::string::npos) box708 = code;
    }
  }
  ASSERT_FALSE(box120.empty()) << db();
  ASSERT_FALSE(box708.empty()) << db();

  struct Row {
    const char* what;
    std::string ip;
    std::string command;
    std::string done;  // the trace line that ends the event's handling
    int refreshes;
    std::vector<std::pair<std::string, std::string>> chassis;  // box, text its line holds
  } rows[] = {
      {"power supply 2 down on a 120",
       master_ip,
       "trap psuDown 2",
       "SYSTEM-TRAP_POWER_SUPPLY_DOWN: auto refresh",
       1,
       {{box120, " EnvironmentalsPower: Id: 2 Status: 3 Type: ac Voltage: 0"},
        {box120, " EnvironmentalsPower: Id: 1 Status: 1 Type: ac Voltage: 48"},
        {box120, " EnvironmentalsFans: Id: 1 Status: 1 Speed: 6010"},
        {box120, " EnvironmentalsFans: Id: 3 Status: 3 Speed: 0"},
        {box120, " EnvironmentalsFans: Id: 4 Status: 3 Speed: 0"}}},
      {"fan module 2 down on a 708",
       standby_ip,
       "trap fanDown 3",
       "SYSTEM-TRAP_FAN_DOWN: fan=4",
       2,
       {{box708, " EnvironmentalsFans: Id: 2 Status: 1 Speed: 6020"},
        {box708, " EnvironmentalsFans: Id: 3 Status: 3 Speed: 0"},
        {box708, " EnvironmentalsFans: Id: 4 Status: 3 Speed: 0"}}},
      {"a sensor",
       standby_ip,
       "trap sensor 1 1 77",
       "found sensor_id=1",
       1,
       {{box708, " EnvironmentalsSensors: Id: 1 Status: "},
        {box708, " SlotId: 1 Temperature: 77"}}},
      {"partition added on the master",
       master_ip,
       "trap event 2 12 0 pkey=0x8005",
       "IBSM-TRAP_TS_EVENTS_SM_PARTITION_ADDED: auto refresh",
       1,
       {}},
      {"a description that holds tags",
       master_ip,
       "trap event 2 12 0 pkey=0x8006,descr=new LOCCODE U9 PARTITIONS 00:07 key",
       "IBSM-TRAP_TS_EVENTS_SM_PARTITION_ADDED: auto refresh",
       1,
       {}},
      {"subnet manager started",
       standby_ip,
       "trap event 2 2 0",
       "IBSM-TRAP_TS_EVENTS_SM_STARTED: set device=" + standby,
       0,
       {}},
      {"cold start", master_ip, "trap coldStart", "SYSTEM-TRAP_COLD_START: switchReset", 0, {}},
      {"card down on the standby",
       standby_ip,
       "trap cardDown 1",
       "SYSTEM-TRAP_CARD_DOWN: not updated",
       0,
       {}},
      {"card up on the standby",
       standby_ip,
       "trap cardUp 1",
       "SYSTEM-TRAP_CARD_UP: exploreMasterSMMs",
       0,
       {}},
      // The master's view of a switch port: no logical HCA behind it.
      {"member added",
       master_ip,
       "trap event 2 14 0 node-guid=00:08:F1:05:00:00:02:01,port-num=1,pkey=0x8009,ptype=full",
       "Physical port not found",
       0,
       {}},
      {"slave to master with the subnet's prefix",
       standby_ip,
       "trap event 2 4 0 subnet-prefix=FE:80:00:00:00:00:00:00,node-guid=00:08:F1:05:00:00:02:01",
       "IBSM-TRAP_TS_EVENTS_SM_SLAVE_TO_MASTER: auto refresh",
       1,
       {{box708, " SwSmMode: 3 "}, {box708, " SmmPrefix: FE:80:00:00:00:00:00:00 "}}},
      {"slave to master with a prefix no subnet has",
       master_ip,
       "trap event 2 4 0 subnet-prefix=FE:80:00:00:00:00:00:99,node-guid=00:08:F1:05:00:00:01:01",
       "IBSM-TRAP_TS_EVENTS_SM_SLAVE_TO_MASTER: auto refresh",
       1,
       {{box120, " SmmPrefix: FE:80:00:00:00:00:00:99 "}}},
  };
  int done_before = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    done_before = countTopod(r.done);
    ASSERT_EQ(0u, switches_->control(r.ip, r.command).find("OK sent=1")) << r.command;
    ASSERT_TRUE(waitTopod(r.done, done_before + 1)) << r.done;
    EXPECT_EQ(r.refreshes, refreshes());
    for (const auto& c : r.chassis) {
      EXPECT_NE(std::string::npos, chassisLine(c.first).find(c.second)) << c.second << "\n"
                                                                        << chassisLine(c.first);
    }
    if (std::string(r.what) == "card up on the standby") {
      // The standby's subnet prefix leads the card-up to the master, which
      // is marked for an explore of its tables (the explore itself goes out
      // later; the standby system test follows it).
      const std::string line = lastTopodLine("SYSTEM-TRAP_CARD_UP: exploreMasterSMMs card=");
      ASSERT_FALSE(line.empty());
      EXPECT_NE(std::string::npos, line.find(" prefix=FE:80:00:00:00:00:00:00 rc=0")) << line;
    }
    if (std::string(r.what) == "a description that holds tags") {
      // The subnet's keys as the last partition trap left them: the
      // description's words set nothing.
      const std::string line = lastTopodLine("SM_PARTITION_ADDED: subnet=");
      ASSERT_FALSE(line.empty());
      EXPECT_NE(std::string::npos, line.find(" partitions=")) << line;
      EXPECT_EQ(line.size() - 12, line.find(",00:05,00:06")) << line;
      EXPECT_EQ(std::string::npos, line.find("00:07")) << line;
      EXPECT_EQ(std::string::npos, db().find("00:07,")) << db();
    }
  }
  const std::string text = db();
  // Both subnets, each under its master.
  EXPECT_EQ(1, countTopod("IBSM-TRAP_TS_EVENTS_SM_SLAVE_TO_MASTER: add device to subnets with: "
                          "loc-code=" +
                          box708 + ", prefix=FE:80:00:00:00:00:00:00"));
  EXPECT_EQ(1, countTopod("IBSM-TRAP_TS_EVENTS_SM_SLAVE_TO_MASTER: add device to subnets with: "
                          "loc-code=" +
                          box120 + ", prefix=FE:80:00:00:00:00:00:99"));
  EXPECT_NE(std::string::npos, text.find("FE:80:00:00:00:00:00:99")) << text;
  // The explore marks (sent a minute after the first mark, which this test
  // does not wait for).
  EXPECT_EQ(1, countTopod("SYSTEM-TRAP_COLD_START: switchReset dev_id=" + master + " rc=0"));
  EXPECT_EQ(1, countTopod("IBSM-TRAP_TS_EVENTS_SM_STARTED: set device=" + standby +
                          " for full re-explore"));

  // A burst of link-down traps parks one master-port explore for the port
  // (the unit tests send it after the quiet time).
  const std::string port_lc =
      box120 + "-P1-C" + std::to_string(link_slot_) + "-T" + std::to_string(link_port_);
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(0u, switches_->control(master_ip, "trap linkDown " + std::to_string(link_if_index_))
                      .find("OK sent=1"));
  }
  ASSERT_TRUE(waitTopod("SYSTEM-TRAP_LINK_DOWN: queueExploreMasterPortRequest", 3));
  EXPECT_EQ(3, countTopod("SYSTEM-TRAP_LINK_DOWN: queueExploreMasterPortRequest port=" + port_lc +
                          " rc=0"));
  EXPECT_EQ(1, countTopod("insert new request"));
  EXPECT_EQ(2, countTopod("update request"));
  EXPECT_EQ(0, refreshes());
}

// Traps whose outcome is a full explore of their switch: the explore goes
// out once the mark is due, the switch's reply is merged, and TopoDB is
// rewritten with it. Each row waits for its explore before the next.
TEST_F(TopodEvents, TrapsThatAskForAFullExploreGetOne) {
  topod_scale_ = "0.1";
  startEventSystem();
  auto ids = switchIds();
  ASSERT_EQ(2u, ids.size());
  for (const auto& sw : ids) ASSERT_TRUE(waitSwitchState(sw.first, true)) << sw.first;
  ASSERT_NO_FATAL_FAILURE(connectEiod());
  topo_->close();
  startTopod();
  ASSERT_NO_FATAL_FAILURE(waitSwitchesExplored(ids));
  // The switch daemon takes traps once its listener is open.
  ASSERT_TRUE(waitFor(
      [&] {
        return root_->readFile("/var/qwt/quorl/NmTrace.Smd").find("okay to open session") !=
               std::string::npos;
      },
      20000));
  const std::string master_ip = "127.0.0.11", standby_ip = "127.0.0.12";
  auto fullExplores = [&](const std::string& ip) {
    return countTopod("parseExplorePayload dev-id=" + std::to_string(ids.at(ip)) + " rc=0");
  };
  auto dbInode = [&]() {
    struct stat st = {};
    return ::stat(root_->path("/opt/qwt/data/quorl/TopoDB").c_str(), &st) == 0 ? st.st_ino : 0;
  };
  struct Row {
    const char* what;
    std::string ip;
    std::string command;
    std::string other_ip;
  } rows[] = {
      {"subnet manager started", standby_ip, "trap event 2 2 0", master_ip},
      {"cold start", master_ip, "trap coldStart", standby_ip},
      {"card down on the standby", standby_ip, "trap cardDown 1", master_ip},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const int before = fullExplores(r.ip);
    const int other_before = fullExplores(r.other_ip);
    const ino_t db_before = dbInode();
    refreshes(200);
    ASSERT_EQ(0u, switches_->control(r.ip, r.command).find("OK sent=1")) << r.command;
    ASSERT_TRUE(waitFor([&] { return fullExplores(r.ip) > before; }, 60000));
    EXPECT_TRUE(waitFor([&] { return dbInode() != db_before; }, 20000));
    EXPECT_GE(refreshes(), 1);
    EXPECT_EQ(other_before, fullExplores(r.other_ip));
  }
}

// ---- CEC events from a test client playing the service-processor daemon --

std::string cecReply(const std::string& mtms, const std::string& hca_loc) {
  std::string p = "EXPSTATE " + raw32(3);
  p += " BOXNAME \"cec one\" BOXTYPE CEC BOXLOCCODE " + mtms;
  p += " FRAME " + raw16(2) + " CAGE " + raw16(1) + " BOXSTATE " + raw32(4);
  p += " [NODE] LOCCODE " + hca_loc + " TYPE " + raw32(5) + " STATE " + raw32(4) + " [/NODE]";
  p += " [NODE] LPARID " + raw16(1) + " LOCCODE " + hca_loc + " TYPE " + raw32(8) +
       " NODEGUID 00:02:55:00:20:00:00:01 [/NODE]";
  p += " [NODE] LHCALPAR \"lpar one\" NODEGUID 00:02:55:00:20:00:00:01 [/NODE] ";
  return p;
}

TEST_F(TopodEvents, CecEventsFromTheServiceProcessorDaemon) {
  startSystem(1);
  auto ids = switchIds();
  ASSERT_EQ(1u, ids.size());
  const int32_t sw = ids.begin()->second;
  NmTestClient fspd;
  ASSERT_TRUE(fspd.connect(quorld_->nmPort()));
  auto ack = fspd.registerAs(nm::QUORL_FSPD);
  ASSERT_TRUE(ack.has_value());
  TestDeviceList list;
  ASSERT_TRUE(decodeDeviceList(ack->payload, list));
  std::vector<int32_t> cecs;
  for (const auto& d : list.devices) {
    if (d.type == nm::DEV_CEC_FSP) cecs.push_back(d.device_id);
  }
  ASSERT_EQ(2u, cecs.size());
  ASSERT_NO_FATAL_FAILURE(connectEiod());
  topo_->close();
  startTopod();
  // Each CEC's explore answered with its box under its own key.
  auto mtmsOf = [](int32_t id) { return "9117-MMA*" + std::to_string(id); };
  auto hcaOf = [](int32_t id) { return "U78A0.001." + std::to_string(id) + "-P1-C1"; };
  auto isExplore = [](const TestNmMsg& m) {
    return m.command == nm::APPL_QUERY && m.sub_command == nm::EXPLORE;
  };
  auto answer = [&](const TestNmMsg& req) {
    TestNmMsg reply = req;
    reply.command = nm::DEV_REPLY;
    reply.state = nm::REPLY;
    reply.payload = cecReply(mtmsOf(req.destination), hcaOf(req.destination));
    return fspd.send(reply);
  };
  for (size_t k = 0; k < cecs.size(); ++k) {
    auto m = fspd.waitFor(isExplore, 15000);
    ASSERT_TRUE(m.has_value());
    ASSERT_TRUE(answer(*m));
  }
  // The switch's explore too, so that its refresh comes before the table.
  std::vector<int32_t> explored = cecs;
  explored.push_back(sw);
  for (int32_t id : explored) {
    ASSERT_TRUE(waitTopod("parseExplorePayload dev-id=" + std::to_string(id) + " rc=0", 1, 30000))
        << id;
  }
  refreshes();
  const int32_t cec = cecs[0], other = cecs[1];
  const std::string box = mtmsOf(cec), other_box = mtmsOf(other);
  ASSERT_NE(std::string::npos, chassisLine(box).find("Name: \"cec one\"")) << db();
  const std::string hca_line = "LocationCode: " + hcaOf(cec);

  auto event = [&](int32_t source, const std::string& payload) {
    TestNmMsg m = makeMsg(nm::DEV_ASYNC, nm::ASYNC, fspd.nextSequence(nm::QUORL_FSPD), source, 0,
                          nm::REPLY, payload);
    return fspd.send(m);
  };
  const std::string name = " EVENTTYPE " + raw32(8) + " BOXNAME ";
  const std::string state = " EVENTTYPE " + raw32(9) + " BOXSTATE ";
  struct Row {
    const char* what;
    int32_t source;
    std::string payload;
    bool applied;
    int refreshes;
    std::string line_has;  // in the CEC's Chassis line
    bool hca_listed;       // the CEC's HCA still in TopoDB
  } rows[] = {
      {"a name with blanks", cec, name + "\"big cec one\" BOXTYPE CEC", true, 1,
       "Name: \"big cec one\"", true},
      {"a name for another CEC's box", cec, name + "\"evil\" BOXLOCCODE " + other_box, false, 0,
       "Name: \"big cec one\"", true},
      {"a chassis trap from a CEC", cec,
       " EVENTTYPE " + raw32(6) + " TRAPNAME " + raw32(10) + " LOCCODE -E1", false, 0,
       "Name: \"big cec one\"", true},
      {"a CEC event under a switch's id", sw, name + "\"evil\"", false, 0, "Name: \"big cec one\"",
       true},
      {"standby", cec, state + raw32(2), true, 1, "State: 2", false},
      {"functional", cec, state + raw32(4), true, 1, "State: 4", false},
      {"an HCA change with nodes", cec,
       " EVENTTYPE " + raw32(11) + " [NODE] LPARID " + raw16(1) + " LOCCODE " + hcaOf(cec) +
           " TYPE " + raw32(8) + " NODEGUID 00:02:55:00:20:00:00:02 [/NODE]",
       true, 1, "State: 4", true},
      {"a port change without nodes", cec,
       " EVENTTYPE " + raw32(12) + " NUM_TOPOLOGY_CHANGES " + raw16(0), true, 0, "State: 4", true},
      {"an LPAR change", cec,
       " EVENTTYPE " + raw32(10) + " [NODE] LHCALPAR \"new lpar\" LPARID " + raw16(1) + " [/NODE]",
       true, 0, "State: 4", true},
      {"unknown state counts as down", cec, state + raw32(7), true, 1, "State: 7", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const int before = countTopod("************************* ASYNC DONE");
    const int dropped = countTopod("Drop event.");
    ASSERT_TRUE(event(r.source, r.payload));
    if (r.applied) {
      ASSERT_TRUE(waitTopod("************************* ASYNC DONE", before + 1));
    } else if (r.source == cec) {
      ASSERT_TRUE(waitTopod("Drop event.", dropped + 1));
    } else {
      // The central daemon drops it: it never reaches quorltopod.
      ASSERT_TRUE(waitFor(
          [&] {
            return quorld_->trace().find("DEV_ASYNC with a source device not served") !=
                   std::string::npos;
          },
          10000));
    }
    EXPECT_EQ(r.refreshes, refreshes());
    EXPECT_EQ(before + (r.applied ? 1 : 0), countTopod("************************* ASYNC DONE"));
    EXPECT_NE(std::string::npos, chassisLine(box).find(r.line_has)) << chassisLine(box);
    EXPECT_EQ(r.hca_listed, db().find(hca_line) != std::string::npos) << db();
    EXPECT_NE(std::string::npos, chassisLine(other_box).find("Name: \"cec one\""));
  }
  // Functional, the LPAR change and the port change without nodes asked
  // for a full explore of the CEC (sent a minute after the first mark).
  EXPECT_EQ(1, countTopod("CEC_STATE_CHANGE: set device for full re-explore --> Succeeded."));
  EXPECT_EQ(1, countTopod("LPAR_NAME_CHANGE: set device for full re-explore --> Succeeded."));
  EXPECT_EQ(1, countTopod("PORT_STATE_CHANGE: set device for full re-explore --> Succeeded."));
  // ...and the explore goes out.
  auto again =
      fspd.waitFor([&](const TestNmMsg& m) { return isExplore(m) && m.destination == cec; }, 90000);
  EXPECT_TRUE(again.has_value()) << "no full explore of the CEC after its events";
}

}  // namespace
}  // namespace test
}  // namespace quorl
