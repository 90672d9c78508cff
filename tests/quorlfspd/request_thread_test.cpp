// The request thread's passes on a fake clock, with nm_in_queue filled as
// the poll loop fills it: the dispatch of every command, the per-CEC lock,
// the first explore wave, purges, device events with their hold, single
// requests and every way a request ends (answered, timed out, dropped).
#include <gtest/gtest.h>

#include "FspdFixture.h"
#include "QuorldRc.h"
#include "Settings.h"

namespace quorl {
namespace test {
namespace {

class RequestThread : public FspdFixture {
 protected:
  void SetUp() override { serveTwoCecs(); }
  int count(const std::vector<NmMsg>& v, int cmd) {
    int n = 0;
    for (const NmMsg& m : v) n += m.getCommand() == cmd ? 1 : 0;
    return n;
  }
};

// Messages that are removed at once, without an answer, and those that
// stay queued untouched.
TEST_F(RequestThread, DispatchOfMessagesThatAreNotServed) {
  struct Case {
    const char* what;
    NmMsg msg;
    bool stays;
  };
  std::map<int, NmDevice> none;
  NmMsg other_async = wireMsg(NM_ASYNC, REFRESH_TOPO, 101, 0, 0, SEND);
  std::vector<Case> cases = {
      {"APPL_QUERY of an unknown device", wireMsg(APPL_QUERY, EXPLORE, 100, 3, 10099, SEND), false},
      {"unknown sub-command", wireMsg(APPL_QUERY, IO_DIAGNOSE, 102, 3, CEC_A, SEND), false},
      {"other NM_ASYNC", other_async, false},
      {"unknown command", wireMsg(APPL_REPLY, EXPLORE, 103, 3, CEC_A, SEND), false},
      {"DEV_ASYNC of an unknown device",
       wireMsg(DEV_ASYNC, ASYNC, 104, 10099, 0, REPLY, eventPayload(CEC_STATE_CHANGE)), false},
      {"REGISTER_FOR_EVENTS", wireMsg(APPL_QUERY, REGISTER_FOR_EVENTS, 105, 3, CEC_A, SEND), false},
      {"sent without a timer", wireMsg(APPL_QUERY, EXPLORE, 106, 3, CEC_A, SENT), false},
      {"GET_VPD of an unknown HCA", wireMsg(APPL_QUERY, GET_VPD, 107, 3, CEC_A, SEND, "U1-P1-C9"),
       true},
  };
  for (Case& c : cases) queue(c.msg);
  passes(1);
  std::vector<NmMsg> left = inQueue();
  for (const Case& c : cases) {
    bool found = false;
    inBySeq(c.msg.getSequence(), &found);
    EXPECT_EQ(found, c.stays) << c.what;
  }
  EXPECT_TRUE(outQueue().empty());
  EXPECT_TRUE(hwsOut().empty());
  EXPECT_EQ(lockHolder(CEC_A), -1);
}

TEST_F(RequestThread, UpdateDevMapIsAppliedAndRemoved) {
  NmMsg map_msg = wireMsg(NM_ASYNC, UPDATE_DEV_MAP, 120, 0, 0, SEND);
  std::map<int, NmDevice> devs;
  devs.emplace(CEC_A, cec(CEC_A, VPORT_A));
  devs.emplace(10020, cec(10020, 0x2000, 4));
  map_msg.setDeviceList(devs, DEV_CEC_FSP);
  queue(map_msg);
  passes(1);
  EXPECT_TRUE(inQueue().empty());
  std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
  EXPECT_EQ(daemon->hws_devs.count(CEC_B), 0u);
  ASSERT_EQ(daemon->hws_devs.count(10020), 1u);
  EXPECT_TRUE(daemon->hws_devs.at(10020).isFrame24());
}

// A request that cannot go out yet (no vport, no known HCA) waits first-send,
// is traced once, and is answered DEV_TIMED_OUT when it has waited as long as
// a sent request may.
TEST_F(RequestThread, HeldRequestsTimeOutOnce) {
  {
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    daemon->hws_devs.at(CEC_B).setVport(-1);
  }
  queue(explore(200, CEC_B));
  queue(wireMsg(APPL_QUERY, GET_VPD, 201, 3, CEC_A, SEND, "U1-P1-C9"));
  passes(239);
  EXPECT_EQ(inQueue().size(), 2u);
  EXPECT_TRUE(outQueue().empty());
  std::string t = trace();
  size_t first = t.find("request seq 0x000000c8");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(t.find("request seq 0x000000c8", first + 1), std::string::npos);
  passes(2);
  EXPECT_TRUE(inQueue().empty());
  std::vector<NmMsg> out = outQueue();
  ASSERT_EQ(out.size(), 2u);
  for (const NmMsg& m : out) {
    EXPECT_EQ(m.getCommand(), DEV_REPLY);
    EXPECT_EQ(m.getDestinationState(), DEV_TIMED_OUT);
  }
  EXPECT_EQ(out[1].getPayload(), "U1-P1-C9");  // the request's payload comes back
  EXPECT_TRUE(hwsOut().empty());
}

TEST_F(RequestThread, FirstWaveOf19And24InchCecs) {
  struct Case {
    int dev, vport, seq;
    std::vector<uint16_t> ops;
  };
  const Case cases[] = {
      {CEC_A, VPORT_A, 300, {0x103, 0x107, 0x1104, 0x110C}},
      {CEC_B, VPORT_B, 301, {0x103, 0x107, 0x1104, 0xF0B, 0x110C}},
  };
  for (const Case& c : cases) {
    clearHwsOut();
    queue(explore(c.seq, c.dev));
    passes(1);
    std::vector<HwsMsg> wave = hwsOut();
    ASSERT_EQ(wave.size(), c.ops.size()) << c.dev;
    for (size_t i = 0; i < wave.size(); ++i) {
      EXPECT_EQ(fipsOp(wave[i]), c.ops[i]) << c.dev << " #" << i;
      EXPECT_EQ(wave[i].getVport(), static_cast<uint32_t>(c.vport));
      EXPECT_EQ(wave[i].getCorrelatorSeq(), c.seq);
      EXPECT_EQ(wave[i].getCorrelatorDevId(), c.dev);
    }
    // The subscription asks for the service processor's change events.
    EXPECT_EQ(be32At(wave[0].getPayload(), 28), 0x30401000u);
    bool found = false;
    NmMsg stored = inBySeq(c.seq, &found);
    ASSERT_TRUE(found);
    EXPECT_FALSE(stored.isFirstSend());
    EXPECT_EQ(stored.getExpectedSubReplies(), static_cast<int>(c.ops.size()));
    EXPECT_EQ(lockHolder(c.dev), c.seq);
  }
  EXPECT_NE(root.readFile(settings::EVENT_LOG_FILE).find("Start EXPLORE on device ID 10011"),
            std::string::npos);
}

// The CEC left the device map between its lock and the explore's start:
// nothing goes out, and the event log does not show the explore started.
TEST_F(RequestThread, ExploreOfAGoneCecIsNotLoggedAsStarted) {
  NmMsg req = explore(310, CEC_A);
  queue(req);
  {
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    daemon->hws_devs.erase(CEC_A);
  }
  bool removed = false;
  EXPECT_EQ(daemon->processExplore(req, CEC_A, VPORT_A, removed), NM_FAIL_DEVICE_NOT_FOUND);
  EXPECT_TRUE(removed);  // the pass must not step past the message after it
  EXPECT_TRUE(hwsOut().empty());
  EXPECT_TRUE(inQueue().empty());
  EXPECT_EQ(root.readFile(settings::EVENT_LOG_FILE).find("Start EXPLORE on device ID 10010"),
            std::string::npos);
}

// An event of an unexpected type is removed; the pass is told whether this
// thread removed it.
TEST_F(RequestThread, UnexpectedEventTypeReportsItsRemoval) {
  struct Case {
    const char* what;
    bool queued;
  };
  int seq = 320;
  for (const Case& c : {Case{"queued", true}, Case{"already taken", false}}) {
    SCOPED_TRACE(c.what);
    NmMsg ev = devAsync(++seq, CEC_A, eventPayload(GUI_REPORTED_EVENT));
    if (c.queued) queue(ev);
    {
      std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
      daemon->hws_devs.at(CEC_A).tryLock(seq, 0);
    }
    bool removed = !c.queued;
    EXPECT_EQ(daemon->processDevAsync(ev, CEC_A, VPORT_A, removed), 0);
    EXPECT_EQ(removed, c.queued);
    EXPECT_TRUE(inQueue().empty());
    EXPECT_EQ(lockHolder(CEC_A), -1);
    EXPECT_TRUE(hwsOut().empty());
  }
}

// A device event that the pass takes out once its hold is over (one of an
// unexpected type, one that calls for no refresh) leaves the pass on the
// message that moved into its place: an explore queued behind it starts in
// the same pass.
TEST_F(RequestThread, MessageBehindADroppedEventIsHandledInTheSamePass) {
  struct Case {
    const char* what;
    std::string payload;
  };
  const std::vector<Case> cases = {
      {"other type", eventPayload(GUI_REPORTED_EVENT)},
      {"no refresh request", eventPayload(PORT_STATE_CHANGE, " NUM_TOPOLOGY_CHANGES " + raw16(0))},
  };
  int seq = 330;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearHwsOut();
    const int ev_seq = ++seq;
    const int explore_seq = ++seq;
    queue(devAsync(ev_seq, CEC_A, c.payload));
    passes(30);  // the event holds its CEC; its last second is the next pass
    EXPECT_EQ(lockHolder(CEC_A), ev_seq);
    queue(explore(explore_seq, CEC_B));
    passes(1);
    bool found = false;
    inBySeq(ev_seq, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(lockHolder(CEC_A), -1);
    EXPECT_EQ(lockHolder(CEC_B), explore_seq);
    EXPECT_EQ(hwsOut().size(), 5u);  // the 24-inch CEC's first wave
    NmMsg gone;
    daemon->nm_in_queue.takeQueueBySeqAndCommand(gone, explore_seq, APPL_QUERY, daemon->nmTrace(),
                                                 "T");
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    daemon->hws_devs.at(CEC_B).releaseLock(explore_seq);
  }
}

// A request that starts purges a waiting one of its CEC that stands before
// it in the queue (the CEC was freed in the same pass, by a time-out between
// the two): the message behind the starting one moves into its slot and is
// still handled in that pass.
TEST_F(RequestThread, MessageBehindAStartThatPurgedAnEarlierOneIsHandledInTheSamePass) {
  struct Case {
    const char* what;
    bool events;      // device events of CEC A, else explores
    int waiting;      // how many wait before the holder
    int hold_passes;  // passes from the lock's take until the start
  };
  const Case cases[] = {
      {"explores", false, 1, 0}, {"two explores", false, 2, 0}, {"device events", true, 1, 30}};
  int seq = 340;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearHwsOut();
    clearOut();
    const int holder = ++seq;
    std::vector<int> first;
    for (int k = 0; k < c.waiting; ++k) first.push_back(++seq);
    const int second = ++seq;
    const int behind = ++seq;
    {
      std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
      ASSERT_TRUE(daemon->hws_devs.at(CEC_A).tryLock(holder, 0));
    }
    auto waiting = [&](int s) {
      return c.events ? devAsync(s, CEC_A, eventPayload(CEC_STATE_CHANGE)) : explore(s, CEC_A);
    };
    for (int f : first) queue(waiting(f));
    NmMsg sent = explore(holder, CEC_A, EXPLORE_SW);
    sent.msgSent(1);
    queue(sent);
    queue(waiting(second));
    clock.advance(2000);
    if (c.hold_passes == 0) queue(explore(behind, CEC_B));
    // The holder times out between the two; the second takes CEC A.
    passes(c.hold_passes == 0 ? 1 : c.hold_passes);
    if (c.hold_passes != 0) {
      EXPECT_EQ(lockHolder(CEC_A), second);
      queue(explore(behind, CEC_B));
      passes(1);
    }
    for (int f : first) {
      bool found = true;
      inBySeq(f, &found);
      EXPECT_FALSE(found) << f;  // purged
    }
    EXPECT_FALSE(inBySeq(second).isFirstSend());
    EXPECT_EQ(lockHolder(CEC_A), second);
    EXPECT_EQ(lockHolder(CEC_B), behind);
    NmMsg gone;
    for (int s : {second, behind}) {
      daemon->nm_in_queue.takeQueueBySeqAndCommand(gone, s, c.events && s == second ? DEV_ASYNC
                                                                                     : APPL_QUERY,
                                                   daemon->nmTrace(), "T");
    }
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    daemon->hws_devs.at(CEC_A).releaseLock(second);
    daemon->hws_devs.at(CEC_B).releaseLock(behind);
  }
}

TEST_F(RequestThread, UnansweredExploreTimesOutAndTheNextOneStarts) {
  queue(explore(400, CEC_A));
  passes(1);
  queue(explore(401, CEC_A, EXPLORE_SW));
  passes(238);
  EXPECT_EQ(lockHolder(CEC_A), 400);
  EXPECT_TRUE(outQueue().empty());
  EXPECT_EQ(hwsOut().size(), 4u);
  passes(2);
  std::vector<NmMsg> out = outQueue();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].getSequence(), 400);
  EXPECT_EQ(out[0].getCommand(), DEV_REPLY);
  EXPECT_EQ(out[0].getDestinationState(), DEV_TIMED_OUT);
  EXPECT_EQ(lockHolder(CEC_A), 401);
  EXPECT_EQ(hwsOut().size(), 8u);  // the waiting explore's wave followed
}

// A time-out meets a request that another thread has ended, or whose CEC
// has gone: no second answer, no lock of another request touched.
TEST_F(RequestThread, TimeOutOfEndedOrOrphanedRequests) {
  queue(explore(500, CEC_A));
  queue(explore(501, CEC_B));
  passes(1);
  NmMsg taken;
  ASSERT_TRUE(
      daemon->nm_in_queue.takeQueueBySeqAndCommand(taken, 500, APPL_QUERY, daemon->nmTrace(), "T"));
  std::map<int, NmDevice> only_a;
  only_a.emplace(CEC_A, cec(CEC_A, VPORT_A));
  daemon->processUpdateDevMap(only_a);  // CEC B leaves while its explore runs
  {
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    daemon->hws_devs.at(CEC_A).releaseLock(500);
    EXPECT_TRUE(daemon->hws_devs.at(CEC_A).tryLock(777, 0));
  }
  // A store-back for the ended request brings nothing back.
  EXPECT_LT(daemon->processGetCecHcaInfo(taken, CEC_A, VPORT_A), 0);
  passes(241);
  std::vector<NmMsg> out = outQueue();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].getSequence(), 501);
  EXPECT_EQ(out[0].getDestinationState(), DEV_TIMED_OUT);
  EXPECT_TRUE(inQueue().empty());
  EXPECT_EQ(lockHolder(CEC_A), 777);
  EXPECT_EQ(hwsOut().size(), 4u + 5u);
}

// A request for a CEC that leaves quorld's map (one waiting behind the
// explore that holds the CEC, or one that comes while the CEC is away)
// waits for the CEC as the holder does: it goes out once the CEC is back
// and free, or is answered DEV_TIMED_OUT when it has waited as long as its
// kind may once sent. A device that was never served is still dropped.
TEST_F(RequestThread, RequestsForACecAwayFromTheMapWaitForItOrTheirTimeOut) {
  std::map<int, NmDevice> away = mapWithoutCecA();
  std::map<int, NmDevice> back = mapWithCecABack();
  struct Case {
    const char* what;
    NmMsg waiting;       // for CEC A
    bool behind_holder;  // queued behind a running explore before the CEC goes
    bool comes_back;
    int may_wait;  // seconds
  };
  const Case cases[] = {
      {"explore behind the holder, the CEC comes back", explore(701, CEC_A), true, true, 240},
      {"explore behind the holder, the CEC stays away", explore(702, CEC_A), true, false, 240},
      {"counters asked while the CEC is away",
       wireMsg(APPL_QUERY, READ_STATISTICS, 703, TOPO_CLIENT, CEC_A, SEND), false, false, 60},
  };
  const int HOLDER = 700;
  auto answerTo = [&](int seq) {
    for (const NmMsg& m : outQueue()) {
      if (m.getSequence() == seq) return m;
    }
    return NmMsg();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int seq = c.waiting.getSequence();
    if (c.behind_holder) {
      queue(explore(HOLDER, CEC_A));
      passes(1);
      ASSERT_EQ(lockHolder(CEC_A), HOLDER);
      queue(c.waiting);
      passes(1);
    }
    daemon->processUpdateDevMap(away);
    if (!c.behind_holder) queue(c.waiting);
    passes(c.may_wait - 2);
    bool queued = false;
    inBySeq(seq, &queued);
    EXPECT_TRUE(queued);
    EXPECT_EQ(answerTo(seq).getSequence(), 0);
    if (c.comes_back) {
      daemon->processUpdateDevMap(back);
      // The holder's time-out frees the CEC; the waiting explore then starts.
      passes(5);
      EXPECT_EQ(answerTo(seq).getSequence(), 0);
      EXPECT_EQ(lockHolder(CEC_A), seq);
      int sent = 0;
      for (const HwsMsg& h : hwsOut()) sent += h.getCorrelatorSeq() == seq ? 1 : 0;
      EXPECT_EQ(sent, 4);
    } else {
      passes(4);
      NmMsg a = answerTo(seq);
      EXPECT_EQ(a.getCommand(), DEV_REPLY);
      EXPECT_EQ(a.getDestinationState(), DEV_TIMED_OUT);
      EXPECT_EQ(a.getSubCommand(), c.waiting.getSubCommand());
      inBySeq(seq, &queued);
      EXPECT_FALSE(queued);
    }
    if (c.behind_holder) {
      EXPECT_EQ(answerTo(HOLDER).getDestinationState(), DEV_TIMED_OUT);
    }
    // The next row starts with CEC A served and free, nothing queued.
    daemon->nm_in_queue.clearQueue(daemon->nmTrace(), "T");
    daemon->processUpdateDevMap(away);
    daemon->processUpdateDevMap(back);
    ASSERT_EQ(lockHolder(CEC_A), -1);
    clearOut();
    clearHwsOut();
  }
  // A device that was never served is dropped at once.
  queue(explore(704, 10099));
  passes(1);
  EXPECT_TRUE(inQueue().empty());
  EXPECT_TRUE(outQueue().empty());
}

TEST_F(RequestThread, SurplusExploresAreAnsweredBusy) {
  queue(explore(600, CEC_A));
  passes(1);  // 600 holds CEC A
  queue(explore(601, CEC_A));
  queue(explore(602, CEC_A, EXPLORE_SW));
  queue(explore(603, CEC_A));
  queue(explore(604, CEC_B, EXPLORE_SW));
  queue(explore(605, CEC_A));
  passes(1);
  EXPECT_TRUE(outQueue().empty());
  NmMsg done;
  ASSERT_TRUE(
      daemon->nm_in_queue.takeQueueBySeqAndCommand(done, 600, APPL_QUERY, daemon->nmTrace(), "T"));
  {
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    daemon->hws_devs.at(CEC_A).releaseLock(600);
  }
  passes(1);  // 601 starts and purges 603 and 605
  EXPECT_EQ(lockHolder(CEC_A), 601);
  std::vector<NmMsg> out = outQueue();
  ASSERT_EQ(out.size(), 2u);
  const std::string busy = std::string("EXPSTATE ") + raw32(4);
  int seqs[] = {603, 605};
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].getSequence(), seqs[i]);
    EXPECT_EQ(out[i].getCommand(), DEV_REPLY);
    EXPECT_EQ(out[i].getSubCommand(), EXPLORE);
    EXPECT_EQ(out[i].getDestinationState(), REPLY);
    EXPECT_EQ(out[i].getPayload(), busy);
    EXPECT_EQ(out[i].getPayload().size(), 13u);
  }
  bool found = false;
  inBySeq(602, &found);
  EXPECT_TRUE(found);
  inBySeq(604, &found);
  EXPECT_TRUE(found);
}

// A burst of events of one CEC collapses: one refresh wave, after the hold.
TEST_F(RequestThread, EventsWithinOneHoldGiveOneRefresh) {
  for (int i = 0; i < 5; ++i) queue(devAsync(700 + i, CEC_A, eventPayload(CEC_STATE_CHANGE)));
  queue(devAsync(710, CEC_A, eventPayload(CEC_NAME_CHANGE)));
  queue(explore(711, CEC_A));
  passes(29);
  EXPECT_EQ(lockHolder(CEC_A), 700);
  EXPECT_TRUE(hwsOut().empty());
  passes(2);
  std::vector<HwsMsg> wave = hwsOut();
  ASSERT_EQ(wave.size(), 1u);
  EXPECT_EQ(fipsOp(wave[0]), 0x110C);
  EXPECT_EQ(wave[0].getCorrelatorSeq(), 700);
  std::vector<NmMsg> left = inQueue();
  ASSERT_EQ(left.size(), 3u);  // the event being refreshed, the name event, the explore
  EXPECT_EQ(left[0].getSequence(), 700);
  EXPECT_FALSE(left[0].isFirstSend());
  EXPECT_EQ(left[1].getSequence(), 710);
  EXPECT_EQ(left[2].getSequence(), 711);
  EXPECT_TRUE(outQueue().empty());  // events are never answered
}

TEST_F(RequestThread, DeviceEventRefreshByType) {
  const std::string drc = " ASYNC_DRC_INDEX " + raw32(0x21000001);
  struct Case {
    const char* what;
    std::string payload;
    std::vector<uint16_t> ops;
    std::vector<uint16_t> lpar_ids;
    bool stays;
    std::string stored_payload;  // "=" for unchanged
  };
  const std::string lpars = " <LPAR> LPARID " + raw16(1) + " </LPAR> <LPAR> LPARID " + raw16(0) +
                            " </LPAR> <LPAR> LPARID " + raw16(5) + " </LPAR>";
  const std::vector<Case> cases = {
      {"name", eventPayload(CEC_NAME_CHANGE), {0x1104, 0x110C}, {}, true, "="},
      {"state", eventPayload(CEC_STATE_CHANGE), {0x110C}, {}, true, "="},
      {"lpar 1 0 5", eventPayload(LPAR_NAME_CHANGE, lpars), {0x203, 0x203}, {1, 5}, true, ""},
      {"lpar 0 only",
       eventPayload(LPAR_NAME_CHANGE, " <LPAR> LPARID " + raw16(0) + " </LPAR>"),
       {},
       {},
       false,
       ""},
      {"lpar without id", eventPayload(LPAR_NAME_CHANGE, " <LPAR> </LPAR>"), {}, {}, false, ""},
      {"hca 3 + adapter",
       eventPayload(HCA_STATE_CHANGE, drc + " NUM_HCA_CHANGES " + raw16(3) +
                                          " HCA_ADAPTER_CHANGES " + std::string(1, '\1')),
       {0x8F0F, 0x8F0F, 0x8F0F, 0x8F0F},
       {},
       true,
       eventPayload(HCA_STATE_CHANGE) + drc},
      {"adapter only",
       eventPayload(HCA_STATE_CHANGE, " HCA_ADAPTER_CHANGES " + std::string(1, '\1')),
       {0x8F0F},
       {},
       true,
       "="},
      {"sma only",
       eventPayload(HCA_STATE_CHANGE, drc + " NUM_SMA_BYTES " + raw16(8)),
       {},
       {},
       false,
       ""},
      {"hca then port",
       eventPayload(HCA_STATE_CHANGE, " HCA_ADAPTER_CHANGES " + std::string(1, '\1') +
                                          " EVENTTYPE " + raw32(PORT_STATE_CHANGE) +
                                          " NUM_TOPOLOGY_CHANGES " + raw16(3)),
       {0x8F0F},
       {},
       true,
       "="},
      {"port 2",
       eventPayload(PORT_STATE_CHANGE, drc + " NUM_TOPOLOGY_CHANGES " + raw16(2)),
       {0x8F0F, 0x8F0F},
       {},
       true,
       eventPayload(PORT_STATE_CHANGE) + drc},
      {"port 0",
       eventPayload(PORT_STATE_CHANGE, " NUM_TOPOLOGY_CHANGES " + raw16(0)),
       {},
       {},
       false,
       ""},
      {"hca 65535 capped",
       eventPayload(HCA_STATE_CHANGE, " NUM_HCA_CHANGES " + raw16(65535)),
       std::vector<uint16_t>(Quorlfspd::MAX_HCA_INFO_REQUESTS, 0x8F0F),
       {},
       true,
       eventPayload(HCA_STATE_CHANGE)},
      {"empty payload", "", {}, {}, false, ""},
      {"cut type", " EVENTTYPE \x09", {}, {}, false, ""},
      {"other type", eventPayload(GUI_REPORTED_EVENT), {}, {}, false, ""},
  };
  int seq = 800;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearHwsOut();
    ++seq;
    queue(devAsync(seq, CEC_A, c.payload));
    passes(1);
    EXPECT_EQ(lockHolder(CEC_A), seq);
    passes(30);
    std::vector<HwsMsg> wave = hwsOut();
    ASSERT_EQ(wave.size(), c.ops.size());
    for (size_t i = 0; i < wave.size(); ++i) {
      EXPECT_EQ(fipsOp(wave[i]), c.ops[i]);
      EXPECT_EQ(wave[i].getCorrelatorSeq(), seq);
      EXPECT_EQ(wave[i].getCorrelatorDevId(), CEC_A);
      if (i < c.lpar_ids.size()) {
        EXPECT_EQ(wave[i].getCorrelatorLparId(), c.lpar_ids[i]);
      }
    }
    bool found = false;
    NmMsg stored = inBySeq(seq, &found);
    EXPECT_EQ(found, c.stays);
    EXPECT_TRUE(outQueue().empty());
    if (c.stays) {
      EXPECT_EQ(stored.getExpectedSubReplies(), static_cast<int>(c.ops.size()));
      EXPECT_FALSE(stored.isFirstSend());
      EXPECT_EQ(stored.getPayload(), c.stored_payload == "=" ? c.payload : c.stored_payload);
      NmMsg gone;
      daemon->nm_in_queue.takeQueueBySeqAndCommand(gone, seq, DEV_ASYNC, daemon->nmTrace(), "T");
      std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
      daemon->hws_devs.at(CEC_A).releaseLock(seq);
    } else {
      EXPECT_EQ(lockHolder(CEC_A), -1);  // dropped at once, the CEC is free
    }
  }
}

TEST_F(RequestThread, OnlyEventsOfTheSameCecAndTypeArePurged) {
  for (int i = 0; i < 4; ++i) {
    queue(devAsync(900 + i, CEC_A, eventPayload(HCA_STATE_CHANGE, " HCA_ADAPTER_CHANGES \x01")));
  }
  queue(devAsync(910, CEC_A, eventPayload(CEC_STATE_CHANGE)));
  queue(devAsync(911, CEC_B, eventPayload(HCA_STATE_CHANGE, " HCA_ADAPTER_CHANGES \x01")));
  passes(31);
  std::vector<NmMsg> left = inQueue();
  std::vector<int> seqs;
  for (const NmMsg& m : left) seqs.push_back(m.getSequence());
  EXPECT_EQ(seqs, (std::vector<int>{900, 910, 911}));
  EXPECT_EQ(daemon->parseEventType(" EVENTTYPE " + std::string("\x09\x00\x00\x00", 4)),
            CEC_STATE_CHANGE);
}

TEST_F(RequestThread, SingleRequestsAndTheirPorts) {
  {
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    daemon->hws_devs.at(CEC_A).addValmorHca("U78A9.001.1234567-P1-C6", 0x21010206);
    daemon->hws_devs.at(CEC_A).addFspHca("U78A9.001.1234567-P1-C6", 0x7);
  }
  auto stats = [&](int scmd, int seq, const std::string& loc, const std::string& port) {
    ByteWriter w;
    if (scmd == SET_DIAGNOSTICS_MODE) w.u8(1);
    w.cstr(loc);
    w.cstr(port);
    w.cstr("0002:5500:1000:3a00");
    w.cstr("fe80:0000:0000:0000");
    return wireMsg(APPL_QUERY, scmd, seq, 3, CEC_A, SEND,
                   std::string(w.data().begin(), w.data().end()));
  };
  const std::string port_loc = "U78A9.001.1234567-P1-C6-T2";
  struct Case {
    NmMsg msg;
    bool sent;
    uint16_t op;
    uint32_t drc;
    uint16_t port;
  };
  std::vector<Case> cases = {
      {stats(READ_STATISTICS, 1000, port_loc, "2"), true, 0xC08, 0x21010206, 2},
      {stats(RESET_STATISTICS, 1001, port_loc, "12"), true, 0x8C09, 0x21010206, 1},
      {stats(GET_DIAGNOSTICS_MODE, 1002, port_loc, ""), false, 0, 0, 0},
      {stats(SET_DIAGNOSTICS_MODE, 1003, port_loc, "U"), false, 0, 0, 0},
      {stats(SET_DIAGNOSTICS_MODE, 1004, "U78A9.001.1234567-P1-C6", "1"), true, 0x8C0A, 0xFFFFFFFF,
       1},
      {wireMsg(APPL_QUERY, GET_VPD, 1005, 3, CEC_A, SEND, "U78A9.001.1234567-P1-C6"), true, 0xF0E,
       0, 0},
  };
  for (Case& c : cases) queue(c.msg);
  passes(1);
  std::vector<HwsMsg> sent = hwsOut();
  size_t k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg.getSequence());
    bool found = false;
    NmMsg stored = inBySeq(c.msg.getSequence(), &found);
    EXPECT_EQ(found, c.sent);
    if (!c.sent) continue;
    ASSERT_LT(k, sent.size());
    const HwsMsg& h = sent[k++];
    EXPECT_EQ(fipsOp(h), c.op);
    EXPECT_EQ(h.getCorrelatorSeq(), c.msg.getSequence());
    EXPECT_EQ(stored.getExpectedSubReplies(), 1);
    EXPECT_FALSE(stored.isFirstSend());
    if (c.op == 0xF0E) {
      EXPECT_EQ(h.getCorrelatorDRCindex(), 7);
      continue;
    }
    EXPECT_EQ(be32At(h.getPayload(), 24), c.drc);
    EXPECT_EQ(be16At(h.getPayload(), 28), c.port);
  }
  EXPECT_EQ(k, sent.size());
  EXPECT_EQ(lockHolder(CEC_A), -1);  // single requests never take the CEC
  // Counters and diagnostics give up after a minute, VPD after four.
  passes(61);
  EXPECT_EQ(outQueue().size(), 3u);
  passes(180);
  EXPECT_EQ(outQueue().size(), 4u);
  EXPECT_TRUE(inQueue().empty());
}

TEST_F(RequestThread, SendersAddOneSubReplyEach) {
  queue(explore(1100, CEC_A));
  passes(1);
  NmMsg req = inBySeq(1100);
  clearHwsOut();
  EXPECT_EQ(daemon->processGetVpd(req, CEC_A, VPORT_A, 3), 0);
  EXPECT_EQ(daemon->processGetHcaTopology(req, CEC_A, VPORT_A, 0x21000001, 0), 0);
  EXPECT_EQ(daemon->processGetLparName(req, CEC_A, VPORT_A, 2, 0x0002550010003A01ull), 0);
  EXPECT_EQ(daemon->processGetValmorHcaInfo(req, CEC_A, VPORT_A, 0), 0);
  EXPECT_EQ(inBySeq(1100).getExpectedSubReplies(), 4 + 4);
  std::vector<HwsMsg> sent = hwsOut();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].getCorrelatorDRCindex(), 3);
  EXPECT_EQ(sent[1].getCorrelatorDRCindex(), 0x21000001);
  EXPECT_EQ(static_cast<unsigned long long>(sent[2].getCorrelatorNodeGuid()),
            0x0002550010003A01ull);
  EXPECT_EQ(daemon->processRegisterForEvents(1100), 0);
  EXPECT_EQ(hwsOut().size(), 4u);
}

}  // namespace
}  // namespace test
}  // namespace quorl
