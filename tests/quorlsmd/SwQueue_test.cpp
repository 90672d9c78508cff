// Switch message and switch-event queue: the waiting rule around
// signalQueue, removal of the oldest message of a switch, bounds of
// getQueue, and a producer and consumer on two threads.
#include <gtest/gtest.h>

#include <thread>

#include "SwQueue.h"
#include "TestRoot.h"

namespace {

// The tests drive SwQueue with trap messages that differ only in sender and payload, built by
// trapFrom, which passes the payload's size as the constructed length. A consumer waits for a
// count, copies a message out by index with getQueue and then removes it with rmQueue, since
// getting alone leaves it queued. Removal matches type and sender, not payload, so it takes the
// oldest match. signalQueue has to come before waitQueue can be relied on to wait.
SwMsg trapFrom(const std::string& ip, const std::string& payload) {
  return SwMsg(SwMsg::TRAP, ip, "1.3.6.1.6.3.1.1.5.1", 0, 0, "NA_DST", TRAP_COLD_START, SYSTEM,
               static_cast<int>(payload.size()), payload);
}

class SwQueueTest : public ::testing::Test {
 protected:
  quorl::test::TestRoot root;
  // Its path comes from root, so root has to be declared before it.
  NmTrace tr{root.path("/trace")};
  std::string appl = "TEST";
};

TEST(SwMsg, DefaultsEqualityAndPayloadLength) {
  SwMsg m;
  EXPECT_EQ(SwMsg::TYPE_UNDEFINED, m.getMsgType());
  EXPECT_EQ("NA_DST", m.getDevSensorTemp());
  EXPECT_EQ(TRAP_NAME_UNKNOWN, m.getEventName());
  EXPECT_EQ(NONE, m.getNotificationType());
  SwMsg a = trapFrom("127.0.0.21", "one");
  SwMsg b = trapFrom("127.0.0.21", "two");
  EXPECT_TRUE(a == b);  // type and sender only
  EXPECT_FALSE(a == trapFrom("127.0.0.22", "one"));
  a.addPayload("+more");
  // The 3 bytes of "one" and the 5 of "+more" make 8, while the constructed length stays at the 3
  // given when the message was built.
  EXPECT_EQ(8, a.getPayloadBytes());
  EXPECT_EQ(3, a.getConstructedPayloadBytes());
  a.releasePayload();
  EXPECT_EQ(0, a.getPayloadBytes());
  EXPECT_EQ(0, a.getConstructedPayloadBytes());
}

TEST_F(SwQueueTest, WaitReturnsAtOnceUntilSignallingStarts) {
  SwQueue q;
  SwMsg m = trapFrom("127.0.0.21", "x");
  EXPECT_EQ(0, q.addQueue(m));
  EXPECT_EQ(0, q.addQueue(m, tr, appl));
  EXPECT_EQ(0, q.waitQueue(tr, appl));  // queued, but not signalling yet
  EXPECT_EQ(2, q.sizeQueue(tr, appl));
  q.signalQueue();
  // The same two messages that gave 0 before signalQueue now give their count.
  EXPECT_EQ(2, q.waitQueue(tr, appl));  // does not block: messages are there
}

TEST_F(SwQueueTest, GetBoundsAndRemovalOfTheOldestOfASwitch) {
  SwQueue q;
  SwMsg first = trapFrom("127.0.0.21", "first");
  SwMsg other = trapFrom("127.0.0.22", "other");
  SwMsg second = trapFrom("127.0.0.21", "second");
  q.addQueue(first);
  q.addQueue(other);
  q.addQueue(second);
  SwMsg out = trapFrom("9.9.9.9", "untouched");
  // With three messages the valid indexes are 0 to 2; -1 and 3 both return 1 and leave the output
  // message as it was.
  EXPECT_EQ(1, q.getQueue(out, -1, tr, appl));
  EXPECT_EQ(1, q.getQueue(out, 3, tr, appl));
  EXPECT_EQ("untouched", out.getPayload());
  EXPECT_EQ(0, q.rmQueue(second, tr, appl));  // removes "first": same type and sender
  // The later messages have moved up by one: "other" is now at 0 and "second" at 1.
  ASSERT_EQ(0, q.getQueue(out, 0, tr, appl));
  EXPECT_EQ("other", out.getPayload());
  ASSERT_EQ(0, q.getQueue(out, 1, tr, appl));
  EXPECT_EQ("second", out.getPayload());
  SwMsg none = trapFrom("10.0.0.1", "");
  // Finding no message of that sender is no error: the result is 0 and both messages stay.
  EXPECT_EQ(0, q.rmQueue(none, tr, appl));
  EXPECT_EQ(2, q.sizeQueue(tr, appl));
  EXPECT_EQ(0, q.clearQueue(tr, appl));
  EXPECT_EQ(0, q.sizeQueue(tr, appl));
  EXPECT_EQ(0, q.clearQueue(tr, appl));
}

TEST_F(SwQueueTest, TraceitFormsTakeTheSameDecisions) {
  SwQueue q;
  Traceit ti(root.path("/traceit"));
  SwMsg m = trapFrom("127.0.0.21", "x");
  EXPECT_EQ(0, q.addQueue(m, ti, appl));
  EXPECT_EQ(1, q.sizeQueue(ti, appl));
  SwMsg out;
  EXPECT_EQ(0, q.getQueue(out, 0, ti, appl));
  // The message filled in by getQueue serves as the key here; a default one has another type and
  // sender.
  EXPECT_EQ(0, q.rmQueue(out, ti, appl));
  EXPECT_EQ(0, q.sizeQueue(ti, appl));
  EXPECT_EQ(0, q.clearQueue(ti, appl));
}

// One producer (the listener's callback) and one consumer (the switch-event
// worker, as it loops on wait, get and remove).
TEST(SwQueueThreads, ConsumerSeesEveryMessageInOrder) {
  quorl::test::TestRoot root;
  NmTrace tr(root.path("/trace"));
  const std::string appl = "TEST";
  SwQueue q;
  // Signalling starts before the consumer does; otherwise waitQueue would return 0 at once and the
  // consumer's loop would spin.
  q.signalQueue();
  const int kCount = 2000;
  std::vector<std::string> seen;
  std::thread consumer([&] {
    while (static_cast<int>(seen.size()) < kCount) {
      int n = q.waitQueue(tr, appl);
      if (n < 0) return;
      // Takes just the messages counted by this wait; what the producer adds meanwhile is left for
      // the next one.
      while (n > 0) {
        SwMsg m;
        if (q.getQueue(m, 0, tr, appl) != 0) return;
        seen.push_back(m.getPayload());
        // All messages share type and sender, and this thread alone removes them, so the oldest
        // match is the message just read at index 0.
        if (q.rmQueue(m, tr, appl) != 0) return;
        --n;
      }
    }
  });
  for (int i = 0; i < kCount; ++i) {
    SwMsg m = trapFrom("127.0.0.21", std::to_string(i));
    ASSERT_EQ(0, q.addQueue(m));
  }
  // After the join no other thread touches seen, so it can be read without a lock. A consumer that
  // gave up early shows as a short count.
  consumer.join();
  ASSERT_EQ(static_cast<size_t>(kCount), seen.size());
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(std::to_string(i), seen[static_cast<size_t>(i)]);
}

}  // namespace
