// The switch daemon end to end with quorld, the hardware-server simulator
// and simulated switches: registration, the switch list, identities,
// explores, and the ways the process ends.
#include <signal.h>
#include <sys/resource.h>

#include <sstream>

#include "SmdSystemFixture.h"

namespace quorl {
namespace test {
namespace {

using SmdLink = SmdSystemFixture;

TEST_F(SmdLink, RegistersReceivesItsSwitchesAndAnswersIdentities) {
  startSystem();
  ASSERT_TRUE(waitSmdTrace("connected as quorld client source-id="));
  // Every switch gets an identity query, and quorld settles each.
  for (const auto& sw : switches_->switches()) {
    EXPECT_TRUE(waitFor(
        [&] {
          for (const auto& p : switches_->pdus(sw.ip)) {
            for (const auto& v : p.vars) {
              if (v.oid == ".1.3.6.1.4.1.6203.1.2.13.2.0" && p.community == "read") return true;
            }
          }
          return false;
        },
        20000))
        << sw.ip;
  }
  // quorld hands the switches to the switch daemon.
  auto ids = switchIds();
  EXPECT_EQ(ids.size(), switches_->switches().size());
}

TEST_F(SmdLink, ExploreOfEachSwitchIsAnsweredThroughQuorld) {
  startSystem();
  auto ids = switchIds();
  ASSERT_EQ(ids.size(), switches_->switches().size());
  for (const auto& [ip, dev_id] : ids) {
    auto reply = ask(makeMsg(nm::APPL_QUERY, nm::EXPLORE, 0, 0, dev_id), 30000);
    ASSERT_TRUE(reply.has_value()) << ip;
    EXPECT_EQ(reply->command, nm::DEV_REPLY) << ip;
    EXPECT_NE(reply->payload.find("EXPSTATE "), std::string::npos) << ip;
    EXPECT_NE(reply->payload.find("BACKPLANE"), std::string::npos) << ip;
  }
}

TEST_F(SmdLink, ExitsWithZeroWhenQuorldGoesAway) {
  startSystem(2, "cluster", false);
  ASSERT_TRUE(waitSmdTrace("connected as quorld client source-id="));
  quorld_->process().kill();
  ASSERT_TRUE(smd_->waitExit(10000));
  EXPECT_EQ(smd_->exitCode(), 0);
  std::string trace = smdTrace();
  // Whichever thread meets the closed connection first ends the daemon.
  EXPECT_TRUE(trace.find("Got disconnected for quorld. Exitting.") != std::string::npos ||
              trace.find("Close socket and exit.") != std::string::npos ||
              trace.find("connection lost. Exit.") != std::string::npos);
}

TEST_F(SmdLink, ExitsWithZeroOnSigterm) {
  startSystem(2, "cluster", false);
  ASSERT_TRUE(waitSmdTrace("connected as quorld client source-id="));
  ASSERT_TRUE(smd_->signal(SIGTERM));
  ASSERT_TRUE(smd_->waitExit(10000));
  EXPECT_EQ(smd_->exitCode(), 0);
  EXPECT_NE(smdTrace().find("handler_sigTerm: got SIGTERM."), std::string::npos);
}

// When the program's entry ends the daemon (here its poll fails: a limit of
// no descriptors at all, set from outside, refuses the next poll), the
// object's closing lines follow the result line, in order, each once.
TEST_F(SmdLink, EntryEndTracesTheClosingLinesAfterTheResult) {
  startSystem(1);
  auto ids = switchIds();
  ASSERT_EQ(1u, ids.size());
  ASSERT_TRUE(waitSmdTrace("connected as quorld client source-id="));
  struct rlimit none = {0, 0};
  struct rlimit old = {0, 0};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
  none.rlim_max = old.rlim_max;
  ASSERT_EQ(0, prlimit(smd_->pid(), RLIMIT_NOFILE, &none, nullptr));
  // A request the daemon drops without an answer wakes its poll.
  ASSERT_TRUE(topo_->send(makeMsg(nm::APPL_QUERY, 9 /* VPD */, topo_->nextSequence(nm::QUORL_TOPO),
                                  topo_->clientId(), ids.begin()->second)));
  ASSERT_TRUE(smd_->waitExit(20000));
  EXPECT_EQ(0, smd_->exitCode());
  std::vector<std::string> closing;
  std::istringstream in(smdTrace());
  std::string line;
  bool after_result = false;
  while (std::getline(in, line)) {
    for (const char* m : {"main: done. rc=0.", "end.", "socket to quorld closed."}) {
      const std::string text = std::string(" ") + m;
      if (line.size() >= text.size() &&
          line.compare(line.size() - text.size(), text.size(), text) == 0) {
        if (std::string(m) == "main: done. rc=0.") after_result = true;
        if (after_result) closing.push_back(m);
      }
    }
  }
  EXPECT_NE(std::string::npos, smdTrace().find("poll failed - Exiting."));
  EXPECT_EQ(std::vector<std::string>({"main: done. rc=0.", "end.", "socket to quorld closed."}),
            closing);
}

}  // namespace
}  // namespace test
}  // namespace quorl
