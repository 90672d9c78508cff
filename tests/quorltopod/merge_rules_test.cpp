// Rules of the explore merges that the golden replies do not reach: a box's
// move from its name to its location code, a master's subnet under a new
// prefix, the subnet a box's master GUID picks, the master tables' order of
// nodes and ports, a port that no master knows, and the POST-error and
// miswire reports.
#include <gtest/gtest.h>

#include "ExploreFixture.h"

namespace topo_fixture {
namespace {

// These tests push small hand-built replies through merge, or call one method of q directly, and
// then read what is left in q's maps, its topology dump or its trace. The maps topo_devices,
// sm_subnets and dev_list are the shared state, and some tests plant or alter entries there
// between two calls so that the second call has something to keep, move or replace.
class MergeRules : public ExploreFixture {
 protected:
  // Counts over the whole trace so far, not just the part since the last call, so a test that
  // checks twice compares running totals. The search resumes one character after each hit, so
  // overlapping hits count too.
  int count(const std::string& text) {
    const std::string t = traceText();
    int n = 0;
    for (size_t p = t.find(text); p != std::string::npos; p = t.find(text, p + 1)) ++n;
    return n;
  }
};

TEST_F(MergeRules, ABoxKeptUnderItsNameMovesToItsLocationCode) {
  // No location code in the reply or the device list, no MTMS: the name.
  const std::string named =
      PayloadBuilder().quoted("BOXNAME", "swA").text("BOXTYPE", "SW").str() + expState(3);
  ASSERT_EQ(0, merge(kStandby, named));
  ASSERT_EQ(1u, q.topo_devices.size());
  const std::string name_key = q.topo_devices.begin()->first;
  // The key is read back from the map and compared with the stored box_name, so the test does not
  // depend on how the name is written.
  EXPECT_EQ(q.topo_devices.begin()->second.box_name, name_key);
  // Neither reply carries this GUID, so finding it under U8.8 later shows that the old record's
  // data moved along and was not rebuilt from the second reply.
  q.topo_devices.begin()->second.smm_node_guid = "00:BB";
  // With the device's own code emptied, U8.8 can come only from the reply's BOXLOCCODE.
  q.dev_list.at(kStandby).setLocationCode("");
  const std::string located = PayloadBuilder()
                                  .quoted("BOXNAME", "swA")
                                  .text("BOXLOCCODE", "U8.8")
                                  .text("BOXTYPE", "SW")
                                  .str() +
                              expState(3);
  ASSERT_EQ(0, merge(kStandby, located));
  EXPECT_EQ(0u, q.topo_devices.count(name_key));
  ASSERT_EQ(1u, q.topo_devices.count("U8.8"));
  EXPECT_EQ(1u, q.topo_devices.size());
  EXPECT_EQ("00:BB", q.topo_devices.at("U8.8").smm_node_guid);
}

TEST_F(MergeRules, AMastersSubnetIsReplacedAlsoUnderANewPrefix) {
  ASSERT_EQ(0, merge(kMaster, masterReply()));
  std::string moved = masterReply();
  const std::string old_prefix = "FE:80:00:00:00:00:00:00";
  const std::string new_prefix = "FE:80:00:00:00:00:00:77";
  // Searching again from p ends because the new prefix, ending in 77, no longer matches at that
  // spot.
  for (size_t p = moved.find(old_prefix); p != std::string::npos; p = moved.find(old_prefix, p)) {
    moved.replace(p, old_prefix.size(), new_prefix);
  }
  ASSERT_EQ(0, merge(kMaster, moved));
  // One entry under the same location code means the second merge replaced the subnet; a leftover
  // under the old prefix would make two.
  ASSERT_EQ(1u, q.sm_subnets.size());
  EXPECT_EQ(new_prefix, q.sm_subnets.at("UQSX7008.S1").subnet_prefix);
}

TEST_F(MergeRules, TheBoxTakesThePrefixOfTheLastSubnetOfItsMaster) {
  for (const char* key : {"UA", "UB", "UC"}) {
    SmSubnet s;
    s.master_loc_code = key;
    // UA and UB share the box's master GUID and UC has another, so the expected UB is neither the
    // first match nor the last entry.
    s.master_node_guid = std::string(key) == "UC" ? "00:CC" : "00:AA";
    s.subnet_prefix = std::string("FE:80::") + key;
    q.sm_subnets.emplace(key, s);
  }
  TopoDevice box;
  box.smm_node_guid = "00:AA";
  EXPECT_EQ(0, q.setSmmPrefix(box));
  EXPECT_EQ("FE:80::UB", box.smm_prefix);
  q.sm_subnets.clear();
}

TEST_F(MergeRules, MasterTablesKeepEarlierPortsOfANodeAndTheFirstPortOfAnId) {
  const std::string guid = "00:02:55:00:00:00:0C:01";
  auto smport = [&](const std::string& partitions) {
    return PayloadBuilder()
        .w("[SMPORT]")
        .text("NODEGUID", guid)
        .raw16("ID", 1)
        .raw32("PHYSSTATE", 5)
        .text("PARTITIONS", partitions)
        .w("[/SMPORT]")
        .str();
  };
  const std::string node = PayloadBuilder()
                               .w("[SMNODE]")
                               .text("NODEGUID", guid)
                               .raw32("TYPE", 1)
                               .raw16("NUMPORTS", 2)
                               .w("[/SMNODE]")
                               .str();
  SmSubnet s;
  s.subnet_prefix = "FE:80:00:00:00:00:00:00";
  // Both ports come before their node section and share ID 1. The node section must then fill in
  // the existing record without dropping its port.
  EXPECT_EQ(0, q.parseMasterTopologyPayload(s, smport("7f:ff") + smport("80:01") + node));
  ASSERT_EQ(1u, s.sm_nodes.size());
  const SmDevice& d = s.sm_nodes.begin()->second;
  // The 2 comes from NUMPORTS, not from the ports held, of which there is one.
  EXPECT_EQ(2, d.num_ports);
  ASSERT_EQ(1u, d.ports.size());
  EXPECT_EQ("7f:ff", d.ports.begin()->second.partitions);
}

TEST_F(MergeRules, APortNoMasterKnowsLosesItsPartitions) {
  const std::string reply = PayloadBuilder()
                                .text("BOXLOCCODE", "U7")
                                .text("BOXTYPE", "SW")
                                .w("[NODE]")
                                .text("LOCCODE", "U7-P1-C1")
                                .raw32("TYPE", 2)
                                .w("[/NODE]")
                                .w("[PORT]")
                                .text("NODEGUID", "00:02:55:00:00:00:0D:01")
                                .raw16("INDEX", 1)
                                .raw16("ID", 1)
                                .text("LOCCODE", "U7-P1-C1-T1")
                                .text("PARTITIONS", "80:01")
                                .w("[/PORT]")
                                .str() +
                            expState(3);
  ASSERT_EQ(0, merge(kStandby, reply));
  const std::string dump = dumpTopology(q);
  // The port must be in the dump first; otherwise the missing partition below would prove nothing.
  EXPECT_NE(std::string::npos, dump.find("lc=U7-P1-C1-T1")) << dump;
  EXPECT_EQ(std::string::npos, dump.find("part=80:01")) << dump;
}

TEST_F(MergeRules, MiswiresEitherWayRoundAndPostErrorsOfACompleteSwitchAreReported) {
  q.dev_list.emplace(10001, device(10001, DEV_IB_SW, "U1.1", "10.0.0.1"));
  q.dev_list.emplace(10002, device(10002, DEV_CEC_FSP, "U2.2", "10.0.0.2"));
  q.topo_devices.emplace("U1.1", switchBox());
  q.topo_devices.emplace("U2.2", cecBox());
  // Port 1 on the loop string, port 2 on a switch.
  NodeTopo& mis = q.topo_devices.at("U2.2").box_nodes.at("U2.2-P1-C4_0002c9030000dd00");
  mis.p1_connection_state = CONNECTED_TO_LOOP_STRING;
  mis.p2_connection_state = CONNECTED_TO_IB_SWITCH;
  EXPECT_EQ(0, q.checkDbForPostErrors(10002, ""));
  EXPECT_EQ(1, count("We need to log a miswire POST error"));
  EXPECT_TRUE(mis.already_logged_miswire);

  // A failed FRU of a switch whose last explore was not complete waits.
  TopoDevice& sw = q.topo_devices.at("U1.1");
  FruInfo failed;
  failed.loc_code = "U1.1-P1-C2";
  failed.post_status = ENV_POST_STATUS_FAILED;
  // Passed before and failed now makes this a new failure.
  failed.last_post_status = ENV_POST_STATUS_PASSED;
  sw.box_frus = {{failed.loc_code, failed}};
  sw.exp_state = PARTIAL;
  EXPECT_EQ(0, q.checkDbForPostErrors(10001, ""));
  EXPECT_EQ(0, count("We need to log a POST error."));
  // Only the explore state changes between the two checks, so it alone decides the report. The
  // held-back check must also leave the failure unreported, or this one would find nothing to log.
  sw.exp_state = COMPLETE;
  EXPECT_EQ(0, q.checkDbForPostErrors(10001, ""));
  EXPECT_EQ(1, count("We need to log a POST error."));
  // The references sw and mis point into this map, so it is cleared only after their last use.
  q.topo_devices.clear();
  q.dev_list.erase(10001);
  q.dev_list.erase(10002);
}

}  // namespace
}  // namespace topo_fixture
