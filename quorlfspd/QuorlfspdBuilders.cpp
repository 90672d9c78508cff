// Quorlfspd payload builders: turn one service-processor or hypervisor reply
// into the text that the reply chain appends to its request's payload (CEC
// name and state, the service processor's and the hypervisor's HCA lists,
// VPD, HCA topology, LPAR names), and send the follow-up requests the reply
// calls for. Run on the hardware-server thread only; every walk over a reply
// stays inside its payload. See Quorlfspd.h.
#include <cstring>
#include <map>
#include <vector>

#include "NmMsgEnums.h"
#include "NmTrace.h"
#include "OutsideText.h"
#include "PayloadText.h"
#include "Quorlfspd.h"
#include "QuorlfspdTrace.h"
#include "StringTokenizer.h"

namespace {

// Both explore sub-commands are treated alike by the builders below. The answer decides whether
// they collect handles for VPD, write the interface type and store location codes in the device
// map.
bool isExplore(const NmMsg& m) {
  return m.getSubCommand() == EXPLORE || m.getSubCommand() == EXPLORE_SW;
}

// The CEC a request concerns: a device event names it as its source.
int cecOf(const NmMsg& m) {
  return m.getCommand() == DEV_ASYNC ? m.getSourceId() : m.getDestination();
}

// Only the space character counts as a blank here; control characters have to be replaced
// beforehand. For "  ab c " the first non-blank is at 2 and the last at 5, so substr(2, 4) gives
// "ab c" with its inner blank kept. A string of nothing but blanks gives an empty one.
std::string trimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// An outside value as it goes into a payload unquoted, where its reader
// takes one word: control characters (NUL padding too) blanked, blanks
// trimmed, inner blanks made '_'.
std::string cleanValue(const std::string& raw) {
  return quorl::oneWordText(raw);
}

// Skips leading blanks and stops at the next one: "ab cd" gives "ab", and a string without a
// further blank is returned to its end. getLparName uses it because the LPAR name goes into the
// payload without quotes, where a second word would be read as a key.
std::string firstWord(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  size_t e = s.find(' ', b);
  return s.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// Values 0 to 6 pass through as they are, while 7 and above become the reserved state, so a byte
// from the reply cannot put an unknown number into the payload.
int32_t clampPhys(uint8_t v) {
  return v <= 6 ? int32_t{v} : int32_t{RESERVED_PHYSICAL_STATE};
}
// The same bound for the logical port state, whose range is one shorter: 5 passes, 6 becomes the
// reserved state.
int32_t clampPort(uint8_t v) {
  return v <= 5 ? int32_t{v} : int32_t{RESERVED_PORT_STATE};
}

// Records that the chain follows `token` of `op` for `where`; false when it
// did so before, and the chain must not follow it again.
bool followToken(Quorlfspd::ChainState& cs, uint16_t op, uint32_t where, uint16_t token) {
  // The operation fills the upper 16 bits and the token the lower ones, so operation 0x0102 with
  // token 0x0003 is stored as 0x01020003. HCA list tokens and topology tokens therefore cannot be
  // mistaken for each other, and `where` keeps the tokens of different HCAs apart. The insert
  // reports false for a pair already in the set.
  return cs.followed_tokens.insert({where, (uint32_t{op} << 16) | token}).second;
}

}  // namespace

// The topology walks use this text both as the NODEGUID value and as the key of the visited
// records, so a change of its form affects the port index lookup as well as the payload.
std::string Quorlfspd::convertLongLongGUIDToString(unsigned long long guid) {
  return PayloadText::guidText(guid);
}

// ---- CEC name and state ----------------------------------------------------

std::string Quorlfspd::getCecName(HwsMsg& hws_response, NmMsg& nm_command) {
  // The chain state is taken by reference because its flags outlast this reply: what is marked
  // here is seen by the builders that handle later replies of the same chain.
  ChainState& cs = chainState();
  const std::string raw = hws_response.getCecName(nm_trace, hws_appl_name);
  FSPD_TRACE(hws_appl_name, "CEC Name = \"%s\".", raw.c_str());
  // The name goes between double quotes with its inner blanks; the reader
  // takes the quoted text as one value. Blanks at its ends would leave a
  // quote standing alone as a word.
  const std::string name = trimBlanks(quorl::quotableText(raw));
  PayloadText t;
  // An empty name leaves BOXNAME out altogether instead of writing an empty pair of quotes; the
  // box type is given in both cases.
  if (name.empty()) {
    t.tok(" BOXTYPE CEC ");
  } else {
    t.tok(" BOXNAME ").text("\"" + name + "\"").tok(" BOXTYPE CEC ");
  }
  // One chain carries one EVENTTYPE from these builders. Whichever of them reaches its test first
  // sets the flag, and the others then leave the word out, so the order of the replies decides
  // which type is written.
  if (nm_command.getSubCommand() == ASYNC && !cs.eventtype) {
    t.tok(" EVENTTYPE ").i32(CEC_NAME_CHANGE);
    cs.eventtype = true;
  }
  return t.str();
}

// Maps the power and run state to one box state, stores it in the chain and then takes one of
// three ways: an explore of a functional CEC goes on with the HCA list, a device event gets its
// event id, and another request on a CEC that is not functional ends with EXPSTATE COMPLETE.
// `done` is only ever cleared here, so the caller has to set it beforehand.
std::string Quorlfspd::getCecState(HwsMsg& hws_response, NmMsg& nm_command, bool& done,
                                   short fsp_ret_status) {
  ChainState& cs = chainState();
  const int8_t power = hws_response.getCecPowerState(nm_trace, hws_appl_name);
  const int8_t run = hws_response.getCecRunState(nm_trace, hws_appl_name);
  PayloadText t;
  // A negative value in either state means there is nothing to map. The return comes before
  // cs.cec_state is assigned, so the chain keeps the state it had, and no BOXSTATE is written.
  if (power < 0 || run < 0) {
    if (!cs.expstate) {
      t.tok(" EXPSTATE ").i32(PARTIAL);
      cs.expstate = true;
      FSPD_TRACE(hws_appl_name, "Explore State = PARTIAL.");
    }
    return t.str();
  }
  FSPD_TRACE(hws_appl_name, "CEC power state = %#04x, run state = %#04x",
             static_cast<unsigned>(power), static_cast<unsigned>(run));
  // Stays in force for combinations that no branch names, such as power 3, or power 1 with run
  // state 2 or 11. The run state matters for power 1 alone; with power 0 or 2 it is ignored.
  int32_t state = BOX_POWER_UNKNOWN;
  if (power == 0) {
    state = BOX_POWER_OFF;
    FSPD_TRACE(hws_appl_name, "CEC STATE = Power off.\n");
  } else if (power == 2) {
    state = BOX_POWER_TRANSITION;
    FSPD_TRACE(hws_appl_name, "CEC STATE = Power Transition.\n");
  } else if (power == 1 && run == 0) {
    state = BOX_POWER_STANDBY;
    FSPD_TRACE(hws_appl_name, "CEC STATE = Standby.\n");
  } else if (power == 1 && (run == 1 || (run >= 5 && run <= 8))) {
    state = BOX_POWER_IPL_TRANSITION;
    FSPD_TRACE(hws_appl_name, "CEC STATE = Transition to IPL.\n");
  } else if (power == 1 && run == 0x0F) {
    state = BOX_POWER_FUNCTIONAL;
    FSPD_TRACE(hws_appl_name, "CEC STATE = Valmor Functional.\n");
  } else if (power == 1 && (run == 4 || run == 9)) {
    state = BOX_POWER_DUMP;
    FSPD_TRACE(hws_appl_name, "CEC STATE = Transition to Dump.");
  } else if (power == 1 && (run == 3 || run == 10)) {
    state = BOX_POWER_TERMINATION;
    FSPD_TRACE(hws_appl_name, "CEC STATE = Transition to Termination.");
  }
  // getFspHcaInfo reads this later in the chain to decide whether the explore is complete, so it
  // has to be stored before the HCA list is asked for.
  cs.cec_state = state;
  // With a functional CEC the explore is not finished by this reply. Clearing `done` keeps the
  // chain open for the HCA list, and no EXPSTATE is written here, because the last topology packet
  // is the one to report COMPLETE.
  if (state == BOX_POWER_FUNCTIONAL && isExplore(nm_command)) {
    processGetCecHcaInfo(nm_command, static_cast<unsigned>(nm_command.getDestination()),
                         hws_response.getVport());
    done = false;
  }
  t.tok(" BOXSTATE ").i32(state);
  if (nm_command.getSubCommand() == ASYNC) {
    if (!cs.eventtype) {
      t.tok(" EVENTTYPE ").i32(CEC_STATE_CHANGE);
      cs.eventtype = true;
    }
    // The id starts at 0 and EVENTID is written whether or not getEventID finds a match, so a
    // device event has the word in its payload in both cases. A status of -1 in the signed short
    // is looked up as 65535.
    unsigned int id = 0;
    // The status is the service processor's 16-bit field, compared as such.
    const int status = static_cast<uint16_t>(fsp_ret_status);
    if (getEventID(status, static_cast<unsigned char>(power), static_cast<unsigned char>(run),
                   id) == -1) {
      FSPD_TRACE(hws_appl_name, "Unable to determine Event ID!");
    }
    FSPD_TRACE(hws_appl_name, "Event ID = %#010x.", id);
    t.tok(" EVENTID ").u32(id);
    return t.str();
  }
  // A CEC that is not functional gets no HCA request above, so no later reply would close the
  // explore; it is closed here. The flag keeps an EXPSTATE written earlier in the chain from being
  // followed by a second one.
  if (state != BOX_POWER_FUNCTIONAL && !cs.expstate) {
    t.tok(" EXPSTATE ").i32(COMPLETE);
    cs.expstate = true;
    FSPD_TRACE(hws_appl_name, "Explore State = COMPLETE.");
  }
  return t.str();
}

// ---- The service processor's HCA list --------------------------------------

// What the steps of one service-processor HCA list share.
struct Quorlfspd::FspHcaWalk {
  // The walk refers to the reply and to the chain state without copying them, so it must not
  // outlive the getFspHcaInfo call that creates it.
  FspHcaWalk(HwsMsg& r, ChainState& c, bool e, int d) : reply(r), cs(c), explore(e), dev_id(d) {}
  HwsMsg& reply;
  ChainState& cs;
  const bool explore;
  const int dev_id;
  PayloadText t;
  std::vector<uint32_t> handles;  // the HCAs whose VPD an explore asks for
  // Set by the first record that is both present and functional and not cleared again;
  // fspHcaFollowUps needs one such HCA to turn to the hypervisor.
  bool any_functional = false;
  bool garbled = false;  // a record did not fit the reply
};

// Reads the HCA count, lets walkFspHcaRecords turn the records into text and fspHcaFollowUps send
// the requests they call for. The requests come after the walk because the walk fills the device
// map that the VPD answers are looked up in.
std::string Quorlfspd::getFspHcaInfo(HwsMsg& hws_response, NmMsg& nm_command, bool& done) {
  FspHcaWalk w(hws_response, chainState(), isExplore(nm_command), cecOf(nm_command));
  ChainState& cs = w.cs;
  const bool explore = w.explore;
  const uint32_t vport = hws_response.getVport();
  PayloadText& t = w.t;
  const int16_t n = hws_response.getNumCecHCAs(nm_trace, hws_appl_name);
  // A negative count means that the list could not be read, which is kept apart from a count of 0:
  // an explore reports PARTIAL here and IGNORE there.
  if (n < 0) {
    if (explore && !cs.expstate) {
      t.tok(" EXPSTATE ").i32(PARTIAL);
      cs.expstate = true;
      FSPD_TRACE(hws_appl_name, "Explore State = PARTIAL.");
    }
    return t.str();
  }
  FSPD_TRACE(hws_appl_name, "Number of CEC HCAs = %d.", n);
  if (n == 0) {
    if (explore && !cs.expstate) {
      t.tok(" EXPSTATE ").i32(IGNORE);
      cs.expstate = true;
      FSPD_TRACE(hws_appl_name, "Explore State = IGNORE.");
    }
    FSPD_TRACE(hws_appl_name, "No HCAs found!");
  } else {
    // NUMNODES is the count the reply announces, written before the walk. If a record does not
    // fit, fewer [NODE] blocks follow than the number says, and PARTIAL marks the gap.
    if (explore) t.tok(" NUMNODES ").i16(n);
    walkFspHcaRecords(w, n);
    fspHcaFollowUps(w, nm_command, vport, done);
  }
  // Reached after an empty list as well as after a walk. An IGNORE or PARTIAL written above has
  // already set the flag and stands. With a functional CEC nothing is written, since the explore
  // goes on to the topology.
  if (cs.cec_state != BOX_POWER_FUNCTIONAL && explore && !cs.expstate) {
    t.tok(" EXPSTATE ").i32(COMPLETE);
    cs.expstate = true;
    FSPD_TRACE(hws_appl_name, "Explore State = COMPLETE.");
  }
  return t.str();
}

// The records vary in length, and each one gives its own size, so the position of a record is
// known only after the one before it has been read and checked.
void Quorlfspd::walkFspHcaRecords(FspHcaWalk& w, int16_t n) {
  HwsMsg& hws_response = w.reply;
  // Offsets count from payload byte 24, which makes this byte 28. With records of 40 and 36 bytes
  // the walk stands at 4, then 44, then 80.
  uint32_t offset = 4;  // payload byte 28
  for (int i = 1; i <= n; ++i) {
    const uint16_t size = hws_response.getHcaRecordSize(offset);
    // A record shorter than its fixed fields, or one that reaches past
    // the payload, ends the walk: the rest of the list cannot be read.
    if (size < 16 || !hws_response.dataFits(offset, size)) {
      FSPD_TRACE_AS("getFspHcaInfo", hws_appl_name,
                    "%d. HCA record size = %d does not fit the reply. The list ends here.", i,
                    size);
      // The records read so far stay in the text and their VPD is still asked for, but the flag
      // stops the request to the hypervisor and leads to EXPSTATE PARTIAL.
      w.garbled = true;
      break;
    }
    FSPD_TRACE_AS("getFspHcaInfo", hws_appl_name, "offset = %d.", static_cast<int>(offset));
    FSPD_TRACE_AS("getFspHcaInfo", hws_appl_name,
                  "%d. HCA record size = %d, next record offset = %d.", i, size,
                  static_cast<int>(offset + size));
    const uint32_t handle = hws_response.getHcaHandle(offset + 4);
    FSPD_TRACE_AS("getFspHcaInfo", hws_appl_name, "\tHCA handle = %#010x.", handle);
    // The handle is kept before the status is looked at, so VPD is asked for guarded and absent
    // HCAs too. A device event collects none and therefore sends no VPD requests.
    if (w.explore) w.handles.push_back(handle);
    const uint32_t status = hws_response.getHcaStatus(offset + 8);
    FSPD_TRACE_AS("getFspHcaInfo", hws_appl_name, "\tHCA status = %#010x.", status);
    // The top bit says present, the next one functional, and functional counts only together with
    // present: 0xC0000000 gives FUNCTIONAL, 0x80000000 gives GUARDED, and 0x40000000 alone stays
    // NOT_PRESENT.
    const bool present = (status & 0x80000000u) != 0;
    const bool functional = (status & 0x40000000u) != 0;
    int32_t node_state = NOT_PRESENT;
    if (present && functional) {
      node_state = FUNCTIONAL;
      FSPD_TRACE_AS("getFspHcaInfo", hws_appl_name, "\tNode State = %d. (FUNCTIONAL)", node_state);
    } else if (present) {
      node_state = GUARDED;
      FSPD_TRACE_AS("getFspHcaInfo", hws_appl_name, "\tNode State = %d. (GUARDED)", node_state);
    } else {
      FSPD_TRACE_AS("getFspHcaInfo", hws_appl_name, "\tNode State = %d. (NOT PRESENT)", node_state);
    }
    if (present && functional) w.any_functional = true;
    const uint16_t ccin = hws_response.getHcaCCIN(offset + 12);
    // The text lies inside the record: cut it at the record's end.
    std::string loc;
    loc = hws_response.getHcaLocCode(offset + 14, nm_trace, hws_appl_name);
    // The size check above guarantees at least 16, so the subtraction cannot go below zero. A
    // 40-byte record leaves room for 24 characters; a longer text would run into the next record.
    if (loc.size() > static_cast<size_t>(size - 16)) loc.resize(size - 16);
    loc = cleanValue(loc);
    FSPD_TRACE_AS("getFspHcaInfo", hws_appl_name, "\tHCA CCIN = %#x.", static_cast<unsigned>(ccin));
    FSPD_TRACE_AS("getFspHcaInfo", hws_appl_name, "\tHCA location code = %s.", loc.c_str());
    w.t.tok(" [NODE] ").tok(" STATE ").i32(node_state).tok(" TYPE ").i32(PHCA);
    FSPD_TRACE_AS("getFspHcaInfo", hws_appl_name, "\tNode Type = %d (PHCA).", PHCA);
    // With no text the key is left out as well. The reader takes the next word as the value of a
    // key, so a bare LOCCODE would swallow the word after it.
    if (!loc.empty()) w.t.tok(" LOCCODE ").text(loc);
    w.t.tok(" [/NODE] ");
    if (w.explore) {
      {
        // The lock covers just the map update and is released before the next record. getVPDstring
        // later finds the location code by this handle, and the CCIN by that location code, so
        // both have to be stored before the VPD answers are handled.
        std::lock_guard<std::mutex> g(hws_devs_mutex);
        auto it = hws_devs.find(w.dev_id);
        if (it != hws_devs.end()) {
          it->second.addHcaCcin(loc, ccin);
          FSPD_TRACE_AS("getFspHcaInfo", hws_appl_name, "\tNumber of CCINs = %d.",
                        it->second.getNumCCINs());
          it->second.addFspHca(loc, static_cast<int>(handle));
          FSPD_TRACE_AS("getFspHcaInfo", hws_appl_name, "\tHandle %#010x maps to loc code \"%s\".",
                        handle, loc.c_str());
        }
      }
      // This FRU block gives the CCIN; the VPD answer adds another with the FRU, part and serial
      // numbers. Both use the same cleaned location code, which is what ties them together.
      w.t.tok(" [FRU] FRUCCIN ").u16(ccin);
      if (!loc.empty()) w.t.tok(" FRULOCCODE ").text(loc);
      w.t.tok(" [/FRU] ");
    }
    offset += size;
  }
}

// Sends the requests first and takes the map lock afterwards for the box location, so the lock is
// not held while a request goes out. `done` is cleared with every request sent, because its answer
// still belongs to this chain.
void Quorlfspd::fspHcaFollowUps(FspHcaWalk& w, NmMsg& nm_command, uint32_t vport, bool& done) {
  for (uint32_t h : w.handles) {
    processGetVpd(nm_command, static_cast<unsigned>(w.dev_id), vport, h);
    done = false;
  }
  // The hypervisor knows the adapters that work; it is asked as soon as
  // one of them does.
  if (w.any_functional && !w.garbled) {
    processGetValmorHcaInfo(nm_command, static_cast<unsigned>(w.dev_id), vport, 0);
    done = false;
  }
  {
    // The box is found by the reply's vport, not by the device id, and the first match ends the
    // search. Its cleaned MTMS serves as the box location; an empty one writes nothing.
    std::lock_guard<std::mutex> g(hws_devs_mutex);
    for (auto& kv : hws_devs) {
      if (static_cast<uint32_t>(kv.second.getVport()) != vport) continue;
      const std::string mtms = cleanValue(kv.second.getMtms());
      FSPD_TRACE_AS("getFspHcaInfo", hws_appl_name, "MTMS = %s.", mtms.c_str());
      if (!mtms.empty()) w.t.tok(" BOXLOCCODE ").text(mtms);
      break;
    }
  }
  // Setting the flag here also keeps getFspHcaInfo, which goes on after this call, from adding
  // COMPLETE to a list that broke off.
  if (w.garbled && !w.cs.expstate) {
    w.t.tok(" EXPSTATE ").i32(PARTIAL);
    w.cs.expstate = true;
    FSPD_TRACE_AS("getFspHcaInfo", hws_appl_name, "Explore State = PARTIAL.");
  }
}

// ---- VPD of one HCA ---------------------------------------------------------

std::string Quorlfspd::getVPDstring(HwsMsg hws_response, NmMsg& nm_command) {
  // Splits the VPD into keyword records, writes one FRU block from FN, PN and SN, and then uses
  // the HCA's CCIN or its SM record to find out whether the card's ports are reversed. Empty data
  // gives an empty text with no FRU block at all.
  const std::string data = hws_response.getCecVPD(nm_trace, hws_appl_name);
  if (data.empty()) return std::string();
  // The keyword records, walked one by one from `start`: two keyword
  // characters, a length byte and the value, so that the characters of a
  // keyword inside another record's value are never taken for one. The
  // first record of a keyword counts.
  auto walk = [&](size_t start) {
    // A record "FN" with length 7 takes 2 + 1 + 7 = 10 bytes, so the next keyword is read at byte
    // 10. A length of 0 is valid and moves on by 3 bytes, so the loop advances in any case. The
    // length goes through uint8_t, since a plain char above 127 could turn negative.
    std::map<std::string, std::string> found;
    size_t pos = start;
    while (pos + 3 <= data.size()) {
      const std::string kw = data.substr(pos, 2);
      const size_t len = static_cast<uint8_t>(data[pos + 2]);
      if (pos + 3 + len > data.size()) {
        FSPD_TRACE(hws_appl_name,
                   "VPD keyword record \"%s\" of %d bytes does not fit. The VPD ends here.",
                   quorl::blankControls(kw).c_str(), static_cast<int>(len));
        break;
      }
      if (found.count(kw) == 0) found[kw] = data.substr(pos + 3, len);
      pos += 3 + len;
    }
    return found;
  };
  // One of the three keywords is taken as proof that the walk started on a record boundary. A walk
  // from the wrong byte may still collect pairs, but they are thrown away when the second walk
  // replaces the map.
  auto hasFru = [](const std::map<std::string, std::string>& m) {
    return m.count("FN") != 0 || m.count("PN") != 0 || m.count("SN") != 0;
  };
  std::map<std::string, std::string> values = walk(0);
  if (!hasFru(values)) {
    // Data that does not open with a keyword record (a resource tag,
    // padding): the records are walked from the first FN, PN or SN whose
    // record fits the data.
    for (size_t at = 0; at + 3 <= data.size(); ++at) {
      // The search moves byte by byte, since the length of the leading data is not known. The fit
      // test drops letters that merely look like a keyword near the end. The walk from the
      // accepted byte finds at least that record; if no byte qualifies, the result of the first
      // walk stays.
      const std::string kw = data.substr(at, 2);
      if (kw != "FN" && kw != "PN" && kw != "SN") continue;
      if (at + 3 + static_cast<uint8_t>(data[at + 2]) > data.size()) continue;
      FSPD_TRACE(hws_appl_name, "VPD keyword records found from byte %d.", static_cast<int>(at));
      values = walk(at);
      break;
    }
  }
  // Reports whether the keyword exists, even if its cleaned value is empty, and leaves `out` alone
  // when it does not. That is why has_sn and sn.empty() can differ: the port check below asks for
  // the record, the payload for a value.
  auto value = [&](const char* kw, std::string& out) {
    auto it = values.find(kw);
    if (it == values.end()) return false;
    out = cleanValue(it->second);
    return true;
  };
  PayloadText t;
  std::string fn, pn, sn;
  const bool has_fn = value("FN", fn);
  const bool has_sn = value("SN", sn);
  value("PN", pn);
  if (has_fn) FSPD_TRACE(hws_appl_name, "FRU number = %s.", fn.c_str());
  if (!fn.empty()) {
    t.tok(" [FRU] FRUNUM ").text(fn);
  } else {
    t.tok(" [FRU] ");
  }
  if (!pn.empty()) {
    FSPD_TRACE(hws_appl_name, "Part number = %s.", pn.c_str());
    t.tok(" FRUPN ").text(pn);
  }
  if (!sn.empty()) {
    FSPD_TRACE(hws_appl_name, "Serial number = %s.", sn.c_str());
    t.tok(" FRUSN ").text(sn);
  }
  const int dev_id = cecOf(nm_command);
  const uint32_t vport = hws_response.getVport();
  // Held to the end of the method, because the device found here is used throughout and the loop
  // below changes other entries of the same map. No request is sent from here on.
  std::lock_guard<std::mutex> g(hws_devs_mutex);
  auto it = hws_devs.find(dev_id);
  if (it != hws_devs.end()) {
    // The handle comes from the reply's correlator. walkFspHcaRecords stored the location code
    // under it during the explore; without that entry the FRU block has no FRULOCCODE.
    const uint32_t handle = static_cast<uint32_t>(hws_response.getCorrelatorDRCindex());
    const std::string loc = it->second.mapFspHcaLocCode(static_cast<int>(handle));
    FSPD_TRACE(hws_appl_name, "Handle %#010x maps to loc code \"%s\".", handle, loc.c_str());
    FSPD_TRACE(hws_appl_name, "FRU location code = %s.", loc.c_str());
    if (!loc.empty()) t.tok(" FRULOCCODE ").text(loc);
    FSPD_TRACE(hws_appl_name, "CCIN = %#06x.", static_cast<unsigned>(it->second.mapHcaCcin(loc)));
    bool swapped = false;
    // This CCIN settles the matter by itself; the SM record is read for the other cards.
    if (it->second.isCCIN5a17(loc)) {
      swapped = true;
    } else {
      std::string sm;
      if (has_sn && values.count("MF") != 0 && value("SM", sm)) {
        // Looks at the one digit after the first 'T': a text with "T2" gives 2 and means reversed
        // ports, "T1" gives 1 and does not, and "T12" is read as 1 as well. Without a digit there,
        // `first` stays 0 and the ports count as normal.
        size_t at = sm.find('T');
        int first = 0;
        if (at != std::string::npos && at + 1 < sm.size() && sm[at + 1] >= '0' &&
            sm[at + 1] <= '9') {
          first = sm[at + 1] - '0';
        }
        FSPD_TRACE(hws_appl_name, "First port found = T%d, ID = 1.", first);
        swapped = first == 2;
      } else {
        FSPD_TRACE(hws_appl_name, "***** Port info not found. *****");
      }
    }
    if (swapped) {
      FSPD_TRACE(hws_appl_name, "***** Location Code ports are reversed. *****");
      // The flag belongs to the device, not to a single HCA, and goes to all devices on this
      // vport. The topology walks read it when they number the ports, so it affects replies
      // handled after this one.
      for (auto& kv : hws_devs) {
        if (static_cast<uint32_t>(kv.second.getVport()) == vport) kv.second.setSwappedPorts(true);
      }
    }
  }
  t.tok(" [/FRU] ");
  return t.str();
}

// ---- The hypervisor's HCA list ----------------------------------------------

unsigned int Quorlfspd::parseAsyncDrcIndex(std::string payload) {
  // The payload mixes words with raw binary values. An empty token ends the search, and 0 is
  // returned when the key is missing, which the caller also uses for requests that are not device
  // events.
  StringTokenizer tok(payload, ' ');
  for (std::string w = tok.getToken(); !w.empty(); w = tok.getToken()) {
    // The value is four raw bytes, and a byte of 0x20 among them would look like a blank to the
    // tokenizer. Taking it by length keeps the words that follow in step.
    if (w == "EVENTTYPE") {
      tok.getTokenByLen(4);
      continue;
    }
    if (w != "ASYNC_DRC_INDEX") continue;
    std::string raw = tok.getTokenByLen(4);
    // Fewer than four bytes means that the payload ends inside the value, and the copy below would
    // read past the string. memcpy is used because the text need not be aligned for a 32-bit read.
    if (raw.size() != 4) return 0;
    uint32_t v = 0;
    std::memcpy(&v, raw.data(), 4);
    FSPD_TRACE(hws_appl_name, "The Async DRC Index is %d.", static_cast<int>(v));
    return v;
  }
  return 0;
}

// What the steps of one hypervisor HCA list share.
struct Quorlfspd::ValmorHcaWalk {
  // Like the service processor's walk, it refers to the reply and the chain state, so it lives no
  // longer than the getValmorHcaInfo call.
  ValmorHcaWalk(HwsMsg& r, ChainState& c, bool x, bool e, int d)
      : reply(r), cs(c), explore(x), event(e), dev_id(d) {}
  HwsMsg& reply;
  ChainState& cs;
  const bool explore;
  const bool event;  // a device event: the records carry event ids
  const int dev_id;
  int16_t total = 0;           // the hypervisor's HCA count
  unsigned int async_drc = 0;  // the HCA a device event names
  PayloadText t;
  std::vector<uint32_t> drcs;  // the HCAs whose topology is asked for
  bool garbled = false;        // a record did not fit the reply
};

std::string Quorlfspd::getValmorHcaInfo(HwsMsg& hws_response, NmMsg& nm_command, bool& done) {
  // Handles one packet of the hypervisor's list: the counts and the token first, then one node per
  // record, then the follow-up requests. A long list reaches this method once per packet, with the
  // chain state carrying over what has been written and which tokens were followed.
  ValmorHcaWalk w(hws_response, chainState(), isExplore(nm_command),
                  nm_command.getSubCommand() == ASYNC, cecOf(nm_command));
  const uint32_t vport = hws_response.getVport();
  w.total = hws_response.getNumValmorHCAs(nm_trace, hws_appl_name);
  if (w.total < 0) return std::string();
  FSPD_TRACE(hws_appl_name, "Number of VALMOR HCAs = %d.", w.total);
  {
    std::lock_guard<std::mutex> g(hws_devs_mutex);
    auto it = hws_devs.find(w.dev_id);
    if (it != hws_devs.end()) it->second.setNumHCAs(static_cast<unsigned>(w.total));
  }
  // The total counts all HCAs, while this one bounds the loop for the packet at hand. With 10 HCAs
  // and 4 in the packet, four records are read and a token other than 0 asks for more.
  const uint16_t in_packet = hws_response.getNumValmorHCAsInPacket();
  const uint16_t token = hws_response.getValmorNextOffsetToken();
  FSPD_TRACE(hws_appl_name, "Number of VALMOR HCAs in packet = %d.", in_packet);
  FSPD_TRACE(hws_appl_name, "Next offset token = %#06x.", static_cast<unsigned>(token));
  w.async_drc = w.event ? parseAsyncDrcIndex(nm_command.getPayload()) : 0;
  // A record has 16 fixed bytes followed by its location code, whose size it states at byte 12.
  // With 20 characters of text the next record starts at 8 + 16 + 20 = 44.
  uint32_t offset = 8;  // payload byte 32
  for (int i = 1; i <= in_packet; ++i) {
    const uint16_t loc_size = hws_response.getValmorHcaLocCodeSize(offset + 12);
    if (!hws_response.dataFits(offset, 16) || !hws_response.dataFits(offset, 16u + loc_size)) {
      FSPD_TRACE(hws_appl_name, "%d. VALMOR HCA record does not fit the reply. The list ends here.",
                 i);
      w.garbled = true;
      break;
    }
    valmorHcaNode(w, i, offset, loc_size);
    offset += 16u + loc_size;
  }
  valmorHcaFollowUps(w, nm_command, vport, token, done);
  return w.t.str();
}

void Quorlfspd::valmorHcaNode(ValmorHcaWalk& w, int i, uint32_t offset, uint16_t loc_size) {
  HwsMsg& hws_response = w.reply;
  PayloadText node;
  node.tok(" [NODE] ");
  // The total is the same for the whole list, so it goes into the first node of the chain and is
  // left out of later nodes and later packets.
  if (!w.cs.numlhcas) {
    node.tok(" NUMLHCAS ").i16(w.total);
    w.cs.numlhcas = true;
  }
  node.tok(" TYPE ").i32(PHCA);
  FSPD_TRACE_AS("getValmorHcaInfo", hws_appl_name, "%d. Node Type = %d (PHCA).", i, PHCA);
  const uint8_t iface = hws_response.getValmorHcaInterface(offset);
  if (w.explore) {
    const bool fiber = iface == 2;
    if (fiber) {
      FSPD_TRACE_AS("getValmorHcaInfo", hws_appl_name,
                    "%d. HCA interface type = %#04x (FIBER). offset = %d.", i, iface,
                    static_cast<int>(offset));
    } else {
      FSPD_TRACE_AS("getValmorHcaInfo", hws_appl_name,
                    "%d. HCA interface type = %#04x (CABLE). offset = %d.", i, iface,
                    static_cast<int>(offset));
    }
    node.tok(" IFTYPE ").i32(fiber ? FIBER : CABLE);
  }
  const uint8_t c1 = hws_response.getValmorHcaConnState(offset + 1);
  const uint8_t c2 = hws_response.getValmorHcaConnState(offset + 2);
  // States 1 to 5 pass unchanged; 0 and 6 upwards become UNDETERMINED_CONNECTION. The event ids
  // below are looked up with the raw byte, not with this value.
  auto conn = [](uint8_t c) { return (c >= 1 && c <= 5) ? int32_t{c} : UNDETERMINED_CONNECTION; };
  FSPD_TRACE_AS("getValmorHcaInfo", hws_appl_name, "\tPort 1 connection state = %#04x (%d).", c1,
                conn(c1));
  FSPD_TRACE_AS("getValmorHcaInfo", hws_appl_name, "\tPort 2 connection state = %#04x (%d).", c2,
                conn(c2));
  node.tok(" P1CONNSTATE ").i32(conn(c1)).tok(" P2CONNSTATE ").i32(conn(c2));
  const uint8_t alloc = hws_response.getValmorHcaTrellAllocation(offset + 3);
  const uint8_t hstate = hws_response.getValmorHcaState(offset + 4);
  FSPD_TRACE_AS("getValmorHcaInfo", hws_appl_name,
                alloc == 0 ? "\tTRELL Allocation = %#04x (NOT ALLOWED)."
                           : "\tTRELL Allocation = %#04x (ALLOWED).",
                alloc);
  FSPD_TRACE_AS(
      "getValmorHcaInfo", hws_appl_name,
      hstate == 0 ? "\tHCA state = %#04x (NOT FUNCTIONAL)." : "\tHCA state = %#04x (FUNCTIONAL).",
      hstate);
  // The ids are gathered apart from the node because the DRC index that decides about them is read
  // further down.
  PayloadText ids;
  if (w.event) {
    unsigned int id1 = 0, id2 = 0;
    if (getEventID(hstate, c1, id1) == -1) {
      FSPD_TRACE_AS("getValmorHcaInfo", hws_appl_name,
                    "Error Logging exception caught = %d. Unable to determine Event ID!", -1);
    }
    FSPD_TRACE_AS("getValmorHcaInfo", hws_appl_name, "\tPort 1. Event ID = %#010x.", id1);
    if (getEventID(hstate, c2, id2) == -1) {
      FSPD_TRACE_AS("getValmorHcaInfo", hws_appl_name,
                    "Error Logging exception caught = %d. Unable to determine Event ID!", -1);
    }
    FSPD_TRACE_AS("getValmorHcaInfo", hws_appl_name, "\tPort 2. Event ID = %#010x.", id2);
    ids.tok(" P1EVENTID ").u32(id1).tok(" P2EVENTID ").u32(id2);
  }
  const uint32_t drc = hws_response.getValmorHcaDrcIndex(offset + 8);
  FSPD_TRACE_AS("getValmorHcaInfo", hws_appl_name, "\tHCA DRC index = %#010x.", drc);
  if (w.event) {
    FSPD_TRACE_AS("getValmorHcaInfo", hws_appl_name, "\tasync DRC index %#010x, DRC index %#010x.",
                  w.async_drc, drc);
    // Ids are worked out and traced for all HCAs of a device event, but they go into the payload
    // just for the HCA that the notice named.
    if (w.async_drc == drc) node.append(ids);
  }
  std::string loc = hws_response.getValmorHcaLocCode(offset + 16, nm_trace, hws_appl_name);
  // Cut to the size the record states, so that the bytes of the next record cannot end up in the
  // location code.
  if (loc.size() > loc_size) loc.resize(loc_size);
  loc = cleanValue(loc);
  FSPD_TRACE_AS("getValmorHcaInfo", hws_appl_name, "\tHCA location code = %s.", loc.c_str());
  if (!loc.empty()) node.tok(" LOCCODE ").text(loc);
  if (w.explore) {
    std::lock_guard<std::mutex> g(hws_devs_mutex);
    auto it = hws_devs.find(w.dev_id);
    if (it != hws_devs.end()) {
      // getHcaTopology turns the DRC index back into a location code through this entry, so it has
      // to exist before the topology answer comes in. A device event does not add entries and
      // relies on those of an earlier explore.
      it->second.addValmorHca(loc, static_cast<int>(drc));
      FSPD_TRACE_AS("getValmorHcaInfo", hws_appl_name, "\tDRC index %#010x is now mapped to %s.",
                    drc, loc.c_str());
    }
  }
  w.drcs.push_back(drc);
  node.tok(" [/NODE] ");
  w.t.append(node);
}

// Topology requests go out for the records that could be read, even if the list broke off. The
// token is looked at only when the packet was whole, since a broken packet is not continued.
void Quorlfspd::valmorHcaFollowUps(ValmorHcaWalk& w, NmMsg& nm_command, uint32_t vport,
                                   uint16_t token, bool& done) {
  ChainState& cs = w.cs;
  // Token 0 asks for the topology from its beginning; finishTopology asks for further packets with
  // the token of the reply.
  for (uint32_t drc : w.drcs) {
    processGetHcaTopology(nm_command, static_cast<unsigned>(w.dev_id), vport, drc, 0);
    done = false;
  }
  if (w.garbled) {
    if (!cs.expstate) {
      w.t.tok(" EXPSTATE ").i32(PARTIAL);
      cs.expstate = true;
      FSPD_TRACE_AS("getValmorHcaInfo", hws_appl_name, "Explore State = PARTIAL.");
    }
  } else if (token != 0) {
    // The rest of the list comes in further packets, asked for by token.
    const uint32_t handle = static_cast<uint32_t>(w.reply.getCorrelatorDRCindex());
    // Stops a hypervisor that keeps handing out the same token from keeping the chain going
    // forever. Token 0x0010 is followed the first time; if the next packet for the same handle
    // brings 0x0010 again, the list ends with PARTIAL.
    if (!followToken(cs, HwsMsg::FIPS_OP_GET_VALMOR_HCA_INFO, handle, token)) {
      FSPD_TRACE_AS("getValmorHcaInfo", hws_appl_name,
                    "Next offset token %#06x came before. The HCA list ends here.",
                    static_cast<unsigned>(token));
      if (!cs.expstate) {
        w.t.tok(" EXPSTATE ").i32(PARTIAL);
        cs.expstate = true;
        FSPD_TRACE_AS("getValmorHcaInfo", hws_appl_name, "Explore State = PARTIAL.");
      }
    } else {
      FSPD_TRACE_AS("getValmorHcaInfo", hws_appl_name, "Getting more HCA info.");
      processGetValmorHcaInfo(nm_command, static_cast<unsigned>(w.dev_id), vport, handle, token);
      done = false;
    }
  }
}

// ---- HCA topology -----------------------------------------------------------

namespace {

// The device's record of the logical HCAs or of the logical switches that
// have been given a port index.
using VisitedLookup = std::string (HwsDevice::*)(std::string, std::string) const;
using VisitedAdd = void (HwsDevice::*)(std::string, std::string);

// The port index, 1 or 2, of port `portNumber` of the logical node
// `node_guid` at the HCA `locCode`: 1 while the node is not recorded (its
// port 1 records it), 2 once it is; a card with reversed ports exchanges
// the two.
unsigned short visitedPortIndex(HwsDevice& dev_cec, VisitedLookup visited, VisitedAdd visit,
                                const std::string& locCode, const std::string& node_guid,
                                unsigned short portNumber, bool swapped) {
  // The index depends on the order of the walk, with port 1 ahead of port 2. Port 1 finds no
  // record, adds one and gets 1; port 2 then finds it and gets 2. With reversed ports the same
  // steps give 2 and 1. A port 2 whose port 1 was not seen gets the index of a first port and
  // records nothing.
  if ((dev_cec.*visited)(locCode, node_guid).empty()) {
    if (portNumber == 1) (dev_cec.*visit)(locCode, node_guid);
    return swapped ? 2 : 1;
  }
  return swapped ? 1 : 2;
}

}  // namespace

unsigned short Quorlfspd::buildLhcaPortLocCodes(HwsDevice& dev_cec, std::string locCode,
                                                std::string node_guid, unsigned short portNumber) {
  // Reads and changes the device's record without locking. The caller must already hold
  // hws_devs_mutex, and taking it again here would deadlock, as std::mutex is not recursive.
  const bool swapped = dev_cec.arePortsSwapped();
  const unsigned short index =
      visitedPortIndex(dev_cec, &HwsDevice::mapVisitedLHCALocCode, &HwsDevice::addVisitedLHCA,
                       locCode, node_guid, portNumber, swapped);
  if (swapped)
    FSPD_TRACE(hws_appl_name, "\t\tSwapping loc code ports. Port %d is port index %d.", portNumber,
               index);
  return index;
}

unsigned short Quorlfspd::buildLswPortLocCodes(HwsDevice& dev_cec, std::string locCode,
                                               std::string node_guid, unsigned short portNumber) {
  // Works like buildLhcaPortLocCodes and under the same lock, but with the visited records of the
  // switches, so that a logical HCA and a switch do not influence each other's port index.
  const bool swapped = dev_cec.arePortsSwapped();
  const unsigned short index =
      visitedPortIndex(dev_cec, &HwsDevice::mapVisitedLSWLocCode, &HwsDevice::addVisitedLSW,
                       locCode, node_guid, portNumber, swapped);
  if (swapped)
    FSPD_TRACE(hws_appl_name, "\t\tSwapping loc code ports. Port %d is port index %d.", portNumber,
               index);
  return index;
}

// What the steps of one topology reply's walk share.
struct Quorlfspd::TopologyWalk {
  // An LPAR-name request, sent once the walk has let go of the map.
  struct LparAsk {
    uint16_t lpar;
    unsigned long long guid;
  };
  TopologyWalk(HwsMsg& r, ChainState& c) : reply(r), cs(c) {}
  // " LOCCODE " and `text`, when the HCA has a location code.
  void locTok(PayloadText& p, const std::string& text) const {
    // The test is on the HCA's own code, not on `text`: with no code known, a port's text would
    // still be "-T1" and pass for a location.
    if (!loc.empty()) p.tok(" LOCCODE ").text(text);
  }
  HwsMsg& reply;
  ChainState& cs;
  bool explore = false;
  uint32_t vport = 0;
  uint32_t drc = 0;  // the HCA asked about, from the reply's correlator
  int dev_id = 0;
  uint16_t n_lhca = 0;
  uint16_t n_lsw = 0;
  uint16_t token = 0;    // the next packet's offset; 0 on the last one
  std::string loc;       // the HCA's location code
  // Counts from payload byte 24, so the records begin at byte 32. The HCA walk leaves it behind
  // its last record, and the switch walk goes on from there.
  uint32_t off = 8;      // the walk's offset in the reply
  bool garbled = false;  // a record reached past the reply
  std::vector<LparAsk> asks;
  PayloadText result;
};

std::string Quorlfspd::getHcaTopology(HwsMsg& hws_response, NmMsg& nm_command, bool& done) {
  // Finds the device, reads the counts, walks the records under one lock and then sends the
  // requests. The device comes first because the location code is looked up in its entry.
  TopologyWalk w(hws_response, chainState());
  w.explore = isExplore(nm_command);
  w.vport = hws_response.getVport();
  w.drc = static_cast<uint32_t>(hws_response.getCorrelatorDRCindex());
  topologyDevice(w, nm_command);
  w.n_lhca = hws_response.getNumLHCAsInPacket();
  w.n_lsw = hws_response.getNumLSWsInPacket();
  w.token = hws_response.getValmorNextOffsetToken();
  FSPD_TRACE(hws_appl_name, "Number of LHCAs = %d, LSWs = %d, next offset token = %#06x.", w.n_lhca,
             w.n_lsw, static_cast<unsigned>(w.token));
  {
    // One hold of the map for the whole walk: the visited records that give
    // the port indexes live in the CEC's record.
    std::lock_guard<std::mutex> g(hws_devs_mutex);
    auto it = hws_devs.find(w.dev_id);
    // Stands in when the device is not in the map: the ports can still be numbered within this
    // reply, but the visited records are lost with it and `loc` stays empty, so no location codes
    // are written.
    HwsDevice scratch(w.dev_id);
    HwsDevice& dev = it != hws_devs.end() ? it->second : scratch;
    if (it != hws_devs.end()) {
      w.loc = cleanValue(dev.mapValmorLocCode(static_cast<int>(w.drc)));
      FSPD_TRACE(hws_appl_name, "DRC index %#010x is now mapped to %s.", w.drc, w.loc.c_str());
    }
    // The logical HCAs precede the switches in the reply, so the order of these calls must not
    // change. A record that does not fit in the first walk keeps the second from reading anything,
    // as its start would be unknown.
    walkLhcaRecords(w, dev);
    walkLswRecords(w, dev);
  }
  // Called after the lock's block has closed; the LPAR-name requests were gathered during the walk
  // for this moment.
  finishTopology(w, nm_command, done);
  return w.result.str();
}

void Quorlfspd::topologyDevice(TopologyWalk& w, NmMsg& nm_command) {
  if (w.explore) {
    w.dev_id = nm_command.getDestination();
    return;
  }
  // A device event names its CEC by the reply's vport.
  std::lock_guard<std::mutex> g(hws_devs_mutex);
  // Takes the first device with the reply's vport. If there is none, dev_id stays 0 and
  // getHcaTopology looks that id up in the map.
  for (auto& kv : hws_devs) {
    if (static_cast<uint32_t>(kv.second.getVport()) == w.vport) {
      w.dev_id = kv.first;
      break;
    }
  }
  FSPD_TRACE_AS("getHcaTopology", hws_appl_name, "Device ID = %d, vport = %#010x.", w.dev_id,
                w.vport);
  if (!w.cs.eventtype) {
    w.result.tok(" EVENTTYPE ").i32(PORT_STATE_CHANGE);
    w.cs.eventtype = true;
  }
}

void Quorlfspd::walkLhcaRecords(TopologyWalk& w, HwsDevice& dev) {
  HwsMsg& hws_response = w.reply;
  const std::string& loc = w.loc;
  // Kept as three texts and joined at the end, so that the payload has the logical HCAs first,
  // then the physical HCA entries, then the ports, although each record supplies a part of all
  // three.
  PayloadText nodes, phcas, ports;
  for (int i = 1; i <= w.n_lhca && !w.garbled; ++i) {
    if (!hws_response.dataFits(w.off, 2)) {
      w.garbled = true;
      break;
    }
    const uint16_t lpar = hws_response.getLparID(w.off);
    FSPD_TRACE_AS("getHcaTopology", hws_appl_name, "%d. LPAR ID = %#06x.", i,
                  static_cast<unsigned>(lpar));
    if (lpar == 0xFFFF) {
      // An empty slot is the size of a two-port record.
      if (!hws_response.dataFits(w.off, 80)) {
        w.garbled = true;
        break;
      }
      // A record has 16 fixed bytes and 32 per port, so two ports make 16 + 2 * 32 = 80. The slot
      // still counts towards n_lhca, but adds no node and no LPAR-name request.
      w.off += 80;
      continue;
    }
    const uint16_t nports = hws_response.getNumPorts(w.off + 2);
    // The port count comes from the reply and is checked before any port is read. Even 65535 ports
    // give 16 + 32 * 65535 = 2097136, so the 32-bit sum cannot wrap round.
    if (!hws_response.dataFits(w.off, 16u + 32u * nports)) {
      FSPD_TRACE_AS("getHcaTopology", hws_appl_name,
                    "%d. LHCA record of %d ports does not fit the reply.", i, nports);
      w.garbled = true;
      break;
    }
    FSPD_TRACE_AS("getHcaTopology", hws_appl_name,
                  "\tNumber of ports = %d, LHCA DRC index = %#010x.", nports,
                  hws_response.getValmorHcaDrcIndex(w.off + 4));
    const unsigned long long node_guid = hws_response.getGUID(w.off + 8);
    const std::string guid_text = convertLongLongGUIDToString(node_guid);
    FSPD_TRACE_AS("getHcaTopology", hws_appl_name, "\tNode GUID = %s.", guid_text.c_str());
    nodes.tok(" [NODE] LPARID ").u16(lpar);
    w.locTok(nodes, loc);
    nodes.tok(" TYPE ").i32(LHCA).tok(" NODEGUID ").text(guid_text).tok(" [/NODE] ");
    // The GUID goes along with the LPAR id because getLparName names the node by the GUID from its
    // reply's correlator.
    w.asks.push_back({lpar, node_guid});
    uint32_t p = w.off + 16;
    for (int k = 0; k < nports; ++k, p += 32) {
      const unsigned long long port_guid = hws_response.getGUID(p);
      const unsigned long long prefix = hws_response.getSubnetPrefix(p + 8);
      const unsigned long long nbr = hws_response.getGUID(p + 16);
      const uint16_t num = hws_response.getPortNumber(p + 24);
      const uint16_t nbr_num = hws_response.getPortNumber(p + 26);
      const uint8_t phys = hws_response.getPortState(p + 28);
      const uint8_t pstate = hws_response.getPortState(p + 29);
      const unsigned short index = buildLhcaPortLocCodes(dev, loc, guid_text, num);
      const std::string port_loc = loc + "-T" + std::to_string(index);
      FSPD_TRACE_AS("getHcaTopology", hws_appl_name,
                    "\t\tLHCA port location code = %s. ID = %d, index = %d.", port_loc.c_str(), num,
                    index);
      ports.tok(" [PORT] NODEGUID ").text(guid_text).tok(" PORTGUID ").guid(port_guid);
      ports.tok(" PORTPREFIX ").guid(prefix).tok(" NBRPORTGUID ").guid(nbr);
      w.locTok(ports, port_loc);
      ports.tok(" INDEX ").u16(index).tok(" ID ").u16(num).tok(" NBRID ").u16(nbr_num);
      ports.tok(" PHYSSTATE ").i32(clampPhys(phys)).tok(" PORTSTATE ").i32(clampPort(pstate));
      ports.tok(" [/PORT] ");
      // An HCA whose DRC index is not mapped has no location to give.
      if (loc.empty()) {
        // Each port adds a physical HCA entry that holds the GUID of the port's neighbour. Port
        // number 1 fills P1NODEGUID, any other number P2NODEGUID.
        phcas.tok(" [NODE] ");
      } else {
        phcas.tok(" [NODE] LOCCODE ").text(loc);
      }
      phcas.tok(" TYPE ").i32(PHCA);
      phcas.tok(num == 1 ? " P1NODEGUID " : " P2NODEGUID ").guid(nbr).tok(" [/NODE] ");
    }
    w.off = p;
  }
  w.result.append(nodes).append(phcas).append(ports);
}

void Quorlfspd::walkLswRecords(TopologyWalk& w, HwsDevice& dev) {
  HwsMsg& hws_response = w.reply;
  const std::string& loc = w.loc;
  PayloadText lsw_nodes, lsw_ports;
  for (int i = 1; i <= w.n_lsw && !w.garbled; ++i) {
    // The fixed part of 24 bytes has to fit before the port count at byte 16 can be trusted to
    // come from the reply. With 3 ports the whole record is then 24 + 3 * 16 = 72 bytes.
    if (!hws_response.dataFits(w.off, 24)) {
      w.garbled = true;
      break;
    }
    const unsigned long long prefix = hws_response.getSubnetPrefix(w.off);
    const unsigned long long node_guid = hws_response.getGUID(w.off + 8);
    const uint16_t nports = hws_response.getNumPorts(w.off + 16);
    if (!hws_response.dataFits(w.off, 24u + 16u * nports)) {
      FSPD_TRACE_AS("getHcaTopology", hws_appl_name,
                    "%d. LSW record of %d ports does not fit the reply.", i, nports);
      w.garbled = true;
      break;
    }
    const std::string guid_text = convertLongLongGUIDToString(node_guid);
    lsw_nodes.tok(" [NODE] NODEPREFIX ").guid(prefix);
    w.locTok(lsw_nodes, loc);
    lsw_nodes.tok(" TYPE ").i32(LSW).tok(" NODEGUID ").text(guid_text).tok(" [/NODE] ");
    uint32_t p = w.off + 24;
    for (int k = 0; k < nports; ++k, p += 16) {
      const unsigned long long nbr = hws_response.getGUID(p);
      // A port without a neighbour is skipped, except for the first, the external port, which is
      // listed even when unconnected. The loop header still moves `p` on by 16, so the skipped
      // entry does not shift the next one.
      if (nbr == 0 && k != 0) continue;
      if (k == 0) {
        FSPD_TRACE_AS("getHcaTopology", hws_appl_name, "Port %d (external port).", k);
      } else {
        FSPD_TRACE_AS("getHcaTopology", hws_appl_name, "Port %d. Switch neighbor port GUID = %s.",
                      k, convertLongLongGUIDToString(nbr).c_str());
      }
      const uint16_t num = hws_response.getPortNumber(p + 8);
      const uint8_t phys = hws_response.getPortState(p + 10);
      const uint8_t pstate = hws_response.getPortState(p + 11);
      const uint16_t nbr_num = hws_response.getPortNumber(p + 12);
      const unsigned short index = buildLswPortLocCodes(dev, loc, guid_text, num);
      const std::string port_loc = loc + "-T" + std::to_string(index);
      FSPD_TRACE_AS("getHcaTopology", hws_appl_name,
                    "\tLSW location code = %s. ID = %d, index = %d.", port_loc.c_str(), num, index);
      lsw_ports.tok(" [PORT] NODEGUID ").text(guid_text);
      // A GUID of 0 can reach this line on the external port alone, and then the key is left out.
      if (nbr != 0) lsw_ports.tok(" NBRPORTGUID ").guid(nbr);
      w.locTok(lsw_ports, port_loc);
      lsw_ports.tok(" INDEX ").u16(index).tok(" ID ").u16(num);
      lsw_ports.tok(" PHYSSTATE ").i32(clampPhys(phys)).tok(" PORTSTATE ").i32(clampPort(pstate));
      // 255 marks a neighbour without a port number, so NBRID is not written for it.
      if (nbr_num != 255) {
        lsw_ports.tok(" NBRID ").u16(nbr_num);
      } else {
        FSPD_TRACE_AS("getHcaTopology", hws_appl_name, "\tSwitch neighbor port number = N/A.");
      }
      lsw_ports.tok(" [/PORT] ");
    }
    w.off = p;
  }
  w.result.append(lsw_nodes).append(lsw_ports);
}

void Quorlfspd::finishTopology(TopologyWalk& w, NmMsg& nm_command, bool& done) {
  ChainState& cs = w.cs;
  // One request goes out per logical HCA record, even if the walk broke off later, so the names of
  // the nodes already written can still be filled in.
  for (const TopologyWalk::LparAsk& a : w.asks) {
    processGetLparName(nm_command, static_cast<unsigned>(nm_command.getDestination()), w.vport,
                       a.lpar, a.guid);
    done = false;
  }
  // The order of the tests matters: a broken packet is not continued, a token seen before ends the
  // topology, a new one fetches the next packet, and token 0 is the end of this HCA's topology.
  if (w.garbled) {
    FSPD_TRACE_AS("getHcaTopology", hws_appl_name,
                  "The topology reply does not hold what its counts announce.");
    if (w.explore && !cs.expstate) {
      w.result.tok(" EXPSTATE ").i32(PARTIAL);
      cs.expstate = true;
      FSPD_TRACE_AS("getHcaTopology", hws_appl_name, "Explore State = PARTIAL.");
    }
  } else if (w.token != 0 && !followToken(cs, HwsMsg::FIPS_OP_GET_HCA_TOPOLOGY, w.drc, w.token)) {
    FSPD_TRACE_AS(
        "getHcaTopology", hws_appl_name,
        "Next offset token %#06x came before for DRC index %#010x. The topology ends here.",
        static_cast<unsigned>(w.token), w.drc);
    if (!cs.expstate) {
      w.result.tok(" EXPSTATE ").i32(PARTIAL);
      cs.expstate = true;
      FSPD_TRACE_AS("getHcaTopology", hws_appl_name, "Explore State = PARTIAL.");
    }
  } else if (w.token != 0) {
    // The DRC index goes with the token, so the next reply comes back for the same HCA and its
    // token is checked against the same entries in followToken.
    processGetHcaTopology(nm_command, static_cast<unsigned>(nm_command.getDestination()), w.vport,
                          w.drc, w.token);
    done = false;
    FSPD_TRACE_AS("getHcaTopology", hws_appl_name, "Getting more Topology info.");
  } else if (w.explore) {
    // An EXPSTATE already in the chain stands, so a PARTIAL from an earlier reply is not followed
    // by COMPLETE.
    if (!cs.expstate) {
      w.result.tok(" EXPSTATE ").i32(COMPLETE);
      cs.expstate = true;
      FSPD_TRACE_AS("getHcaTopology", hws_appl_name, "Explore State = COMPLETE.");
    }
    FSPD_TRACE_AS("getHcaTopology", hws_appl_name,
                  "********* End Explore of vport %#010x. *********", w.vport);
  }
}

// ---- LPAR names ---------------------------------------------------------------

std::string Quorlfspd::getLparName(HwsMsg& hws_response, NmMsg& nm_command) {
  // Answers come in two forms. An explore, or a chain without lpar_form, names the node by the
  // GUID in the correlator; an LPAR change names it by the LPAR id instead and adds the event
  // type. Both ids come from the correlator, not from the body of the answer.
  ChainState& cs = chainState();
  PayloadText t;
  const std::string name =
      firstWord(quorl::quotableText(hws_response.getLparName(nm_trace, hws_appl_name)));
  const bool explore = isExplore(nm_command);
  // Without a name no node is written. An explore is marked PARTIAL, whereas a device event gets
  // an empty text and no EVENTTYPE.
  if (name.empty()) {
    if (explore && !cs.expstate) {
      t.tok(" EXPSTATE ").i32(PARTIAL);
      cs.expstate = true;
      FSPD_TRACE(hws_appl_name, "Explore State = PARTIAL.");
    }
    return t.str();
  }
  FSPD_TRACE(hws_appl_name, "LPAR name = %s.", name.c_str());
  if (explore || !cs.lpar_form) {
    const std::string guid = convertLongLongGUIDToString(
        static_cast<unsigned long long>(hws_response.getCorrelatorNodeGuid()));
    FSPD_TRACE(hws_appl_name, "Node GUID = %s.", guid.c_str());
    t.tok(" [NODE] LHCALPAR ").text(name).tok(" NODEGUID ").text(guid);
    t.tok(" TYPE ").i32(LHCA).tok(" [/NODE] ");
    FSPD_TRACE(hws_appl_name, "Node Type = %d", LHCA);
    return t.str();
  }
  // An LPAR change: every answer names its LPAR by the id it was asked for.
  const uint16_t id = static_cast<uint16_t>(hws_response.getCorrelatorLparId());
  FSPD_TRACE(hws_appl_name, "LPAR ID = %#06x.", static_cast<unsigned>(id));
  t.tok(" [NODE] LHCALPAR ").text(name).tok(" LPARID ").u16(id).tok(" [/NODE] ");
  // An LPAR change may bring several names, one per answer; the flag puts the event type into the
  // first of them and leaves it out of the rest.
  if (!cs.eventtype) {
    t.tok(" EVENTTYPE ").i32(LPAR_NAME_CHANGE);
    cs.eventtype = true;
  }
  return t.str();
}
