// NmMsg destination states, send timer, reply forms, sub-replies, matching
// and the sequence counter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "FakeClock.h"
#include "NmMsg.h"
#include "NmTestClient.h"
#include "QuorldRc.h"
#include "SocketPair.h"

// This test program plays quorlfspd.
const eNmMsgPlugInType NmMsg::NM_MSG_SEQ_PLUGIN_TYPE = QUORL_FSPD;

namespace {

using quorl::test::FakeClock;
using quorl::test::SocketPair;
using quorl::test::writeAll;

// A message with any header, taken off the wire as a daemon gets it.
NmMsg fromWire(int32_t cmd, int32_t state) {
  // Both ends live inside this call. The encoded message is already waiting in the socket when
  // readMsg runs, so one call must complete it, and the state arrives exactly as given.
  SocketPair sp;
  writeAll(sp.a(), quorl::test::makeMsg(cmd, 27, 0x0100000a, 3, 4, state).encode());
  NmMsg m;
  EXPECT_TRUE(m.readMsg(sp.b()));
  return m;
}

// Each row drives the same four questions from one starting state. REPLY counts as a first send
// yet expects no reply, because it is itself the answer, while SENT still waits for one.
TEST(NmMsgState, FirstSendExpectReplySentAndReSendFollowTheStateTable) {
  struct Row {
    eNmMsgDestinationState state;
    bool first_send;
    bool expect_reply;  // for a request command
    eNmMsgDestinationState after_sent;
    eNmMsgDestinationState after_resend;
  };
  // The states form four pairs, such as REPLY and REPLIED, that msgSent and msgReSend move
  // between. The busy and unavailable states stand alone and neither call moves them.
  const Row rows[] = {
      {SEND, true, true, SENT, SEND},
      {SENT, false, true, SENT, SEND},
      {REPLY, true, false, REPLIED, REPLY},
      {REPLIED, false, false, REPLIED, REPLY},
      {NM_BUSY, false, false, NM_BUSY, NM_BUSY},
      {COM_UNAVAILABLE, false, false, COM_UNAVAILABLE, COM_UNAVAILABLE},
      {DEV_UNAVAILABLE, false, false, DEV_UNAVAILABLE, DEV_UNAVAILABLE},
      {COM_TIMED_OUT, true, false, COM_TIMED_REPLIED, COM_TIMED_OUT},
      {COM_TIMED_REPLIED, false, false, COM_TIMED_REPLIED, COM_TIMED_OUT},
      {DEV_TIMED_OUT, true, false, DEV_TIMED_REPLIED, DEV_TIMED_OUT},
      {DEV_TIMED_REPLIED, false, false, DEV_TIMED_REPLIED, DEV_TIMED_OUT},
  };
  for (const Row& r : rows) {
    NmMsg m;  // command CMD_UNDEFINED: a request kind
    m.setDestinationState(r.state);
    EXPECT_EQ(m.isFirstSend(), r.first_send) << r.state;
    EXPECT_EQ(m.expectReply(), r.expect_reply) << r.state;
    // msgSent and msgReSend each work on their own copy, so both start from the row's state and
    // neither sees the other's change.
    NmMsg sent = m;
    // A limit of 0 arms no timer, hence the false return, but the state still moves.
    EXPECT_FALSE(sent.msgSent(0)) << r.state;
    EXPECT_EQ(sent.getDestinationState(), r.after_sent) << r.state;
    NmMsg resent = m;
    resent.msgReSend();
    EXPECT_EQ(resent.getDestinationState(), r.after_resend) << r.state;
    // Sent and back again: every first-send state returns to itself.
    if (r.first_send) {
      // For example COM_TIMED_OUT goes to COM_TIMED_REPLIED and back, so a message can be sent
      // again in the form it had.
      sent.msgReSend();
      EXPECT_EQ(sent.getDestinationState(), r.state) << r.state;
    }
  }
}

// The answer depends on the command as well as on the state: the same SEND or SENT gives true for
// APPL_QUERY and false for the two asynchronous commands.
TEST(NmMsgState, NoticesAndEventsExpectNoReplyEvenInSend) {
  for (int32_t state : {SEND, SENT}) {
    EXPECT_FALSE(fromWire(NM_ASYNC, state).expectReply()) << state;
    EXPECT_FALSE(fromWire(DEV_ASYNC, state).expectReply()) << state;
    EXPECT_TRUE(fromWire(APPL_QUERY, state).expectReply()) << state;
  }
}

// msgSent returns true only when that call armed the timer. getMsgSentDelta returns whether the
// limit has been reached and puts the age in seconds in its argument, or 999 when no timer runs.
TEST(NmMsgState, SendTimerArmsOnceAndCountsWholeSeconds) {
  FakeClock clk;
  NmMsg m;
  // Starts at 0 so that the 999 below can only have been written by the call.
  time_t delta = 0;
  EXPECT_FALSE(m.isMsgTimeout());
  EXPECT_FALSE(m.getMsgSentDelta(delta));
  EXPECT_EQ(delta, 999);

  EXPECT_FALSE(m.msgSent(0));  // moves the state, arms nothing
  EXPECT_EQ(m.getDestinationState(), SENT);
  clk.advance(100000 * 1000);
  EXPECT_FALSE(m.isMsgTimeout());  // no timer however old

  m.msgReSend();
  // The clock has already moved 100000 s, but the age counts from this call, the first with a
  // limit above 0.
  EXPECT_TRUE(m.msgSent(180));
  clk.advance(100 * 1000);
  m.msgReSend();
  EXPECT_FALSE(m.msgSent(600));  // already armed: keeps 180 and its start
  // Together with the 100 s above this makes 179999 ms, which is 179 whole seconds and one
  // millisecond short of the limit.
  clk.advance(79999);
  EXPECT_FALSE(m.isMsgTimeout());
  EXPECT_FALSE(m.getMsgSentDelta(delta));
  EXPECT_EQ(delta, 179);
  // At exactly 180000 ms the limit is reached, so the comparison includes the limit itself.
  clk.advance(1);
  EXPECT_TRUE(m.isMsgTimeout());
  EXPECT_TRUE(m.getMsgSentDelta(delta));
  EXPECT_EQ(delta, 180);

  // A clock that went back counts as elapsed time too.
  NmMsg back;
  back.msgSent(60);
  // The distance is 61 s against a limit of 60. Were the sign kept, a clock set back would hold
  // the message waiting for far longer than its limit.
  clk.advance(-61 * 1000);
  EXPECT_TRUE(back.isMsgTimeout());

  m.releasePayload();  // disarms
  EXPECT_FALSE(m.getMsgSentDelta(delta));
  EXPECT_EQ(delta, 999);
}

// Every form must leave sequence, source and destination alone, since the requester finds its
// request again by the sequence. The forms that replace the payload also drop the timer; the ones
// that keep it leave the timer running.
TEST(NmMsgState, ReplyFormsSetCommandStatePayloadAndTimer) {
  struct Form {
    const char* name;
    std::function<void(NmMsg&)> apply;
    eNmMsgCommand command;
    eNmMsgDestinationState state;
    // The payload afterwards; nullptr: unchanged.
    const char* payload;
    size_t payload_len;
  };
  // The length is given because a string built from the bare literal would end at its first zero
  // byte and be empty.
  const std::string rc0("\0\0\0\0", 4);
  // The return code goes first as four bytes, lowest byte first, so 24 is 18 00 00 00 in hex. The
  // text follows without a terminator: 4 + 3 = 7 bytes.
  const std::string rc24_abc("\x18\0\0\0abc", 7);
  const Form forms[] = {
      {"msgNmReply empty", [](NmMsg& m) { m.msgNmReply(""); }, NM_REPLY, REPLY, "", 0},
      {"msgNmReply text", [](NmMsg& m) { m.msgNmReply("ok"); }, NM_REPLY, REPLY, "ok", 2},
      {"msgNmReplyRc 0", [](NmMsg& m) { m.msgNmReplyRc(0, ""); }, NM_REPLY, REPLY, rc0.data(), 4},
      {"msgNmReplyRc 24", [](NmMsg& m) { m.msgNmReplyRc(NM_FAIL_DEVICE_NOT_FOUND, "abc"); },
       NM_REPLY, REPLY, rc24_abc.data(), 7},
      {"msgDevReply", [](NmMsg& m) { m.msgDevReply("x"); }, DEV_REPLY, REPLY, "x", 1},
      {"msgDevReplyOnly", [](NmMsg& m) { m.msgDevReplyOnly(); }, DEV_REPLY, REPLY, nullptr, 0},
      {"msgComTimedout", [](NmMsg& m) { m.msgComTimedout(); }, NM_REPLY, COM_TIMED_OUT, nullptr, 0},
      {"msgDevTimedout", [](NmMsg& m) { m.msgDevTimedout(); }, DEV_REPLY, DEV_TIMED_OUT, nullptr,
       0},
      {"msgNmBusy", [](NmMsg& m) { m.msgNmBusy(); }, NM_REPLY, NM_BUSY, nullptr, 0},
      {"msgComUnAvailable", [](NmMsg& m) { m.msgComUnAvailable(); }, NM_REPLY, COM_UNAVAILABLE,
       nullptr, 0},
      {"msgDevUnAvailable", [](NmMsg& m) { m.msgDevUnAvailable(); }, NM_REPLY, DEV_UNAVAILABLE,
       nullptr, 0},
  };
  FakeClock clk;
  for (const Form& f : forms) {
    NmMsg m;
    m.setSequence(0x0200abcd);
    m.setSourceId(7);
    m.setDestination(10001);
    m.setPayload("request");
    // Arms the timer before the form is applied, so that both outcomes, kept and disarmed, can be
    // told apart below.
    m.msgSent(180);
    f.apply(m);
    EXPECT_EQ(m.getCommand(), f.command) << f.name;
    EXPECT_EQ(m.getDestinationState(), f.state) << f.name;
    EXPECT_EQ(m.getSequence(), 0x0200abcd) << f.name;
    EXPECT_EQ(m.getSubCommand(), SCMD_UNDEFINED) << f.name;
    EXPECT_EQ(m.getSourceId(), 7) << f.name;
    EXPECT_EQ(m.getDestination(), 10001) << f.name;
    time_t delta = 0;
    // A null payload means "unchanged", which differs from the empty string of the first row,
    // where the request's payload must be gone.
    if (f.payload == nullptr) {
      EXPECT_EQ(m.getPayload(), "request") << f.name;
      EXPECT_FALSE(m.getMsgSentDelta(delta)) << f.name;
      EXPECT_NE(delta, 999) << f.name << ": the timer stays armed";
    } else {
      EXPECT_EQ(m.getPayload(), std::string(f.payload, f.payload_len)) << f.name;
      m.getMsgSentDelta(delta);
      EXPECT_EQ(delta, 999) << f.name << ": clearing the payload disarms the timer";
    }
  }
}

TEST(NmMsgState, ForwardingReplacesTheSourceOnlyWhenGiven) {
  NmMsg m;
  m.setSourceId(3);
  m.setDestinationState(REPLIED);
  // A source of 0 means "keep the one there". The state returns to SEND even from REPLIED, so the
  // forwarded message is due to go out again.
  m.msgNmForward(10001, 0);
  EXPECT_EQ(m.getDestination(), 10001);
  EXPECT_EQ(m.getSourceId(), 3);
  EXPECT_EQ(m.getDestinationState(), SEND);
  m.msgNmForward(5, 9);
  EXPECT_EQ(m.getSourceId(), 9);
}

// The count goes 2, 1, 0, -1. gotSubReply is true once nothing more is expected, and a surplus
// reply keeps it true because the count is not held at 0.
TEST(NmMsgState, SubRepliesCountDownAndMatchingIsBySequenceAlone) {
  NmMsg m;
  m.expectSubReply(2);
  EXPECT_FALSE(m.gotSubReply());
  EXPECT_TRUE(m.gotSubReply());
  EXPECT_TRUE(m.gotSubReply());
  EXPECT_EQ(m.getExpectedSubReplies(), -1);

  NmMsg a, b;
  a.setSequence(0x0600000a);
  b.setSequence(0x0600000a);
  b.setDestination(4);
  // Now b differs from a in destination, command, state and payload, and still matches.
  b.msgNmReply("x");
  EXPECT_TRUE(a.isMatch(b));
  b.setSequence(0x0600000b);
  EXPECT_FALSE(a.isMatch(b));
}

TEST(NmMsgState, EqualityIgnoresStateAndPayload) {
  NmMsg a;
  a.setSequence(42);
  a.setSourceId(1);
  a.setDestination(2);
  a.setPayload("abc");
  NmMsg b = a;
  EXPECT_TRUE(a == b);
  b.setDestinationState(REPLIED);
  b.setPayload("other");
  EXPECT_TRUE(a == b);
  struct Change {
    const char* what;
    std::function<void(NmMsg&)> apply;
  };
  // msgNmBusy changes the state too, but equality ignores that, so the last case rests on the
  // command alone.
  for (const Change& c : {Change{"sequence", [](NmMsg& m) { m.setSequence(43); }},
                          Change{"source", [](NmMsg& m) { m.setSourceId(9); }},
                          Change{"destination", [](NmMsg& m) { m.setDestination(9); }},
                          Change{"command", [](NmMsg& m) { m.msgNmBusy(); }}}) {
    // A fresh copy for each case keeps one change from hiding the effect of the next.
    NmMsg d = a;
    c.apply(d);
    EXPECT_FALSE(a == d) << c.what;
  }
}

TEST(NmMsgState, ReleasePayloadKeepsTheHeaderFields) {
  NmMsg m;
  m.msgNmReply("payload");
  m.setSequence(77);
  m.setDestination(10002);
  m.expectSubReply(3);
  m.releasePayload();
  EXPECT_EQ(m.getPayloadBytes(), 0);
  EXPECT_EQ(m.getCommand(), NM_REPLY);
  EXPECT_EQ(m.getSequence(), 77);
  EXPECT_EQ(m.getDestination(), 10002);
  EXPECT_EQ(m.getExpectedSubReplies(), 3);
}

int counterOf(int seq) {
  // The low 24 bits hold the counter and the top byte the plug-in type, so 0x0200000B gives 11.
  return seq & 0xFFFFFF;
}

TEST(NmMsgSequence, CarriesThePlugInTypeAndCountsOnByOne) {
  NmMsg m;
  int first = m.assignNextSequence();
  int second = m.assignNextSequence();
  int third = m.assignNextSequence();
  for (int s : {first, second, third}) EXPECT_EQ(static_cast<uint32_t>(s) >> 24, 2u);
  // The counter is shared by all messages of the process, so tests that ran earlier may have moved
  // it. Only its lower bound and the steps between calls are fixed.
  EXPECT_GE(counterOf(first), 10);
  EXPECT_EQ(counterOf(second), counterOf(first) + 1);
  EXPECT_EQ(counterOf(third), counterOf(first) + 2);
  // The caller has to pass the returned number to setSequence itself.
  EXPECT_EQ(m.getSequence(), 0);  // not stored
}

TEST(NmMsgSequence, WrapsFromTheTopOfTheCounterTo10) {
  NmMsg m;
  int s = m.assignNextSequence();
  // The counter can't be set from here, so the loop walks up to the top, which may take over
  // fifteen million calls. It checks the range at each step.
  while (counterOf(s) != 0xEFFFFF) {
    s = m.assignNextSequence();
    ASSERT_GE(counterOf(s), 10);
    ASSERT_LE(counterOf(s), 0xEFFFFF);
  }
  EXPECT_EQ(m.assignNextSequence(), 0x0200000A);
  EXPECT_EQ(m.assignNextSequence(), 0x0200000B);
}

TEST(NmMsgSequenceThreads, ConcurrentBuildersNeverShareANumber) {
  constexpr int kThreads = 8;
  constexpr int kEach = 20000;
  std::vector<std::vector<int>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread appends only to its own vector, and the outer vector never grows after this
    // point, so no lock is needed. The index is captured by value because the loop goes on
    // changing it.
    threads.emplace_back([&got, t] {
      NmMsg m;
      for (int i = 0; i < kEach; ++i) got[t].push_back(m.assignNextSequence());
    });
  }
  for (auto& th : threads) th.join();
  std::set<int> all;
  for (const auto& v : got) all.insert(v.begin(), v.end());
  // A set drops duplicates, so one shared number would make the size less than 160000. That is far
  // below the counter's range, so a wrap can't cause a repeat.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
