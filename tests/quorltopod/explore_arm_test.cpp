// The explore arm of the reply handling and the EXPLORE_SW request, with
// real queues: a merged reply rewrites TopoDB and queues one REFRESH_TOPO,
// a failed one marks its device; an application's EXPLORE_SW is forwarded,
// parked and answered with the reply's outcome, or refused at once.
#include <gtest/gtest.h>

#include "ExploreFixture.h"

namespace topo_fixture {
namespace {

int32_t code(const NmMsg& m) {
  int32_t v = 0;
  quorl::ByteReader(m.getPayloadPtr(), m.getPayloadBytes()).i32(v);
  return v;
}

class ExploreArm : public ExploreFixture {
 protected:
  void SetUp() override {
    ExploreFixture::SetUp();
    q.in_nm_queue.signalQueue();
    q.sent_nm_queue.signalQueue();
    q.pending_nm_queue.signalQueue();
  }
  // The device's reply to request `req`, as it arrives.
  static NmMsg replyTo(const NmMsg& req, eNmMsgDestinationState state, const std::string& payload) {
    NmMsg r = req;
    r.msgDevReply(payload);
    r.setDestinationState(state);
    return r;
  }
  void handle(NmMsg m) {
    q.in_nm_queue.addQueue(m, q.nmTrace(), "TEST");
    ASSERT_TRUE(q.inNmPass());
    EXPECT_EQ(0, q.in_nm_queue.sizeQueue(q.nmTrace(), "TEST"));
  }
  std::string topoDb() { return root.readFile("/opt/qwt/data/quorl/TopoDB"); }
};

TEST_F(ExploreArm, MergedReplyRewritesTopoDbAndRefreshesOnce) {
  NmMsg req("TEST", nullptr);
  req.msgExplore(7, kMaster);
  req.setSequence(0x0600000A);
  q.sent_nm_queue.addQueue(req, q.nmTrace(), "TEST");
  q.dev_list.at(kMaster).exploring();
  handle(replyTo(req, REPLIED, masterReply()));
  EXPECT_EQ(0, q.sent_nm_queue.sizeQueue(q.nmTrace(), "TEST"));
  std::vector<NmMsg> out = takeOut();
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(NM_ASYNC, out[0].getCommand());
  EXPECT_EQ(REFRESH_TOPO, out[0].getSubCommand());
  const std::string db = topoDb();
  EXPECT_NE(std::string::npos, db.find("UQSX7008.S1")) << db;
  EXPECT_NE(std::string::npos, db.find("ClusterNetwork")) << db;
  EXPECT_EQ(NmDevice::EXPLORED, q.dev_list.at(kMaster).getExploreState());

  // A reply that the merge drops (BUSY) still rewrites and announces.
  q.dev_list.at(kMaster).exploring();
  handle(replyTo(req, REPLIED, expState(4)));
  EXPECT_EQ(1u, takeOut().size());
  EXPECT_NE(std::string::npos, topoDb().find("UQSX7008.S1"));
}

TEST_F(ExploreArm, FailedRepliesMarkTheDeviceCountAsAnsweredAndChangeNothing) {
  struct Case {
    eNmMsgDestinationState state;
    std::string payload;
  } cases[] = {{DEV_UNAVAILABLE, masterReply()}, {REPLIED, ""}, {DEV_TIMED_OUT, ""}};
  for (const Case& c : cases) {
    NmMsg req("TEST", nullptr);
    req.msgExplore(7, kMaster);
    req.setSequence(0x0600000B);
    q.sent_nm_queue.clearQueue(q.nmTrace(), "TEST");
    q.sent_nm_queue.addQueue(req, q.nmTrace(), "TEST");
    q.dev_list.at(kMaster).exploring();
    handle(replyTo(req, c.state, c.payload));
    EXPECT_TRUE(q.topo_devices.empty()) << c.state;
    EXPECT_TRUE(takeOut().empty()) << c.state;
    // Answered: the copy leaves the sent queue (its sweep does not count it
    // again), and no explore is outstanding any more.
    EXPECT_EQ(0, q.sent_nm_queue.sizeQueue(q.nmTrace(), "TEST")) << c.state;
    EXPECT_EQ(0, q.dev_list.at(kMaster).getPendingExplores()) << c.state;
    EXPECT_EQ(NmDevice::EXPLORED_EMPTY, q.dev_list.at(kMaster).getExploreState()) << c.state;
  }
}

TEST_F(ExploreArm, ExploreSwIsForwardedParkedAndAnswered) {
  q.dev_list.at(kMaster).setLocationCode("UQSX7008.S1");
  // Unknown location code (and an empty one): -1 at once.
  for (const std::string& loc : {std::string("U404"), std::string()}) {
    NmMsg app("TEST", nullptr);
    app.msgExploreSw(3, loc);
    app.setSequence(0x0500000C);
    app.setDestinationState(SENT);
    handle(app);
    std::vector<NmMsg> out = takeOut();
    ASSERT_EQ(1u, out.size()) << loc;
    EXPECT_EQ(NM_REPLY, out[0].getCommand());
    EXPECT_EQ(-1, code(out[0]));
    EXPECT_EQ(0, q.pending_nm_queue.sizeQueue(q.nmTrace(), "TEST"));
  }
  // The switch's reply states: REPLIED with a payload 0, REPLIED without
  // one -1 (nothing was explored), a time-out its state.
  struct Case {
    eNmMsgDestinationState state;
    std::string payload;
    int32_t answer;
    size_t refreshes;
  } cases[] = {{REPLIED, goldenSwitchReply("master_qsx7008.txt"), 0, 1},
               {REPLIED, "", -1, 0},
               {DEV_TIMED_OUT, "", 10, 0}};
  int seq = 0x05000010;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    NmMsg app("TEST", nullptr);
    app.msgExploreSw(3, "UQSX7008.S1");
    app.setSequence(++seq);
    app.setDestinationState(SENT);
    handle(app);
    std::vector<NmMsg> fwd = takeOut();
    ASSERT_EQ(1u, fwd.size());
    EXPECT_EQ(kMaster, fwd[0].getDestination());
    EXPECT_EQ(7, fwd[0].getSourceId());
    EXPECT_EQ(1, q.pending_nm_queue.sizeQueue(q.nmTrace(), "TEST"));
    q.sent_nm_queue.addQueue(fwd[0], q.nmTrace(), "TEST");
    handle(replyTo(fwd[0], c.state, c.payload));
    std::vector<NmMsg> out = takeOut();
    ASSERT_EQ(c.refreshes + 1, out.size());
    const NmMsg& answer = out.back();
    EXPECT_EQ(DEV_REPLY, answer.getCommand());
    EXPECT_EQ(3, answer.getSourceId());
    EXPECT_EQ(4, answer.getPayloadBytes());
    EXPECT_EQ(c.answer, code(answer));
    EXPECT_EQ(0, q.pending_nm_queue.sizeQueue(q.nmTrace(), "TEST"));
    EXPECT_EQ(0, q.sent_nm_queue.sizeQueue(q.nmTrace(), "TEST"));
  }
  // The switch reply has no explore state: merged as dropped, the switch
  // marked for a new explore, the application told 0 all the same.
  EXPECT_TRUE(q.topo_devices.empty());
  EXPECT_EQ(NmDevice::EXPLORED_EMPTY, q.dev_list.at(kMaster).getExploreState());
}

}  // namespace
}  // namespace topo_fixture
