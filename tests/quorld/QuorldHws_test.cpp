// The central daemon's hardware-server side, black-box against the
// simulator: the discovery walk to STEADY and the device maps it hands out,
// mode replies, service-processor roles and failed data replies, stale
// paths, asynchronous events, and the switch registry with duplicate
// switches, where the test plays the switch daemon.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "QuorldFixture.h"
#include "Settings.h"

using namespace quorl::test;

namespace {

bool isNotice(const TestNmMsg& m) {
  return m.command == nm::NM_ASYNC && m.sub_command == nm::UPDATE_DEV_MAP;
}
bool isIdentityQuery(const TestNmMsg& m) {
  return m.command == nm::APPL_QUERY && m.sub_command == nm::IO_GET_PRODUCTNAME_SERIAL;
}
std::string queriedAddress(const TestNmMsg& q) {
  return q.payload.substr(0, q.payload.find('\0'));
}

// Answers one identity query as the switch daemon does (raw REPLY state, or
// DEV_TIMED_OUT with the query's payload).
void answerIdentity(NmTestClient& smd, const TestNmMsg& q, const std::string& identity,
                    bool timed_out = false) {
  TestNmMsg r = q;
  r.command = nm::DEV_REPLY;
  r.state = timed_out ? nm::DEV_TIMED_OUT : nm::REPLY;
  if (!timed_out) r.payload = queriedAddress(q) + std::string(1, '\0') + identity + '\0';
  ASSERT_TRUE(smd.send(r));
}

// A hand-written fabric: CECs as (vport, mtms, connection state, role),
// switches by address, one master console.
struct Cec {
  int vport;
  std::string mtms;
  int state;
  int role;
};
std::string fabricJson(const std::vector<Cec>& cecs, const std::vector<std::string>& switches,
                       const std::string& mode = "cluster") {
  std::ostringstream j;
  j << "{\"format\":1,\"hws\":{\"mode\":\"" << mode << "\"},\"consoles\":["
    << "{\"ip\":\"127.0.0.1\",\"ip_reserved\":\"0.0.0.0\",\"master\":true,\"mtms\":\"7042-CR4*1\","
    << "\"connection_status\":1,\"trell_version\":\"TRELL V7\",\"ela_version\":\"E1\","
    << "\"quorl_version\":\"Q1\"},"
    << "{\"ip\":\"127.0.0.9\",\"ip_reserved\":\"0.0.0.0\",\"master\":false,\"mtms\":\"other\","
    << "\"connection_status\":1,\"trell_version\":\"NOTATRELL\",\"ela_version\":\"\","
    << "\"quorl_version\":\"\"}],\"cecs\":[";
  for (size_t i = 0; i < cecs.size(); ++i) {
    j << (i ? "," : "") << "{\"vport\":" << cecs[i].vport << ",\"ip\":\"10.1.0." << i + 1
      << "\",\"mtms\":\"" << cecs[i].mtms << "\",\"fsp\":{\"connection_state\":" << cecs[i].state
      << ",\"role\":" << cecs[i].role << ",\"major_version\":3}}";
  }
  j << "],\"bpas\":[],\"switches\":[";
  for (size_t i = 0; i < switches.size(); ++i) {
    j << (i ? "," : "") << "{\"ip\":\"" << switches[i] << "\",\"name\":\"sw" << i << "\"}";
  }
  j << "],\"links\":[],\"partitions\":[]}";
  return j.str();
}

HwsSimulator::Options fromFabric(const TestRoot& root, const std::string& json,
                                 const std::string& mode = "cluster") {
  std::string path = root.dir() + "/fabric.json";
  std::ofstream(path) << json;
  HwsSimulator::Options o;
  o.fabric = path;
  o.mode = mode;
  return o;
}

// The minors of the requests the simulator logged, in order.
std::vector<int> requestMinors(const HwsSimulator& sim) {
  std::vector<int> out;
  for (const auto& line : sim.requestLog()) {
    size_t p = line.find("mnr=0x");
    if (p != std::string::npos) out.push_back(std::stoi(line.substr(p + 6, 2), nullptr, 16));
  }
  return out;
}

size_t countRequests(const HwsSimulator& sim, const std::string& text) {
  size_t n = 0;
  for (const auto& line : sim.requestLog()) n += line.find(text) != std::string::npos;
  return n;
}

TestDeviceList ackOf(uint16_t port, int32_t type) {
  NmTestClient c;
  EXPECT_TRUE(c.connect(port));
  auto ack = c.registerAs(type);
  TestDeviceList l;
  if (ack && !ack->payload.empty()) {
    EXPECT_TRUE(decodeDeviceList(ack->payload, l));
  }
  return l;
}

size_t countType(const TestDeviceList& l, int32_t type) {
  size_t n = 0;
  for (const auto& d : l.devices) n += d.type == type;
  return n;
}

}  // namespace

TEST(QuorldDiscovery, GoldenWalkToSteadyHandsEveryPluginItsDevices) {
  // The BPA list is never answered: discovery then waits for its time-out,
  // which leaves room to register plug-ins before STEADY.
  QuorldFixture f;
  ASSERT_TRUE(f.sim().start());
  ASSERT_EQ(f.sim().control("fault silence count=1 major=0x10 minor=0x35").rfind("OK", 0), 0u);
  ASSERT_TRUE(f.quorld().start(f.sim().port(), "0.01"));
  NmTestClient smd, topo, fspd, io;
  for (auto* c : {&smd, &topo, &fspd, &io}) ASSERT_TRUE(c->connect(f.port()));
  auto a1 = smd.registerAs(nm::QUORL_SMD);
  auto a2 = topo.registerAs(nm::QUORL_TOPO);
  auto a3 = fspd.registerAs(nm::QUORL_FSPD);
  auto a4 = io.registerAs(nm::QUORL_EIO);
  ASSERT_TRUE(a1 && a2 && a3 && a4);
  for (const auto* a : {&a1, &a2, &a3, &a4}) EXPECT_TRUE((*a)->payload.empty());

  // Playing the switch daemon: every listed switch is asked for its identity.
  for (size_t i = 0; i < f.fabricSwitches(); ++i) {
    auto q = smd.waitFor(isIdentityQuery, 10000);
    ASSERT_TRUE(q) << i;
    answerIdentity(smd, *q, "U7391-I20.SER" + std::to_string(i));
  }
  ASSERT_TRUE(f.waitSteady(20000));

  std::vector<int> minors = requestMinors(f.sim());
  ASSERT_GE(minors.size(), 6u);
  EXPECT_EQ(std::vector<int>(minors.begin(), minors.begin() + 6),
            (std::vector<int>{0x40, 0x40, 0x20, 0x35, 0x3B, 0x26}));
  EXPECT_NE(f.sim().requestLog()[0].find("mjr=0x20"), std::string::npos);  // the registration
  for (size_t i = 6; i < minors.size(); ++i) EXPECT_EQ(minors[i], 0x23) << i;
  EXPECT_NE(f.sim().requestLog()[0].find("mask=0x000c0000"), std::string::npos)
      << f.sim().requestLog()[0];

  EXPECT_TRUE(f.quorld().waitTrace(
      "not answered within 360 s, no longer waited for; an answer that comes later is still "
      "handled.",
      1000));

  auto n1 = smd.waitFor(isNotice);
  auto n2 = topo.waitFor(isNotice);
  auto n3 = fspd.waitFor(isNotice);
  ASSERT_TRUE(n1 && n2 && n3);
  EXPECT_TRUE(io.quietFor(200));
  TestDeviceList s, t, p;
  ASSERT_TRUE(decodeDeviceList(n1->payload, s));
  ASSERT_TRUE(decodeDeviceList(n2->payload, t));
  ASSERT_TRUE(decodeDeviceList(n3->payload, p));
  EXPECT_EQ(s.devices.size(), f.fabricSwitches());
  EXPECT_EQ(countType(s, nm::DEV_IB_SW), f.fabricSwitches());
  for (const auto& d : s.devices) {
    EXPECT_EQ(d.client_id, smd.clientId());
    EXPECT_EQ(d.mtms.rfind("U7391-I20.SER", 0), 0u);
  }
  EXPECT_EQ(countType(p, nm::DEV_CEC_FSP), p.devices.size());
  EXPECT_GT(p.devices.size(), 0u);
  EXPECT_EQ(t.kind, nm::DEVICE_LIST_AND_TRELL_LIST);
  EXPECT_EQ(t.devices.size(), s.devices.size() + p.devices.size());
  EXPECT_GT(t.consoles.size(), 0u);

  // After STEADY the acknowledgement itself carries the devices (to a switch
  // daemon once none holds the role; one that waits for it gets none).
  EXPECT_EQ(countType(ackOf(f.port(), nm::QUORL_SMD), nm::DEV_IB_SW), 0u);
  smd.close();
  ASSERT_TRUE(f.quorld().waitTrace("client-id=" + std::to_string(smd.clientId()) + ", socket="));
  EXPECT_EQ(countType(ackOf(f.port(), nm::QUORL_SMD), nm::DEV_IB_SW), f.fabricSwitches());
  EXPECT_EQ(ackOf(f.port(), nm::QUORL_TOPO).devices.size(), t.devices.size());
}

TEST(QuorldDiscovery, ModeRepliesSetTheModeAndAlwaysExplore) {
  struct Case {
    const char* control;  // applied before quorld starts ("" none)
    std::string mode;
    const char* trace;
  } cases[] = {
      {"", "cluster", "HWS Mode: Cluster Ready Mode"},
      {"", "standalone", "HWS Mode: Standalone Mode"},
      {"fault rc count=1 major=0x10 minor=0x40 code=7", "cluster",
       "ERROR: HWS Mode: unrecognized mode 0x7"},
  };
  for (const auto& c : cases) {
    HwsSimulator::Options o = QuorldFixture::smallFabric();
    o.mode = c.mode;
    QuorldFixture f(o);
    ASSERT_TRUE(f.sim().start());
    if (*c.control) {
      ASSERT_EQ(f.sim().control(c.control).rfind("OK", 0), 0u);
    }
    ASSERT_TRUE(f.quorld().start(f.sim().port()));
    EXPECT_TRUE(f.waitSteady()) << c.trace;
    EXPECT_TRUE(f.quorld().waitTrace(c.trace, 1000)) << c.trace;
  }
  // A failed mode query leaves the hub in SYNC: nothing is discovered.
  QuorldFixture f;
  ASSERT_TRUE(f.sim().start());
  ASSERT_EQ(f.sim().control("fault failure count=1 major=0x10 minor=0x40").rfind("OK", 0), 0u);
  ASSERT_TRUE(f.quorld().start(f.sim().port()));
  EXPECT_TRUE(f.quorld().waitTrace("ERROR: Received a QUERY_HWS_MODE_FAILURE."));
  EXPECT_FALSE(f.waitSteady(500));
}

TEST(QuorldDiscovery, DataRepliesRolesFailuresAndStalePaths) {
  TestRoot probe;  // only for the fabric file's folder
  std::vector<Cec> cecs = {
      {0x1001, "9125-F2A*A", 0, 1},                      // up
      {0x1002, "9125-F2A*B", 0, 2},                      // backup: removed
      {0x1003, "9125-F2A*C", 0, 1},                      // its data query fails: removed
      {0x1004, "9125-F2A*D", 1, 1},                      // down path of D ...
      {0x1005, "9125-F2A*D", 0, 1},                      // ... and its up path: the down one goes
      {0x1006, "9125-F2A*E", 1, 1},                      // two down paths of E: the lower id goes
      {0x1007, "9125-F2A*E", 1, 1}, {0x1008, "", 1, 1},  // empty identities are no pair
      {0x1009, "", 1, 1},
  };
  QuorldFixture f(fromFabric(probe, fabricJson(cecs, {"10.0.0.1"})));
  ASSERT_TRUE(f.sim().start());
  ASSERT_EQ(
      f.sim().control("fault failure count=1 major=0x10 minor=0x23 vport=0x1003").rfind("OK", 0),
      0u);
  ASSERT_TRUE(f.quorld().start(f.sim().port()));
  ASSERT_TRUE(f.waitSteady());
  TestDeviceList all = ackOf(f.port(), nm::QUORL_TOPO);
  std::vector<int> vports;
  for (const auto& d : all.devices) {
    if (d.type == nm::DEV_CEC_FSP) vports.push_back(d.vport_ipaddr);
  }
  EXPECT_EQ(vports, (std::vector<int>{0x1001, 0x1005, 0x1007, 0x1008, 0x1009}));
  for (const auto& d : all.devices) {
    if (d.vport_ipaddr == 0x1001) {
      EXPECT_EQ(d.mtms, "9125-F2A*A");
      EXPECT_EQ(d.ip_address, "10.1.0.1");
      EXPECT_EQ(d.on_off, 1);
      EXPECT_EQ(d.fsp_major_version, 3);
    }
  }
  // Consoles: only the one whose version begins with TRELL, and it is the master.
  ASSERT_EQ(all.consoles.size(), 1u);
  EXPECT_EQ(all.consoles[0].master, 1);
  EXPECT_EQ(all.consoles[0].trell_version, "TRELL V7");
  EXPECT_EQ(all.consoles[0].ip_addr, 0x7F000001u);
}

TEST(QuorldDiscovery, QueryAnsweredAfterItsTimeOutStillSettlesItsDevices) {
  // A service-processor query answered only after the hub stopped waiting
  // for it: a late data answer still settles its CEC, and the CECs of a
  // late list are served by the registered service-processor daemon; both
  // reach that daemon in its device map. A late data answer for a CEC that
  // has gone meanwhile settles nothing.
  // The trace says what happens: the request is no longer waited for, and
  // its late answer is told as late with what handling it does.
  const char* kDataGivenUp =
      "not answered within 360 s, no longer waited for; the device is kept and a late answer is "
      "still applied.";
  const char* kOtherGivenUp =
      "not answered within 360 s, no longer waited for; an answer that comes later is still "
      "handled.";
  const char* kLate = "came after its request was no longer waited for; ";
  struct Case {
    const char* what;
    const char* fault;
    const char* given_up;  // the minor given up, and its line
    const char* given_up_line;
    const char* late;  // the late answer's minor, and what its line says
    const char* outcome;
    bool cec_goes;  // a later data query of the delayed CEC fails
  } cases[] = {
      {"one data query answered late",
       "fault delay count=1 major=0x10 minor=0x23 vport=0x1002 code=2000", "minor=0x23,",
       kDataGivenUp, "HWS answer major=0x10, minor=0x24,", "it is applied.", false},
      {"the list answered late", "fault delay count=1 major=0x10 minor=0x20 code=2000",
       "minor=0x20,", kOtherGivenUp, "HWS answer major=0x10, minor=0x21,", "it is applied.", false},
      {"a data answer after its CEC went",
       "fault delay count=1 major=0x10 minor=0x23 vport=0x1002 code=4000", "minor=0x23,",
       kDataGivenUp, "HWS answer major=0x10, minor=0x24,",
       "its device is gone; nothing is applied.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRoot probe;
    QuorldFixture f(
        fromFabric(probe, fabricJson({{0x1001, "M1", 0, 1}, {0x1002, "M2", 0, 1}}, {"10.0.0.1"})));
    ASSERT_TRUE(f.sim().start());
    ASSERT_TRUE(f.simControl(c.fault));
    // 360 s scaled to 0.36 s: the answer comes well after the time-out.
    ASSERT_TRUE(f.quorld().start(f.sim().port(), "0.001"));
    NmTestClient fspd;
    ASSERT_TRUE(fspd.connect(f.port()));
    ASSERT_TRUE(fspd.registerAs(nm::QUORL_FSPD));
    ASSERT_TRUE(f.quorld().waitTrace("not answered within 360 s", 10000));
    const int32_t me = fspd.clientId();
    // Lines of the trace that hold both texts.
    auto linesWith = [&f](const std::string& a, const std::string& b) {
      std::istringstream in(f.quorld().trace());
      int n = 0;
      for (std::string line; std::getline(in, line);) {
        n += line.find(a) != std::string::npos && line.find(b) != std::string::npos;
      }
      return n;
    };
    if (c.cec_goes) {
      // The CEC's next data query, which an event asks, fails: the hub
      // drops the CEC before the delayed answer comes.
      ASSERT_TRUE(f.waitSteady());
      ASSERT_TRUE(f.simControl("fault failure count=1 major=0x10 minor=0x23 vport=0x1002"));
      ASSERT_TRUE(f.simControl("event fsp-up 0x1002 to=all"));
      ASSERT_TRUE(f.quorld().waitTrace("permanently removed", 10000));
      ASSERT_TRUE(f.quorld().waitTrace(c.late, 15000));
      EXPECT_EQ(linesWith(c.late, "it is applied."), 0);
    } else {
      auto bothUpAndMine = [me](const TestNmMsg& m) {
        TestDeviceList d;
        if (!isNotice(m) || !decodeDeviceList(m.payload, d) || d.devices.size() != 2) return false;
        for (const auto& x : d.devices) {
          if (x.type != nm::DEV_CEC_FSP || x.on_off != 1 || x.client_id != me) return false;
        }
        return true;
      };
      EXPECT_TRUE(fspd.waitFor(bothUpAndMine, 15000));
      EXPECT_EQ(f.quorld().countTrace("permanently removed"), 0);
    }
    EXPECT_EQ(linesWith(c.given_up, c.given_up_line), 1);
    EXPECT_EQ(linesWith(c.given_up, "handled as failed."), 0);
    EXPECT_EQ(linesWith(c.late, std::string(kLate) + c.outcome), 1);
    EXPECT_EQ(f.quorld().countTrace("ERROR: Couldn't find the original HWS request"), 0);
  }
}

TEST(QuorldEvents, AsynchronousEventsUpdateTheRegistries) {
  TestRoot probe;
  QuorldFixture f(fromFabric(probe, fabricJson({{0x2001, "M1", 0, 1}}, {"10.0.0.1"})));
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.waitSteady());
  NmTestClient topo, fspd;
  ASSERT_TRUE(topo.connect(f.port()) && fspd.connect(f.port()));
  ASSERT_TRUE(topo.registerAs(nm::QUORL_TOPO) && fspd.registerAs(nm::QUORL_FSPD));

  auto noticeWith = [](int32_t type, size_t count) {
    return [type, count](const TestNmMsg& m) {
      TestDeviceList d;
      return isNotice(m) && decodeDeviceList(m.payload, d) && countType(d, type) == count;
    };
  };

  // A service processor the hub does not know: a down record under a new id
  // and a data query. The hardware server has no data for it, so the failed
  // query removes the record again and both daemons get the map.
  ASSERT_TRUE(f.simControl("event fsp-up 0x2002 to=all"));
  EXPECT_TRUE(f.quorld().waitTrace("Creating new DEV_CEC_FSP vport=0x2002"));
  EXPECT_TRUE(f.sim().waitForRequest("vport=0x00002002", 5000));
  EXPECT_TRUE(f.quorld().waitTrace("DEV_CEC_FSP vport=0x2002, device-id="));
  EXPECT_TRUE(fspd.waitFor(noticeWith(nm::DEV_CEC_FSP, 1)));

  // A down event for a known vport only asks for its data again.
  size_t before = f.sim().requestLog().size();
  ASSERT_TRUE(f.simControl("event fsp-down 0x2001 to=all"));
  ASSERT_TRUE(f.sim().waitForRequestCount(before + 1, 5000));
  EXPECT_NE(f.sim().requestLog().back().find("vport=0x00002001"), std::string::npos);

  // A new BPA: a down record and its data query.
  ASSERT_TRUE(f.simControl("event bpa-up 0x8001 to=all"));
  EXPECT_TRUE(f.quorld().waitTrace("Creating new DEV_BPC_FSP vport=0x8001"));
  EXPECT_TRUE(f.sim().waitForRequest("mnr=0x38", 5000));

  // A down event for an unknown vport is ignored; an unexpected minor only traced.
  ASSERT_TRUE(f.simControl("event fsp-down 0x2999 to=all"));
  EXPECT_TRUE(
      f.quorld().waitTrace("ERROR: vport is not in the device list, ignoring. vport=0x2999"));
  ASSERT_TRUE(f.simControl("event async 0x70 0x2001 to=all"));
  EXPECT_TRUE(f.quorld().waitTrace("ERROR: Received unexpected async from HWS."));

  // A switch added without a switch daemon is registered at once; its
  // removal deletes it, and both changes go out as device maps.
  ASSERT_TRUE(f.simControl("event switch-added 10.0.0.7 to=all"));
  EXPECT_TRUE(topo.waitFor(noticeWith(nm::DEV_IB_SW, 2)));
  ASSERT_TRUE(f.simControl("event switch-removed 10.0.0.7 to=all"));
  EXPECT_TRUE(topo.waitFor(noticeWith(nm::DEV_IB_SW, 1)));

  // A failed data query after a down event removes the service processor.
  ASSERT_TRUE(f.simControl("fault failure count=1 major=0x10 minor=0x23 vport=0x2001"));
  ASSERT_TRUE(f.simControl("event fsp-down 0x2001 to=all"));
  EXPECT_TRUE(fspd.waitFor(noticeWith(nm::DEV_CEC_FSP, 0)));
  EXPECT_TRUE(
      f.quorld().waitTrace("DEV_CEC_FSP vport=0x2001, device-id=10000 permanently removed."));
  EXPECT_TRUE(f.quorld().process().running());
}

TEST(QuorldSwitches, DuplicateSwitchIsSettledByTheSwitchDaemonsAnswers) {
  struct Case {
    const char* mode;
    bool a_times_out;
    bool expect_removal_request;
    size_t switches_left;
  } cases[] = {
      {"standalone", true, true, 1},
      {"cluster", true, false, 1},
      {"standalone", false, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.a_times_out ? " A times out" : " A answers"));
    TestRoot probe;
    QuorldFixture f(fromFabric(probe, fabricJson({}, {"10.0.0.1", "10.0.0.2"}, c.mode), c.mode));
    ASSERT_TRUE(f.start());
    NmTestClient smd;
    ASSERT_TRUE(smd.connect(f.port()));
    ASSERT_TRUE(smd.registerAs(nm::QUORL_SMD));
    // First answers: A (10.0.0.1) with identity m, then B (10.0.0.2) with m.
    std::map<std::string, TestNmMsg> q;
    for (int i = 0; i < 2; ++i) {
      auto m = smd.waitFor(isIdentityQuery, 10000);
      ASSERT_TRUE(m);
      q[queriedAddress(*m)] = *m;
    }
    ASSERT_EQ(q.count("10.0.0.1"), 1u);
    answerIdentity(smd, q["10.0.0.1"], "U7391.SAME");
    ASSERT_TRUE(f.quorld().waitTrace("No duplicate connection detected"));
    answerIdentity(smd, q["10.0.0.2"], "U7391.SAME");
    // The hub checks A again.
    auto again = smd.waitFor(isIdentityQuery, 5000);
    ASSERT_TRUE(again);
    EXPECT_EQ(queriedAddress(*again), "10.0.0.1");
    answerIdentity(smd, *again, "U7391.SAME", c.a_times_out);
    ASSERT_TRUE(f.waitSteady());
    // The hub's list, as a topology client's acknowledgement carries it.
    TestDeviceList l = ackOf(f.port(), nm::QUORL_TOPO);
    EXPECT_EQ(countType(l, nm::DEV_IB_SW), c.switches_left);
    bool has_b = false;
    for (const auto& d : l.devices) has_b = has_b || d.ip_address == "10.0.0.2";
    EXPECT_TRUE(has_b);
    if (c.expect_removal_request) {
      EXPECT_TRUE(f.sim().waitForRequest("IB_REMOVE_SWITCH_REQUEST ", 3000));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(countRequests(f.sim(), "IB_REMOVE_SWITCH_REQUEST "),
              c.expect_removal_request ? 1u : 0u);
    if (c.expect_removal_request) {
      EXPECT_EQ(countRequests(f.sim(),
                              "IB_REMOVE_SWITCH_REQUEST vport=0x00000000 len=4 seq=111111 dev=0 "
                              "third=0x0 ip=10.0.0.1"),
                1u);
    }
  }
}

TEST(QuorldSwitches, SwitchRemovedWhileItsIdentityIsAskedIsNotRegistered) {
  // The hardware server removes a switch whose identity query is out: its
  // answer must not register it. A removal that names a pending duplicate
  // check settles the check: B, waiting for the check of A, is no duplicate
  // once A is gone; and B itself removed leaves A alone.
  struct Case {
    const char* what;
    bool duplicate;       // both answer one identity: a check {B, A} is pending
    const char* removed;  // removed before its (or the check's) answer
    std::set<std::string> left;
  } cases[] = {
      {"a switch removed before its answer", false, "10.0.0.2", {"10.0.0.1"}},
      {"the address waiting for the check removed", true, "10.0.0.2", {"10.0.0.1"}},
      {"the address checked removed", true, "10.0.0.1", {"10.0.0.2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRoot probe;
    QuorldFixture f(fromFabric(probe, fabricJson({}, {})));
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(f.waitSteady());
    NmTestClient smd;
    ASSERT_TRUE(smd.connect(f.port()));
    ASSERT_TRUE(smd.registerAs(nm::QUORL_SMD));
    // Switches the hardware server adds while the switch daemon serves: each
    // is registered once its identity is answered.
    ASSERT_TRUE(f.simControl("event switch-added 10.0.0.1 to=all"));
    ASSERT_TRUE(f.simControl("event switch-added 10.0.0.2 to=all"));
    std::map<std::string, TestNmMsg> q;
    for (int i = 0; i < 2; ++i) {
      auto m = smd.waitFor(isIdentityQuery, 10000);
      ASSERT_TRUE(m);
      q[queriedAddress(*m)] = *m;
    }
    ASSERT_EQ(q.size(), 2u);
    answerIdentity(smd, q["10.0.0.1"], "U.A");
    ASSERT_TRUE(f.quorld().waitTrace("No duplicate connection detected"));
    TestNmMsg last = q["10.0.0.2"];
    if (c.duplicate) {
      answerIdentity(smd, q["10.0.0.2"], "U.A");
      auto again = smd.waitFor(isIdentityQuery, 5000);  // the check of A
      ASSERT_TRUE(again);
      ASSERT_EQ(queriedAddress(*again), "10.0.0.1");
      last = *again;
    }
    ASSERT_TRUE(f.simControl(std::string("event switch-removed ") + c.removed + " to=all"));
    ASSERT_TRUE(f.quorld().waitTrace("Minor=0x91"));
    auto switches = [&] {
      std::set<std::string> ips;
      for (const auto& d : ackOf(f.port(), nm::QUORL_TOPO).devices) {
        if (d.type == nm::DEV_IB_SW) ips.insert(d.ip_address);
      }
      return ips;
    };
    EXPECT_EQ(switches(), c.left) << "after the removal";
    // The last query outstanding is answered after the removal.
    int answers = f.quorld().countTrace("switch_ip=");
    answerIdentity(smd, last, c.duplicate ? "U.A" : "U.B");
    for (int i = 0; i < 500 && f.quorld().countTrace("switch_ip=") == answers; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(f.quorld().countTrace("switch_ip="), answers);
    EXPECT_EQ(switches(), c.left) << "after the answer";
    EXPECT_TRUE(f.quorld().process().running());
  }
}

TEST(QuorldSwitches, SwitchDaemonLeavingSettlesPendingChecks) {
  TestRoot probe;
  QuorldFixture f(fromFabric(probe, fabricJson({}, {"10.0.0.1", "10.0.0.2", "10.0.0.3"})));
  ASSERT_TRUE(f.start());
  auto smd = std::make_unique<NmTestClient>();
  ASSERT_TRUE(smd->connect(f.port()));
  ASSERT_TRUE(smd->registerAs(nm::QUORL_SMD));
  std::map<std::string, TestNmMsg> q;
  for (int i = 0; i < 3; ++i) {
    auto m = smd->waitFor(isIdentityQuery, 10000);
    ASSERT_TRUE(m);
    q[queriedAddress(*m)] = *m;
  }
  answerIdentity(*smd, q["10.0.0.1"], "U.SAME");
  ASSERT_TRUE(f.quorld().waitTrace("No duplicate connection detected"));
  answerIdentity(*smd, q["10.0.0.2"], "U.SAME");  // pending check {B, A}
  ASSERT_TRUE(smd->waitFor(isIdentityQuery, 5000));
  // 10.0.0.3 is never answered either. The switch daemon goes away.
  smd.reset();
  ASSERT_TRUE(f.waitSteady());
  TestDeviceList l = ackOf(f.port(), nm::QUORL_TOPO);
  std::set<std::string> ips;
  for (const auto& d : l.devices) ips.insert(d.ip_address);
  EXPECT_EQ(ips, (std::set<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  for (const auto& d : l.devices) EXPECT_EQ(d.client_id, -1);
}

TEST(QuorldSwitches, SwitchNoticesChangeStateAndOnlyTheSwitchDaemonMaySendThem) {
  TestRoot probe;
  QuorldFixture f(
      fromFabric(probe, fabricJson({}, {"10.0.0.1", "10.0.0.2"}, "standalone"), "standalone"));
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.waitSteady());
  NmTestClient smd, topo;
  ASSERT_TRUE(smd.connect(f.port()) && topo.connect(f.port()));
  ASSERT_TRUE(smd.registerAs(nm::QUORL_SMD));
  // The switch daemon's registration asks for the switches' identities.
  for (int i = 0; i < 2; ++i) {
    auto m = smd.waitFor(isIdentityQuery, 5000);
    ASSERT_TRUE(m);
    answerIdentity(smd, *m, "U.ID" + std::to_string(i));
  }
  ASSERT_TRUE(topo.registerAs(nm::QUORL_TOPO));
  std::string up = std::string("10.0.0.1 10.0.0.2 ") + '\0';
  ASSERT_TRUE(
      smd.send(makeMsg(nm::NM_ASYNC, nm::SWITCH_UP, 0x01000011, smd.clientId(), 0, nm::SEND, up)));
  auto n = topo.waitFor([](const TestNmMsg& m) {
    TestDeviceList d;
    if (!isNotice(m) || !decodeDeviceList(m.payload, d)) return false;
    for (const auto& x : d.devices) {
      if (x.on_off != 1) return false;
    }
    return true;
  });
  ASSERT_TRUE(n);
  ASSERT_TRUE(smd.waitFor(isNotice));
  // The same notice from the topology client is refused.
  ASSERT_TRUE(topo.send(makeMsg(nm::NM_ASYNC, nm::SWITCH_REMOVED, 0x06000012, topo.clientId(), 0,
                                nm::SEND, std::string("10.0.0.1 ") + '\0')));
  EXPECT_FALSE(f.sim().waitForRequest("IB_REMOVE_SWITCH_REQUEST", 300));
  // From the switch daemon, in standalone mode, it asks the hardware server.
  ASSERT_TRUE(smd.send(makeMsg(nm::NM_ASYNC, nm::SWITCH_REMOVED, 0x01000013, smd.clientId(), 0,
                               nm::SEND, std::string("bogus 10.0.0.1") + '\0')));
  EXPECT_TRUE(f.sim().waitForRequest("IB_REMOVE_SWITCH_REQUEST", 3000));
  EXPECT_TRUE(f.quorld().waitTrace("ERROR: Invalid IP address bogus len=5"));
  // With a switch daemon, a switch the hardware server adds is first asked
  // for its identity.
  ASSERT_TRUE(f.simControl("event switch-added 10.0.0.9 to=all"));
  auto q = smd.waitFor(isIdentityQuery, 5000);
  ASSERT_TRUE(q);
  EXPECT_EQ(queriedAddress(*q), "10.0.0.9");
  EXPECT_EQ(q->source_id, 0);
  EXPECT_EQ(q->state, nm::REPLIED);
}

TEST(QuorldSwitches, OnlySwitchRecordsWithAnIdentityCountAsDuplicates) {
  // A service processor whose MTMS happens to equal a switch's identity, and
  // a switch without identity: neither starts a duplicate check.
  TestRoot probe;
  QuorldFixture f(
      fromFabric(probe, fabricJson({{0x5001, "U.SAME", 0, 1}}, {"10.0.0.1", "10.0.0.2"})));
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.waitSteady());
  NmTestClient smd;
  ASSERT_TRUE(smd.connect(f.port()));
  ASSERT_TRUE(smd.registerAs(nm::QUORL_SMD));
  std::map<std::string, TestNmMsg> q;
  for (int i = 0; i < 2; ++i) {
    auto m = smd.waitFor(isIdentityQuery, 5000);
    ASSERT_TRUE(m);
    q[queriedAddress(*m)] = *m;
  }
  answerIdentity(smd, q["10.0.0.1"], "U.SAME");
  answerIdentity(smd, q["10.0.0.2"], "");
  EXPECT_FALSE(smd.waitFor(isIdentityQuery, 300));
  EXPECT_EQ(f.quorld().countTrace("No duplicate connection detected"), 2);
}

TEST(QuorldDiscovery, RequestWrittenInPartResumesAtItsNextByte) {
  // The hardware server reads slowly (a small receive buffer) and stops
  // reading just before the service-processor list is answered, so the data
  // queries of every CEC back up in the hub and one is written in part.
  HwsSimulator::Options o;
  o.switches = 64;
  o.cecs = 1500;
  o.extra_args = {"--rcvbuf", "2048"};
  QuorldFixture f(o);
  // The walk writes more lines than one trace file holds by default.
  f.root().writeFile(quorl::settings::TRACE_CONFIG_FILE, "MAX_LINES 1000000\n");
  ASSERT_TRUE(f.sim().start());
  ASSERT_TRUE(f.simControl("fault delay count=1 major=0x10 minor=0x20 code=2000"));
  // A tenth of every wait: no query is given up while the server pauses.
  ASSERT_TRUE(f.quorld().start(f.sim().port(), "0.1"));
  ASSERT_TRUE(f.sim().waitForRequest("mnr=0x26", 10000));  // the last list query
  ASSERT_TRUE(f.simControl("stopread all"));
  ASSERT_TRUE(f.quorld().waitTrace("writeMsg complete=false.", 30000));
  ASSERT_TRUE(f.simControl("resume all"));
  // Every data query arrives whole and once; the stream stays framed.
  ASSERT_TRUE(f.waitSteady(60000)) << "quorld running: " << f.quorld().process().running();
  EXPECT_EQ(countRequests(f.sim(), "mnr=0x23"), 1500u);
  EXPECT_TRUE(f.quorld().process().running());
  EXPECT_EQ(countType(ackOf(f.port(), nm::QUORL_FSPD), nm::DEV_CEC_FSP), 1500u);
}
