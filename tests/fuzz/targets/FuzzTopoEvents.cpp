// The topology daemon's readers of peer messages, each through its real
// handler over the small fixture topology of its tests: device events
// (handleDevAsync and the AsyncEvent reader), the central daemon's notices
// (device maps, re-explore lists), explore-master-port replies, and the
// replies to parked administration requests. After every input each box
// must still stand under its own location code, each subnet under its
// master's and each port under its id; a device map the daemon calls
// malformed must change nothing, and a parked request is answered once, by
// its own device's reply only.
#include <string>
#include <vector>

#include "AsyncEvent.h"
#include "ByteCodec.h"
#include "FuzzTargets.h"
#include "Quorltopod.h"
#include "Settings.h"
#include "TopoFixture.h"

namespace quorl {
namespace fuzz {

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The database writer without its waits for the disk.
class QuickDbFiles : public TopoDbFiles {
 public:
  int fsync(int) override { return 0; }
};

const std::string kTag = "FUZZ";

Quorltopod& daemon() {
  static Quorltopod* q = nullptr;
  if (q == nullptr) {
    ensureRoot();
    // Rows without snapshots, so that events take the logging path too.
    const std::string rows =
        "0xCBFF0000 f1 f2 f3 name sn f6 f7 f8 f9 f10 CH CN SWITCH_CHASSIS NA_EP TRUE TRUE TRUE "
        "FALSE\n"
        "0xCB000011 f1 f2 f3 n s f6 f7 f8 f9 f10 CH CN NA_RE NA_EP TRUE TRUE TRUE FALSE\n"
        "0xCB10F001 f1 f2 f3 n s f6 f7 f8 f9 f10 CH CN NA_RE NA_EP TRUE TRUE TRUE FALSE\n"
        "0xCB60F002 f1 f2 f3 n s f6 f7 f8 f9 f10 CH CN NA_RE NA_EP TRUE TRUE TRUE FALSE\n";
    writeRootFile(settings::TOPO_EVENTS_FILE, reinterpret_cast<const uint8_t*>(rows.data()),
                  rows.size());
    q = new Quorltopod();
    static QuickDbFiles files;
    q->setDbFiles(&files);
    q->loadElaEvent();
    q->my_source_id = 7;
  }
  return *q;
}

void clearQueues(Quorltopod& q) {
  q.in_nm_queue.clearQueue(q.nmTrace(), kTag);
  q.out_nm_queue.clearQueue(q.nmTrace(), kTag);
  q.sent_nm_queue.clearQueue(q.nmTrace(), kTag);
  q.pending_nm_queue.clearQueue(q.nmTrace(), kTag);
}

// The fixture topology with its devices answering and explored, and
// nothing queued or parked.
Quorltopod& fresh() {
  Quorltopod& q = daemon();
  clearQueues(q);
  q.pending_explores.clear();
  q.logical_physical.clear();
  topo_fixture::build(q);
  q.topo_devices["U1.1"].box_model = "120";
  for (auto& d : q.dev_list) {
    d.second.connectionUp();
    d.second.explored();
  }
  return q;
}

std::vector<NmMsg> queued(NmQueue& queue, NmTrace& tr) {
  std::vector<NmMsg> out;
  for (int i = 0;; ++i) {
    NmMsg m(kTag, nullptr);
    if (queue.getQueue(m, i, tr, kTag) != 0) break;
    out.push_back(m);
  }
  return out;
}

int queueSize(Quorltopod& q, NmQueue& queue) {
  return queue.sizeQueue(q.nmTrace(), kTag);
}

// The keys of the maps: a box under its location code, a port under its
// id (in the boxes and in the masters' tables), a subnet under its master's
// location code.
void checkKeys(const Quorltopod& q) {
  for (const auto& box : q.topo_devices) {
    check(box.second.box_loc_code == box.first);
    for (const auto& n : box.second.box_nodes) {
      for (const auto& p : n.second.ports) check(p.first == p.second.id);
    }
  }
  for (const auto& subnet : q.sm_subnets) {
    check(subnet.second.master_loc_code == subnet.first);
    for (const auto& n : subnet.second.sm_nodes) {
      for (const auto& p : n.second.ports) check(p.first == p.second.id);
    }
  }
}

// Everything a notice may change: the database text after its time stamp,
// the devices, the consoles and the port map.
std::string state(Quorltopod& q) {
  std::string db = q.renderTopoDB();
  std::string out = db.substr(db.find('\n'));
  for (const auto& d : q.dev_list) {
    out += "dev " + std::to_string(d.first) + " " + d.second.getLocationCode() + " " +
           std::to_string(d.second.getVportIpAddr()) + " " + (d.second.isUp() ? "up" : "down") +
           " " + std::to_string(static_cast<int>(d.second.getExploreState())) + "\n";
  }
  for (const auto& t : q.sibling_trells) out += "trell " + std::to_string(t.first) + "\n";
  for (const auto& e : q.logical_physical) out += "lp " + e.first + " " + e.second + "\n";
  return out;
}

// Hands one message to the incoming thread's dispatch, which must take it
// off the queue.
void deliver(Quorltopod& q, NmMsg m) {
  q.in_nm_queue.addQueue(m, q.nmTrace(), kTag);
  check(q.inNmPass());
  check(queueSize(q, q.in_nm_queue) == 0);
}

}  // namespace

// First byte: bits 0-2 the sender (the master switch, the CEC, a BPA, the
// other switch, a console, an unknown device), bit 3 the CEC known only by
// its MTMS, bit 4 a box for the other switch, bits 5-6 the switch's model,
// bit 7 the CEC's ports on the master's subnet and a logical HCA port in
// the port map; the rest is the event's payload.
void topoAsync(const uint8_t* data, size_t size) {
  Quorltopod& q = fresh();
  Input in(data, size);
  const uint8_t how = in.byte();
  const std::string payload = in.rest();
  {
    AsyncEvent ev;
    size_t words = 0;
    ev.read(payload, [&](const std::string&) { ++words; });
    // The reading ends at the empty word at the end or at a cut raw value.
    check(words >= 1 || ev.cut_short);
    (void)ev.eventIdText();
  }
  const int senders[] = {10001, 10002, 10003, 10004, 10005, 999, 10001, 10002};
  const int sender = senders[how & 7];
  if (how & 8) {
    q.dev_list.erase(10002);
    q.dev_list.emplace(10002,
                       topo_fixture::device(10002, DEV_CEC_FSP, "", "10.0.0.2", "9117-MMA*NEW"));
    q.dev_list.at(10002).connectionUp();
    q.dev_list.at(10002).explored();
  }
  if (how & 0x10) {
    TopoDevice other = topo_fixture::switchBox();
    other.box_loc_code = "U5.5";
    other.dev_id = 10004;
    other.box_sm_mode = STANDBY;
    q.topo_devices.emplace("U5.5", other);
  }
  const char* models[] = {"120", "270", "708", "700"};
  q.topo_devices["U1.1"].box_model = models[(how >> 5) & 3];
  if (how & 0x80) {
    q.logical_physical["0002c9030000cc00-1"] = "U2.2-P1-C3-T1";
    q.sm_subnets.at("U1.1").partitions = "7f:ff,00:01";
    for (auto& n : q.topo_devices.at("U2.2").box_nodes) {
      for (auto& p : n.second.ports) p.second.subnet_prefix = topo_fixture::kPrefix;
    }
  }
  NmMsg m(kTag, nullptr);
  m.msgDevAsync(sender, payload);
  deliver(q, m);
  checkKeys(q);
  // An event is never answered.
  for (const NmMsg& out : queued(q.out_nm_queue, q.nmTrace())) check(out.getCommand() != DEV_REPLY);
}

// First byte: bits 0-1 the notice (a device map, a re-explore list, an
// event, another notice), bit 2 the master switch not answering before,
// bit 3 the rest follows the fixture's own well-formed map; the rest is the
// payload.
void topoNotice(const uint8_t* data, size_t size) {
  Quorltopod& q = fresh();
  Input in(data, size);
  const uint8_t how = in.byte();
  std::string payload;
  if (how & 8) {
    NmMsg own(kTag, nullptr);
    own.msgUpdateDeviceMap(0);
    own.setDeviceList(q.dev_list, q.sibling_trells);
    payload = own.getPayload();
  }
  payload += in.rest();
  if (how & 4) q.dev_list.at(10001).connectionDown();
  NmMsg m(kTag, nullptr);
  const eNmMsgSubCommand kinds[] = {UPDATE_DEV_MAP, REEXPLORE_DEVICES, ASYNC, REFRESH_TOPO};
  const eNmMsgSubCommand kind = kinds[how & 3];
  if (kind == UPDATE_DEV_MAP) {
    m.msgUpdateDeviceMap(0);
  } else {
    m.msgRefreshGui(0, kind);
  }
  m.setPayload(payload);
  m.setDestinationState(SENT);
  m.setSequence(11);
  std::vector<int> old_ids;
  for (const auto& d : q.dev_list) old_ids.push_back(d.first);
  std::string why;
  const bool well_formed = kind == UPDATE_DEV_MAP && q.checkDeviceMapPayload(payload, why);
  const std::string before = state(q);
  deliver(q, m);
  checkKeys(q);
  if (kind == UPDATE_DEV_MAP && !well_formed) {
    check(state(q) == before);
    check(queueSize(q, q.out_nm_queue) == 0);
  }
  if (well_formed) {
    // The devices and consoles are the map's.
    std::map<int, NmDevice> devs = m.getDeviceList();
    std::map<int, TrellInfo> trells = m.getPeerTrellList();
    check(devs.size() == q.dev_list.size());
    for (const auto& d : devs) check(q.dev_list.count(d.first) == 1);
    check(trells.size() == q.sibling_trells.size());
    for (const auto& t : trells) check(q.sibling_trells.count(t.first) == 1);
    // A device that left the map leaves with its box, and a master with
    // its subnet.
    for (int id : old_ids) {
      if (devs.count(id) != 0) continue;
      for (const auto& b : q.topo_devices) check(b.second.dev_id != id);
      if (id == 10001) check(q.sm_subnets.count("U1.1") == 0);
    }
  }
  if (kind == REFRESH_TOPO) check(state(q) == before);
}

// First byte: bits 0-1 the replying switch (the master, the other switch,
// the CEC, an unknown device), bit 2 through the reply arm with the request
// sent (else the merge alone), bit 3 the device has its explore
// outstanding; the rest is the reply.
void topoMasterPort(const uint8_t* data, size_t size) {
  Quorltopod& q = fresh();
  Input in(data, size);
  const uint8_t how = in.byte();
  const std::string payload = in.rest();
  const std::string hca0 = "0002c9030000cc00";
  const std::string hca1 = "0002c9030000cc01";
  SmSubnet& subnet = q.sm_subnets.at("U1.1");
  SmDevice second;
  second.node_guid = hca1;
  second.type = HCA;
  subnet.sm_nodes.emplace(hca1, second);
  subnet.sm_nodes.at(hca0).ports.at(1).subnet_prefix = topo_fixture::kPrefix;
  q.logical_physical[hca0 + "-1"] = "U2.2-P1-C3-T1";
  q.logical_physical[hca1 + "-2"] = "U2.2-P1-C3-T2";
  q.logical_physical[topo_fixture::kPswGuid + "-1"] = "U1.1-P1-C1-T1";
  const int devs[] = {10001, 10004, 10002, 999};
  const int dev = devs[how & 3];
  auto it = q.dev_list.find(dev);
  if ((how & 8) && it != q.dev_list.end()) it->second.exploring();
  if (how & 4) {
    NmMsg req(kTag, nullptr);
    req.msgExploreMasterPort(7, dev, topo_fixture::kPrefix, hca0, 1);
    req.setSequence(0x0600000C);
    q.sent_nm_queue.addQueue(req, q.nmTrace(), kTag);
    NmMsg r = req;
    r.msgDevReply(payload);
    r.setDestinationState(REPLIED);
    deliver(q, r);
    // The request is withdrawn by its reply (an empty one asks for a new
    // explore and leaves it to its time-out).
    if (!payload.empty()) check(queueSize(q, q.sent_nm_queue) == 0);
  } else {
    q.updateDbWithExploreMasterPort(dev, payload);
  }
  checkKeys(q);
  // A port the master reports stands in its subnet with the subnet's prefix.
  for (const auto& s : q.sm_subnets) {
    for (const auto& n : s.second.sm_nodes) {
      for (const auto& p : n.second.ports) check(p.second.subnet_prefix == s.second.subnet_prefix);
    }
  }
}

// First byte: bits 0-3 the parked request (identify, priority, name, time
// synchronisation and read, prefix, width, product, port, board and switch
// enable, partition create, remove, assign and drop), bits 4-5 the reply's
// state (replied, replied without the sent state, timed out, sent), bit 6
// the reply from a device the request did not go to, bit 7 the rest follows
// the forwarded request's own payload (as the switch daemon echoes it);
// the rest is the reply's payload.
void topoAdminReply(const uint8_t* data, size_t size) {
  Quorltopod& q = fresh();
  TopoDevice& sw = q.topo_devices.at("U1.1");
  sw.assigned_prefix = "FE:80:00:00:00:00:00:01";
  sw.smm_node_guid = topo_fixture::kPswGuid;
  for (auto& n : q.topo_devices.at("U2.2").box_nodes) {
    for (auto& p : n.second.ports) p.second.subnet_prefix = topo_fixture::kPrefix;
  }
  Input in(data, size);
  const uint8_t how = in.byte();
  NmMsg req(kTag, nullptr);
  const std::string& pfx = topo_fixture::kPrefix;
  switch (how & 15) {
    case 0:
      req.msgIdentify(3, "U1.1", true);
      break;
    case 1:
      req.msgChangeSmPriority(3, "U1.1", 5);
      break;
    case 2:
      req.msgNameSwitch(3, "U1.1", "sw 2");
      break;
    case 3:
      req.msgSynchronizeTime(3, "U1.1");
      break;
    case 4:
      req.msgReadSwTime(3, "U1.1");
      break;
    case 5:
      req.msgSetPrefixLMC(3, "U1.1", "FE:80:00:00:00:00:00:02", 2);
      break;
    case 6:
      req.msgSetPortWidth(3, "U1.1", "pg-sw-1", 2);
      break;
    case 7:
      req.msgGetProductNameSerial(3, "10.0.0.1");
      break;
    case 8:
      req.msgAdministrate(3, "U1.1-P1-C1-T1", false);
      break;
    case 9:
      req.msgAdministrate(3, "U1.1-P1-C1", true);
      break;
    case 10:
      req.msgAdministrate(3, "U1.1", false);
      break;
    case 11:
      req.msgSwitchPartition(3, "create", pfx, "0x8001", "");
      break;
    case 12:
      req.msgSwitchPartition(3, "remove", pfx, "7fff", "");
      break;
    case 13:
      req.msgSwitchPartition(3, "assign", pfx, "0x28010", "pg-lhca-1");
      break;
    case 14:
      req.msgSwitchPartition(3, "drop", pfx, "80:10", "pg-lhca-1");
      break;
    default:
      req.msgSwitchPartition(3, "assign", pfx, "8001", "pg-lhca-2");
      break;
  }
  const int seq = 0x0C000100;
  req.setSequence(seq);
  req.setDestinationState(SENT);
  // The request through its own arm: forwarded and parked.
  deliver(q, req);
  NmMsg copy(kTag, nullptr);
  bool forwarded = false;
  for (const NmMsg& m : queued(q.out_nm_queue, q.nmTrace())) {
    if (m.getCommand() == APPL_QUERY) {
      copy = m;
      forwarded = true;
    }
  }
  q.out_nm_queue.clearQueue(q.nmTrace(), kTag);
  if (!forwarded) {
    // Parked by hand, as a forwarding arm would.
    check(queueSize(q, q.pending_nm_queue) == 0);
    copy = req;
    copy.msgNmForward(10001, q.my_source_id);
    NmMsg parked = req;
    parked.setForwardedTo(10001);
    parked.msgSent(180);
    q.pending_nm_queue.addQueue(parked, q.nmTrace(), kTag);
  }
  q.sent_nm_queue.addQueue(copy, q.nmTrace(), kTag);
  check(queueSize(q, q.pending_nm_queue) == 1);

  const eNmMsgDestinationState states[] = {REPLIED, REPLY, DEV_TIMED_REPLIED, SENT};
  NmMsg reply = copy;
  reply.msgDevReply((how & 0x80 ? copy.getPayload() : std::string()) + in.rest());
  reply.setDestinationState(states[(how >> 4) & 3]);
  const bool other = (how & 0x40) != 0;
  if (other) reply.setDestination(10004);
  deliver(q, reply);
  checkKeys(q);
  const eNmMsgDestinationState reply_state = reply.getDestinationState();
  const bool tried = reply_state == REPLIED || reply_state == REPLY;
  const bool port_admin = req.getSubCommand() == IO_ADMIN;
  int answers = 0;
  for (const NmMsg& m : queued(q.out_nm_queue, q.nmTrace())) {
    if (m.getCommand() == DEV_REPLY || m.getCommand() == NM_REPLY) {
      check(m.getSequence() == seq);
      ++answers;
      // A reply the switch daemon did not try is answered with its state
      // last (the port arm puts it in the overall result's place).
      if (!tried && !port_admin) {
        const std::string p = m.getPayload();
        int32_t last = 0;
        check(p.size() >= 4 && ByteReader(p.data(), p.size()).i32At(p.size() - 4, last) &&
              last == static_cast<int32_t>(reply_state));
      }
    }
  }
  if (other) {
    // Dropped: the request still waits for its own device.
    check(answers == 0);
    check(queueSize(q, q.pending_nm_queue) == 1);
    check(queueSize(q, q.sent_nm_queue) == 1);
  } else {
    check(answers == 1);
    check(queueSize(q, q.pending_nm_queue) == 0);
    check(queueSize(q, q.sent_nm_queue) == 0);
  }
}

}  // namespace fuzz
}  // namespace quorl
