// Two threads change one queued request at once, as the request thread's
// store-backs and the hardware-server side's reply handling do: no change is
// lost, and none brings back a request that another thread has taken.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "FspdFixture.h"

namespace quorl {
namespace test {
namespace {

class UpdateRaceThreads : public FspdFixture {
 protected:
  void SetUp() override { serveTwoCecs(); }
};

TEST_F(UpdateRaceThreads, ConcurrentChangesAllCount) {
  queue(explore(50, CEC_A));
  passes(1);  // the explore awaits 4 sub-replies
  constexpr int ROUNDS = 300;
  std::thread replies([&] {
    for (int i = 0; i < ROUNDS; ++i) {
      daemon->updateRequest(50, APPL_QUERY, [](NmMsg& m) { m.expectSubReply(2); });
    }
  });
  NmMsg req = inBySeq(50);
  for (int i = 0; i < ROUNDS; ++i) {
    ASSERT_EQ(daemon->processGetCecHcaInfo(req, CEC_A, VPORT_A), 0);
  }
  replies.join();
  EXPECT_EQ(inBySeq(50).getExpectedSubReplies(), 4 + ROUNDS + 2 * ROUNDS);
  EXPECT_EQ(hwsOut().size(), 4u + ROUNDS);
}

TEST_F(UpdateRaceThreads, TakenRequestIsNeverBroughtBack) {
  queue(explore(60, CEC_A));
  passes(1);
  NmMsg req = inBySeq(60);
  std::atomic<bool> taken{false};
  std::thread taker([&] {
    NmMsg out;
    while (!daemon->nm_in_queue.takeQueueBySeqAndCommand(out, 60, APPL_QUERY, daemon->nmTrace(),
                                                         "T")) {
    }
    taken = true;
  });
  for (int i = 0; i < 500; ++i) {
    bool was_taken = taken;
    int rc = daemon->processGetCecHcaInfo(req, CEC_A, VPORT_A);
    if (was_taken) {
      EXPECT_LT(rc, 0);
    }
  }
  taker.join();
  bool found = true;
  inBySeq(60, &found);
  EXPECT_FALSE(found);
  EXPECT_LT(daemon->processGetCecHcaInfo(req, CEC_A, VPORT_A), 0);
}

}  // namespace
}  // namespace test
}  // namespace quorl
