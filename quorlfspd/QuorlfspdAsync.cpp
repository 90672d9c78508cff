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

int Quorlfspd::parseAsync(HwsMsg& hws_response, int deviceID) {
  FSPD_TRACE(hws_appl_name, "%s", BANNER);
  NmMsg event;
  event.msgDevAsync(deviceID, std::string());
  FSPD_TRACE(hws_appl_name, "DEV_ASYNC. Created NmMsg seq = %#010x, devID = %d.",
             static_cast<unsigned>(event.getSequence()), event.getSourceId());
  const uint32_t vport = hws_response.getVport();
  const std::string payload = hws_response.getPayload();
  bool drop = false;
  bool ack_built = false;
  bool fsp_ack = false;
  uint32_t async_drc = 0;
  HwsMsg ack;
  PayloadText text;

  if (hws_response.isHwsFailed()) {
    FSPD_TRACE(hws_appl_name, "Msg from hws failed for vport %#010x.", vport);
    FSPD_DUMP(hws_appl_name, "Incoming Payload:", payload);
    if (payload.size() == 4) {
      unsigned rc = hws_response.getHwsReturnCode();
      FSPD_TRACE(hws_appl_name, "HWS return code = %#06x or %d.", rc, rc);
    }
    drop = true;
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
    const uint16_t op = hws_response.getFspOperation(nm_trace, hws_appl_name);
    if (static_cast<uint16_t>(rc) > 999) {
      drop = true;
    } else if (op != 0) {
      const int16_t status = hws_response.getFspStatus(nm_trace, hws_appl_name);
      FSPD_TRACE(hws_appl_name, "ASYNC: fsp_operation = %#06x, fsp_returned_status %#x.", op,
                 static_cast<unsigned>(static_cast<uint16_t>(status)));
      if (status != 0) FSPD_TRACE(hws_appl_name, "ASYNC: fsp_operation failed");
      if (hws_response.getMajor() != HS_ASYNC) {
        FSPD_TRACE(hws_appl_name, "Unknown message packet received.");
        drop = true;
      } else if (hws_response.getMinor() != KV_FSP_ASYNC) {
        FSPD_TRACE(hws_appl_name, "Unknown async received.");
        drop = true;
      } else if (op == HwsMsg::FIPS_OP_CEC_CHANGE_ASYNC) {
        const uint32_t mask = hws_response.getCecEventMask(nm_trace, hws_appl_name);
        if (mask != 0) {
          FSPD_TRACE(hws_appl_name, "CEC Event Mask = %#010x.", mask);
          int32_t type = NONE;
          if ((mask & 0x00001000u) != 0) {
            type = CEC_NAME_CHANGE;
            FSPD_TRACE(hws_appl_name, "%s", STAR_LINE);
            FSPD_TRACE(hws_appl_name, "***** Received a CEC Name Change Async. *****");
            FSPD_TRACE(hws_appl_name, "%s", STAR_LINE);
          } else if ((mask & 0x20000000u) != 0) {
            type = CEC_STATE_CHANGE;
            FSPD_TRACE(hws_appl_name, "%s", STAR_LINE);
            FSPD_TRACE(hws_appl_name, "***** Received a CEC State Change Async. *****");
            FSPD_TRACE(hws_appl_name, "%s", STAR_LINE);
          }
          text.tok(" EVENTTYPE ").i32(type);
        }
        // The service processor's answer to the acknowledgement is awaited.
        event.expectSubReply(1);
        ack.msgAckPendingFspEvents(event.getSequence(), vport, deviceID);
        ack_built = true;
        fsp_ack = true;
      } else if (op == HwsMsg::FIPS_OP_LPAR_CHANGE_ASYNC) {
        FSPD_TRACE(hws_appl_name, "%s", STAR_LINE);
        FSPD_TRACE(hws_appl_name, "***** Received an LPAR Configuration Change Async. *****");
        FSPD_TRACE(hws_appl_name, "%s", STAR_LINE);
        const uint16_t n = hws_response.getNumLPARs();
        FSPD_TRACE(hws_appl_name, "Number of LPARs = %d.", n);
        // The ids follow the count; a notice too short for them is not
        // guessed at.
        if (!hws_response.dataFits(6, 2u * n)) {
          FSPD_TRACE(hws_appl_name, "The notice holds fewer than %d LPAR ids.", n);
          drop = true;
        } else {
          text.tok(" EVENTTYPE ").i32(LPAR_NAME_CHANGE);
          for (uint16_t i = 0; i < n; ++i) {
            const uint16_t id = hws_response.getLparID(6u + 2u * i);
            FSPD_TRACE(hws_appl_name, "LPAR ID = %#06x.", static_cast<unsigned>(id));
            text.tok(" <LPAR> LPARID ").u16(id).tok(" </LPAR> ");
          }
          ack.msgAckPendingValmorEvents(event.getSequence(), vport, deviceID,
                                        hws_response.getFspCorrelator(nm_trace, hws_appl_name));
          ack_built = true;
        }
      } else if (op == HwsMsg::FIPS_OP_HCA_CHANGE_ASYNC) {
        FSPD_TRACE(hws_appl_name, "%s", STAR_LINE);
        FSPD_TRACE(hws_appl_name, "***** Received an HCA Change Async. *****");
        FSPD_TRACE(hws_appl_name, "%s", STAR_LINE);
        // Field after field from payload byte 24 (offsets here count from
        // there); every count is bounded by the payload.
        bool fits = hws_response.dataFits(0, 2);
        const uint16_t s = fits ? hws_response.getNumBytesOfSmaChanges() : 0;
        uint32_t off = 2;
        if (fits && s != 0) {
          text.tok(" EVENTTYPE ").i32(HCA_STATE_CHANGE);
          FSPD_TRACE(hws_appl_name, "%d SMA change(s) detected.", s);
          const uint32_t records = s / 6u;
          fits = hws_response.dataFits(off, 6u * records);
          for (uint32_t k = 0; fits && k < records; ++k) {
            FSPD_TRACE(hws_appl_name, "DRC Index = %#010x.",
                       hws_response.getValmorAsyncDrcIndex(off + 6 * k));
            FSPD_TRACE(hws_appl_name, "LPAR flags = %#06x.",
                       static_cast<unsigned>(hws_response.getLparChangeFlags(off + 6 * k + 4)));
          }
          off += 6u * records;
        }
        fits = fits && hws_response.dataFits(off, 2);
        const uint16_t h = fits ? hws_response.getNumHcaChanges(off) : 0;
        off += 2;
        if (fits && h != 0) {
          fits = hws_response.dataFits(off, 6u * h);
          if (fits) {
            text.tok(" EVENTTYPE ").i32(HCA_STATE_CHANGE);
            FSPD_TRACE(hws_appl_name, "%d HCA assignment change(s) detected.", h);
            text.tok(" NUM_HCA_CHANGES ").u16(h);
            for (uint32_t k = 0; k < h; ++k) {
              FSPD_TRACE(hws_appl_name, "DRC Index = %#010x.",
                         hws_response.getValmorAsyncDrcIndex(off + 6 * k));
              FSPD_TRACE(hws_appl_name, "LPAR ID = %#06x.",
                         static_cast<unsigned>(hws_response.getValmorAsyncLparID(off + 6 * k + 4)));
            }
          }
          off += 6u * h;
        }
        fits = fits && hws_response.dataFits(off, 2);
        const uint8_t adapter = fits ? hws_response.getHcaChange(off) : 0;
        off += 2;
        if (fits && adapter != 0) {
          text.tok(" EVENTTYPE ").i32(HCA_STATE_CHANGE);
          FSPD_TRACE(hws_appl_name, "HCA adapter change detected.");
          text.tok(" HCA_ADAPTER_CHANGES ").u8(adapter);
        }
        fits = fits && hws_response.dataFits(off, 2);
        const uint16_t t = fits ? hws_response.getNumTopologyChanges(off) : 0;
        off += 2;
        if (fits && t != 0) {
          fits = hws_response.dataFits(off, 4u * t);
          if (fits) {
            text.tok(" EVENTTYPE ").i32(PORT_STATE_CHANGE);
            FSPD_TRACE(hws_appl_name, "%d HCA topology change(s) detected.", t);
            text.tok(" NUM_TOPOLOGY_CHANGES ").u16(t);
            for (uint32_t k = 0; k < t; ++k) {
              async_drc = hws_response.getValmorAsyncDrcIndex(off + 4 * k);
              FSPD_TRACE(hws_appl_name, "DRC Index = %#06x.", async_drc);
            }
          }
        }
        if (!fits) {
          FSPD_TRACE(hws_appl_name, "The HCA change notice is shorter than its counts announce.");
          drop = true;
        } else {
          ack.msgAckPendingValmorEvents(event.getSequence(), vport, deviceID,
                                        hws_response.getFspCorrelator(nm_trace, hws_appl_name));
          ack_built = true;
        }
      } else {
        FSPD_TRACE(hws_appl_name, "Unrecognized async received.");
        drop = true;
      }
    }
  }

  if (drop) {
    FSPD_TRACE(hws_appl_name, "Async event dropped.");
    FSPD_TRACE(hws_appl_name, "%s", BANNER);
    return 1;
  }
  event.addPayload(text.str());
  FSPD_DUMP(hws_appl_name, "Outgoing Async Payload:", event.getPayload());
  if (ack_built) {
    int rc = hws_out_queue.addQueue(ack, nm_trace, hws_appl_name);
    if (rc == 1) rc = hws_out_queue.addQueue(ack, nm_trace, hws_appl_name);
    FSPD_TRACE(hws_appl_name, "Message ACK sent to vport %#010x. expected-sub-replies=%d.", vport,
               event.getExpectedSubReplies());
  }
  if (async_drc != 0) {
    FSPD_TRACE(hws_appl_name, "asyncDrcIndex = %d. Add to msg payload",
               static_cast<int>(async_drc));
    event.addPayload(PayloadText().tok(" ASYNC_DRC_INDEX ").u32(async_drc).str());
  }
  if (fsp_ack) {
    ChainState& cs = chains[event.getSequence()];
    cs.fsp_ack_pending = true;
  }
  int rc = nm_in_queue.addQueue(event, nm_trace, hws_appl_name);
  FSPD_TRACE(hws_appl_name, "Created NmMsg async, seq = %#010x, devID = %d, rc = %d.",
             static_cast<unsigned>(event.getSequence()), event.getSourceId(), rc);
  if (rc != 0) chains.erase(event.getSequence());
  FSPD_TRACE(hws_appl_name, "%s", BANNER);
  return rc;
}
