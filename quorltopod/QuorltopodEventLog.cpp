// QuorltopodEventLog: serviceable events into the console's error log. One
// event payload of tagged fields gives one or two passes (the event id, or
// the ids of an HCA's two ports); each pass looks its id up in the event
// table and writes one IBSwtErrLog entry when the row allows it.
//
// A raw value is taken only when the payload holds all its bytes; a cut one
// counts as absent and ends the reading, so no padding is ever read as an
// id. A quoted value (DESCRIPTION, CAUSE, BOXNAME) is skipped whole: a CEC
// name is written quoted with its blanks, and its later words must not be
// read as tags. A stop on the pass's own row ends that pass only, so a port
// whose row says "no log" does not silence the other port; a missing
// location, or one in diagnose mode, holds for both passes.
#include <cstdio>

#include "ByteCodec.h"
#include "IBSwtErrLog.h"
#include "Quorltopod.h"
#include "QuorltopodTrace.h"
#include "StringTokenizer.h"

namespace {
const char* const kNoGuid = "No:Such:Instance:currently:exists:at:this:OID";
constexpr size_t kPrimaryLimit = 1280;

bool isSwitchModel(const std::string& m) {
  return m == "120" || m == "700" || m == "270" || m == "708";
}

// A quoted value from its first word on: up to the word that ends with a
// double quote, or the payload's end. Only a double quote opens one: the
// writers turn a double quote inside free text into a single one, so a
// single quote is the text's own.
std::string quotedValue(StringTokenizer& tok, std::string first) {
  if (first.empty() || first[0] != '"') return first;
  std::string value = first;
  bool closed = first.size() > 1 && first.back() == '"';
  while (!closed) {
    std::string w = tok.getToken();
    if (w.empty()) break;
    value += ' ';
    value += w;
    closed = w.back() == '"';
  }
  return value;
}

bool rawValue(StringTokenizer& tok, unsigned len, uint32_t& out) {
  const std::string b = tok.getTokenByLen(len);
  if (b.size() != len) return false;
  quorl::ByteReader r(b.data(), b.size());
  if (len == 4) return r.u32(out);
  uint16_t v = 0;
  if (!r.u16(v)) return false;
  out = v;
  return true;
}

std::string primaryBlock(const std::string& ep, const std::string& pc, const std::string& enc,
                         const std::string& eed, const std::string& ch, const std::string& cn,
                         const char* sep) {
  return "refcodeExt_endptDevs=" + ep + sep + "powerControllingMTMS=" + pc + sep +
         "enclosureMTMS=" + enc + sep + "EEDlocation=" + eed + sep + "callHome=" + ch + "\n" +
         "customerNotify=" + cn;
}
}  // namespace

std::string Quorltopod::getBoxModel(const std::string& loc_code) {
  auto it = topo_devices.find(parseBoxLocCode(loc_code));
  return it == topo_devices.end() ? std::string() : it->second.box_model;
}

std::string Quorltopod::getBoxType(const std::string& loc_code) {
  auto it = topo_devices.find(parseBoxLocCode(loc_code));
  return it == topo_devices.end() ? std::string() : it->second.box_type;
}

void Quorltopod::logAsyncEvent(int source_id, std::string async_payload) {
  TOPO_TRACE(in_nm_appl_name, "************ asyn id: %d", source_id);
  uint32_t event_id = 0;
  std::string loc_from_payload, ip_addr, node_guid;
  int cardnum_int = -1, portnum_int = -1;
  StringTokenizer tok(async_payload, ' ');
  for (;;) {
    const std::string tag = tok.getToken();
    uint32_t v = 0;
    if (tag == "EVENTID") {
      if (!rawValue(tok, 4, v)) break;
      event_id = v;
    } else if (tag == "LOCCODE" || tag == "BOXLOCCODE") {
      loc_from_payload = tok.getToken();
    } else if (tag == "IP") {
      ip_addr = tok.getToken();
    } else if (tag == "CARDNUM" || tag == "SENSORSLOTID") {
      if (!rawValue(tok, 4, v)) break;
      cardnum_int = static_cast<int32_t>(v);
    } else if (tag == "INDEX") {
      if (!rawValue(tok, 2, v)) break;
      portnum_int = static_cast<int>(v);
    } else if (tag == "NODEGUID") {
      const std::string g = tok.getToken();
      if (g != kNoGuid) node_guid = g;
    } else if (tag == "EVENTTYPE" || tag == "PORTNUM" || tag == "SWITCHID" || tag == "SENSORID" ||
               tag == "ENVSTATUS" || tag == "SENSORTEMPERATURE" || tag == "TRAPNAME" ||
               tag == "BOXSTATE") {
      if (!rawValue(tok, 4, v)) break;
      TOPO_TRACE(in_nm_appl_name, "%s=%d", tag.c_str(), static_cast<int32_t>(v));
    } else if (tag == "LPARID") {
      if (!rawValue(tok, 2, v)) break;
      TOPO_TRACE(in_nm_appl_name, "%s=%d", tag.c_str(), static_cast<int>(v));
    } else if (tag == "PARTITIONS" || tag == "PARTITIONTYPE" || tag == "PORTGID" ||
               tag == "MULTICASTGID" || tag == "FRUTYPE" || tag == "TRAPPREFIX" ||
               tag == "LHCALPAR" || tag == "CHASSISGUID") {
      TOPO_TRACE(in_nm_appl_name, "%s=%s", tag.c_str(), tok.getToken().c_str());
    } else if (tag == "DESCRIPTION" || tag == "CAUSE" || tag == "BOXNAME") {
      const std::string value = quotedValue(tok, tok.getToken());
      TOPO_TRACE(in_nm_appl_name, "%s=%s", tag.c_str(), value.c_str());
    } else if (tag == "[NODE]") {
      tok.nextSubStr("[/NODE]");
    } else if (tag == "[PORT]") {
      tok.nextSubStr("[/PORT]");
    } else {
      TOPO_TRACE(in_nm_appl_name, "unrecognized tag ! =%s len=%d", tag.c_str(),
                 static_cast<int>(tag.size()));
      if (tag.empty()) break;
    }
  }

  uint32_t p1_event_id = 0, p2_event_id = 0;
  {
    std::map<std::string, NodeTopo> phys, lhcas, lsws;
    std::map<std::string, PortTopo> ports;
    TopoDevice scratch;
    parseLocalTopologyPayload(async_payload, phys, lhcas, lsws, scratch, ports, p1_event_id,
                              p2_event_id);
  }
  std::vector<uint32_t> passes;
  passes.push_back(event_id != 0 ? event_id : (p1_event_id != 0 ? p1_event_id : p2_event_id));
  if (p1_event_id != 0 && p2_event_id != 0) passes.push_back(p2_event_id);

  for (uint32_t pass_id : passes) {
    if (!logOnePass(source_id, pass_id, loc_from_payload, ip_addr, cardnum_int, portnum_int,
                    node_guid))
      break;
  }
  TOPO_TRACE(in_nm_appl_name, " done.");
}

// The working state of one pass: its event id (converted for a switch of an
// unknown model, with the original id and callouts kept), the completed
// location and its box, the event's row and the entry's texts.
struct Quorltopod::EventPass {
  uint32_t pass_id = 0;
  std::string id_text;
  std::string physLocCode;
  std::string box_model;
  std::string box_type;
  bool known_switch = false;
  std::string origEventID, origRefCodeExt, origRefCodeExtEP;
  std::vector<std::string> row;
  uint8_t logType = 0;
  int16_t errorID_short = 0;
  std::string EEDlocation;
  std::string refCodeExt, endpt;
  std::string pcMTMS, encMTMS;
  std::string primary, secondary;
};

bool Quorltopod::logOnePass(int source_id, uint32_t pass_id, const std::string& payload_loc,
                            const std::string& ip_addr, int cardnum_int, int portnum_int,
                            const std::string& node_guid) {
  if (pass_id == 0) {
    TOPO_TRACE(in_nm_appl_name, "success. no event-id, no log.");
    return false;
  }
  EventPass p;
  p.pass_id = pass_id;
  p.id_text = elaEventIdText(pass_id);
  p.physLocCode = payload_loc;
  if (p.id_text != "0xCB10F001" && p.id_text != "0xCB60F002")
    p.physLocCode = buildLocCode(p.physLocCode, source_id, cardnum_int, portnum_int, node_guid);
  TOPO_TRACE(in_nm_appl_name, "physLocCode=%s.", p.physLocCode.c_str());
  p.box_model = getBoxModel(p.physLocCode);
  p.box_type = getBoxType(p.physLocCode);
  eventPassSwitchModel(p);
  if (p.physLocCode.empty()) {
    TOPO_TRACE(in_nm_appl_name,
               "no location-code found for devid=%d. skip logging into Trell System Errorlog.",
               source_id);
    return false;
  }
  if (findPortDiagMode(p.physLocCode)) {
    TOPO_TRACE(in_nm_appl_name,
               "physLocCode=%s - port currently going under diagnose - drop report.",
               p.physLocCode.c_str());
    return false;
  }
  TOPO_TRACE(in_nm_appl_name, "event-id=%s", p.id_text.c_str());
  p.row = getElaEvent(p.id_text);
  if (p.row.size() < ELA_FIELDS) {
    TOPO_TRACE(in_nm_appl_name,
               "event-id=%s not found or missing data in ElaTopoEvents. skip logging",
               p.id_text.c_str());
    return true;
  }
  eventPassRowFields(p);
  eventPassSnapshot(p, ip_addr);
  const std::vector<std::string>& row = p.row;
  if (row[16] == "FALSE") {
    TOPO_TRACE(in_nm_appl_name, "LogIt_str for this event is FALSE.  No log");
    return true;
  }
  if (!row[13].empty() && row[13] != "NA_RE") p.refCodeExt = buildFruList(p.physLocCode, row[13]);
  TOPO_TRACE(in_nm_appl_name, "refCodeExt=%s", p.refCodeExt.c_str());
  if (!row[14].empty() && row[14] != "NA_EP") p.endpt = buildFruList(p.physLocCode, row[14]);
  eventPassMtms(p);
  eventPassPrimary(p);
  eventPassSecondary(p);
  {
    IBSwtErrLog entry(p.logType, p.errorID_short, 256, p.refCodeExt, row[5], p.primary,
                      p.secondary);
  }
  TOPO_TRACE(in_nm_appl_name, "complete calling IBSwtErrLog for event-id=%#x.", p.pass_id);
  return true;
}

void Quorltopod::eventPassSwitchModel(EventPass& p) {
  p.known_switch = p.box_type == "SW" && isSwitchModel(p.box_model);
  if (p.box_type != "SW") return;
  if (p.known_switch) {
    TOPO_TRACE_AS("logOnePass", in_nm_appl_name,
                  "found physLocCode=%s with valid box_model=%s in topo_devices",
                  p.physLocCode.c_str(), p.box_model.c_str());
    return;
  }
  p.physLocCode = parseBoxLocCode(p.physLocCode);
  TOPO_TRACE_AS("logOnePass", in_nm_appl_name,
                "found physLocCode=%s with INVALID box_model=%s in topo_devices",
                p.physLocCode.c_str(), p.box_model.c_str());
  p.origEventID = p.id_text;
  const std::vector<std::string> orig = getElaEvent(p.id_text);
  if (orig.size() >= 18) {
    p.origRefCodeExt = orig[13];
    p.origRefCodeExtEP = orig[14];
  }
  p.pass_id = 0xCBFF00FFu;
  p.id_text = elaEventIdText(p.pass_id);
  TOPO_TRACE_AS("logOnePass", in_nm_appl_name,
                "converting original eventID=%s to the 'unrecognized model' eventID=%s",
                p.origEventID.c_str(), p.id_text.c_str());
}

void Quorltopod::eventPassRowFields(EventPass& p) {
  p.logType = static_cast<uint8_t>((p.pass_id >> 16) & 0xFF);
  p.errorID_short = static_cast<int16_t>(p.pass_id & 0xFFFF);
  const std::vector<std::string>& row = p.row;
  const std::string& r0 = row[0];
  TOPO_TRACE_AS(
      "logOnePass", in_nm_appl_name,
      "found eventID=%s in ElaTopoEvents: eventID_int=%x, logType_hexstr=%s, logType_char=%x, "
      "errorID_hexstr=%s, errorID_short=%x, refCodeExt_str=%s, refCodeExtEP_str=%s, "
      "eventName=%s, eventName_shortname=%s, callHome=%s, customerNotify=%s, TraceIt_str=%s, "
      "LogIt_str=%s, UpdateDevDB_str=%s,  getTs_Log_str=%s",
      p.id_text.substr(2).c_str(), p.pass_id, r0.size() > 4 ? r0.substr(4, 2).c_str() : "",
      p.logType, r0.size() > 6 ? r0.substr(6, 4).c_str() : "",
      static_cast<uint16_t>(p.errorID_short), row[13].c_str(), row[14].c_str(), row[4].c_str(),
      row[5].c_str(), row[11].c_str(), row[12].c_str(), row[15].c_str(), row[16].c_str(),
      row[17].c_str(), row[18].c_str());
}

void Quorltopod::eventPassSnapshot(EventPass& p, const std::string& ip_addr) {
  if (p.row[18] == "TRUE" && !ip_addr.empty()) {
    TOPO_TRACE_AS("logOnePass", in_nm_appl_name,
                  "getTs_log for this event is TRUE.  Running run_tslog with switch ip=%s",
                  ip_addr.c_str());
    // The script runs for as long as it takes (up to TSLOG_LIMIT), with
    // nothing else handled meanwhile: TopoDB shows what a burst owes before
    // then, and the snapshot sees the topology the daemon holds.
    flushTopoDb();
    p.EEDlocation = run_tslog(ip_addr);
  } else {
    TOPO_TRACE_AS("logOnePass", in_nm_appl_name,
                  "getTs_log for this event is FALSE.  skip run_tslog ");
  }
}

void Quorltopod::eventPassMtms(EventPass& p) {
  const std::string& physLocCode = p.physLocCode;
  if (p.known_switch) {
    const std::string::size_type at = physLocCode.find("-P");
    p.pcMTMS =
        at != std::string::npos && at > 0 ? physLocCode.substr(1, at - 1) : physLocCode.substr(1);
    p.encMTMS = p.pcMTMS;
  } else if (p.box_type == "CEC") {
    p.encMTMS = physLocCode;
    if (physLocCode.compare(0, 4, "6102") != 0 && physLocCode.compare(0, 4, "6103") != 0)
      p.pcMTMS = physLocCode;
  }
  if (p.known_switch || p.box_type == "CEC")
    TOPO_TRACE_AS("logOnePass", in_nm_appl_name,
                  "box_type=%s powerControllingMTMS=%s enclosureMTMS=%s", p.box_type.c_str(),
                  p.pcMTMS.c_str(), p.encMTMS.c_str());
}

void Quorltopod::eventPassPrimary(EventPass& p) {
  const std::string& callHome = p.row[11];
  const std::string& customerNotify = p.row[12];
  std::string& endpt = p.endpt;
  std::string& primary = p.primary;
  primary = primaryBlock(endpt, p.pcMTMS, p.encMTMS, p.EEDlocation, callHome, customerNotify, "\n");
  while (primary.size() >= kPrimaryLimit) {
    TOPO_TRACE_AS(
        "logOnePass", in_nm_appl_name,
        "primaryDataBlks string=%s with size=%d exceeded limit of 1280 bytes. Reducing its size "
        "by removing last FRU",
        primary.c_str(), static_cast<int>(primary.size()));
    const std::string::size_type last = endpt.rfind("),(");
    if (last == std::string::npos || last == 0) break;
    TOPO_TRACE_AS("logOnePass", in_nm_appl_name,
                  "before removing last FRU, refcodeExt_endptDevs string=%s ", endpt.c_str());
    endpt.erase(last + 1);
    TOPO_TRACE_AS("logOnePass", in_nm_appl_name,
                  "after removing last FRU, refcodeExt_endptDevs string=%s ", endpt.c_str());
    primary =
        primaryBlock(endpt, p.pcMTMS, p.encMTMS, p.EEDlocation, callHome, customerNotify, ",\n");
    TOPO_TRACE_AS("logOnePass", in_nm_appl_name,
                  "After removing last FRU in refcodeExt_endptDevs=%s with size=%d. "
                  "primaryDataBlks string=%s with size=%d. ",
                  endpt.c_str(), static_cast<int>(endpt.size()), primary.c_str(),
                  static_cast<int>(primary.size()));
  }
  if (primary.size() >= kPrimaryLimit) {
    TOPO_TRACE_AS("logOnePass", in_nm_appl_name,
                  "primaryDataBlks string=%s with size=%d still exceeds limit 1280. Set it to "
                  "empty. ",
                  primary.c_str(), static_cast<int>(primary.size()));
    primary.clear();
  }
  TOPO_TRACE_AS("logOnePass", in_nm_appl_name, "primaryDataBlks=%s", primary.c_str());
}

void Quorltopod::eventPassSecondary(EventPass& p) {
  if (p.pass_id == 0xCBFF00FFu) {
    TOPO_TRACE_AS("logOnePass", in_nm_appl_name, "building secondaryDataBlks for eventID=%s",
                  p.id_text.c_str());
    p.secondary = "Original EventID=" + p.origEventID + "\n," +
                  "Original refcodeExt=" + p.origRefCodeExt + "\n," + "Original refcodeExtEP" +
                  p.origRefCodeExtEP;
  }
  TOPO_TRACE_AS("logOnePass", in_nm_appl_name, "secondaryDataBlks=%s", p.secondary.c_str());
}
