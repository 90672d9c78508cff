// Quorlfspd hardware notices: turns one notice from a CEC (a service-
// processor CEC change, a hypervisor LPAR configuration change or HCA
// change) into at most one device event for the request thread, which holds
// it before the refresh, and acknowledges the notice. Runs on the
// hardware-server thread only. See Quorlfspd.h.
#include "NmMsgEnums.h"
#include "NmTrace.h"
#include "PayloadText.h"
#include "Quorlfspd.h"
#include "QuorlfspdTrace.h"
#include "StringTokenizer.h"
#include "hs_constants.h"

namespace {
const char* const STAR_LINE = "**********************************************************";
const char* const BANNER = "==========================================================";
}  // namespace

// One notice on its way to a device event: what its steps decide.
struct Quorlfspd::AsyncNotice {
  AsyncNotice(HwsMsg& n, int dev) : notice(n), device_id(dev) {}
  HwsMsg& notice;
  const int device_id;
  NmMsg event;
  uint32_t vport = 0;
  bool drop = false;
  bool ack_built = false;
  bool fsp_ack = false;
  uint32_t async_drc = 0;
  HwsMsg ack;
  PayloadText text;
};

int Quorlfspd::parseAsync(HwsMsg& hws_response, int deviceID) {
  FSPD_TRACE(hws_appl_name, "%s", BANNER);
  AsyncNotice an(hws_response, deviceID);
  an.event.msgDevAsync(deviceID, std::string());
  FSPD_TRACE(hws_appl_name, "DEV_ASYNC. Created NmMsg seq = %#010x, devID = %d.",
             static_cast<unsigned>(an.event.getSequence()), an.event.getSourceId());
  an.vport = hws_response.getVport();
  const uint32_t vport = an.vport;
  const std::string payload = hws_response.getPayload();

  if (hws_response.isHwsFailed()) {
    FSPD_TRACE(hws_appl_name, "Msg from hws failed for vport %#010x.", vport);
    FSPD_DUMP(hws_appl_name, "Incoming Payload:", payload);
    if (payload.size() == 4) {
      unsigned rc = hws_response.getHwsReturnCode();
      FSPD_TRACE(hws_appl_name, "HWS return code = %#06x or %d.", rc, rc);
    }
    an.drop = true;
  } else {
    FSPD_TRACE(hws_appl_name, "Process async from vport %#010x!  major = %#04x, minor = %#04x.",
               vport, static_cast<unsigned>(hws_response.getMajor()),
               static_cast<unsigned>(hws_response.getMinor()));
    FSPD_DUMP(hws_appl_name, "Incoming Payload:", payload);
    unsigned rc = 0;
    if (payload.size() == 4) {
      rc = hws_response.getHwsReturnCode();
      FSPD_TRACE(hws_appl_name, "HWS return code = %#06x or %d.", rc, rc);
    }
    classifyNotice(an, rc);
  }

  if (an.drop) {
    FSPD_TRACE(hws_appl_name, "Async event dropped.");
    FSPD_TRACE(hws_appl_name, "%s", BANNER);
    return 1;
  }
  an.event.addPayload(an.text.str());
  FSPD_DUMP(hws_appl_name, "Outgoing Async Payload:", an.event.getPayload());
  const int rc = queueDeviceEvent(an);
  FSPD_TRACE(hws_appl_name, "%s", BANNER);
  return rc;
}

// A notice the hardware server passed on, with its return code `rc`: by its
// operation, one of the three kinds, or dropped. An operation of 0 is passed
// on unclassified.
void Quorlfspd::classifyNotice(AsyncNotice& an, unsigned rc) {
  HwsMsg& hws_response = an.notice;
  const uint16_t op = hws_response.getFspOperation(nm_trace, hws_appl_name);
  if (static_cast<uint16_t>(rc) > 999) {
    an.drop = true;
  } else if (op != 0) {
    const int16_t status = hws_response.getFspStatus(nm_trace, hws_appl_name);
    FSPD_TRACE_AS("parseAsync", hws_appl_name,
                  "ASYNC: fsp_operation = %#06x, fsp_returned_status %#x.", op,
                  static_cast<unsigned>(static_cast<uint16_t>(status)));
    if (status != 0) FSPD_TRACE_AS("parseAsync", hws_appl_name, "ASYNC: fsp_operation failed");
    if (hws_response.getMajor() != HS_ASYNC) {
      FSPD_TRACE_AS("parseAsync", hws_appl_name, "Unknown message packet received.");
      an.drop = true;
    } else if (hws_response.getMinor() != KV_FSP_ASYNC) {
      FSPD_TRACE_AS("parseAsync", hws_appl_name, "Unknown async received.");
      an.drop = true;
    } else if (op == HwsMsg::FIPS_OP_CEC_CHANGE_ASYNC) {
      parseCecChange(an);
    } else if (op == HwsMsg::FIPS_OP_LPAR_CHANGE_ASYNC) {
      parseLparChange(an);
    } else if (op == HwsMsg::FIPS_OP_HCA_CHANGE_ASYNC) {
      parseHcaChange(an);
    } else {
      FSPD_TRACE_AS("parseAsync", hws_appl_name, "Unrecognized async received.");
      an.drop = true;
    }
  }
}

// The service processor's CEC change: the event type from the mask, and the
// acknowledgement whose answer the event awaits.
void Quorlfspd::parseCecChange(AsyncNotice& an) {
  const uint32_t mask = an.notice.getCecEventMask(nm_trace, hws_appl_name);
  if (mask != 0) {
    FSPD_TRACE_AS("parseAsync", hws_appl_name, "CEC Event Mask = %#010x.", mask);
    int32_t type = NONE;
    if ((mask & 0x00001000u) != 0) {
      type = CEC_NAME_CHANGE;
      FSPD_TRACE_AS("parseAsync", hws_appl_name, "%s", STAR_LINE);
      FSPD_TRACE_AS("parseAsync", hws_appl_name, "***** Received a CEC Name Change Async. *****");
      FSPD_TRACE_AS("parseAsync", hws_appl_name, "%s", STAR_LINE);
    } else if ((mask & 0x20000000u) != 0) {
      type = CEC_STATE_CHANGE;
      FSPD_TRACE_AS("parseAsync", hws_appl_name, "%s", STAR_LINE);
      FSPD_TRACE_AS("parseAsync", hws_appl_name, "***** Received a CEC State Change Async. *****");
      FSPD_TRACE_AS("parseAsync", hws_appl_name, "%s", STAR_LINE);
    }
    an.text.tok(" EVENTTYPE ").i32(type);
  }
  // The service processor's answer to the acknowledgement is awaited.
  an.event.expectSubReply(1);
  an.ack.msgAckPendingFspEvents(an.event.getSequence(), an.vport, an.device_id);
  an.ack_built = true;
  an.fsp_ack = true;
}

// The hypervisor's LPAR configuration change: one section per LPAR id.
void Quorlfspd::parseLparChange(AsyncNotice& an) {
  HwsMsg& hws_response = an.notice;
  FSPD_TRACE_AS("parseAsync", hws_appl_name, "%s", STAR_LINE);
  FSPD_TRACE_AS("parseAsync", hws_appl_name,
                "***** Received an LPAR Configuration Change Async. *****");
  FSPD_TRACE_AS("parseAsync", hws_appl_name, "%s", STAR_LINE);
  const uint16_t n = hws_response.getNumLPARs();
  FSPD_TRACE_AS("parseAsync", hws_appl_name, "Number of LPARs = %d.", n);
  // The ids follow the count; a notice too short for them is not guessed at.
  if (!hws_response.dataFits(6, 2u * n)) {
    FSPD_TRACE_AS("parseAsync", hws_appl_name, "The notice holds fewer than %d LPAR ids.", n);
    an.drop = true;
  } else {
    an.text.tok(" EVENTTYPE ").i32(LPAR_NAME_CHANGE);
    for (uint16_t i = 0; i < n; ++i) {
      const uint16_t id = hws_response.getLparID(6u + 2u * i);
      FSPD_TRACE_AS("parseAsync", hws_appl_name, "LPAR ID = %#06x.", static_cast<unsigned>(id));
      an.text.tok(" <LPAR> LPARID ").u16(id).tok(" </LPAR> ");
    }
    an.ack.msgAckPendingValmorEvents(an.event.getSequence(), an.vport, an.device_id,
                                     hws_response.getFspCorrelator(nm_trace, hws_appl_name));
    an.ack_built = true;
  }
}

// The hypervisor's HCA change: field after field from payload byte 24
// (offsets here count from there); every count is bounded by the payload.
// Each kind of change reads its fields from `off` on and moves it past them;
// false once the notice is shorter than its counts announce.
void Quorlfspd::parseHcaChange(AsyncNotice& an) {
  FSPD_TRACE_AS("parseAsync", hws_appl_name, "%s", STAR_LINE);
  FSPD_TRACE_AS("parseAsync", hws_appl_name, "***** Received an HCA Change Async. *****");
  FSPD_TRACE_AS("parseAsync", hws_appl_name, "%s", STAR_LINE);
  uint32_t off = 0;
  bool fits = readSmaChanges(an, off);
  fits = fits && readHcaAssignmentChanges(an, off);
  fits = fits && readHcaAdapterChange(an, off);
  fits = fits && readTopologyChanges(an, off);
  if (!fits) {
    FSPD_TRACE_AS("parseAsync", hws_appl_name,
                  "The HCA change notice is shorter than its counts announce.");
    an.drop = true;
  } else {
    an.ack.msgAckPendingValmorEvents(an.event.getSequence(), an.vport, an.device_id,
                                     an.notice.getFspCorrelator(nm_trace, hws_appl_name));
    an.ack_built = true;
  }
}

bool Quorlfspd::readSmaChanges(AsyncNotice& an, uint32_t& off) {
  HwsMsg& hws_response = an.notice;
  bool fits = hws_response.dataFits(0, 2);
  const uint16_t s = fits ? hws_response.getNumBytesOfSmaChanges() : 0;
  off = 2;
  if (fits && s != 0) {
    an.text.tok(" EVENTTYPE ").i32(HCA_STATE_CHANGE);
    FSPD_TRACE_AS("parseAsync", hws_appl_name, "%d SMA change(s) detected.", s);
    const uint32_t records = s / 6u;
    fits = hws_response.dataFits(off, 6u * records);
    for (uint32_t k = 0; fits && k < records; ++k) {
      FSPD_TRACE_AS("parseAsync", hws_appl_name, "DRC Index = %#010x.",
                    hws_response.getValmorAsyncDrcIndex(off + 6 * k));
      FSPD_TRACE_AS("parseAsync", hws_appl_name, "LPAR flags = %#06x.",
                    static_cast<unsigned>(hws_response.getLparChangeFlags(off + 6 * k + 4)));
    }
    off += 6u * records;
  }
  return fits;
}

bool Quorlfspd::readHcaAssignmentChanges(AsyncNotice& an, uint32_t& off) {
  HwsMsg& hws_response = an.notice;
  bool fits = hws_response.dataFits(off, 2);
  const uint16_t h = fits ? hws_response.getNumHcaChanges(off) : 0;
  off += 2;
  if (fits && h != 0) {
    fits = hws_response.dataFits(off, 6u * h);
    if (fits) {
      an.text.tok(" EVENTTYPE ").i32(HCA_STATE_CHANGE);
      FSPD_TRACE_AS("parseAsync", hws_appl_name, "%d HCA assignment change(s) detected.", h);
      an.text.tok(" NUM_HCA_CHANGES ").u16(h);
      for (uint32_t k = 0; k < h; ++k) {
        FSPD_TRACE_AS("parseAsync", hws_appl_name, "DRC Index = %#010x.",
                      hws_response.getValmorAsyncDrcIndex(off + 6 * k));
        FSPD_TRACE_AS("parseAsync", hws_appl_name, "LPAR ID = %#06x.",
                      static_cast<unsigned>(hws_response.getValmorAsyncLparID(off + 6 * k + 4)));
      }
    }
    off += 6u * h;
  }
  return fits;
}

bool Quorlfspd::readHcaAdapterChange(AsyncNotice& an, uint32_t& off) {
  HwsMsg& hws_response = an.notice;
  const bool fits = hws_response.dataFits(off, 2);
  const uint8_t adapter = fits ? hws_response.getHcaChange(off) : 0;
  off += 2;
  if (fits && adapter != 0) {
    an.text.tok(" EVENTTYPE ").i32(HCA_STATE_CHANGE);
    FSPD_TRACE_AS("parseAsync", hws_appl_name, "HCA adapter change detected.");
    an.text.tok(" HCA_ADAPTER_CHANGES ").u8(adapter);
  }
  return fits;
}

// The last record's DRC index becomes the event's.
bool Quorlfspd::readTopologyChanges(AsyncNotice& an, uint32_t& off) {
  HwsMsg& hws_response = an.notice;
  bool fits = hws_response.dataFits(off, 2);
  const uint16_t t = fits ? hws_response.getNumTopologyChanges(off) : 0;
  off += 2;
  if (fits && t != 0) {
    fits = hws_response.dataFits(off, 4u * t);
    if (fits) {
      an.text.tok(" EVENTTYPE ").i32(PORT_STATE_CHANGE);
      FSPD_TRACE_AS("parseAsync", hws_appl_name, "%d HCA topology change(s) detected.", t);
      an.text.tok(" NUM_TOPOLOGY_CHANGES ").u16(t);
      for (uint32_t k = 0; k < t; ++k) {
        an.async_drc = hws_response.getValmorAsyncDrcIndex(off + 4 * k);
        FSPD_TRACE_AS("parseAsync", hws_appl_name, "DRC Index = %#06x.", an.async_drc);
      }
    }
  }
  return fits;
}

// The acknowledgement, the DRC index and the event itself go out; the
// event's chain keeps a counted acknowledgement. nm_in_queue's result.
int Quorlfspd::queueDeviceEvent(AsyncNotice& an) {
  NmMsg& event = an.event;
  if (an.ack_built) {
    int rc = hws_out_queue.addQueue(an.ack, nm_trace, hws_appl_name);
    if (rc == 1) rc = hws_out_queue.addQueue(an.ack, nm_trace, hws_appl_name);
    FSPD_TRACE_AS("parseAsync", hws_appl_name,
                  "Message ACK sent to vport %#010x. expected-sub-replies=%d.", an.vport,
                  event.getExpectedSubReplies());
  }
  if (an.async_drc != 0) {
    FSPD_TRACE_AS("parseAsync", hws_appl_name, "asyncDrcIndex = %d. Add to msg payload",
                  static_cast<int>(an.async_drc));
    event.addPayload(PayloadText().tok(" ASYNC_DRC_INDEX ").u32(an.async_drc).str());
  }
  if (an.fsp_ack) {
    ChainState& cs = chains[event.getSequence()];
    cs.fsp_ack_pending = true;
  }
  int rc = nm_in_queue.addQueue(event, nm_trace, hws_appl_name);
  FSPD_TRACE_AS("parseAsync", hws_appl_name,
                "Created NmMsg async, seq = %#010x, devID = %d, rc = %d.",
                static_cast<unsigned>(event.getSequence()), event.getSourceId(), rc);
  if (rc != 0) chains.erase(event.getSequence());
  return rc;
}
