// NmQueue: the matching rules of its look-ups, removals and replacements, and
// the blocking of waitQueue between producer and consumer threads.
#include "NmQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "FakeClock.h"
#include "NmTrace.h"
#include "TestRoot.h"
#include "Traceit.h"

// Reaches the queue's test tap: a trace that throws, as a trace writer whose
// mutex fails does.
class NmQueueTestPeer {
 public:
  static int addWithThrowingTrace(NmQueue& q, NmMsg& m) {
    const std::string appl = "TEST";
    NmQueue::Sink s{nullptr, appl, "addQueue", [](const char*) { throw 123; }};
    return q.addImpl(m, s);
  }
};

namespace {

using quorl::test::FakeClock;
using quorl::test::TestRoot;

enum Kind { EXPLORE_REQ, MASTER_REQ, NM_ASYNC_MSG, DEV_ASYNC_MSG };

// A message with the given header; the payload tells copies apart.
NmMsg msg(Kind kind, int seq, int src, int dest, eNmMsgDestinationState state = SEND,
          const std::string& payload = "") {
  NmMsg m("TEST", nullptr);
  switch (kind) {
    case EXPLORE_REQ:
      m.msgExplore(src, dest);
      break;
    case MASTER_REQ:
      m.msgExploreMaster(src, dest);
      break;
    case NM_ASYNC_MSG:
      m.msgNmAsync(src, "");
      break;
    case DEV_ASYNC_MSG:
      m.msgAsync(src, dest);
      break;
  }
  m.setSequence(seq);
  m.setDestination(dest);
  m.setDestinationState(state);
  m.setPayload(payload);
  return m;
}

std::string payloadAt(NmQueue& q, int index) {
  Traceit tit;
  NmMsg out;
  if (q.getQueue(out, index, tit, "TEST") != 0) return "<none>";
  return out.getPayload();
}

std::string contents(NmQueue& q) {
  Traceit tit;
  std::string s;
  for (int i = 0; i < q.sizeQueue(tit, "TEST"); ++i) s += payloadAt(q, i);
  return s;
}

class NmQueueMatch : public ::testing::Test {
 protected:
  // D is a device event; A and B are equal by header (they differ in state
  // and payload); C is another request.
  void SetUp() override {
    q.nameQueue("SENT");
    NmMsg d = msg(DEV_ASYNC_MSG, 200, 1, 10000, SENT, "D");
    NmMsg a = msg(EXPLORE_REQ, 100, 1, 10000, SENT, "A");
    NmMsg b = msg(EXPLORE_REQ, 100, 1, 10000, REPLY, "B");
    NmMsg c = msg(EXPLORE_REQ, 101, 1, 10000, SENT, "C");
    for (NmMsg* m : {&d, &a, &b, &c}) ASSERT_EQ(q.addQueue(*m, tr, "TEST"), 0);
  }

  TestRoot root;
  NmTrace tr{"/var/qwt/quorl/NmTrace.Test"};
  NmQueue q;
};

TEST_F(NmQueueMatch, RemoveTakesOnlyTheOldestEqual) {
  struct Case {
    NmMsg probe;
    const char* left;
  } cases[] = {
      {msg(EXPLORE_REQ, 100, 1, 10000, SENT, "A"), "DBC"},
      {msg(EXPLORE_REQ, 100, 1, 10000, DEV_TIMED_OUT, "other"), "DBC"},  // state, payload
      {msg(DEV_ASYNC_MSG, 200, 1, 10000, REPLY, ""), "ABC"},
      {msg(NM_ASYNC_MSG, 200, 1, 10000, SENT, "D"), "DABC"},  // command
      {msg(MASTER_REQ, 100, 1, 10000, SENT, "A"), "DABC"},    // sub-command
      {msg(EXPLORE_REQ, 100, 2, 10000, SENT, "A"), "DABC"},   // source
      {msg(EXPLORE_REQ, 100, 1, 10001, SENT, "A"), "DABC"},   // destination
      {msg(EXPLORE_REQ, 102, 1, 10000, SENT, "A"), "DABC"},   // sequence
  };
  for (Case& c : cases) {
    NmQueue copy = q;
    EXPECT_EQ(copy.rmQueue(c.probe, tr, "TEST"), 0);
    EXPECT_EQ(contents(copy), c.left) << c.probe.getHeaderFieldsStr();
  }
}

TEST_F(NmQueueMatch, ModifyReplacesInPlaceOrAppends) {
  struct Case {
    NmMsg probe;
    const char* after;
  } cases[] = {
      // Same sequence, sub-command, source and destination: replaced in its
      // place, whatever the command, state and payload.
      {msg(NM_ASYNC_MSG, 200, 1, 10000, REPLY, "X"), "XABC"},
      {msg(EXPLORE_REQ, 100, 1, 10000, COM_TIMED_OUT, "X"), "DXBC"},
      {msg(EXPLORE_REQ, 101, 1, 10000, REPLIED, "X"), "DABX"},
      // Another source, sub-command, destination or sequence: appended.
      {msg(EXPLORE_REQ, 100, 2, 10000, SENT, "X"), "DABCX"},
      {msg(MASTER_REQ, 100, 1, 10000, SENT, "X"), "DABCX"},
      {msg(EXPLORE_REQ, 100, 1, 10001, SENT, "X"), "DABCX"},
      {msg(EXPLORE_REQ, 102, 1, 10000, SENT, "X"), "DABCX"},
  };
  for (Case& c : cases) {
    NmQueue copy = q;
    EXPECT_EQ(copy.modifyQueue(c.probe, tr, "STAMPED"), 0);
    EXPECT_EQ(contents(copy), c.after) << c.probe.getHeaderFieldsStr();
  }
}

TEST_F(NmQueueMatch, FindKeepsTheNewestMatch) {
  NmMsg found = msg(EXPLORE_REQ, 1, 1, 1, SEND, "untouched");

  // By sequence: A and B both carry 100; B is newer.
  EXPECT_TRUE(q.findQueueBySeq(found, 100, tr, "TEST"));
  EXPECT_EQ(found.getPayload(), "B");
  NmMsg none = msg(EXPLORE_REQ, 1, 1, 1, SEND, "untouched");
  EXPECT_FALSE(q.findQueueBySeq(none, 999, tr, "TEST"));
  EXPECT_EQ(none.getPayload(), "untouched");

  // By sequence and state: the queued source does not matter, the probe's
  // must not be 0.
  NmMsg probe = msg(DEV_ASYNC_MSG, 100, 7, 3, SENT);
  EXPECT_TRUE(q.findQueueBySeqAndState(found, probe, tr, "TEST"));
  EXPECT_EQ(found.getPayload(), "A");
  NmMsg zero_src = msg(EXPLORE_REQ, 100, 0, 10000, SENT);
  NmMsg untouched = msg(EXPLORE_REQ, 1, 1, 1, SEND, "untouched");
  EXPECT_FALSE(q.findQueueBySeqAndState(untouched, zero_src, tr, "TEST"));
  EXPECT_EQ(untouched.getPayload(), "untouched");
  NmMsg other_state = msg(EXPLORE_REQ, 101, 1, 10000, REPLY);
  EXPECT_FALSE(q.findQueueBySeqAndState(untouched, other_state, tr, "TEST"));
}

TEST_F(NmQueueMatch, TakeRemovesTheOldestWithSequenceAndCommand) {
  const eNmMsgCommand request = msg(EXPLORE_REQ, 0, 1, 1).getCommand();
  const eNmMsgCommand event = msg(DEV_ASYNC_MSG, 0, 1, 1).getCommand();
  ASSERT_NE(request, event);
  struct Case {
    int seq;
    eNmMsgCommand command;
    bool taken;
    const char* payload;
    const char* left;
  } cases[] = {
      {100, request, true, "A", "DBC"},  // A and B share the sequence: the older goes
      {200, event, true, "D", "ABC"},
      {200, request, false, "untouched", "DABC"},  // right sequence, other command
      {999, request, false, "untouched", "DABC"},
  };
  for (const Case& c : cases) {
    NmQueue copy = q;
    NmMsg found = msg(EXPLORE_REQ, 1, 1, 1, SEND, "untouched");
    EXPECT_EQ(copy.takeQueueBySeqAndCommand(found, c.seq, c.command, tr, "TEST"), c.taken);
    EXPECT_EQ(found.getPayload(), c.payload) << c.seq;
    EXPECT_EQ(contents(copy), c.left) << c.seq;
  }
}

TEST_F(NmQueueMatch, UpdateReplacesInPlaceAndNeverAppends) {
  struct Case {
    NmMsg probe;
    bool updated;
    const char* after;
  } cases[] = {
      {msg(EXPLORE_REQ, 100, 9, 10009, REPLIED, "X"), true, "DXBC"},  // source, dest ignored
      {msg(EXPLORE_REQ, 101, 1, 10000, SENT, "X"), true, "DABX"},
      {msg(NM_ASYNC_MSG, 100, 1, 10000, SENT, "X"), false, "DABC"},  // other command
      {msg(EXPLORE_REQ, 555, 1, 10000, SENT, "X"), false, "DABC"},   // gone
  };
  for (Case& c : cases) {
    NmQueue copy = q;
    EXPECT_EQ(copy.updateQueueBySeq(c.probe, tr, "STAMPED"), c.updated);
    EXPECT_EQ(contents(copy), c.after) << c.probe.getHeaderFieldsStr();
  }
}

TEST_F(NmQueueMatch, GetCopiesAndStampsAndRefusesOutOfRange) {
  NmMsg out = msg(EXPLORE_REQ, 1, 1, 1, SEND, "untouched");
  EXPECT_EQ(q.getQueue(out, 4, tr, "TEST"), 1);
  EXPECT_EQ(q.getQueue(out, -1, tr, "TEST"), 1);
  EXPECT_EQ(out.getPayload(), "untouched");
  EXPECT_EQ(q.getQueue(out, 2, tr, "TEST"), 0);
  EXPECT_EQ(out.getPayload(), "B");
  out.setPayload("changed");  // a copy: the queue keeps its own
  EXPECT_EQ(contents(q), "DABC");
  EXPECT_EQ(q.dumpQueue("test", tr, "TEST"), 0);
  EXPECT_EQ(q.clearQueue(tr, "TEST"), 0);
  EXPECT_EQ(q.sizeQueue(tr, "TEST"), 0);
  EXPECT_EQ(q.dumpQueue("test", tr, "TEST"), 0);
}

TEST(NmQueue, ThrowingTraceLeavesTheQueueUnlocked) {
  NmQueue q;
  NmMsg m = msg(EXPLORE_REQ, 5, 1, 10000);
  EXPECT_THROW(NmQueueTestPeer::addWithThrowingTrace(q, m), int);
  auto size = std::async(std::launch::async, [&q] {
    Traceit tit;
    return q.sizeQueue(tit, "TEST");
  });
  ASSERT_EQ(size.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "queue left locked";
  EXPECT_EQ(size.get(), 0);
}

// ---- producer and consumer ----

// Runs waitQueue on a thread of its own.
class Waiter {
 public:
  explicit Waiter(NmQueue& q)
      : thread_([this, &q] {
          Traceit tit;
          result_ = q.waitQueue(tit, "WAITER");
          done_ = true;
        }) {}
  ~Waiter() {
    if (thread_.joinable()) thread_.join();
  }
  // True when waitQueue is still blocked after a short grace time.
  bool blocked() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !done_;
  }
  // Waits (at most 10 s) for waitQueue to return; its result, or -99.
  int result() {
    for (int i = 0; i < 1000 && !done_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!done_) return -99;
    thread_.join();
    return result_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<int> result_{0};
  std::thread thread_;
};

NmQueue signalled(const char* name) {
  NmQueue q;
  q.nameQueue(name);
  q.signalQueue();
  return q;
}

TEST(NmQueueThreads, UnsignalledQueueNeverBlocks) {
  Traceit tit;
  NmQueue q;
  NmMsg m = msg(EXPLORE_REQ, 5, 1, 10000);
  EXPECT_EQ(q.waitQueue(tit, "TEST"), 0);
  q.addQueue(m, tit, "TEST");
  EXPECT_EQ(q.waitQueue(tit, "TEST"), 0);
}

TEST(NmQueueThreads, EmptyQueueBlocksUntilAddOrAppendingModify) {
  Traceit tit;
  for (bool modify : {false, true}) {
    NmQueue q = signalled("IN");
    Waiter w(q);
    EXPECT_TRUE(w.blocked());
    NmMsg m = msg(EXPLORE_REQ, 5, 1, 10000);
    EXPECT_EQ(modify ? q.modifyQueue(m, tit, "PRODUCER") : q.addQueue(m, tit, "PRODUCER"), 0);
    EXPECT_EQ(w.result(), 1) << (modify ? "modifyQueue" : "addQueue");
  }
}

TEST(NmQueueThreads, ClearWakesNobody) {
  Traceit tit;
  NmQueue q = signalled("IN");
  Waiter w(q);
  EXPECT_TRUE(w.blocked());
  EXPECT_EQ(q.clearQueue(tit, "PRODUCER"), 0);
  EXPECT_TRUE(w.blocked());
  NmMsg m = msg(EXPLORE_REQ, 5, 1, 10000);
  q.addQueue(m, tit, "PRODUCER");
  EXPECT_EQ(w.result(), 1);
}

TEST(NmQueueThreads, LiveMessageReturnsAtOnce) {
  FakeClock fc;
  Traceit tit;
  struct Case {
    const char* name;
    long timeout;  // -1: not sent
    int64_t age_ms;
  } cases[] = {
      {"still to send", -1, 0},
      {"sent without a time-out", 0, 500000},
      {"sent, within its time-out", 60, 59999},
  };
  for (const Case& c : cases) {
    NmQueue q = signalled("OUT");
    NmMsg m = msg(EXPLORE_REQ, 5, 1, 10000);
    if (c.timeout >= 0) m.msgSent(c.timeout);
    fc.advance(c.age_ms);
    q.addQueue(m, tit, "TEST");
    // Should waitQueue block, a rescue add ends it and the count shows it.
    std::promise<void> returned;
    std::future<void> returned_f = returned.get_future();
    auto rescue = std::async(std::launch::async, [&q, &returned_f] {
      if (returned_f.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return;
      Traceit t;
      NmMsg r = msg(EXPLORE_REQ, 6, 1, 10000);
      q.addQueue(r, t, "RESCUE");
    });
    EXPECT_EQ(q.waitQueue(tit, "TEST"), 1) << c.name;
    returned.set_value();
    rescue.wait();
  }
}

TEST(NmQueueThreads, OverdueMessagesWaitTheYoungestsAge) {
  TestRoot root;
  quorl::test::setEnv("QUORL_TIME_SCALE", "0.002");  // 100 s become 200 ms
  FakeClock fc;
  Traceit tit;

  for (bool add : {false, true}) {
    NmQueue q = signalled("SENT");
    NmMsg older = msg(EXPLORE_REQ, 5, 1, 10000);
    older.msgSent(60);
    fc.advance(100000);
    NmMsg younger = msg(EXPLORE_REQ, 6, 1, 10000);
    younger.msgSent(60);
    fc.advance(100000);  // out 200 s and 100 s: both overdue
    q.addQueue(older, tit, "TEST");
    q.addQueue(younger, tit, "TEST");

    const auto start = std::chrono::steady_clock::now();
    Waiter w(q);
    if (add) {
      EXPECT_TRUE(w.blocked());
      NmMsg m = msg(EXPLORE_REQ, 7, 1, 10000);
      q.addQueue(m, tit, "PRODUCER");
      EXPECT_EQ(w.result(), 3);
    } else {
      EXPECT_EQ(w.result(), 2);
      // It did wait (a lower bound only: the machine may be slow).
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    }
  }
  quorl::test::setEnv("QUORL_TIME_SCALE", nullptr);
}

// The wait for overdue messages is measured on the clock seam: a fake clock
// moved past the wait ends it long before the real time it names.
TEST(NmQueueThreads, OverdueWaitEndsWhenTheClockSeamPassesIt) {
  FakeClock fc;
  Traceit tit;
  NmQueue q = signalled("SENT");
  NmMsg m = msg(EXPLORE_REQ, 5, 1, 10000);
  m.msgSent(60);
  fc.advance(3600 * 1000);  // out an hour: the wait would be an hour
  q.addQueue(m, tit, "TEST");
  Waiter w(q);
  EXPECT_TRUE(w.blocked());
  fc.advance(3600 * 1000);
  EXPECT_EQ(w.result(), 1);
}

// Signalling may start while other threads already use the queue: the
// waiter that looked before it returns at once, the one after it blocks
// until the next add.
TEST(NmQueueThreads, SignallingStartsWhileTheQueueIsShared) {
  NmQueue q;
  q.nameQueue("LATE");
  Traceit tit;
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    Traceit t;
    for (int i = 0; i < 200 && !stop; ++i) {
      NmMsg m = msg(NM_ASYNC_MSG, i, 1, 0);
      q.addQueue(m, t, "PRODUCER");
      q.clearQueue(t, "PRODUCER");
    }
  });
  EXPECT_EQ(q.waitQueue(tit, "TEST"), 0);
  q.signalQueue();
  stop = true;
  producer.join();
  q.clearQueue(tit, "TEST");
  Waiter w(q);
  EXPECT_TRUE(w.blocked());
  NmMsg m = msg(EXPLORE_REQ, 9, 1, 10000);
  q.addQueue(m, tit, "TEST");
  EXPECT_EQ(w.result(), 1);
}

TEST(NmQueueThreads, ManyProducersOneConsumerLoseNothing) {
  NmQueue q = signalled("IN");
  const int kProducers = 4, kEach = 200;
  std::atomic<int> consumed{0};
  std::thread consumer([&] {
    Traceit tit;
    while (consumed < kProducers * kEach) {
      int n = q.waitQueue(tit, "CONSUMER");
      for (int i = 0; i < n; ++i) {
        NmMsg m;
        if (q.getQueue(m, 0, tit, "CONSUMER") != 0) break;
        q.rmQueue(m, tit, "CONSUMER");
        ++consumed;
      }
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&q, p] {
      Traceit tit;
      for (int i = 0; i < kEach; ++i) {
        NmMsg m = msg(EXPLORE_REQ, p * 1000 + i, p + 1, 10000);
        q.addQueue(m, tit, "PRODUCER");
      }
    });
  }
  for (std::thread& t : producers) t.join();
  consumer.join();
  Traceit tit;
  EXPECT_EQ(consumed.load(), kProducers * kEach);
  EXPECT_EQ(q.sizeQueue(tit, "TEST"), 0);
}

// Two threads race to answer each parked request, as a reply handler and a
// time-out sweep do: exactly one take succeeds per message.
TEST(NmQueueThreads, RacingTakesGiveEachMessageToOneThread) {
  constexpr int kRounds = 1000;
  NmQueue q;
  Traceit tit;
  for (int i = 0; i < kRounds; ++i) {
    NmMsg m = msg(EXPLORE_REQ, 1000 + i, 1, 10000, SENT);
    q.addQueue(m, tit, "TEST");
  }
  const eNmMsgCommand command = msg(EXPLORE_REQ, 0, 1, 1).getCommand();
  std::atomic<int> taken{0};
  auto racer = [&](bool forward) {
    Traceit t;
    for (int k = 0; k < kRounds; ++k) {
      int seq = 1000 + (forward ? k : kRounds - 1 - k);
      NmMsg found;
      if (q.takeQueueBySeqAndCommand(found, seq, command, t, "RACER")) ++taken;
    }
  };
  std::thread a(racer, true), b(racer, false);
  a.join();
  b.join();
  EXPECT_EQ(taken.load(), kRounds);
  EXPECT_EQ(q.sizeQueue(tit, "TEST"), 0);
}

}  // namespace
