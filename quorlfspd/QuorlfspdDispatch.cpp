// Quorlfspd reply dispatch: counts each hardware-server reply against its
// request, screens it for hardware-server and service-processor failures and
// hands it to the arm of the request's kind: the CEC explore chain, the
// device-event refresh chain or the single-request answers. Runs on the
// hardware-server thread only. See Quorlfspd.h.
#include <ctime>

#include "Clock.h"
#include "NmMsgEnums.h"
#include "NmTrace.h"
#include "PayloadText.h"
#include "QuorldRc.h"
#include "Quorlfspd.h"
#include "QuorlfspdTrace.h"
#include "StringTokenizer.h"
#include "hs_constants.h"

namespace {

const char* const V_LINE =
    "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv";
const char* const CARET_LINE =
    "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^";

bool isExplore(const NmMsg& m) {
  return m.getSubCommand() == EXPLORE || m.getSubCommand() == EXPLORE_SW;
}

// The counter and diagnostics requests, which are answered with a code.
const char* failureText(int sub_command) {
  switch (sub_command) {
    case RESET_STATISTICS:
      return "RESET_STATISTICS failed";
    case READ_STATISTICS:
      return "READ_STATISTICS failed";
    case SET_DIAGNOSTICS_MODE:
      return "SET_DIAGNOSTICS_MODE failed";
    case GET_DIAGNOSTICS_MODE:
      return "GET_DIAGNOSTICS_MODE failed";
    default:
      return nullptr;
  }
}

// Whether the first word of a payload is "EVENTTYPE".
bool startsWithEventType(const std::string& payload) {
  StringTokenizer tok(payload, ' ');
  return tok.getToken() == "EVENTTYPE";
}

}  // namespace

// The explore state goes in once; the first writer decides it.
static void appendExpState(NmMsg& req, Quorlfspd::ChainState& cs, int32_t state) {
  if (cs.expstate) return;
  req.addPayload(PayloadText().tok(" EXPSTATE ").i32(state).str());
  cs.expstate = true;
}

// A single request that failed before its arm: a counter or diagnostics
// request gets the pass-through failure code (never its own payload back,
// which its requester would take for a result); a VPD request gets its
// location code and the partial explore state.
static void failSingle(NmMsg& req, Quorlfspd::ChainState& cs, int32_t code,
                       bool& use_saved_nm_for_rm) {
  const char* fail_text = failureText(req.getSubCommand());
  if (fail_text != nullptr) {
    use_saved_nm_for_rm = true;
    req.msgNmReplyRc(code, fail_text);
  } else {
    appendExpState(req, cs, PARTIAL);
  }
}

// A reply the hardware server could not deliver ends an explore as partial
// at once and fails a single request.
static void failChain(NmMsg& req, Quorlfspd::ChainState& cs, bool& use_saved_nm_for_rm) {
  if (isExplore(req)) {
    appendExpState(req, cs, PARTIAL);
  } else {
    failSingle(req, cs, BAD_RESP_OR_TIMEOUT, use_saved_nm_for_rm);
  }
}

// A reply too short to be a pass-through answer: a single request is not
// answered with its own payload as if it had worked.
static void failNoOperation(const HwsMsg& reply, NmMsg& req, Quorlfspd::ChainState& cs, bool done,
                            bool& use_saved_nm_for_rm) {
  const char* fail_text = failureText(req.getSubCommand());
  const bool failure_minor =
      reply.getMajor() == HS_FSP_MAJOR && reply.getMinor() == FSP_PASSTHROUGH_FAILURE;
  if (isExplore(req)) {
    // As unusable as an unknown operation when it was the last one awaited.
    if (done) appendExpState(req, cs, PARTIAL);
  } else if (fail_text != nullptr) {
    use_saved_nm_for_rm = true;
    req.msgNmReplyRc(failure_minor ? BAD_RESP_OR_TIMEOUT : UNEXPECTED_MSG_PACKET, fail_text);
  } else if (req.getSubCommand() == GET_VPD && failure_minor) {
    appendExpState(req, cs, PARTIAL);
  }
}

bool Quorlfspd::updateCommandWithResponse(HwsMsg& hws_response, NmMsg& nm_command,
                                          bool& use_saved_nm_for_rm) {
  ChainState& cs = chainState();
  FSPD_TRACE(hws_appl_name, "%s", V_LINE);
  bool done = nm_command.gotSubReply();
  const uint8_t major = hws_response.getMajor();
  const uint8_t minor = hws_response.getMinor();
  FSPD_TRACE(hws_appl_name,
             "vport %#010x: seq = %#010x, dest = %d, src = %d, cmd = %d, scmd = %d, done = %d, "
             "expected-sub-cmds = %d.",
             hws_response.getVport(), static_cast<unsigned>(nm_command.getSequence()),
             nm_command.getDestination(), nm_command.getSourceId(), nm_command.getCommand(),
             nm_command.getSubCommand(), done ? 1 : 0, nm_command.getExpectedSubReplies());
  FSPD_TRACE(hws_appl_name, "mjr = %#04x, mnr = %#04x.", static_cast<unsigned>(major),
             static_cast<unsigned>(minor));

  const std::string reply_payload = hws_response.getPayload();
  const bool explore = isExplore(nm_command);

  if (nm_command.getCommand() == DEV_ASYNC) {
    done = deviceEventArm(hws_response, reply_payload, nm_command, cs, done);
    FSPD_TRACE(hws_appl_name, "%s", CARET_LINE);
    return done;
  }

  FSPD_TRACE(hws_appl_name, "Process synchronous message");
  if (screenHwsFailure(hws_response, nm_command, cs, reply_payload, use_saved_nm_for_rm)) {
    FSPD_TRACE(hws_appl_name, "%s", CARET_LINE);
    return done;
  }
  const uint16_t op = hws_response.getFspOperation(nm_trace, hws_appl_name);
  if (op == 0) {
    failNoOperation(hws_response, nm_command, cs, done, use_saved_nm_for_rm);
    FSPD_TRACE(hws_appl_name, "%s", CARET_LINE);
    return done;
  }
  const int16_t status = hws_response.getFspStatus(nm_trace, hws_appl_name);
  if (status != 0) {
    screenFspStatus(hws_response, nm_command, cs, op, status, done, use_saved_nm_for_rm);
    FSPD_TRACE(hws_appl_name, "%s", CARET_LINE);
    return done;
  }

  chooseArm(hws_response, nm_command, cs, op, reply_payload, done, use_saved_nm_for_rm);
  if (explore && done && !cs.expstate) {
    // The chain ends before any step settled how complete it is (a reply
    // that came twice used up another's count): what it gathered is partial.
    FSPD_TRACE(hws_appl_name,
               "EXPLORE: The last reply came before the explore state. Explore State = PARTIAL.");
    appendExpState(nm_command, cs, PARTIAL);
  }
  FSPD_TRACE(hws_appl_name, "%s", CARET_LINE);
  return done;
}

// The arm of the request's kind, for a pass-through answer that passed the
// screens.
void Quorlfspd::chooseArm(HwsMsg& hws_response, NmMsg& nm_command, ChainState& cs, uint16_t op,
                          const std::string& reply_payload, bool& done, bool& use_saved_nm_for_rm) {
  switch (nm_command.getSubCommand()) {
    case EXPLORE:
    case EXPLORE_SW:
      exploreArm(hws_response, nm_command, cs, op, done);
      break;
    case GET_VPD:
      vpdArm(hws_response, nm_command, cs, op, done);
      break;
    case REGISTER_FOR_EVENTS:
      registerForEventsArm(op);
      break;
    case IO_DIAGNOSE:
      FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                    "Process Diagnose reply = %#06x, fsp_returned_status %#x.", op, 0u);
      break;
    case RESET_STATISTICS:
    case READ_STATISTICS:
    case SET_DIAGNOSTICS_MODE:
    case GET_DIAGNOSTICS_MODE:
      counterArm(hws_response, nm_command, op, reply_payload, use_saved_nm_for_rm);
      break;
    default:
      FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "Unexpected sub-command = %#06x.",
                    static_cast<unsigned>(nm_command.getSubCommand()));
      break;
  }
}

// The device event's answer: what it adds to the event, and whether the
// event is complete.
bool Quorlfspd::deviceEventArm(HwsMsg& hws_response, const std::string& reply_payload,
                               NmMsg& nm_command, ChainState& cs, bool done) {
  FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "nm_command is DEV_ASYNC.");
  const bool in_hold = nm_command.isFirstSend();
  if (!in_hold && !cs.eventtype_known) {
    // Settled on the first reply after the hold, when the payload holds
    // only what the notice and the request thread put there.
    cs.eventtype_known = true;
    cs.eventtype = startsWithEventType(nm_command.getPayload());
    cs.lpar_form = !cs.eventtype;
  }
  // The answer to the event's acknowledgement, whatever its form (the
  // correlator's mark tells it), adds nothing to the event and ends
  // nothing: only the service processor's acknowledgement was counted,
  // and only its first answer uses that count up.
  bool ack_answer = hws_response.isAckAnswer();
  if (eventAnswerUnusable(hws_response, reply_payload, nm_command, done, ack_answer) &&
      !ack_answer) {
    closeEventAnswer(nm_command, cs, done);
  }
  return settleEventCount(nm_command, cs, in_hold, ack_answer, done);
}

// Reads the event's answer and adds what it carries; true when it carries
// nothing usable (a refusal, a failure code, too short, a foreign or failed
// answer).
bool Quorlfspd::eventAnswerUnusable(HwsMsg& hws_response, const std::string& reply_payload,
                                    NmMsg& nm_command, bool& done, bool& ack_answer) {
  if (hws_response.isHwsFailed()) {
    // A refused question leaves its part of the event unanswered.
    traceHwsRejection(hws_response, reply_payload);
    return true;
  }
  FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "Process async from vport %#010x!",
                hws_response.getVport());
  FSPD_DUMP_AS("updateCommandWithResponse", hws_appl_name, "Incoming Payload:", reply_payload);
  const unsigned rc = traceHwsReturnCode(hws_response, reply_payload);
  const uint16_t op = rc > 999 ? 0 : hws_response.getFspOperation(nm_trace, hws_appl_name);
  if (op == 0) {
    // A return code of failure, or too short to answer anything.
    return true;
  }
  const int16_t status = hws_response.getFspStatus(nm_trace, hws_appl_name);
  if (status == 0) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                  "ASYNC: fsp_operation = %#06x, fsp_returned_status %#x.", op,
                  static_cast<unsigned>(status));
  }
  const uint8_t minor = hws_response.getMinor();
  if (hws_response.getMajor() != HS_FSP_MAJOR) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "Unknown message packet received.");
    return true;
  }
  if (minor == FSP_PASSTHROUGH_RESPONSE) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                  "FSP sync response received received due to async.");
    addEventSection(hws_response, nm_command, done, op, status, ack_answer);
    return false;
  }
  if (minor == FSP_PASSTHROUGH_FAILURE) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                  "Bad FSP sync response received due to async.");
  } else {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                  "Unknown Marlets FSP response received.");
  }
  return true;
}

// One answer of the event's refresh questions, by its operation.
void Quorlfspd::addEventSection(HwsMsg& hws_response, NmMsg& nm_command, bool& done, uint16_t op,
                                int16_t status, bool& ack_answer) {
  if (hws_response.isAckAsyncOperation(nm_trace, hws_appl_name) ||
      op == HwsMsg::FIPS_OP_LPAR_CHANGE_ASYNC) {
    ack_answer = true;
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "ASYNC: Asyncs Acked.");
  } else if (ack_answer) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                  "ASYNC: Answer to the acknowledgement with operation %#06x.", op);
  } else if (hws_response.isCecNameOperation(nm_trace, hws_appl_name)) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "ASYNC: Retrieving new CEC Name.\n");
    nm_command.addPayload(getCecName(hws_response, nm_command));
  } else if (hws_response.isCecStateOperation(nm_trace, hws_appl_name)) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "ASYNC: Retrieving new CEC State.\n");
    appendSection(nm_command, getCecState(hws_response, nm_command, done, status),
                  "Get CEC State:");
  } else if (hws_response.isCecHcaInfoOperation(nm_trace, hws_appl_name)) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                  "ASYNC: Retrieving (FSP's) HCA Info.\n");
    appendSection(nm_command, getFspHcaInfo(hws_response, nm_command, done), "Get (FSP) HCA Info:");
  } else if (hws_response.isValmorHcaInfoOperation(nm_trace, hws_appl_name)) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                  "ASYNC: Retrieving (VALMOR's) HCA Info.\n");
    appendSection(nm_command, getValmorHcaInfo(hws_response, nm_command, done),
                  "Get (VALMOR) HCA Info:");
  } else if (hws_response.isValmorLparNameOperation(nm_trace, hws_appl_name)) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "ASYNC: Retrieving LPAR Name.\n");
    appendSection(nm_command, getLparName(hws_response, nm_command), "Get LPAR Name:");
  } else if (hws_response.isCecVpdOperation(nm_trace, hws_appl_name)) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "ASYNC: Retrieving HCA VPD.\n");
    appendSection(nm_command, getVPDstring(hws_response, nm_command), "Get HCA VPD:");
  } else if (hws_response.isValmorHcaTopologyOperation(nm_trace, hws_appl_name)) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "ASYNC: Retrieving HCA Topology.\n");
    appendSection(nm_command, getHcaTopology(hws_response, nm_command, done), "Get HCA Topology:");
  }
}

// An answer that adds nothing: the event is partial when it was the last
// one awaited.
void Quorlfspd::closeEventAnswer(NmMsg& nm_command, ChainState& cs, bool done) {
  std::string before = nm_command.getPayload();
  if (done) appendExpState(nm_command, cs, PARTIAL);
  std::string added = nm_command.getPayload().substr(before.size());
  FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "payload = \"%s.\"", added.c_str());
  FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "payload length = %d.",
                static_cast<int>(added.size()));
}

// Whether the event is complete after this answer.
bool Quorlfspd::settleEventCount(NmMsg& nm_command, ChainState& cs, bool in_hold, bool ack_answer,
                                 bool done) {
  if (ack_answer) {
    if (cs.fsp_ack_pending) {
      cs.fsp_ack_pending = false;
    } else {
      // The hypervisor's acknowledgement, or a second answer to the
      // service processor's: given back.
      nm_command.expectSubReply(1);
    }
    done = !in_hold && nm_command.getExpectedSubReplies() <= 0;
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                  "ASYNC: Answer to the acknowledgement. Done is %s, expected-sub-cmds = %d.",
                  done ? "true" : "false", nm_command.getExpectedSubReplies());
  } else if (in_hold) {
    // The refresh questions are not out yet: nothing completes the event.
    done = false;
  } else if (!done && cs.fsp_ack_pending && nm_command.getExpectedSubReplies() == 1) {
    // Only the service processor's acknowledgement is still awaited: the
    // event goes out whether or not that answer ever comes.
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                  "Only the acknowledgement is outstanding. The event is complete.");
    done = true;
  }
  return done;
}

// A reply the hardware server refused: the reply and its return code.
void Quorlfspd::traceHwsRejection(HwsMsg& hws_response, const std::string& reply_payload) {
  FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "Msg from hws failed for vport %#010x!",
                hws_response.getVport());
  FSPD_DUMP_AS("updateCommandWithResponse", hws_appl_name, "Incoming Payload:", reply_payload);
  traceHwsReturnCode(hws_response, reply_payload);
}

// The hardware server's return code, which a reply of exactly 4 bytes is;
// 0 for any other reply.
unsigned Quorlfspd::traceHwsReturnCode(HwsMsg& hws_response, const std::string& reply_payload) {
  unsigned rc = 0;
  if (reply_payload.size() == 4) {
    rc = hws_response.getHwsReturnCode();
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "HWS return code = %#06x or %d.", rc,
                  rc);
  }
  return rc;
}

// A reply refused by the hardware server or carrying its failure code;
// true when it was one (the request is then failed).
bool Quorlfspd::screenHwsFailure(HwsMsg& hws_response, NmMsg& nm_command, ChainState& cs,
                                 const std::string& reply_payload, bool& use_saved_nm_for_rm) {
  if (hws_response.isHwsFailed()) {
    traceHwsRejection(hws_response, reply_payload);
    failChain(nm_command, cs, use_saved_nm_for_rm);
    return true;
  }
  const unsigned hws_rc = traceHwsReturnCode(hws_response, reply_payload);
  if (static_cast<uint16_t>(hws_rc) <= 999) return false;
  if (hws_rc == HS_MSG_TIME_OUT) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "Command to HWS timed out.");
  } else {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "HWS error on vport %#010x.",
                  hws_response.getVport());
  }
  failChain(nm_command, cs, use_saved_nm_for_rm);
  return true;
}

// A pass-through answer with a service-processor status of failure.
void Quorlfspd::screenFspStatus(HwsMsg& hws_response, NmMsg& nm_command, ChainState& cs,
                                uint16_t op, int16_t status, bool done, bool& use_saved_nm_for_rm) {
  const unsigned st = static_cast<uint16_t>(status);
  if (nm_command.getSubCommand() == ASYNC) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                  "ASYNC: fsp_operation = %#06x, fsp_returned_status %#x.", op, st);
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "FSP error on vport %#010x.",
                  hws_response.getVport());
  } else if (isExplore(nm_command)) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                  "EXPLORE: fsp_operation = %#06x, fsp_returned_status %#x.", op, st);
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "FSP error on vport %#010x.",
                  hws_response.getVport());
    if (done) appendExpState(nm_command, cs, PARTIAL);
  } else {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "Unexpected sub-command = %#06x.",
                  static_cast<unsigned>(nm_command.getSubCommand()));
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "FSP error on vport %#010x.",
                  hws_response.getVport());
    failSingle(nm_command, cs, BAD_RESP_OR_TIMEOUT, use_saved_nm_for_rm);
  }
}

// One reply of the CEC explore chain.
void Quorlfspd::exploreArm(HwsMsg& hws_response, NmMsg& nm_command, ChainState& cs, uint16_t op,
                           bool& done) {
  FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                "EXPLORE: fsp_operation = %#06x, fsp_returned_status %#x.", op, 0u);
  if (hws_response.getMajor() != HS_FSP_MAJOR) return;
  const uint8_t minor = hws_response.getMinor();
  if (minor == FSP_PASSTHROUGH_RESPONSE) {
    exploreAnswer(hws_response, nm_command, cs, done);
  } else if (minor == FSP_PASSTHROUGH_FAILURE) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                  "EXPLORE: Bad FSP sync response received.");
    if (done) appendExpState(nm_command, cs, PARTIAL);
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "payload length = %d.",
                  nm_command.getPayloadBytes());
  }
}

// An explore answer, by its operation. The service processor's sections
// go in only while no explore state is written.
void Quorlfspd::exploreAnswer(HwsMsg& hws_response, NmMsg& nm_command, ChainState& cs, bool& done) {
  const bool gated_in = !cs.expstate;
  if (hws_response.isCecRegisterAsyncOperation(nm_trace, hws_appl_name)) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "EXPLORE: Registered for:");
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                  "\t\"CEC State Change\", \"Valmor State Change\",");
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                  "\t\"Valmor Connection Closed\" and \"CEC Name Change\" FSP asyncs.");
  } else if (hws_response.isAckAsyncOperation(nm_trace, hws_appl_name)) {
    // Counted like every answer: when it is the last one awaited, the
    // explore is complete.
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "EXPLORE: Asyncs Acked.");
  } else if (hws_response.isCecNameOperation(nm_trace, hws_appl_name)) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "EXPLORE: Retrieving CEC Name.");
    if (gated_in) {
      nm_command.addPayload(getCecName(hws_response, nm_command));
      FSPD_DUMP_AS("updateCommandWithResponse", hws_appl_name,
                   "Outgoing Payload:", nm_command.getPayload());
    }
  } else if (hws_response.isCecFrameCageOperation(nm_trace, hws_appl_name)) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                  "EXPLORE: Retrieving CEC Frame & Cage.");
    if (gated_in) exploreFrameCage(hws_response, nm_command);
  } else if (hws_response.isCecStateOperation(nm_trace, hws_appl_name)) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "EXPLORE: Retrieving CEC State.");
    if (gated_in) nm_command.addPayload(getCecState(hws_response, nm_command, done, 0));
    FSPD_DUMP_AS("updateCommandWithResponse", hws_appl_name,
                 "Outgoing Payload:", nm_command.getPayload());
  } else if (hws_response.isCecHcaInfoOperation(nm_trace, hws_appl_name)) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                  "EXPLORE: Retrieving (FSP's) HCA Info.");
    if (gated_in) {
      appendSection(nm_command, getFspHcaInfo(hws_response, nm_command, done),
                    "Get (FSP) HCA Info:");
    }
  } else if (hws_response.isCecVpdOperation(nm_trace, hws_appl_name)) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "EXPLORE: Retrieving HCA VPD.");
    if (gated_in) {
      std::string t = getVPDstring(hws_response, nm_command);
      if (done && !cs.expstate) {
        t += PayloadText().tok(" EXPSTATE ").i32(COMPLETE).str();
        cs.expstate = true;
      }
      FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "VPD text of %d bytes.",
                    static_cast<int>(t.size()));
      appendSection(nm_command, t, "Get HCA VPD:");
    }
  } else if (hws_response.isValmorHcaInfoOperation(nm_trace, hws_appl_name)) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                  "EXPLORE: Retrieving (VALMOR's) HCA Info.");
    appendSection(nm_command, getValmorHcaInfo(hws_response, nm_command, done),
                  "Get (VALMOR) HCA Info:");
  } else if (hws_response.isValmorHcaTopologyOperation(nm_trace, hws_appl_name)) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "EXPLORE: Retrieving HCA Topology.");
    appendSection(nm_command, getHcaTopology(hws_response, nm_command, done), "Get HCA Topology:");
  } else if (hws_response.isValmorLparNameOperation(nm_trace, hws_appl_name)) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "EXPLORE: Retrieving LPAR Name.");
    appendSection(nm_command, getLparName(hws_response, nm_command), "Get LPAR Name:");
  } else {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                  "EXPLORE: Unknown EXPLORE message received.");
    if (done) appendExpState(nm_command, cs, PARTIAL);
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "payload length = %d.",
                  nm_command.getPayloadBytes());
  }
}

// The CEC's frame and, in a frame, its cage.
void Quorlfspd::exploreFrameCage(HwsMsg& hws_response, NmMsg& nm_command) {
  PayloadText text;
  const int16_t frame = hws_response.getCecFrame(nm_trace, hws_appl_name);
  if (frame > 0) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "EXPLORE: CEC Frame = %#06x.",
                  static_cast<unsigned>(frame));
    text.tok(" FRAME ").i16(frame);
    const int16_t cage = hws_response.getCecCage(nm_trace, hws_appl_name);
    if (cage >= 0) {
      FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "EXPLORE: CEC Cage = %#06x.",
                    static_cast<unsigned>(cage));
      text.tok(" CAGE ").i16(cage);
    }
  }
  nm_command.addPayload(text.str());
  FSPD_DUMP_AS("updateCommandWithResponse", hws_appl_name,
               "Outgoing Payload:", nm_command.getPayload());
}

// The answer to a VPD request.
void Quorlfspd::vpdArm(HwsMsg& hws_response, NmMsg& nm_command, ChainState& cs, uint16_t op,
                       bool done) {
  FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                "Process GET_VPD reply = %#06x, fsp_returned_status %#x.", op, 0u);
  if (hws_response.getMajor() != HS_FSP_MAJOR) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                  "Unknown GET_VPD message packet received.");
    return;
  }
  const uint8_t minor = hws_response.getMinor();
  if (minor == FSP_PASSTHROUGH_RESPONSE) {
    if (hws_response.isCecVpdOperation(nm_trace, hws_appl_name)) {
      FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                    "Get HCA VPD command response received.");
      std::string t = getVPDstring(hws_response, nm_command);
      FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "payload = \"%s.\"", t.c_str());
      FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "payload length = %d.",
                    static_cast<int>(t.size()));
      nm_command.addPayload(t);
    } else {
      FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                    "Unknown GET_VPD message received.");
      if (done) appendExpState(nm_command, cs, PARTIAL);
    }
  } else if (minor == FSP_PASSTHROUGH_FAILURE) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "Bad GET_VPD response received.");
    if (done) appendExpState(nm_command, cs, PARTIAL);
  }
}

// The answer to the registration for the service processor's asyncs.
void Quorlfspd::registerForEventsArm(uint16_t op) {
  FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                "Process Register-for-events reply = %#06x, fsp_returned_status %#x.", op, 0u);
  if (op == HwsMsg::FIPS_OP_SET_EVENT_SUBSCRIPTION_MASK) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                  "Registered for:\n\t\"CEC State Change\", \"Valmor State Change\",\n\t\"Valmor "
                  "Connection Closed\" and \"CEC Name Change\" FSP asyncs.");
  } else {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                  "Unknown REGISTER FOR EVENTS message received.");
  }
}

// The answer to a port-counter or diagnostics-mode request, which its
// requester gets as a result or as a failure code.
void Quorlfspd::counterArm(HwsMsg& hws_response, NmMsg& nm_command, uint16_t op,
                           const std::string& reply_payload, bool& use_saved_nm_for_rm) {
  const int scmd = nm_command.getSubCommand();
  const char* fail_text = failureText(scmd);
  const char* name = fail_text;  // "<NAME> failed"
  std::string n(name, std::string(name).find(' '));
  FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                "Process %s reply = %#06x, fsp_returned_status %#x.", n.c_str(), op, 0u);
  use_saved_nm_for_rm = true;
  if (!counterAnswerExpected(hws_response, nm_command, scmd, n, fail_text)) return;
  FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "Get %s command response received.",
                n.c_str());
  storeCounterResult(hws_response, nm_command, scmd, reply_payload, fail_text);
}

// Whether the answer is the one the counter request awaits; if not, the
// request gets the failure code that says why.
bool Quorlfspd::counterAnswerExpected(HwsMsg& hws_response, NmMsg& nm_command, int scmd,
                                      const std::string& name, const char* fail_text) {
  const uint8_t minor = hws_response.getMinor();
  if (hws_response.getMajor() != HS_FSP_MAJOR) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "Unknown %s message packet received.",
                  name.c_str());
    nm_command.msgNmReplyRc(UNEXPECTED_MSG_PACKET, fail_text);
    return false;
  }
  if (minor == FSP_PASSTHROUGH_FAILURE) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "Bad %s response received.",
                  name.c_str());
    nm_command.msgNmReplyRc(BAD_RESP_OR_TIMEOUT, fail_text);
    return false;
  }
  if (minor != FSP_PASSTHROUGH_RESPONSE) {
    // Neither an answer nor a failure: not a result either.
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                  "Unknown %s message packet received (minor %#04x).", name.c_str(),
                  static_cast<unsigned>(minor));
    nm_command.msgNmReplyRc(UNEXPECTED_MSG_PACKET, fail_text);
    return false;
  }
  bool expected = false;
  if (scmd == RESET_STATISTICS) {
    expected = hws_response.isResetStatisticsOperation(nm_trace, hws_appl_name);
  } else if (scmd == READ_STATISTICS) {
    expected = hws_response.isReadStatisticsOperation(nm_trace, hws_appl_name);
  } else if (scmd == SET_DIAGNOSTICS_MODE) {
    expected = hws_response.isSetDiagnosticsModeOperation(nm_trace, hws_appl_name);
  } else {
    expected = hws_response.isGetDiagnosticsModeOperation(nm_trace, hws_appl_name);
  }
  if (!expected) {
    FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name, "Unknown %s message received.",
                  name.c_str());
    nm_command.msgNmReplyRc(UNEXPECTED_COMMAND, fail_text);
  }
  return expected;
}

// The counter request's result: the reset time kept, the counters read, or
// the diagnostics mode.
void Quorlfspd::storeCounterResult(HwsMsg& hws_response, NmMsg& nm_command, int scmd,
                                   const std::string& reply_payload, const char* fail_text) {
  const int dev_id = nm_command.getDestination();
  if (scmd == RESET_STATISTICS) {
    nm_command.setResetStats();
    std::lock_guard<std::mutex> g(hws_devs_mutex);
    auto it = hws_devs.find(dev_id);
    if (it != hws_devs.end()) {
      it->second.setResetTime(static_cast<long>(quorl::clock().wallSeconds()));
    } else {
      FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                    "Device ID %d is no longer served; its reset time is not kept.", dev_id);
    }
  } else if (scmd == READ_STATISTICS) {
    if (reply_payload.size() < HwsMsg::FIPS_HCA_READ_STATISTICS_OFFSET + 40) {
      FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                    "READ_STATISTICS answer of %d bytes holds no counters.",
                    static_cast<int>(reply_payload.size()));
      nm_command.msgNmReplyRc(UNEXPECTED_MSG_PACKET, fail_text);
      return;
    }
    long reset_time = 0;
    {
      std::lock_guard<std::mutex> g(hws_devs_mutex);
      auto it = hws_devs.find(dev_id);
      if (it != hws_devs.end()) {
        reset_time = it->second.getResetTime();
      } else {
        FSPD_TRACE_AS("updateCommandWithResponse", hws_appl_name,
                      "Device ID %d is no longer served; no reset time known.", dev_id);
      }
    }
    nm_command.setStats(dev_id, hws_response.getReadStatistics(), static_cast<time_t>(reset_time));
  } else if (scmd == SET_DIAGNOSTICS_MODE) {
    nm_command.setDiagMode(0);
  } else {
    nm_command.setDiagMode(hws_response.getDiagnosticsMode());
  }
}

// Appends a section a builder made and dumps it under its title.
void Quorlfspd::appendSection(NmMsg& nm_command, const std::string& text, const char* title) {
  nm_command.addPayload(text);
  FSPD_DUMP_AS("updateCommandWithResponse", hws_appl_name, title, text);
}
