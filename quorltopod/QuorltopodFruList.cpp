// QuorltopodFruList: the FRU callout list of an event entry, the FRU
// location identifier and VPD of each called-out FRU. See Quorltopod.h.
//
// Each keyword of an event's row names one kind of FRU relative to the
// event's location; most are text operations on the location code's parts.
// A group is never added without a location code, and the neighbour lists
// compare whole location codes, so T1 is not taken for a part of T10.
#include <algorithm>
#include <cstdio>

#include "Quorltopod.h"
#include "QuorltopodTrace.h"
#include "StringTokenizer.h"

namespace {
// Matched against box_model exactly; getVpdInfo reports part and serial numbers of a box of type
// SW only when its model passes here. The four models are the union of smallSwitch and bigSwitch
// below, so a model added to one of those belongs here too.
bool isSwitchModel(const std::string& m) {
  return m == "120" || m == "700" || m == "270" || m == "708";
}
bool smallSwitch(const std::string& m) {
  return m == "120" || m == "700";
}
bool bigSwitch(const std::string& m) {
  return m == "270" || m == "708";
}
// The first occurrence of `part`, when it is not at position 0.
bool has(const std::string& e, const char* part, std::string::size_type& pos) {
  // pos is written even when the result is false: it is then npos or 0, so callers may use it for
  // substr only after a true result.
  pos = e.find(part);
  return pos != std::string::npos && pos > 0;
}
// Returns e unchanged when part is absent or stands at position 0, so a code without the part
// passes through whole.
std::string before(const std::string& e, const char* part) {
  std::string::size_type p;
  return has(e, part, p) ? e.substr(0, p) : e;
}
// The decimal number at the start (0 when none) as upper-case hex, at least
// `width` digits.
std::string hexDigits(const std::string& text, int width) {
  unsigned long v = 0;
  size_t i = 0;
  // The limit of nine digits keeps v below 1,000,000,000, which fits even a 32-bit unsigned long.
  // Reading stops at the first non-digit, so "11" gives 0B and an empty text gives 00 at width 2.
  while (i < text.size() && i < 9 && text[i] >= '0' && text[i] <= '9')
    v = v * 10 + (text[i++] - '0');
  char buf[32];
  // The width is a minimum: a value above 255 needs more than two digits (300 becomes 12C) and
  // would lengthen an ID built from it.
  snprintf(buf, sizeof buf, "%0*lX", width, v);
  return buf;
}
bool endsWithPortOfOneOrTwo(const std::string& e) {
  // Counts the characters after the first "-T" without testing that they are digits: t + 3 is one
  // character, t + 4 is two. "-T2" and "-T12" pass, "-T123" does not.
  const std::string::size_type t = e.find("-T");
  return t != std::string::npos && (t + 3 == e.size() || t + 4 == e.size());
}

// The card and port texts of a location code's card and port parts ("0"
// for a card without a port part); both empty without a card part.
void cardAndPortTexts(const std::string& physLocCode, const std::string& keyword,
                      const std::string& model, std::string& card_text, std::string& port_text) {
  const std::string::size_type p = physLocCode.find("-P");
  // Returning early leaves both texts empty, which buildFruLocationID turns into card 00 and port
  // 00. The same happens below for a code that ends at its planar, such as X-P1.
  if (p == std::string::npos || p == 0) return;
  const std::string r = physLocCode.substr(p + 2);
  const std::string::size_type d = r.find('-');
  if (d == std::string::npos || d == 0) return;
  // The offset of 2 skips the hyphen and the part letter, whatever that letter is. For
  // X-P1-C11-T3, r is "1-C11-T3", rest is "11-T3", and the split below yields card "11" and port
  // "3".
  const std::string rest = d + 2 <= r.size() ? r.substr(d + 2) : std::string();
  const std::string::size_type d2 = rest.find('-');
  if (d2 != std::string::npos && d2 > 0) {
    card_text = rest.substr(0, d2);
    port_text = d2 + 2 <= rest.size() ? rest.substr(d2 + 2) : std::string();
  } else {
    card_text = rest;
    port_text = "0";
  }
  // On these models a service port may follow the planar directly. The split above would then read
  // X-P1-T2 as card 2, so the pair is forced to card 1, port 0. This must come after the split in
  // order to override it.
  if (keyword == "SVC_NETWORK" && smallSwitch(model) && endsWithPortOfOneOrTwo(physLocCode)) {
    card_text = "1";
    port_text = "0";
  }
}
}  // namespace

// Joins fixed-width fields into a 16-digit ID as long as no number outgrows its width. With
// ela_frame 17, box_cage 5 and cage type 0, SWITCH_PORT on X-P1-C11-T3 gives 0000 011 05 0 3 0B 0
// 03, that is 000001105030B003.
std::string Quorltopod::buildFruLocationID(const std::string& physLocCode,
                                           const std::string& keyword) {
  TOPO_TRACE(in_nm_appl_name, "start with physLocCode=%s keyword=%s.", physLocCode.c_str(),
             keyword.c_str());
  std::string cFrame = "000", cCage = "00", cagetype = "0", devtype = "0";
  std::string card_text, port_text;
  const std::string model = getBoxModel(physLocCode);
  cardAndPortTexts(physLocCode, keyword, model, card_text, port_text);
  // Must run before fruLocIdDeviceType: it sets a cage type from the keyword alone, which the
  // later call may replace by one taken from the box type.
  fruLocIdBox(physLocCode, keyword, model, cFrame, cCage, cagetype);
  const std::string cardnum = hexDigits(card_text, 2);
  const std::string portnum = port_text.empty() ? "00" : hexDigits(port_text, 2);
  fruLocIdDeviceType(physLocCode, keyword, devtype, cagetype);
  const std::string id = "0000" + cFrame + cCage + cagetype + devtype + cardnum + "0" + portnum;
  TOPO_TRACE(in_nm_appl_name,
             "reserved=0 network=000 ela-frame=%s cage=%s cagetype=%s devtype=%s cardnum=%s "
             "chipnum=0 portnum=%s --> fruLocID=%s.",
             cFrame.c_str(), cCage.c_str(), cagetype.c_str(), devtype.c_str(), cardnum.c_str(),
             portnum.c_str(), id.c_str());
  return id;
}

void Quorltopod::fruLocIdBox(const std::string& physLocCode, const std::string& keyword,
                             const std::string& model, std::string& cFrame, std::string& cCage,
                             std::string& cagetype) {
  const std::string box_code = parseBoxLocCode(physLocCode);
  auto box = topo_devices.find(box_code);
  // The frame, cage and keyword-based cage type are filled in only for a box found in
  // topo_devices; otherwise the caller's defaults 000, 00 and 0 stay as they are.
  if (box != topo_devices.end()) {
    char buf[16];
    snprintf(buf, sizeof buf, "%03X", box->second.ela_frame);
    cFrame = buf;
    snprintf(buf, sizeof buf, "%02X", box->second.box_cage);
    cCage = buf;
    // A substring test, so it also catches CEC_NEIGHBORS and ADAPTER_NEIGHBORS. Plain ADAPTER has
    // no underscore and does not match; its cage type comes from the box type in
    // fruLocIdDeviceType.
    if (keyword.find("ADAPTER_") != std::string::npos || keyword.find("CEC") != std::string::npos)
      cagetype = "1";
    TOPO_TRACE_AS("buildFruLocationID", in_nm_appl_name,
                  "found box_loc_code=%s in topo_devices. box_model=%s -- frame=%s -- cage=%s -- "
                  "cagetype=%s.",
                  box_code.c_str(), model.c_str(), cFrame.c_str(), cCage.c_str(), cagetype.c_str());
  } else {
    TOPO_TRACE_AS("buildFruLocationID", in_nm_appl_name,
                  "could not find chassis box_location_code=%s in topod_devices. box_model=%s -- "
                  "frame=%s -- cage=%s -- cagetype=%s.",
                  box_code.c_str(), model.c_str(), cFrame.c_str(), cCage.c_str(), cagetype.c_str());
  }
}

void Quorltopod::fruLocIdDeviceType(const std::string& physLocCode, const std::string& keyword,
                                    std::string& devtype, std::string& cagetype) {
  // Changes the cage type only for the types SW and CEC; for another type the value from
  // fruLocIdBox stands. ADAPTER_NEIGHBORS on a switch thus goes from 1 back to 0.
  auto boxTypeRule = [&]() {
    const std::string t = getBoxType(physLocCode);
    if (t == "SW") cagetype = "0";
    if (t == "CEC") cagetype = "1";
  };
  // These keywords fix the device type by themselves and leave the cage type alone. The match is
  // on the whole keyword, so SWITCH_POWER and SWITCH_POWERS each need their own entry.
  static const std::pair<const char*, const char*> plain[] = {
      {"SWITCH_CHASSIS", "7"}, {"SWITCH_PLANAR", "3"},     {"SWITCH_CARD", "3"},
      {"SWITCH_PORT", "3"},    {"SWITCH_CONTROLLER", "8"}, {"SWITCH_CABLE", "3"},
      {"SWITCH_POWERS", "5"},  {"SWITCH_POWER", "5"},      {"SWITCH_FANS", "6"},
      {"SWITCH_FAN", "6"},     {"SWITCH_BATTERY", "9"},    {"SVC_NETWORK", "A"},
      {"ADAPTER_PORT", "2"},   {"ADAPTER_CARD", "2"},      {"CEC", "2"}};
  // These keywords can name a FRU in either kind of box, so besides the device type they take the
  // cage type from the box that holds the location code.
  static const std::pair<const char*, const char*> by_box[] = {{"OTHER_CHASSIS", "7"},
                                                               {"OTHER_PLANAR", "3"},
                                                               {"ADAPTER", "2"},
                                                               {"CEC_NEIGHBORS", "3"},
                                                               {"ADAPTER_NEIGHBORS", "3"}};
  bool done = false;
  for (const auto& k : plain) {
    if (keyword == k.first) {
      devtype = k.second;
      done = true;
    }
  }
  for (const auto& k : by_box) {
    if (!done && keyword == k.first) {
      devtype = k.second;
      boxTypeRule();
      done = true;
    }
  }
  if (!done && keyword == "FRU_CARD") {
    std::string::size_type pos;
    const std::string::size_type card = findCardPos(physLocCode);
    // The order decides when a code has several parts: X-P1-C1-E1 counts as an -E part, not as a
    // card. With none of the three parts the device type stays "0".
    if (has(physLocCode, "-E", pos)) {
      devtype = "5";
    } else if (has(physLocCode, "-A", pos)) {
      devtype = "6";
    } else if (card != std::string::npos && card > 0) {
      devtype = "3";
    }
    boxTypeRule();
  } else if (!done &&
             (keyword == "OTHER_CARD" || keyword == "OTHER_PORT" || keyword == "THIS_PORT")) {
    // Here the box type decides both digits together. For a type other than CEC or SW, both keep
    // the values they came in with.
    const std::string t = getBoxType(physLocCode);
    if (t == "CEC") {
      devtype = "2";
      cagetype = "1";
    } else if (t == "SW") {
      devtype = "3";
      cagetype = "0";
    }
  }
}

// Returns "part,serial,ccin" with NA for each value that is not known, so fruListAdd gets three
// fields on each path. The FRU is looked up under its card's location code, which is first cut out
// of physLocCode.
std::string Quorltopod::getVpdInfo(const std::string& physLocCode, const std::string& keyword) {
  std::string part = "NA", serial = "NA", ccin = "NA", node_loc_code;
  TOPO_TRACE(in_nm_appl_name, "entering with keyword=%s , physLocCode=%s.", keyword.c_str(),
             physLocCode.c_str());
  const std::string::size_type p = physLocCode.find("-P");
  if (p != std::string::npos && p > 0) {
    const std::string r = physLocCode.substr(p + 2);
    const std::string::size_type d = r.find('-');
    const std::string::size_type t = r.find("-T");
    if (d != std::string::npos && d > 0) {
      const std::string r2 = d + 2 <= r.size() ? r.substr(d + 2) : std::string();
      const std::string::size_type d2 = r2.find('-');
      if (d2 != std::string::npos && d2 > 0) {
        // A code with a part after the card is cut at its port: X-P1-C11-T3 gives X-P1-C11. If
        // that further part is not a port, as in X-P1-C1-E1, node_loc_code stays empty and the
        // answer is NA,NA,NA.
        if (t != std::string::npos) node_loc_code = physLocCode.substr(0, p + 2 + t);
      } else {
        node_loc_code = physLocCode;
      }
    }
  }
  const std::string box_code = parseBoxLocCode(physLocCode);
  TOPO_TRACE(in_nm_appl_name, "found box_loc_code=%s node_loc_code=%s in physLocCode=%s.",
             box_code.c_str(), node_loc_code.c_str(), physLocCode.c_str());
  // Both an empty string and "-" count as no value, so neither replaces the NA default.
  auto known = [](const std::string& v) { return !v.empty() && v != "-"; };
  auto box = topo_devices.find(box_code);
  if (box != topo_devices.end()) {
    const TopoDevice& b = box->second;
    // Answered from the box's own backplane data, and before the node code is needed: a chassis or
    // planar code has no card part and would otherwise end in the empty node_loc_code return
    // below. The ccin is NA here.
    if (keyword == "SWITCH_CHASSIS" || keyword == "SWITCH_PLANAR") {
      if (known(b.backplane_fru_num)) part = b.backplane_fru_num;
      if (known(b.backplane_sn)) serial = b.backplane_sn;
      const std::string vpd = part + "," + serial + "," + ccin;
      TOPO_TRACE(in_nm_appl_name, "keyword=%s , returning chassis vpd_info=%s.", keyword.c_str(),
                 vpd.c_str());
      return vpd;
    }
    // A service port directly on the planar, such as X-P1-T2, is looked up under its full code.
    // The comparison of the two find results rejects X-P1-C1-T2, where a card lies between, and
    // keeps the card code X-P1-C1.
    if (keyword == "SVC_NETWORK" && smallSwitch(b.box_model) && p != std::string::npos &&
        endsWithPortOfOneOrTwo(physLocCode) &&
        physLocCode.find('-', p + 1) == physLocCode.find("-T")) {
      node_loc_code = physLocCode;
      TOPO_TRACE(in_nm_appl_name, "keyword=%s , box_model=%s , physLocCode=%s.", keyword.c_str(),
                 b.box_model.c_str(), physLocCode.c_str());
    }
    if (node_loc_code.empty()) {
      TOPO_TRACE(in_nm_appl_name, "no node_loc_code found in physLocCode=%s. Return",
                 physLocCode.c_str());
      return "NA,NA,NA";
    }
    auto fru = b.box_frus.find(node_loc_code);
    if (fru == b.box_frus.end()) {
      TOPO_TRACE(in_nm_appl_name, "node_loc_code=%s not found in topoDB", node_loc_code.c_str());
      return "NA,NA,NA";
    }
    if (known(fru->second.fru_num)) part = fru->second.fru_num;
    if (known(fru->second.fru_sn)) serial = fru->second.fru_sn;
    // Zero means no ccin is recorded. Other values are written as at least four lower-case hex
    // digits, so 0x2b becomes 002b.
    if (fru->second.ccin != 0) {
      char buf[16];
      snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(fru->second.ccin));
      ccin = buf;
    }
    TOPO_TRACE(in_nm_appl_name,
               "node_loc_code=%s found -> part_number=%s, serial_number=%s, ccin=%s",
               node_loc_code.c_str(), part.c_str(), serial.c_str(), ccin.c_str());
    if (b.box_type == "CEC" || (b.box_type == "SW" && isSwitchModel(b.box_model)))
      return part + "," + serial + "," + ccin;
  }
  // Reached for an unknown box, where ccin is still NA, and for a box whose type or model is not
  // covered above. In the latter case the part and serial numbers are withheld but the ccin found
  // is still returned.
  return "NA,NA," + ccin;
}

// The working state of one callout list: the event's code E and its box
// model M, the working code W carried from one keyword to the next, the
// list so far with the codes it holds, and the parts of E the rules test.
struct Quorltopod::FruListWork {
  explicit FruListWork(const std::string& e) : E(e), W(e) {}
  // A reference to the caller's string, which must outlive this object. W is a separate copy, so
  // the rules can change it while E stays the event's code.
  const std::string& E;
  std::string M;
  std::string W;
  std::string list;
  std::string keyword;
  // Codes in the order fruListAdd added them. Only fruListBoxNeighbours consults it, so the other
  // rules can list the same code twice.
  std::vector<std::string> added;
  bool hasCard = false;
  // The text of E before its card part, or all of E when there is no card.
  std::string planarCode;
  bool endsWithPlanar = false;
  // The base code of the controller, power and service-network rules; 0
  // none, 1 from a card, 2 from a fan part, 3 from a power part, 4 the planar.
  int base_kind = 0;
  // Meaningful only when base_kind is not 0; with 0 it is empty and the rules supply their own
  // "-P1".
  std::string base;
};

// Handles the keywords strictly from left to right, because W carries over. For X-P1-C11-T3,
// "SWITCH_CARD SWITCH_CABLE" gives the cable group the code X-P1-C11, while SWITCH_CABLE alone
// gives it X-P1-C11-T3. Reordering an event's keywords can therefore change its list.
std::string Quorltopod::buildFruList(const std::string& physLocCode,
                                     const std::string& refCodeExt_str) {
  TOPO_TRACE(in_nm_appl_name, "Entering with physLocCode=%s - refCodeExt_str=%s.",
             physLocCode.c_str(), refCodeExt_str.c_str());
  FruListWork w(physLocCode);
  w.M = getBoxModel(w.E);
  std::string keys = refCodeExt_str;
  // Strips one surrounding pair of quotes, which would otherwise stick to the first and last
  // keyword and keep them from matching. The size test leaves a lone quote character untouched.
  if (keys.size() >= 2 && keys.front() == '"' && keys.back() == '"')
    keys = keys.substr(1, keys.size() - 2);
  TOPO_TRACE(in_nm_appl_name, "physLocCode=%s - refCodeExt_str=%s.", w.E.c_str(), keys.c_str());
  // Has to come before the loop: the keyword rules read hasCard, planarCode, endsWithPlanar and
  // base without checking that they were set.
  fruListBaseCode(w);

  StringTokenizer tok(keys, ' ');
  for (;;) {
    w.keyword = tok.getToken();
    TOPO_TRACE(in_nm_appl_name, "processing dev keyword=%s.", w.keyword.c_str());
    // An empty token ends the list. Unknown keywords do not stop the loop; they fall through to
    // fruListOwnCode, match nothing there and add no group.
    if (w.keyword.empty()) break;
    const std::string& k = w.keyword;
    if (k == "SWITCH_CONTROLLER" || k == "SWITCH_POWERS" || k == "SVC_NETWORK")
      fruListByModelOrBase(w);
    else if (k == "OTHER_CHASSIS" || k == "OTHER_PLANAR" || k == "OTHER_CARD")
      fruListOtherEnd(w);
    else if (k == "OTHER_PORT" || k == "OTHER_SIDE")
      fruListPortNeighbour(w);
    else if (k == "CEC_NEIGHBORS" || k == "ADAPTER_NEIGHBORS")
      fruListBoxNeighbours(w);
    else
      fruListOwnCode(w);
  }
  return w.list;
}

void Quorltopod::fruListAdd(FruListWork& w, const std::string& f) {
  if (f.empty()) {
    TOPO_TRACE_AS("buildFruList", in_nm_appl_name, "keyword = %s: no location code, no FRU added",
                  w.keyword.c_str());
    return;
  }
  // The keyword goes into both look-ups, so one location code can produce different IDs and VPD
  // under different keywords. A group has the form (ID,location code,part,serial,ccin).
  const std::string id = buildFruLocationID(f, w.keyword);
  const std::string vpd = getVpdInfo(f, w.keyword);
  if (!w.list.empty()) w.list += ",";
  w.list += "(" + id + "," + f + "," + vpd + ")";
  // Recorded for each keyword, so that a later neighbour list also skips codes that came from
  // other rules.
  w.added.push_back(f);
}

// The argument which only numbers the code in the trace when a rule adds two FRUs; it has no
// effect on the list.
void Quorltopod::fruListAddTraced(FruListWork& w, const std::string& f, const char* which) {
  TOPO_TRACE_AS("buildFruList", in_nm_appl_name,
                "Model=%s , keyword = %s, process for tmp_physLocCode%s=%s .", w.M.c_str(),
                w.keyword.c_str(), which, f.c_str());
  fruListAdd(w, f);
}

void Quorltopod::fruListBaseCode(FruListWork& w) {
  const std::string& E = w.E;
  std::string::size_type pos;
  const std::string::size_type card = findCardPos(E);
  w.hasCard = card != std::string::npos;
  w.planarCode = w.hasCard ? E.substr(0, card) : E;
  std::string::size_type pp;
  // True when E ends one or two characters after "-P", so X-P1 and X-P12 pass and X-P1-C3 does
  // not.
  w.endsWithPlanar = has(E, "-P", pp) && (pp + 3 == E.size() || pp + 4 == E.size());
  // The first match wins, so a card takes precedence over an -A or -E part behind it. An event on
  // X-P1-A2 gets base X-P1 and kind 2; one on X alone gets kind 0 and an empty base.
  if (w.hasCard) {
    w.base = w.planarCode, w.base_kind = 1;
  } else if (has(E, "-A", pos)) {
    w.base = E.substr(0, pos), w.base_kind = 2;
  } else if (has(E, "-E", pos)) {
    w.base = E.substr(0, pos), w.base_kind = 3;
  } else if (w.endsWithPlanar) {
    w.base = E, w.base_kind = 4;
  }
}

// Rules that need nothing but E and W. Some set W from E and so start afresh, while others add W
// just as an earlier keyword left it.
void Quorltopod::fruListOwnCode(FruListWork& w) {
  const std::string& E = w.E;
  const std::string& k = w.keyword;
  std::string& W = w.W;
  std::string::size_type pos;
  if (k == "SWITCH_CHASSIS") {
    TOPO_TRACE_AS("buildFruList", in_nm_appl_name,
                  "Model=%s , keyword = %s, process for tmp_physLocCode=%s .", w.M.c_str(),
                  k.c_str(), W.c_str());
    W = before(E, "-P");
    fruListAdd(w, W);
  } else if (k == "SWITCH_PLANAR") {
    if (has(E, "-T", pos) || w.hasCard)
      W = w.planarCode;
    else if (has(E, "-A", pos) || has(E, "-E", pos))
      W = E.substr(0, pos);
    else
      W = E;
    fruListAddTraced(w, W, "");
  } else if (k == "SWITCH_CARD") {
    // Drops the port: X-P1-C11-T3 becomes X-P1-C11. A code without a port is used whole.
    W = before(E, "-T");
    fruListAddTraced(w, W, "");
  } else if (k == "SWITCH_PORT" || k == "CEC") {
    W = E;
    fruListAddTraced(w, W, "");
  } else if (k == "SWITCH_CABLE" || k == "SWITCH_POWER" || k == "SWITCH_FANS" ||
             k == "SWITCH_FAN" || k == "FRU_CARD" || k == "THIS_PORT" || k == "ADAPTER") {
    // W is not set here: it is E if no earlier keyword changed it, otherwise the code that keyword
    // left behind.
    fruListAddTraced(w, W, "");
  } else if (k == "SWITCH_BATTERY") {
    // From a port event the code is built from E, so X-P1-C1-T3 gives X-P1-C1-E1 whatever came
    // before. From a card event the suffix goes onto W, so the result depends on the earlier
    // keywords.
    if (has(E, "-T", pos))
      W = E.substr(0, pos) + "-E1";
    else if (w.hasCard)
      W = W + "-E1";
    fruListAddTraced(w, W, "");
  }
}

void Quorltopod::fruListByModelOrBase(FruListWork& w) {
  const std::string& E = w.E;
  const std::string& M = w.M;
  const std::string& k = w.keyword;
  const std::string& base = w.base;
  const int base_kind = w.base_kind;
  std::string& W = w.W;
  std::string::size_type pos;
  if (k == "SWITCH_CONTROLLER") {
    if (smallSwitch(M)) {
      if (has(E, "-T", pos))
        W = E.substr(0, pos);
      else if (w.hasCard)
        W = E;
      else if (has(E, "-A", pos) || has(E, "-E", pos))
        W = E.substr(0, pos) + "-C1";
      else if (w.endsWithPlanar)
        W = E + "-C1";
      else
        W = E + "-P1-C1";
      fruListAddTraced(w, W, "");
    } else if (bigSwitch(M)) {
      const std::string b = base_kind != 0 ? base : E + "-P1";
      // W is left without the "-P1" that b gets when base_kind is 0, because SWITCH_POWERS and
      // SVC_NETWORK append "-P1" to W themselves in that case.
      W = base_kind != 0 ? base : E;
      fruListAddTraced(w, b + "-C11", "1");
      fruListAddTraced(w, b + "-C12", "2");
    } else {
      // For other models no controller is added, but W still goes back to E for the keywords that
      // follow.
      W = E;
    }
  } else if (k == "SWITCH_POWERS") {
    if (base_kind != 0) {
      W = base;
      // The suffix follows the kind of part E names: an event on X-P1-A2 lists X-P1-A1 and
      // X-P1-A2, while one on a card, an -E part or the planar lists X-P1-E1 and X-P1-E2.
      const char* part = base_kind == 2 ? "-A" : "-E";
      fruListAddTraced(w, base + part + "1", "1");
      fruListAddTraced(w, base + part + "2", "2");
    } else {
      fruListAddTraced(w, W + "-P1-E1", "1");
      fruListAddTraced(w, W + "-P1-E2", "2");
    }
  } else if (k == "SVC_NETWORK") {
    if (smallSwitch(M)) {
      // A code such as X-P1-T2 relies on the special cases for SVC_NETWORK: cardAndPortTexts
      // encodes it as card 01, port 00, and getVpdInfo looks it up with its port.
      W = base_kind != 0 ? base + "-T2" : W + "-P1-T2";
      fruListAddTraced(w, W, "");
    } else if (bigSwitch(M)) {
      const std::string b = base_kind != 0 ? base : W + "-P1";
      if (base_kind != 0) W = base;
      // These ports sit on cards, so the normal paths apply: X-P1-C15-T1 is encoded as card 0F,
      // port 01, and its VPD is looked up under X-P1-C15.
      fruListAddTraced(w, b + "-C15-T1", "1");
      fruListAddTraced(w, b + "-C16-T1", "2");
    }
  }
}

void Quorltopod::fruListOtherEnd(FruListWork& w) {
  const std::string& k = w.keyword;
  std::string::size_type pos;
  const std::string n = getNbrLocCode(w.E);
  const std::string::size_type ncard = findCardPos(n);
  // The neighbour's code must have both a port and a card to be cut up; otherwise nothing is added
  // and W keeps its value. From Y-P1-C5-T2 the three keywords take Y, Y-P1 and Y-P1-C5, given a
  // card position at -C5.
  if (has(n, "-T", pos) && ncard != std::string::npos) {
    if (k == "OTHER_CHASSIS")
      w.W = before(n, "-P");
    else if (k == "OTHER_PLANAR")
      w.W = n.substr(0, ncard);
    else
      w.W = n.substr(0, pos);
    fruListAddTraced(w, w.W, "");
  }
}

void Quorltopod::fruListPortNeighbour(FruListWork& w) {
  const std::string& E = w.E;
  std::string::size_type pos;
  // Only a port event has a port neighbour; for other events W is left as it was.
  if (!has(E, "-T", pos)) return;
  std::string::size_type pp2;
  // A CEC is stored under its MTMS, not under the text before "-P": its box
  // is found as every other look-up of a port finds it.
  const std::string box_code = has(E, "-P", pp2) ? parseBoxLocCode(E) : std::string();
  TOPO_TRACE_AS("buildFruList", in_nm_appl_name,
                "trying to find box_location=%s node_loc_code=%s for this port %s.",
                box_code.c_str(), E.substr(0, pos).c_str(), E.c_str());
  std::string candidate;
  auto box = topo_devices.find(box_code);
  if (box != topo_devices.end()) {
    for (const auto& n : box->second.box_nodes) {
      for (const auto& pt : n.second.ports) {
        const PortTopo& port = pt.second;
        if (port.port_location_code != E) continue;
        // Falls back to the previous neighbour when no current one is recorded, so a port that has
        // lost its neighbour can still call out the far end.
        candidate =
            !port.nbr_location_code.empty() ? port.nbr_location_code : port.prev_nbr_location_code;
        if (!candidate.empty()) break;
      }
    }
  }
  // Assigned even when no neighbour was found. W is then empty, and a following keyword that adds
  // W as it stands, such as FRU_CARD, adds no group.
  w.W = candidate;
  if (!w.W.empty()) {
    TOPO_TRACE_AS("buildFruList", in_nm_appl_name,
                  "Model=%s , keyword = %s, found neighbor nbr_physLocCode=%s .", w.M.c_str(),
                  w.keyword.c_str(), w.W.c_str());
    fruListAdd(w, w.W);
  } else {
    TOPO_TRACE_AS("buildFruList", in_nm_appl_name, "local loccode=%s, neighbor port not found.",
                  E.c_str());
  }
}

// Adds the far end of each port in scope: for CEC_NEIGHBORS the ports of all nodes in the box, for
// ADAPTER_NEIGHBORS those of the event's own adapter. W is neither read nor changed.
void Quorltopod::fruListBoxNeighbours(FruListWork& w) {
  const std::string& E = w.E;
  const bool cec = w.keyword == "CEC_NEIGHBORS";
  std::string::size_type pp2, tp;
  const bool hasP = has(E, "-P", pp2);
  // Found as the port-neighbour search finds it (a CEC under its MTMS).
  const std::string box_code = hasP ? parseBoxLocCode(E) : (cec ? E : std::string());
  // The port is cut off so that the result can equal a node's location_code: X-P1-C5-T2 gives
  // X-P1-C5. Only ADAPTER_NEIGHBORS uses it.
  const std::string adapter = has(E, "-T", tp) ? E.substr(0, tp) : (hasP ? E : "");
  auto box = topo_devices.find(box_code);
  if (box == topo_devices.end()) return;
  for (const auto& n : box->second.box_nodes) {
    if (!cec && (n.second.location_code != adapter || n.second.node_type != PHCA)) continue;
    for (const auto& pt : n.second.ports) {
      const PortTopo& port = pt.second;
      const std::string candidate =
          !port.nbr_location_code.empty() ? port.nbr_location_code : port.prev_nbr_location_code;
      if (candidate.empty()) {
        TOPO_TRACE_AS("buildFruList", in_nm_appl_name, "local loccode=%s, neighbor port not found.",
                      E.c_str());
        continue;
      }
      // Skips a far end already listed, whether by another port in this loop or by an earlier
      // keyword such as OTHER_PORT.
      if (std::find(w.added.begin(), w.added.end(), candidate) != w.added.end()) {
        TOPO_TRACE_AS("buildFruList", in_nm_appl_name,
                      "neighbor nbr_physLocCode=%s  is already in fruList=%s. Ignore",
                      candidate.c_str(), w.list.c_str());
        continue;
      }
      fruListAdd(w, candidate);
    }
  }
}
