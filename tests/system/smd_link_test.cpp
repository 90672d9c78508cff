// The switch daemon end to end with quorld, the hardware-server simulator
// and simulated switches: registration, the switch list, identities,
// explores, and the ways the process ends.
#include <signal.h>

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

}  // namespace
}  // namespace test
}  // namespace quorl
