// The request thread and the hardware-server thread at once over 20 CECs,
// with a hardware server in the test that answers late, not at all, twice
// and out of order: every explore is answered exactly once (its reply or
// its time-out), no CEC stays locked by a request that has gone, and
// nm_in_queue ends empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "FspdFixture.h"
#include "HwsReplies.h"
#include "NmMsgEnums.h"

namespace quorl {
namespace test {
namespace {

constexpr int CECS = 20;
constexpr int FIRST_CEC = 10100;

// The answer to one request of an explore: a functional CEC with one HCA
// carrying one logical HCA.
HwsMsg answerTo(const HwsMsg& req) {
  const uint16_t op = fipsOp(req);
  const std::string corr = req.getCorrelator();
  const uint32_t vport = req.getVport();
  std::string data;
  switch (op) {
    case HwsMsg::FIPS_OP_GET_CEC_NAME:
      data = be16(4) + "cec1";
      break;
    case HwsMsg::FIPS_OP_GET_CEC_FRAME_CAGE:
      data = be16(2) + std::string("\1\0", 2);
      break;
    case HwsMsg::FIPS_OP_GET_CEC_STATE:
      data = be16(0) + std::string("\1\0\x0f\0", 4);
      break;
    case HwsMsg::FIPS_OP_GET_CEC_HCA_INFO:
      data = be16(0) + be16(1) + fspRecord(0x100, 0xC0000000, 0x5A0F, "U1-P1-C1");
      break;
    case HwsMsg::FIPS_OP_GET_CEC_HCA_VPD: {
      std::string v = kw("FN", "45W0001") + kw("SN", "YL1");
      data = be32(static_cast<uint32_t>(v.size())) + v;
      break;
    }
    case HwsMsg::FIPS_OP_GET_VALMOR_HCA_INFO:
      data = be16(1) + be16(1) + be16(0) + be16(0) + valmorRecord(1, 2, 2, 1, 0x21, "U1-P1-C1");
      break;
    case HwsMsg::FIPS_OP_GET_HCA_TOPOLOGY:
      data = be16(1) + be16(0) + be16(0) + be16(0) +
             lhca(1, 0x10, {lhcaPort(0x11, 1, 1, 2, 5, 4), lhcaPort(0x12, 2, 2, 2, 5, 4)});
      break;
    case HwsMsg::FIPS_OP_GET_LPAR_NAME:
      data = be16(1) + "lpar1";
      break;
    default:
      break;
  }
  return answer(op, data, corr, vport);
}

class ReplyStressThreads : public FspdFixture {};

TEST_F(ReplyStressThreads, EveryRequestIsAnsweredOnceAndNoLockOutlivesIt) {
  std::map<int, NmDevice> devs;
  for (int i = 0; i < CECS; ++i) {
    devs.emplace(FIRST_CEC + i, cec(FIRST_CEC + i, 0x2000 + i, i % 2 ? 3 : 4));
  }
  daemon->processUpdateDevMap(devs);
  // Two rounds of explores of every CEC; the second waits for the lock.
  std::vector<int> seqs;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < CECS; ++i) {
      const int seq = 0x06000100 + round * 100 + i;
      queue(explore(seq, FIRST_CEC + i, round ? EXPLORE_SW : EXPLORE));
      seqs.push_back(seq);
    }
  }
  std::atomic<bool> stop{false};
  std::thread request_thread([&] {
    while (!stop) {
      ASSERT_TRUE(daemon->processNmPass());
      std::this_thread::yield();
    }
  });
  std::thread reply_thread([&] {
    while (!stop) {
      ASSERT_TRUE(daemon->processHwsPass());
      daemon->pruneChains();
      std::this_thread::yield();
    }
  });
  // The hardware server: late, lost, doubled and reordered answers.
  std::mt19937 rng(20261227);
  std::vector<HwsMsg> late;
  std::map<int, int> answers;
  int completed = 0, timed_out = 0;
  auto count = [&](const NmMsg& a) {
    ++answers[a.getSequence()];
    (a.getDestinationState() == DEV_TIMED_OUT ? timed_out : completed) += 1;
  };
  const int64_t step_ms = 2000;  // of the fake clock per round
  for (int round = 0; round < 400 && answers.size() < seqs.size(); ++round) {
    std::vector<HwsMsg> batch;
    HwsMsg m;
    while (daemon->hws_out_queue.getQueue(m, 0, daemon->nmTrace(), "T") == 0) {
      daemon->hws_out_queue.rmQueue(m, daemon->nmTrace(), "T");
      const int dice = static_cast<int>(rng() % 100);
      if (dice < 3) continue;  // lost
      HwsMsg a = answerTo(m);
      if (dice < 15) {
        late.push_back(a);
      } else {
        batch.push_back(a);
        if (dice < 25) batch.push_back(a);  // twice
      }
    }
    if (round % 3 == 0) {
      batch.insert(batch.end(), late.begin(), late.end());
      late.clear();
    }
    std::shuffle(batch.begin(), batch.end(), rng);
    for (HwsMsg& a : batch) daemon->hws_in_queue.addQueue(a, daemon->nmTrace(), "T");
    NmMsg out;
    while (daemon->nm_out_queue.getQueue(out, 0, daemon->nmTrace(), "T") == 0) {
      daemon->nm_out_queue.rmQueue(out, daemon->nmTrace(), "T");
      count(out);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    clock.advance(step_ms);
  }
  // Let both threads finish what is queued.
  for (int i = 0; i < 50 && (daemon->hws_in_queue.sizeQueue(daemon->nmTrace(), "T") > 0 ||
                             daemon->nm_in_queue.sizeQueue(daemon->nmTrace(), "T") > 0);
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    clock.advance(step_ms);
  }
  stop = true;
  request_thread.join();
  reply_thread.join();
  NmMsg out;
  while (daemon->nm_out_queue.getQueue(out, 0, daemon->nmTrace(), "T") == 0) {
    daemon->nm_out_queue.rmQueue(out, daemon->nmTrace(), "T");
    ++answers[out.getSequence()];
  }
  for (int seq : seqs) EXPECT_EQ(answers[seq], 1) << std::hex << seq;
  EXPECT_EQ(answers.size(), seqs.size());
  // Both ends were reached: whole chains and lost answers.
  EXPECT_GT(completed, 0);
  EXPECT_GT(timed_out, 0);
  EXPECT_EQ(daemon->nm_in_queue.sizeQueue(daemon->nmTrace(), "T"), 0);
  for (int i = 0; i < CECS; ++i) {
    const int holder = lockHolder(FIRST_CEC + i);
    NmMsg probe;
    if (holder != -1) {
      EXPECT_TRUE(daemon->nm_in_queue.findQueueBySeq(probe, holder, daemon->nmTrace(), "T"))
          << "CEC " << FIRST_CEC + i << " locked by gone " << std::hex << holder;
    }
  }
  daemon->pruneChains();
  EXPECT_EQ(daemon->chainCount(), 0u);
}

}  // namespace
}  // namespace test
}  // namespace quorl
