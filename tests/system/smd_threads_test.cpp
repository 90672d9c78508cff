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

}  // namespace
}  // namespace test
}  // namespace quorl
