// Full explores of generated switches on the simulated fabric: the master
// switch's reply carries the master's view, a standby's does not, and a
// subnet manager that is still discovering ends the explore.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ExploreReplyDump.h"
#include "QuorldRc.h"
#include "Quorlsmd.h"
#include "SwitchSim.h"
#include "TestRoot.h"

using namespace quorl::test;

namespace {

// Each test gets its own simulated fabric and daemon from SetUp. The simulator is constructed from
// root_, which is declared first so that it is destroyed last.
class FullExploreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setEnv("QUORL_TIME_SCALE", "0.01");
    sim_ = std::make_unique<SwitchSim>(root_);
    std::string error;
    ASSERT_TRUE(sim_->startGeneratedFabric(2, 4, &error)) << error;
    daemon_ = std::make_unique<Quorlsmd>();
  }
  void TearDown() override {
    sim_.reset();
    setEnv("QUORL_TIME_SCALE", nullptr);
  }

  // Takes the first switch in list order that is not flagged master. Without a standby it returns
  // empty text, which MasterAndStandbySwitches asserts against before it opens a session.
  std::string standbyIp() const {
    for (const auto& sw : sim_->switches()) {
      if (!sw.master) return sw.ip;
    }
    return "";
  }

  TestRoot root_;
  std::unique_ptr<SwitchSim> sim_;
  std::unique_ptr<Quorlsmd> daemon_;
};

}  // namespace

TEST_F(FullExploreTest, MasterAndStandbySwitches) {
  struct Case {
    std::string ip;
    bool master;
  } cases[] = {{sim_->masterIp(), true}, {standbyIp(), false}};
  for (const Case& c : cases) {
    ASSERT_FALSE(c.ip.empty());
    Session s(c.ip, daemon_->trace(), "TEST");
    ASSERT_EQ(0, s.openSession(s.writeCommunity()));
    ASSERT_EQ(0, s.fullExplore()) << c.ip;
    SessionResult& r = *s.getResultPtr();
    EXPECT_FALSE(r.if_to_port_map.empty());
    EXPECT_FALSE(r.cards.empty());
    // Comparing with the flag checks both directions: node records must exist at the master and be
    // absent at the standby. The two tag checks on the reply work the same way.
    EXPECT_EQ(c.master, !r.nodes.empty()) << c.ip;
    std::string reply = daemon_->buildExploreReply(s);
    std::string dump = dumpExploreReply(reply);
    EXPECT_EQ(std::string::npos, dump.find("??")) << dump;
    EXPECT_EQ(c.master, reply.find("[SMNODE] ") != std::string::npos) << dump;
    EXPECT_EQ(c.master, reply.find("SMMGUID ") != std::string::npos) << dump;
    EXPECT_NE(std::string::npos, reply.find("BOXLOCCODE U")) << dump;
  }
}

TEST_F(FullExploreTest, DiscoveringSubnetManagerEndsTheExplore) {
  const std::string ip = standbyIp();
  std::ifstream in(sim_->find(ip)->fixture);
  std::string line;
  std::string oper;
  while (std::getline(in, line)) {
    // The closing dot of the prefix keeps longer column numbers, such as 60, from matching. There
    // is no break, so the last matching row supplies the OID, index included.
    if (line.rfind(".1.3.6.1.3.117.1.1.1.1.6.", 0) == 0) oper = line.substr(0, line.find(' '));
  }
  ASSERT_FALSE(oper.empty());
  // Changed before the session opens, so the explore meets the new value on its first read.
  // Position 0 means the control reply begins with OK.
  ASSERT_EQ(0u, sim_->control(ip, "set " + oper + " INTEGER 1").find("OK"));
  Session s(ip, daemon_->trace(), "TEST");
  ASSERT_EQ(0, s.openSession(s.writeCommunity()));
  // The state comes back as the return value in place of 0. One subnet manager record is kept
  // while the interface list is still empty, so the explore ended before filling it.
  EXPECT_EQ(SM_DISCOVERING, s.fullExplore());
  EXPECT_EQ(1u, s.getResultPtr()->sms.size());
  EXPECT_TRUE(s.getResultPtr()->interfaces.empty());
}

namespace {
// The first port row of a node other than the switch's own chips, from the
// switch's fixture: prefix, GUID (as "fe:80:..." texts) and port number.
bool firstHcaPort(const std::string& fixture, std::string& prefix, std::string& guid, int& port) {
  std::ifstream in(fixture);
  std::string line;
  const std::string col = ".1.3.6.1.3.117.1.4.1.1.2.";
  while (std::getline(in, line)) {
    if (line.rfind(col, 0) != 0) continue;
    std::stringstream ids(line.substr(col.size(), line.find(' ') - col.size()));
    std::vector<unsigned> v;
    std::string part;
    while (std::getline(ids, part, '.')) v.push_back(static_cast<unsigned>(std::stoul(part)));
    // Eight numbers of prefix, eight of GUID and one port make 17; rows with another index length
    // are skipped.
    if (v.size() != 17) continue;
    char text[64];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", v[0], v[1], v[2],
                  v[3], v[4], v[5], v[6], v[7]);
    prefix = text;
    std::snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X", v[8], v[9], v[10],
                  v[11], v[12], v[13], v[14], v[15]);
    guid = text;
    port = static_cast<int>(v[16]);
    // The outputs are written before this check, so after a false return they may hold a switch
    // chip's row. Use them only when the result is true.
    if (guid.rfind("00:08:F1", 0) != 0) return true;  // not a switch chip
  }
  return false;
}
}  // namespace

TEST_F(FullExploreTest, MasterPortAndNodePortOfAnHca) {
  const std::string ip = sim_->masterIp();
  std::string prefix, guid;
  int port = 0;
  ASSERT_TRUE(firstHcaPort(sim_->find(ip)->fixture, prefix, guid, port));
  Session s(ip, daemon_->trace(), "TEST");
  ASSERT_EQ(0, s.openSession(s.writeCommunity()));
  int rc = -1;
  std::string reply = s.explorePort(rc, prefix, guid, static_cast<unsigned long>(port));
  EXPECT_EQ(0, rc);
  ExploreReplyDumpOptions wide;
  wide.id_width = 4;
  std::string dump = dumpExploreReply(reply, wide);
  // Position 0 pins the order: the state first, then the port record of the requested GUID. The
  // bytes 03 00 00 00 are 3 with the low byte first.
  EXPECT_EQ(0u, dump.find("EXPSTATE 03 00 00 00 (3)\n[SMPORT]\n  NODEGUID \"" + guid + "\"\n  ID "))
      << dump;
  EXPECT_NE(std::string::npos, dump.find("NBRTYPE 02 00 00 00 (2)\n  NBRNODEGUID \"")) << dump;
  EXPECT_EQ(std::string::npos, dump.find("??")) << dump;

  Session t(ip, daemon_->trace(), "TEST");
  ASSERT_EQ(0, t.openSession(t.writeCommunity()));
  EXPECT_EQ(0, t.exploreMasterNodePort(prefix, guid, 4));
  reply = daemon_->buildExploreMasterNodePortReply(t, prefix, guid);
  dump = dumpExploreReply(reply);
  EXPECT_EQ(0u, dump.find("[SMPORT]\n  NODEGUID \"" + guid + "\"\n")) << dump;
  EXPECT_EQ(std::string::npos, dump.find("EXPSTATE")) << dump;
  EXPECT_EQ(std::string::npos, dump.find("??")) << dump;
  EXPECT_FALSE(t.getResultPtr()->ports.empty());
}

TEST_F(FullExploreTest, VersionAndIdentifyVariants) {
  const std::string ip = standbyIp();
  const std::string TS = ".1.3.6.1.4.1.6203.1";
  struct Case {
    const char* version;
    // Whether the explore should request the object ending in .2.6.2.0. The 10.1 row rules out a
    // plain text comparison, in which it would sort before 4.1.0-2.4.1.
    bool conn_types;
    // Only 5, 2, 1, 2 makes the LED flash. The other rows each change one value of it: result,
    // module type, action and test, in that order.
    int diag[4];  // module type, test, action, result
    eChassisLedState led;
  } cases[] = {
      {"4.1.0-2.4.1", false, {5, 2, 1, 2}, LED_FLASHING},
      {"4.1.0-2.5.0", true, {5, 2, 1, 1}, LED_NON_FLASHING},
      {"3.0", true, {1, 2, 1, 2}, LED_NON_FLASHING},
      {"10.1", true, {5, 2, 2, 2}, LED_NON_FLASHING},
      {"x", false, {5, 1, 1, 2}, LED_NON_FLASHING},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0u, sim_->control(ip, "set " + TS + ".3.1.1.2.1 STRING " + c.version).find("OK"));
    const int diag_ids[4] = {1, 3, 5, 6};
    for (int i = 0; i < 4; ++i) {
      sim_->control(ip, "set " + TS + ".9.3." + std::to_string(diag_ids[i]) + ".0 INTEGER " +
                            std::to_string(c.diag[i]));
    }
    // The simulator and its request log outlive a single case, so the scan starts at this count to
    // see just the requests of this case.
    const size_t before = sim_->pdus(ip).size();
    Session s(ip, daemon_->trace(), "TEST");
    ASSERT_EQ(0, s.openSession(s.writeCommunity()));
    ASSERT_EQ(0, s.fullExplore()) << c.version;
    EXPECT_EQ(c.led, s.getResultPtr()->led_state) << c.version;
    bool size_read = false;
    auto pdus = sim_->pdus(ip);
    for (size_t i = before; i < pdus.size(); ++i) {
      for (const auto& v : pdus[i].vars) size_read = size_read || v.oid == TS + ".2.6.2.0";
    }
    EXPECT_EQ(c.conn_types, size_read) << c.version;
  }
}
