// HwsQueue: the find rules in one table, removal, replacement, index
// bounds, and (Threads suites) waiting, waking and concurrent builders.
#include "HwsQueue.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HwsMsg.h"
#include "NmTrace.h"
#include "SocketPair.h"
#include "TestRoot.h"
#include "Traceit.h"

namespace {

using quorl::test::TestRoot;

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

// A message with the given major, minor, vport and correlator sequence; the
// payload tags it so a test can tell which one a look-up returned.
HwsMsg msg(int major, int minor, uint32_t vport, int32_t seq, const std::string& tag) {
  std::string corr = HwsMsg::createCorrelator(seq, 10001, static_cast<uint32_t>(0));
  std::string h = bytes({0xAB, 0xAB, 0xAB, 0xAB, major, minor, int(tag.size()), 0,
                         int(vport & 0xFF), int(vport >> 8), 0, 0, 0, 0}) +
                  corr;
  return HwsMsg(h, tag);
}

class HwsQueueTest : public ::testing::Test {
 protected:
  TestRoot root;
  std::unique_ptr<NmTrace> tr{new NmTrace("/var/qwt/quorl/NmTrace.HwsQueue")};
  Traceit quiet;
  HwsQueue q;
  void SetUp() override { q.nameQueue("test-q"); }
  int add(HwsMsg m) { return q.addQueue(m, *tr, "T"); }
  std::string tagAt(int i) {
    HwsMsg out;
    return q.getQueue(out, i, quiet, "T") == 0 ? out.getPayload() : "<none>";
  }
};

TEST_F(HwsQueueTest, FindRulesTable) {
  HwsMsg sent = msg(0x50, 0x60, 0x20, 7, "sent");
  sent.msgSent();
  HwsMsg toSend = msg(0x50, 0x60, 0x20, 9, "to-send");
  toSend.msgSend();
  HwsMsg replied = msg(0x10, 0x21, 0x00, 8, "replied");
  replied.msgReceived();
  add(msg(0x10, 0x20, 0x00, 1, "new"));
  add(sent);
  add(replied);
  add(toSend);
  add(msg(0x50, 0x60, 0x20, 9, "new-dup"));

  enum Op { ByHeader, ByCorrelator };
  struct Row {
    const char* name;
    Op op;
    HwsMsg key;
    const char* found;  // tag, or nullptr for no match
  };
  Row rows[] = {
      {"reply with other minor, by header", ByHeader, msg(0x50, 0x61, 0x20, 7, ""), "sent"},
      {"reply with other major, by header", ByHeader, msg(0xB0, 0x61, 0x20, 7, ""), nullptr},
      {"reply with other major, by correlator", ByCorrelator, msg(0xB0, 0x61, 0x20, 7, ""), "sent"},
      {"other vport, by correlator", ByCorrelator, msg(0x50, 0x61, 0x21, 7, ""), nullptr},
      {"other vport, by header", ByHeader, msg(0x50, 0x61, 0x21, 7, ""), nullptr},
      {"two equal: the oldest", ByHeader, msg(0x50, 0x61, 0x20, 9, ""), "to-send"},
      {"unknown correlator", ByCorrelator, msg(0x10, 0x21, 0x00, 99, ""), nullptr},
  };
  for (Row& r : rows) {
    HwsMsg found = msg(0, 0, 0, 0, "untouched");
    bool hit = r.op == ByHeader ? q.findQueueByHeader(found, r.key, *tr, "T")
                                : q.findQueueByCorrelator(found, r.key, quiet, "T");
    EXPECT_EQ(r.found != nullptr, hit) << r.name;
    EXPECT_EQ(r.found ? r.found : "untouched", found.getPayload()) << r.name;
  }
  // The oldest message still to send; new, sent and replied ones are skipped.
  HwsMsg next;
  ASSERT_TRUE(q.findQueueToSend(next, *tr, "T"));
  EXPECT_EQ("to-send", next.getPayload());
  EXPECT_EQ(5, q.sizeQueue(*tr, "T"));
}

TEST_F(HwsQueueTest, RemoveModifyAndIndexBounds) {
  add(msg(0x50, 0x60, 0x20, 1, "a"));
  add(msg(0x50, 0x62, 0x20, 1, "b"));  // equal to "a": the minor is not compared
  add(msg(0x10, 0x20, 0x00, 2, "c"));

  HwsMsg none = msg(0x50, 0x60, 0x20, 3, "");
  EXPECT_EQ(0, q.rmQueue(none, *tr, "T"));
  EXPECT_EQ(3, q.sizeQueue(quiet, "T"));
  HwsMsg key = msg(0x50, 0x61, 0x20, 1, "");
  EXPECT_EQ(0, q.rmQueue(key, *tr, "T"));
  EXPECT_EQ("b", tagAt(0));
  EXPECT_EQ("c", tagAt(1));

  // Same header: replaced in place. Same correlator but another major or
  // vport: appended.
  HwsMsg newer = msg(0x10, 0x21, 0x00, 2, "c2");
  EXPECT_EQ(0, q.modifyQueue(newer, *tr, "T"));
  HwsMsg otherMajor = msg(0xB0, 0x21, 0x00, 2, "c3");
  EXPECT_EQ(0, q.modifyQueue(otherMajor, quiet, "T"));
  HwsMsg otherVport = msg(0x10, 0x21, 0x05, 2, "c4");
  EXPECT_EQ(0, q.modifyQueue(otherVport, *tr, "T"));
  EXPECT_EQ("b", tagAt(0));
  EXPECT_EQ("c2", tagAt(1));
  EXPECT_EQ("c3", tagAt(2));
  EXPECT_EQ("c4", tagAt(3));

  HwsMsg out = msg(0, 0, 0, 0, "untouched");
  EXPECT_EQ(2, q.getQueue(out, 4, *tr, "T"));
  EXPECT_EQ(2, q.getQueue(out, -1, *tr, "T"));
  EXPECT_EQ("untouched", out.getPayload());
  // Copies out of the queue are whole: a full message ready to write.
  EXPECT_EQ(0, q.getQueue(out, 0, *tr, "T"));
  EXPECT_EQ(HwsMsg::MSG_STATE_FULL, out.getState());

  EXPECT_EQ(0, q.dumpQueue("label", *tr, "T"));
  EXPECT_EQ(0, q.clearQueue(*tr, "T"));
  EXPECT_EQ(0, q.sizeQueue(*tr, "T"));
  EXPECT_EQ(0, q.waitQueue(*tr, "T"));  // never signalled: returns at once
  EXPECT_EQ(0, q.waitQueue(quiet, "T"));
}

TEST_F(HwsQueueTest, AQueuedBuiltRequestBecomesReadyToWrite) {
  HwsMsg m;
  m.msgQueryIbSws();
  ASSERT_EQ(HwsMsg::MSG_STATE_EMPTY, m.getState());
  EXPECT_EQ(0, q.addQueue(m, quiet, "T"));
  HwsMsg out;
  ASSERT_TRUE(q.findQueueToSend(out, quiet, "T"));
  EXPECT_EQ(HwsMsg::MSG_STATE_FULL, out.getState());
  EXPECT_EQ(m.getPacket(), out.getPacket());
}

TEST_F(HwsQueueTest, HeadWrittenInPartResumesAtItsNextByte) {
  // The writer's round: copy the head out, write what the socket takes, and
  // keep the progress in the queue until the packet has gone out whole. A
  // small send buffer makes every write partial.
  quorl::test::SocketPair sp;
  quorl::test::setNonBlocking(sp.a());
  int small = 4096;
  ASSERT_EQ(0, setsockopt(sp.a(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small));
  std::string payload(60000, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i % 251);
  HwsMsg big = msg(0x50, 0x60, 0x20, 5, "");
  std::string hdr = big.getPacket().substr(0, 30);
  hdr[6] = static_cast<char>(payload.size() & 0xFF);
  hdr[7] = static_cast<char>(payload.size() >> 8);
  HwsMsg packet(hdr, payload);
  ASSERT_EQ(0, add(packet));
  add(msg(0x10, 0x20, 0x00, 6, "next"));

  std::string got;
  bool done = false;
  int partial = 0;
  for (int round = 0; round < 1000 && !done; ++round) {
    HwsMsg head;
    ASSERT_EQ(0, q.getQueue(head, 0, quiet, "T"));
    done = head.writeMsg(sp.a());
    if (!done) {
      ++partial;
      ASSERT_EQ(0, q.modifyQueue(head, *tr, "T"));
    }
    got += quorl::test::readAvailable(sp.b());
  }
  ASSERT_TRUE(done);
  EXPECT_GT(partial, 0);
  got += quorl::test::readAvailable(sp.b());
  EXPECT_EQ(hdr.size() + payload.size(), got.size());
  EXPECT_TRUE(got == hdr + payload);
  // The queue's head still stands as written; the next message is untouched.
  EXPECT_EQ("next", tagAt(1));
}

class HwsQueueThreads : public HwsQueueTest {};

TEST_F(HwsQueueThreads, WaitBlocksUntilAnAddOrAnAppendingModify) {
  q.signalQueue();
  for (int variant = 0; variant < 2; ++variant) {
    q.clearQueue(quiet, "T");
    std::atomic<int> result{-100};
    std::thread waiter([&] { result = q.waitQueue(*tr, "T"); });
    // The waiter may or may not be waiting yet; the add must reach it either way.
    HwsMsg m = msg(0x10, 0x20, 0, 40 + variant, "x");
    if (variant == 0) {
      q.addQueue(m, *tr, "T");
    } else {
      q.modifyQueue(m, *tr, "T");
    }
    waiter.join();
    EXPECT_EQ(1, result.load()) << (variant == 0 ? "addQueue" : "modifyQueue");
  }
  // Not empty: returns at once with the size.
  EXPECT_EQ(1, q.waitQueue(*tr, "T"));
  EXPECT_EQ(0, q.waitQueue(quiet, "T"));
}

TEST_F(HwsQueueThreads, ProducersAndConsumerKeepEveryMessage) {
  q.signalQueue();
  const int kProducers = 4, kEach = 200;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        HwsMsg m;
        m.msgGetCecName(p * 1000 + i, 0x10, 10001);
        q.addQueue(m, quiet, "T");
      }
    });
  }
  std::set<int> seen;
  while (static_cast<int>(seen.size()) < kProducers * kEach) {
    q.waitQueue(quiet, "T");
    HwsMsg m;
    while (q.getQueue(m, 0, quiet, "T") == 0) {
      seen.insert(m.getCorrelatorSeq());
      q.rmQueue(m, quiet, "T");
    }
  }
  for (std::thread& t : producers) t.join();
  EXPECT_EQ(static_cast<size_t>(kProducers * kEach), seen.size());
}

TEST(HwsMsgThreads, EightBuildersGetDistinctCorrelators) {
  const int kThreads = 8, kEach = 500;
  uint32_t before = HwsMsg::peekCorrelatorSeq();
  std::vector<std::vector<std::string>> corrs(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        HwsMsg pass, query;
        // Pass-through requests carry the caller's own sequence; queries the
        // process's counter. Both advance the counter.
        pass.msgReadStatistics(t * kEach + i, 0x10, 10001, 0x21000004, 1);
        query.msgQueryCecsData(0x10, 10001);
        corrs[t].push_back(pass.getCorrelator());
        corrs[t].push_back(query.getCorrelator());
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& v : corrs) all.insert(v.begin(), v.end());
  EXPECT_EQ(static_cast<size_t>(kThreads * kEach * 2), all.size());
  EXPECT_EQ(before + kThreads * kEach * 2, HwsMsg::peekCorrelatorSeq());
}

}  // namespace
