// Location codes, topology keys, comma lists and the lookups over the
// fixture topology: which record wins when several match, and what a miss
// leaves behind.
#include <gtest/gtest.h>

#include "TestRoot.h"
#include "TopoFixture.h"

namespace {

using namespace topo_fixture;
using quorl::test::TestRoot;

class TopoLookups : public ::testing::Test {
 protected:
  void SetUp() override { build(q); }
  std::string traceText() { return root.readFile("/var/qwt/quorl/NmTrace.Topod"); }

  TestRoot root;
  Quorltopod q;
};

TEST_F(TopoLookups, LocationCodeCutters) {
  const auto npos = std::string::npos;
  const struct {
    const char* code;
    std::string::size_type card;
  } cards[] = {{"", npos},
               {"U", npos},
               {"U7.8.9-P1-T2", npos},
               {"U-PA-C3", npos},
               {"U-P1-C", npos},
               {"U-P12", npos},
               {"U-P1-C3", 4},
               {"U7.8.9-P1-C3-T2", 9},
               {"U-P1-CX-P2-C4-T1", 10},
               {"-P1-C3", 3},
               {"U-P-C3-P1-C2", 9}};
  for (const auto& c : cards) EXPECT_EQ(c.card, q.findCardPos(c.code)) << c.code;

  const struct {
    const char* code;
    const char* node;
    int port;
  } parts[] = {{"U-P1-C3-T12", "U-P1-C3", 12}, {"U-P1-C3-T", "U-P1-C3", -1},
               {"U-P1-C3-TX", "U-P1-C3", -1},  {"U-P1-C3", "U-P1-C3", -1},
               {"U-P1-T2-T5", "U-P1", 2},      {"U-P1-C3-T-4", "U-P1-C3", -4},
               {"U-P1-C3-T 7", "U-P1-C3", 7},  {"U-T99999999999", "U", -1}};
  for (const auto& c : parts) {
    EXPECT_EQ(c.node, q.parseNodeLocCode(c.code)) << c.code;
    EXPECT_EQ(c.port, q.parsePortIndexFromLocCode(c.code)) << c.code;
  }

  EXPECT_EQ("L_G", q.parseNodeKeyFromPortKey("L_G#3"));
  EXPECT_EQ("", q.parseNodeKeyFromPortKey("L_G"));
  EXPECT_EQ("L_#1", q.buildNodePortsKey("L", "", 1));
  EXPECT_EQ("L_G#-2", q.buildNodePortsKey("L", "G", -2));
  EXPECT_EQ("G-2", q.buildLogicalPhysicalKey("G", 2));
}

TEST_F(TopoLookups, BoxOfALocationCode) {
  const struct {
    const char* code;
    const char* box;
  } cases[] = {
      {"", ""},
      {"-P1-C3", ""},
      {"U1.1-P1-C1-T1", "U1.1"},  // a box key: no walk
      {"U9.9", "U9.9"},           // no "-P", no card anywhere
      {"U9.9-P1-C3-T1", "U9.9"},  // no box, no card: the text before "-P"
      {"U7.7-P1-C1-T4", "U3.3"},  // a node of the later CEC beats a FRU of the earlier
      {"U7.7-P1-C2", "U3.3"},     // a FRU only
  };
  for (const auto& c : cases) EXPECT_EQ(c.box, q.parseBoxLocCode(c.code)) << c.code;

  // Two CECs whose nodes both hold the card: the later one, both traced.
  q.topo_devices.at("U2.2").box_nodes["U7.7-P1-C1_x"] = node(PHCA, "x", "U7.7-P1-C1");
  EXPECT_EQ("U3.3", q.parseBoxLocCode("U7.7-P1-C1-T1"));
  // A node of an earlier CEC beats a FRU of a later one.
  q.topo_devices.at("U3.3").box_nodes.clear();
  q.topo_devices.at("U3.3").box_frus["U7.7-P1-C1"] = FruInfo();
  q.topo_devices.at("U3.3").box_frus["U7.7-P1-C1"].loc_code = "U7.7-P1-C1";
  EXPECT_EQ("U2.2", q.parseBoxLocCode("U7.7-P1-C1-T1"));
  // A switch box holding the card as a node does not count: the FRU of the
  // CEC U2.2 does.
  q.topo_devices.at("U2.2").box_nodes.erase("U7.7-P1-C1_x");
  q.topo_devices.at("U3.3").box_frus.clear();
  q.topo_devices.at("U1.1").box_nodes["U7.7-P1-C1_y"] = node(PSW, "y", "U7.7-P1-C1");
  EXPECT_EQ("U2.2", q.parseBoxLocCode("U7.7-P1-C1-T1"));
  q.topo_devices.at("U2.2").box_frus.erase("U7.7-P1-C1");
  EXPECT_EQ("U7.7", q.parseBoxLocCode("U7.7-P1-C1-T1"));

  const std::string trace = traceText();
  EXPECT_NE(trace.find("CEC containing card=U7.7-P1-C1, box-loc-code=U2.2"), std::string::npos);
  EXPECT_NE(trace.find("CEC containing card=U7.7-P1-C1, box-loc-code=U3.3"), std::string::npos);
  EXPECT_NE(trace.find("CEC containing FRU card=U7.7-P1-C2, box-loc-code=U3.3"), std::string::npos);
}

TEST_F(TopoLookups, CommaLists) {
  const struct {
    const char* list;
    const char* item;
    const char* added;
    const char* removed;
  } cases[] = {
      {"", "k", "k", ""},         {"a,b", "c", "a,b,c", "a,b"},   {"a,b", "b", "a,b", "a"},
      {"ab", "b", "ab", ""},      {"a,b,c", "b", "a,b,c", "a,c"}, {"b,a", "b", "b,a", "a"},
      {"b", "b", "b", ""},        {"b,a,b", "b", "b,a,b", "a"},   {"a,c", "b", "a,c,b", "a,c"},
      {"a,b,c", "", "a,b,c", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.added, q.addSubStr(c.list, c.item)) << c.list << " + " << c.item;
    EXPECT_EQ(c.removed, q.removeSubStr(c.list, c.item)) << c.list << " - " << c.item;
  }
}

TEST_F(TopoLookups, PortsByLocationCode) {
  PortTopo* port = &q.topo_devices.at("U1.1").box_nodes.begin()->second.ports.at(1);
  NodeTopo* node = &q.topo_devices.at("U1.1").box_nodes.begin()->second;
  const struct {
    const char* code;
    const char* guid;  // nullptr: not found
    int id;
  } cases[] = {
      {"U1.1-P1-C1-T3", "0002c9020000aa01", 3},  // shared with the logical port 1: the PSW's
      {"U1.1-P1-C1-T2", "0002c9020000aa01", 2},  // its port 2 does not count: the PSW's
      {"U1.1-P1-C1-T1", "0002c9020000aa01", 1},  // any port of a PSW
      {"U2.2-P1-C3-T1", nullptr, 0},             // HCA ports are not searched
      {"U9-P1-C1-T1", nullptr, 0},
  };
  for (const auto& c : cases) {
    bool found = q.findPortByLocCode(c.code, port, node);
    ASSERT_EQ(c.guid != nullptr, found) << c.code;
    if (!found) {
      EXPECT_EQ(nullptr, port) << c.code;
      EXPECT_EQ(nullptr, node) << c.code;
      continue;
    }
    EXPECT_EQ(c.guid, port->node_guid) << c.code;
    EXPECT_EQ(c.id, port->id) << c.code;
    EXPECT_EQ(c.guid, node->node_guid) << c.code;
  }

  // The last logical HCA port with the code wins.
  ASSERT_TRUE(q.findLHCAByLocCode("U2.2-P1-C3-T1", port, node));
  EXPECT_EQ("pg-lhca-3", port->port_guid);
  EXPECT_EQ("0002c9030000cc13", node->node_guid);
  EXPECT_FALSE(q.findLHCAByLocCode("U1.1-P1-C1-T1", port, node));
  EXPECT_EQ(nullptr, port);
  EXPECT_EQ(nullptr, node);

  ASSERT_TRUE(q.findNodeByLocCode("U2.2-P1-C3", node));
  EXPECT_EQ("0002c9030000cc00", node->node_guid);        // first in key order
  ASSERT_TRUE(q.findNodeByLocCode("U7.7-P1-C1", node));  // a card of the CEC U3.3
  EXPECT_EQ("0002c9030000ee00", node->node_guid);
  EXPECT_FALSE(q.findNodeByLocCode("U2.2-P1-C9", node));
  EXPECT_EQ(nullptr, node);
  EXPECT_FALSE(q.findNodeByLocCode("U8-P1-C1", node));

  const struct {
    const char* code;
    const char* nbr;
  } nbrs[] = {
      {"U2.2-P1-C3-T2", "U1.1-P1-C1-T2"},  // the first node lacks port 2, a later has it
      {"U1.1-P1-C1-T1", "U2.2-P1-C3-T1"},  // the PSW's port, not the logical switch's port 1
      {"U2.2-P1-C3", ""},                  // no port part
      {"U2.2-P1-C3-T0", ""},
      {"U8.8-P1-C1-T1", ""},  // no such box
  };
  for (const auto& c : nbrs) EXPECT_EQ(c.nbr, q.getNbrLocCode(c.code)) << c.code;

  // The diagnose mode's box is found as parseBoxLocCode finds it (the
  // planar is not part of it), and only the first node with the node code
  // is asked.
  const struct {
    const char* code;
    bool diag;
  } diags[] = {
      {"U2.2-P1-C3-T1", true}, {"U2.2-P1-C3-T2", false},  // first node lacks port 2
      {"U2.2-P1-C3", false},   {"U2.2-P1-C3-T", false},  {"U2.2-P1-C3-TX", false},
      {"U2.2-T1", false},      {"U9.9-P1-C3-T1", false}, {"-P1-C3-T1", false},
  };
  for (const auto& c : diags) EXPECT_EQ(c.diag, q.findPortDiagMode(c.code)) << c.code;
}

TEST_F(TopoLookups, SwitchPortSharingItsCodeWithALogicalPort) {
  // The logical switch's node sorts before the physical one, and its port 1
  // shares U1.1-P1-C1-T3 with the physical port 3: the code names the
  // physical port for every look-up, so that the diagnose mode set through
  // one is what the event drop reads through the other.
  TopoDevice& sw = q.topo_devices.at("U1.1");
  NodeTopo& lsw = sw.box_nodes.at("U1.1-P1-C1_" + kLswGuid);
  NodeTopo& psw = sw.box_nodes.at("U1.1-P1-C1_" + kPswGuid);
  ASSERT_EQ(&lsw, &sw.box_nodes.begin()->second);
  lsw.ports.at(1).nbr_location_code = "U9-P1-C9-T9";
  psw.ports.at(3).nbr_location_code = "U2.2-P1-C4-T1";
  PortTopo* port = nullptr;
  NodeTopo* node = nullptr;
  ASSERT_TRUE(q.findPortByLocCode("U1.1-P1-C1-T3", port, node));
  EXPECT_EQ(&psw.ports.at(3), port);
  EXPECT_EQ(&psw, node);
  EXPECT_EQ("U2.2-P1-C4-T1", q.getNbrLocCode("U1.1-P1-C1-T3"));
  EXPECT_EQ("U2.2-P1-C3-T1", q.getNbrLocCode("U1.1-P1-C1-T1"));

  const struct {
    bool lsw1, psw1, psw3;
    const char* code;
    bool diag;
  } rows[] = {
      {true, false, false, "U1.1-P1-C1-T3", false},  // only the logical port is flagged
      {false, false, true, "U1.1-P1-C1-T3", true},
      {true, false, false, "U1.1-P1-C1-T1", false},  // the logical port 1 is no port "T1"
      {false, true, false, "U1.1-P1-C1-T1", true},   // the box is U1.1, not U1.1-P1
  };
  for (const auto& r : rows) {
    lsw.ports.at(1).diag_mode = r.lsw1;
    psw.ports.at(1).diag_mode = r.psw1;
    psw.ports.at(3).diag_mode = r.psw3;
    EXPECT_EQ(r.diag, q.findPortDiagMode(r.code)) << r.code << " " << r.lsw1 << r.psw1 << r.psw3;
  }
  // A logical switch's port 1 alone still answers for its code.
  psw.ports.erase(3);
  ASSERT_TRUE(q.findPortByLocCode("U1.1-P1-C1-T3", port, node));
  EXPECT_EQ(&lsw.ports.at(1), port);
  lsw.ports.at(1).diag_mode = true;
  EXPECT_TRUE(q.findPortDiagMode("U1.1-P1-C1-T3"));
}

TEST_F(TopoLookups, GuidsAndSubnets) {
  // The same port GUID in two boxes: the later box's values.
  EXPECT_EQ(2, q.mapPortGuidToIndex(kPrefix, "pg-shared"));
  EXPECT_EQ(std::string("0002c9030000cc01") + '\0', q.mapPortGuidToNodeGuid("", "pg-shared"));
  EXPECT_EQ(-1, q.mapPortGuidToIndex(kPrefix, "nope"));
  EXPECT_EQ("", q.mapPortGuidToNodeGuid(kPrefix, "nope"));

  EXPECT_EQ("U1.1-P1-C1", q.findNodeLocCodeByGuidInDevs("U1.1-P1-C1_" + kPswGuid));
  EXPECT_EQ("", q.findNodeLocCodeByGuidInDevs(kPswGuid));

  PortTopo* p = reinterpret_cast<PortTopo*>(&q);
  ASSERT_TRUE(q.findNeighborByGuidAndPortInDevs(kPswGuid, 2, p));
  EXPECT_EQ("U2.2-P1-C3-T2", p->port_location_code);
  EXPECT_FALSE(q.findNeighborByGuidAndPortInDevs(kPswGuid, 3, p));
  EXPECT_EQ(nullptr, p);
  ASSERT_TRUE(q.findPortByGuidAndPortInDevs(kPswGuid, 3, p));
  EXPECT_EQ("pg-sw-3", p->port_guid);
  EXPECT_FALSE(q.findPortByGuidAndPortInDevs(kPswGuid, 4, p));
  EXPECT_EQ(nullptr, p);

  std::map<std::string, PortTopo> ports = {{"a", port(1, "g", "")}, {"b", port(2, "g", "")}};
  ports["b"].port_guid = "pg";
  EXPECT_EQ("pg", q.findPortGuidInPorts("pg", ports));
  EXPECT_EQ("", q.findPortGuidInPorts("other", ports));

  SmDevice dev;
  dev.node_guid = "untouched";
  EXPECT_EQ(0, q.findSubnetByGuidInSubnets("nope", dev));
  EXPECT_EQ("untouched", dev.node_guid);
  EXPECT_EQ(1, q.findSubnetByGuidInSubnets("0002c9030000cc00", dev));
  EXPECT_EQ(2, dev.num_ports);

  PortTopo sm_port;
  sm_port.port_guid = "untouched";
  EXPECT_EQ("", q.findPortSmmInfo("0002c9030000cc00", 2, sm_port));
  EXPECT_EQ("", q.findPortSmmInfo("nope", 1, sm_port));
  EXPECT_EQ("untouched", sm_port.port_guid);
  EXPECT_EQ(kPrefix, q.findPortSmmInfo("0002c9030000cc00", 1, sm_port));
  EXPECT_EQ(ARMED, sm_port.port_state);

  EXPECT_EQ("U1.1", q.getSMLocCodeByPrefix(kPrefix));
  EXPECT_EQ("", q.getSMLocCodeByPrefix("FE:80:00:00:00:00:00:09"));
}

TEST_F(TopoLookups, DevicesByLocationCode) {
  const struct {
    const char* code;
    int id;
  } cases[] = {
      {"U8.8-P1-C1-T2", 10007}, {"U8.8-P1", 10007}, {"U2.2", 10002}, {"U1.1-P1-C1-T2", -1},
      {"U2.2-P1", -1},          {"U7-P1-C1", -1},   {"", -1}};  // the BPA without a location code
                                                                // is not named by ""
  q.dev_list.emplace(10007, device(10007, DEV_IB_SW, "U8.8-P1", "10.0.0.8"));
  for (const auto& c : cases) EXPECT_EQ(c.id, q.mapLocCodeToId(c.code)) << c.code;
  EXPECT_EQ("U2.2", q.mapDevIdToLocCode(10002));
  EXPECT_EQ("", q.mapDevIdToLocCode(4));

  q.sm_subnets.at("U1.1").master_loc_code = "U8.8-P1";
  std::map<int, PortTopo> ports = {{1, port(1, "g", "")}, {2, port(2, "g", "")}};
  ports[1].subnet_prefix = kPrefix;
  ports[2].subnet_prefix = "FE:80:00:00:00:00:00:09";
  std::string master = "stale";
  auto dev = q.getSmmDevItr(ports.find(1), master);
  EXPECT_EQ("U8.8-P1", master);
  ASSERT_NE(q.dev_list.end(), dev);
  EXPECT_EQ(10007, dev->first);
  EXPECT_EQ(q.dev_list.end(), q.getSmmDevItr(ports.find(2), master));
  EXPECT_EQ("", master);
}

TEST_F(TopoLookups, InsertSubnet) {
  auto withPrefix = [](const std::string& loc, const std::string& prefix, const std::string& p) {
    SmSubnet s;
    s.master_loc_code = loc;
    s.subnet_prefix = prefix;
    s.partitions = p;
    return s;
  };
  const std::string other = "FE:80:00:00:00:00:00:02";
  // Two stored subnets of the new prefix: only the first in key order goes.
  q.sm_subnets.clear();
  q.sm_subnets["A"] = withPrefix("A", kPrefix, "old-a");
  q.sm_subnets["B"] = withPrefix("B", kPrefix, "old-b");
  q.insertSubnet("C", withPrefix("C", kPrefix, "new"));
  EXPECT_EQ(2u, q.sm_subnets.size());
  EXPECT_EQ(0u, q.sm_subnets.count("A"));
  EXPECT_EQ("old-b", q.sm_subnets.at("B").partitions);
  EXPECT_EQ("new", q.sm_subnets.at("C").partitions);

  // The key holds the same prefix but an earlier key does too: the earlier
  // entry goes and the key keeps its entry.
  q.insertSubnet("C", withPrefix("C", kPrefix, "newer"));
  EXPECT_EQ(1u, q.sm_subnets.size());
  EXPECT_EQ("new", q.sm_subnets.at("C").partitions);
  // The key holds the first entry of the prefix: replaced.
  q.insertSubnet("C", withPrefix("C", kPrefix, "newest"));
  EXPECT_EQ(1u, q.sm_subnets.size());
  EXPECT_EQ("newest", q.sm_subnets.at("C").partitions);

  // The key still holds another prefix: that entry stays, the new one is not
  // stored (the first entry with the new prefix is gone all the same).
  q.sm_subnets.clear();
  q.sm_subnets["A"] = withPrefix("A", kPrefix, "a");
  q.sm_subnets["B"] = withPrefix("B", other, "b");
  q.insertSubnet("B", withPrefix("B", kPrefix, "lost"));
  EXPECT_EQ(1u, q.sm_subnets.size());
  EXPECT_EQ("b", q.sm_subnets.at("B").partitions);

  const std::string trace = traceText();
  EXPECT_NE(trace.find("Removing subnet entry for prefix=" + kPrefix), std::string::npos);
  EXPECT_NE(trace.find("Inserting subnet entry for prefix=" + kPrefix), std::string::npos);
}

}  // namespace
