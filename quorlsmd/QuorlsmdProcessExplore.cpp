// Quorlsmd explore worker and explore replies.
//
// The worker is the one thread that serves explore requests for switches.
// It takes them off explore_req_queue in cycles: first every request that an
// earlier request of the same cycle already covers is answered at once with
// the explore state BUSY, then the others are served one after the other
// (wait for a settled subnet manager, hold the switch, walk, build, reply,
// release). One switch is walked at a time.
//
// The replies are the tagged payloads built from what a Session's explore
// left in its result.
//
// Framing: items separated by one blank; a keyword, a blank and its value;
// section tags "[X] " / "[/X] " (the back-plane group is opened by
// "BACKPLANE " and closed by "/BACKPLANE " without brackets); integers as
// raw 2-, 4- or 8-byte host-order values, so a reader takes fixed widths. A
// text item whose value is empty is left out, keyword and all, so a reader
// never takes the next keyword as its value. Text that comes from a switch
// has every control character replaced by a blank; a value a reader takes as
// one word (every value not in double quotes: serials, FRU numbers, power
// types, versions, location codes) has each blank written as '_', so a
// blank from a switch cannot split it into a stray tag.
//
// Runs on the explore worker thread; reads the session's result only (the
// full reply numbers the fan modules).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unordered_map>

#include "ByteCodec.h"
#include "Clock.h"
#include "QuorldRc.h"
#include "OutsideText.h"
#include "Quorlsmd.h"
#include "QuorlsmdTrace.h"

namespace {

// Control characters of outside text become blanks.
std::string clean(const std::string& text) {
  return quorl::blankControls(text);
}

// Appends the items of one reply: keywords and texts, and the numbers as
// raw host-order fields through the byte writer.
class Items {
 public:
  Items() = default;
  Items(const Items&) = delete;  // the writer points into this object
  Items& operator=(const Items&) = delete;

  void tag(const char* t) {
    out_ += t;
    out_ += ' ';
  }
  void text(const char* kw, const std::string& value) {
    if (value.empty()) return;
    out_ += kw;
    out_ += ' ';
    std::string v = clean(value);
    for (char& c : v) {
      if (c == ' ') c = '_';
    }
    out_ += v;
    out_ += ' ';
  }
  // A free-text value in double quotes, which keeps its blanks.
  void quoted(const char* kw, const std::string& inner) {
    out_ += kw;
    out_ += " \"";
    out_ += clean(inner);
    out_ += "\" ";
  }
  void i32(const char* kw, int32_t v) {
    out_ += kw;
    out_ += ' ';
    raw32(v);
    out_ += ' ';
  }
  void i16(const char* kw, int v, bool blank_after = true) {
    out_ += kw;
    out_ += ' ';
    raw16(v);
    if (blank_after) out_ += ' ';
  }
  void i64(const char* kw, uint64_t v) {
    out_ += kw;
    out_ += ' ';
    w_.u64(v);
    out_ += ' ';
  }
  void raw32(int32_t v) { w_.i32(v); }
  // The low 16 bits of v.
  void raw16(int v) { w_.u16(static_cast<uint16_t>(v & 0xFFFF)); }
  void put(const std::string& s) { out_ += s; }
  std::string& str() { return out_; }

 private:
  std::string out_;
  quorl::ByteWriter w_{&out_};
};

bool isClear(const std::string& text) {
  return text.empty() || text == "none";
}

std::string partitionKeyText(const std::string& key_text, int member_type) {
  std::string key = key_text;
  size_t colon = key.find(':');
  if (colon != std::string::npos) key.erase(colon, 1);
  unsigned long value = std::strtoul(key.c_str(), nullptr, 16);
  if (member_type == 1) value |= 0x8000;
  char text[8];
  std::snprintf(text, sizeof(text), "%02lx:%02lx", (value >> 8) & 0xFF, value & 0xFF);
  return text;
}

// (GUID, port) as one hash key.
std::string portKey(const std::string& guid, long port) {
  return guid + '#' + std::to_string(port);
}

// The partition lists of every (GUID, port) that is a member anywhere, in
// partition order and then member order.
std::unordered_map<std::string, std::string> partitionLists(
    const std::vector<smNetPartition>& partitions) {
  std::unordered_map<std::string, std::string> lists;
  for (const smNetPartition& p : partitions) {
    for (const partitionMember& m : p.membersRef()) {
      std::string& list = lists[portKey(m.getGuid(), m.getPortNum())];
      if (!list.empty()) list += ',';
      list += partitionKeyText(p.getPartitionKey(), m.getMemberType());
    }
  }
  return lists;
}

struct FanPost {
  eEnvPostStatus status = ENV_POST_STATUS_UNKNOWN;
  std::string error_codes;
  std::string fru_error;
  bool good() const {
    return status != ENV_POST_STATUS_FAILED && isClear(error_codes) && isClear(fru_error);
  }
};

// Writes the explore reply of one switch section by section, in the order
// the topology daemon reads it; each section writes its items and traces
// them. What several sections share (the box location code, the model, the
// chassis FRU number and serial, the fans' POST states) is kept here.
class ExploreReplyWriter {
 public:
  static constexpr const char* VERSION = Quorlsmd::VERSION;

  ExploreReplyWriter(Quorlsmd& daemon, SessionResult& result, NmTrace& trace,
                     const std::string& appl)
      : d(daemon), r(result), nm_trace(trace), appl_name(appl) {}

  void modelAndBox();
  void backplane();
  void identity();
  void subnetManagers();
  void boxState();
  void environs();
  void swVersion();
  void chassisFru();
  void cardFrus();
  void fanPost();
  void supplyFrus();
  void fanModuleFrus();
  void nodes();
  void ports();

  bool hasMasterSM = false;
  std::string& str() { return out.str(); }

 private:
  // FRUNUM and FRUSN of a FRU, translated; empty values stay empty.
  void fruNumSn(const std::string& num, const std::string& serial, std::string& num_out,
                std::string& sn_out) {
    num_out = num.empty() ? std::string() : d.getOskelFruNum(num);
    sn_out = serial.empty() ? std::string() : d.getOskelFruSerial(serial);
    out.text("FRUNUM", num_out);
    out.text("FRUSN", sn_out);
  }

  Quorlsmd& d;
  SessionResult& r;
  NmTrace& nm_trace;
  const std::string& appl_name;
  Items out;
  std::string model;
  std::string box;
  std::string sn;
  std::string fru_num;
  bool fan_modules = false;
  bool fans_in_supplies = false;
  FanPost fan_post[5];
};

}  // namespace

// The model code and box location code from the chassis product name.
void ExploreReplyWriter::modelAndBox() {
  std::string product = r.chassis.getProductName();
  if (product.compare(0, 4, "7391") == 0) {
    if (product.size() > 4 && product[4] == '-') product[4] = '.';
    model = product.size() > 5 ? product.substr(5) : std::string();
  } else if (product.find("VR") != std::string::npos) {
    model = product.substr(product.find("VR") + 2, 3);
  } else if (product.compare(0, 7, "QSX7000") == 0) {
    model = "700";
  } else if (product.compare(0, 7, "QSX7008") == 0) {
    model = "708";
  } else {
    model = "###";
  }
  fan_modules = model == "270" || model == "708";
  fans_in_supplies = model == "120" || model == "700";
  box = clean("U" + product + "." + r.chassis.getSerialNum());
  SMD_TRACE(appl_name, "backplane_loc_code=%s.", box.c_str());
}

// BOXMODEL and the backplane.
void ExploreReplyWriter::backplane() {
  sn = d.getOskelFruSerial(r.chassis.getSerialNum());
  fru_num = d.getOskelFruNum(r.chassis.getFruNum());
  out.text("BOXMODEL", model);
  out.tag("BACKPLANE");
  out.text("SN", sn);
  out.text("PCASN", r.chassis.getPcaSerialNum());
  out.text("PCAASMNUM", r.chassis.getPcaAssemblyNum());
  out.text("FRUNUM", fru_num);
  out.text("MACADR", r.chassis.getBaseMacAddr());
  out.i64("CHASSISID", r.chassis.getChassisId());
  out.tag("/BACKPLANE");
  SMD_TRACE(appl_name,
            "BOXMODEL %s BACKPLANE SN %s PCASN %s PCAASMNUM %s FRUNUM %s MACADR %s CHASSISID %lld",
            model.c_str(), sn.c_str(), r.chassis.getPcaSerialNum().c_str(),
            r.chassis.getPcaAssemblyNum().c_str(), fru_num.c_str(),
            r.chassis.getBaseMacAddr().c_str(), static_cast<long long>(r.chassis.getChassisId()));
}

// The identify LED, the box name, location code and type.
void ExploreReplyWriter::identity() {
  out.i32("IDENTIFY", r.led_state);
  // The name is kept in double quotes; an empty name (two quotes) is no name.
  std::string name = r.sysInfo.getSysName();
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
  }
  if (!name.empty()) {
    out.quoted("BOXNAME", quorl::quotableText(name));
  }
  out.text("BOXLOCCODE", box);
  out.text("BOXTYPE", "SW");
  SMD_TRACE(appl_name, "IDENTIFY %d BOXNAME %s BOXLOCCODE %s", r.led_state, name.c_str(),
            box.c_str());
}

// One [BOXSM] per subnet manager; the master lists the partitions.
void ExploreReplyWriter::subnetManagers() {
  for (const smConfigInfo& sm : r.sms) {
    out.tag("[BOXSM]");
    std::string sm_guid;
    std::string partition_list;
    if (sm.getSmOperStatus() == MASTER) {
      hasMasterSM = true;
      sm_guid = sm.getGuid();
      for (size_t i = 0; i < r.partitions.size(); ++i) {
        std::string key = r.partitions[i].getPartitionKey();
        if (partition_list.find(key) != std::string::npos) continue;
        partition_list += key;
        if (i + 1 != r.partitions.size()) partition_list += ',';
      }
      out.text("SMMGUID", sm_guid);
      out.text("PARTITIONS", partition_list);
      out.text("SMLOCCODE", box);
    }
    out.i32("MODE", sm.getSmOperStatus());
    out.i32("ADMIN", sm.getSmAdminStatus());
    out.i16("PRIORITY", sm.getControlPriority());
    out.text("PREFIX", sm.getSubnetPrefix());
    out.i32("LMC", sm.getLMC());
    out.tag("[/BOXSM]");
    SMD_TRACE(appl_name,
              "[BOXSM] SMGUID %s PARTITIONS %s SMLOCCODE %s MODE %d ADMIN %d PRIORITY %d PREFIX %s "
              "LMC %d [/BOXSM]",
              sm_guid.c_str(), partition_list.c_str(), hasMasterSM ? box.c_str() : "",
              sm.getSmOperStatus(), sm.getSmAdminStatus(), sm.getControlPriority(),
              sm.getSubnetPrefix().c_str(), sm.getLMC());
  }
}

// The box state, local time and the node and FRU counts.
void ExploreReplyWriter::boxState() {
  std::set<std::string> guids;
  for (const IfToPortMap& m : r.if_to_port_map) guids.insert(m.getGuid());
  const int num_nodes = static_cast<int>(guids.size());

  int powerState = BOX_POWER_OFF;
  for (const tsPowerSupply& p : r.powers) {
    if (p.getPowerSupplyOperStatus() == ENV_STATUS_UP) powerState = BOX_POWER_FUNCTIONAL;
  }
  const std::string local_sw_time = r.localTime.getNtpDate() + ":" + r.localTime.getNtpTime();
  const int num_frus = static_cast<int>(r.cards.size() + r.powers.size() + r.fans.size() + 1);
  out.i32("BOXSTATE", powerState);
  out.text("LOCALTIME", local_sw_time);
  out.i16("NUMNODES", num_nodes);
  out.i16("NUMFRUS", num_frus, false);
  SMD_TRACE(appl_name, "BOXSTATE %d LOCALTIME %s NUMNODES %d NUMFRUS %d.", powerState,
            local_sw_time.c_str(), num_nodes, num_frus);
}

// One [ENVIRON] per power supply, fan and sensor.
void ExploreReplyWriter::environs() {
  for (const tsPowerSupply& p : r.powers) {
    out.tag("[ENVIRON]");
    out.i32("ENVTYPE", ENV_TYPE_POWER);
    out.i32("ENVID", p.getPowerSupplyId());
    out.i32("ENVSTATUS", p.getPowerSupplyOperStatus());
    out.text("PWRTYPE", p.getPowerSupplyType());
    out.i32("PWRVOLTAGE", p.getPowerSupplyVoltage());
    out.tag("[/ENVIRON]");
    SMD_TRACE(appl_name, "[ENVIRON] ENVTYPE %d ENVID %d ENVSTATUS %d PWRTYPE %s PWRVOLTAGE %d",
              ENV_TYPE_POWER, p.getPowerSupplyId(), p.getPowerSupplyOperStatus(),
              p.getPowerSupplyType().c_str(), p.getPowerSupplyVoltage());
  }
  for (const TsFan& f : r.fans) {
    out.tag("[ENVIRON]");
    out.i32("ENVTYPE", ENV_TYPE_FAN);
    out.i32("ENVID", f.getFanId());
    out.i32("ENVSTATUS", f.getOperStatus());
    out.i32("FANSPEED", f.getFanSpeed());
    out.tag("[/ENVIRON]");
    SMD_TRACE(appl_name, "[ENVIRON] ENVTYPE %d ENVID %d ENVSTATUS %d FANSPEED %d", ENV_TYPE_FAN,
              f.getFanId(), f.getOperStatus(), f.getFanSpeed());
  }
  for (const TsSensor& s : r.sensors) {
    out.tag("[ENVIRON]");
    out.i32("ENVTYPE", ENV_TYPE_SENSOR);
    out.i32("ENVID", s.getSensorId());
    out.i32("ENVSTATUS", s.getOperStatus());
    out.i32("SENSORSLOTID", s.getSlotId());
    out.i32("SENSORTEMPERATURE", s.getTemperature());
    out.tag("[/ENVIRON]");
    SMD_TRACE(appl_name,
              "[ENVIRON] ENVTYPE %d ENVID %d ENVSTATUS %d SENSORSLOTID %d SENSORTEMPERATURE %d",
              ENV_TYPE_SENSOR, s.getSensorId(), s.getOperStatus(), s.getSlotId(),
              s.getTemperature());
  }
}

// The software versions, when the switch reports its image.
void ExploreReplyWriter::swVersion() {
  const std::string cur_ver = r.bootConfigInfo.getBootConfigSwVer();
  if (!cur_ver.empty()) {
    const std::string prev = r.bootConfigInfo.getBootConfigLastImageSource();
    out.tag("[SWVERSION]");
    out.text("CURVER", cur_ver);
    out.text("PREVVER", prev);
    out.tag("[/SWVERSION]");
    SMD_TRACE(appl_name, "[SWVERSION] CURVER %s PREVER %s [/SWVERSION]", cur_ver.c_str(),
              prev.c_str());
  }
}

// The chassis FRU.
void ExploreReplyWriter::chassisFru() {
  out.tag("[FRU]");
  out.text("FRULOCCODE", box);
  out.text("FRUNUM", fru_num);
  out.text("FRUSN", sn);
  out.tag("[/FRU]");
  SMD_TRACE(appl_name, "[FRU] FRULOCCODE %s FRUNUM %s FRUSN %s [/FRU]", box.c_str(),
            fru_num.c_str(), sn.c_str());
}

// One [FRU] per card, with the node GUIDs of its slot.
void ExploreReplyWriter::cardFrus() {
  for (const tsCardInfo& c : r.cards) {
    const std::string loc = box + "-P1-C" + std::to_string(c.getSlotId());
    out.tag("[FRU]");
    for (const NodeGuidToSlotMap& m : r.nodeguid_to_slot_map) {
      if (m.getSlotId() == c.getSlotId()) out.text("NODEGUID", m.getNodeGuid());
    }
    out.text("FRULOCCODE", loc);
    std::string n, s;
    fruNumSn(c.getFruNum(), c.getProductSerialNum(), n, s);
    int post = (c.getPostStatus() != ENV_POST_STATUS_FAILED && isClear(c.getPostErrorCodes()) &&
                isClear(c.getFruError()))
                   ? ENV_POST_STATUS_PASSED
                   : ENV_POST_STATUS_FAILED;
    out.i32("POSTSTATUS", post);
    out.tag("[/FRU]");
    SMD_TRACE(appl_name, "[FRU] FRULOCCODE %s FRUNUM %s FRUSN %s POSTSTATUS %d[/FRU]", loc.c_str(),
              n.c_str(), s.c_str(), post);
  }
}

// Fan pre-pass: module numbers and the POST state of fans 1 to 4.
void ExploreReplyWriter::fanPost() {
  for (TsFan& f : r.fans) {
    int id = f.getFanId();
    if (id < 1 || id > 4) continue;
    f.setModuleId(id <= 2 ? 1 : 2);
    fan_post[id].status = f.getPostStatus();
    fan_post[id].error_codes = f.getPostErrorCodes();
    fan_post[id].fru_error = f.getFruError();
  }
}

// One [FRU] per power supply; its POST state takes the fans it carries into account.
void ExploreReplyWriter::supplyFrus() {
  for (const tsPowerSupply& p : r.powers) {
    const int id = p.getPowerSupplyId();
    const std::string loc = box + "-P1-E" + std::to_string(id);
    out.tag("[FRU]");
    out.text("FRULOCCODE", loc);
    std::string n, s;
    fruNumSn(p.getFruNum(), p.getProductSerialNum(), n, s);
    int post = -1;
    if (id == 1 || id == 2) {
      const bool own_good =
          p.getPostStatus() != ENV_POST_STATUS_FAILED && isClear(p.getPostErrorCodes());
      if (fans_in_supplies) {
        const FanPost& a = fan_post[id == 1 ? 1 : 3];
        const FanPost& b = fan_post[id == 1 ? 2 : 4];
        post = (own_good && isClear(p.getFruError()) && a.good() && b.good())
                   ? ENV_POST_STATUS_PASSED
                   : ENV_POST_STATUS_FAILED;
      } else if (fan_modules) {
        post = own_good ? ENV_POST_STATUS_PASSED : ENV_POST_STATUS_FAILED;
      } else {
        post = ENV_POST_STATUS_UNKNOWN;
      }
      out.i32("POSTSTATUS", post);
    }
    out.tag("[/FRU]");
    SMD_TRACE(appl_name, "[FRU] FRULOCCODE %s FRUNUM %s FRUSN %s POSTSTATUS %d[/FRU]", loc.c_str(),
              n.c_str(), s.c_str(), post);
  }
}

// One [FRU] per fan module, on switches that have them.
void ExploreReplyWriter::fanModuleFrus() {
  if (fan_modules) {
    bool logged[3] = {false, false, false};
    for (const TsFan& f : r.fans) {
      const int m = f.getModuleId();
      if (m != 1 && m != 2) continue;
      if (logged[m]) continue;
      logged[m] = true;
      const std::string loc = box + "-P1-A" + std::to_string(m);
      out.tag("[FRU]");
      out.text("FRULOCCODE", loc);
      std::string n, s;
      fruNumSn(f.getFruNum(), f.getProductSerialNum(), n, s);
      const bool good = m == 1 ? fan_post[1].good() && fan_post[2].good()
                               : fan_post[3].good() && fan_post[4].good();
      const int post = good ? ENV_POST_STATUS_PASSED : ENV_POST_STATUS_FAILED;
      out.i32("POSTSTATUS", post);
      out.tag("[/FRU]");
      SMD_TRACE(appl_name, "[FRU] FRULOCCODE %s FRUNUM %s FRUSN %s POSTSTATUS %d[/FRU]",
                loc.c_str(), n.c_str(), s.c_str(), post);
    }
  }
}

// One [NODE] per card.
void ExploreReplyWriter::nodes() {
  for (const tsCardInfo& c : r.cards) {
    out.tag("[NODE]");
    std::string loc;
    if (c.getSlotId() >= 1 && c.getSlotId() <= 8) {
      loc = box + "-P1-C" + std::to_string(c.getSlotId());
      out.text("LOCCODE", loc);
      out.i32("TYPE", SW);
    }
    out.tag("[/NODE]");
    SMD_TRACE(appl_name, "[NODE] LOCCODE=%s TYPE=%d [/NODE].", loc.c_str(), loc.empty() ? 0 : SW);
  }
}

// One [PORT] per port, with its administrative state where known.
void ExploreReplyWriter::ports() {
  for (const IfToPortMap& m : r.if_to_port_map) {
    const int x = m.getIfIndex();
    const int slot = (x & 0x7C0) >> 6;
    const int port = x & 0x3F;
    const std::string loc = box + "-P1-C" + std::to_string(slot) + "-T" + std::to_string(port);
    out.tag("[PORT]");
    out.i16("ID", m.getPortId());
    out.text("NODEGUID", m.getGuid());
    out.i16("INDEX", port);
    out.text("LOCCODE", loc);
    out.i32("IFTYPE", m.getIfType());
    int admin = -1;
    for (const InterfaceInfo& i : r.interfaces) {
      if (i.getIfIndex() == x) {
        admin = i.getAdminStatus();
        out.i32("PORTADMIN", admin);
        break;
      }
    }
    out.tag("[/PORT]");
    SMD_TRACE(appl_name, "[PORT] ID %d NODEGUID %s INDEX %d LOCCODE %s PORTADMIN %d [/PORT]",
              m.getPortId(), m.getGuid().c_str(), port, loc.c_str(), admin);
  }
}

std::string Quorlsmd::buildExploreReply(Session& sw_session) {
  ExploreReplyWriter w(*this, *sw_session.getResultPtr(), nm_trace, appl_name);
  w.modelAndBox();
  w.backplane();
  w.identity();
  w.subnetManagers();
  w.boxState();
  w.environs();
  w.swVersion();
  w.chassisFru();
  w.cardFrus();
  w.fanPost();
  w.supplyFrus();
  w.fanModuleFrus();
  w.nodes();
  w.ports();
  if (w.hasMasterSM) w.str() += buildExploreMasterReply(sw_session);
  return w.str();
}

std::string Quorlsmd::buildExploreMasterReply(Session& sw_session) {
  SessionResult& r = *sw_session.getResultPtr();
  Items out;

  std::unordered_map<std::string, size_t> node_by_guid;
  for (size_t i = 0; i < r.nodes.size(); ++i) node_by_guid.emplace(r.nodes[i].getGuid(), i);
  // The first link of each local (GUID, port), in link-table order.
  std::unordered_map<std::string, size_t> link_by_port;
  for (size_t i = 0; i < r.links.size(); ++i) {
    link_by_port.emplace(portKey(r.links[i].getLocalNodeGuid(), r.links[i].getLocalPortId()), i);
  }
  const auto lists = partitionLists(r.partitions);

  for (const NodeInfo& n : r.nodes) {
    const std::string guid = n.getGuid();
    const std::string image = n.getSystemImageGuid();
    out.tag("[SMNODE]");
    out.text("NODEGUID", guid);
    out.text("SYSIMAGEGUID", image);
    out.i32("TYPE", n.getNodeType());
    out.i16("NUMPORTS", n.getNodeNumPorts());
    out.tag("[/SMNODE]");
    SMD_TRACE(appl_name, "[SMNODE] NODEGUID %s SYSIMAGEGUID %s TYPE %d NUMPORTS %d [/SMNODE]",
              guid.c_str(), image.c_str(), n.getNodeType(), n.getNodeNumPorts());
  }

  for (const PortInfo& p : r.ports) {
    const std::string guid = p.getGuid();
    const std::string lid = p.getBaseLID();
    out.tag("[SMPORT]");
    out.text("NODEGUID", guid);
    out.i16("ID", p.getIfIndex());
    out.i32("PHYSSTATE", p.getPortPhyState());
    out.i32("PORTSTATE", p.getPortState());
    out.text("BASELID", lid);
    out.i32("WIDTHENABLED", p.getLinkWidthEnabled());
    out.i32("WIDTHACTIVE", p.getLinkWidthActive());
    out.i32("WIDTHSUPPORTED", p.getLinkWidthSupported());
    int nbr_type = 0;
    std::string nbr_guid;
    int nbr_id = 0;
    auto link = link_by_port.find(portKey(guid, p.getIfIndex()));
    if (link != link_by_port.end()) {
      const LinkInfo& l = r.links[link->second];
      nbr_guid = l.getRemoteNodeGuid();
      nbr_id = l.getRemotePortId();
      auto node = node_by_guid.find(nbr_guid);
      nbr_type = node != node_by_guid.end() ? r.nodes[node->second].getNodeType() : 0;
      out.i32("NBRTYPE", nbr_type);
      out.text("NBRNODEGUID", nbr_guid);
      out.i16("NBRID", nbr_id);
    }
    std::string list;
    auto found = lists.find(portKey(guid, p.getIfIndex()));
    if (found != lists.end()) list = found->second;
    out.text("PARTITIONS", list);
    SMD_TRACE(appl_name,
              "[SMPORT] NODEGUID %s INDEX %d PORTSTATE %d PORTPHYSTATE %d BASELID %s WIDTHENABLED "
              "%d WIDTHACTIVE %d WIDTHSUPPORTED %d NBRTYPE %d NBRPORTGUID %s NBRID %d PARTITIONS "
              "%s [/SMPORT]",
              guid.c_str(), p.getIfIndex(), p.getPortState(), p.getPortPhyState(), lid.c_str(),
              p.getLinkWidthEnabled(), p.getLinkWidthActive(), p.getLinkWidthSupported(), nbr_type,
              nbr_guid.c_str(), nbr_id, list.c_str());
    out.tag("[/SMPORT]");
  }
  return out.str();
}

std::string Quorlsmd::buildExploreMasterNodePortReply(Session& sw_session,
                                                      const std::string& /*subnet_prefix*/,
                                                      const std::string& node_guid) {
  SessionResult& r = *sw_session.getResultPtr();
  Items out;
  const auto lists = partitionLists(r.partitions);
  std::unordered_map<long, size_t> link_by_port;
  for (size_t i = 0; i < r.links.size(); ++i) link_by_port.emplace(r.links[i].getLocalPortId(), i);

  for (const PortInfo& p : r.ports) {
    out.tag("[SMPORT]");
    out.text("NODEGUID", node_guid);
    out.i16("ID", p.getIfIndex());
    out.i32("PHYSSTATE", p.getPortPhyState());
    out.i32("PORTSTATE", p.getPortState());
    out.i32("WIDTHENABLED", p.getLinkWidthEnabled());
    out.i32("WIDTHACTIVE", p.getLinkWidthActive());
    out.i32("WIDTHSUPPORTED", p.getLinkWidthSupported());
    int nbr_type = 0;
    std::string nbr_guid;
    int nbr_id = 0;
    auto link = link_by_port.find(p.getIfIndex());
    if (link != link_by_port.end()) {
      const LinkInfo& l = r.links[link->second];
      nbr_type = l.getRemoteNodeType();
      nbr_guid = l.getRemoteNodeGuid();
      nbr_id = l.getRemotePortId();
      out.i32("NBRTYPE", nbr_type);
      out.text("NBRNODEGUID", nbr_guid);
      out.i16("NBRID", nbr_id);
      SMD_TRACE(appl_name, "LOCALNODEGUID %s INDEX %d NBRTYPE %d NBRPORTGUID %s NBRID %d",
                node_guid.c_str(), p.getIfIndex() & 0xFFFF, nbr_type, nbr_guid.c_str(),
                nbr_id & 0xFFFF);
    }
    std::string list;
    auto found = lists.find(portKey(node_guid, p.getIfIndex()));
    if (found != lists.end()) list = found->second;
    out.text("PARTITIONS", list);
    SMD_TRACE(appl_name,
              "[SMPORT] NODEGUID %s INDEX %d PORTSTATE %d PORTPHYSTATE %d WIDTHENABLED %d "
              "WIDTHACTIVE %d WIDTHSUPPORTED %d NBRTYPE %d NBRPORTGUID %s NBRID %d PARTITIONS %s "
              "[/SMPORT]",
              node_guid.c_str(), p.getIfIndex(), p.getPortState(), p.getPortPhyState(),
              p.getLinkWidthEnabled(), p.getLinkWidthActive(), p.getLinkWidthSupported(), nbr_type,
              nbr_guid.c_str(), nbr_id, list.c_str());
    out.tag("[/SMPORT]");
  }
  return out.str();
}

namespace {

// "EXPSTATE " and the state as 4 raw bytes.
std::string exploreState(eExploreState state) {
  std::string s = "EXPSTATE ";
  quorl::ByteWriter(&s).i32(state);
  return s;
}

// The fields of an EXPLORE_MASTER_PORT or EXPLORE_MASTER_NODE_PORT payload:
// prefix text, NUL, GUID text, NUL, then `width` raw bytes read at their
// offset. False when the payload does not hold them.
bool splitPortRequest(const std::string& payload, size_t width, std::string& prefix,
                      std::string& guid, uint32_t& number) {
  prefix.clear();
  guid.clear();
  number = 0;
  quorl::ByteReader r(payload);
  std::string p, g;
  uint32_t n = 0;
  bool ok = r.cstr(p) && r.cstr(g);
  if (ok && width == 4) {
    ok = r.u32(n);
  } else if (ok) {
    uint16_t v = 0;
    ok = r.u16(v);
    n = v;
  }
  if (!ok) return false;
  prefix = p;
  guid = g;
  number = n;
  return true;
}

struct ScanEntry {
  int dev_id = -1;
  int sub_command = -1;
  std::string subnet_prefix;
  std::string node_guid;
  uint32_t port_id = 0;
  uint16_t num_ports = 0;
};

// Whether an earlier request `j` covers request `i`.
bool covers(const ScanEntry& j, const ScanEntry& i) {
  if (j.dev_id != i.dev_id) return false;
  switch (i.sub_command) {
    case EXPLORE:
      return j.sub_command == EXPLORE;
    case EXPLORE_MASTER:
      return j.sub_command == EXPLORE_MASTER || j.sub_command == EXPLORE;
    case EXPLORE_MASTER_PORT:
      return (j.sub_command == EXPLORE_MASTER_PORT && j.node_guid == i.node_guid &&
              j.subnet_prefix == i.subnet_prefix && j.port_id == i.port_id) ||
             j.sub_command == EXPLORE || j.sub_command == EXPLORE_MASTER;
    case EXPLORE_MASTER_NODE_PORT:
      return (j.sub_command == EXPLORE_MASTER_NODE_PORT && j.node_guid == i.node_guid &&
              j.subnet_prefix == i.subnet_prefix && j.num_ports == i.num_ports) ||
             j.sub_command == EXPLORE || j.sub_command == EXPLORE_MASTER;
    default:
      return false;
  }
}

// How long the worker pauses when its queue is not yet signalling.
constexpr double IDLE_POLL_SECONDS = 0.05;

}  // namespace

void* c_process_explore_req_thr(void* obj) {
  return static_cast<Quorlsmd*>(obj)->process_explore_req_thr(obj);
}

void* Quorlsmd::process_explore_req_thr(void* obj) {
  pthread_detach(pthread_self());
  SMD_TRACE(explore_appl_name, "run forever new thread pid=%lu.",
            static_cast<unsigned long>(pthread_self()));
  for (;;) {
    int count = explore_req_queue.waitQueue(nm_trace, explore_appl_name);
    if (count < 0) {
      SMD_TRACE(explore_appl_name, "waitQueue fatal error. exit.");
      return obj;
    }
    if (count == 0) {
      // The queue does not signal yet (start-up): do not spin.
      quorl::clock().sleepSeconds(IDLE_POLL_SECONDS);
      continue;
    }

    // Covering pass.
    std::vector<ScanEntry> scan(static_cast<size_t>(count));
    int i = 0;
    while (count > 0 && i < count) {
      NmMsg req(explore_appl_name, &nm_trace);
      int rc = explore_req_queue.getQueue(req, i, nm_trace, explore_appl_name);
      if (rc < 0) {
        SMD_TRACE(explore_appl_name, "imsg=%d. Fatal error getQueue rc=%d", i, rc);
        return obj;
      }
      if (rc > 0) break;
      ScanEntry& entry = scan[static_cast<size_t>(i)];
      entry = ScanEntry();
      entry.dev_id = req.getDestination();
      entry.sub_command = req.getSubCommand();
      uint32_t number = 0;
      if (entry.sub_command == EXPLORE_MASTER_PORT) {
        splitPortRequest(req.getPayload(), 4, entry.subnet_prefix, entry.node_guid, number);
        entry.port_id = number;
      } else if (entry.sub_command == EXPLORE_MASTER_NODE_PORT) {
        splitPortRequest(req.getPayload(), 2, entry.subnet_prefix, entry.node_guid, number);
        entry.num_ports = static_cast<uint16_t>(number);
      }
      bool covered = false;
      for (int j = 0; j < i && !covered; ++j) covered = covers(scan[static_cast<size_t>(j)], entry);
      if (!covered) {
        ++i;
        continue;
      }
      switch (entry.sub_command) {
        case EXPLORE:
          SMD_TRACE(explore_appl_name, "got same EXPLORE request to %d", entry.dev_id);
          break;
        case EXPLORE_MASTER:
          SMD_TRACE(explore_appl_name, "got same EXPLORE or EXPLORE_MASTER request to %d",
                    entry.dev_id);
          break;
        case EXPLORE_MASTER_PORT:
          SMD_TRACE(explore_appl_name,
                    "got same EXPLORE_MASTER_PORT or subequent EXPLORE or EXPLORE_MASTER request "
                    "to %d",
                    entry.dev_id);
          break;
        default:
          SMD_TRACE(explore_appl_name,
                    "got same EXPLORE_MASTER_NODE_PORT or subequent EXPLORE or EXPLORE_MASTER "
                    "request to %d",
                    entry.dev_id);
          break;
      }
      SMD_TRACE(explore_appl_name,
                "Explore to device=%d already in process. Return this request with BUSY.",
                entry.dev_id);
      NmMsg reply = req;
      reply.msgDevReply(exploreState(BUSY));
      rc = out_nm_queue.addQueue(reply, nm_trace, explore_appl_name);
      if (rc != 0) SMD_TRACE(explore_appl_name, "Failed unlock out_nm_queue. rc=%d", rc);
      rc = explore_req_queue.rmQueue(req, nm_trace, explore_appl_name);
      if (rc != 0) SMD_TRACE(explore_appl_name, "Failed unlock explore_req_queue. rc=%d", rc);
      --count;
    }

    // Processing pass.
    count = explore_req_queue.waitQueue(nm_trace, explore_appl_name);
    if (count < 0) {
      SMD_TRACE(explore_appl_name, "waitQueue fatal error. exit.");
      return obj;
    }
    while (count > 0) {
      NmMsg req(explore_appl_name, &nm_trace);
      int rc = explore_req_queue.getQueue(req, 0, nm_trace, explore_appl_name);
      if (rc < 0) {
        SMD_TRACE(explore_appl_name, "imsg=%d. Fatal error getQueue rc=%d", 0, rc);
        return obj;
      }
      if (rc > 0) break;
      SMD_TRACE(explore_appl_name, "got cmd=%d sub-cmd=%d from dev-id=%d.", req.getCommand(),
                req.getSubCommand(), req.getDestination());
      waitSmUp(req.getDestination());
      bool is_removed = false;
      processExploreReq(req, is_removed);
      if (!is_removed) {
        rc = explore_req_queue.rmQueue(req, nm_trace, explore_appl_name);
        if (rc != 0) SMD_TRACE(explore_appl_name, "Failed unlock explore_req_queue. rc=%d", rc);
      }
      --count;
    }
  }
}

void Quorlsmd::processExploreReq(NmMsg& nm_req, bool& is_removed) {
  const int dev_id = nm_req.getDestination();
  int rc = 0;
  DevMap sw_map_cp = devCopy(dev_id, &rc);
  if (rc != 0) {
    // Not a switch of ours (any more): dropped without a reply.
    explore_req_queue.rmQueue(nm_req, nm_trace, explore_appl_name);
    is_removed = true;
    return;
  }
  SMD_TRACE(explore_appl_name, "copied device");
  Session sw_session(nm_trace, explore_appl_name);
  // Explores only read the switch: they open with the read community, so the
  // write community is not sent where it is not needed.
  if (connectToSw(sw_session, nm_req, is_removed, dev_id, sw_map_cp, true) == -1) {
    // The switch left the map: nothing was held, so nothing is walked or
    // released.
    if (!is_removed) {
      explore_req_queue.rmQueue(nm_req, nm_trace, explore_appl_name);
      is_removed = true;
    }
    return;
  }
  const struct timeval now = quorl::clock().wallTime();
  const int sub = nm_req.getSubCommand();
  const char* sub_text = nmMsgSubCommandString(sub);
  loc_id_t loc;
  loc.appl_name = explore_appl_name.c_str();
  loc.file_name = __FILE__;
  loc.module_version = VERSION;
#define EVENT_LOG(...)                                                                    \
  do {                                                                                    \
    loc.line = __LINE__;                                                                  \
    event_log.Trace(1, 1, "", loc, hostname.c_str(), 0, now, 0, nm_req.getPayloadBytes(), \
                    nm_req.getPayloadPtr(), __VA_ARGS__);                                 \
  } while (0)

  int walk_rc = 0;
  std::string payload;
  switch (sub) {
    case EXPLORE:
    case EXPLORE_MASTER:
    case EXPLORE_SW: {
      SMD_TRACE(explore_appl_name, "Devide-ID=%d: Explore Sub-Cmd=%s request to process", dev_id,
                sub_text);
      EVENT_LOG("Device-ID=%d: Explore Sub-Cmd=%s request to process. ", dev_id, sub_text);
      walk_rc = sub == EXPLORE_MASTER ? sw_session.exploreMaster() : sw_session.fullExplore();
      eExploreState state = walk_rc == 0 ? COMPLETE : PARTIAL;
      if (sub == EXPLORE_SW) {
        payload = buildExploreReply(sw_session);
      } else if (walk_rc == 0) {
        payload =
            (sub == EXPLORE ? buildExploreReply(sw_session) : buildExploreMasterReply(sw_session)) +
            exploreState(COMPLETE);
      } else {
        payload = exploreState(PARTIAL);
      }
      SMD_TRACE(explore_appl_name, "Devide-ID=%d: Explore Sub-Cmd=%s explore state %d", dev_id,
                sub_text, state);
      postProcessExploreReq(nm_req, is_removed, payload, dev_id);
      break;
    }
    case EXPLORE_MASTER_PORT: {
      std::string prefix, guid;
      uint32_t port_id = 0;
      splitPortRequest(nm_req.getPayload(), 4, prefix, guid, port_id);
      SMD_TRACE(explore_appl_name,
                "Devide-ID=%d: Explore Sub-Cmd=%s Gid-Prefix=%s Node-Guid=%s Port-Id=%u request "
                "to process",
                dev_id, sub_text, prefix.c_str(), guid.c_str(), port_id);
      EVENT_LOG(
          "Device-ID=%d: Explore Sub-Cmd=%s Gid-Prefix=%s Node-Guid=%s Port-Id=%u request "
          "to process. ",
          dev_id, sub_text, prefix.c_str(), guid.c_str(), port_id);
      payload = sw_session.explorePort(walk_rc, prefix, guid, port_id);
      postProcessExploreReq(nm_req, is_removed, payload, dev_id);
      break;
    }
    case EXPLORE_MASTER_NODE_PORT: {
      std::string prefix, guid;
      uint32_t num_ports = 0;
      if (splitPortRequest(nm_req.getPayload(), 2, prefix, guid, num_ports)) {
        walk_rc =
            sw_session.exploreMasterNodePort(prefix, guid, static_cast<unsigned short>(num_ports));
        payload = buildExploreMasterNodePortReply(sw_session, prefix, guid);
      } else {
        walk_rc = SNMP_STAT_ERROR;
      }
      SMD_TRACE(explore_appl_name, "payload from buildExploreMasterNodePort=%zu", payload.size());
      postProcessExploreReq(nm_req, is_removed, payload, dev_id);
      break;
    }
    default:
      // Nothing to walk; the switch is released all the same.
      devIdUnlock(dev_id);
      break;
  }
  if (walk_rc == 0) {
    SMD_TRACE(explore_appl_name, "done exploring %s.", sw_map_cp.getIpAddress().c_str());
    sw_session.closeSession();
  } else {
    sw_session.closeSession();
    SMD_TRACE(explore_appl_name, "Error return from exploreParse. rc=%d. exit.", walk_rc);
  }
}

int Quorlsmd::postProcessExploreReq(NmMsg& nm_req, bool& is_removed, const std::string& payload,
                                    int dev_id) {
  int result = 0;
  NmMsg reply = nm_req;
  reply.msgDevReply(payload);
  int rc = out_nm_queue.addQueue(reply, nm_trace, explore_appl_name);
  if (rc != 0) {
    SMD_TRACE(explore_appl_name,
              "Quorlsmd::postProcessExploreReq: failed unlock out_nm_queue. rc=%d. exit.", rc);
    if (rc < 0) result = rc;
  }
  rc = devIdUnlock(dev_id);
  if (rc < 0) {
    SMD_TRACE(explore_appl_name,
              "Quorlsmd::postProcessExploreReq: failed unlock device %d. rc=%d. exit.", dev_id, rc);
    result = rc;
  }
  rc = explore_req_queue.rmQueue(nm_req, nm_trace, explore_appl_name);
  if (rc != 0) {
    SMD_TRACE(explore_appl_name,
              "Quorlsmd::postProcessExploreReq: failed unlock explore_req_queue. rc=%d. exit.", rc);
    if (rc < 0) result = rc;
  }
  is_removed = true;
  return result;
}
