// The topology daemon's waits on the fake clock: a re-explore notice's
// delay, an application's parked EXPLORE_SW, parked master-port explores
// falling due together, and the sent sweep's time-out of requests that are
// no full explores.
#include <gtest/gtest.h>

#include "ByteCodec.h"
#include "DaemonFixture.h"
#include "MutexLock.h"
#include "QuorldRc.h"

namespace {

using namespace topo_fixture;

class TopoTimers : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    build(q);
    q.in_nm_queue.signalQueue();
    q.sent_nm_queue.signalQueue();
    q.pending_nm_queue.signalQueue();
    // The first pass explores every new device; all of them answer.
    pass();
    for (auto& d : q.dev_list) d.second.explored();
  }
  // The sub-commands and destinations of what one explore pass queued.
  std::vector<std::pair<int, int>> pass() {
    quorl::MutexLock lock(&q.devs_map_mutex);
    EXPECT_EQ(0, q.exploreDevices());
    std::vector<std::pair<int, int>> sent;
    for (const NmMsg& m : takeOut()) sent.emplace_back(m.getSubCommand(), m.getDestination());
    return sent;
  }
  void handle(NmMsg m) {
    q.in_nm_queue.addQueue(m, q.nmTrace(), "TEST");
    ASSERT_TRUE(q.inNmPass());
  }
  using Sent = std::vector<std::pair<int, int>>;
};

TEST_F(TopoTimers, AReexploreNoticeExploresTheDeviceThirtySecondsLater) {
  quorl::ByteWriter w;
  w.i32(10001);
  NmMsg m("TEST", nullptr);
  m.msgRefreshGui(0, REEXPLORE_DEVICES);
  m.setPayload(std::string(w.data().begin(), w.data().end()) + " ");
  handle(m);
  advance(29);
  EXPECT_EQ(Sent{}, pass());
  advance(2);
  EXPECT_EQ((Sent{{EXPLORE, 10001}}), pass());
}

TEST_F(TopoTimers, AnExploreSwWaitsSixHundredSecondsForItsSwitch) {
  NmMsg app("TEST", nullptr);
  app.msgExploreSw(3, "U1.1");
  app.setSequence(0x05000051);
  app.setDestinationState(SENT);
  handle(app);
  ASSERT_EQ(1u, takeOut().size());  // the forwarded copy
  advance(599);
  ASSERT_TRUE(q.pendingNmPass());
  EXPECT_TRUE(takeOut().empty());
  EXPECT_EQ(1, q.pending_nm_queue.sizeQueue(q.nmTrace(), "TEST"));
  advance(2);
  ASSERT_TRUE(q.pendingNmPass());
  std::vector<NmMsg> out = takeOut();
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(NM_REPLY, out[0].getCommand());
  EXPECT_EQ(0x05000051, out[0].getSequence());
  EXPECT_EQ(0, q.pending_nm_queue.sizeQueue(q.nmTrace(), "TEST"));
}

TEST_F(TopoTimers, TwoParkedMasterPortExploresFallDueInOnePass) {
  ASSERT_EQ(0, q.queueExploreMasterPortRequest("U1.1-P1-C1-T1", 10001));
  ASSERT_EQ(0, q.queueExploreMasterPortRequest("U1.1-P1-C1-T3", 10001));
  ASSERT_EQ(2u, q.pending_explores.size());
  advance(61);
  EXPECT_EQ((Sent{{EXPLORE_MASTER_PORT, 10001}, {EXPLORE_MASTER_PORT, 10001}}), pass());
  EXPECT_TRUE(q.pending_explores.empty());
}

TEST_F(TopoTimers, ATimedOutRequestThatIsNoFullExploreIsOnlyRemoved) {
  // As the outgoing thread leaves them on the sent queue: an explore of the
  // master tables, a forwarded identify, and a full explore.
  NmMsg master("TEST", nullptr);
  master.msgExploreMaster(7, 10001);
  NmMsg forwarded = request(0x05000061, "U5.5");
  forwarded.msgNmForward(10004, 7);
  NmMsg full("TEST", nullptr);
  full.msgExplore(7, 10002);
  for (NmMsg* m : {&master, &forwarded, &full}) {
    m->msgSent(480);
    q.sent_nm_queue.addQueue(*m, q.nmTrace(), "TEST");
  }
  advance(481);
  ASSERT_TRUE(q.sentNmPass());
  EXPECT_EQ(0, q.sent_nm_queue.sizeQueue(q.nmTrace(), "TEST"));
  // Only the full explore's device is explored again.
  advance(61);
  EXPECT_EQ((Sent{{EXPLORE, 10002}}), pass());
  advance(600);
  EXPECT_EQ(Sent{}, pass());
}

}  // namespace
