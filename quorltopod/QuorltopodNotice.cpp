// QuorltopodNotice: the central daemon's notices. UPDATE_DEV_MAP brings
// dev_list and sibling_trells into line with the central daemon's registry:
// a device that is gone leaves with its topology (and, for a master, its
// subnet and its parked master-port explores), a device that stopped
// answering keeps an emptied box, one that answers again is explored at
// once, and a switch's loss and return are reported as serviceable events.
// ASYNC hands its payload to event reporting; REEXPLORE_DEVICES marks
// devices for a new explore.
//
// A device-map payload is checked whole before anything is decoded: a short
// head, another list type, or entries that do not fit the counts it
// announces would otherwise read as a short list and wipe the topology.
//
// devs_map_mutex is held for the walk over dev_list, ddb_mutex taken inside
// it when parked explores are dropped; events are reported, and TopoDB is
// written, after it is released (a report may take a switch log snapshot,
// and the writer takes the mutex itself).
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "ByteCodec.h"
#include "MutexLock.h"
#include "Quorltopod.h"
#include "QuorltopodTrace.h"
#include "StdoutLines.h"

namespace {
constexpr uint32_t kSwitchLostEvent = 0xCB10F001u;
constexpr uint32_t kSwitchBackEvent = 0xCB60F002u;
constexpr size_t kListHeadBytes = 16;

// The `count` entries of one list from `off` on, each decoded by `decode`
// (its length, 0 or less when it does not fit); `why` names the first
// entry that does not fit.
template <class Decode>
bool entriesFit(const char* kind, int32_t count, size_t& off, std::string& why, Decode decode) {
  for (int32_t i = 0; i < count; ++i) {
    const int len = decode(off);
    if (len <= 0) {
      why = std::string(kind) + " entry " + std::to_string(i) + " of " + std::to_string(count) +
            " does not fit";
      return false;
    }
    off += static_cast<size_t>(len);
  }
  return true;
}
}  // namespace

bool Quorltopod::checkDeviceMapPayload(const std::string& payload, std::string& why) const {
  quorl::ByteReader r(payload.data(), payload.size());
  int32_t type = 0, dev_count = 0, trell_count = 0, dev_bytes = 0;
  if (!r.i32(type) || !r.i32(dev_count) || !r.i32(trell_count) || !r.i32(dev_bytes)) {
    why = "head of " + std::to_string(payload.size()) + " bytes is short";
    return false;
  }
  if (type != NmMsg::DEVICE_LIST && type != NmMsg::DEVICE_LIST_AND_TRELL_LIST) {
    why = "list type " + std::to_string(type) + " is no device list";
    return false;
  }
  if (dev_count < 0 || trell_count < 0 || dev_bytes < 0) {
    why = "negative count";
    return false;
  }
  size_t off = kListHeadBytes;
  const bool devices_fit = entriesFit("device", dev_count, off, why, [&](size_t at) {
    NmDevice d(in_nm_appl_name, nullptr);
    return d.setDevice(payload.data() + at, payload.size() - at);
  });
  if (!devices_fit) return false;
  if (type == NmMsg::DEVICE_LIST) return true;
  if (off != kListHeadBytes + static_cast<size_t>(dev_bytes)) {
    why = "device entries take " + std::to_string(off - kListHeadBytes) + " bytes, the head says " +
          std::to_string(dev_bytes);
    return false;
  }
  return entriesFit("console", trell_count, off, why, [&](size_t at) {
    TrellInfo t(in_nm_appl_name, nullptr);
    return t.setPeerTrell(payload.data() + at, payload.size() - at);
  });
}

std::map<std::string, TopoDevice>::iterator Quorltopod::findNoticeBox(const std::string& loc,
                                                                      int dev_id) {
  if (!loc.empty()) {
    auto by_loc = topo_devices.find(loc);
    if (by_loc != topo_devices.end()) return by_loc;
  }
  for (auto it = topo_devices.begin(); it != topo_devices.end(); ++it) {
    if (it->second.dev_id == dev_id) return it;
  }
  return topo_devices.end();
}

void Quorltopod::emptySubnetOfMaster(const std::string& master_loc, bool erase) {
  TOPO_TRACE(in_nm_appl_name, "UPDATE_DEV_MAP: device is master -> remove it from subnets.");
  auto subnet = sm_subnets.find(master_loc);
  if (subnet == sm_subnets.end()) return;
  for (auto& n : subnet->second.sm_nodes) {
    const std::map<int, PortTopo> ports = n.second.ports;
    removeSmInfoFromLocalDevices(ports);
    n.second.ports.clear();
  }
  subnet->second.sm_nodes.clear();
  if (erase) sm_subnets.erase(subnet);
}

void Quorltopod::removeNoticeBox(int dev_id, const std::string& loc) {
  TOPO_TRACE(in_nm_appl_name, "UPDATE_DEV_MAP: dev=%d removed - clean dev-loc-code=%s.", dev_id,
             loc.c_str());
  auto box = findNoticeBox(loc, dev_id);
  if (box == topo_devices.end()) return;
  for (auto& n : box->second.box_nodes) n.second.ports.clear();
  box->second.box_nodes.clear();
  box->second.box_environment.clear();
  // The subnet is stored under its master's box, which is this entry's key
  // (the device's own code when the box was found by it).
  if (box->second.box_sm_mode == MASTER) emptySubnetOfMaster(box->first, true);
  topo_devices.erase(box);
}

int Quorltopod::processNmAsync(NmMsg& nm_req, bool& is_removed) {
  TOPO_TRACE(in_nm_appl_name, "got NmAsync dev-id=%d sub-cmd=%d", nm_req.getSourceId(),
             nm_req.getSubCommand());
  switch (nm_req.getSubCommand()) {
    case UPDATE_DEV_MAP:
      updateDevMap(nm_req);
      break;
    case ASYNC:
      TOPO_TRACE(in_nm_appl_name, "ASYNC: dev-id=%d state=%d", nm_req.getSourceId(),
                 nm_req.getDestinationState());
      // Event reporting looks dev_list up under its own lock.
      logAsyncEvent(nm_req.getSourceId(), nm_req.getPayload());
      break;
    case REEXPLORE_DEVICES:
      reexploreDevices(nm_req.getPayload());
      break;
    default:
      break;
  }
  int rc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
  if (rc < 0) {
    TOPO_TRACE(in_nm_appl_name, "Failed unlock in_nm_queue. rc=%d", rc);
    if (!quorl::stdoutDiscarded()) {
      std::printf("Quorltopod::processNmAsync: Failed unlock in_nm_queue.\n");
    }
  }
  is_removed = true;
  return rc;
}

void Quorltopod::reexploreDevices(const std::string& payload) {
  TOPO_TRACE(in_nm_appl_name, "REEXPLORE_DEVICES.");
  quorl::MutexLock lock(&devs_map_mutex);
  // Entries of a 4-byte id and one blank; a rest under 4 bytes ends them.
  for (size_t off = 0; off + 4 <= payload.size(); off += 5) {
    int32_t id = 0;
    quorl::ByteReader(payload.data() + off, 4).i32(id);
    TOPO_TRACE(in_nm_appl_name, "REEXPLORE_DEVICES: re-explore dev-id=%d", id);
    auto dev = dev_list.find(id);
    if (dev == dev_list.end()) {
      TOPO_TRACE(in_nm_appl_name, "REEXPLORE_DEVICES: set device for re-explore --> Failed.");
      return;
    }
    dev->second.setExploreTimer(30);
    dev->second.needsReExplore();
    TOPO_TRACE(in_nm_appl_name,
               "REEXPLORE_DEVICES: set device for re-explore in 30 sec --> Succeeded.");
  }
}

// What a device map changed: switch events to report once devs_map_mutex
// is released (id and location), and whether TopoDB must follow.
struct Quorltopod::DevMapChange {
  std::vector<std::pair<uint32_t, std::string>> reports;
  bool changed = false;
};

void Quorltopod::updateDevMap(const NmMsg& nm_req) {
  const std::string payload = nm_req.getPayload();
  std::string why;
  if (!checkDeviceMapPayload(payload, why)) {
    TOPO_DUMP(in_nm_appl_name, "", nm_req.getPayloadPtr(), nm_req.getPayloadBytes(),
              "UPDATE_DEV_MAP: malformed device map (%s) -> ignore, maps kept.", why.c_str());
    return;
  }
  std::map<int, NmDevice> new_list = nm_req.getDeviceList();
  std::map<int, TrellInfo> trells = nm_req.getPeerTrellList();
  DevMapChange c;
  {
    quorl::MutexLock lock(&devs_map_mutex);
    sibling_trells.swap(trells);
    TOPO_TRACE(in_nm_appl_name, "UPDATE_DEV_MAP: new dev-list size=%d new trell-list size=%d.",
               static_cast<int>(new_list.size()), static_cast<int>(sibling_trells.size()));
    devMapWalk(new_list, c);
    devMapAddNew(new_list, c);
  }

  for (const auto& r : c.reports) {
    logAsyncEvent(-1, eventText(r.first, r.second, SYSTEM));
  }
  if (!c.changed) return;
  updateSubnetAndNeighbor();
  int wrc = writeTopoDB("");
  TOPO_TRACE(in_nm_appl_name, "UPDATE_DEV_MAP: writeTopoDB rc=%d.", wrc);
  NmMsg refresh(in_nm_appl_name, &nm_trace);
  refresh.msgRefreshGui(0, REFRESH_TOPO);
  int qrc = out_nm_queue.addQueue(refresh, nm_trace, in_nm_appl_name);
  if (qrc != 0)
    TOPO_TRACE(in_nm_appl_name, "UPDATE_DEV_MAP: failed to queue REFRESH_TOPO. rc=%d.", qrc);
}

void Quorltopod::devMapWalk(const std::map<int, NmDevice>& new_list, DevMapChange& c) {
  // A removal restarts the walk; a device handled once is left alone by
  // the later walks.
  std::set<int> handled;
  bool restart = true;
  while (restart) {
    restart = false;
    for (auto it = dev_list.begin(); it != dev_list.end(); ++it) {
      const int id = it->first;
      if (!handled.insert(id).second) continue;
      NmDevice& old_dev = it->second;
      const std::string loc = old_dev.getLocationCode();
      auto found = new_list.find(id);
      if (found == new_list.end()) {
        TOPO_TRACE_AS("updateDevMap", in_nm_appl_name,
                      "UPDATE_DEV_MAP: dev=%d not found - remove it.", id);
        removeNoticeBox(id, loc);
        // Its parked master-port explores could never be sent.
        if (rmSmmExploreMasterPort(id) < 0) {
          TOPO_TRACE_AS("updateDevMap", in_nm_appl_name,
                        "UPDATE_DEV_MAP: dev=%d: ddb_mutex failed, parked explores kept.", id);
        }
        dev_list.erase(it);
        c.changed = true;
        restart = true;
        break;
      }
      const NmDevice& new_dev = found->second;
      if (new_dev.getVportIpAddr() != old_dev.getVportIpAddr()) {
        devMapNewVport(old_dev, new_dev, id, loc, c);
        continue;
      }
      if (old_dev.isUp() && !new_dev.isUp()) {
        devMapGoingDown(old_dev, new_dev, id, loc, c);
        continue;
      }
      if (!old_dev.isUp() && new_dev.isUp()) devMapGoingUp(it, new_dev, loc, c);
    }
  }
}

void Quorltopod::devMapNewVport(NmDevice& old_dev, const NmDevice& new_dev, int id,
                                const std::string& loc, DevMapChange& c) {
  TOPO_TRACE_AS("updateDevMap", in_nm_appl_name,
                "UPDATE_DEV_MAP: dev=%d not same vport old=%#x, new=%#x - update and re-explore.",
                id, static_cast<unsigned>(old_dev.getVportIpAddr()),
                static_cast<unsigned>(new_dev.getVportIpAddr()));
  // A fresh explored state, so that it is explored again; the explores out
  // still count.
  old_dev.takeMapRecord(new_dev, false);
  const std::string new_loc = new_dev.getLocationCode();
  auto old_box = findNoticeBox(loc, id);
  if (new_loc != loc && old_box != topo_devices.end() && old_box->first != new_loc) {
    // The box under the old code would stay in TopoDB for ever.
    TOPO_TRACE_AS("updateDevMap", in_nm_appl_name,
                  "UPDATE_DEV_MAP: dev=%d location code %s -> %s: clean the old box.", id,
                  loc.c_str(), new_loc.c_str());
    removeNoticeBox(id, loc);
    c.changed = true;
  }
}

void Quorltopod::devMapGoingDown(NmDevice& old_dev, const NmDevice& new_dev, int id,
                                 const std::string& loc, DevMapChange& c) {
  // An explore out when it went down still answers, and counts then.
  old_dev.takeMapRecord(new_dev, true);
  old_dev.setLocationCode(loc);
  TOPO_TRACE_AS("updateDevMap", in_nm_appl_name,
                "UPDATE_DEV_MAP: dev=%d going unresponsive - clean dev-loc-code=%s.", id,
                loc.c_str());
  TOPO_TRACE_AS("updateDevMap", in_nm_appl_name,
                "UPDATE_DEV_MAP: dev=%d removed - clean dev-loc-code=%s.", id, loc.c_str());
  auto box = findNoticeBox(loc, id);
  if (box == topo_devices.end()) return;
  TopoDevice& b = box->second;
  b.box_state = BOX_POWER_UNKNOWN;
  b.exp_state = NO_EXP;
  for (auto& n : b.box_nodes) n.second.ports.clear();
  b.box_nodes.clear();
  if (b.box_sm_mode == MASTER) emptySubnetOfMaster(box->first, false);
  updateSubnetAndNeighbor();
  TOPO_TRACE_AS("updateDevMap", in_nm_appl_name,
                "UPDATE_DEV_MAP: set all environmental status to UNKNOWN");
  for (EnvInfo& e : b.box_environment) e.env_status = ENV_STATUS_UNKNOWN;
  TOPO_TRACE_AS("updateDevMap", in_nm_appl_name,
                "UPDATE_DEV_MAP: dev=%d (%s) going down - device-state to down and clean database "
                "done.",
                id, loc.c_str());
  c.changed = true;
  // The box's own code: the device's, unless the box was found by id.
  if (b.box_type == "SW") c.reports.emplace_back(kSwitchLostEvent, box->first);
}

void Quorltopod::devMapGoingUp(std::map<int, NmDevice>::iterator dev, const NmDevice& new_dev,
                               const std::string& loc, DevMapChange& c) {
  NmDevice& old_dev = dev->second;
  old_dev.takeMapRecord(new_dev, true);
  old_dev.setLocationCode(loc);
  ReExploreNow(dev);
  TOPO_TRACE_AS("updateDevMap", in_nm_appl_name,
                "UPDATE_DEV_MAP: dev=%d (%s) going up - re-explore.", dev->first, loc.c_str());
  auto box = topo_devices.find(loc);
  if (box != topo_devices.end() && box->second.box_type == "SW") {
    c.reports.emplace_back(kSwitchBackEvent, loc);
  }
}

void Quorltopod::devMapAddNew(std::map<int, NmDevice>& new_list, DevMapChange& c) {
  for (auto& n : new_list) {
    if (dev_list.count(n.first) != 0) continue;
    NmDevice& d = n.second;
    TOPO_TRACE_AS("updateDevMap", in_nm_appl_name,
                  "UPDATE_DEV_MAP: dev=%d new device: loc_code=%s IP=%s.", n.first,
                  d.getLocationCode().c_str(), d.getIpAddr().c_str());
    if (d.matchByType(DEV_CEC_FSP) && d.getLocationCode().compare(0, 4, "0-0*") == 0 &&
        !d.getIpAddr().empty()) {
      d.setLocationCode(d.getIpAddr());
      TOPO_TRACE_AS("updateDevMap", in_nm_appl_name,
                    "UPDATE_DEV_MAP: dev=%d new device: set loc_code=%s to IP=%s.", n.first,
                    d.getLocationCode().c_str(), d.getIpAddr().c_str());
    }
    dev_list.emplace(n.first, d);
    c.changed = true;
  }
}
