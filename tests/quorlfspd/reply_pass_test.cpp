// One pass of the hardware-server thread takes every message queued while it
// runs, not only those queued when it began: a reply that arrives during a
// pass never waits out the pause before the next one.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "FspdFixture.h"
#include "HwsReplies.h"
#include "hs_constants.h"

namespace quorl {
namespace test {
namespace {

class ReplyPassThreads : public FspdFixture {
 protected:
  void SetUp() override { serveTwoCecs(); }

  // A notice from a vport that no CEC has: traced on arrival, then dropped
  // once the CEC map has been searched.
  void queueStrayNotice() {
    HwsMsg m = packet(HS_ASYNC, 0x01, 0x7777, std::string(16, '\0'), "");
    ASSERT_EQ(daemon->hws_in_queue.addQueue(m, daemon->nmTrace(), "T"), 0);
  }
  int count(const std::string& text) {
    const std::string t = trace();
    int n = 0;
    for (size_t p = t.find(text); p != std::string::npos; p = t.find(text, p + 1)) ++n;
    return n;
  }
};

TEST_F(ReplyPassThreads, AMessageQueuedDuringThePassIsHandledInIt) {
  queueStrayNotice();
  // With the CEC map held here, the pass stops inside its first notice,
  // after it has counted the queue.
  std::unique_lock<std::mutex> map(daemon->hws_devs_mutex);
  std::thread pass([&] { EXPECT_TRUE(daemon->processHwsPass()); });
  bool inside = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!inside && std::chrono::steady_clock::now() < end) {
    inside = count("FSP async received from vport 0x00007777.") == 1;
    if (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (inside) queueStrayNotice();
  map.unlock();
  pass.join();
  ASSERT_TRUE(inside);
  EXPECT_EQ(daemon->hws_in_queue.sizeQueue(daemon->nmTrace(), "T"), 0);
  EXPECT_EQ(count("Device ID invalid. Dropping async."), 2);
}

}  // namespace
}  // namespace test
}  // namespace quorl
