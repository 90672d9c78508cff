// The switch daemon's threads at work together (under ThreadSanitizer in
// its build): explores, requests, a trap and a watchdog pass at once, then
// a clean SIGTERM.
#include <signal.h>

#include "SmdSystemFixture.h"

namespace quorl {
namespace test {
namespace {

using SmdThreads = SmdSystemFixture;

TEST_F(SmdThreads, ExploresRequestsTrapsAndWatchdogTogether) {
  startSystem(2);
  auto ids = switchIds();
  ASSERT_EQ(2u, ids.size());
  for (int round = 0; round < 3; ++round) {
    for (const auto& [ip, dev_id] : ids) {
      switches_->control(ip, "trap coldStart");
      auto explore = ask(makeMsg(nm::APPL_QUERY, nm::EXPLORE, 0, 0, dev_id), 30000);
      ASSERT_TRUE(explore.has_value()) << ip;
      EXPECT_EQ(nm::DEV_REPLY, explore->command);
      std::string loc("LOC\0", 4);
      auto identify = ask(makeMsg(nm::APPL_QUERY, nm::IO_IDENTIFY, 0, 0, dev_id, nm::SEND,
                                  loc + std::string(1, '\x01')),
                          30000);
      ASSERT_TRUE(identify.has_value()) << ip;
      EXPECT_EQ(nm::DEV_REPLY, identify->command);
    }
  }
  ASSERT_TRUE(smd_->running());
  ASSERT_TRUE(smd_->signal(SIGTERM));
  ASSERT_TRUE(smd_->waitExit(10000));
  EXPECT_EQ(0, smd_->exitCode());
}

// SIGTERM while the trap listener listens and the watchdog waits between its
// passes: the daemon ends through its end, which stops both and joins them,
// with status 0. Under a sanitizer a report (a thread left unjoined, a
// cancelled thread's tear-down) would change the status.
TEST_F(SmdThreads, SigtermStopsAndJoinsTheWatchdogAndTheTrapListener) {
  startSystem(2);
  ASSERT_EQ(2u, switchIds().size());
  ASSERT_TRUE(waitFor(
      [&] {
        std::string trace = smdTrace();
        return trace.find("okay to open session") != std::string::npos &&
               trace.find("Starting watchdog loop - list of sws to poll=2") != std::string::npos;
      },
      30000));
  ASSERT_TRUE(smd_->signal(SIGTERM));
  ASSERT_TRUE(smd_->waitExit(30000));
  EXPECT_EQ(0, smd_->termSignal());
  EXPECT_EQ(0, smd_->exitCode());
  std::string trace = smdTrace();
  size_t joined = 0;
  for (size_t pos = 0; (pos = trace.find("stopped and joined. rc=0.", pos)) != std::string::npos;
       ++pos) {
    ++joined;
  }
  EXPECT_EQ(2u, joined) << trace.substr(trace.size() > 3000 ? trace.size() - 3000 : 0);
  EXPECT_NE(std::string::npos, trace.find("main: done. rc=0."));
}

}  // namespace
}  // namespace test
}  // namespace quorl
