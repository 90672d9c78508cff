// Switch traps through the device-event handler: each trap name's outcome in
// one table (the mode it sets, the explores it marks or parks, what it
// rewrites), and the error-log entry written against the topology as the
// event found it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "DaemonFixture.h"
#include "EventPayload.h"

namespace {

using namespace topo_fixture;
using namespace event_payload;

const char* const kTable = "/opt/qwt/data/quorl/ElaTopoEvents";
const char* const kRecords = "/var/qwt/log/ErrLog.records";

class SwitchTraps : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    q.setDbFiles(&files);
    reset();
  }
  void TearDown() override { q.setDbFiles(nullptr); }
  // The small topology, with the standby switch U5.5 (device 10004) in the
  // master's subnet; every device up and explored.
  void reset() {
    build(q);
    q.topo_devices.emplace("U5.5", switchBox());
    box("U5.5").box_loc_code = "U5.5";
    box("U5.5").dev_id = 10004;
    box("U5.5").box_sm_mode = STANDBY;
    for (auto& d : q.dev_list) {
      d.second.connectionUp();
      d.second.explored();
    }
    q.pending_explores.clear();
    files.renames = 0;
    q.out_nm_queue.clearQueue(q.nmTrace(), "TEST");
  }
  void send(int dev_id, const std::string& payload) {
    NmMsg m("TEST", nullptr);
    m.msgDevAsync(dev_id, payload);
    q.in_nm_queue.addQueue(m, q.nmTrace(), "TEST");
    bool removed = false;
    q.processDevAsync(m, removed);
    EXPECT_TRUE(removed);
  }
  // The explore the device is marked for (0 none), once marks are due.
  int markOf(int dev_id) {
    NmDevice d = q.dev_list.at(dev_id);
    eAsyncExploreType kind = ASYNC_EXP_FULL;
    return d.isNeedExplore(kind) ? static_cast<int>(kind) : 0;
  }
  TopoDevice& box(const std::string& code) { return q.topo_devices.at(code); }

  CountingFiles files;
};

TEST_F(SwitchTraps, EachTrapNameHasItsOutcome) {
  const std::string port1 = i("CARDNUM", 1) + t("LOCCODE", "-T1");
  struct Case {
    const char* what;
    int dev_id;
    std::string payload;
    std::function<void(Quorltopod&)> setup;
    int master_mark;   // on the master switch, 10001
    int standby_mark;  // on the standby switch, 10004
    int writes;
    std::string parked;  // the port of a parked master-port explore
    std::function<void(Quorltopod&)> check;
  } cases[] = {
      {"master to slave", 10001, trap(SYSTEM, TRAP_TS_EVENTS_SM_MASTER_TO_SLAVE), nullptr, 0, 0, 1,
       "",
       [](Quorltopod& f) {
         EXPECT_EQ(STANDBY, f.topo_devices.at("U1.1").box_sm_mode);
         EXPECT_EQ(0u, f.sm_subnets.count("U1.1"));
       }},
      // A switch without a subnet record of its own asks the masters of its
      // prefix for their tables.
      {"card up on a switch that is no master", 10004,
       trap(SYSTEM, TRAP_CARD_UP) + i("CARDNUM", 1) + t("LOCCODE", "-C1"), nullptr,
       ASYNC_EXP_MASTER, ASYNC_EXP_FULL, 0, "", nullptr},
      {"card up on the master", 10001,
       trap(SYSTEM, TRAP_CARD_UP) + i("CARDNUM", 1) + t("LOCCODE", "-C1"), nullptr, ASYNC_EXP_FULL,
       0, 0, "", nullptr},
      {"link up", 10001, trap(SYSTEM, TRAP_LINK_UP) + port1, nullptr, 0, 0, 0, "U1.1-P1-C1-T1",
       nullptr},
      {"port admin down", 10001, trap(SYSTEM, TRAP_TS_EVENTS_PORT_ADMIN_DOWN) + port1, nullptr, 0,
       0, 0, "U1.1-P1-C1-T1", nullptr},
      {"warm start", 10004, trap(SYSTEM, TRAP_WARM_START), nullptr, 0, ASYNC_EXP_FULL, 0, "",
       nullptr},
      {"admin-initiated reboot", 10004, trap(SYSTEM, TRAP_TS_EVENTS_ADMIN_INITIATED_REBOOT),
       nullptr, 0, ASYNC_EXP_FULL, 0, "", nullptr},
      {"software-initiated reboot", 10004, trap(SYSTEM, TRAP_TS_EVENTS_SOFTWARE_INITIATED_REBOOT),
       nullptr, 0, ASYNC_EXP_FULL, 0, "", nullptr},
      {"hardware-initiated reboot", 10004, trap(SYSTEM, TRAP_TS_EVENTS_HARDWARE_INITIATED_REBOOT),
       nullptr, 0, ASYNC_EXP_FULL, 0, "", nullptr},
      {"fan up", 10001, trap(SYSTEM, TRAP_FAN_UP) + t("LOCCODE", "-A2"),
       [](Quorltopod& f) {
         f.topo_devices.at("U1.1").box_model = "708";
         // Fan 3 belongs to the second module.
         f.topo_devices.at("U1.1").box_environment[2].env_id = 3;
         f.topo_devices.at("U1.1").box_environment[2].env_status = ENV_STATUS_DOWN;
       },
       ASYNC_EXP_FULL, 0, 1, "",
       [](Quorltopod& f) {
         EXPECT_EQ(ENV_STATUS_UP, f.topo_devices.at("U1.1").box_environment[2].env_status);
       }},
      // The reporting switch has no subnet record: its subnet is not known
      // yet, so the whole switch is explored.
      {"partition added from a master without a subnet record", 10004,
       trap(IBSM, TRAP_TS_EVENTS_SM_PARTITION_ADDED) + t("PARTITIONS", "00:05"), nullptr, 0,
       ASYNC_EXP_FULL, 0, "",
       [](Quorltopod& f) {
         EXPECT_EQ(0u, f.sm_subnets.count("U5.5"));
         EXPECT_EQ("7fff,8001", f.sm_subnets.at("U1.1").partitions);
       }},
      {"slave to master while exploring", 10004,
       trap(IBSM, TRAP_TS_EVENTS_SM_SLAVE_TO_MASTER) + t("NODEGUID", "0002C9020000BB01") +
           t("TRAPPREFIX", kPrefix) + t("PARTITIONS", "00:07"),
       [](Quorltopod& f) { f.dev_list.at(10004).exploring(); }, 0, ASYNC_EXP_FULL, 0, "",
       [](Quorltopod& f) {
         // Nothing is taken over until the explore has run.
         EXPECT_EQ(STANDBY, f.topo_devices.at("U5.5").box_sm_mode);
         EXPECT_EQ("U1.1", f.sm_subnets.at("U1.1").master_loc_code);
         EXPECT_EQ(0u, f.sm_subnets.count("U5.5"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    if (c.setup) c.setup(q);
    send(c.dev_id, c.payload);
    if (c.check) c.check(q);
    EXPECT_EQ(c.writes, files.renames);
    EXPECT_EQ(c.writes, q.out_nm_queue.sizeQueue(q.nmTrace(), "TEST"));
    if (c.parked.empty()) {
      EXPECT_TRUE(q.pending_explores.empty());
    } else {
      ASSERT_EQ(1u, q.pending_explores.size());
      EXPECT_EQ(c.parked, q.pending_explores.begin()->first);
      EXPECT_EQ(c.dev_id, q.pending_explores.begin()->second.getSmmDevId());
    }
    // An exploring device is not due; the others once their marks are.
    advance(61);
    if (q.dev_list.at(10004).isExploring()) q.dev_list.at(10004).explored();
    EXPECT_EQ(c.master_mark, markOf(10001));
    EXPECT_EQ(c.standby_mark, markOf(10004));
  }
}

TEST_F(SwitchTraps, ACardDownIsLoggedWithTheTopologyItChanges) {
  // The entry calls out the neighbours of the switch's ports: those of the
  // card going down are still known when the entry is written.
  root.writeFile(kTable,
                 "0xCB000031 f1 f2 f3 n s f6 f7 f8 f9 f10 CH CN CEC_NEIGHBORS NA_EP TRUE TRUE "
                 "TRUE FALSE\n");
  box("U1.1").box_model = "120";
  SmDevice& sw = q.sm_subnets.at("U1.1").sm_nodes[kPswGuid];
  sw.node_guid = kPswGuid;
  sw.ports[1] = port(1, kPswGuid, "U1.1-P1-C1-T1");
  send(10001, trap(SYSTEM, TRAP_CARD_DOWN) + i("EVENTID", 0xCB000031u) + t("LOCCODE", "-C1"));
  // The card's port has left the master's view ...
  EXPECT_TRUE(sw.ports.empty());
  EXPECT_EQ("", box("U1.1").box_nodes.at("U1.1-P1-C1_" + kPswGuid).ports.at(1).nbr_location_code);
  // ... and the entry names the neighbour it had.
  const std::string records = root.readFile(kRecords);
  EXPECT_NE(std::string::npos, records.find("U2.2-P1-C3-T1")) << records;
}

}  // namespace
