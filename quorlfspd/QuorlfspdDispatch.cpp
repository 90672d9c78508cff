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
#include "QuorlfspdHwsTrace.h"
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

bool Quorlfspd::updateCommandWithResponse(HwsMsg& hws_response, NmMsg& nm_command,
                                          bool& use_saved_nm_for_rm) {
  ChainState& cs = chainState();
  W_TRACE("%s", V_LINE);
  bool done = nm_command.gotSubReply();
  const uint8_t major = hws_response.getMajor();
  const uint8_t minor = hws_response.getMinor();
  W_TRACE(
      "vport %#010x: seq = %#010x, dest = %d, src = %d, cmd = %d, scmd = %d, done = %d, "
      "expected-sub-cmds = %d.",
      hws_response.getVport(), static_cast<unsigned>(nm_command.getSequence()),
      nm_command.getDestination(), nm_command.getSourceId(), nm_command.getCommand(),
      nm_command.getSubCommand(), done ? 1 : 0, nm_command.getExpectedSubReplies());
  W_TRACE("mjr = %#04x, mnr = %#04x.", static_cast<unsigned>(major), static_cast<unsigned>(minor));

  const std::string reply_payload = hws_response.getPayload();
  const bool explore = isExplore(nm_command);
  const char* fail_text = failureText(nm_command.getSubCommand());
  // A single request that failed before its arm: a counter or diagnostics
  // request gets the pass-through failure code (never its own payload back,
  // which its requester would take for a result); a VPD request gets its
  // location code and the partial explore state.
  auto failSingle = [&](int32_t code) {
    if (fail_text != nullptr) {
      use_saved_nm_for_rm = true;
      nm_command.msgNmReplyRc(code, fail_text);
    } else {
      appendExpState(nm_command, cs, PARTIAL);
    }
  };

  if (nm_command.getCommand() == DEV_ASYNC) {
    W_TRACE("nm_command is DEV_ASYNC.");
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
    auto closing = [&]() {
      if (ack_answer) return;
      std::string before = nm_command.getPayload();
      if (done) appendExpState(nm_command, cs, PARTIAL);
      std::string added = nm_command.getPayload().substr(before.size());
      W_TRACE("payload = \"%s.\"", added.c_str());
      W_TRACE("payload length = %d.", static_cast<int>(added.size()));
    };
    if (hws_response.isHwsFailed()) {
      W_TRACE("Msg from hws failed for vport %#010x!", hws_response.getVport());
      W_DUMP("Incoming Payload:", reply_payload);
      if (reply_payload.size() == 4) {
        unsigned rc = hws_response.getHwsReturnCode();
        W_TRACE("HWS return code = %#06x or %d.", rc, rc);
      }
      // A refused question leaves its part of the event unanswered.
      closing();
    } else {
      W_TRACE("Process async from vport %#010x!", hws_response.getVport());
      W_DUMP("Incoming Payload:", reply_payload);
      unsigned rc = 0;
      if (reply_payload.size() == 4) {
        rc = hws_response.getHwsReturnCode();
        W_TRACE("HWS return code = %#06x or %d.", rc, rc);
      }
      const uint16_t op = rc > 999 ? 0 : hws_response.getFspOperation(nm_trace, hws_appl_name);
      if (op == 0) {
        // A return code of failure, or too short to answer anything.
        closing();
      } else {
        const int16_t status = hws_response.getFspStatus(nm_trace, hws_appl_name);
        if (status == 0) {
          W_TRACE("ASYNC: fsp_operation = %#06x, fsp_returned_status %#x.", op,
                  static_cast<unsigned>(status));
        }
        if (major != HS_FSP_MAJOR) {
          W_TRACE("Unknown message packet received.");
          closing();
        } else if (minor == FSP_PASSTHROUGH_RESPONSE) {
          W_TRACE("FSP sync response received received due to async.");
          if (hws_response.isAckAsyncOperation(nm_trace, hws_appl_name) ||
              op == HwsMsg::FIPS_OP_LPAR_CHANGE_ASYNC) {
            ack_answer = true;
            W_TRACE("ASYNC: Asyncs Acked.");
          } else if (ack_answer) {
            W_TRACE("ASYNC: Answer to the acknowledgement with operation %#06x.", op);
          } else if (hws_response.isCecNameOperation(nm_trace, hws_appl_name)) {
            W_TRACE("ASYNC: Retrieving new CEC Name.\n");
            nm_command.addPayload(getCecName(hws_response, nm_command));
          } else if (hws_response.isCecStateOperation(nm_trace, hws_appl_name)) {
            W_TRACE("ASYNC: Retrieving new CEC State.\n");
            std::string t = getCecState(hws_response, nm_command, done, status);
            nm_command.addPayload(t);
            W_DUMP("Get CEC State:", t);
          } else if (hws_response.isCecHcaInfoOperation(nm_trace, hws_appl_name)) {
            W_TRACE("ASYNC: Retrieving (FSP's) HCA Info.\n");
            std::string t = getFspHcaInfo(hws_response, nm_command, done);
            nm_command.addPayload(t);
            W_DUMP("Get (FSP) HCA Info:", t);
          } else if (hws_response.isValmorHcaInfoOperation(nm_trace, hws_appl_name)) {
            W_TRACE("ASYNC: Retrieving (VALMOR's) HCA Info.\n");
            std::string t = getValmorHcaInfo(hws_response, nm_command, done);
            nm_command.addPayload(t);
            W_DUMP("Get (VALMOR) HCA Info:", t);
          } else if (hws_response.isValmorLparNameOperation(nm_trace, hws_appl_name)) {
            W_TRACE("ASYNC: Retrieving LPAR Name.\n");
            std::string t = getLparName(hws_response, nm_command);
            nm_command.addPayload(t);
            W_DUMP("Get LPAR Name:", t);
          } else if (hws_response.isCecVpdOperation(nm_trace, hws_appl_name)) {
            W_TRACE("ASYNC: Retrieving HCA VPD.\n");
            std::string t = getVPDstring(hws_response, nm_command);
            nm_command.addPayload(t);
            W_DUMP("Get HCA VPD:", t);
          } else if (hws_response.isValmorHcaTopologyOperation(nm_trace, hws_appl_name)) {
            W_TRACE("ASYNC: Retrieving HCA Topology.\n");
            std::string t = getHcaTopology(hws_response, nm_command, done);
            nm_command.addPayload(t);
            W_DUMP("Get HCA Topology:", t);
          }
        } else if (minor == FSP_PASSTHROUGH_FAILURE) {
          W_TRACE("Bad FSP sync response received due to async.");
          closing();
        } else {
          W_TRACE("Unknown Marlets FSP response received.");
          closing();
        }
      }
    }
    if (ack_answer) {
      if (cs.fsp_ack_pending) {
        cs.fsp_ack_pending = false;
      } else {
        // The hypervisor's acknowledgement, or a second answer to the
        // service processor's: given back.
        nm_command.expectSubReply(1);
      }
      done = !in_hold && nm_command.getExpectedSubReplies() <= 0;
      W_TRACE("ASYNC: Answer to the acknowledgement. Done is %s, expected-sub-cmds = %d.",
              done ? "true" : "false", nm_command.getExpectedSubReplies());
    } else if (in_hold) {
      // The refresh questions are not out yet: nothing completes the event.
      done = false;
    } else if (!done && cs.fsp_ack_pending && nm_command.getExpectedSubReplies() == 1) {
      // Only the service processor's acknowledgement is still awaited: the
      // event goes out whether or not that answer ever comes.
      W_TRACE("Only the acknowledgement is outstanding. The event is complete.");
      done = true;
    }
    W_TRACE("%s", CARET_LINE);
    return done;
  }

  W_TRACE("Process synchronous message");
  if (hws_response.isHwsFailed()) {
    W_TRACE("Msg from hws failed for vport %#010x!", hws_response.getVport());
    W_DUMP("Incoming Payload:", reply_payload);
    if (reply_payload.size() == 4) {
      unsigned rc = hws_response.getHwsReturnCode();
      W_TRACE("HWS return code = %#06x or %d.", rc, rc);
    }
    if (explore) {
      appendExpState(nm_command, cs, PARTIAL);
    } else {
      failSingle(BAD_RESP_OR_TIMEOUT);
    }
    W_TRACE("%s", CARET_LINE);
    return done;
  }
  unsigned hws_rc = 0;
  if (reply_payload.size() == 4) {
    hws_rc = hws_response.getHwsReturnCode();
    W_TRACE("HWS return code = %#06x or %d.", hws_rc, hws_rc);
  }
  if (static_cast<uint16_t>(hws_rc) > 999) {
    if (hws_rc == HS_MSG_TIME_OUT) {
      W_TRACE("Command to HWS timed out.");
    } else {
      W_TRACE("HWS error on vport %#010x.", hws_response.getVport());
    }
    if (explore) {
      appendExpState(nm_command, cs, PARTIAL);
    } else {
      failSingle(BAD_RESP_OR_TIMEOUT);
    }
    W_TRACE("%s", CARET_LINE);
    return done;
  }
  const uint16_t op = hws_response.getFspOperation(nm_trace, hws_appl_name);
  if (op == 0) {
    // Too short to be a pass-through answer: a single request is not
    // answered with its own payload as if it had worked.
    const bool failure_minor = major == HS_FSP_MAJOR && minor == FSP_PASSTHROUGH_FAILURE;
    if (explore) {
      // As unusable as an unknown operation when it was the last one awaited.
      if (done) appendExpState(nm_command, cs, PARTIAL);
    } else if (fail_text != nullptr) {
      use_saved_nm_for_rm = true;
      nm_command.msgNmReplyRc(failure_minor ? BAD_RESP_OR_TIMEOUT : UNEXPECTED_MSG_PACKET,
                              fail_text);
    } else if (nm_command.getSubCommand() == GET_VPD && failure_minor) {
      appendExpState(nm_command, cs, PARTIAL);
    }
    W_TRACE("%s", CARET_LINE);
    return done;
  }
  const int16_t status = hws_response.getFspStatus(nm_trace, hws_appl_name);
  if (status != 0) {
    const unsigned st = static_cast<uint16_t>(status);
    if (nm_command.getSubCommand() == ASYNC) {
      W_TRACE("ASYNC: fsp_operation = %#06x, fsp_returned_status %#x.", op, st);
      W_TRACE("FSP error on vport %#010x.", hws_response.getVport());
    } else if (explore) {
      W_TRACE("EXPLORE: fsp_operation = %#06x, fsp_returned_status %#x.", op, st);
      W_TRACE("FSP error on vport %#010x.", hws_response.getVport());
      if (done) appendExpState(nm_command, cs, PARTIAL);
    } else {
      W_TRACE("Unexpected sub-command = %#06x.", static_cast<unsigned>(nm_command.getSubCommand()));
      W_TRACE("FSP error on vport %#010x.", hws_response.getVport());
      failSingle(BAD_RESP_OR_TIMEOUT);
    }
    W_TRACE("%s", CARET_LINE);
    return done;
  }

  switch (nm_command.getSubCommand()) {
    case EXPLORE:
    case EXPLORE_SW: {
      W_TRACE("EXPLORE: fsp_operation = %#06x, fsp_returned_status %#x.", op, 0u);
      if (major != HS_FSP_MAJOR) break;
      if (minor == FSP_PASSTHROUGH_RESPONSE) {
        const bool gated_in = !cs.expstate;
        if (hws_response.isCecRegisterAsyncOperation(nm_trace, hws_appl_name)) {
          W_TRACE("EXPLORE: Registered for:");
          W_TRACE("\t\"CEC State Change\", \"Valmor State Change\",");
          W_TRACE("\t\"Valmor Connection Closed\" and \"CEC Name Change\" FSP asyncs.");
        } else if (hws_response.isAckAsyncOperation(nm_trace, hws_appl_name)) {
          // Counted like every answer: when it is the last one awaited, the
          // explore is complete.
          W_TRACE("EXPLORE: Asyncs Acked.");
        } else if (hws_response.isCecNameOperation(nm_trace, hws_appl_name)) {
          W_TRACE("EXPLORE: Retrieving CEC Name.");
          if (gated_in) {
            nm_command.addPayload(getCecName(hws_response, nm_command));
            W_DUMP("Outgoing Payload:", nm_command.getPayload());
          }
        } else if (hws_response.isCecFrameCageOperation(nm_trace, hws_appl_name)) {
          W_TRACE("EXPLORE: Retrieving CEC Frame & Cage.");
          if (gated_in) {
            PayloadText text;
            const int16_t frame = hws_response.getCecFrame(nm_trace, hws_appl_name);
            if (frame > 0) {
              W_TRACE("EXPLORE: CEC Frame = %#06x.", static_cast<unsigned>(frame));
              text.tok(" FRAME ").i16(frame);
              const int16_t cage = hws_response.getCecCage(nm_trace, hws_appl_name);
              if (cage >= 0) {
                W_TRACE("EXPLORE: CEC Cage = %#06x.", static_cast<unsigned>(cage));
                text.tok(" CAGE ").i16(cage);
              }
            }
            nm_command.addPayload(text.str());
            W_DUMP("Outgoing Payload:", nm_command.getPayload());
          }
        } else if (hws_response.isCecStateOperation(nm_trace, hws_appl_name)) {
          W_TRACE("EXPLORE: Retrieving CEC State.");
          if (gated_in) nm_command.addPayload(getCecState(hws_response, nm_command, done, 0));
          W_DUMP("Outgoing Payload:", nm_command.getPayload());
        } else if (hws_response.isCecHcaInfoOperation(nm_trace, hws_appl_name)) {
          W_TRACE("EXPLORE: Retrieving (FSP's) HCA Info.");
          if (gated_in) {
            std::string t = getFspHcaInfo(hws_response, nm_command, done);
            nm_command.addPayload(t);
            W_DUMP("Get (FSP) HCA Info:", t);
          }
        } else if (hws_response.isCecVpdOperation(nm_trace, hws_appl_name)) {
          W_TRACE("EXPLORE: Retrieving HCA VPD.");
          if (gated_in) {
            std::string t = getVPDstring(hws_response, nm_command);
            if (done && !cs.expstate) {
              t += PayloadText().tok(" EXPSTATE ").i32(COMPLETE).str();
              cs.expstate = true;
            }
            W_TRACE("VPD text of %d bytes.", static_cast<int>(t.size()));
            nm_command.addPayload(t);
            W_DUMP("Get HCA VPD:", t);
          }
        } else if (hws_response.isValmorHcaInfoOperation(nm_trace, hws_appl_name)) {
          W_TRACE("EXPLORE: Retrieving (VALMOR's) HCA Info.");
          std::string t = getValmorHcaInfo(hws_response, nm_command, done);
          nm_command.addPayload(t);
          W_DUMP("Get (VALMOR) HCA Info:", t);
        } else if (hws_response.isValmorHcaTopologyOperation(nm_trace, hws_appl_name)) {
          W_TRACE("EXPLORE: Retrieving HCA Topology.");
          std::string t = getHcaTopology(hws_response, nm_command, done);
          nm_command.addPayload(t);
          W_DUMP("Get HCA Topology:", t);
        } else if (hws_response.isValmorLparNameOperation(nm_trace, hws_appl_name)) {
          W_TRACE("EXPLORE: Retrieving LPAR Name.");
          std::string t = getLparName(hws_response, nm_command);
          nm_command.addPayload(t);
          W_DUMP("Get LPAR Name:", t);
        } else {
          W_TRACE("EXPLORE: Unknown EXPLORE message received.");
          if (done) appendExpState(nm_command, cs, PARTIAL);
          W_TRACE("payload length = %d.", nm_command.getPayloadBytes());
        }
      } else if (minor == FSP_PASSTHROUGH_FAILURE) {
        W_TRACE("EXPLORE: Bad FSP sync response received.");
        if (done) appendExpState(nm_command, cs, PARTIAL);
        W_TRACE("payload length = %d.", nm_command.getPayloadBytes());
      }
      break;
    }
    case GET_VPD: {
      W_TRACE("Process GET_VPD reply = %#06x, fsp_returned_status %#x.", op, 0u);
      if (major != HS_FSP_MAJOR) {
        W_TRACE("Unknown GET_VPD message packet received.");
        break;
      }
      if (minor == FSP_PASSTHROUGH_RESPONSE) {
        if (hws_response.isCecVpdOperation(nm_trace, hws_appl_name)) {
          W_TRACE("Get HCA VPD command response received.");
          std::string t = getVPDstring(hws_response, nm_command);
          W_TRACE("payload = \"%s.\"", t.c_str());
          W_TRACE("payload length = %d.", static_cast<int>(t.size()));
          nm_command.addPayload(t);
        } else {
          W_TRACE("Unknown GET_VPD message received.");
          if (done) appendExpState(nm_command, cs, PARTIAL);
        }
      } else if (minor == FSP_PASSTHROUGH_FAILURE) {
        W_TRACE("Bad GET_VPD response received.");
        if (done) appendExpState(nm_command, cs, PARTIAL);
      }
      break;
    }
    case REGISTER_FOR_EVENTS:
      W_TRACE("Process Register-for-events reply = %#06x, fsp_returned_status %#x.", op, 0u);
      if (op == HwsMsg::FIPS_OP_SET_EVENT_SUBSCRIPTION_MASK) {
        W_TRACE(
            "Registered for:\n\t\"CEC State Change\", \"Valmor State Change\",\n\t\"Valmor "
            "Connection Closed\" and \"CEC Name Change\" FSP asyncs.");
      } else {
        W_TRACE("Unknown REGISTER FOR EVENTS message received.");
      }
      break;
    case IO_DIAGNOSE:
      W_TRACE("Process Diagnose reply = %#06x, fsp_returned_status %#x.", op, 0u);
      break;
    case RESET_STATISTICS:
    case READ_STATISTICS:
    case SET_DIAGNOSTICS_MODE:
    case GET_DIAGNOSTICS_MODE: {
      const int scmd = nm_command.getSubCommand();
      const char* name = fail_text;  // "<NAME> failed"
      std::string n(name, std::string(name).find(' '));
      W_TRACE("Process %s reply = %#06x, fsp_returned_status %#x.", n.c_str(), op, 0u);
      use_saved_nm_for_rm = true;
      if (major != HS_FSP_MAJOR) {
        W_TRACE("Unknown %s message packet received.", n.c_str());
        nm_command.msgNmReplyRc(UNEXPECTED_MSG_PACKET, fail_text);
        break;
      }
      if (minor == FSP_PASSTHROUGH_FAILURE) {
        W_TRACE("Bad %s response received.", n.c_str());
        nm_command.msgNmReplyRc(BAD_RESP_OR_TIMEOUT, fail_text);
        break;
      }
      if (minor != FSP_PASSTHROUGH_RESPONSE) {
        // Neither an answer nor a failure: not a result either.
        W_TRACE("Unknown %s message packet received (minor %#04x).", n.c_str(),
                static_cast<unsigned>(minor));
        nm_command.msgNmReplyRc(UNEXPECTED_MSG_PACKET, fail_text);
        break;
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
        W_TRACE("Unknown %s message received.", n.c_str());
        nm_command.msgNmReplyRc(UNEXPECTED_COMMAND, fail_text);
        break;
      }
      W_TRACE("Get %s command response received.", n.c_str());
      const int dev_id = nm_command.getDestination();
      if (scmd == RESET_STATISTICS) {
        nm_command.setResetStats();
        std::lock_guard<std::mutex> g(hws_devs_mutex);
        auto it = hws_devs.find(dev_id);
        if (it != hws_devs.end()) {
          it->second.setResetTime(static_cast<long>(quorl::clock().wallSeconds()));
        } else {
          W_TRACE("Device ID %d is no longer served; its reset time is not kept.", dev_id);
        }
      } else if (scmd == READ_STATISTICS) {
        if (reply_payload.size() < HwsMsg::FIPS_HCA_READ_STATISTICS_OFFSET + 40) {
          W_TRACE("READ_STATISTICS answer of %d bytes holds no counters.",
                  static_cast<int>(reply_payload.size()));
          nm_command.msgNmReplyRc(UNEXPECTED_MSG_PACKET, fail_text);
          break;
        }
        long reset_time = 0;
        {
          std::lock_guard<std::mutex> g(hws_devs_mutex);
          auto it = hws_devs.find(dev_id);
          if (it != hws_devs.end()) {
            reset_time = it->second.getResetTime();
          } else {
            W_TRACE("Device ID %d is no longer served; no reset time known.", dev_id);
          }
        }
        nm_command.setStats(dev_id, hws_response.getReadStatistics(),
                            static_cast<time_t>(reset_time));
      } else if (scmd == SET_DIAGNOSTICS_MODE) {
        nm_command.setDiagMode(0);
      } else {
        nm_command.setDiagMode(hws_response.getDiagnosticsMode());
      }
      break;
    }
    default:
      W_TRACE("Unexpected sub-command = %#06x.", static_cast<unsigned>(nm_command.getSubCommand()));
      break;
  }
  if (explore && done && !cs.expstate) {
    // The chain ends before any step settled how complete it is (a reply
    // that came twice used up another's count): what it gathered is partial.
    W_TRACE("EXPLORE: The last reply came before the explore state. Explore State = PARTIAL.");
    appendExpState(nm_command, cs, PARTIAL);
  }
  W_TRACE("%s", CARET_LINE);
  return done;
}
