// The SNMP session's walks against a simulated switch: whole tables across
// several GETBULK answers, the result codes of agent errors, a silent agent
// and an agent that does not move forward, and rows kept apart by index.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "NmTrace.h"
#include "QuorldRc.h"
#include "Session.h"
#include "SwitchSim.h"
#include "TestRoot.h"

using namespace quorl::test;

namespace {

// The tests run Session against a simulated switch on a loopback address and compare result codes
// and rows with a generated MIB of 500 nodes and 5 ports. masterFixture writes that MIB as text,
// SetUp stores it and starts the simulator on it, and open() hands out a session to walk it. Some
// tests first set a fault through the simulator's control commands, which has to happen before the
// walk it should disturb. Results are read from the session itself or from the simulator's record
// of received PDUs.
const char* NODE_GUID_COL = ".1.3.6.1.3.117.1.2.1.1.2";
const char* NODE_TYPE_COL = ".1.3.6.1.3.117.1.2.1.1.5";
const char* PORT_STATE_COL = ".1.3.6.1.3.117.1.4.1.1.15";

// A master's view: `nodes` node rows (row 7 without its type), one port per
// node, no links or partitions.
std::string masterFixture(int nodes) {
  std::string f;
  char line[256];
  for (int n = 1; n <= nodes; ++n) {
    // The row number is both the index and the low 16 bits of the GUID, so row 500 gets
    // 00025500000001F4 and a GUID tells which row it came from.
    std::snprintf(line, sizeof(line), "%s.%d ro HEX 000255000000%04X\n", NODE_GUID_COL, n, n);
    f += line;
    if (n != 7) {
      // Types alternate by row number: row 8 gets 8 % 2 + 1 = 1 and row 9 gets 2, so a value
      // shifted by one row shows as a wrong type.
      std::snprintf(line, sizeof(line), "%s.%d ro INTEGER %d\n", NODE_TYPE_COL, n, n % 2 + 1);
      f += line;
    }
  }
  for (int n = 1; n <= 5; ++n) {
    // The index spells a 16-byte GID in decimal octets, 254.128 and six zeros, then the node's
    // GUID with n split into high and low byte; the port number 1 ends it.
    std::string idx = ".254.128.0.0.0.0.0.0.0.2.85.0.0.0." + std::to_string(n >> 8) + "." +
                      std::to_string(n & 0xFF) + ".1";
    const std::string c = ".1.3.6.1.3.117.1.4.1.1.";
    std::snprintf(line, sizeof(line), "%s2%s ro HEX 000255000000%04X\n", c.c_str(), idx.c_str(), n);
    f += line;
    for (int col : {3, 11, 12, 13, 15, 16}) {
      f += c + std::to_string(col) + idx + " ro INTEGER " + std::to_string(col == 3 ? 1 : 4) + "\n";
    }
    // The decimal digits of 10 + n are taken as hex digits: n = 5 writes 0015, the bytes 00 and
    // 15.
    f += c + "6" + idx + " ro HEX 00" + std::to_string(10 + n) + "\n";
  }
  return f;
}

class SessionWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setEnv("QUORL_TIME_SCALE", "0.01");
    sim_ = std::make_unique<SwitchSim>(root_);
    std::ofstream(root_.path("/sw.mib")) << masterFixture(500);
    std::string error;
    ASSERT_TRUE(sim_->startSwitch(IP, root_.path("/sw.mib"), "sw", &error)) << error;
    trace_ = std::make_unique<NmTrace>("/var/qwt/quorl/NmTrace.Test");
  }
  void TearDown() override {
    // The simulator goes before the time scale is reset, so the setting holds for its whole life.
    sim_.reset();
    setEnv("QUORL_TIME_SCALE", nullptr);
  }

  std::unique_ptr<Session> open() {
    auto s = std::make_unique<Session>(IP, *trace_, "TEST");
    // An ASSERT macro cannot be used in a function that returns a value, so a failed open is only
    // recorded and the caller still gets the session.
    EXPECT_EQ(0, s->openSession(s->writeCommunity()));
    return s;
  }

  int bulkRequests(int64_t mr) {
    int n = 0;
    for (const auto& p : sim_->pdus(IP)) n += p.command == "GETBULK" && p.maxRepetitions == mr;
    return n;
  }

  static constexpr const char* IP = "127.0.0.21";
  // Declared first so that it is destroyed last, after the simulator that was built on it.
  TestRoot root_;
  std::unique_ptr<SwitchSim> sim_;
  std::unique_ptr<NmTrace> trace_;
};

}  // namespace

TEST_F(SessionWalkTest, TableLargerThanOneAnswerArrivesWhole) {
  auto s = open();
  ASSERT_EQ(0, s->exploreMaster());
  const auto& nodes = s->getResultPtr()->nodes;
  ASSERT_EQ(500u, nodes.size());
  std::set<std::string> guids;
  for (const NodeInfo& n : nodes) guids.insert(n.getGuid());
  // The set drops repeats, so 500 entries prove that no row came twice in place of another where
  // one answer ended and the next began.
  EXPECT_EQ(500u, guids.size());
  EXPECT_EQ("00:02:55:00:00:00:00:01", nodes[0].getGuid());
  EXPECT_EQ("00:02:55:00:00:00:01:F4", nodes[499].getGuid());
  // 1000 objects at 420 per answer, and the walk's end.
  EXPECT_GE(bulkRequests(420), 3);
  // A missing cell leaves the other rows whole.
  EXPECT_EQ(UNKNOWN, nodes[6].getNodeType());
  EXPECT_EQ(HCA, nodes[7].getNodeType());
  EXPECT_EQ(SW, nodes[8].getNodeType());
  EXPECT_EQ(5u, s->getResultPtr()->ports.size());
  EXPECT_EQ("00:15", s->getResultPtr()->ports[4].getBaseLID());
}

TEST_F(SessionWalkTest, AgentFaultsGiveTheirCodes) {
  struct Case {
    const char* what;
    std::string fault;
    int rc;
    size_t max_nodes;
  } cases[] = {
      {"genErr", std::string("error ") + NODE_TYPE_COL + ".100 genErr", ERR_SNMP_PKT_UNKNOWN_REASON,
       500},
      {"noSuchName ends the walk", std::string("error ") + NODE_TYPE_COL + ".100 noSuchName", 0,
       500},
      {"silent agent", "stop", SNMP_STAT_TIMEOUT, 0},
      {"non-increasing OID", std::string("repeat ") + NODE_GUID_COL + ".300",
       ERR_SNMP_PKT_UNKNOWN_REASON, 500},
  };
  for (const Case& c : cases) {
    // Removes the fault of the case before; a reply that begins with OK is found at position 0.
    ASSERT_EQ(0u, sim_->control(IP, "clear").find("OK")) << c.what;
    ASSERT_EQ(0u, sim_->control(IP, c.fault).find("OK")) << c.what;
    auto s = open();
    EXPECT_EQ(c.rc, s->exploreMaster()) << c.what;
    // This is an upper bound because a walk cut short may keep the rows it had read; for the
    // silent agent, 0 means no node at all.
    EXPECT_LE(s->getResultPtr()->nodes.size(), c.max_nodes) << c.what;
    // Undoes the stop of the silent case, so the next case meets an agent that answers.
    sim_->control(IP, "resume");
  }
}

TEST_F(SessionWalkTest, PortColumnsThatDisagreeAreWalkedAgain) {
  // Once: the second pass agrees.
  ASSERT_EQ(0u, sim_->control(IP, std::string("shorten ") + PORT_STATE_COL + " 3").find("OK"));
  auto s = open();
  EXPECT_EQ(0, s->exploreMaster());
  EXPECT_EQ(5u, s->getResultPtr()->ports.size());
  // Always: the walk gives up instead of repeating without end.
  sim_->control(IP, "clear");
  ASSERT_EQ(0u,
            sim_->control(IP, std::string("shorten ") + PORT_STATE_COL + " 3 always").find("OK"));
  auto t = open();
  EXPECT_EQ(SNMP_STAT_ERROR, t->exploreMaster());
  // Giving up leaves no ports rather than rows with cells missing.
  EXPECT_TRUE(t->getResultPtr()->ports.empty());
}

TEST_F(SessionWalkTest, ClosedSessionSendsNothing) {
  Session s(IP, *trace_, "TEST");
  int rc = 0;
  const oid sys_name[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
  EXPECT_EQ("", s.exploreVariable(rc, sys_name, OID_COUNT(sys_name)));
  EXPECT_EQ(SESSION_NOT_OPENNED, rc);
  EXPECT_EQ(SESSION_NOT_OPENNED, s.exploreMaster());
  EXPECT_EQ(SESSION_NOT_OPENNED, s.fullExplore());
  // Checked before the session is opened below, so the empty record speaks for the refused calls
  // alone.
  EXPECT_TRUE(sim_->pdus(IP).empty());
  ASSERT_EQ(0, s.openSession(s.writeCommunity()));
  s.closeSession();
  s.closeSession();
  EXPECT_FALSE(s.isOpen());
}

TEST_F(SessionWalkTest, MissingCommunityKeepsTheSessionClosed) {
  root_.writeFile("/opt/qwt/data/quorl/SnmpCommunity", "# no entries\nREAD_COMMUNITY r\n");
  Session s(IP, *trace_, "TEST");
  EXPECT_TRUE(s.writeCommunity().empty());
  EXPECT_EQ(-1, s.openSession(s.writeCommunity()));
  EXPECT_FALSE(s.isOpen());
}
