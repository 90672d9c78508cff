// The explore replies' reader and merges: the bounded reader, the switch
// daemon's golden replies and a CEC reply merged into an empty and a filled
// topology, every cut of them, the explore-state actions, the POST history
// of look-alike FRUs and the explore-master reply.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "ExploreFixture.h"

namespace topo_fixture {
namespace {

using quorl::test::dumpExploreReply;

TEST(ExploreReaderTest, WordsRawValuesQuotesAndLists) {
  // A raw value is its width of bytes after one blank, whatever they are:
  // 20 00 is 32, a blank and a NUL.
  const std::string p = std::string("ID ") + '\x20' + '\x00' + " \t\nNEXT \"a  b\" \"open x";
  ExploreReader r(p);
  EXPECT_EQ("ID", r.word());
  uint16_t id = 0;
  ASSERT_TRUE(r.raw16(id));
  EXPECT_EQ(32, id);
  EXPECT_EQ("NEXT", r.word());
  EXPECT_EQ("\"a b\"", r.quotedFrom(r.word()));
  EXPECT_EQ("\"open x", r.quotedFrom(r.word()));
  EXPECT_EQ("", r.word());
  EXPECT_TRUE(r.atEnd());

  // No blank need follow a raw value; a value cut short is not read.
  const std::string g = std::string("N ") + '\x09' + '\x00' + "[ENVIRON] L \x01\x02";
  ExploreReader glued(g);
  EXPECT_EQ("N", glued.word());
  uint16_t n = 7;
  ASSERT_TRUE(glued.raw16(n));
  EXPECT_EQ(9, n);
  EXPECT_EQ("[ENVIRON]", glued.word());
  EXPECT_EQ("L", glued.word());
  uint32_t cut = 5;
  EXPECT_FALSE(glued.raw32(cut));
  EXPECT_EQ(5u, cut);
  EXPECT_EQ("", glued.word());

  struct ListCase {
    const char* in;
    const char* out;
  } lists[] = {{"8001,8002, X", "8001,8002"}, {"8001,8002 X", "8001,8002"}, {",", ""}, {"", ""}};
  for (const ListCase& c : lists) {
    const std::string text = c.in;
    ExploreReader lr(text);
    EXPECT_EQ(c.out, lr.list()) << c.in;
  }
  // Only a double quote opens a quoted value.
  const std::string single = "'a b'";
  ExploreReader sr(single);
  EXPECT_EQ("'a", sr.quotedFrom(sr.word()));
}

class ExploreMergeTest : public ExploreFixture {
 protected:
  // A full reply of the standby switch's device with `body` before its
  // explore state.
  static std::string withState(const std::string& body, uint32_t state = 3) {
    return body + expState(state);
  }
};

TEST_F(ExploreMergeTest, BoxLevelEncodings) {
  struct Case {
    const char* what;
    std::string payload;
    std::function<void(const TopoDevice&, const SmSubnet*)> check;
  };
  const std::string base = "BOXLOCCODE U1 BOXTYPE SW ";
  std::vector<Case> cases = {
      {"a raw 4 of 32 after BOXSTATE",
       withState(PayloadBuilder().bytes(base).raw32("BOXSTATE", 32).str()),
       [](const TopoDevice& d, const SmSubnet*) { EXPECT_EQ(32, d.box_state); }},
      {"a top-level word it does not know, raw bytes after it, passed over",
       withState(base + "CHASSISID " + std::string("\x00\n \x20\x00\x00\x00\x01", 8) +
                 " BOXMODEL m "),
       [](const TopoDevice& d, const SmSubnet*) {
         EXPECT_EQ(0u, d.backplane_chassis_id);  // its place is BACKPLANE
         EXPECT_EQ("m", d.box_model);
       }},
      {"a back-plane chassis id",
       withState(PayloadBuilder()
                     .bytes(base)
                     .w("BACKPLANE")
                     .raw64("CHASSISID", 0x0100000020200A00ull)
                     .text("SN", "S_1")
                     .w("/BACKPLANE")
                     .str()),
       [](const TopoDevice& d, const SmSubnet*) {
         EXPECT_EQ(0x0100000020200A00ull, d.backplane_chassis_id);
         EXPECT_EQ("S_1", d.backplane_sn);
       }},
      {"a quoted name of three words", withState(base + "BOXNAME \"a  b   c\" BOXMODEL m "),
       [](const TopoDevice& d, const SmSubnet*) {
         EXPECT_EQ("\"a b c\"", d.box_name);
         EXPECT_EQ("m", d.box_model);
       }},
      {"an unknown word before BOXLOCCODE and before EXPSTATE",
       withState("BOXTYPE SW ODDWORD BOXLOCCODE U1 ANOTHER "),
       [](const TopoDevice& d, const SmSubnet*) { EXPECT_EQ("U1", d.box_loc_code); }},
      {"[BOXSM] of a master: prefix, lmc, a trailing comma, a missing GUID",
       withState(PayloadBuilder()
                     .bytes(base)
                     .w("[BOXSM]")
                     .text("PREFIX", "FE:80:00:00:00:00:00:01")
                     .raw32("LMC", 2)
                     .raw32("MODE", 3)
                     .text("SMMGUID", TOPO_NO_GUID)
                     .text("SMLOCCODE", "U1")
                     .text("PARTITIONS", "7f:ff,00:02,")
                     .w("[/BOXSM]")
                     .str()),
       [](const TopoDevice& d, const SmSubnet* s) {
         EXPECT_EQ("-", d.smm_node_guid);
         ASSERT_NE(nullptr, s);
         EXPECT_EQ("FE:80:00:00:00:00:00:01", s->subnet_prefix);
         EXPECT_EQ(2, s->lmc);
         EXPECT_EQ("7f:ff,00:02", s->partitions);
         EXPECT_EQ("", s->master_node_guid);
       }},
      {"[BOXSM] of a standby: the prefix is the box's only",
       withState(PayloadBuilder()
                     .bytes(base)
                     .w("[BOXSM]")
                     .raw32("MODE", 2)
                     .text("PREFIX", "FE:80:00:00:00:00:00:01")
                     .text("SMMGUID", "00:01")
                     .text("SMLOCCODE", "U9")
                     .w("[/BOXSM]")
                     .str()),
       [](const TopoDevice& d, const SmSubnet*) {
         EXPECT_EQ("FE:80:00:00:00:00:00:01", d.assigned_prefix);
         EXPECT_EQ("00:01", d.smm_node_guid);
         EXPECT_EQ("-", d.smm_prefix);
       }},
      {"two FRU sections of one location code, one without a code, three GUIDs",
       withState(PayloadBuilder()
                     .bytes(base)
                     .w("[FRU]")
                     .text("FRULOCCODE", "U1-P1-C1")
                     .text("FRUNUM", "N1")
                     .text("FRUSN", "S1")
                     .w("[/FRU]")
                     .w("[FRU]")
                     .raw16("FRUCCIN", 0x1234)
                     .text("FRULOCCODE", "U1-P1-C1")
                     .text("NODEGUID", TOPO_NO_GUID)
                     .text("NODEGUID", "G1")
                     .text("NODEGUID", "G2")
                     .text("NODEGUID", "G3")
                     .w("[/FRU]")
                     .w("[FRU]")
                     .text("FRUNUM", "lost")
                     .w("[/FRU]")
                     .str()),
       [](const TopoDevice& d, const SmSubnet*) {
         ASSERT_EQ(1u, d.box_frus.size());
         const FruInfo& f = d.box_frus.begin()->second;
         EXPECT_EQ("N1", f.fru_num);
         EXPECT_EQ("S1", f.fru_sn);
         EXPECT_EQ(0x1234, f.ccin);
         EXPECT_EQ("G1", f.fru_node_guid);
         EXPECT_EQ("G2", f.fru_node_guid2);
         EXPECT_EQ("U1", f.server_mtms);
       }},
      {"three environment sections in order, an unknown word inside one",
       withState(PayloadBuilder()
                     .bytes(base)
                     .w("[ENVIRON]")
                     .raw32("ENVTYPE", 1)
                     .w("ODD")
                     .raw32("ENVID", 2)
                     .w("[/ENVIRON]")
                     .w("[ENVIRON]")
                     .raw32("ENVTYPE", 2)
                     .w("[/ENVIRON]")
                     .w("[ENVIRON]")
                     .raw32("ENVTYPE", 3)
                     .raw32("SENSORTEMPERATURE", 40)
                     .w("[/ENVIRON]")
                     .str()),
       [](const TopoDevice& d, const SmSubnet*) {
         ASSERT_EQ(3u, d.box_environment.size());
         EXPECT_EQ(2u, d.box_environment[0].env_id);
         EXPECT_EQ(ENV_TYPE_FAN, d.box_environment[1].env_type);
         EXPECT_EQ(40u, d.box_environment[2].sensor_temperature);
       }},
  };
  for (const Case& c : cases) {
    q.topo_devices.clear();
    q.sm_subnets.clear();
    q.dev_list.at(kStandby).setLocationCode("");
    ASSERT_EQ(0, merge(kStandby, c.payload)) << c.what << "\n" << dumpExploreReply(c.payload);
    auto box = q.topo_devices.find("U1");
    ASSERT_NE(q.topo_devices.end(), box) << c.what << "\n" << dumpTopology(q);
    const SmSubnet* s = q.sm_subnets.empty() ? nullptr : &q.sm_subnets.begin()->second;
    SCOPED_TRACE(c.what);
    c.check(box->second, s);
  }
}

TEST_F(ExploreMergeTest, GoldenRepliesIntoAnEmptyTopology) {
  struct Case {
    const char* golden;
    int dev;
    std::string payload;
  } cases[] = {{"merge_standby.txt", kStandby, standbyReply()},
               {"merge_master.txt", kMaster, masterReply()},
               {"merge_cec.txt", kCec, cecReply()}};
  for (const Case& c : cases) {
    q.topo_devices.clear();
    q.sm_subnets.clear();
    q.logical_physical.clear();
    ASSERT_EQ(0, merge(c.dev, c.payload)) << c.golden << "\n" << dumpExploreReply(c.payload);
    expectDump(c.golden);
    EXPECT_EQ("", brokenInvariants(q)) << c.golden;
  }
}

TEST_F(ExploreMergeTest, ReplaySequenceIntoAFilledTopology) {
  ASSERT_EQ(0, merge(kStandby, standbyReply()));
  ASSERT_EQ(0, merge(kMaster, masterReply()));
  EXPECT_EQ("", brokenInvariants(q));
  ASSERT_EQ(0, merge(kCec, cecReply()));
  EXPECT_EQ("", brokenInvariants(q));
  const uint16_t standby_ela = q.topo_devices.at("U7391.123.S1").ela_frame;
  ASSERT_EQ(0, merge(kStandby, standbyReply()));
  // The standby's ELA frame and its software history stay with it.
  EXPECT_EQ(standby_ela, q.topo_devices.at("U7391.123.S1").ela_frame);
  expectDump("merge_replay.txt");
  // Each box got its own ELA frame above the CEC's own frame 2.
  std::set<uint16_t> elas;
  for (const auto& b : q.topo_devices) elas.insert(b.second.ela_frame);
  EXPECT_EQ(3u, elas.size());
}

TEST_F(ExploreMergeTest, EveryCutOfTheGoldenRepliesMergesSafely) {
  struct Case {
    int dev;
    std::string payload;
  } cases[] = {{kStandby, standbyReply()}, {kMaster, masterReply()}, {kCec, cecReply()}};
  for (const Case& c : cases) {
    for (size_t len = 0; len <= c.payload.size(); ++len) {
      // A copy of exactly this length, so the sanitizer sees any read
      // past it.
      const std::string cut(c.payload.data(), len);
      int rc = merge(c.dev, cut);
      ASSERT_TRUE(rc == 0 || rc == 1) << len;
      ASSERT_EQ("", brokenInvariants(q)) << "cut at " << len;
      q.parseExploreMasterPayload(kMaster, cut);
    }
  }
}

TEST_F(ExploreMergeTest, ExploreStateTable) {
  // {state} x {other explores pending or not}: the result, the device's
  // explore bookkeeping, whether the box's earlier nodes survive.
  struct Case {
    int64_t state;  // -1: no EXPSTATE
    int rc;
    NmDevice::eExploreProcess not_pending;  // the device's state after, when none is pending
    bool nodes_kept;                        // the stored box keeps its nodes when dropped
  } cases[] = {{0, 0, NmDevice::EXPLORED_EMPTY, false},    {1, 0, NmDevice::EXPLORED_IGNORE, false},
               {2, 1, NmDevice::EXPLORED_EMPTY, true},     {3, 0, NmDevice::EXPLORED, false},
               {4, 1, NmDevice::EXPLORING, true},          {5, 1, NmDevice::EXPLORING, true},
               {0xFFFFFFFF, 1, NmDevice::EXPLORING, true}, {-1, 1, NmDevice::EXPLORED_EMPTY, true}};
  const std::string body = PayloadBuilder()
                               .text("BOXLOCCODE", "U1")
                               .text("BOXTYPE", "SW")
                               .w("[NODE]")
                               .text("LOCCODE", "U1-P1-C1")
                               .raw32("TYPE", 2)
                               .w("[/NODE]")
                               .str();
  for (const Case& c : cases) {
    for (bool pending : {false, true}) {
      SCOPED_TRACE(std::to_string(c.state) + (pending ? " pending" : " alone"));
      q.topo_devices.clear();
      // A stored box with a node and a port that the reply does not name.
      TopoDevice stored;
      stored.box_loc_code = "U1";
      NodeTopo old_node = node(PSW, "", "U1-P1-C9");
      old_node.ports[1] = port(1, "G9", "U1-P1-C9-T1");
      stored.box_nodes["U1-P1-C9_"] = old_node;
      q.topo_devices["U1"] = stored;
      NmDevice& d = q.dev_list.at(kStandby);
      d.setLocationCode("U1");
      d.exploring();
      if (pending) d.exploring();
      const std::string payload =
          c.state < 0 ? body : body + expState(static_cast<uint32_t>(c.state));
      const int before = d.getPendingExplores();
      EXPECT_EQ(c.rc, q.parseExplorePayload(kStandby, payload));
      EXPECT_EQ(before - 1, d.getPendingExplores());
      // PARTIAL and a missing state ask for a new explore even while
      // another is outstanding; the others only when none is.
      NmDevice::eExploreProcess want = c.not_pending;
      if (pending && c.state != 2 && c.state != -1) want = NmDevice::EXPLORING;
      EXPECT_EQ(want, d.getExploreState());
      const TopoDevice& box = q.topo_devices.at("U1");
      // One node either way: the stored one, or the reply's in its place.
      EXPECT_EQ(1u, box.box_nodes.size()) << dumpTopology(q);
      EXPECT_EQ(c.nodes_kept ? 1u : 0u, box.box_nodes.count("U1-P1-C9_")) << dumpTopology(q);
      EXPECT_EQ(c.nodes_kept ? 0u : 1u, box.box_nodes.count("U1-P1-C1_")) << dumpTopology(q);
      while (d.getPendingExplores() > 0) d.decrementPending();
    }
  }
}

TEST_F(ExploreMergeTest, NoExploreEmptiesTheDevicesBoxWhereItStands) {
  // The device's box as stored, then a NO_EXP reply naming another code
  // after its state: the stored box keeps its record without nodes, the
  // reply is merged under its own code.
  ASSERT_EQ(0, merge(kStandby, standbyReply()));
  ASSERT_FALSE(q.topo_devices.at("U7391.123.S1").box_nodes.empty());
  const std::string reply =
      expState(0) + " " + PayloadBuilder().text("BOXLOCCODE", "U8").text("BOXTYPE", "SW").str();
  ASSERT_EQ(0, merge(kStandby, reply));
  EXPECT_TRUE(q.topo_devices.at("U7391.123.S1").box_nodes.empty());
  EXPECT_EQ("sw-a", q.topo_devices.at("U7391.123.S1").box_name.substr(1, 4));
  EXPECT_EQ(1u, q.topo_devices.count("U8"));
  EXPECT_EQ(NmDevice::EXPLORED_EMPTY, q.dev_list.at(kStandby).getExploreState());
}

TEST_F(ExploreMergeTest, LookAlikeFrusKeepTheirOwnPostHistory) {
  // Two supplies with one FRU number and no FRU type, as a switch sends
  // them: the second fails.
  auto reply = [](uint32_t post1, uint32_t post2) {
    PayloadBuilder b;
    b.text("BOXLOCCODE", "U1").text("BOXTYPE", "SW");
    b.w("[FRU]")
        .text("FRULOCCODE", "U1-P1-E1")
        .text("FRUNUM", "PS-1")
        .raw32("POSTSTATUS", post1)
        .w("[/FRU]");
    b.w("[FRU]")
        .text("FRULOCCODE", "U1-P1-E2")
        .text("FRUNUM", "PS-1")
        .raw32("POSTSTATUS", post2)
        .w("[/FRU]");
    return b.str() + expState(3);
  };
  ASSERT_EQ(0, merge(kStandby, reply(1, 1)));
  ASSERT_EQ(0, merge(kStandby, reply(1, 2)));
  const auto& frus = q.topo_devices.at("U1").box_frus;
  EXPECT_EQ(ENV_POST_STATUS_PASSED, frus.at("U1-P1-E1").last_post_status);
  EXPECT_EQ(ENV_POST_STATUS_PASSED, frus.at("U1-P1-E2").last_post_status);
  EXPECT_EQ(ENV_POST_STATUS_FAILED, frus.at("U1-P1-E2").post_status);
  ASSERT_EQ(0, merge(kStandby, reply(1, 2)));
  EXPECT_EQ(ENV_POST_STATUS_FAILED, frus.at("U1-P1-E2").last_post_status);
  EXPECT_EQ(ENV_POST_STATUS_PASSED, frus.at("U1-P1-E1").last_post_status);
  // Another part at the same place has no history.
  std::string other = reply(1, 2);
  other.replace(other.find("PS-1", other.find("U1-P1-E2")), 4, "PS-9");
  ASSERT_EQ(0, merge(kStandby, other));
  EXPECT_EQ(ENV_POST_STATUS_UNKNOWN, frus.at("U1-P1-E2").last_post_status);
}

TEST_F(ExploreMergeTest, CarriedOverFieldsAndReKeying) {
  // First without a location code: the CEC is kept under its MTMS.
  const std::string v1 = PayloadBuilder()
                             .quoted("BOXNAME", "c")
                             .text("BOXTYPE", "CEC")
                             .w("[SWVERSION]")
                             .text("CURVER", "v1")
                             .w("[/SWVERSION]")
                             .str() +
                         expState(3);
  ASSERT_EQ(0, merge(kCec, v1));
  ASSERT_EQ(1u, q.topo_devices.count(kCecKey));
  q.topo_devices.at(kCecKey).smm_node_guid = "00:AA";
  EXPECT_EQ(kCecKey, q.dev_list.at(kCec).getLocationCode());
  EXPECT_EQ("-", q.topo_devices.at(kCecKey).box_sw_pre_version);
  // Then with its own code: moved, the master GUID carried, a fresh frame.
  q.dev_list.at(kCec).setLocationCode("");
  const std::string v2 = PayloadBuilder()
                             .text("BOXLOCCODE", "U9.9")
                             .text("BOXTYPE", "CEC")
                             .w("[SWVERSION]")
                             .text("CURVER", "v2")
                             .w("[/SWVERSION]")
                             .str() +
                         expState(3);
  ASSERT_EQ(0, merge(kCec, v2));
  EXPECT_EQ(0u, q.topo_devices.count(kCecKey));
  const TopoDevice& b = q.topo_devices.at("U9.9");
  EXPECT_EQ("00:AA", b.smm_node_guid);
  EXPECT_EQ(1, b.ela_frame);
  // A new current version moves the old one to previous; the same keeps it.
  std::string v3 = v2;
  v3.replace(v3.find("v2"), 2, "v3");
  ASSERT_EQ(0, merge(kCec, v3));
  EXPECT_EQ("v2", q.topo_devices.at("U9.9").box_sw_pre_version);
  ASSERT_EQ(0, merge(kCec, v3));
  EXPECT_EQ("v2", q.topo_devices.at("U9.9").box_sw_pre_version);
  EXPECT_EQ(1, q.topo_devices.at("U9.9").ela_frame);
  // None of location code, MTMS and name: dropped.
  q.dev_list.at(kStandby).setLocationCode("");
  EXPECT_EQ(1, merge(kStandby, std::string("BOXTYPE SW ") + expState(3)));
  // An unknown device: dropped, nothing changed.
  const std::string before = dumpTopology(q);
  EXPECT_EQ(1, q.parseExplorePayload(99999, v3));
  EXPECT_EQ(before, dumpTopology(q));
}

TEST_F(ExploreMergeTest, TwoMastersOfOnePrefixAndTheMasterExplore) {
  ASSERT_EQ(0, merge(kMaster, masterReply()));
  ASSERT_EQ(1u, q.sm_subnets.count("UQSX7008.S1"));
  // A second master of the same prefix takes the subnet's place.
  std::string second = masterReply();
  for (size_t p = second.find("UQSX7008.S1"); p != std::string::npos;
       p = second.find("UQSX7008.S1", p + 1)) {
    second.replace(p, 11, "UQSX7008.S2");
  }
  ASSERT_EQ(0, merge(kStandby, second));
  ASSERT_EQ(1u, q.sm_subnets.size());
  EXPECT_EQ(1u, q.sm_subnets.count("UQSX7008.S2"));
  // A switch naming that master asks for its explore-master; a CEC never.
  const std::string named = PayloadBuilder()
                                .text("BOXLOCCODE", "U5")
                                .text("BOXTYPE", "SW")
                                .w("[BOXSM]")
                                .text("SMMGUID", "00:02:C9:00:00:00:01:01")
                                .w("[/BOXSM]")
                                .str() +
                            expState(3);
  q.dev_list.emplace(10020, device(10020, DEV_IB_SW, "", "127.0.0.20"));
  ASSERT_EQ(0, merge(10020, named));
  EXPECT_EQ("FE:80:00:00:00:00:00:00", q.topo_devices.at("U5").smm_prefix);
  EXPECT_NE(std::string::npos,
            traceText().find("start exploreMaster on SMM: loc-code=UQSX7008.S2"));
  std::string cec = named;
  cec.replace(cec.find("BOXTYPE SW"), 10, "BOXTYPE CEC");
  cec.replace(cec.find("U5"), 2, "U6");
  q.dev_list.emplace(10021, device(10021, DEV_CEC_FSP, "", "127.0.0.21"));
  const size_t marks = [&] {
    size_t n = 0;
    const std::string t = traceText();
    for (size_t p = t.find("start exploreMaster"); p != std::string::npos;
         p = t.find("start exploreMaster", p + 1)) {
      ++n;
    }
    return n;
  }();
  ASSERT_EQ(0, merge(10021, cec));
  size_t after = 0;
  const std::string t = traceText();
  for (size_t p = t.find("start exploreMaster"); p != std::string::npos;
       p = t.find("start exploreMaster", p + 1)) {
    ++after;
  }
  EXPECT_EQ(marks, after);
}

TEST_F(ExploreMergeTest, ExploreMasterReplies) {
  ASSERT_EQ(0, merge(kStandby, standbyReply()));
  ASSERT_EQ(0, merge(kMaster, masterReply()));
  const std::string filled = dumpTopology(q);
  const std::string tables = goldenSwitchReply("master_qsx7008.txt");
  const std::string sm_part = tables.substr(tables.find("[SMNODE]"));
  // BUSY carries no tables and changes nothing; PARTIAL marks the switch;
  // other states are dropped; a device not in the list is ignored.
  struct Case {
    uint32_t state;
    int rc;
    NmDevice::eExploreProcess after;
  } cases[] = {{4, 0, NmDevice::EXPLORING},
               {2, 1, NmDevice::EXPLORED_EMPTY},
               {0, 1, NmDevice::EXPLORING},
               {1, 1, NmDevice::EXPLORING},
               {0xFFFFFFFF, 1, NmDevice::EXPLORING}};
  for (const Case& c : cases) {
    q.dev_list.at(kMaster).exploring();
    EXPECT_EQ(c.rc, q.parseExploreMasterPayload(kMaster, expState(c.state))) << c.state;
    EXPECT_EQ(filled, dumpTopology(q)) << c.state;
    EXPECT_EQ(c.after, q.dev_list.at(kMaster).getExploreState()) << c.state;
    EXPECT_EQ(0, q.dev_list.at(kMaster).getPendingExplores()) << c.state;
  }
  EXPECT_EQ(0, q.parseExploreMasterPayload(99999, sm_part + expState(3)));
  // A COMPLETE reply without the second HCA's port: that port of the
  // tables goes; the same tables again change nothing.
  q.dev_list.at(kMaster).exploring();
  EXPECT_EQ(0, q.parseExploreMasterPayload(kMaster, sm_part + expState(3)));
  EXPECT_EQ(filled, dumpTopology(q));
  std::string fewer = sm_part;
  size_t b = fewer.find("[SMPORT] NODEGUID 00:02:55:00:00:00:0B:01");
  ASSERT_NE(std::string::npos, b);
  fewer.erase(b, fewer.find("[/SMPORT]", b) + 10 - b);
  q.dev_list.at(kMaster).exploring();
  EXPECT_EQ(0, q.parseExploreMasterPayload(kMaster, fewer + expState(3)));
  const auto& nodes = q.sm_subnets.at("UQSX7008.S1").sm_nodes;
  EXPECT_EQ(0u, nodes.at("00:02:55:00:00:00:0B:01").ports.size());
  EXPECT_EQ(1u, nodes.at("00:02:55:00:00:00:0A:01").ports.size());
}

}  // namespace
}  // namespace topo_fixture
