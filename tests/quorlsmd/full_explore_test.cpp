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

// Runs full explores over sessions to simulated switches and checks both the collected result and
// the reply built from it. SetUp generates a fabric of two switches, starts the simulator on it
// and then creates the daemon, whose trace the sessions use. A session must be opened before it
// explores, and its result is read afterwards. The root is declared first, so it is destroyed
// after the simulator and daemon.
class FullExploreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the simulator and the daemon are created, so that both start under the shortened
    // times.
    setEnv("QUORL_TIME_SCALE", "0.01");
    const std::string fabric = root_.path("/fabric.json");
    const std::string cmd = std::string("python3 ") + QUORL_SOURCE_DIR +
                            "/standins/fabric/gen_fabric.py --switches 2 --cecs 4 -o " + fabric;
    ASSERT_EQ(0, std::system(cmd.c_str()));
    sim_ = std::make_unique<SwitchSim>(root_);
    std::string error;
    ASSERT_TRUE(sim_->startFabric(fabric, &error)) << error;
    daemon_ = std::make_unique<Quorlsmd>();
  }
  void TearDown() override {
    sim_.reset();
    setEnv("QUORL_TIME_SCALE", nullptr);
  }

  std::string standbyIp() const {
    // Gives the first switch that is not master, or an empty string if there is none; the tests
    // check for that or fail on the lookup.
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
    // Cards and ports are expected from both switches, nodes only from the master.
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
    // Keeps the full name up to the first space, index included, because the set command needs the
    // exact instance. The last matching line wins.
    if (line.rfind(".1.3.6.1.3.117.1.1.1.1.6.", 0) == 0) oper = line.substr(0, line.find(' '));
  }
  ASSERT_FALSE(oper.empty());
  // The simulator's reply must begin with OK, hence position 0.
  ASSERT_EQ(0u, sim_->control(ip, "set " + oper + " INTEGER 1").find("OK"));
  Session s(ip, daemon_->trace(), "TEST");
  ASSERT_EQ(0, s.openSession(s.writeCommunity()));
  EXPECT_EQ(SM_DISCOVERING, s.fullExplore());
  // The explore stops after reading the subnet manager and before collecting any interfaces.
  EXPECT_EQ(1u, s.getResultPtr()->sms.size());
  EXPECT_TRUE(s.getResultPtr()->interfaces.empty());
}
