// The queue threads' walks with real queues and a fake clock: parked
// requests get exactly one answer, the sweeps time out on time, the
// outgoing thread writes whole frames and stops after a failed write, and
// the dispatch answers or drops every message.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "DaemonFixture.h"
#include "NmTestClient.h"
#include "QuorldRc.h"

namespace {

using namespace topo_fixture;
using quorl::test::TestNmMsg;

std::string rcBytes(int32_t rc) {
  return std::string(reinterpret_cast<char*>(&rc), 4);
}

class TopoQueues : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    build(q);
    signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    q.quorld_fd = sv[0];
  }
  void TearDown() override {
    q.quorld_fd = -1;
    ::close(sv[0]);
    if (sv[1] >= 0) ::close(sv[1]);
  }

  // Parks an identify request for device 10001 and writes its forwarded
  // copy (so the copy waits on the sent queue); returns the request.
  NmMsg parkOne(int seq) {
    NmMsg req = request(seq);
    q.in_nm_queue.addQueue(req, q.nmTrace(), "TEST");
    bool removed = false;
    EXPECT_EQ(0, q.parkRequest(req, removed, 10001, 180, "IO_CMDS"));
    EXPECT_TRUE(removed);
    EXPECT_TRUE(q.outNmPass());
    return req;
  }
  // What the peer of the daemon's socket has received so far.
  std::vector<TestNmMsg> received() {
    std::string bytes;
    char buf[65536];
    for (;;) {
      ssize_t n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      bytes.append(buf, static_cast<size_t>(n));
    }
    pending_bytes += bytes;
    std::vector<TestNmMsg> out;
    for (;;) {
      TestNmMsg m;
      long used = TestNmMsg::decode(pending_bytes, m);
      if (used <= 0) break;
      out.push_back(m);
      pending_bytes.erase(0, static_cast<size_t>(used));
    }
    return out;
  }
  NmMsg deviceReply(const NmMsg& request, int dev_id, const std::string& payload) {
    NmMsg r = request;
    r.msgNmForward(dev_id, 7);
    r.msgDevReply(payload);
    return r;
  }
  int count(NmQueue& queue) { return static_cast<int>(contents(queue, q.nmTrace()).size()); }
  // Answers each forwarded copy on the sent queue as its device does (the
  // copy's payload with that device's result behind it), one incoming pass
  // a reply; the last copy first when `reverse`.
  void replyToSentCopies(bool reverse, const std::map<int, int32_t>& result_of_device) {
    std::vector<NmMsg> copies = contents(q.sent_nm_queue, q.nmTrace());
    if (reverse) std::reverse(copies.begin(), copies.end());
    for (const NmMsg& c : copies) {
      NmMsg reply = c;
      reply.msgDevReply(c.getPayload() + rcBytes(result_of_device.at(c.getDestination())));
      q.in_nm_queue.addQueue(reply, q.nmTrace(), "TEST");
      EXPECT_TRUE(q.inNmPass());
    }
  }
  // The answers of one sub-command the peer has received so far, by the
  // application they went to; a second answer to one application fails.
  std::map<int, TestNmMsg> answersBySource(int sub_command) {
    std::map<int, TestNmMsg> answers;
    for (const TestNmMsg& m : received()) {
      if (m.sub_command != sub_command) continue;
      EXPECT_EQ(0u, answers.count(m.source_id)) << "second answer to " << m.source_id;
      answers[m.source_id] = m;
    }
    return answers;
  }

  int sv[2] = {-1, -1};
  std::string pending_bytes;
};

TEST_F(TopoQueues, ParkedRequestGetsExactlyOneAnswer) {
  const std::string ok = rcBytes(0);
  struct Case {
    const char* name;
    int reply_after_s;  // -1: no reply
    int reply_device;
    bool nm_reply_first;   // the central daemon could not deliver the copy
    eNmMsgCommand answer;  // what the application gets
    eNmMsgDestinationState state;
  };
  const Case cases[] = {
      {"reply in time", 10, 10001, false, DEV_REPLY, REPLY},
      {"reply after the time-out", 200, 10001, false, NM_REPLY, COM_TIMED_OUT},
      {"no reply", -1, 0, false, NM_REPLY, COM_TIMED_OUT},
      {"reply from another device", 10, 10002, false, NM_REPLY, COM_TIMED_OUT},
      {"copy not delivered", -1, 0, true, NM_REPLY, COM_TIMED_OUT},
  };
  int seq = 0x0C000100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++seq;
    NmMsg req = parkOne(seq);
    received();
    ASSERT_EQ(1, count(q.sent_nm_queue));
    ASSERT_EQ(1, count(q.pending_nm_queue));
    if (c.nm_reply_first) {
      NmMsg failed = req;
      failed.msgNmForward(10001, 7);
      failed.msgNmReply(rcBytes(NM_FAIL_DEVICE_NOT_FOUND));
      q.in_nm_queue.addQueue(failed, q.nmTrace(), "TEST");
      ASSERT_TRUE(q.inNmPass());
      EXPECT_EQ(0, count(q.sent_nm_queue));     // the copy is gone
      EXPECT_EQ(1, count(q.pending_nm_queue));  // the request waits
    }
    int waited = 0;
    auto sweepUntil = [&](int t) {
      for (; waited < t; waited += 30) {
        advance(30);
        ASSERT_TRUE(q.pendingNmPass());
      }
    };
    if (c.reply_after_s >= 0) {
      sweepUntil(c.reply_after_s);
      int rc = q.answerParkedRequest(deviceReply(req, c.reply_device, ok), ok, "IO_CMDS");
      EXPECT_EQ(c.answer == DEV_REPLY ? 1 : 0, rc);
    }
    // Answered by T + 30 s at the latest.
    sweepUntil(210);
    ASSERT_TRUE(q.outNmPass());
    std::vector<TestNmMsg> got = received();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(c.answer, got[0].command);
    EXPECT_EQ(seq, got[0].sequence);
    if (c.answer == DEV_REPLY) {
      EXPECT_EQ(REPLIED, got[0].state);
      EXPECT_EQ(ok, got[0].payload);
    } else {
      EXPECT_EQ(COM_TIMED_REPLIED, got[0].state);  // 9 on the wire
      EXPECT_EQ(req.getPayload(), got[0].payload);
    }
    EXPECT_EQ(0, count(q.pending_nm_queue));
    ASSERT_TRUE(q.sentNmPass());  // the answer leaves at once, so does the copy
    for (const NmMsg& m : contents(q.sent_nm_queue, q.nmTrace())) {
      EXPECT_NE(seq, m.getSequence());
    }
    // A late reply answers nothing more.
    EXPECT_EQ(0, q.answerParkedRequest(deviceReply(req, 10001, ok), ok, "IO_CMDS"));
    ASSERT_TRUE(q.outNmPass());
    EXPECT_TRUE(received().empty());
    q.sent_nm_queue.clearQueue(q.nmTrace(), "TEST");
  }
  EXPECT_NE(std::string::npos, traceText().find("but the request went to device 10001"));
}

TEST(ParkedRequestThreads, ReplyRacingTheSweepAnswersOnce) {
  quorl::test::TestRoot root;
  quorl::test::FakeClock clock;
  Quorltopod q;
  q.my_source_id = 7;
  for (int round = 0; round < 1000; ++round) {
    const int seq = 0x0C001000 + round;
    NmMsg req = DaemonFixture::request(seq);
    q.in_nm_queue.addQueue(req, q.nmTrace(), "TEST");
    bool removed = false;
    ASSERT_EQ(0, q.parkRequest(req, removed, 10001, 180, "IO_CMDS"));
    q.out_nm_queue.clearQueue(q.nmTrace(), "TEST");
    clock.advance(181000);
    NmMsg reply = req;
    reply.msgNmForward(10001, 7);
    reply.msgDevReply("ok");
    std::atomic<bool> go{false};
    std::thread replier([&] {
      while (!go) {
      }
      q.answerParkedRequest(reply, "ok", "IO_CMDS");
    });
    std::thread sweeper([&] {
      while (!go) {
      }
      q.pendingNmPass();
    });
    go = true;
    replier.join();
    sweeper.join();
    std::vector<NmMsg> answers = DaemonFixture::contents(q.out_nm_queue, q.nmTrace());
    ASSERT_EQ(1u, answers.size()) << "round " << round;
    EXPECT_EQ(seq, answers[0].getSequence());
    ASSERT_EQ(0, q.pending_nm_queue.sizeQueue(q.nmTrace(), "TEST"));
    q.out_nm_queue.clearQueue(q.nmTrace(), "TEST");
  }
}

TEST_F(TopoQueues, SentSweepTimesOutAndReExplores) {
  ASSERT_EQ(0, q.exploreDevices());  // EXPLOREs to 10001, 10002, 10004
  NmMsg notice("TEST", nullptr);
  notice.msgRefreshGui(0, REFRESH_TOPO);
  q.out_nm_queue.addQueue(notice, q.nmTrace(), "TEST");
  ASSERT_TRUE(q.outNmPass());
  EXPECT_EQ(4u, received().size());
  EXPECT_EQ(0, count(q.out_nm_queue));
  ASSERT_TRUE(q.sentNmPass());
  EXPECT_EQ(3, count(q.sent_nm_queue));  // the notice left at once

  // The switch 10001 answers; the others stay silent.
  NmMsg reply("TEST", nullptr);
  for (const NmMsg& m : contents(q.sent_nm_queue, q.nmTrace())) {
    if (m.getDestination() == 10001) reply = m;
  }
  std::string state = "EXPSTATE ";
  state += std::string("\x03\x00\x00\x00", 4);
  reply.msgDevReply("BOXLOCCODE U1.1 BOXTYPE SW " + state);
  q.in_nm_queue.addQueue(reply, q.nmTrace(), "TEST");
  ASSERT_TRUE(q.inNmPass());
  EXPECT_EQ(2, count(q.sent_nm_queue));
  // The merged reply is announced once.
  std::vector<NmMsg> refresh = takeOut();
  ASSERT_EQ(1u, refresh.size());
  EXPECT_EQ(REFRESH_TOPO, refresh[0].getSubCommand());

  advance(479);
  ASSERT_TRUE(q.sentNmPass());
  EXPECT_EQ(2, count(q.sent_nm_queue));
  advance(1);
  ASSERT_TRUE(q.sentNmPass());
  EXPECT_EQ(0, count(q.sent_nm_queue));
  // Timed out, each explore counts as answered.
  EXPECT_EQ(0, q.dev_list.at(10002).getPendingExplores());
  EXPECT_EQ(0, q.dev_list.at(10004).getPendingExplores());
  // Marked for a new full explore, sent once the mark is more than 59 s old.
  advance(59);
  ASSERT_EQ(0, q.exploreDevices());
  EXPECT_EQ(0, count(q.out_nm_queue));
  advance(1);
  ASSERT_EQ(0, q.exploreDevices());
  std::vector<NmMsg> again = takeOut();
  ASSERT_EQ(2u, again.size());
  EXPECT_EQ(10002, again[0].getDestination());
  EXPECT_EQ(10004, again[1].getDestination());
  EXPECT_EQ(EXPLORE, again[0].getSubCommand());
}

// The process's clock over the fixture's fake one: `hook` runs once, at the
// next monotonic reading, so a walk's step can be followed by what another
// thread would do before the walk's next step.
class HookClock : public quorl::Clock {
 public:
  explicit HookClock(quorl::Clock& under) : under_(under) { quorl::setClock(this); }
  ~HookClock() override { quorl::setClock(&under_); }
  int64_t monotonicMillis() override {
    std::function<void()> once;
    once.swap(hook);
    if (once) once();
    return under_.monotonicMillis();
  }
  struct timeval wallTime() override {
    return under_.wallTime();
  }
  void sleepSeconds(double seconds) override { under_.sleepSeconds(seconds); }
  std::function<void()> hook;

 private:
  quorl::Clock& under_;
};

TEST_F(TopoQueues, ReplyTakenWhileTheSweepTimesItsExploreOutIsCountedOnce) {
  // The switch has two explores out: an EXPLORE past its time-out and an
  // EXPLORE_MASTER within it.
  NmMsg explore("TEST", nullptr);
  explore.msgExplore(7, 10001);
  explore.msgSent(480);
  q.sent_nm_queue.addQueue(explore, q.nmTrace(), "TEST");
  q.dev_list.at(10001).exploring();
  advance(480);
  NmMsg master("TEST", nullptr);
  master.msgExploreMaster(7, 10001);
  master.msgSent(480);
  q.sent_nm_queue.addQueue(master, q.nmTrace(), "TEST");
  q.dev_list.at(10001).exploring();
  ASSERT_EQ(2, q.dev_list.at(10001).getPendingExplores());

  // The EXPLORE's reply is handled by the incoming thread after the sweep
  // has read the copy and before it removes it (the sweep's first clock
  // reading is the copy's age).
  NmMsg reply = explore;
  std::string state = "EXPSTATE ";
  state += std::string("\x03\x00\x00\x00", 4);
  reply.msgDevReply("BOXLOCCODE U1.1 BOXTYPE SW " + state);
  {
    HookClock seam(clock);
    seam.hook = [&] {
      q.in_nm_queue.addQueue(reply, q.nmTrace(), "TEST");
      ASSERT_TRUE(q.inNmPass());
    };
    ASSERT_TRUE(q.sentNmPass());
    EXPECT_FALSE(seam.hook);  // it ran
  }
  // Counted by its merge alone: the EXPLORE_MASTER is still out, and the
  // switch still reads as exploring.
  EXPECT_EQ(1, q.dev_list.at(10001).getPendingExplores());
  EXPECT_TRUE(q.dev_list.at(10001).isExploring());
  std::vector<NmMsg> left = contents(q.sent_nm_queue, q.nmTrace());
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ(EXPLORE_MASTER, left[0].getSubCommand());
  // Answered, the EXPLORE asks for no new explore of the switch.
  takeOut();
  advance(60);
  ASSERT_EQ(0, q.exploreDevices());
  for (const NmMsg& m : takeOut()) EXPECT_NE(10001, m.getDestination());
}

TEST_F(TopoQueues, ALateExploreReplyCountsNothingWhileANewerExploreIsOut) {
  // The switch's EXPLORE has timed out on the sent queue and the sweep has
  // counted it; an EXPLORE_MASTER is still out. The EXPLORE's reply comes
  // late, through each arm: the switch must still read as exploring. An
  // EXPLORE_SW's reply takes its own copy but was never counted either.
  const std::string complete =
      "BOXLOCCODE U1.1 BOXTYPE SW EXPSTATE " + std::string("\x03\x00\x00\x00", 4);
  struct Row {
    const char* name;
    eNmMsgCommand command;
    eNmMsgSubCommand sub_command;
    eNmMsgDestinationState state;
  };
  const Row rows[] = {
      {"merged late", DEV_REPLY, EXPLORE, REPLIED},
      {"failed late", DEV_REPLY, EXPLORE, DEV_TIMED_REPLIED},
      {"quorld could not deliver it", NM_REPLY, EXPLORE, REPLY},
      {"protocol failure", COM_REPLY, EXPLORE, REPLY},
      {"explore of one switch", DEV_REPLY, EXPLORE_SW, REPLIED},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    NmDevice& sw = q.dev_list.at(10001);
    while (sw.getPendingExplores() > 0) sw.decrementPending();
    q.sent_nm_queue.clearQueue(q.nmTrace(), "TEST");
    NmMsg copy("TEST", nullptr);
    if (r.sub_command == EXPLORE) {
      copy.msgExplore(7, 10001);
      copy.msgSent(480);
      q.sent_nm_queue.addQueue(copy, q.nmTrace(), "TEST");
      sw.exploring();
      advance(480);
    } else {
      copy.msgExploreSw(3, "U1.1");
      copy.msgNmForward(10001, 7);
      copy.msgSent(600);
      q.sent_nm_queue.addQueue(copy, q.nmTrace(), "TEST");
    }
    NmMsg master("TEST", nullptr);
    master.msgExploreMaster(7, 10001);
    master.msgSent(480);
    q.sent_nm_queue.addQueue(master, q.nmTrace(), "TEST");
    sw.exploring();
    ASSERT_TRUE(q.sentNmPass());
    ASSERT_EQ(1, sw.getPendingExplores());

    NmMsg reply = copy;
    bool removed = false;
    if (r.command == DEV_REPLY) {
      reply.msgDevReply(complete);
      reply.setDestinationState(r.state);
      q.processDevReply(reply, removed);
    } else if (r.command == NM_REPLY) {
      reply.msgNmReply(rcBytes(NM_FAIL_DEVICE_NOT_FOUND));
      q.processNmReply(reply, removed);
    } else {
      reply.msgNmReply("");
      q.processComReply(reply, removed);
    }
    EXPECT_EQ(1, sw.getPendingExplores());
    EXPECT_TRUE(sw.isExploring());
    takeOut();
  }
  // The late reply is still merged for its data.
  EXPECT_NE(std::string::npos, traceText().find("EXPLORE: updateDbWithExplore rc=0."));
}

TEST_F(TopoQueues, AReplyWaitingForTheIncomingThreadIsNotAnsweredTimedOut) {
  // The incoming thread is held (a switch log snapshot, say) while the
  // switch's reply waits on in_nm_queue and the request's time-out passes.
  // A reply of another device with the same sequence holds nothing off.
  struct Row {
    const char* name;
    int reply_device;
    eNmMsgCommand first_answer;
  };
  const Row rows[] = {
      {"its own device's reply", 10001, DEV_REPLY},
      {"another device's reply", 10004, NM_REPLY},
  };
  int seq = 0x0C000300;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    NmMsg req = parkOne(++seq);
    received();
    NmMsg reply = deviceReply(req, r.reply_device, req.getPayload() + rcBytes(0));
    q.in_nm_queue.addQueue(reply, q.nmTrace(), "TEST");
    for (int waited = 0; waited < 240; waited += 30) {
      advance(30);
      ASSERT_TRUE(q.pendingNmPass());
    }
    ASSERT_TRUE(q.inNmPass());  // the incoming thread goes on
    ASSERT_TRUE(q.outNmPass());
    std::vector<TestNmMsg> answers;
    for (const TestNmMsg& m : received()) {
      if (m.sub_command == IO_IDENTIFY) answers.push_back(m);
    }
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(r.first_answer, answers[0].command);
    EXPECT_EQ(seq, answers[0].sequence);
    if (r.first_answer == DEV_REPLY) {
      EXPECT_EQ(REPLIED, answers[0].state);
      EXPECT_EQ(rcBytes(0), answers[0].payload.substr(answers[0].payload.size() - 4));
    } else {
      EXPECT_EQ(COM_TIMED_REPLIED, answers[0].state);
    }
    EXPECT_EQ(0, count(q.pending_nm_queue));
    q.sent_nm_queue.clearQueue(q.nmTrace(), "TEST");
  }
}

TEST_F(TopoQueues, TwoParkedRequestsWithOneSequenceEachGetTheirOwnSwitchsAnswer) {
  // Two applications of one type number their requests alike: both ask
  // their own switch with the same sequence. Whatever order the switches
  // answer in, each application hears its own switch's result.
  const int seq = 0x0400000A;
  const struct {
    int source;
    const char* loc;
    int device;
    int32_t result;
  } apps[] = {{3, "U1.1", 10001, 0}, {4, "U5.5", 10004, -5}};
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "second switch first" : "first switch first");
    for (const auto& a : apps) {
      NmMsg req = request(seq, a.loc);
      req.setSourceId(a.source);
      q.in_nm_queue.addQueue(req, q.nmTrace(), "TEST");
    }
    ASSERT_TRUE(q.inNmPass());
    ASSERT_EQ(2, count(q.pending_nm_queue));
    ASSERT_TRUE(q.outNmPass());
    received();
    ASSERT_EQ(2, count(q.sent_nm_queue));
    replyToSentCopies(reverse, {{apps[0].device, apps[0].result}, {apps[1].device, apps[1].result}});
    // Past every time-out: no other answer follows.
    for (int waited = 0; waited < 240; waited += 30) {
      advance(30);
      ASSERT_TRUE(q.pendingNmPass());
    }
    ASSERT_TRUE(q.outNmPass());
    std::map<int, TestNmMsg> answers = answersBySource(IO_IDENTIFY);
    ASSERT_EQ(2u, answers.size());
    for (const auto& a : apps) {
      const TestNmMsg& got = answers[a.source];
      EXPECT_EQ(DEV_REPLY, got.command) << a.source;
      EXPECT_EQ(seq, got.sequence);
      EXPECT_EQ(rcBytes(a.result), got.payload.substr(got.payload.size() - 4)) << a.source;
    }
    EXPECT_EQ(0, count(q.pending_nm_queue));
    // Both copies went with their replies; the answers leave at once.
    ASSERT_TRUE(q.sentNmPass());
    EXPECT_EQ(0, count(q.sent_nm_queue));
  }
}

TEST_F(TopoQueues, TheSweepTimesOutItsOwnRequestOfASequenceAndWithdrawsItsOwnCopy) {
  // Two requests with one sequence, parked one after the other: the first
  // waits longer (as a port list does) than the second, which times out
  // alone. The sweep answers the second's application and withdraws the
  // second's copy, written or still queued; the first keeps waiting, with
  // its copy, and its own device's reply answers it.
  const int seq = 0x0400000B;
  const long timeout[2] = {600, 180};
  const struct {
    const char* what;
    int source[2];
    const char* loc[2];
    int device[2];
    bool written;
  } rows[] = {
      {"two applications, one switch", {3, 4}, {"U1.1", "U1.1"}, {10001, 10001}, true},
      {"one application, two switches", {3, 3}, {"U1.1", "U5.5"}, {10001, 10004}, true},
      {"one application, two switches, copies not yet written",
       {3, 3},
       {"U1.1", "U5.5"},
       {10001, 10004},
       false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<NmMsg> reqs;
    for (int i = 0; i < 2; ++i) {
      NmMsg req = request(seq, r.loc[i]);
      req.setSourceId(r.source[i]);
      q.in_nm_queue.addQueue(req, q.nmTrace(), "TEST");
      bool removed = false;
      ASSERT_EQ(0, q.parkRequest(req, removed, r.device[i], timeout[i], "IO_CMDS"));
      reqs.push_back(req);
    }
    if (r.written) {
      ASSERT_TRUE(q.outNmPass());
    }
    received();
    for (int waited = 0; waited < 240; waited += 30) {
      advance(30);
      ASSERT_TRUE(q.pendingNmPass());
    }
    std::vector<NmMsg> parked = contents(q.pending_nm_queue, q.nmTrace());
    ASSERT_EQ(1u, parked.size());
    EXPECT_EQ(r.source[0], parked[0].getSourceId());
    EXPECT_EQ(r.device[0], parked[0].getForwardedTo());
    std::vector<NmMsg> copies;
    for (const NmMsg& m : contents(r.written ? q.sent_nm_queue : q.out_nm_queue, q.nmTrace())) {
      if (m.getCommand() == APPL_QUERY) copies.push_back(m);
    }
    ASSERT_EQ(1u, copies.size());
    EXPECT_EQ(r.device[0], copies[0].getDestination());
    // The copy that is left goes out, and its device answers it.
    ASSERT_TRUE(q.outNmPass());
    for (const NmMsg& c : contents(q.sent_nm_queue, q.nmTrace())) {
      if (c.getCommand() != APPL_QUERY) continue;
      NmMsg reply = c;
      reply.msgDevReply(c.getPayload() + rcBytes(c.getDestination() == r.device[0] ? 0 : -5));
      q.in_nm_queue.addQueue(reply, q.nmTrace(), "TEST");
      ASSERT_TRUE(q.inNmPass());
    }
    ASSERT_TRUE(q.outNmPass());
    std::vector<TestNmMsg> answers;
    for (const TestNmMsg& m : received()) {
      if (m.sub_command == IO_IDENTIFY && m.command != APPL_QUERY) answers.push_back(m);
    }
    ASSERT_EQ(2u, answers.size());
    // The second's time-out answer first, then the first's device's result.
    EXPECT_EQ(NM_REPLY, answers[0].command);
    EXPECT_EQ(COM_TIMED_REPLIED, answers[0].state);
    EXPECT_EQ(r.source[1], answers[0].source_id);
    EXPECT_EQ(reqs[1].getPayload(), answers[0].payload);
    EXPECT_EQ(DEV_REPLY, answers[1].command);
    EXPECT_EQ(r.source[0], answers[1].source_id);
    EXPECT_EQ(reqs[0].getPayload() + rcBytes(0), answers[1].payload);
    EXPECT_EQ(0, count(q.pending_nm_queue));
    ASSERT_TRUE(q.sentNmPass());
    EXPECT_EQ(0, count(q.sent_nm_queue));
  }
}

TEST_F(TopoQueues, TwoParkedPartitionRequestsWithOneSequenceEachEchoTheirOwnRequest) {
  // Two subnets whose master subnet managers run on different switches:
  // each application's partition request goes to its own subnet's master
  // with the same sequence. The answer repeats the application's own
  // request, with its own switch's result behind it, in either order.
  const std::string prefix2 = "FE:80:00:00:00:00:00:02";
  SmSubnet second = subnet();
  second.master_loc_code = "U5.5";
  second.master_node_guid = "0002c90200005501";
  second.subnet_prefix = prefix2;
  q.sm_subnets.emplace("U5.5", second);
  const int seq = 0x0400000A;
  const struct {
    int source;
    const char* prefix;
    const char* key;
    int device;
    int32_t result;
  } apps[] = {{3, kPrefix.c_str(), "0x8001", 10001, 0}, {4, prefix2.c_str(), "0x22", 10004, -5}};
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "second switch first" : "first switch first");
    std::map<int, std::string> sent;  // each application's request payload
    for (const auto& a : apps) {
      NmMsg req("TEST", nullptr);
      req.msgSwitchPartition(3, "create", a.prefix, a.key, "");
      req.setSequence(seq);
      req.setDestinationState(SENT);
      req.setSourceId(a.source);
      sent[a.source] = req.getPayload();
      q.in_nm_queue.addQueue(req, q.nmTrace(), "TEST");
    }
    ASSERT_NE(sent[3], sent[4]);
    ASSERT_TRUE(q.inNmPass());
    ASSERT_EQ(2, count(q.pending_nm_queue));
    ASSERT_TRUE(q.outNmPass());
    received();
    std::vector<NmMsg> copies = contents(q.sent_nm_queue, q.nmTrace());
    ASSERT_EQ(2u, copies.size());
    EXPECT_EQ(apps[0].device, copies[0].getDestination());
    EXPECT_EQ(apps[1].device, copies[1].getDestination());
    replyToSentCopies(reverse, {{apps[0].device, apps[0].result}, {apps[1].device, apps[1].result}});
    ASSERT_TRUE(q.outNmPass());
    std::map<int, TestNmMsg> answers = answersBySource(IO_SW_PARTITION);
    ASSERT_EQ(2u, answers.size());
    for (const auto& a : apps) {
      const TestNmMsg& got = answers[a.source];
      EXPECT_EQ(DEV_REPLY, got.command) << a.source;
      EXPECT_EQ(seq, got.sequence);
      EXPECT_EQ(Quorltopod::echoAndCode(sent[a.source], a.result), got.payload) << a.source;
    }
    EXPECT_EQ(0, count(q.pending_nm_queue));
    // Both copies went with their replies; the answers and the refresh
    // notice leave at once.
    ASSERT_TRUE(q.sentNmPass());
    EXPECT_EQ(0, count(q.sent_nm_queue));
  }
}

TEST_F(TopoQueues, FailedWriteStopsTheStream) {
  // Messages bigger than the socket's buffers, so the peer's close meets a
  // write in the middle of a frame.
  const int small = 65536;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  for (int i = 0; i < 8; ++i) {
    NmMsg m("TEST", nullptr);
    m.msgNmAsync(0, std::string(200000, static_cast<char>('a' + i)));
    q.out_nm_queue.addQueue(m, q.nmTrace(), "TEST");
  }
  std::string seen;
  std::thread peer([&] {
    char buf[4096];
    while (seen.size() < 300000) {
      ssize_t n = recv(sv[1], buf, sizeof buf, 0);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    ::close(sv[1]);
  });
  EXPECT_TRUE(q.outNmPass());
  peer.join();
  sv[1] = -1;
  EXPECT_TRUE(q.outNmPass());  // writes nothing more
  EXPECT_TRUE(q.outNmPass());
  const std::string trace = traceText();
  size_t lines = 0;
  for (size_t p = trace.find("caught write exception"); p != std::string::npos;
       p = trace.find("caught write exception", p + 1)) {
    ++lines;
  }
  EXPECT_EQ(1u, lines);
  // What the peer read is whole frames, then at most the start of one.
  TestNmMsg m;
  long used = TestNmMsg::decode(seen, m);
  ASSERT_GT(used, 0);
  EXPECT_EQ(std::string(200000, 'a'), m.payload);
  // Nothing is lost: what was written whole moved on, the rest stays queued.
  EXPECT_GE(count(q.out_nm_queue), 5);
  EXPECT_EQ(8, count(q.out_nm_queue) + count(q.sent_nm_queue));
}

TEST_F(TopoQueues, AMessageWaitsOnTheSentQueueBeforeItsPeerCanAnswerIt) {
  // A message bigger than the socket's buffers: the peer holds its first
  // bytes, and could answer, while the daemon is still writing the rest.
  const int small = 65536;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  NmMsg m("TEST", nullptr);
  m.msgNmAsync(0, std::string(400000, 'e'));
  q.out_nm_queue.addQueue(m, q.nmTrace(), "TEST");
  int waiting_when_seen = -1;
  std::string seen;
  std::thread peer([&] {
    char buf[4096];
    while (seen.size() < 400028) {
      ssize_t n = recv(sv[1], buf, sizeof buf, 0);
      if (n <= 0) break;
      if (seen.empty()) waiting_when_seen = count(q.sent_nm_queue);
      seen.append(buf, static_cast<size_t>(n));
    }
  });
  EXPECT_TRUE(q.outNmPass());
  peer.join();
  EXPECT_EQ(1, waiting_when_seen);
  EXPECT_EQ(1, count(q.sent_nm_queue));
  EXPECT_EQ(0, count(q.out_nm_queue));
}

TEST_F(TopoQueues, NewLinkWithTheFailedSocketsNumberIsWrittenOn) {
  NmMsg first("TEST", nullptr);
  first.msgNmAsync(0, "first");
  q.out_nm_queue.addQueue(first, q.nmTrace(), "TEST");
  // The peer is gone: the write fails and the message stays queued.
  ::close(sv[1]);
  sv[1] = -1;
  EXPECT_TRUE(q.outNmPass());
  EXPECT_EQ(1, count(q.out_nm_queue));
  // The main thread registers again; the new socket gets the old number.
  int fresh[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fresh));
  ASSERT_EQ(sv[0], ::dup2(fresh[0], sv[0]));
  ::close(fresh[0]);
  sv[1] = fresh[1];
  q.setQuorldFd(sv[0]);
  EXPECT_TRUE(q.outNmPass());
  std::vector<TestNmMsg> got = received();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("first", got[0].payload);
  EXPECT_EQ(0, count(q.out_nm_queue));
}

TEST_F(TopoQueues, DispatchAnswersOrDropsEveryMessage) {
  NmMsg width("TEST", nullptr);
  width.msgSetPortWidth(3, "U1.1-P1-C1-T1", "pg", 2);
  width.setDestinationState(SENT);
  NmMsg diag("TEST", nullptr);
  diag.msgDiagnose(3, "U1.1-P1-C1-T1", 4);
  diag.setDestinationState(SENT);
  NmMsg plugin("TEST", nullptr);
  plugin.msgRegister(QUORL_SMD);
  NmMsg event("TEST", nullptr);
  event.msgDevAsync(10001, "EVENTTYPE ");
  for (NmMsg* m : {&width, &plugin, &diag, &event}) {
    q.in_nm_queue.addQueue(*m, q.nmTrace(), "TEST");
  }
  // All four in one pass.
  ASSERT_TRUE(q.inNmPass());
  EXPECT_EQ(0, count(q.in_nm_queue));
  std::vector<NmMsg> answers = takeOut();
  ASSERT_EQ(2u, answers.size());
  EXPECT_EQ(DEV_REPLY, answers[0].getCommand());
  EXPECT_EQ(IO_SET_PORT_WIDTH, answers[0].getSubCommand());
  EXPECT_EQ(REPLY, answers[0].getDestinationState());
  EXPECT_EQ(width.getSequence(), answers[0].getSequence());
  EXPECT_EQ(width.getPayload() + rcBytes(CMD_NOT_SUPPORTED), answers[0].getPayload());
  EXPECT_EQ(IO_DIAGNOSE, answers[1].getSubCommand());
  EXPECT_EQ(0, count(q.pending_nm_queue));
  EXPECT_NE(std::string::npos, traceText().find("got unsupported sub-command=2. Drop it."));

  // A reply without an arm that matches a parked request answers it with
  // the request's payload and -16, and withdraws the copy.
  // (A diagnose request: no reply arm carries it.)
  NmMsg req = diag;
  req.setSequence(0x0C000200);
  q.in_nm_queue.addQueue(req, q.nmTrace(), "TEST");
  bool parked_removed = false;
  EXPECT_EQ(0, q.parkRequest(req, parked_removed, 10001, 180, "IO_CMDS"));
  EXPECT_TRUE(q.outNmPass());
  received();
  NmMsg reply = deviceReply(req, 10001, rcBytes(0));
  q.in_nm_queue.addQueue(reply, q.nmTrace(), "TEST");
  ASSERT_TRUE(q.inNmPass());
  answers = takeOut();
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ(DEV_REPLY, answers[0].getCommand());
  EXPECT_EQ(req.getPayload() + rcBytes(CMD_NOT_SUPPORTED), answers[0].getPayload());
  EXPECT_EQ(0, count(q.pending_nm_queue));
  EXPECT_EQ(0, count(q.sent_nm_queue));

  // A COM_REPLY discards the parked request without an answer.
  req = parkOne(0x0C000201);
  NmMsg com = req;
  com.msgNmForward(10001, 7);
  com.msgNmReply("");
  // (a COM_REPLY differs from NM_REPLY in its command only)
  TestNmMsg wire;
  wire.command = COM_REPLY;
  wire.sub_command = com.getSubCommand();
  wire.sequence = com.getSequence();
  wire.destination = 10001;
  wire.state = REPLY;
  const std::string bytes = wire.encode();
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(sv[1], bytes.data(), bytes.size()));
  NmMsg in("TEST", nullptr);
  ASSERT_TRUE(in.readMsg(sv[0]));
  q.in_nm_queue.addQueue(in, q.nmTrace(), "TEST");
  ASSERT_TRUE(q.inNmPass());
  EXPECT_EQ(0, count(q.pending_nm_queue));
  EXPECT_EQ(0, count(q.sent_nm_queue));
  EXPECT_EQ(0, count(q.out_nm_queue));
}

TEST_F(TopoQueues, FailedExploreMarksTheDevice) {
  ASSERT_EQ(0, q.exploreDevices());
  ASSERT_TRUE(q.outNmPass());
  NmMsg failed("TEST", nullptr);
  for (const NmMsg& m : contents(q.sent_nm_queue, q.nmTrace())) {
    if (m.getDestination() == 10002) failed = m;
  }
  failed.msgNmReply(rcBytes(NM_FAIL_DEVICE_NOT_FOUND));
  q.in_nm_queue.addQueue(failed, q.nmTrace(), "TEST");
  ASSERT_TRUE(q.inNmPass());
  EXPECT_EQ(2, count(q.sent_nm_queue));
  EXPECT_EQ(NmDevice::EXPLORED_EMPTY, q.dev_list.at(10002).getExploreState());
  EXPECT_EQ(0, q.dev_list.at(10002).getPendingExplores());
  const std::string trace = traceText();
  EXPECT_NE(std::string::npos, trace.find("quorld failed-rc=24."));
  EXPECT_NE(std::string::npos, trace.find("explore failed to device=10002, scmd=4."));
}

}  // namespace
