// The explore-master-port reply merge: one [SMPORT] record in the bytes the
// switch daemon writes (explore state first, a 4-byte port id) updates the
// port in the master's subnet record and in its box; a port the master
// does not have leaves the subnet and returns to the box's own view; an
// added port takes its subnet's prefix; a BUSY state alone changes nothing,
// a record behind it is merged; a box port that cannot be found has its
// device explored again.
#include <gtest/gtest.h>

#include "ExploreFixture.h"

namespace topo_fixture {
namespace {

const std::string kHca0 = "0002c9030000cc00";
const std::string kHca1 = "0002c9030000cc01";

std::string le32(int32_t v) {
  quorl::ByteWriter w;
  w.i32(v, quorl::ByteOrder::Little);
  return std::string(w.data().begin(), w.data().end());
}
std::string le16(int v) {
  quorl::ByteWriter w;
  w.u16(static_cast<uint16_t>(v), quorl::ByteOrder::Little);
  return std::string(w.data().begin(), w.data().end());
}

struct SmPort {
  std::string guid;
  int id = 1;
  int32_t phys = 5, state = 4, enabled = 3, active = 2, supported = 3;
  std::string base_lid = "0x21";
  std::string nbr_guid = kPswGuid;
  int32_t nbr_type = 2;
  int nbr_id = 1;
  std::string partitions = "7fff";
};

// One [SMPORT] record as the switch daemon's port explore writes it: the
// port id in 4 bytes, empty items left out.
std::string smport(const SmPort& p) {
  std::string s = "[SMPORT] NODEGUID " + p.guid + " ID " + le32(p.id);
  s += " PHYSSTATE " + le32(p.phys) + " PORTSTATE " + le32(p.state);
  s += " WIDTHENABLED " + le32(p.enabled) + " WIDTHACTIVE " + le32(p.active);
  s += " WIDTHSUPPORTED " + le32(p.supported) + " ";
  if (!p.base_lid.empty()) s += "BASELID " + p.base_lid + " ";
  if (!p.nbr_guid.empty()) {
    s += "NBRTYPE " + le32(p.nbr_type) + " NBRNODEGUID " + p.nbr_guid + " NBRID " + le16(p.nbr_id) +
         " ";
  }
  if (!p.partitions.empty()) s += "PARTITIONS " + p.partitions + " ";
  return s + "[/SMPORT] ";
}
std::string reply(const std::string& records, uint32_t state = COMPLETE) {
  return expState(state) + " " + records;
}

class MasterPortMerge : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    build(q);
    q.in_nm_queue.signalQueue();
    q.sent_nm_queue.signalQueue();
    q.pending_nm_queue.signalQueue();
    // The master knows the second HCA, without ports yet.
    SmDevice hca1;
    hca1.node_guid = kHca1;
    hca1.type = HCA;
    q.sm_subnets.at("U1.1").sm_nodes.emplace(kHca1, hca1);
    q.sm_subnets.at("U1.1").sm_nodes.at(kHca0).ports.at(1).subnet_prefix = kPrefix;
    q.logical_physical[kHca0 + "-1"] = "U2.2-P1-C3-T1";
    q.logical_physical[kHca1 + "-2"] = "U2.2-P1-C3-T2";
    q.logical_physical[kPswGuid + "-1"] = "U1.1-P1-C1-T1";
    // The box's own view of the first HCA's port.
    PortTopo& own = cecPort(kHca0, 1);
    own.loc_port_state = DOWN;
    own.loc_port_physical_state = POLLING;
    own.loc_nbr_node_guid = "";
    own.loc_nbr_id = 0;
  }
  PortTopo& cecPort(const std::string& guid, int id) {
    return q.topo_devices.at("U2.2").box_nodes.at("U2.2-P1-C3_" + guid).ports.at(id);
  }
  std::map<int, PortTopo>& subnetPorts(const std::string& guid) {
    return q.sm_subnets.at("U1.1").sm_nodes.at(guid).ports;
  }
  int merge(const std::string& payload) {
    q.dev_list.at(10001).exploring();
    return q.parseExploreMasterPortPayload(10001, payload);
  }
};

TEST_F(MasterPortMerge, SwitchDaemonReplyUpdatesSubnetAndBoxPort) {
  SmPort p;
  p.guid = kHca0;
  EXPECT_EQ(0, merge(reply(smport(p))));
  const PortTopo& sm = subnetPorts(kHca0).at(1);
  EXPECT_EQ(ACTIVE, sm.port_state);
  EXPECT_EQ(LINKUP, sm.port_physical_state);
  EXPECT_EQ("7fff", sm.partitions);
  const PortTopo& box = cecPort(kHca0, 1);
  EXPECT_EQ(ACTIVE, box.port_state);
  EXPECT_EQ(LINKUP, box.port_physical_state);
  EXPECT_EQ(kPrefix, box.subnet_prefix);
  EXPECT_EQ("7fff", box.partitions);
  EXPECT_EQ(kPswGuid, box.nbr_node_guid);
  EXPECT_EQ(1, box.nbr_id);
  EXPECT_EQ("U1.1-P1-C1-T1", box.nbr_location_code);
  EXPECT_EQ("U1.1-P1-C1-T1", box.prev_nbr_location_code);
  EXPECT_EQ(2u, box.width_active);
  // The id's two upper bytes are passed over as an unknown word.
  EXPECT_NE(std::string::npos, traceText().find("SMPORT: unrecognized tag len=2"));
  EXPECT_TRUE(takeOut().empty());
}

TEST_F(MasterPortMerge, AddedPortTakesItsSubnetsPrefixAndEachRecordStartsFresh) {
  SmPort first;
  first.guid = kHca0;
  first.partitions = "7fff,8001";
  SmPort added;
  added.guid = kHca1;
  added.id = 2;
  added.partitions = "";
  added.base_lid = "";
  added.nbr_guid = "";
  EXPECT_EQ(0, merge(reply(smport(first) + smport(added))));
  ASSERT_EQ(1u, subnetPorts(kHca1).count(2));
  const PortTopo& sm = subnetPorts(kHca1).at(2);
  EXPECT_EQ(kPrefix, sm.subnet_prefix);
  EXPECT_EQ(2, sm.id);
  // Nothing of the first record's values carries over.
  EXPECT_EQ("", sm.partitions);
  EXPECT_EQ("", sm.base_lid);
  EXPECT_EQ("", sm.nbr_node_guid);
  const PortTopo& box = cecPort(kHca1, 2);
  EXPECT_EQ(kPrefix, box.subnet_prefix);
  EXPECT_EQ("", box.partitions);
  EXPECT_EQ(ACTIVE, box.port_state);
  // A later trap finds the port's master by that prefix.
  EXPECT_EQ("U1.1", q.getSMLocCodeByPrefix(box.subnet_prefix));
}

TEST_F(MasterPortMerge, PortTheMasterLacksLeavesTheSubnet) {
  SmPort p;
  p.guid = kHca0;
  ASSERT_EQ(0, merge(reply(smport(p))));
  ASSERT_EQ(kPrefix, cecPort(kHca0, 1).subnet_prefix);
  p.phys = 0;
  EXPECT_EQ(0, merge(reply(smport(p))));
  EXPECT_EQ(0u, subnetPorts(kHca0).count(1));
  const PortTopo& box = cecPort(kHca0, 1);
  EXPECT_EQ(DOWN, box.port_state);
  EXPECT_EQ(POLLING, box.port_physical_state);
  EXPECT_EQ("", box.subnet_prefix);
  EXPECT_EQ("", box.partitions);
  EXPECT_EQ("", box.nbr_node_guid);
  EXPECT_EQ("", box.nbr_location_code);
  EXPECT_EQ("U1.1-P1-C1-T1", box.prev_nbr_location_code);
}

TEST_F(MasterPortMerge, StatesThatDropOrKeep) {
  SmPort p;
  p.guid = kHca0;
  p.phys = 0;
  const std::string before = dumpTopology(q);
  struct Case {
    const char* what;
    std::string payload;
    int rc;
    NmDevice::eExploreProcess mark;
  } cases[] = {
      // Still walking, and no record: the port stays as it is.
      {"busy", expState(BUSY), 0, NmDevice::EXPLORING},
      {"partial", reply(smport(p), PARTIAL), 1, NmDevice::EXPLORED_EMPTY},
      {"ignore", reply(smport(p), IGNORE), 1, NmDevice::EXPLORING},
      {"no explore state", reply(smport(p), 0), 1, NmDevice::EXPLORING},
      {"cut explore state", "EXPSTATE \x03", 0, NmDevice::EXPLORING},
  };
  for (const Case& c : cases) {
    q.dev_list.at(10001).exploring();
    EXPECT_EQ(c.rc, q.parseExploreMasterPortPayload(10001, c.payload)) << c.what;
    EXPECT_EQ(before, dumpTopology(q)) << c.what;
    EXPECT_EQ(c.mark, q.dev_list.at(10001).getExploreState()) << c.what;
  }
  EXPECT_EQ(-1, q.parseExploreMasterPortPayload(4242, reply(smport(p))));
  EXPECT_EQ(before, dumpTopology(q));
  EXPECT_TRUE(takeOut().empty());
}

TEST_F(MasterPortMerge, BusyStateGoesOnToTheRecordBehindIt) {
  SmPort p;
  p.guid = kHca0;
  p.partitions = "7fff,8002";
  EXPECT_EQ(0, merge(reply(smport(p), BUSY)));
  EXPECT_EQ("7fff,8002", subnetPorts(kHca0).at(1).partitions);
  const PortTopo& box = cecPort(kHca0, 1);
  EXPECT_EQ(ACTIVE, box.port_state);
  EXPECT_EQ("7fff,8002", box.partitions);
  EXPECT_EQ("U1.1-P1-C1-T1", box.nbr_location_code);
  // Not a state that asks for an explore.
  EXPECT_EQ(NmDevice::EXPLORING, q.dev_list.at(10001).getExploreState());
  EXPECT_TRUE(takeOut().empty());
}

TEST_F(MasterPortMerge, BoxPortNotFoundExploresItsDevice) {
  // Known box, unknown node: its device gets a full explore at once.
  q.logical_physical["0002c9030000cc99-1"] = "U2.2-P1-C9-T1";
  SmPort p;
  p.guid = "0002c9030000cc99";
  EXPECT_EQ(0, merge(reply(smport(p))));
  std::vector<NmMsg> out = takeOut();
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(EXPLORE, out[0].getSubCommand());
  EXPECT_EQ(10002, out[0].getDestination());
  // Known node, unknown port: the same.
  p.guid = kHca0;
  p.id = 2;
  q.logical_physical[kHca0 + "-2"] = "U2.2-P1-C3-T2";
  EXPECT_EQ(0, merge(reply(smport(p))));
  out = takeOut();
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(10002, out[0].getDestination());
  // No physical location: only traced.
  p.guid = "0002c9030000cc77";
  EXPECT_EQ(0, merge(reply(smport(p))));
  EXPECT_TRUE(takeOut().empty());
  EXPECT_NE(std::string::npos,
            traceText().find("Local port on box-id=-1 not found -> start full explore (if id)."));
}

TEST_F(MasterPortMerge, ReplyArmRewritesTopoDbAndRefreshes) {
  NmMsg req("TEST", nullptr);
  req.msgExploreMasterPort(7, 10001, kPrefix, kHca0, 1);
  req.setSequence(0x0600000C);
  q.sent_nm_queue.addQueue(req, q.nmTrace(), "TEST");
  q.dev_list.at(10001).exploring();
  SmPort p;
  p.guid = kHca0;
  p.partitions = "8001";
  NmMsg r = req;
  r.msgDevReply(reply(smport(p)));
  r.setDestinationState(REPLIED);
  q.in_nm_queue.addQueue(r, q.nmTrace(), "TEST");
  ASSERT_TRUE(q.inNmPass());
  EXPECT_EQ(0, q.sent_nm_queue.sizeQueue(q.nmTrace(), "TEST"));
  std::vector<NmMsg> out = takeOut();
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(REFRESH_TOPO, out[0].getSubCommand());
  const std::string db = root.readFile("/opt/qwt/data/quorl/TopoDB");
  const size_t at = db.find("LocationCode: U2.2-P1-C3-T1 Port: 1");
  ASSERT_NE(std::string::npos, at) << db;
  EXPECT_NE(std::string::npos, db.find("Partitions: 8001", at)) << db;
}

}  // namespace
}  // namespace topo_fixture
