// QuorltopodExploreParse: the readers of explore replies. The box level of a
// full reply and its explore state (parseLocalPayload), the nodes and ports
// of a box's own view and their staging into the box record
// (parseLocalTopologyPayload, fillLocalTopologyInDevice), and the master
// subnet manager's tables (parseMasterTopologyPayload,
// parseMasterTopologyPort).
//
// Every reader walks the payload with one bounded ExploreReader: words are
// runs of non-white-space bytes, raw integers are taken by their width right
// after their tag, and nothing is read past the payload's end. A word that
// the open section does not know is traced and passed over; a payload that
// ends inside a section ends the section.
#include "MutexLock.h"
#include "Quorltopod.h"
#include "QuorltopodTrace.h"

namespace {

// A text value: the next word, when there is one.
bool readText(ExploreReader& tok, std::string& field) {
  // An empty word means the payload has run out, so the field keeps what it held. The return value
  // tells the caller whether the field was really set, which the got_ flags and carried bits
  // further down rely on.
  std::string v = tok.word();
  if (v.empty()) return false;
  field = v;
  return true;
}

// A GUID value: the missing-GUID word leaves the field as it was.
bool readGuid(ExploreReader& tok, std::string& field) {
  // The word is consumed even when it is the missing-GUID word, so the next word() call starts on
  // the next tag. A false return therefore covers two cases: nothing left to read, or a GUID
  // reported as absent.
  std::string v = tok.word();
  if (v.empty() || v == TOPO_NO_GUID) return false;
  field = v;
  return true;
}

}  // namespace

// Reads one section up to its closing word (or the payload's end): `fill`
// reads a tag's value and returns false for a tag the section does not know,
// which is traced and passed over.
template <typename F>
static void readSection(Quorltopod& q, ExploreReader& tok, const char* name,
                        const std::string& closing, F fill) {
  for (;;) {
    // Each round expects a tag here, so fill has to consume the whole value before it returns
    // true. An unknown tag's value is not skipped as a value: in "FOO 12 SN abc" inside BACKPLANE,
    // FOO and 12 are each traced as unrecognized, and then SN is read normally.
    std::string tag = tok.word();
    if (tag.empty() || tag == closing) return;
    if (fill(tag)) continue;
    NMTRACE_AT(q.nmTrace(), q.in_nm_appl_name, Quorltopod::VERSION,
               "%s: unrecognized tag len=%d, val=%s", name, static_cast<int>(tag.size()),
               tag.c_str());
    if (tok.atEnd()) {
      NMTRACE_AT(q.nmTrace(), q.in_nm_appl_name, Quorltopod::VERSION, "End Of Packets -> break.");
      return;
    }
  }
}

namespace {

// The top-level tags whose value goes as it stands into a field of the box.
const std::pair<const char*, std::string TopoDevice::*> kBoxTextTags[] = {
    {"BOXTYPE", &TopoDevice::box_type},
    {"BOXMODEL", &TopoDevice::box_model},
    {"LOCALTIME", &TopoDevice::box_local_time},
};
// These values are taken by raw16, so a field listed here must be sent as two bytes. A value of
// another width in this table would leave the reader in the wrong place for all that follows.
const std::pair<const char*, uint16_t TopoDevice::*> kBoxRaw16Tags[] = {
    {"FRAME", &TopoDevice::box_frame},
    {"CAGE", &TopoDevice::box_cage},
    {"NUMNODES", &TopoDevice::box_num_nodes},
    {"NUMFRUS", &TopoDevice::box_num_frus},
};

// The sections that the whole-payload readers read: passed over by the box
// level, each up to its closing word.
const std::pair<const char*, const char*> kSkippedSections[] = {
    {"[NODE]", "[/NODE]"},
    {"[PORT]", "[/PORT]"},
    {"[SMNODE]", "[/SMNODE]"},
    {"[SMPORT]", "[/SMPORT]"},
};

// One tag of a [BOXSM] section; whether PREFIX and LMC were read is kept for
// the section's end.
bool readBoxSmTag(ExploreReader& tok, const std::string& t, TopoDevice& topo_dev,
                  SmSubnet& dev_subnet, bool& got_prefix, bool& got_lmc) {
  // True means that the tag is known, not that its value was read. The comma form drops the read's
  // own result on purpose: a value cut short must not make readSection trace the tag as
  // unrecognized.
  if (t == "MODE") return tok.rawEnum(topo_dev.box_sm_mode), true;
  if (t == "ADMIN") return tok.rawEnum(topo_dev.box_sm_admin), true;
  if (t == "PRIORITY") return tok.raw16(topo_dev.box_sm_priority), true;
  if (t == "SMMGUID") {
    // Both records change together and only for a real GUID. The missing-GUID word leaves the
    // master known so far in the subnet and in the box.
    if (readGuid(tok, dev_subnet.master_node_guid)) {
      topo_dev.smm_node_guid = dev_subnet.master_node_guid;
    }
    return true;
  }
  if (t == "SMLOCCODE") return readText(tok, dev_subnet.master_loc_code), true;
  if (t == "PREFIX") {
    // The flag goes up only when a value was read, so that parseLocalPayload does not copy an
    // older assigned_prefix into the subnet when the tag came without one. LMC below follows the
    // same rule.
    if (readText(tok, topo_dev.assigned_prefix)) got_prefix = true;
    return true;
  }
  if (t == "LMC") {
    if (tok.rawEnum(topo_dev.assigned_lmc)) got_lmc = true;
    return true;
  }
  if (t == "PARTITIONS") return dev_subnet.partitions = tok.list(), true;
  return false;
}

bool readBackplaneTag(ExploreReader& tok, const std::string& t, TopoDevice& topo_dev) {
  if (t == "SN") return readText(tok, topo_dev.backplane_sn), true;
  if (t == "PCASN") return readText(tok, topo_dev.backplane_pca_sn), true;
  if (t == "PCAASMNUM") return readText(tok, topo_dev.backplane_pca_asm_num), true;
  if (t == "FRUNUM") return readText(tok, topo_dev.backplane_fru_num), true;
  if (t == "MACADR") return readText(tok, topo_dev.backplane_mac_adr), true;
  // The one raw value of this section, eight bytes wide; the other BACKPLANE tags carry a word.
  if (t == "CHASSISID") return tok.raw64(topo_dev.backplane_chassis_id), true;
  return false;
}

bool readSwVersionTag(ExploreReader& tok, const std::string& t, TopoDevice& topo_dev) {
  if (t == "CURVER") return readText(tok, topo_dev.box_sw_cur_version), true;
  if (t == "PREVVER") return readText(tok, topo_dev.box_sw_pre_version), true;
  if (t == "NEWVER") return readText(tok, topo_dev.box_sw_new_version), true;
  return false;
}

bool readEnvironTag(ExploreReader& tok, const std::string& t, EnvInfo& env) {
  if (t == "ENVTYPE") return tok.rawEnum(env.env_type), true;
  if (t == "ENVID") return tok.raw32(env.env_id), true;
  if (t == "ENVSTATUS") return tok.rawEnum(env.env_status), true;
  if (t == "PWRTYPE") return readText(tok, env.pwr_type), true;
  if (t == "PWRVOLTAGE") return tok.raw32(env.pwr_voltage), true;
  if (t == "FANSPEED") return tok.raw32(env.fan_speed), true;
  if (t == "SENSORSLOTID") return tok.raw32(env.sensor_slot_id), true;
  if (t == "SENSORTEMPERATURE") return tok.raw32(env.sensor_temperature), true;
  return false;
}

// What one [FRU] section carried: the record and which of its values the
// section set, since several sections may describe one FRU.
struct FruSection {
  FruInfo fru;
  // These flags let stageFru tell a value that the section carried from a default of a fresh
  // FruInfo. Without them a second section with only a serial number would wipe the type and part
  // data of the first.
  bool got_type = false, got_num = false, got_ccin = false, got_sn = false, got_post = false;
  // Counts the GUIDs really read. The missing-GUID word does not count, so with one missing and
  // one real GUID the real one becomes fru_node_guid, not fru_node_guid2.
  int guids = 0;
};

bool readFruTag(ExploreReader& tok, const std::string& t, FruSection& s) {
  FruInfo& fru = s.fru;
  if (t == "FRULOCCODE") return readText(tok, fru.loc_code), true;
  // The read must stand left of the ||. With the flag first, a repeated tag would short-circuit
  // the read, and its value would stay in the payload to be taken for the next tag. The || keeps
  // the flag up when a later read fails.
  if (t == "FRUTYPE") return s.got_type = tok.rawEnum(fru.fru_type) || s.got_type, true;
  if (t == "FRUNUM") return s.got_num = readText(tok, fru.fru_num) || s.got_num, true;
  if (t == "FRUSN") return s.got_sn = readText(tok, fru.fru_sn) || s.got_sn, true;
  if (t == "FRUPN") {
    // Nothing uses the part number; it is consumed all the same.
    std::string unused;
    readText(tok, unused);
    return true;
  }
  if (t == "FRUCCIN") return s.got_ccin = tok.raw16(fru.ccin) || s.got_ccin, true;
  if (t == "POSTSTATUS") return s.got_post = tok.rawEnum(fru.post_status) || s.got_post, true;
  if (t == "NODEGUID") {
    std::string g;
    if (readGuid(tok, g)) {
      // The first GUID goes to fru_node_guid and the second to fru_node_guid2. A third one raises
      // the count but is stored nowhere.
      if (s.guids == 0) fru.fru_node_guid = g;
      if (s.guids == 1) fru.fru_node_guid2 = g;
      ++s.guids;
    }
    return true;
  }
  return false;
}

// A FRU without location code is dropped; a new one goes in whole, a known
// one takes only the values this section carried.
void stageFru(const FruSection& s, TopoDevice& topo_dev) {
  const FruInfo& fru = s.fru;
  // The location code is the key of box_frus, so a record without one could not be found again or
  // merged with another section.
  if (fru.loc_code.empty()) return;
  auto have = topo_dev.box_frus.find(fru.loc_code);
  if (have == topo_dev.box_frus.end()) {
    topo_dev.box_frus.emplace(fru.loc_code, fru);
  } else {
    // Several sections may describe one FRU: each brings what it read.
    FruInfo& f = have->second;
    if (s.got_type) f.fru_type = fru.fru_type;
    if (s.got_num) f.fru_num = fru.fru_num;
    if (s.got_ccin) f.ccin = fru.ccin;
    if (s.got_sn) f.fru_sn = fru.fru_sn;
    if (s.got_post) f.post_status = fru.post_status;
    // GUIDs merge by their position within the section. If the first section gave A and B and a
    // later one gives only C, the record ends with C and B.
    if (s.guids >= 1) f.fru_node_guid = fru.fru_node_guid;
    if (s.guids >= 2) f.fru_node_guid2 = fru.fru_node_guid2;
  }
}

}  // namespace

// Accounts for one arrived reply and reports whether the device still waits for more. With
// explore_reply_counts set, the device's pending count goes down by this reply; otherwise the
// device is only asked whether it is exploring. For an unknown device it returns false and leaves
// still_pending and loc_code untouched.
bool Quorltopod::decrementPendingOf(int dev_id, bool& still_pending,
                                    const std::function<void()>& not_found, std::string* loc_code) {
  quorl::MutexLock lock(&devs_map_mutex);
  auto dev = dev_list.find(dev_id);
  if (dev == dev_list.end()) {
    // The callback runs with devs_map_mutex held, so it must stay short and must not wait for that
    // mutex itself.
    not_found();
    return false;
  }
  still_pending =
      explore_reply_counts ? dev->second.decrementPending() : dev->second.isExploring();
  if (loc_code != nullptr) *loc_code = dev->second.getLocationCode();
  return true;
}

// Takes devs_map_mutex itself, so call it with the mutex released. Code that already holds the
// lock, as actOnExploreState does for NO_EXP, calls needsReExplore on the device directly. An
// unknown id does nothing.
void Quorltopod::markForReExplore(int dev_id) {
  quorl::MutexLock lock(&devs_map_mutex);
  auto dev = dev_list.find(dev_id);
  if (dev != dev_list.end()) dev->second.needsReExplore();
}

// The result steers the scan in parseLocalPayload: 0 goes on with the next tag, 1 drops the reply
// at once before its nodes and ports are read, and -1 ends the scan because the value was cut
// short. In the last case got_expstate is not raised here, so a reply with no earlier EXPSTATE is
// handled as one that lacks it.
int Quorltopod::actOnExploreState(ExploreReader& tok, int dev_id, bool still_pending,
                                  TopoDevice& topo_dev, bool& got_expstate) {
  uint32_t v = 0;
  if (!tok.raw32(v)) {
    TOPO_TRACE_AS("parseLocalPayload", in_nm_appl_name,
                  "EXPLORE: EXPSTATE cut short by the end of the payload.");
    return -1;
  }
  got_expstate = true;
  topo_dev.exp_state = static_cast<eExploreState>(static_cast<int32_t>(v));
  // The unsigned v serves the comparisons and the table index; state is the same bits as a signed
  // number for the %d traces, so 0xFFFFFFFF prints as -1.
  const int state = static_cast<int32_t>(v);
  if (v == NO_EXP || v == IGNORE || v == COMPLETE) {
    std::string loc;
    {
      quorl::MutexLock lock(&devs_map_mutex);
      auto dev = dev_list.find(dev_id);
      if (dev != dev_list.end()) {
        // While further replies are awaited, the device's own state is left alone. Only a reply
        // that leaves nothing pending may settle it as explored, ignored or due for another
        // explore.
        if (!still_pending) {
          if (v == NO_EXP) dev->second.needsReExplore();
          if (v == IGNORE) dev->second.exploredIgnore();
          if (v == COMPLETE) dev->second.explored();
        }
        // Copied while the lock is held, so that the box lookup below can work after the lock is
        // released without touching the device entry.
        loc = dev->second.getLocationCode();
      }
    }
    if (v == NO_EXP) {
      TOPO_TRACE_AS("parseLocalPayload", in_nm_appl_name,
                    "EXPLORE: EXPSTATE=%d PARTIAL or NO_EXP. Reexplore device id=%d in 3 min.",
                    state, dev_id);
      // An empty location code cannot name a box, so no lookup is tried for it. When the box is
      // known, its nodes and their ports are emptied, whether or not replies are still pending;
      // the box record itself stays in topo_devices.
      auto box = loc.empty() ? topo_devices.end() : topo_devices.find(loc);
      if (box != topo_devices.end()) {
        TOPO_TRACE_AS("parseLocalPayload", in_nm_appl_name,
                      "EXPLORE: device id=%d clean device loc-code=%s database for this device.",
                      dev_id, loc.c_str());
        for (auto& n : box->second.box_nodes) n.second.ports.clear();
        box->second.box_nodes.clear();
      }
    } else if (v == IGNORE) {
      TOPO_TRACE_AS("parseLocalPayload", in_nm_appl_name,
                    "EXPLORE: EXPSTATE=%d IGNORE. Ignore device id=%d", state, dev_id);
    } else {
      TOPO_TRACE_AS("parseLocalPayload", in_nm_appl_name,
                    "EXPLORE: EXPSTATE=%d COMPLETE. Done device id=%d", state, dev_id);
    }
    // The index is bounded because this point is reached only with NO_EXP, IGNORE or COMPLETE. A
    // trace like this in the branches below would need its own check of v first.
    TOPO_TRACE_AS("parseLocalPayload", in_nm_appl_name, "EXPLORE: EXPSTATE=%d meaning=%s", state,
                  EXPLORE_STATE_MEANING[v]);
    return 0;
  }
  if (v == PARTIAL) {
    TOPO_TRACE_AS("parseLocalPayload", in_nm_appl_name,
                  "EXPLORE: EXPSTATE=%d PARTIAL -> do explore dev-id=%d in 3 min.", state, dev_id);
    // Unlike NO_EXP above, this mark does not wait for the last pending reply, and the nodes
    // already stored for the box stay. The lock taken earlier in this method belongs to another
    // branch, so the call cannot meet it.
    markForReExplore(dev_id);
    return 1;
  }
  if (v == BUSY) {
    TOPO_TRACE_AS("parseLocalPayload", in_nm_appl_name,
                  "EXPLORE: EXPSTATE=%d BUSY to device id=%d. Drop this reply.", state, dev_id);
    // The reply is dropped without marking the device for another explore here, and its stored
    // nodes stay as they are.
    return 1;
  }
  TOPO_TRACE_AS("parseLocalPayload", in_nm_appl_name,
                "EXPLORE: EXPSTATE=%d illegal value. Drop this reply.", state);
  return 1;
}

// Handles the box tags that stand outside a section of their own and returns false for the rest,
// which parseLocalPayload then tries as section openers. Apart from BOXLOCCODE, which also updates
// the device entry, the values go only into topo_dev.
bool Quorltopod::readBoxTag(ExploreReader& tok, const std::string& tag, int dev_id,
                            TopoDevice& topo_dev) {
  if (tag == "BOXNAME") {
    std::string first = tok.word();
    // The first word has already left the reader, so it is handed to quotedFrom, which goes on
    // from there when the name is quoted and longer than one word.
    if (!first.empty()) topo_dev.box_name = tok.quotedFrom(first);
    return true;
  }
  if (tag == "BOXLOCCODE") {
    if (readText(tok, topo_dev.box_loc_code)) {
      quorl::MutexLock lock(&devs_map_mutex);
      auto dev = dev_list.find(dev_id);
      // The device learns the new location code at once, not at the end of the payload. An
      // EXPSTATE later in the same payload then looks up the box under this code.
      if (dev != dev_list.end()) dev->second.setLocationCode(topo_dev.box_loc_code);
    }
    return true;
  }
  if (tag == "BOXSTATE") return tok.rawEnum(topo_dev.box_state), true;
  if (tag == "IDENTIFY") return tok.rawEnum(topo_dev.box_identify_led), true;
  for (const auto& row : kBoxTextTags) {
    if (tag == row.first) return readText(tok, topo_dev.*row.second), true;
  }
  for (const auto& row : kBoxRaw16Tags) {
    if (tag == row.first) return tok.raw16(topo_dev.*row.second), true;
  }
  for (const auto& row : kSkippedSections) {
    // The sections are jumped over whole because their inner tags mean nothing at box level and
    // would each be traced as unrecognized. parseLocalPayload and parseMasterTopologyPayload read
    // them with readers of their own that start again at the payload's beginning.
    if (tag == row.first) return tok.skipPast(row.second), true;
  }
  return false;
}

void Quorltopod::traceBoxSummary(int dev_id, const TopoDevice& topo_dev) {
  TOPO_TRACE_AS(
      "parseLocalPayload", in_nm_appl_name,
      "EXPLORE: dev-id=%d BOXNAME=%s, BOXLOCCODE=%s, BOXTYPE=%s, BOXSTATE=%d, IDENTIFY=%d, "
      "FRAME=%d, CAGE=%d, BOXMODEL=%s, LOCALTIME=%s, NUMNODES=%d NUMFRUS=%d",
      dev_id, topo_dev.box_name.c_str(), topo_dev.box_loc_code.c_str(), topo_dev.box_type.c_str(),
      static_cast<int>(topo_dev.box_state), static_cast<int>(topo_dev.box_identify_led),
      topo_dev.box_frame, topo_dev.box_cage, topo_dev.box_model.c_str(),
      topo_dev.box_local_time.c_str(), topo_dev.box_num_nodes, topo_dev.box_num_frus);
}

// Makes sure that the box has a key before it is filled. The choices are tried in this order: the
// BOXLOCCODE just read, the location code the device already has, the device's MTMS, then the box
// name. Returns 1 when all are empty or the device is gone, and the caller then drops the reply.
int Quorltopod::settleBoxKey(int dev_id, TopoDevice& topo_dev) {
  if (!topo_dev.box_loc_code.empty()) return 0;
  quorl::MutexLock lock(&devs_map_mutex);
  auto dev = dev_list.find(dev_id);
  if (dev != dev_list.end()) {
    topo_dev.box_loc_code = dev->second.getLocationCode();
    if (topo_dev.box_loc_code.empty()) {
      const std::string mtms = dev->second.getMtms();
      if (!mtms.empty()) {
        topo_dev.box_loc_code = mtms;
        // The substitute is written back to the device as its location code, so later replies from
        // it settle on the same key instead of choosing anew.
        dev->second.setLocationCode(mtms);
        TOPO_TRACE_AS("parseLocalPayload", in_nm_appl_name,
                      "dev-id=%d don't have location-code. Use MTMS as location-code=%s", dev_id,
                      mtms.c_str());
      } else if (!topo_dev.box_name.empty()) {
        topo_dev.box_loc_code = topo_dev.box_name;
        dev->second.setLocationCode(topo_dev.box_name);
        TOPO_TRACE_AS("parseLocalPayload", in_nm_appl_name,
                      "dev-id=%d don't have location-code. Use device name as location-code=%s",
                      dev_id, topo_dev.box_name.c_str());
      }
    }
  }
  if (topo_dev.box_loc_code.empty()) {
    TOPO_TRACE_AS("parseLocalPayload", in_nm_appl_name,
                  "explore don't have location-code, MTMS or name for this box. quit rc=%d.", 1);
    return 1;
  }
  return 0;
}

// Works in two passes over one payload. The first reads the box level and the explore state; the
// second, parseLocalTopologyPayload, stages nodes and ports, and by then BOXLOCCODE is known
// wherever it stood. Returns 0 when the box was filled and 1 when the reply was dropped, in which
// case topo_dev may already hold part of the reply and should not be taken as complete.
int Quorltopod::parseLocalPayload(int dev_id, const std::string& dev_explore_payload,
                                  TopoDevice& topo_dev, uint32_t& p1_event_id,
                                  uint32_t& p2_event_id, SmSubnet& dev_subnet) {
  TOPO_TRACE(in_nm_appl_name, "*******************EXPLORE_LOCAL_PAYLOAD********");
  // Staging areas that live only for this reply. Physical HCAs are keyed by location code, logical
  // HCAs and switches by node GUID, and ports by the key from buildNodePortsKey. They are joined
  // into topo_dev once everything has been read.
  std::map<std::string, NodeTopo> phys_hcas;
  std::map<std::string, NodeTopo> logical_hcas;
  std::map<std::string, NodeTopo> logical_sws;
  std::map<std::string, PortTopo> node_ports;
  topo_dev.dev_id = dev_id;
  bool still_pending = false;
  // The reply is counted before anything in it is looked at, so that one dropped later for its
  // state or a missing key no longer counts as pending.
  if (!decrementPendingOf(dev_id, still_pending, [&] {
        TOPO_TRACE(in_nm_appl_name, "dev-id=%d not found. Ignore payload", dev_id);
      })) {
    return 1;
  }
  TOPO_TRACE(in_nm_appl_name, "dev-id=%d pending=%d.", dev_id, still_pending ? 1 : 0);

  ExploreReader tok(dev_explore_payload);
  bool got_expstate = false;
  for (;;) {
    const std::string tag = tok.word();
    if (tag.empty()) break;
    if (tag == "EXPSTATE") {
      const int rc = actOnExploreState(tok, dev_id, still_pending, topo_dev, got_expstate);
      // A negative result leaves the loop rather than the method, so the check for a missing
      // EXPSTATE below still gets to mark the device for another explore.
      if (rc < 0) break;
      if (rc != 0) return 1;
      continue;
    }
    if (readBoxTag(tok, tag, dev_id, topo_dev)) continue;
    if (tag == "[BOXSM]") {
      bool got_prefix = false;
      bool got_lmc = false;
      readSection(*this, tok, "BOXSM", "[/BOXSM]", [&](const std::string& t) {
        return readBoxSmTag(tok, t, topo_dev, dev_subnet, got_prefix, got_lmc);
      });
      // Decided after the section has closed because MODE may come after LMC and PREFIX. Only a
      // box whose subnet manager is MASTER speaks for the subnet; the values of another box stay
      // in topo_dev alone.
      if (got_lmc && topo_dev.box_sm_mode == MASTER) dev_subnet.lmc = topo_dev.assigned_lmc;
      if (got_prefix && topo_dev.box_sm_mode == MASTER) {
        dev_subnet.subnet_prefix = topo_dev.assigned_prefix;
      }
    } else if (tag == "BACKPLANE") {
      readSection(*this, tok, "BACKPLANE", "/BACKPLANE",
                  [&](const std::string& t) { return readBackplaneTag(tok, t, topo_dev); });
    } else if (tag == "[SWVERSION]") {
      readSection(*this, tok, "SWVERSION", "[/SWVERSION]",
                  [&](const std::string& t) { return readSwVersionTag(tok, t, topo_dev); });
    } else if (tag == "[ENVIRON]") {
      EnvInfo env;
      readSection(*this, tok, "ENVIRON", "[/ENVIRON]",
                  [&](const std::string& t) { return readEnvironTag(tok, t, env); });
      // Environment records have no key and are not merged: each section adds one entry, even if
      // it repeats an earlier one or carried no known tag.
      topo_dev.box_environment.push_back(env);
    } else if (tag == "[FRU]") {
      FruSection s;
      readSection(*this, tok, "FRU", "[/FRU]",
                  [&](const std::string& t) { return readFruTag(tok, t, s); });
      const FruInfo& fru = s.fru;
      TOPO_TRACE(in_nm_appl_name,
                 "FRU: FRULOCCODE=%s FRUTYPE=%d FRUNUM=%s FRUSN=%s FRUCCIN=%d POSTSTATUS=%d "
                 "NODEGUID=%s",
                 fru.loc_code.c_str(), static_cast<int>(fru.fru_type), fru.fru_num.c_str(),
                 fru.fru_sn.c_str(), fru.ccin, static_cast<int>(fru.post_status),
                 fru.fru_node_guid.c_str());
      stageFru(s, topo_dev);
    } else {
      // Passed over, not the end of the scan: the explore state may still
      // follow (a switch writes it last).
      TOPO_TRACE(in_nm_appl_name, "EXPLORE: unrecognized tag len=%d, val=%s",
                 static_cast<int>(tag.size()), tag.c_str());
      if (tok.atEnd()) {
        TOPO_TRACE(in_nm_appl_name, "End Of Packets -> break.");
        break;
      }
    }
  }

  // Without an explore state the reply cannot be trusted to be complete, so nothing of its nodes
  // and ports is staged and the device is asked again.
  if (!got_expstate) {
    TOPO_TRACE(in_nm_appl_name,
               "EXPLORE: EXPSTATE is Missing in payload -> do explore dev-id=%d in 3 min.", dev_id);
    markForReExplore(dev_id);
    return 1;
  }

  parseLocalTopologyPayload(dev_explore_payload, phys_hcas, logical_hcas, logical_sws, topo_dev,
                            node_ports, p1_event_id, p2_event_id);
  traceBoxSummary(dev_id, topo_dev);

  // Has to come before the fill, which stamps box_loc_code as server_mtms on the FRUs and the
  // logical nodes. It comes after the first pass because the box name, the last substitute, must
  // have been read.
  if (settleBoxKey(dev_id, topo_dev) != 0) return 1;
  TOPO_TRACE(in_nm_appl_name, "Found %d nodes and %d ports.",
             static_cast<int>(topo_dev.box_nodes.size() + phys_hcas.size() + logical_hcas.size() +
                              logical_sws.size()),
             static_cast<int>(node_ports.size()));
  return fillLocalTopologyInDevice(phys_hcas, logical_hcas, logical_sws, topo_dev, node_ports);
}

namespace {

// Which values a [NODE] section carried: a physical HCA described by several
// sections takes from each only those.
enum NodeCarried : uint32_t {
  // One bit for each value, so that a section's set fits in one word: a section with GUID and
  // state gives 1 | 4 = 5. A value added here needs its note in readNodeTag and its line in
  // takeCarried, or a later section's value is lost.
  kNodeGuid = 1u << 0,
  kNodeType = 1u << 1,
  kNodeState = 1u << 2,
  kNodeIfType = 1u << 3,
  kNodeP1Guid = 1u << 4,
  kNodeP2Guid = 1u << 5,
  kNodeP1Conn = 1u << 6,
  kNodeP2Conn = 1u << 7,
  kNodeLpar = 1u << 8,
  kNodeLparId = 1u << 9,
};

// One tag of a [NODE] section (NUMLHCAS aside), noting in `carried` what it
// set.
bool readNodeTag(ExploreReader& tok, const std::string& t, NodeTopo& node, uint32_t& carried,
                 uint32_t& p1_event_id, uint32_t& p2_event_id) {
  // Sets the bit only when the value was really read, yet returns true in both cases because the
  // tag itself is known.
  auto note = [&carried](bool read, uint32_t bit) {
    if (read) carried |= bit;
    return true;
  };
  if (t == "NODEGUID") return note(readGuid(tok, node.node_guid), kNodeGuid);
  // Not noted in carried: sections of one physical HCA are matched by this very location code, so
  // there is nothing to take over.
  if (t == "LOCCODE") return readText(tok, node.location_code), true;
  if (t == "TYPE") return note(tok.rawEnum(node.node_type), kNodeType);
  if (t == "STATE") return note(tok.rawEnum(node.node_state), kNodeState);
  if (t == "IFTYPE") return note(tok.rawEnum(node.interface_type), kNodeIfType);
  if (t == "P1NODEGUID") return note(readGuid(tok, node.p1_replacedby_nodeguid), kNodeP1Guid);
  if (t == "P2NODEGUID") return note(readGuid(tok, node.p2_replacedby_nodeguid), kNodeP2Guid);
  if (t == "NODEPREFIX") return readText(tok, node.lsw_subnet_prefix), true;
  if (t == "P1CONNSTATE") return note(tok.rawEnum(node.p1_connection_state), kNodeP1Conn);
  if (t == "P2CONNSTATE") return note(tok.rawEnum(node.p2_connection_state), kNodeP2Conn);
  if (t == "LHCALPAR") {
    std::string first = tok.word();
    if (!first.empty()) {
      node.lpar_name = tok.quotedFrom(first);
      // Naming an LPAR makes the node a logical HCA even when the section has no TYPE. If both are
      // present, the later of the two decides the type.
      node.node_type = LHCA;
      carried |= kNodeLpar | kNodeType;
    }
    return true;
  }
  if (t == "LPARID") return note(tok.raw16(node.lpar_id), kNodeLparId);
  // Event ids belong to the whole reply, not to the node. They go to the caller's variables, and
  // the last section that carries one wins.
  if (t == "P1EVENTID") return tok.raw32(p1_event_id), true;
  if (t == "P2EVENTID") return tok.raw32(p2_event_id), true;
  return false;
}

// The values a later section of a staged physical HCA carried.
void takeCarried(NodeTopo& h, const NodeTopo& node, uint32_t carried) {
  // Copies by bit, not by looking for non-empty fields, since a default enum or number cannot be
  // told from one that was read. If a later section has only P1NODEGUID, carried is 0x10 and the
  // state, type and other side of the staged record stay.
  if (carried & kNodeGuid) h.node_guid = node.node_guid;
  if (carried & kNodeType) h.node_type = node.node_type;
  if (carried & kNodeState) h.node_state = node.node_state;
  if (carried & kNodeIfType) h.interface_type = node.interface_type;
  if (carried & kNodeP1Guid) h.p1_replacedby_nodeguid = node.p1_replacedby_nodeguid;
  if (carried & kNodeP2Guid) h.p2_replacedby_nodeguid = node.p2_replacedby_nodeguid;
  if (carried & kNodeP1Conn) h.p1_connection_state = node.p1_connection_state;
  if (carried & kNodeP2Conn) h.p2_connection_state = node.p2_connection_state;
  if (carried & kNodeLpar) h.lpar_name = node.lpar_name;
  if (carried & kNodeLparId) h.lpar_id = node.lpar_id;
}

bool readPortTag(ExploreReader& tok, const std::string& t, PortTopo& port, bool& got_port_id) {
  if (t == "NODEGUID") return readGuid(tok, port.node_guid), true;
  if (t == "LOCCODE") {
    if (readText(tok, port.port_location_code)) {
      // The node's location is the part of the port's location before the first "-T":
      // "U1-P1-C2-T3" gives "U1-P1-C2". Without that mark node_location_code keeps its value.
      // stageLocalPort builds codes of the same form when the port came without one.
      size_t at = port.port_location_code.find("-T");
      if (at != std::string::npos) {
        port.node_location_code = port.port_location_code.substr(0, at);
      }
    }
    return true;
  }
  if (t == "INDEX") return tok.raw16(port.index), true;
  // The read stands first so that a repeated ID is still consumed. The flag matters because an id
  // left at its default must be told from one that was sent; stageLocalPort falls back to the
  // index only in the former case.
  if (t == "ID") return got_port_id = tok.raw16(port.id) || got_port_id, true;
  if (t == "PORTGUID") return readGuid(tok, port.port_guid), true;
  if (t == "PORTADMIN") return tok.rawEnum(port.port_admin_status), true;
  if (t == "PHYSSTATE") {
    if (tok.rawEnum(port.port_physical_state)) {
      port.loc_port_physical_state = port.port_physical_state;
    }
    return true;
  }
  if (t == "PORTSTATE") {
    if (tok.rawEnum(port.port_state)) port.loc_port_state = port.port_state;
    return true;
  }
  if (t == "WIDTHENABLED") return tok.raw32(port.width_enabled), true;
  if (t == "WIDTHACTIVE") return tok.raw32(port.width_active), true;
  if (t == "WIDTHSUPPORTED") return tok.raw32(port.width_supported), true;
  if (t == "PARTITIONS") return port.partitions = tok.list(), true;
  if (t == "NBRTYPE") return tok.rawEnum(port.nbr_node_type), true;
  if (t == "NBRPORTGUID") {
    if (readGuid(tok, port.nbr_port_guid)) port.loc_nbr_node_guid = port.nbr_port_guid;
    return true;
  }
  if (t == "NBRNODEGUID") {
    if (readGuid(tok, port.nbr_node_guid)) port.loc_nbr_node_guid = port.nbr_node_guid;
    return true;
  }
  if (t == "NBRID") {
    if (tok.raw16(port.nbr_id)) port.loc_nbr_id = port.nbr_id;
    return true;
  }
  if (t == "PORTPREFIX") return readText(tok, port.subnet_prefix), true;
  if (t == "IFTYPE") return tok.rawEnum(port.interface_type), true;
  return false;
}

}  // namespace

// Files one finished section by its node type. Physical switches go straight into the box, while
// HCAs and logical switches wait in their maps until fillLocalTopologyInDevice can combine them.
// The carried bits matter only when a section meets a record staged earlier.
void Quorltopod::stageLocalNode(NodeTopo& node, uint32_t carried,
                                std::map<std::string, NodeTopo>& phys_hcas,
                                std::map<std::string, NodeTopo>& logical_hcas,
                                std::map<std::string, NodeTopo>& logical_sws,
                                TopoDevice& topo_dev) {
  node.server_mtms = topo_dev.box_loc_code;
  // Remembers where a node GUID sits; the first location stored for a GUID stays. stageLocalPort
  // needs this entry for ports sent without location code, so unless an earlier reply supplied it,
  // the node's section has to come before its ports.
  if (!node.node_guid.empty() &&
      logical_physical.emplace(node.node_guid, node.location_code).second) {
    TOPO_TRACE_AS("parseLocalTopologyPayload", in_nm_appl_name,
                  "Add logical_physical: log_phy_key (node-guid)=%s loc-code=%s",
                  node.node_guid.c_str(), node.location_code.c_str());
  }
  switch (node.node_type) {
    case LSW:
      if (node.node_guid.empty()) break;
      TOPO_TRACE_AS("parseLocalTopologyPayload", in_nm_appl_name,
                    "insert LSW by node-guid=%s location-code=%s", node.node_guid.c_str(),
                    node.location_code.c_str());
      logical_sws.emplace(node.node_guid, node);
      break;
    case LHCA: {
      if (node.node_guid.empty()) break;
      auto have = logical_hcas.find(node.node_guid);
      if (have == logical_hcas.end()) {
        TOPO_TRACE_AS("parseLocalTopologyPayload", in_nm_appl_name,
                      "insert LHCA by node-guid=%s location-code=%s", node.node_guid.c_str(),
                      node.location_code.c_str());
        logical_hcas.emplace(node.node_guid, node);
      } else {
        TOPO_TRACE_AS("parseLocalTopologyPayload", in_nm_appl_name,
                      "modify LHCA by node-guid=%s location-code=%s lpar-name=%s lpar-id=%d",
                      node.node_guid.c_str(), node.location_code.c_str(), node.lpar_name.c_str(),
                      node.lpar_id);
        // A repeated section for a known logical HCA changes just its LPAR name, and only if it
        // carried one.
        if (carried & kNodeLpar) have->second.lpar_name = node.lpar_name;
      }
      break;
    }
    case PHCA: {
      // Keyed by location code and not by GUID, because that is what fillFromPhca has in hand when
      // it looks for the physical HCA behind a logical node.
      auto have = phys_hcas.find(node.location_code);
      if (have == phys_hcas.end()) {
        TOPO_TRACE_AS("parseLocalTopologyPayload", in_nm_appl_name,
                      "insert PHCA by node-loc-code=%s server_mtms=%s", node.location_code.c_str(),
                      node.server_mtms.c_str());
        phys_hcas.emplace(node.location_code, node);
      } else {
        // One physical HCA may come in several sections: each adds what
        // it carried.
        TOPO_TRACE_AS("parseLocalTopologyPayload", in_nm_appl_name,
                      "modify PHCA node-loc-code=%s server_mtms=%s", node.location_code.c_str(),
                      node.server_mtms.c_str());
        takeCarried(have->second, node, carried);
      }
      break;
    }
    case SW:
    case PSW: {
      // Both switch types are stored as PSW. Their key is the location code with a bare underscore
      // and no GUID, such as "U1-P1_", which is the form attachStagedPorts falls back to for ports
      // whose full key finds no node.
      node.node_type = PSW;
      const std::string key = node.location_code + "_";
      TOPO_TRACE_AS("parseLocalTopologyPayload", in_nm_appl_name,
                    "insert PSW node_key=%s server_mtms=%s", key.c_str(), node.server_mtms.c_str());
      topo_dev.box_nodes.emplace(key, node);
      break;
    }
    default:
      break;
  }
}

// Completes one port and puts it into node_ports. Returns 1 when the port was dropped because its
// location cannot be found, and 0 when it was staged or, having index 0, passed over.
int Quorltopod::stageLocalPort(PortTopo& port, bool got_port_id,
                               std::map<std::string, PortTopo>& node_ports) {
  if (!got_port_id) {
    port.id = port.index;
    TOPO_TRACE_AS("parseLocalTopologyPayload", in_nm_appl_name, "put id as index.");
  }
  if (port.index == 0) return 0;
  // A logical HCA's node GUID differs from its port GUID, so it is left empty here and filled by
  // fillLswPortNeighbours once all ports are staged. For other neighbours the port GUID serves as
  // the node GUID, in place of what NBRNODEGUID gave.
  port.nbr_node_guid = port.nbr_node_type == LHCA ? std::string() : port.nbr_port_guid;
  if (port.port_location_code.empty()) {
    TOPO_TRACE_AS("parseLocalTopologyPayload", in_nm_appl_name,
                  "fix port loc-code by node-guid=%s and index=%d", port.node_guid.c_str(),
                  port.index);
    if (port.node_guid.empty()) {
      TOPO_TRACE_AS("parseLocalTopologyPayload", in_nm_appl_name,
                    "port missing node-guid -> port dropped !");
      return 1;
    }
    auto lp = logical_physical.find(port.node_guid);
    if (lp == logical_physical.end()) {
      TOPO_TRACE_AS("parseLocalTopologyPayload", in_nm_appl_name,
                    "node-guid=%s not found in logical_physical map, no node-location-code --> "
                    "port dropped !",
                    port.node_guid.c_str());
      return 1;
    }
    port.node_location_code = lp->second;
    // Rebuilds the code from the node's place and the port index: a node at "U1-P1-C2" with index
    // 3 gives "U1-P1-C2-T3". It uses the index, while the keys below use the id.
    port.port_location_code = lp->second + "-T" + std::to_string(port.index);
    TOPO_TRACE_AS("parseLocalTopologyPayload", in_nm_appl_name, "port-loc-code=%s",
                  port.port_location_code.c_str());
  }
  // Each port is decided on its own: one dropped earlier does not keep
  // this one out.
  const std::string key = buildNodePortsKey(port.node_location_code, port.node_guid, port.id);
  auto staged = node_ports.find(key);
  if (staged == node_ports.end()) {
    TOPO_TRACE_AS("parseLocalTopologyPayload", in_nm_appl_name,
                  "insert node_ports by port_key=%s. index=%d id=%d.", key.c_str(), port.index,
                  port.id);
    node_ports.emplace(key, port);
  } else {
    TOPO_TRACE_AS("parseLocalTopologyPayload", in_nm_appl_name,
                  "replace node_ports by port_key=%s. index=%d id=%d.", key.c_str(), port.index,
                  port.id);
    // A port sent twice is replaced whole by the later section; unlike physical HCAs, ports are
    // not merged value by value.
    staged->second = port;
  }
  // The same map holds two kinds of entry: a node GUID alone leads to the node's location, while
  // GUID and port id together lead to the port's location. Port entries follow the newest reply,
  // whereas node entries keep their first value.
  const std::string lp_key = buildLogicalPhysicalKey(port.node_guid, port.id);
  auto lp = logical_physical.find(lp_key);
  if (lp == logical_physical.end()) {
    TOPO_TRACE_AS("parseLocalTopologyPayload", in_nm_appl_name,
                  "Add logical_physical: log_phy_key=%s, loc-code=%s", lp_key.c_str(),
                  port.port_location_code.c_str());
    logical_physical.emplace(lp_key, port.port_location_code);
  } else {
    TOPO_TRACE_AS("parseLocalTopologyPayload", in_nm_appl_name,
                  "Exist logical_physical: log_phy_key=%s, loc-code=%s change it to=%s",
                  lp_key.c_str(), lp->second.c_str(), port.port_location_code.c_str());
    lp->second = port.port_location_code;
  }
  return 0;
}

int Quorltopod::parseLocalTopologyPayload(const std::string& dev_explore_payload,
                                          std::map<std::string, NodeTopo>& phys_hcas,
                                          std::map<std::string, NodeTopo>& logical_hcas,
                                          std::map<std::string, NodeTopo>& logical_sws,
                                          TopoDevice& topo_dev,
                                          std::map<std::string, PortTopo>& node_ports,
                                          uint32_t& p1_event_id, uint32_t& p2_event_id) {
  int result = 0;
  ExploreReader tok(dev_explore_payload);
  // Words outside [NODE] and [PORT] are passed over without a trace because the box pass has
  // already dealt with them.
  for (std::string word = tok.word(); !word.empty(); word = tok.word()) {
    if (word == "[NODE]") {
      NodeTopo node;
      uint32_t carried = 0;
      readSection(*this, tok, "NODE", "[/NODE]", [&](const std::string& t) {
        // Used only for the trace, but its two bytes must still be consumed to keep the reader in
        // step.
        if (t == "NUMLHCAS") {
          uint16_t n = 0;
          if (tok.raw16(n)) TOPO_TRACE(in_nm_appl_name, "num_lhcas=%d", n);
          return true;
        }
        return readNodeTag(tok, t, node, carried, p1_event_id, p2_event_id);
      });
      // Staging waits for the closing word because TYPE, LOCCODE and NODEGUID, which choose the
      // map and the key, may come in any order.
      stageLocalNode(node, carried, phys_hcas, logical_hcas, logical_sws, topo_dev);
    } else if (word == "[PORT]") {
      PortTopo port;
      bool got_port_id = false;
      readSection(*this, tok, "PORT", "[/PORT]",
                  [&](const std::string& t) { return readPortTag(tok, t, port, got_port_id); });
      // A dropped port is remembered in the result but does not stop the scan, so the ports after
      // it are still staged.
      if (stageLocalPort(port, got_port_id, node_ports) != 0) result = 1;
    }
  }
  return result;
}

namespace {

// The replaced-by sides of a logical node that its physical HCA left empty,
// from the logical switches at the same location code: a GUID ending in
// "80" stands for port 1, one ending in "81" for port 2 (the first switch in
// key order fills each side).
void fillSidesFromSwitches(NodeTopo& n, const std::map<std::string, NodeTopo>& logical_sws) {
  for (const auto& s : logical_sws) {
    // The node being filled may itself be in this map, as in stage 3. That does no harm to the
    // walk: only the two side fields are written, and neither the map's keys nor the location code
    // change. A logical switch can thus end up as one of its own sides.
    if (s.second.location_code != n.location_code) continue;
    const std::string g = s.second.getNodeGuid();
    // A GUID shorter than two characters would make size() - 2 wrap around, and substr would then
    // throw.
    if (g.size() < 2) continue;
    const std::string tail = g.substr(g.size() - 2);
    if (tail == "80" && n.p1_replacedby_nodeguid.empty()) n.p1_replacedby_nodeguid = g;
    if (tail == "81" && n.p2_replacedby_nodeguid.empty()) n.p2_replacedby_nodeguid = g;
  }
}

}  // namespace

// Gives the ports of logical switches the node GUID of the logical HCA at the other end. It needs
// all ports of the reply staged, since the neighbour's port GUID is searched among them, and it
// must run before attachStagedPorts copies the ports into the box.
void Quorltopod::fillLswPortNeighbours(std::map<std::string, NodeTopo>& logical_sws,
                                       const TopoDevice& topo_dev,
                                       std::map<std::string, PortTopo>& node_ports) {
  for (auto& s : logical_sws) {
    // Set again because settleBoxKey may have chosen the box's key after the switch was staged.
    s.second.server_mtms = topo_dev.box_loc_code;
    for (auto& p : node_ports) {
      if (p.second.node_guid != s.second.node_guid || p.second.nbr_node_type != LHCA) continue;
      p.second.nbr_node_guid = findPortGuidInPorts(p.second.nbr_port_guid, node_ports);
      TOPO_TRACE_AS("fillLocalTopologyInDevice", in_nm_appl_name,
                    "LHCA port (stage2 LSW). nbr_port_guid=%s nbr_node_guid=%s.",
                    p.second.nbr_port_guid.c_str(), p.second.nbr_node_guid.c_str());
      // A switch without a prefix leaves the port's own prefix alone. Only ports facing a logical
      // HCA are changed here.
      if (!s.second.lsw_subnet_prefix.empty()) {
        p.second.subnet_prefix = s.second.lsw_subnet_prefix;
        TOPO_TRACE_AS("fillLocalTopologyInDevice", in_nm_appl_name,
                      "LHCA port (stage2 LSW). prefix=%s.", p.second.subnet_prefix.c_str());
      }
    }
  }
}

// Copies to a logical node what the physical HCA at the same location code reports. A node with no
// physical HCA there is left as it was, and its sides are not looked up in the switches either.
void Quorltopod::fillFromPhca(NodeTopo& n, const char* what, const char* no_sides,
                              const std::map<std::string, NodeTopo>& phys_hcas,
                              const std::map<std::string, NodeTopo>& logical_sws) {
  auto h = phys_hcas.find(n.location_code);
  if (h == phys_hcas.end()) return;
  const NodeTopo& p = h->second;
  TOPO_TRACE_AS("fillLocalTopologyInDevice", in_nm_appl_name,
                "fill %s from PHCA: node-state=%d, p1-guid=%s, p2-guid=%s, p1-conn=%d, p2-conn=%d, "
                "if-type=%d.",
                what, static_cast<int>(p.node_state), p.p1_replacedby_nodeguid.c_str(),
                p.p2_replacedby_nodeguid.c_str(), static_cast<int>(p.p1_connection_state),
                static_cast<int>(p.p2_connection_state), static_cast<int>(p.interface_type));
  n.node_state = p.node_state;
  // Both sides are overwritten even with empty values, so the physical HCA comes first and the
  // switches fill only what it left open. Run the other way round, this copy would wipe the sides
  // found from the switches.
  n.p1_replacedby_nodeguid = p.p1_replacedby_nodeguid;
  n.p2_replacedby_nodeguid = p.p2_replacedby_nodeguid;
  if (n.p1_replacedby_nodeguid.empty() || n.p2_replacedby_nodeguid.empty()) {
    TOPO_TRACE_AS("fillLocalTopologyInDevice", in_nm_appl_name, "%s", no_sides);
    fillSidesFromSwitches(n, logical_sws);
    TOPO_TRACE_AS("fillLocalTopologyInDevice", in_nm_appl_name, "P1NODEGUID=%s P2NODEGUID=%s",
                  n.p1_replacedby_nodeguid.c_str(), n.p2_replacedby_nodeguid.c_str());
  }
  n.p1_connection_state = p.p1_connection_state;
  n.p2_connection_state = p.p2_connection_state;
  n.interface_type = p.interface_type;
}

// Gives the ports of each logical switch the switch's own location as their node location. The
// port's location code and its key in node_ports are not changed, and attachStagedPorts finds the
// node by that key.
void Quorltopod::fixLswPortLocCodes(const std::map<std::string, NodeTopo>& logical_sws,
                                    std::map<std::string, PortTopo>& node_ports) {
  for (const auto& s : logical_sws) {
    TOPO_TRACE_AS("fillLocalTopologyInDevice", in_nm_appl_name,
                  "p1-node-guid=%s p2-node-guid=%s my node-guid=%s.",
                  s.second.p1_replacedby_nodeguid.c_str(), s.second.p2_replacedby_nodeguid.c_str(),
                  s.second.node_guid.c_str());
    for (auto& p : node_ports) {
      if (p.second.node_guid != s.second.node_guid) continue;
      p.second.node_location_code = s.second.location_code;
      TOPO_TRACE_AS("fillLocalTopologyInDevice", in_nm_appl_name,
                    "fix lsw port: node-loccode=%s port-loccode=%s.",
                    p.second.node_location_code.c_str(), p.second.port_location_code.c_str());
    }
  }
}

// Moves the finished logical nodes into the box under location code, underscore and node GUID.
// They are stored as copies, so stages 2 and 3 must be done before this, and attachStagedPorts
// must come after it to find them. A node already stored under the same key stays.
void Quorltopod::putLogicalNodes(const std::map<std::string, NodeTopo>& logical_hcas,
                                 const std::map<std::string, NodeTopo>& logical_sws,
                                 TopoDevice& topo_dev) {
  for (const auto& l : logical_hcas) {
    const std::string key = l.second.location_code + "_" + l.second.node_guid;
    TOPO_TRACE_AS("fillLocalTopologyInDevice", in_nm_appl_name, "insert lhca node_key=%s.",
                  key.c_str());
    topo_dev.box_nodes.emplace(key, l.second);
  }
  for (const auto& s : logical_sws) {
    const std::string key = s.second.location_code + "_" + s.second.node_guid;
    TOPO_TRACE_AS("fillLocalTopologyInDevice", in_nm_appl_name, "insert lsw key=%s.", key.c_str());
    topo_dev.box_nodes.emplace(key, s.second);
  }
}

void Quorltopod::attachStagedPorts(const std::map<std::string, PortTopo>& node_ports,
                                   TopoDevice& topo_dev) {
  for (const auto& p : node_ports) {
    const PortTopo& port = p.second;
    // The node is derived from the staging key, not from the port's fields, so it stands for the
    // location and GUID the port was staged with.
    std::string node_key = parseNodeKeyFromPortKey(p.first);
    TOPO_TRACE_AS("fillLocalTopologyInDevice", in_nm_appl_name,
                  "insert port_key=%s node_key=%s port-index=%d port-id=%d", p.first.c_str(),
                  node_key.c_str(), port.index, port.id);
    auto node = topo_dev.box_nodes.find(node_key);
    if (node == topo_dev.box_nodes.end()) {
      TOPO_TRACE_AS(
          "fillLocalTopologyInDevice", in_nm_appl_name,
          "port id=%d, index=%d, node_key=%s don't have NodeTopo. Try without node-guid in "
          "node_key.",
          port.id, port.index, node_key.c_str());
      // Physical switches are stored without GUID, so the part after the first underscore is cut
      // off for a second try: "U1-P1_00ab" has it at 5 and becomes "U1-P1_". A port that finds no
      // node this way either is left out of the box.
      size_t cut = node_key.find('_');
      if (cut == std::string::npos) continue;
      node_key = node_key.substr(0, cut + 1);
      TOPO_TRACE_AS("fillLocalTopologyInDevice", in_nm_appl_name,
                    "port id=%d index=%d, retry with node_key=%s.", port.id, port.index,
                    node_key.c_str());
      node = topo_dev.box_nodes.find(node_key);
      if (node == topo_dev.box_nodes.end()) continue;
    }
    TOPO_TRACE_AS("fillLocalTopologyInDevice", in_nm_appl_name,
                  "node-key=%s found. Search port-id=%d (index=%d)", node_key.c_str(), port.id,
                  port.index);
    auto have = node->second.ports.find(port.id);
    if (have != node->second.ports.end()) {
      TOPO_TRACE_AS("fillLocalTopologyInDevice", in_nm_appl_name,
                    "replace port id=%d index=%d port-key=%s in node_key=%s", port.id, port.index,
                    p.first.c_str(), node_key.c_str());
      // Ports staged under different GUIDs can fall back to one physical switch and share an id
      // there. The one later in key order then takes the place.
      have->second = port;
    } else {
      TOPO_TRACE_AS("fillLocalTopologyInDevice", in_nm_appl_name,
                    "insert port id=%d index=%d in node_key=%s", port.id, port.index,
                    node_key.c_str());
      node->second.ports.emplace(port.id, port);
    }
  }
}

// Joins the staged maps into the box, and the order of the stages matters: neighbours and sides
// are worked out on the staged records, then the nodes are copied in, then the ports are hung on
// them. Needs box_loc_code settled. Physical HCAs serve only as a source and are not stored.
int Quorltopod::fillLocalTopologyInDevice(std::map<std::string, NodeTopo>& phys_hcas,
                                          std::map<std::string, NodeTopo>& logical_hcas,
                                          std::map<std::string, NodeTopo>& logical_sws,
                                          TopoDevice& topo_dev,
                                          std::map<std::string, PortTopo>& node_ports) {
  for (auto& f : topo_dev.box_frus) f.second.server_mtms = topo_dev.box_loc_code;

  TOPO_TRACE(in_nm_appl_name, "1 update LSW port neighbor-node-guid if needed.");
  fillLswPortNeighbours(logical_sws, topo_dev, node_ports);

  // Stages 2 and 3: each logical node takes what its physical HCA knows.
  TOPO_TRACE(in_nm_appl_name, "2 fill LHCA from PHCA.");
  for (auto& l : logical_hcas) {
    l.second.server_mtms = topo_dev.box_loc_code;
    fillFromPhca(l.second, "LHCA", "no P1NODEGUID or P2NODEGUID no loc-code in ports.", phys_hcas,
                 logical_sws);
  }
  TOPO_TRACE(in_nm_appl_name, "3 fill LSW from PHCA.");
  for (auto& s : logical_sws) {
    fillFromPhca(s.second, "LSW", "no P1NODEGUID or no P2NODEGUID -> no loc-code in ports.",
                 phys_hcas, logical_sws);
  }

  TOPO_TRACE(in_nm_appl_name, "fix port loc-code for LSWs");
  fixLswPortLocCodes(logical_sws, node_ports);

  TOPO_TRACE(in_nm_appl_name, "4 put all LSW and LHCA devices into topo_dev, drop PHCA.");
  putLogicalNodes(logical_hcas, logical_sws, topo_dev);

  TOPO_TRACE(in_nm_appl_name, "5 put found ports %d (by node) info into topo_dev.box_nodes.",
             static_cast<int>(node_ports.size()));
  attachStagedPorts(node_ports, topo_dev);
  return 0;
}

// Reads one [SMPORT] section and returns 0 only if it carried a non-zero PHYSSTATE, otherwise -1.
// The section is read to its end in either case, so the caller's scan goes on behind it even when
// the port is skipped.
int Quorltopod::parseMasterTopologyPort(ExploreReader& tok, PortTopo& sm_port) {
  int result = -1;
  readSection(*this, tok, "SMPORT", "[/SMPORT]", [&](const std::string& t) {
    if (t == "NODEGUID") return readGuid(tok, sm_port.node_guid), true;
    if (t == "ID") return tok.raw16(sm_port.id), true;
    if (t == "PHYSSTATE") {
      // Once a non-zero state has been seen the port counts as present; a later PHYSSTATE of zero
      // in the same section changes the field but not the result.
      if (tok.rawEnum(sm_port.port_physical_state) && sm_port.port_physical_state != 0) {
        result = 0;
      }
      return true;
    }
    if (t == "PORTSTATE") return tok.rawEnum(sm_port.port_state), true;
    if (t == "WIDTHENABLED") return tok.raw32(sm_port.width_enabled), true;
    if (t == "WIDTHACTIVE") return tok.raw32(sm_port.width_active), true;
    if (t == "WIDTHSUPPORTED") return tok.raw32(sm_port.width_supported), true;
    if (t == "PARTITIONS") return sm_port.partitions = tok.list(), true;
    if (t == "BASELID") return readText(tok, sm_port.base_lid), true;
    if (t == "NBRTYPE") return tok.rawEnum(sm_port.nbr_node_type), true;
    if (t == "NBRPORTGUID" || t == "NBRNODEGUID") {
      if (readGuid(tok, sm_port.nbr_port_guid)) sm_port.nbr_node_guid = sm_port.nbr_port_guid;
      return true;
    }
    if (t == "NBRID") return tok.raw16(sm_port.nbr_id), true;
    if (t == "PORTPREFIX") return readText(tok, sm_port.subnet_prefix), true;
    return false;
  });
  return result;
}

// Builds a fresh table from the payload and swaps it in at the end, so devices the master no
// longer lists disappear. A payload without SM sections leaves the tables empty. The subnet's
// prefix must be set before the call, since the ports take it over.
int Quorltopod::parseMasterTopologyPayload(SmSubnet& sm_subnet,
                                           const std::string& dev_explore_payload) {
  std::map<std::string, SmDevice> table;
  ExploreReader tok(dev_explore_payload);
  for (std::string word = tok.word(); !word.empty(); word = tok.word()) {
    if (word == "[SMNODE]") {
      SmDevice dev;
      readSection(*this, tok, "SMNODE", "[/SMNODE]", [&](const std::string& t) {
        if (t == "NODEGUID") return readGuid(tok, dev.node_guid), true;
        if (t == "SYSIMAGEGUID") return readGuid(tok, dev.system_image_guid), true;
        if (t == "TYPE") return tok.rawEnum(dev.type), true;
        if (t == "NUMPORTS") {
          uint16_t n = 0;
          if (tok.raw16(n)) dev.num_ports = n;
          return true;
        }
        return false;
      });
      TOPO_TRACE(in_nm_appl_name, "SMNODE: NODEGUID=%s SYSIMAGEGUID=%s TYPE=%d NUMPORTS=%d",
                 dev.node_guid.c_str(), dev.system_image_guid.c_str(), static_cast<int>(dev.type),
                 dev.num_ports);
      auto have = table.find(dev.node_guid);
      // Only the device's own values are copied into an entry that is already there; assigning the
      // whole record would replace its ports with the empty set of dev.
      if (have == table.end()) {
        table.emplace(dev.node_guid, dev);
      } else {
        // Its ports may have come first: they stay.
        have->second.node_guid = dev.node_guid;
        have->second.system_image_guid = dev.system_image_guid;
        have->second.type = dev.type;
        have->second.num_ports = dev.num_ports;
      }
    } else if (word == "[SMPORT]") {
      PortTopo port;
      if (parseMasterTopologyPort(tok, port) != 0) {
        TOPO_TRACE(in_nm_appl_name, "SMPORT: NODEGUID=%s ID=%d SMM don't have this port -> skip.",
                   port.node_guid.c_str(), port.id);
        continue;
      }
      // Replaces whatever PORTPREFIX gave, so that all ports in this table carry the subnet's
      // prefix.
      port.subnet_prefix = sm_subnet.subnet_prefix;
      TOPO_TRACE(
          in_nm_appl_name,
          "SMPORT: NODEGUID=%s ID=%d PHYSSTATE=%d PORTSTATE=%d WIDTHENABLED=%d WIDTHACTIVE=%d "
          "WIDTHSUPPORTED=%d PARTITIONS=%s NBRTYPE=%d NBRPORTGUID=%s NBRID=%d PORTPREFIX=%s "
          "BASELID=%s",
          port.node_guid.c_str(), port.id, static_cast<int>(port.port_physical_state),
          static_cast<int>(port.port_state), static_cast<int>(port.width_enabled),
          static_cast<int>(port.width_active), static_cast<int>(port.width_supported),
          port.partitions.c_str(), static_cast<int>(port.nbr_node_type), port.nbr_port_guid.c_str(),
          port.nbr_id, port.subnet_prefix.c_str(), port.base_lid.c_str());
      auto have = table.find(port.node_guid);
      if (have == table.end()) {
        // The port came before its device's section. A record with just the GUID holds it until
        // that section fills in type, image GUID and port count; if none comes, the record stays
        // with their defaults.
        SmDevice dev;
        dev.node_guid = port.node_guid;
        dev.ports.emplace(port.id, port);
        table.emplace(port.node_guid, dev);
      } else {
        have->second.ports.emplace(port.id, port);  // the first of one id stays
      }
    }
  }
  for (auto& n : sm_subnet.sm_nodes) n.second.ports.clear();
  sm_subnet.sm_nodes.clear();
  // The table is moved, not copied, and must not be used after this line.
  sm_subnet.sm_nodes = std::move(table);
  return 0;
}
