// Quorlsmd explore replies: the tagged payloads built from what a Session's
// explore left in its result.
//
// Framing: items separated by one blank; a keyword, a blank and its value;
// section tags "[X] " / "[/X] " (the back-plane group is opened by
// "BACKPLANE " and closed by "/BACKPLANE " without brackets); integers as
// raw 2-, 4- or 8-byte host-order values, so a reader takes fixed widths. A
// text item whose value is empty is left out, keyword and all, so a reader
// never takes the next keyword as its value. Text that comes from a switch
// has every control character replaced by a blank.
//
// Runs on the explore worker thread; reads the session's result only (the
// full reply numbers the fan modules).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unordered_map>

#include "Quorlsmd.h"

#define X_TRACE(...) \
  nm_trace.trace(appl_name, __PRETTY_FUNCTION__, __FILE__, __LINE__, VERSION, __VA_ARGS__)

namespace {

// Control characters of outside text become blanks.
std::string clean(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return out;
}

// Appends the items of one reply.
class Items {
 public:
  void tag(const char* t) {
    out_ += t;
    out_ += ' ';
  }
  void text(const char* kw, const std::string& value) {
    if (value.empty()) return;
    out_ += kw;
    out_ += ' ';
    out_ += clean(value);
    out_ += ' ';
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
    out_.append(reinterpret_cast<const char*>(&v), sizeof(v));
    out_ += ' ';
  }
  void raw32(int32_t v) { out_.append(reinterpret_cast<const char*>(&v), sizeof(v)); }
  void raw16(int v) {
    uint16_t low = static_cast<uint16_t>(v & 0xFFFF);
    out_.append(reinterpret_cast<const char*>(&low), sizeof(low));
  }
  void put(const std::string& s) { out_ += s; }
  std::string& str() { return out_; }

 private:
  std::string out_;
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

}  // namespace

std::string Quorlsmd::buildExploreReply(Session& sw_session) {
  SessionResult& r = *sw_session.getResultPtr();
  Items out;

  std::set<std::string> guids;
  for (const IfToPortMap& m : r.if_to_port_map) guids.insert(m.getGuid());
  const int num_nodes = static_cast<int>(guids.size());

  // Model code and box location code from the chassis product name.
  std::string product = r.chassis.getProductName();
  std::string model;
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
  const bool fan_modules = model == "270" || model == "708";
  const bool fans_in_supplies = model == "120" || model == "700";
  const std::string box = clean("U" + product + "." + r.chassis.getSerialNum());
  X_TRACE("backplane_loc_code=%s.", box.c_str());

  const std::string sn = getOskelFruSerial(r.chassis.getSerialNum());
  const std::string fru_num = getOskelFruNum(r.chassis.getFruNum());
  out.text("BOXMODEL", model);
  out.tag("BACKPLANE");
  out.text("SN", sn);
  out.text("PCASN", r.chassis.getPcaSerialNum());
  out.text("PCAASMNUM", r.chassis.getPcaAssemblyNum());
  out.text("FRUNUM", fru_num);
  out.text("MACADR", r.chassis.getBaseMacAddr());
  out.i64("CHASSISID", r.chassis.getChassisId());
  out.tag("/BACKPLANE");
  X_TRACE("BOXMODEL %s BACKPLANE SN %s PCASN %s PCAASMNUM %s FRUNUM %s MACADR %s CHASSISID %lld",
          model.c_str(), sn.c_str(), r.chassis.getPcaSerialNum().c_str(),
          r.chassis.getPcaAssemblyNum().c_str(), fru_num.c_str(),
          r.chassis.getBaseMacAddr().c_str(), static_cast<long long>(r.chassis.getChassisId()));

  out.i32("IDENTIFY", r.led_state);
  // The name is kept in double quotes; an empty name (two quotes) is no name.
  std::string name = r.sysInfo.getSysName();
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
  }
  if (!name.empty()) {
    for (char& c : name) {
      if (c == '"') c = '\'';
    }
    out.text("BOXNAME", "\"" + name + "\"");
  }
  out.text("BOXLOCCODE", box);
  out.text("BOXTYPE", "SW");
  X_TRACE("IDENTIFY %d BOXNAME %s BOXLOCCODE %s", r.led_state, name.c_str(), box.c_str());

  bool hasMasterSM = false;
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
    X_TRACE(
        "[BOXSM] SMGUID %s PARTITIONS %s SMLOCCODE %s MODE %d ADMIN %d PRIORITY %d PREFIX %s "
        "LMC %d [/BOXSM]",
        sm_guid.c_str(), partition_list.c_str(), hasMasterSM ? box.c_str() : "",
        sm.getSmOperStatus(), sm.getSmAdminStatus(), sm.getControlPriority(),
        sm.getSubnetPrefix().c_str(), sm.getLMC());
  }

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
  X_TRACE("BOXSTATE %d LOCALTIME %s NUMNODES %d NUMFRUS %d.", powerState, local_sw_time.c_str(),
          num_nodes, num_frus);

  for (const tsPowerSupply& p : r.powers) {
    out.tag("[ENVIRON]");
    out.i32("ENVTYPE", ENV_TYPE_POWER);
    out.i32("ENVID", p.getPowerSupplyId());
    out.i32("ENVSTATUS", p.getPowerSupplyOperStatus());
    out.text("PWRTYPE", p.getPowerSupplyType());
    out.i32("PWRVOLTAGE", p.getPowerSupplyVoltage());
    out.tag("[/ENVIRON]");
    X_TRACE("[ENVIRON] ENVTYPE %d ENVID %d ENVSTATUS %d PWRTYPE %s PWRVOLTAGE %d", ENV_TYPE_POWER,
            p.getPowerSupplyId(), p.getPowerSupplyOperStatus(), p.getPowerSupplyType().c_str(),
            p.getPowerSupplyVoltage());
  }
  for (const TsFan& f : r.fans) {
    out.tag("[ENVIRON]");
    out.i32("ENVTYPE", ENV_TYPE_FAN);
    out.i32("ENVID", f.getFanId());
    out.i32("ENVSTATUS", f.getOperStatus());
    out.i32("FANSPEED", f.getFanSpeed());
    out.tag("[/ENVIRON]");
    X_TRACE("[ENVIRON] ENVTYPE %d ENVID %d ENVSTATUS %d FANSPEED %d", ENV_TYPE_FAN, f.getFanId(),
            f.getOperStatus(), f.getFanSpeed());
  }
  for (const TsSensor& s : r.sensors) {
    out.tag("[ENVIRON]");
    out.i32("ENVTYPE", ENV_TYPE_SENSOR);
    out.i32("ENVID", s.getSensorId());
    out.i32("ENVSTATUS", s.getOperStatus());
    out.i32("SENSORSLOTID", s.getSlotId());
    out.i32("SENSORTEMPERATURE", s.getTemperature());
    out.tag("[/ENVIRON]");
    X_TRACE("[ENVIRON] ENVTYPE %d ENVID %d ENVSTATUS %d SENSORSLOTID %d SENSORTEMPERATURE %d",
            ENV_TYPE_SENSOR, s.getSensorId(), s.getOperStatus(), s.getSlotId(), s.getTemperature());
  }

  const std::string cur_ver = r.bootConfigInfo.getBootConfigSwVer();
  if (!cur_ver.empty()) {
    const std::string prev = r.bootConfigInfo.getBootConfigLastImageSource();
    out.tag("[SWVERSION]");
    out.text("CURVER", cur_ver);
    out.text("PREVVER", prev);
    out.tag("[/SWVERSION]");
    X_TRACE("[SWVERSION] CURVER %s PREVER %s [/SWVERSION]", cur_ver.c_str(), prev.c_str());
  }

  // Chassis FRU.
  out.tag("[FRU]");
  out.text("FRULOCCODE", box);
  out.text("FRUNUM", fru_num);
  out.text("FRUSN", sn);
  out.tag("[/FRU]");
  X_TRACE("[FRU] FRULOCCODE %s FRUNUM %s FRUSN %s [/FRU]", box.c_str(), fru_num.c_str(),
          sn.c_str());

  auto fruNumSn = [this, &out](const std::string& num, const std::string& serial,
                               std::string& num_out, std::string& sn_out) {
    num_out = num.empty() ? std::string() : getOskelFruNum(num);
    sn_out = serial.empty() ? std::string() : getOskelFruSerial(serial);
    out.text("FRUNUM", num_out);
    out.text("FRUSN", sn_out);
  };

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
    X_TRACE("[FRU] FRULOCCODE %s FRUNUM %s FRUSN %s POSTSTATUS %d[/FRU]", loc.c_str(), n.c_str(),
            s.c_str(), post);
  }

  // Fan pre-pass: module numbers and the POST state of fans 1 to 4.
  FanPost fan_post[5];
  for (TsFan& f : r.fans) {
    int id = f.getFanId();
    if (id < 1 || id > 4) continue;
    f.setModuleId(id <= 2 ? 1 : 2);
    fan_post[id].status = f.getPostStatus();
    fan_post[id].error_codes = f.getPostErrorCodes();
    fan_post[id].fru_error = f.getFruError();
  }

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
    X_TRACE("[FRU] FRULOCCODE %s FRUNUM %s FRUSN %s POSTSTATUS %d[/FRU]", loc.c_str(), n.c_str(),
            s.c_str(), post);
  }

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
      X_TRACE("[FRU] FRULOCCODE %s FRUNUM %s FRUSN %s POSTSTATUS %d[/FRU]", loc.c_str(), n.c_str(),
              s.c_str(), post);
    }
  }

  for (const tsCardInfo& c : r.cards) {
    out.tag("[NODE]");
    std::string loc;
    if (c.getSlotId() >= 1 && c.getSlotId() <= 8) {
      loc = box + "-P1-C" + std::to_string(c.getSlotId());
      out.text("LOCCODE", loc);
      out.i32("TYPE", SW);
    }
    out.tag("[/NODE]");
    X_TRACE("[NODE] LOCCODE=%s TYPE=%d [/NODE].", loc.c_str(), loc.empty() ? 0 : SW);
  }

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
    X_TRACE("[PORT] ID %d NODEGUID %s INDEX %d LOCCODE %s PORTADMIN %d [/PORT]", m.getPortId(),
            m.getGuid().c_str(), port, loc.c_str(), admin);
  }

  if (hasMasterSM) out.put(buildExploreMasterReply(sw_session));
  return out.str();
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
    X_TRACE("[SMNODE] NODEGUID %s SYSIMAGEGUID %s TYPE %d NUMPORTS %d [/SMNODE]", guid.c_str(),
            image.c_str(), n.getNodeType(), n.getNodeNumPorts());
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
    X_TRACE(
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
      X_TRACE("LOCALNODEGUID %s INDEX %d NBRTYPE %d NBRPORTGUID %s NBRID %d", node_guid.c_str(),
              p.getIfIndex() & 0xFFFF, nbr_type, nbr_guid.c_str(), nbr_id & 0xFFFF);
    }
    std::string list;
    auto found = lists.find(portKey(node_guid, p.getIfIndex()));
    if (found != lists.end()) list = found->second;
    out.text("PARTITIONS", list);
    X_TRACE(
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
