// The service-processor daemon's explore chain, device events and single
// requests end to end: the real quorlfspd and quorld against the
// hardware-server simulator, a test client in the topology daemon's place.
// Replies are compared through their readable dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ExploreReplyDump.h"
#include "HwsSimulator.h"
#include "NmTestClient.h"
#include "QuorldProcess.h"
#include "TestRoot.h"
#include "fspd_fixture.h"

namespace quorl {
namespace test {
namespace {

std::string cecDump(const std::string& payload);

// A functional CEC (summary 0, power 1, run 0x0F) and a connected port of a
// functional HCA have event ids; the first rows of each table match nothing.
const char* const CEC_EVENTS =
    "<?xml version=\"1.0\"?>\n<!-- summary power run text event -->\n"
    "7 x x \"none\" 0xCB000001\n"
    "7 1 x \"none\" 0xCB000002\n"
    "0 1 f \"Functional\" 0xCB000104\n"
    "<!-- HCA state table\n"
    "9 \"none\" x \"none\" 0xCB000009\n"
    "1 \"Functional\" 2 \"Connected\" 0xCB000201\n";

class FspdExplore : public FspdSystem {
 protected:
  void TearDown() override {
    if (!HasFailure() || !root_) return;
    std::string t = root_->readFile("/var/qwt/quorl/NmTrace.Fspd");
    std::cerr << "--- end of quorlfspd's trace:\n"
              << (t.size() > 8000 ? t.substr(t.size() - 8000) : t) << "\n";
  }

  // `extra`: generator sizes, e.g. "hcas_per_cec=2"; `fabric`: a
  // description file to serve instead.
  void startSystem(int cecs, const std::string& extra, const std::string& fabric = "") {
    root_->writeFile("/opt/qwt/data/quorl/ElaCecEvents", CEC_EVENTS);
    HwsSimulator::Options options;
    options.switches = 1;
    options.cecs = cecs;
    options.generate_extra = extra;
    options.fabric = fabric;
    startFspd(options);
    if (HasFatalFailure()) return;
    // The CECs as quorld lists them, once quorlfspd serves them all.
    ASSERT_TRUE(waitFor(
        [&] {
          auto m = topo_->waitFor(
              [](const TestNmMsg& x) { return x.sub_command == nm::UPDATE_DEV_MAP; }, 300);
          TestDeviceList list;
          if (m && decodeDeviceList(m->payload, list)) {
            cecs_.clear();
            for (const TestDevice& d : list.devices) {
              if (d.type == nm::DEV_CEC_FSP && d.on_off != 0) cecs_[d.device_id] = d.vport_ipaddr;
            }
          }
          return static_cast<int>(cecs_.size()) == cecs &&
                 fspdTrace().find("hws_devs size = " + std::to_string(cecs)) != std::string::npos;
        },
        15000));
  }

  std::string control(const std::string& cmd) {
    std::string r = hws_->control(cmd);
    EXPECT_EQ(r.rfind("OK", 0), 0u) << cmd << ": " << r;
    return r;
  }
  static std::string hex(int v) {
    char b[16];
    snprintf(b, sizeof b, "0x%x", static_cast<unsigned>(v));
    return b;
  }

  int32_t send(int32_t scmd, int dev_id, const std::string& payload = "") {
    TestNmMsg m = makeMsg(nm::APPL_QUERY, scmd, topo_->nextSequence(nm::QUORL_TOPO),
                          topo_->clientId(), dev_id);
    m.payload = payload;
    EXPECT_TRUE(topo_->send(m));
    return m.sequence;
  }
  std::optional<TestNmMsg> answerTo(int32_t seq, int timeout_ms = 15000) {
    return topo_->waitFor([&](const TestNmMsg& x) { return x.sequence == seq; }, timeout_ms);
  }
  // The explore's reply payload, dumped; "" when none came.
  std::string explore(int dev_id) {
    int32_t seq = send(nm::EXPLORE, dev_id);
    auto a = answerTo(seq);
    if (!a) return "";
    EXPECT_EQ(a->command, nm::DEV_REPLY);
    return cecDump(a->payload);
  }
  // The simulator's request lines of one explore.
  std::vector<std::string> requestsOf(int32_t seq, int dev_id) {
    std::vector<std::string> out;
    const std::string key = "seq=" + std::to_string(seq) + " dev=" + std::to_string(dev_id) + " ";
    for (const std::string& l : hws_->requestLog()) {
      if (l.find(key) != std::string::npos) out.push_back(l);
    }
    return out;
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }

  std::map<int, int> cecs_;
};

std::string cecDump(const std::string& payload) {
  ExploreReplyDumpOptions o;
  o.blank_runs = true;
  o.quoted_boxname = true;
  return dumpExploreReply(payload, o);
}

// The words of a dump at the top level and the section tags, in order:
// "EXPSTATE (3)" etc. for integers, the tags as they stand.
std::vector<std::string> outline(const std::string& dump) {
  std::vector<std::string> out;
  std::regex item(R"(^(\s*)(\S+)(.*)$)");
  size_t pos = 0;
  while (pos < dump.size()) {
    size_t end = dump.find('\n', pos);
    std::string line = dump.substr(pos, end - pos);
    pos = end == std::string::npos ? dump.size() : end + 1;
    std::smatch m;
    if (!std::regex_match(line, m, item)) continue;
    if (!m[1].str().empty()) continue;  // inside a section
    out.push_back(m[2].str());
  }
  return out;
}

TEST_F(FspdExplore, OneHcaCecInA24InchFrameGivesEverySectionAndFreesItsLock) {
  startSystem(1, "hcas_per_cec=1,lpars_per_cec=1");
  const int dev = cecs_.begin()->first;
  const std::string d = explore(dev);
  ASSERT_FALSE(d.empty());
  // Name, frame and cage, state, the HCA with its FRU, the box location,
  // the VPD, the hypervisor's node, the topology and the explore state, the
  // LPAR name after it: in the order the replies came.
  const std::vector<std::string> expected = {
      "BOXNAME", "BOXTYPE", "FRAME", "CAGE", "BOXSTATE", "NUMNODES", "[NODE]", "[/NODE]", "[FRU]",
      "[/FRU]", "BOXLOCCODE", "[FRU]", "[/FRU]", "[NODE]", "[/NODE]",
      // topology: the LHCA node, two physical-HCA nodes, two LHCA ports,
      // two LSW nodes and their ports
      "[NODE]", "[/NODE]", "[NODE]", "[/NODE]", "[NODE]", "[/NODE]", "[PORT]", "[/PORT]", "[PORT]",
      "[/PORT]", "[NODE]", "[/NODE]", "[NODE]", "[/NODE]"};
  std::vector<std::string> got = outline(d);
  ASSERT_GE(got.size(), expected.size()) << d;
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i << "\n" << d;
  EXPECT_NE(d.find("BOXNAME \"cec00001\" (quoted)"), std::string::npos) << d;
  EXPECT_NE(d.find("FRAME 01 00 (1)\nCAGE 05 00 (5)\nBOXSTATE 04 00 00 00 (4)"), std::string::npos)
      << d;
  EXPECT_NE(d.find("NUMNODES 01 00 (1)"), std::string::npos) << d;
  EXPECT_NE(d.find("  FRUNUM \"45W0001\"\n  FRUPN \"45P0001\"\n  FRUSN \"YL1000000001\""),
            std::string::npos)
      << d;
  EXPECT_NE(d.find("  NUMLHCAS 01 00 (1)"), std::string::npos) << d;
  EXPECT_NE(d.find("  LOCCODE \"U9125.F2A.0200001-P1-C1-T1\"\n  INDEX 01 00 (1)"),
            std::string::npos)
      << d;
  EXPECT_NE(d.find("  LOCCODE \"U9125.F2A.0200001-P1-C1-T2\"\n  INDEX 02 00 (2)"),
            std::string::npos)
      << d;
  EXPECT_EQ(count(d, "EXPSTATE"), 1) << d;
  // The explore state comes with the last topology packet; the LPAR name
  // follows it.
  const size_t exp_at = d.find("EXPSTATE 03 00 00 00 (3)");
  const size_t lpar_at = d.find("LHCALPAR \"lpar00001_1\"");
  ASSERT_NE(exp_at, std::string::npos) << d;
  ASSERT_NE(lpar_at, std::string::npos) << d;
  EXPECT_LT(exp_at, lpar_at) << d;
  EXPECT_NE(d.find("  NODEGUID \"00:02:55:00:00:00:00:10\"\n  TYPE 08 00 00 00 (8)\n[/NODE]"),
            std::string::npos)
      << d;
  // The lock is free: the next explore runs its whole chain too, and gives
  // the same reply.
  EXPECT_EQ(explore(dev), d);
}

TEST_F(FspdExplore, ReorderedRepliesGiveTheSameSections) {
  startSystem(1, "hcas_per_cec=1,lpars_per_cec=1");
  const int dev = cecs_.begin()->first;
  const std::string in_order = explore(dev);
  ASSERT_FALSE(in_order.empty());
  // The subscription's answer comes after the acknowledgement's, the name
  // after the frame and cage, the VPD after the hypervisor's HCA list.
  for (const char* op : {"0x103", "0x1104", "0xf0e"}) {
    control(std::string("fault hold count=1 op=") + op + " vport=" + hex(cecs_.begin()->second));
  }
  const std::string held = explore(dev);
  control("fault clear");
  ASSERT_FALSE(held.empty());
  EXPECT_NE(held, in_order) << "the replies were not reordered";
  auto sections = [](const std::string& d) {
    std::vector<std::string> out;
    for (size_t p = d.find('['); p != std::string::npos; p = d.find('[', p + 1)) {
      size_t e = d.find('\n', p);
      out.push_back(d.substr(p, e - p));
    }
    return out;
  };
  std::vector<std::string> a = sections(in_order), b = sections(held);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
  EXPECT_EQ(count(held, "EXPSTATE"), 1) << held;
  EXPECT_EQ(count(held, "LHCALPAR"), 1) << held;
}

TEST_F(FspdExplore, FailuresAndStatesEndTheChainEarly) {
  startSystem(2, "hcas_per_cec=1,lpars_per_cec=1");
  auto it = cecs_.begin();
  const int dev24 = it->first, vport24 = it->second;
  const int dev19 = std::next(it)->first, vport19 = std::next(it)->second;
  // HS_ERROR on the first request: PARTIAL at once, no HCA list asked.
  control("fault error count=1 op=0x103 vport=" + hex(vport24));
  int32_t seq = send(nm::EXPLORE, dev24);
  auto a = answerTo(seq);
  ASSERT_TRUE(a.has_value());
  std::string d = cecDump(a->payload);
  EXPECT_EQ(outline(d).front(), "EXPSTATE") << d;
  EXPECT_NE(d.find("EXPSTATE 02 00 00 00 (2)"), std::string::npos) << d;
  EXPECT_EQ(count(d, "EXPSTATE"), 1) << d;
  EXPECT_EQ(count(d, "BOXNAME"), 0) << d;
  for (const std::string& l : requestsOf(seq, dev24)) {
    EXPECT_EQ(l.find("op=0x8f0f"), std::string::npos) << l;
  }
  // A powered-off CEC in a 19-inch frame: COMPLETE after its state, no
  // frame, no HCA list.
  // (The state change comes with its notice; its device event goes first.)
  control("event cec-state " + hex(vport19) + " 0 0");
  ASSERT_TRUE(topo_->waitFor([](const TestNmMsg& x) { return x.command == nm::DEV_ASYNC; }, 15000));
  seq = send(nm::EXPLORE, dev19);
  a = answerTo(seq);
  ASSERT_TRUE(a.has_value());
  d = cecDump(a->payload);
  EXPECT_NE(d.find("BOXSTATE 00 00 00 00 (0)\nEXPSTATE 03 00 00 00 (3)"), std::string::npos) << d;
  EXPECT_EQ(count(d, "FRAME"), 0) << d;
  for (const std::string& l : requestsOf(seq, dev19)) {
    EXPECT_EQ(l.find("op=0x8f0f"), std::string::npos) << l;
  }
  // The subscription answered twice uses up the state's count: the reply
  // goes before the state, and says that it is partial.
  control("fault twice count=1 op=0x103 vport=" + hex(vport19));
  seq = send(nm::EXPLORE, dev19);
  a = answerTo(seq);
  ASSERT_TRUE(a.has_value());
  d = cecDump(a->payload);
  EXPECT_EQ(count(d, "BOXSTATE"), 0) << d;
  EXPECT_NE(d.find("EXPSTATE 02 00 00 00 (2)"), std::string::npos) << d;
  EXPECT_EQ(count(d, "EXPSTATE"), 1) << d;
}

TEST_F(FspdExplore, ACecWithoutHcasIsIgnored) {
  startSystem(1, "hcas_per_cec=0,lpars_per_cec=1");
  const std::string d = explore(cecs_.begin()->first);
  EXPECT_NE(d.find("BOXSTATE 04 00 00 00 (4)\nEXPSTATE 01 00 00 00 (1)"), std::string::npos) << d;
  EXPECT_EQ(count(d, "[NODE]"), 0) << d;
}

TEST_F(FspdExplore, ListsInSeveralPacketsGiveEveryHca) {
  startSystem(1, "hcas_per_cec=2,lpars_per_cec=2");
  control("set hca_records_per_packet 1");
  control("set topology_records_per_packet 1");
  const int dev = cecs_.begin()->first;
  int32_t seq = send(nm::EXPLORE, dev);
  auto a = answerTo(seq);
  ASSERT_TRUE(a.has_value());
  const std::string d = cecDump(a->payload);
  EXPECT_EQ(count(d, "NUMLHCAS"), 1) << d;
  EXPECT_EQ(count(d, "P1CONNSTATE"), 2) << d;
  EXPECT_EQ(count(d, "LHCALPAR"), 4) << d;
  EXPECT_EQ(count(d, "EXPSTATE"), 1) << d;
  int lpar_requests = 0, valmor_packets = 0;
  for (const std::string& l : requestsOf(seq, dev)) {
    if (l.find("op=0x0203") != std::string::npos) ++lpar_requests;
    if (l.find("op=0x0c03") != std::string::npos) ++valmor_packets;
  }
  EXPECT_EQ(lpar_requests, 4);
  EXPECT_EQ(valmor_packets, 2);
}

TEST_F(FspdExplore, ACardOfReversedPortsAndAnEmptySlot) {
  // Two HCAs, the second of the card type whose ports are reversed in
  // location codes, the first with an empty logical-HCA slot before its
  // logical HCAs.
  const std::string fabric = root_->dir() + "/fabric.json";
  const std::string gen = std::string(QUORL_SOURCE_DIR) + "/standins/fabric/gen_fabric.py";
  const std::string cmd =
      "python3 " + gen + " --switches 1 --cecs 1 --hcas-per-cec 2 --lpars-per-cec 2 -o " + fabric +
      " && python3 -c \"import json,sys; p=sys.argv[1]; d=json.load(open(p)); "
      "h=d['cecs'][0]['hcas']; h[1]['ccin']=0x5A17; h[0]['empty_lhca_slots']=1; "
      "json.dump(d,open(p,'w'))\" " +
      fabric;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  startSystem(1, "", fabric);
  control("set hca_records_per_packet 1");
  control("set topology_records_per_packet 1");
  const int dev = cecs_.begin()->first;
  const int32_t seq = send(nm::EXPLORE, dev);
  auto a = answerTo(seq);
  ASSERT_TRUE(a.has_value());
  const std::string d = cecDump(a->payload);
  EXPECT_NE(d.find("FRUCCIN 17 5A (23063)"), std::string::npos) << d;
  // Both HCAs, their logical HCAs' port 1 at "-T2" (one flag per CEC).
  for (const char* hca : {"-P1-C1", "-P1-C2"}) {
    SCOPED_TRACE(hca);
    EXPECT_NE(d.find(std::string(hca) + "-T2\"\n  INDEX 02 00 (2)\n  ID 01 00 (1)"),
              std::string::npos)
        << d;
    EXPECT_NE(d.find(std::string(hca) + "-T1\"\n  INDEX 01 00 (1)\n  ID 02 00 (2)"),
              std::string::npos)
        << d;
  }
  int lpar_requests = 0;
  for (const std::string& l : requestsOf(seq, dev)) {
    if (l.find("op=0x0203") != std::string::npos) ++lpar_requests;
  }
  EXPECT_EQ(lpar_requests, 4);  // none for the empty slot
  EXPECT_EQ(count(d, "LHCALPAR"), 4) << d;
  EXPECT_EQ(count(d, "EXPSTATE"), 1) << d;
}

TEST_F(FspdExplore, CecNoticesBecomeOneEventAfterTheHold) {
  // A twentieth of every wait: the hold takes 1.5 s, so the five notices,
  // sent one control line at a time, fall within it on a loaded machine too.
  time_scale_ = "0.05";
  startSystem(1, "hcas_per_cec=1,lpars_per_cec=1");
  const int vport = cecs_.begin()->second, dev = cecs_.begin()->first;
  struct Case {
    const char* name;
    bool acks_answered;
  };
  for (const Case& c : {Case{"acknowledged", true}, Case{"acknowledgements unanswered", false}}) {
    SCOPED_TRACE(c.name);
    if (!c.acks_answered) control("fault silence count=0 op=0x107");
    // Five notices within one hold collapse into one event.
    for (int i = 0; i < 5; ++i) control("event cec-state " + hex(vport) + " 1 15");
    auto ev = topo_->waitFor([](const TestNmMsg& x) { return x.command == nm::DEV_ASYNC; }, 15000);
    ASSERT_TRUE(ev.has_value());
    EXPECT_EQ(ev->source_id, dev);
    const std::string d = cecDump(ev->payload);
    EXPECT_EQ(d,
              "EVENTTYPE 09 00 00 00 (9)\n"
              "BOXSTATE 04 00 00 00 (4)\n"
              "EVENTID 04 01 00 CB (-889192188)\n");
    // No second event follows, not even after a second hold.
    EXPECT_FALSE(topo_->waitFor([](const TestNmMsg& x) { return x.command == nm::DEV_ASYNC; }, 4000)
                     .has_value());
    control("fault clear");
  }
}

// Refused acknowledgements, in the hold or after it: the event still waits
// for every answer it counted, so no section is missing.
TEST_F(FspdExplore, RefusedAcknowledgementsLeaveNoSectionOut) {
  // A twentieth of every wait: the hold takes 1.5 s and an event's time-out
  // 12 s, room for the delayed answers below.
  time_scale_ = "0.05";
  startSystem(1, "hcas_per_cec=1,lpars_per_cec=2");
  const int vport = cecs_.begin()->second, dev = cecs_.begin()->first;
  auto event = [&] {
    auto ev = topo_->waitFor([](const TestNmMsg& x) { return x.command == nm::DEV_ASYNC; }, 15000);
    EXPECT_TRUE(ev.has_value());
    if (ev) {
      EXPECT_EQ(ev->source_id, dev);
    }
    return ev ? cecDump(ev->payload) : std::string();
  };
  // The hypervisor's acknowledgement of an LPAR change naming two LPARs.
  for (const char* fault :
       {"fault failure count=1 op=0x3 code=5", "fault error count=1 op=0x3 code=1004"}) {
    SCOPED_TRACE(fault);
    control(fault);
    control("event lpar-change " + hex(vport) + " 1,2");
    const std::string d = event();
    EXPECT_EQ(count(d, "LHCALPAR"), 2) << d;
    EXPECT_EQ(count(d, "LPARID 01 00 (1)"), 1) << d;
    EXPECT_EQ(count(d, "LPARID 02 00 (2)"), 1) << d;
    control("fault clear");
  }
  // The service processor's acknowledgement of a CEC state change, refused
  // once the hold is over and before the state is answered.
  control("fixture 0x50 0x60 op=0x107 reply=0x62 05000000");
  control("fault delay count=0 op=0x107 code=3000");
  control("fault delay count=0 op=0x110c code=4000");
  control("event cec-state " + hex(vport) + " 1 15");
  EXPECT_EQ(event(),
            "EVENTTYPE 09 00 00 00 (9)\n"
            "BOXSTATE 04 00 00 00 (4)\n"
            "EVENTID 04 01 00 CB (-889192188)\n");
  control("fault clear");
  control("fixture clear");
}

TEST_F(FspdExplore, LparRenameAndTopologyChangeEvents) {
  startSystem(1, "hcas_per_cec=2,lpars_per_cec=1");
  const int vport = cecs_.begin()->second, dev = cecs_.begin()->first;
  // The explore tells the daemon the HCAs' DRC indexes; the topology
  // requests name them.
  const int32_t seq = send(nm::EXPLORE, dev);
  ASSERT_TRUE(answerTo(seq).has_value());
  std::vector<std::string> drcs;
  std::regex third(R"(third=(0x[0-9a-f]+) op=0x0c04)");
  for (const std::string& l : requestsOf(seq, dev)) {
    std::smatch m;
    if (std::regex_search(l, m, third)) drcs.push_back(m[1]);
  }
  ASSERT_EQ(drcs.size(), 2u);
  control("event lpar-name " + hex(vport) + " 1 renamed_lpar");
  auto ev = topo_->waitFor([](const TestNmMsg& x) { return x.command == nm::DEV_ASYNC; }, 15000);
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(cecDump(ev->payload),
            "[NODE]\n  LHCALPAR \"renamed_lpar\"\n  LPARID 01 00 (1)\n[/NODE]\n"
            "EVENTTYPE 0A 00 00 00 (10)\n");
  // A topology change of the second HCA: the refresh lists both HCAs, and
  // only the second one's node carries the event ids.
  control("event hca-change " + hex(vport) + " topo=" + drcs[1]);
  ev = topo_->waitFor([](const TestNmMsg& x) { return x.command == nm::DEV_ASYNC; }, 15000);
  ASSERT_TRUE(ev.has_value());
  const std::string t = cecDump(ev->payload);
  EXPECT_EQ(t.rfind("EVENTTYPE 0C 00 00 00 (12)\nASYNC_DRC_INDEX", 0), 0u) << t;
  EXPECT_EQ(count(t, "P1CONNSTATE"), 2) << t;
  EXPECT_EQ(count(t, "P1EVENTID 01 02 00 CB"), 1) << t;
  EXPECT_EQ(count(t, "P2EVENTID 01 02 00 CB"), 1) << t;
  const size_t ids = t.find("P1EVENTID");
  const size_t node_end = t.find("[/NODE]", ids);
  const size_t node_start = t.rfind("[NODE]", ids);
  ASSERT_NE(ids, std::string::npos);
  EXPECT_NE(t.substr(node_start, node_end - node_start).find("-P1-C2\""), std::string::npos) << t;
  EXPECT_EQ(count(t, "EXPSTATE"), 0) << t;
}

// The request block of a counter or diagnostics request: location code,
// port index, node GUID and subnet prefix, each NUL-terminated.
std::string portBlock(const std::string& loc, const std::string& port) {
  return loc + std::string(1, '\0') + port + std::string(1, '\0') + "00:02:55:00:00:00:00:11" +
         std::string(1, '\0') + "FE:80:00:00:00:00:00:00" + std::string(1, '\0');
}

int32_t codeOf(const std::string& payload) {
  int32_t v = -1000;
  if (payload.size() >= 4) std::memcpy(&v, payload.data(), 4);
  return v;
}

TEST_F(FspdExplore, CounterRequestsAnswerTheirDataOrTheirFailure) {
  startSystem(1, "hcas_per_cec=1,lpars_per_cec=1");
  const int dev = cecs_.begin()->first;
  ASSERT_FALSE(explore(dev).empty());  // the HCA's DRC index is known from here on
  const std::string hca = "U9125.F2A.0200001-P1-C1";
  auto ask = [&](int32_t scmd, const std::string& port) {
    int32_t seq = send(scmd, dev, portBlock(hca + "-T" + port, port));
    auto a = answerTo(seq);
    EXPECT_TRUE(a.has_value());
    return a ? *a : TestNmMsg();
  };
  TestNmMsg a = ask(nm::READ_STATISTICS, "1");
  EXPECT_EQ(a.command, nm::DEV_REPLY);
  EXPECT_EQ(codeOf(a.payload), 0);
  ASSERT_GE(a.payload.size(), 8u);
  int32_t id = 0;
  std::memcpy(&id, a.payload.data() + 4, 4);
  EXPECT_EQ(id, dev);
  std::string text = a.payload.substr(8);
  text = text.substr(0, text.find('\0'));
  EXPECT_NE(text.find("No Reset Done"), std::string::npos) << text;
  EXPECT_EQ(text.find("No Reset Done") + 14, text.size()) << text;  // ...Done" ends it

  const time_t before = time(nullptr);
  a = ask(nm::RESET_STATISTICS, "1");
  EXPECT_EQ(a.payload, std::string(4, '\0'));
  // The reset time is the CEC's: port 2 reports port 1's reset.
  a = ask(nm::READ_STATISTICS, "2");
  EXPECT_EQ(codeOf(a.payload), 0);
  text = a.payload.substr(8);
  text = text.substr(0, text.find('\0'));
  char stamp[64];
  ctime_r(&before, stamp);
  EXPECT_NE(text.find(std::string(stamp, 10)), std::string::npos) << text;  // "Sun Dec 27"
  EXPECT_EQ(text.find("No Reset Done"), std::string::npos) << text;

  struct Case {
    const char* fault;
    int32_t code;
  };
  for (const Case& c : {Case{"fault op count=1 op=0xc08 code=0xc03", -29},
                        Case{"fault failure count=1 op=0xc08 code=5", -30},
                        Case{"fault major count=1 op=0xc08 code=0x51", -31},
                        Case{"fault error count=1 op=0xc08 code=1004", -30},
                        Case{"fault status count=1 op=0xc08 code=3", -30}}) {
    SCOPED_TRACE(c.fault);
    control(c.fault);
    a = ask(nm::READ_STATISTICS, "1");
    EXPECT_EQ(codeOf(a.payload), c.code);
    EXPECT_EQ(a.payload.substr(4), "READ_STATISTICS failed");
    control("fault clear");
  }
}

// While the hardware server stays away the loop dials it once each time and
// goes on serving quorld: a counter request that cannot reach the CEC is
// answered at its own time-out, not after the start-up registration's four
// tries a minute apart.
TEST_F(FspdExplore, AnswersQuorldWhileTheHardwareServerStaysAway) {
  time_scale_ = "0.1";  // counters time out after 6 s; four tries would hold the loop 24 s
  startSystem(1, "hcas_per_cec=1,lpars_per_cec=1");
  const int dev = cecs_.begin()->first;
  ASSERT_FALSE(explore(dev).empty());  // the HCA's DRC index is known from here on
  loseTheHardwareServer(dev);
  if (HasFatalFailure()) return;
  const int32_t seq = send(nm::READ_STATISTICS, dev, portBlock("U9125.F2A.0200001-P1-C1-T1", "1"));
  auto a = answerTo(seq, 15000);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->command, nm::DEV_REPLY);
  EXPECT_EQ(a->state, nm::DEV_TIMED_REPLIED);
}

}  // namespace
}  // namespace test
}  // namespace quorl
