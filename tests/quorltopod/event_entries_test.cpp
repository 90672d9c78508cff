// Serviceable-event entries: the location an event's tags give, the primary
// block cut down to its limit, the CECs that control no power, and callout
// rules that the wider callout table leaves out.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "DaemonFixture.h"
#include "EventLogRecord.h"
#include "EventPayload.h"

namespace {

using namespace topo_fixture;
using namespace event_payload;

const char* const kTable = "/opt/qwt/data/quorl/ElaTopoEvents";
const char* const kRecords = "/var/qwt/log/ErrLog.records";

// A table row with the callout keywords `re` and end-point keywords `ep`.
std::string row(const std::string& id, const std::string& re, const std::string& ep,
                const std::string& call_home = "CH") {
  return id + " f1 f2 f3 n sn f6 f7 f8 f9 f10 " + call_home + " CN " + re + " " + ep +
         " TRUE TRUE TRUE FALSE\n";
}

std::string block(const std::string& ep, const std::string& pc, const std::string& enc,
                  const std::string& ch, const std::string& sep) {
  return "refcodeExt_endptDevs=" + ep + sep + "powerControllingMTMS=" + pc + sep +
         "enclosureMTMS=" + enc + sep + "EEDlocation=" + sep + "callHome=" + ch +
         "\ncustomerNotify=CN";
}

std::string expected(uint8_t log_type, uint16_t error_id, const std::string& ref,
                     const std::string& primary) {
  const std::string name = "sn";
  return EventLogRecord("IBSwtErrLog")
      .num("logType", log_type)
      .hex("errorId", error_id)
      .num("logOption", 256)
      .bytes("refCodeExt", ref.data(), ref.size())
      .bytes("eventName", name.data(), name.size())
      .bytes("primaryDataBlks", primary.data(), primary.size())
      .bytes("secondaryDataBlks", "", 0)
      .line();
}

class EventEntries : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    build(q);
    q.topo_devices.at("U1.1").box_model = "120";
  }
};

TEST_F(EventEntries, TheTagsOfATrapNameItsPort) {
  root.writeFile(kTable, row("0xCB000041", "SWITCH_PORT", "NA_EP"));
  const std::string id = i("EVENTID", 0xCB000041u);
  struct Case {
    const char* what;
    std::string payload;
    std::string code;
  } cases[] = {
      {"card and port", id + i("CARDNUM", 3) + h("INDEX", 5), "U1.1-P1-C3-T5"},
      {"sensor slot and port", id + i("SENSORSLOTID", 3) + h("INDEX", 5), "U1.1-P1-C3-T5"},
      {"node and port", id + t("LOCCODE", "-T4") + t("NODEGUID", kPswGuid), "U1.1-P1-C1-T4"},
      {"node and index", id + t("NODEGUID", kPswGuid) + h("INDEX", 6), "U1.1-P1-C1-T6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(root.path(kRecords).c_str());
    q.logAsyncEvent(10001, c.payload);
    const std::string r = root.readFile(kRecords);
    EXPECT_NE(std::string::npos, r.find("," + c.code + ",")) << r;
  }
}

TEST_F(EventEntries, APrimaryBlockOverItsLimitLosesEndPointGroupsFromTheEnd) {
  // A CEC's long location code goes into the block twice and into its first
  // end-point group; the other two groups are short.
  const std::string ep = "THIS_PORT CEC_NEIGHBORS SWITCH_CHASSIS";
  auto groupsOf = [&](const std::string& code) {
    const std::string all = q.buildFruList(code, ep);
    const std::string two = all.substr(0, all.rfind("),(") + 1);
    return std::vector<std::string>{all, two, two.substr(0, two.rfind("),(") + 1)};
  };
  // The padding after which two groups fit, and the one after which only
  // the first does.
  std::string fits_two, fits_one;
  for (size_t n = 0; n < 1300 && fits_one.empty(); ++n) {
    const std::string code = "U2.2-P1-C3-T5" + std::string(n, 'x');
    const std::vector<std::string> g = groupsOf(code);
    ASSERT_EQ((std::vector<std::string>{code, "U1.1-P1-C1-T2", "U2.2"}), calloutCodes(g[0]));
    const bool over = block(g[0], code, code, "CH", "\n").size() >= 1280;
    const bool two_fit = block(g[1], code, code, "CH", ",\n").size() < 1280;
    const bool one_fits = block(g[2], code, code, "CH", ",\n").size() < 1280;
    if (fits_two.empty() && over && two_fit) fits_two = code;
    if (over && !two_fit && one_fits) fits_one = code;
  }
  ASSERT_FALSE(fits_two.empty());
  ASSERT_FALSE(fits_one.empty());
  root.writeFile(kTable, row("0xCB000042", "NA_RE", "\"" + ep + "\""));
  for (const std::string& code : {fits_two, fits_one}) {
    ::unlink(root.path(kRecords).c_str());
    q.logAsyncEvent(-1, Quorltopod::eventText(0xCB000042u, code, 6));
    const std::vector<std::string> g = groupsOf(code);
    const std::string& kept = code == fits_two ? g[1] : g[2];
    EXPECT_EQ(expected(0x00, 0x0042, "", block(kept, code, code, "CH", ",\n")) + "\n",
              root.readFile(kRecords))
        << code.size();
  }
}

TEST_F(EventEntries, CecsOfTheFrameTypesNameNoPowerController) {
  root.writeFile(kTable, row("0xCB000044", "NA_RE", "NA_EP"));
  struct Case {
    std::string box, pc;
  } cases[] = {{"6102-AB.1", ""}, {"6103-AB.1", ""}, {"6104-AB.1", "6104-AB.1-P1-C1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    TopoDevice cec;
    cec.box_loc_code = c.box;
    cec.box_type = "CEC";
    q.topo_devices[c.box] = cec;
    ::unlink(root.path(kRecords).c_str());
    const std::string code = c.box + "-P1-C1";
    q.logAsyncEvent(-1, Quorltopod::eventText(0xCB000044u, code, 6));
    EXPECT_EQ(expected(0x00, 0x0044, "", block("", c.pc, code, "CH", "\n")) + "\n",
              root.readFile(kRecords));
  }
}

TEST_F(EventEntries, CalloutRules) {
  using V = std::vector<std::string>;
  struct Case {
    std::string model, code, keys;
    V out;
  } cases[] = {
      {"120", "U1.1-P1-C3-T5", "SWITCH_BATTERY", {"U1.1-P1-C3-E1"}},
      // On a card without a port: the working code's battery, whatever an
      // earlier rule made of the working code.
      {"120", "U1.1-P1-C3", "SWITCH_BATTERY", {"U1.1-P1-C3-E1"}},
      {"120", "U1.1-P1-C3", "SWITCH_PLANAR SWITCH_BATTERY", {"U1.1-P1", "U1.1-P1-E1"}},
      {"120", "U1.1", "SVC_NETWORK", {"U1.1-P1-T2"}},
      {"700", "U1.1", "SVC_NETWORK", {"U1.1-P1-T2"}},
      // A card code stands for its physical HCAs' ports.
      {"120", "U2.2-P1-C3", "ADAPTER_NEIGHBORS", {"U1.1-P1-C1-T2"}},
  };
  for (const Case& c : cases) {
    q.topo_devices.at("U1.1").box_model = c.model;
    EXPECT_EQ(c.out, calloutCodes(q.buildFruList(c.code, c.keys))) << c.code << " " << c.keys;
  }
  // A card keyword on a supply or a fan names that kind of FRU.
  EXPECT_EQ(q.buildFruLocationID("U1.1-P1-E2", "SWITCH_POWER"),
            q.buildFruLocationID("U1.1-P1-E2", "FRU_CARD"));
  EXPECT_EQ(q.buildFruLocationID("U1.1-P1-A1", "SWITCH_FAN"),
            q.buildFruLocationID("U1.1-P1-A1", "FRU_CARD"));
  EXPECT_NE(q.buildFruLocationID("U1.1-P1-E2", "SWITCH_CARD"),
            q.buildFruLocationID("U1.1-P1-E2", "FRU_CARD"));
}

// A CEC is stored under its MTMS, not under the text before "-P" of its
// ports' codes: the neighbour rules find its box as every other look-up of
// a port does, and a serviceable event on one of its ports calls out the
// neighbours. Switch ports are found as before.
TEST_F(EventEntries, NeighbourRulesOfACecPortFindTheCecStoredUnderItsMtms) {
  const std::string card = "U78A9.001.WZS0001-P1-C10";
  TopoDevice cec;
  cec.box_loc_code = kCecMtms;
  cec.box_type = "CEC";
  NodeTopo hca = node(PHCA, "0002c9030000ff00", card);
  PortTopo t1 = port(1, hca.node_guid, card + "-T1");
  t1.nbr_location_code = "U1.1-P1-C1-T3";
  PortTopo t2 = port(2, hca.node_guid, card + "-T2");
  t2.prev_nbr_location_code = "U1.1-P1-C1-T2";
  hca.ports = {{1, t1}, {2, t2}};
  addNode(cec, hca);
  q.topo_devices[kCecMtms] = cec;

  using V = std::vector<std::string>;
  struct Case {
    std::string code, keys;
    V out;
  } cases[] = {
      {card + "-T1", "THIS_PORT OTHER_PORT", {card + "-T1", "U1.1-P1-C1-T3"}},
      {card + "-T2", "OTHER_SIDE", {"U1.1-P1-C1-T2"}},
      {card + "-T2", "CEC_NEIGHBORS", {"U1.1-P1-C1-T3", "U1.1-P1-C1-T2"}},
      {card + "-T1", "ADAPTER_NEIGHBORS", {"U1.1-P1-C1-T3", "U1.1-P1-C1-T2"}},
      {card, "ADAPTER_NEIGHBORS", {"U1.1-P1-C1-T3", "U1.1-P1-C1-T2"}},
      // A switch port, and a CEC stored under the text before "-P".
      {"U1.1-P1-C1-T1", "OTHER_PORT", {"U2.2-P1-C3-T1"}},
      {"U2.2-P1-C3-T2", "OTHER_PORT CEC_NEIGHBORS", {"U1.1-P1-C1-T2"}},
  };
  // One event per case, whose row asks for the case's end-point rules.
  std::string table;
  uint32_t id = 0xCB000050u;
  for (const Case& c : cases) {
    table += row(Quorltopod::elaEventIdText(++id), "NA_RE", "\"" + c.keys + "\"");
  }
  root.writeFile(kTable, table);
  id = 0xCB000050u;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code + " " + c.keys);
    const std::string list = q.buildFruList(c.code, c.keys);
    EXPECT_EQ(c.out, calloutCodes(list));
    // The same list in the event's record.
    ++id;
    ::unlink(root.path(kRecords).c_str());
    q.logAsyncEvent(-1, Quorltopod::eventText(id, c.code, 6));
    EXPECT_NE(std::string::npos, root.readFile(kRecords).find("refcodeExt_endptDevs=" + list))
        << root.readFile(kRecords);
  }
}

// The test support's reader of callout lists: a malformed list fails the
// test that reads it instead of hanging it.
TEST(CalloutCodes, AMalformedListEndsWithAFailure) {
  const char* const malformed[] = {
      "1,2(x",                       // a group without commas after a comma
      "(id,U1.1",                    // no second comma, no close
      "(id)",                        // no commas in the group
      "(id,U1.1)",                   // one comma in the group
      "(id,U1.1,vpd),(id,U2.2",      // the last group unclosed
      "(id,U1.1,NA),(x)(id,U2,NA)",  // a bad group between good ones
  };
  for (const char* list : malformed) {
    SCOPED_TRACE(list);
    EXPECT_NONFATAL_FAILURE(calloutCodes(list), "malformed callout group");
  }
  EXPECT_EQ((std::vector<std::string>{"U1.1-P1", "U2.2"}),
            calloutCodes("(3,U1.1-P1,a,b,c),(7,U2.2,NA)"));
}

TEST_F(EventEntries, ANewBoxGetsAnElaFrameAboveEveryFrame) {
  struct Case {
    std::vector<std::pair<int, int>> frames;  // box frame, ELA frame
    int next;
  } cases[] = {{{{0, 1}, {5, 6}, {2, 7}}, 8}, {{{9, 1}, {0, 3}}, 10}, {{}, 1}};
  for (const Case& c : cases) {
    q.topo_devices.clear();
    int n = 0;
    for (const auto& f : c.frames) {
      TopoDevice b;
      b.box_loc_code = "U" + std::to_string(++n);
      b.box_frame = static_cast<uint16_t>(f.first);
      b.ela_frame = static_cast<uint16_t>(f.second);
      q.topo_devices[b.box_loc_code] = b;
    }
    EXPECT_EQ(c.next, q.assignElaFrame()) << c.next;
  }
}

}  // namespace
