// The hardware-server thread's handling of answers, one at a time on a fake
// clock: device events from the notice through the hold to the event that
// leaves for quorld, whatever form the answers to their acknowledgements
// take; and the CEC's visited and CCIN maps, which only the request that
// holds the CEC's lock empties.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ExploreReplyDump.h"
#include "FspdFixture.h"
#include "HwsReplies.h"
#include "NmMsgEnums.h"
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

}  // namespace
}  // namespace test
}  // namespace quorl
