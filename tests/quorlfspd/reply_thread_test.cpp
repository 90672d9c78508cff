// The hardware-server thread's handling of answers, one at a time on a fake
// clock: device events from the notice through the hold to the event that
// leaves for quorld, whatever form the answers to their acknowledgements
// take; and the CEC's visited and CCIN maps, which only the request that
// holds the CEC's lock empties.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ExploreReplyDump.h"
#include "FspdFixture.h"
#include "HwsReplies.h"
#include "NmMsgEnums.h"
#include "QuorldRc.h"
#include "TraceGolden.h"
#include "hs_constants.h"

namespace quorl {
namespace test {
namespace {

std::string dump(const std::string& payload) {
  ExploreReplyDumpOptions o;
  o.blank_runs = true;
  o.quoted_boxname = true;
  return dumpExploreReply(payload, o);
}

// How the hardware server answers a request.
enum class Form { OK, FAILURE_MINOR, HS_ERROR_1004, TWICE };

// A notice from CEC A's vport: the pass-through frame, then `data`.
HwsMsg notice(uint16_t op, const std::string& data) {
  std::string p = be32(0xDECAFF00) + be32(24) + be32(0x77) + be16(5) + std::string(2, '\0') +
                  be32(0) + be16(op) + be16(0);
  return packet(HS_ASYNC, KV_FSP_ASYNC, VPORT_A, std::string(16, '\0'), p + data);
}

class ReplyThread : public FspdFixture {
 protected:
  void SetUp() override { serveTwoCecs(); }

  // The answers to `req` in `form`, with `data` after the frame when it
  // succeeds; a doubled answer is two alike.
  static std::vector<HwsMsg> answersTo(const HwsMsg& req, Form form, const std::string& data = "") {
    const std::string corr = req.getCorrelator();
    switch (form) {
      case Form::FAILURE_MINOR:
        return {packet(HS_FSP_MAJOR, FSP_PASSTHROUGH_FAILURE, req.getVport(), corr, le32(5))};
      case Form::HS_ERROR_1004:
        return {packet(HS_ERROR, FSP_PASSTHROUGH_REQUEST, req.getVport(), corr, le32(1004))};
      case Form::TWICE: {
        HwsMsg a = answer(fipsOp(req), data, corr, req.getVport());
        return {a, a};
      }
      case Form::OK:
      default:
        return {answer(fipsOp(req), data, corr, req.getVport())};
    }
  }
  static std::string le32(uint32_t v) {
    std::string b(4, '\0');
    std::memcpy(&b[0], &v, 4);
    return b;
  }
  void feed(const std::vector<HwsMsg>& answers) {
    for (HwsMsg a : answers) ASSERT_TRUE(daemon->handleReply(a));
  }
  // Takes what the daemon queued for the hardware server.
  std::vector<HwsMsg> takeHwsOut() {
    std::vector<HwsMsg> out = hwsOut();
    clearHwsOut();
    return out;
  }
  std::vector<NmMsg> events() {
    std::vector<NmMsg> out;
    for (const NmMsg& m : outQueue()) {
      if (m.getCommand() == DEV_ASYNC) out.push_back(m);
    }
    return out;
  }
  // The notice becomes an event with its acknowledgement; returns the
  // acknowledgement.
  HwsMsg raise(const HwsMsg& n) {
    EXPECT_EQ(daemon->parseAsync(const_cast<HwsMsg&>(n), CEC_A), 0);
    std::vector<HwsMsg> ack = takeHwsOut();
    EXPECT_EQ(ack.size(), 1u);
    return ack.empty() ? HwsMsg() : ack[0];
  }
  // The request thread's passes through the 30-s hold: the refresh
  // questions it sends.
  std::vector<HwsMsg> afterTheHold() {
    passes(32);
    return takeHwsOut();
  }
};

std::string lparName(const char* name) {
  return be16(static_cast<uint16_t>(std::strlen(name))) + name;
}
const std::string STATE_FUNCTIONAL = be16(0) + std::string("\1\0\x0f\0", 4);

// An LPAR change naming two LPARs: the hypervisor's acknowledgement was
// never counted, so no answer to it, whatever its form and whenever it
// comes, takes the place of an LPAR's name.
TEST_F(ReplyThread, HypervisorAcknowledgementAnswersNeverChangeTheCount) {
  struct Case {
    const char* name;
    Form form;
    bool in_hold;
  };
  const Case cases[] = {
      {"answered in the hold", Form::OK, true},
      {"refused in the hold", Form::FAILURE_MINOR, true},
      {"HS_ERROR in the hold", Form::HS_ERROR_1004, true},
      {"refused after the hold", Form::FAILURE_MINOR, false},
      {"HS_ERROR after the hold", Form::HS_ERROR_1004, false},
      {"answered twice after the hold", Form::TWICE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearOut();
    HwsMsg ack =
        raise(notice(HwsMsg::FIPS_OP_LPAR_CHANGE_ASYNC, be32(0) + be16(2) + be16(1) + be16(2)));
    if (c.in_hold) feed(answersTo(ack, c.form));
    std::vector<HwsMsg> asks = afterTheHold();
    ASSERT_EQ(asks.size(), 2u);
    if (!c.in_hold) feed(answersTo(ack, c.form));
    feed(answersTo(asks[0], Form::OK, lparName("first")));
    EXPECT_TRUE(events().empty()) << dump(events().empty() ? "" : events()[0].getPayload());
    feed(answersTo(asks[1], Form::OK, lparName("second")));
    std::vector<NmMsg> ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(dump(ev[0].getPayload()),
              "[NODE]\n  LHCALPAR \"first\"\n  LPARID 01 00 (1)\n[/NODE]\n"
              "EVENTTYPE 0A 00 00 00 (10)\n"
              "[NODE]\n  LHCALPAR \"second\"\n  LPARID 02 00 (2)\n[/NODE]\n");
    EXPECT_EQ(lockHolder(CEC_A), -1);
  }
}

// A CEC state change: the service processor's acknowledgement was counted,
// and its one answer, whatever its form and whenever it comes, uses that
// count up, so the event waits for its state.
TEST_F(ReplyThread, ServiceProcessorAcknowledgementAnswersLeaveTheStateAwaited) {
  struct Case {
    const char* name;
    Form form;
    bool in_hold;
  };
  const Case cases[] = {
      {"answered after the hold", Form::OK, false},
      {"refused after the hold", Form::FAILURE_MINOR, false},
      {"HS_ERROR after the hold", Form::HS_ERROR_1004, false},
      {"answered twice after the hold", Form::TWICE, false},
      {"refused in the hold", Form::FAILURE_MINOR, true},
      {"HS_ERROR in the hold", Form::HS_ERROR_1004, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearOut();
    HwsMsg ack = raise(notice(HwsMsg::FIPS_OP_CEC_CHANGE_ASYNC, be32(0) + be32(0x20000000)));
    EXPECT_TRUE(ack.isAckAnswer());
    if (c.in_hold) feed(answersTo(ack, c.form));
    std::vector<HwsMsg> asks = afterTheHold();
    ASSERT_EQ(asks.size(), 1u);
    if (!c.in_hold) feed(answersTo(ack, c.form));
    EXPECT_TRUE(events().empty()) << dump(events().empty() ? "" : events()[0].getPayload());
    feed(answersTo(asks[0], Form::OK, STATE_FUNCTIONAL));
    std::vector<NmMsg> ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(dump(ev[0].getPayload()),
              "EVENTTYPE 09 00 00 00 (9)\nBOXSTATE 04 00 00 00 (4)\nEVENTID 00 00 00 00 (0)\n");
    EXPECT_EQ(lockHolder(CEC_A), -1);
  }
  // Unanswered, it holds nothing up: the state alone completes the event.
  clearOut();
  raise(notice(HwsMsg::FIPS_OP_CEC_CHANGE_ASYNC, be32(0) + be32(0x20000000)));
  std::vector<HwsMsg> asks = afterTheHold();
  ASSERT_EQ(asks.size(), 1u);
  feed(answersTo(asks[0], Form::OK, STATE_FUNCTIONAL));
  EXPECT_EQ(events().size(), 1u);
}

// A chain whose last answer comes while its CEC is away from quorld's map
// (it went down after the chain started) is answered then, with what the
// chain built, and the lock the request carried for the CEC goes with it:
// the CEC is free the moment it comes back.
TEST_F(ReplyThread, AChainDoneWhileItsCecIsAwayIsAnsweredAndLeavesTheCecFree) {
  std::map<int, NmDevice> away = mapWithoutCecA();
  std::map<int, NmDevice> back = mapWithCecABack();
  struct Case {
    const char* what;
    bool event;  // a device event's refresh, else an explore
  };
  for (const Case& c : {Case{"explore", false}, Case{"device event", true}}) {
    SCOPED_TRACE(c.what);
    clearOut();
    int seq = 0;
    HwsMsg last;
    if (c.event) {
      raise(notice(HwsMsg::FIPS_OP_CEC_CHANGE_ASYNC, be32(0) + be32(0x20000000)));
      std::vector<HwsMsg> asks = afterTheHold();
      ASSERT_EQ(asks.size(), 1u);
      seq = asks[0].getCorrelatorSeq();
      last = answersTo(asks[0], Form::OK, STATE_FUNCTIONAL)[0];
    } else {
      // The explore's last awaited answer: its CEC name.
      seq = 0x02000300;
      {
        std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
        ASSERT_TRUE(daemon->hws_devs.at(CEC_A).tryLock(seq, 0));
      }
      NmMsg req = explore(seq, CEC_A);
      req.expectSubReply(1);
      req.msgSent(240);
      queue(req);
      last = answer(HwsMsg::FIPS_OP_GET_CEC_NAME, be16(4) + "cec1",
                    HwsMsg::createCorrelator(seq, CEC_A, 0u));
    }
    ASSERT_EQ(lockHolder(CEC_A), seq);
    daemon->processUpdateDevMap(away);
    ASSERT_EQ(lockHolder(CEC_A), -2);
    feed({last});
    std::vector<NmMsg> out = outQueue();
    EXPECT_EQ(out.size(), 1u);
    const NmMsg a = out.empty() ? NmMsg() : out[0];
    EXPECT_EQ(a.getSequence(), seq);
    EXPECT_EQ(a.getCommand(), c.event ? DEV_ASYNC : DEV_REPLY);
    EXPECT_EQ(a.getDestinationState(), REPLY);
    if (c.event) {
      EXPECT_EQ(dump(a.getPayload()),
                "EVENTTYPE 09 00 00 00 (9)\nBOXSTATE 04 00 00 00 (4)\nEVENTID 00 00 00 00 (0)\n");
    } else {
      EXPECT_NE(a.getPayload().find("cec1"), std::string::npos);
    }
    bool queued = true;
    inBySeq(seq, &queued);
    EXPECT_FALSE(queued);
    {
      std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
      EXPECT_TRUE(daemon->carried_locks.empty());
    }
    daemon->processUpdateDevMap(back);
    EXPECT_EQ(lockHolder(CEC_A), -1);
    // Nothing is left to time out later.
    clearOut();
    passes(250);
    EXPECT_TRUE(outQueue().empty());
    EXPECT_TRUE(inQueue().empty());
    // The next row starts with CEC A served and free, nothing queued.
    daemon->nm_in_queue.clearQueue(daemon->nmTrace(), "T");
    daemon->processUpdateDevMap(away);
    daemon->processUpdateDevMap(back);
    clearHwsOut();
  }
}

// One answer applied by the reply dispatch to a request that still awaits
// `awaited` answers, this one included.
struct Applied {
  bool done = false;
  bool use_saved = false;
  std::string payload;
};

class ReplyDispatch : public ReplyThread {
 protected:
  static constexpr int SEQ = 0x02000077;
  std::string corr(uint32_t third = 0) const { return HwsMsg::createCorrelator(SEQ, CEC_A, third); }
  // An event past its hold, or an explore, or a single request, as queued.
  NmMsg request(int cmd, int scmd, const std::string& payload, int awaited) {
    NmMsg m = cmd == DEV_ASYNC ? devAsync(SEQ, CEC_A, payload)
                               : wireMsg(APPL_QUERY, scmd, SEQ, TOPO_CLIENT, CEC_A, SEND, payload);
    m.expectSubReply(awaited);
    m.msgSent(240);
    return m;
  }
  Applied apply(NmMsg req, HwsMsg reply, Quorlfspd::ChainState cs = Quorlfspd::ChainState()) {
    std::vector<HwsMsg> sends;
    Quorlfspd::replySends() = &sends;
    daemon->setChainState(&cs);
    Applied a;
    a.done = daemon->updateCommandWithResponse(reply, req, a.use_saved);
    daemon->setChainState(nullptr);
    Quorlfspd::replySends() = nullptr;
    a.payload = req.getPayload();
    return a;
  }
  // The answers of every form that carries nothing usable, to a CEC-state
  // question.
  std::vector<std::pair<const char*, HwsMsg>> unusable() const {
    const uint16_t st = HwsMsg::FIPS_OP_GET_CEC_STATE;
    return {
        {"HS_ERROR with a code",
         packet(HS_ERROR, FSP_PASSTHROUGH_REQUEST, VPORT_A, corr(), le32(1004))},
        {"HS_ERROR without a payload",
         packet(HS_ERROR, FSP_PASSTHROUGH_REQUEST, VPORT_A, corr(), "")},
        {"code 1004", packet(HS_FSP_MAJOR, FSP_PASSTHROUGH_RESPONSE, VPORT_A, corr(), le32(1004))},
        {"too short for an operation",
         packet(HS_FSP_MAJOR, FSP_PASSTHROUGH_RESPONSE, VPORT_A, corr(), std::string(10, '\0'))},
        {"foreign major",
         [&] {
           HwsMsg a = answer(st, STATE_FUNCTIONAL, corr());
           return packet(0x51, FSP_PASSTHROUGH_RESPONSE, VPORT_A, corr(), a.getPayload());
         }()},
        {"failure minor",
         answer(st, STATE_FUNCTIONAL, corr(), VPORT_A, 0, FSP_PASSTHROUGH_FAILURE)},
        {"other minor", answer(st, STATE_FUNCTIONAL, corr(), VPORT_A, 0, 0x63)},
    };
  }
};

// Every way an answer to a device event can fail: nothing is added while
// answers are still awaited; as the last one, the event is marked PARTIAL
// once, since its chain failed.
TEST_F(ReplyDispatch, EveryFailedEventAnswerMarksTheLastOnePartial) {
  const std::string start = " EVENTTYPE " + raw32(CEC_STATE_CHANGE);
  for (const auto& f : unusable()) {
    for (int awaited : {2, 1}) {
      SCOPED_TRACE(std::string(f.first) + (awaited == 1 ? ", last" : ", not last"));
      Applied a = apply(request(DEV_ASYNC, ASYNC, start, awaited), f.second);
      EXPECT_EQ(a.done, awaited == 1);
      EXPECT_FALSE(a.use_saved);
      EXPECT_EQ(dump(a.payload),
                dump(awaited == 1 ? start + " EXPSTATE " + raw32(PARTIAL) : start));
    }
  }
  // A chain that is PARTIAL already gets no second token.
  Quorlfspd::ChainState cs;
  cs.expstate = true;
  Applied a = apply(request(DEV_ASYNC, ASYNC, start, 1), unusable()[0].second, cs);
  EXPECT_EQ(a.payload, start);
}

// The explore's screen of failures: a refusal or a hardware-server code
// fixes PARTIAL at once; a service-processor status, a failure reply or an
// unknown operation only as the last answer; and a last answer that comes
// before any step settled the explore's state (a reply that came twice
// used up another's count) leaves it PARTIAL too.
TEST_F(ReplyDispatch, ExploreFailureScreen) {
  struct Case {
    const char* name;
    HwsMsg reply;
    bool at_once;
  };
  const Case cases[] = {
      {"HS_ERROR", packet(HS_ERROR, FSP_PASSTHROUGH_REQUEST, VPORT_A, corr(), le32(1004)), true},
      {"code 1004 in mid-chain",
       packet(HS_FSP_MAJOR, FSP_PASSTHROUGH_RESPONSE, VPORT_A, corr(), le32(1004)), true},
      {"code 999", packet(HS_FSP_MAJOR, FSP_PASSTHROUGH_RESPONSE, VPORT_A, corr(), le32(999)),
       false},
      {"status 3", answer(HwsMsg::FIPS_OP_GET_CEC_STATE, STATE_FUNCTIONAL, corr(), VPORT_A, 3),
       false},
      {"failure reply",
       answer(HwsMsg::FIPS_OP_GET_CEC_STATE, STATE_FUNCTIONAL, corr(), VPORT_A, 0,
              FSP_PASSTHROUGH_FAILURE),
       false},
      {"unknown operation", answer(0x0999, "", corr()), false},
      {"subscription before the state",
       answer(HwsMsg::FIPS_OP_SET_EVENT_SUBSCRIPTION_MASK, "", corr()), false},
  };
  for (const Case& c : cases) {
    for (int awaited : {3, 1}) {
      SCOPED_TRACE(std::string(c.name) + (awaited == 1 ? ", last" : ", not last"));
      Applied a = apply(request(APPL_QUERY, EXPLORE, "", awaited), c.reply);
      EXPECT_EQ(a.done, awaited == 1);
      const bool partial = c.at_once || awaited == 1;
      EXPECT_EQ(a.payload, partial ? " EXPSTATE " + raw32(PARTIAL) : "") << dump(a.payload);
    }
  }
  // A state already written stays the only one.
  Quorlfspd::ChainState cs;
  cs.expstate = true;
  for (const Case& c : cases) {
    EXPECT_EQ(apply(request(APPL_QUERY, EXPLORE, "", 1), c.reply, cs).payload, "") << c.name;
  }
}

// The single requests' answers: the diagnostics mode, VPD, a counter
// answer too short for its counters, and a minor that is neither answer nor
// failure.
TEST_F(ReplyDispatch, SingleRequestAnswers) {
  {
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    daemon->hws_devs.at(CEC_A).addFspHca("U1-P1-C1", 0x100);
  }
  const std::string loc = "U1-P1-C1";
  const std::string vpd = kw("FN", "45W0001");
  const std::string vpd_data = be32(static_cast<uint32_t>(vpd.size())) + vpd;
  auto code = [](int32_t rc, const char* text) { return raw32(rc) + text; };
  const std::string partial = " EXPSTATE " + raw32(PARTIAL);
  struct Case {
    const char* name;
    int scmd;
    std::string payload;
    HwsMsg reply;
    bool use_saved;
    std::string want;
  };
  const uint16_t SET = HwsMsg::FIPS_OP_SET_DIAGNOSTICS_MODE,
                 GET = HwsMsg::FIPS_OP_GET_DIAGNOSTICS_MODE, READ = HwsMsg::FIPS_OP_READ_STATISTICS,
                 VPD = HwsMsg::FIPS_OP_GET_CEC_HCA_VPD;
  const Case cases[] = {
      {"set mode 2", SET_DIAGNOSTICS_MODE, std::string(1, '\2'), answer(SET, "\2", corr(0x21)),
       true, raw32(0) + std::string(1, '\0')},
      {"get mode", GET_DIAGNOSTICS_MODE, "", answer(GET, "\2", corr(0x21)), true,
       raw32(0) + std::string(1, '\2')},
      {"get mode, wrong operation", GET_DIAGNOSTICS_MODE, "", answer(SET, "\2", corr(0x21)), true,
       code(UNEXPECTED_COMMAND, "GET_DIAGNOSTICS_MODE failed")},
      {"set mode, failure minor", SET_DIAGNOSTICS_MODE, "",
       answer(SET, "", corr(0x21), VPORT_A, 0, FSP_PASSTHROUGH_FAILURE), true,
       code(BAD_RESP_OR_TIMEOUT, "SET_DIAGNOSTICS_MODE failed")},
      {"get mode, foreign major", GET_DIAGNOSTICS_MODE, "",
       packet(0x51, FSP_PASSTHROUGH_RESPONSE, VPORT_A, corr(0x21),
              answer(GET, "\2", corr(0x21)).getPayload()),
       true, code(UNEXPECTED_MSG_PACKET, "GET_DIAGNOSTICS_MODE failed")},
      {"counters cut short", READ_STATISTICS, "", answer(READ, std::string(55, '\0'), corr(0x21)),
       true, code(UNEXPECTED_MSG_PACKET, "READ_STATISTICS failed")},
      {"counters, other minor", READ_STATISTICS, "",
       answer(READ, std::string(56, '\0'), corr(0x21), VPORT_A, 0, 0x63), true,
       code(UNEXPECTED_MSG_PACKET, "READ_STATISTICS failed")},
      {"VPD", GET_VPD, loc, answer(VPD, vpd_data, corr(0x100)), false,
       loc + " [FRU] FRUNUM 45W0001 FRULOCCODE U1-P1-C1 [/FRU] "},
      {"VPD, failure minor", GET_VPD, loc,
       answer(VPD, vpd_data, corr(0x100), VPORT_A, 0, FSP_PASSTHROUGH_FAILURE), false,
       loc + partial},
      {"VPD, wrong operation", GET_VPD, loc, answer(READ, vpd_data, corr(0x100)), false,
       loc + partial},
      {"VPD, foreign major", GET_VPD, loc,
       packet(0x51, FSP_PASSTHROUGH_RESPONSE, VPORT_A, corr(0x100),
              answer(VPD, vpd_data, corr(0x100)).getPayload()),
       false, loc},
      {"VPD, other minor", GET_VPD, loc, answer(VPD, vpd_data, corr(0x100), VPORT_A, 0, 0x63),
       false, loc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Applied a = apply(request(APPL_QUERY, c.scmd, c.payload, 1), c.reply);
    EXPECT_TRUE(a.done);
    EXPECT_EQ(a.use_saved, c.use_saved);
    EXPECT_EQ(a.payload, c.want) << dump(a.payload);
  }
}

// The dispatch's own trace entries (and the dumps written under them) for a
// reply of every kind: the device event's answers, the synchronous screen,
// the explore steps, the single requests and the counters.
TEST_F(ReplyDispatch, RepliesOfEveryKindWriteTheGoldenEntries) {
  {
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    daemon->hws_devs.at(CEC_A).addFspHca("U1-P1-C1", 0x100);
  }
  const std::string vpd = kw("FN", "45W0001");
  const std::string vpd_data = be32(static_cast<uint32_t>(vpd.size())) + vpd;
  const std::string event = " EVENTTYPE " + raw32(CEC_STATE_CHANGE);
  auto foreign = [&](uint16_t op, const std::string& data) {
    return packet(0x51, FSP_PASSTHROUGH_RESPONSE, VPORT_A, corr(),
                  answer(op, data, corr()).getPayload());
  };
  auto code = [&](uint32_t rc) {
    return packet(HS_FSP_MAJOR, FSP_PASSTHROUGH_RESPONSE, VPORT_A, corr(), le32(rc));
  };
  const uint16_t NAME = HwsMsg::FIPS_OP_GET_CEC_NAME, STATE = HwsMsg::FIPS_OP_GET_CEC_STATE,
                 VPD = HwsMsg::FIPS_OP_GET_CEC_HCA_VPD, LPAR = HwsMsg::FIPS_OP_GET_LPAR_NAME,
                 READ = HwsMsg::FIPS_OP_READ_STATISTICS, HCAS = HwsMsg::FIPS_OP_GET_CEC_HCA_INFO,
                 VALMOR = HwsMsg::FIPS_OP_GET_VALMOR_HCA_INFO,
                 TOPOLOGY = HwsMsg::FIPS_OP_GET_HCA_TOPOLOGY;
  struct Case {
    int cmd;
    int scmd;
    std::string payload;
    int awaited;
    HwsMsg reply;
    bool ack_pending;
  };
  const Case cases[] = {
      // The device event.
      {DEV_ASYNC, ASYNC, event, 1,
       packet(HS_ERROR, FSP_PASSTHROUGH_REQUEST, VPORT_A, corr(), le32(1004)), false},
      {DEV_ASYNC, ASYNC, event, 1, answer(STATE, STATE_FUNCTIONAL, corr()), false},
      {DEV_ASYNC, ASYNC, event, 2, answer(NAME, be16(1) + "x", corr()), true},
      {DEV_ASYNC, ASYNC, event, 1, answer(HwsMsg::FIPS_OP_ACK_PENDING_EVENTS, "", corr()), true},
      {DEV_ASYNC, ASYNC, event, 1, answer(LPAR, lparName("first"), corr()), false},
      {DEV_ASYNC, ASYNC, event, 1, answer(VPD, vpd_data, corr(0x100)), false},
      {DEV_ASYNC, ASYNC, event, 1, foreign(STATE, STATE_FUNCTIONAL), false},
      {DEV_ASYNC, ASYNC, event, 1, answer(STATE, "", corr(), VPORT_A, 0, FSP_PASSTHROUGH_FAILURE),
       false},
      {DEV_ASYNC, ASYNC, event, 1, answer(STATE, "", corr(), VPORT_A, 0, 0x63), false},
      {DEV_ASYNC, ASYNC, event, 1, code(1005), false},
      {DEV_ASYNC, ASYNC, event, 1,
       answer(NAME, be16(1) + "x",
              HwsMsg::createCorrelator(
                  SEQ, CEC_A, static_cast<unsigned long long>(HwsMsg::ACK_CORRELATOR_MARK) << 32)),
       true},
      {DEV_ASYNC, ASYNC, event, 1, answer(HCAS, "", corr()), false},
      {DEV_ASYNC, ASYNC, event, 1, answer(VALMOR, "", corr()), false},
      {DEV_ASYNC, ASYNC, event, 1, answer(TOPOLOGY, "", corr()), false},
      // The synchronous screen.
      {APPL_QUERY, EXPLORE, "", 2,
       packet(HS_ERROR, FSP_PASSTHROUGH_REQUEST, VPORT_A, corr(), le32(1004)), false},
      {APPL_QUERY, READ_STATISTICS, "", 1, code(1004), false},
      {APPL_QUERY, GET_VPD, "U1-P1-C1", 1, code(1005), false},
      {APPL_QUERY, EXPLORE, "", 1, code(999), false},
      {APPL_QUERY, ASYNC, "", 1, answer(STATE, STATE_FUNCTIONAL, corr(), VPORT_A, 3), false},
      {APPL_QUERY, EXPLORE_SW, "", 1, answer(STATE, STATE_FUNCTIONAL, corr(), VPORT_A, 3), false},
      {APPL_QUERY, GET_DIAGNOSTICS_MODE, "", 1, answer(STATE, "", corr(), VPORT_A, 3), false},
      // The explore steps.
      {APPL_QUERY, EXPLORE, "", 3, answer(HwsMsg::FIPS_OP_SET_EVENT_SUBSCRIPTION_MASK, "", corr()),
       false},
      {APPL_QUERY, EXPLORE, "", 3, answer(HwsMsg::FIPS_OP_ACK_PENDING_EVENTS, "", corr()), false},
      {APPL_QUERY, EXPLORE, "", 3, answer(NAME, be16(1) + "x", corr()), false},
      {APPL_QUERY, EXPLORE, "", 3,
       answer(HwsMsg::FIPS_OP_GET_CEC_FRAME_CAGE, be16(1) + std::string(8, '\2'), corr()), false},
      {APPL_QUERY, EXPLORE, "", 3, answer(STATE, STATE_FUNCTIONAL, corr()), false},
      {APPL_QUERY, EXPLORE, "", 1, answer(VPD, vpd_data, corr(0x100)), false},
      {APPL_QUERY, EXPLORE, "", 3, answer(HCAS, "", corr()), false},
      {APPL_QUERY, EXPLORE, "", 3, answer(VALMOR, "", corr()), false},
      {APPL_QUERY, EXPLORE, "", 3, answer(TOPOLOGY, "", corr()), false},
      {APPL_QUERY, EXPLORE, "", 3, answer(LPAR, lparName("first"), corr()), false},
      {APPL_QUERY, EXPLORE, "", 1, answer(0x0999, "", corr()), false},
      {APPL_QUERY, EXPLORE, "", 1, answer(NAME, "", corr(), VPORT_A, 0, FSP_PASSTHROUGH_FAILURE),
       false},
      {APPL_QUERY, EXPLORE, "", 1, foreign(NAME, be16(1) + "x"), false},
      // The single requests.
      {APPL_QUERY, GET_VPD, "U1-P1-C1", 1, answer(VPD, vpd_data, corr(0x100)), false},
      {APPL_QUERY, GET_VPD, "U1-P1-C1", 1, answer(READ, vpd_data, corr(0x100)), false},
      {APPL_QUERY, GET_VPD, "U1-P1-C1", 1,
       answer(VPD, vpd_data, corr(0x100), VPORT_A, 0, FSP_PASSTHROUGH_FAILURE), false},
      {APPL_QUERY, GET_VPD, "U1-P1-C1", 1, foreign(VPD, vpd_data), false},
      {APPL_QUERY, REGISTER_FOR_EVENTS, "", 1,
       answer(HwsMsg::FIPS_OP_SET_EVENT_SUBSCRIPTION_MASK, "", corr()), false},
      {APPL_QUERY, REGISTER_FOR_EVENTS, "", 1, answer(NAME, "", corr()), false},
      {APPL_QUERY, IO_DIAGNOSE, "", 1, answer(NAME, "", corr()), false},
      {APPL_QUERY, 99, "", 1, answer(NAME, "", corr()), false},
      // The counters and the diagnostics mode.
      {APPL_QUERY, RESET_STATISTICS, "", 1,
       answer(HwsMsg::FIPS_OP_RESET_STATISTICS, "", corr(0x21)), false},
      {APPL_QUERY, READ_STATISTICS, "", 1, answer(READ, std::string(56, '\0'), corr(0x21)), false},
      {APPL_QUERY, READ_STATISTICS, "", 1, answer(READ, std::string(55, '\0'), corr(0x21)), false},
      {APPL_QUERY, SET_DIAGNOSTICS_MODE, "", 1,
       answer(HwsMsg::FIPS_OP_SET_DIAGNOSTICS_MODE, "\2", corr(0x21)), false},
      {APPL_QUERY, GET_DIAGNOSTICS_MODE, "", 1,
       answer(HwsMsg::FIPS_OP_GET_DIAGNOSTICS_MODE, "\2", corr(0x21)), false},
      {APPL_QUERY, GET_DIAGNOSTICS_MODE, "", 1, answer(READ, "\2", corr(0x21)), false},
      {APPL_QUERY, RESET_STATISTICS, "", 1,
       answer(HwsMsg::FIPS_OP_RESET_STATISTICS, "", corr(0x21), VPORT_A, 0,
              FSP_PASSTHROUGH_FAILURE),
       false},
      {APPL_QUERY, READ_STATISTICS, "", 1, answer(READ, "", corr(0x21), VPORT_A, 0, 0x63), false},
      {APPL_QUERY, SET_DIAGNOSTICS_MODE, "", 1, foreign(READ, ""), false},
  };
  for (const Case& c : cases) {
    Quorlfspd::ChainState cs;
    cs.fsp_ack_pending = c.ack_pending;
    apply(request(c.cmd, c.scmd, c.payload, c.awaited), c.reply, cs);
  }
  // A counter reset of a device no longer served.
  NmMsg gone = wireMsg(APPL_QUERY, RESET_STATISTICS, SEQ, TOPO_CLIENT, 424242, SEND);
  gone.expectSubReply(1);
  apply(gone, answer(HwsMsg::FIPS_OP_RESET_STATISTICS, "", corr(0x21)));

  // The dispatch file's entries, each with the lines written under it.
  std::istringstream in(trace());
  std::string entries;
  bool keep = false;
  for (std::string line; std::getline(in, line);) {
    line = maskedEntry(line);
    if (line.rfind("hh:mm:ss.uuuuuu ", 0) == 0) {
      keep = line.find(" QuorlfspdDispatch.cpp:L ") != std::string::npos;
    }
    if (keep) entries += line + "\n";
  }
  expectGolden("quorlfspd/golden/reply_dispatch_entries.txt",
               std::regex_replace(entries, std::regex("addr 0x[0-9a-f]+"), "addr 0x#"));
}

// The CEC's visited and CCIN maps belong to the chain that holds its lock:
// a counter request that completes meanwhile, or a late reply of a request
// that did not hold the lock, leaves them; the holder's end empties them.
TEST_F(ReplyDispatch, VisitedMapsAreClearedOnlyByTheLockHolder) {
  auto maps = [&] {
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    HwsDevice& d = daemon->hws_devs.at(CEC_A);
    return d.getNumCCINs() == 1 && d.mapVisitedLHCALocCode("U1-P1-C1", "g") == "U1-P1-C1";
  };
  {
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    HwsDevice& d = daemon->hws_devs.at(CEC_A);
    ASSERT_TRUE(d.tryLock(SEQ, 0));
    d.addHcaCcin("U1-P1-C1", 0x5A0F);
    d.addVisitedLHCA("U1-P1-C1", "g");
  }
  queue(request(APPL_QUERY, EXPLORE, "", 1));
  const int COUNTERS = SEQ + 1;
  NmMsg counters = wireMsg(APPL_QUERY, READ_STATISTICS, COUNTERS, TOPO_CLIENT, CEC_A, SEND);
  counters.expectSubReply(1);
  counters.msgSent(60);
  queue(counters);
  feed({answer(HwsMsg::FIPS_OP_READ_STATISTICS, std::string(56, '\0'),
               HwsMsg::createCorrelator(COUNTERS, CEC_A, 0x21u))});
  ASSERT_EQ(outQueue().size(), 1u);  // the counters were answered
  EXPECT_TRUE(maps());
  EXPECT_EQ(lockHolder(CEC_A), SEQ);
  // A late reply of a request that has gone and never held the lock.
  feed({answer(HwsMsg::FIPS_OP_GET_CEC_NAME, be16(1) + "x",
               HwsMsg::createCorrelator(SEQ + 2, CEC_A, 0u))});
  EXPECT_TRUE(maps());
  EXPECT_EQ(lockHolder(CEC_A), SEQ);
  // The holder's last reply.
  feed({answer(HwsMsg::FIPS_OP_GET_CEC_NAME, be16(1) + "x", corr())});
  EXPECT_EQ(outQueue().size(), 2u);
  EXPECT_FALSE(maps());
  EXPECT_EQ(lockHolder(CEC_A), -1);
}

}  // namespace
}  // namespace test
}  // namespace quorl
