// The master subnet manager's view: a master's tables of six nodes and
// twelve ports applied to a stored switch and a stored CEC, ports the
// master stops reporting returning to their own view on both kinds of box,
// a state of 0 keeping the current value, neighbour location codes and the
// view taken back when a master leaves.
#include <gtest/gtest.h>

#include "ExploreFixture.h"

namespace topo_fixture {
namespace {

const std::string kPfx = "FE:80:00:00:00:00:00:00";
const std::string kSw = "00:02:C9:00:00:00:05:01";    // the stored switch
const std::string kMast = "00:02:C9:00:00:00:06:01";  // the master itself
const std::string kHcaX = "00:02:55:00:00:00:0C:01";  // not stored anywhere
const std::string kHcaY = "00:02:55:00:00:00:0D:01";

struct SmPort {
  std::string guid;
  uint16_t id;
  uint32_t phys;
  uint32_t state;
  std::string nbr;  // empty: no neighbour
  uint16_t nbr_id;
};

std::string smTables(const std::vector<SmPort>& ports) {
  PayloadBuilder b;
  for (const std::string& g : {kSw, kMast, kLsw1, kLsw2, kHcaX, kHcaY}) {
    b.w("[SMNODE]")
        .text("NODEGUID", g)
        .text("SYSIMAGEGUID", g)
        .raw32("TYPE", g == kSw || g == kMast ? 2 : 7);
    b.raw16("NUMPORTS", 4).w("[/SMNODE]");
  }
  for (const SmPort& p : ports) {
    b.w("[SMPORT]").text("NODEGUID", p.guid).raw16("ID", p.id).raw32("PHYSSTATE", p.phys);
    b.raw32("PORTSTATE", p.state)
        .raw32("WIDTHACTIVE", 2)
        .text("BASELID", "00:" + std::to_string(p.id));
    if (!p.nbr.empty()) b.raw32("NBRTYPE", 2).text("NBRNODEGUID", p.nbr).raw16("NBRID", p.nbr_id);
    b.text("PARTITIONS", "7f:ff,").w("[/SMPORT]");
  }
  return b.str();
}

// Twelve ports: the stored switch's four, the master's two, one of each
// logical switch of the CEC, two of each HCA nobody stores.
std::vector<SmPort> fullView() {
  return {{kSw, 1, 5, 4, kLsw1, 1}, {kSw, 2, 5, 0, kMast, 1},   {kSw, 3, 5, 4, "", 0},
          {kSw, 4, 2, 1, "", 0},    {kMast, 1, 5, 4, kSw, 2},   {kMast, 2, 5, 4, kHcaX, 1},
          {kLsw1, 1, 5, 4, kSw, 1}, {kLsw2, 1, 5, 4, kHcaY, 1}, {kHcaX, 1, 5, 4, kMast, 2},
          {kHcaX, 2, 3, 1, "", 0},  {kHcaY, 1, 5, 4, kLsw2, 1}, {kHcaY, 2, 3, 1, "", 0}};
}

std::string switchReply(const std::string& loc, const std::string& guid, int ports, bool master,
                        const std::string& tables) {
  PayloadBuilder b;
  b.quoted("BOXNAME", loc).text("BOXLOCCODE", loc).text("BOXTYPE", "SW");
  b.w("[BOXSM]").raw32("MODE", master ? 3 : 2).text("SMMGUID", kMast).text("SMLOCCODE", "UM.1");
  b.text("PREFIX", kPfx).w("[/BOXSM]");
  b.w("[NODE]").text("LOCCODE", loc + "-P1-C1").raw32("TYPE", 2).w("[/NODE]");
  for (int i = 1; i <= ports; ++i) {
    b.w("[PORT]").raw16("ID", i).text("NODEGUID", guid).raw16("INDEX", i);
    b.text("LOCCODE", loc + "-P1-C1-T" + std::to_string(i)).raw32("PORTSTATE", 1);
    b.raw32("PHYSSTATE", 2).w("[/PORT]");
  }
  return b.str() + tables + expState(3);
}

class MasterView : public ExploreFixture {
 protected:
  static constexpr int kSwitch = 10031;
  static constexpr int kMasterSw = 10032;
  void SetUp() override {
    ExploreFixture::SetUp();
    q.dev_list.emplace(kSwitch, device(kSwitch, DEV_IB_SW, "", "127.0.0.31"));
    q.dev_list.emplace(kMasterSw, device(kMasterSw, DEV_IB_SW, "", "127.0.0.32"));
    ASSERT_EQ(0, merge(kCec, cecReply()));
    ASSERT_EQ(0, merge(kSwitch, switchReply("U5.1", kSw, 4, false, "")));
    ASSERT_EQ(0, merge(kMasterSw, switchReply("UM.1", kMast, 2, true, smTables(fullView()))));
  }
  PortTopo& sw(int id) {
    return q.topo_devices.at("U5.1").box_nodes.at("U5.1-P1-C1_").ports.at(id);
  }
  PortTopo& lsw(const std::string& guid) {
    return q.topo_devices.at(kCecKey).box_nodes.at(kHcaLoc + "_" + guid).ports.at(1);
  }
  // An explore-master reply of the master with these ports.
  void masterSays(const std::vector<SmPort>& ports) {
    q.dev_list.at(kMasterSw).exploring();
    ASSERT_EQ(0, q.parseExploreMasterPayload(kMasterSw, smTables(ports) + expState(3)));
  }
};

TEST_F(MasterView, TablesApplyToSwitchAndCecPorts) {
  const SmSubnet& s = q.sm_subnets.at("UM.1");
  EXPECT_EQ(6u, s.sm_nodes.size());
  size_t ports = 0;
  for (const auto& n : s.sm_nodes) ports += n.second.ports.size();
  EXPECT_EQ(12u, ports);
  struct Want {
    const char* what;
    PortTopo* port;
    int ps, pps;
    std::string nbr, nbr_loc;
  } wants[] = {
      {"switch port 1", &sw(1), 4, 5, kLsw1, kHcaLoc + "-T1"},
      // The master's state 0 keeps the port's own value.
      {"switch port 2", &sw(2), 1, 5, kMast, "UM.1-P1-C1-T1"},
      {"switch port 4", &sw(4), 1, 2, "", ""},
      {"CEC port of the first logical switch", &lsw(kLsw1), 4, 5, kSw, "U5.1-P1-C1-T1"},
      {"CEC port of the second logical switch", &lsw(kLsw2), 4, 5, kHcaY, ""},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.what);
    EXPECT_EQ(kPfx, w.port->subnet_prefix);
    EXPECT_EQ(w.ps, w.port->port_state);
    EXPECT_EQ(w.pps, w.port->port_physical_state);
    EXPECT_EQ(w.nbr, w.port->nbr_node_guid);
    EXPECT_EQ(w.nbr_loc, w.port->nbr_location_code);
    EXPECT_EQ("7f:ff", w.port->partitions);
    EXPECT_EQ(2u, w.port->width_active);
  }
  EXPECT_EQ(kHcaLoc + "-T1", sw(1).prev_nbr_location_code);
}

TEST_F(MasterView, PortsTheMasterDropsReturnToTheirOwnView) {
  std::vector<SmPort> fewer;
  for (const SmPort& p : fullView()) {
    // Gone: switch port 3, the second logical switch's port; switch
    // port 1 loses its neighbour.
    if ((p.guid == kSw && p.id == 3) || p.guid == kLsw2) continue;
    SmPort c = p;
    if (p.guid == kSw && p.id == 1) c.nbr.clear(), c.nbr_id = 0;
    fewer.push_back(c);
  }
  masterSays(fewer);
  for (PortTopo* p : {&sw(3), &lsw(kLsw2)}) {
    EXPECT_EQ("", p->subnet_prefix);
    EXPECT_EQ("", p->partitions);
    EXPECT_EQ(p->loc_port_state, p->port_state);
    EXPECT_EQ(p->loc_port_physical_state, p->port_physical_state);
    EXPECT_EQ(p->loc_nbr_node_guid, p->nbr_node_guid);
    EXPECT_EQ("", p->nbr_location_code);
  }
  // An empty neighbour empties the location and keeps the last one found.
  EXPECT_EQ("", sw(1).nbr_node_guid);
  EXPECT_EQ("", sw(1).nbr_location_code);
  EXPECT_EQ(kHcaLoc + "-T1", sw(1).prev_nbr_location_code);
  EXPECT_EQ(kPfx, sw(1).subnet_prefix);
  // The same tables again change nothing.
  const std::string before = dumpTopology(q);
  masterSays(fewer);
  EXPECT_EQ(before, dumpTopology(q));
}

TEST_F(MasterView, ALeavingMasterTakesItsViewFromSwitchAndCecPorts) {
  for (auto& n : q.sm_subnets.at("UM.1").sm_nodes) {
    q.removeSmInfoFromLocalDevices(n.second.ports);
  }
  for (PortTopo* p : {&sw(1), &sw(2), &lsw(kLsw1), &lsw(kLsw2)}) {
    EXPECT_EQ("", p->subnet_prefix);
    EXPECT_EQ(0, p->nbr_node_type);
    EXPECT_EQ(p->loc_port_state, p->port_state);
    EXPECT_EQ(p->loc_nbr_node_guid, p->nbr_node_guid);
  }
}

TEST_F(MasterView, ABoxMergedLaterTakesTheStoredView) {
  // The switch explored again after the master: its fresh record gets the
  // master's view before it is stored, and a port no master knows its own.
  ASSERT_EQ(0, merge(kSwitch, switchReply("U5.1", kSw, 5, false, "")));
  EXPECT_EQ(4, sw(1).port_state);
  EXPECT_EQ(kHcaLoc + "-T1", sw(1).nbr_location_code);
  EXPECT_EQ(1, sw(5).port_state);
  EXPECT_EQ("", sw(5).partitions);
}

}  // namespace
}  // namespace topo_fixture
