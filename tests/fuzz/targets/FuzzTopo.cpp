// The topology daemon's entry points over the small fixture topology of its
// tests (a switch box, two CECs, a subnet): the serviceable-event reading of
// DEV_ASYNC payloads, the location-code functions and the "ElaTopoEvents"
// reader. After every input each box must still stand under its own
// location code and each subnet under its master's.
#include <string>

#include "ExploreReader.h"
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

Quorltopod& topo() {
  static Quorltopod* q = nullptr;
  if (q == nullptr) {
    ensureRoot();
    // A few rows, so that events take the logging path too.
    const std::string rows =
        "0xCBFF0000 f1 f2 f3 name sn f6 f7 f8 f9 f10 CH CN SWITCH_CHASSIS NA_EP TRUE TRUE TRUE "
        "FALSE\n"
        "0xCB000021 f1 f2 f3 name sn f6 f7 f8 f9 f10 CH CN NA_RE NA_EP TRUE TRUE TRUE TRUE\n";
    writeRootFile(settings::TOPO_EVENTS_FILE, reinterpret_cast<const uint8_t*>(rows.data()),
                  rows.size());
    q = new Quorltopod();
    q->loadElaEvent();
  }
  return *q;
}

// The keys of the three maps: a box under its location code, a subnet under
// its master's, a switch node under its location code and "_", a logical
// node under location code, "_" and GUID, a port under its id. The node and
// port keys only with `nodes`: the fixture topology keys its switch nodes
// by GUID too, so they are checked when the merges start from nothing.
void checkKeys(const Quorltopod& q, bool nodes = false) {
  for (const auto& box : q.topo_devices) {
    check(box.second.box_loc_code == box.first);
    if (!nodes) continue;
    for (const auto& n : box.second.box_nodes) {
      const NodeTopo& r = n.second;
      check(n.first == r.location_code + "_" + (r.node_type == PSW ? std::string() : r.node_guid));
      for (const auto& p : r.ports) check(p.first == p.second.id);
    }
  }
  for (const auto& subnet : q.sm_subnets) check(subnet.second.master_loc_code == subnet.first);
}

}  // namespace

// First byte: bit 0 set, the rest is a DEV_ASYNC payload for logAsyncEvent
// (its source id from the second byte); clear, the rest is a location code.
void topoEvent(const uint8_t* data, size_t size) {
  Quorltopod& q = topo();
  topo_fixture::build(q);
  q.topo_devices["U1.1"].box_model = "120";
  Input in(data, size);
  const uint8_t how = in.byte();
  if (how & 1) {
    const int source = static_cast<int8_t>(in.byte());
    q.logAsyncEvent(source < 0 ? -1 : 10001 + source % 5, in.rest());
  } else {
    const std::string code = in.rest();
    q.parseBoxLocCode(code);
    q.parseNodeLocCode(code);
    q.parsePortIndexFromLocCode(code);
    q.mapLocCodeToId(code);
    PortTopo* port = nullptr;
    NodeTopo* node = nullptr;
    q.findPortByLocCode(code, port, node);
    q.findLHCAByLocCode(code, port, node);
    q.findNodeByLocCode(code, node);
    q.findPortBySwLocCode(code, port);
    q.getNbrLocCode(code);
    q.buildFruList(code, how & 2 ? "SWITCH_CHASSIS" : "NA_RE");
    q.buildFruLocationID(code, "SN");
    q.buildLocCode(code, 10001 + how % 6, how >> 4, how & 0x0F, "00:08:F1:05:00:00:01:01");
  }
  checkKeys(q);
}

// First byte: the replying device (bits 0-1: the standby switch, the master
// switch, the CEC, a device not in the list) and the merges (bit 2: the
// explore-master merge instead of the full one; bit 3: both, the second on
// the topology the first left; bit 4: start from an empty topology); the
// rest is the reply. The reader runs over it on its own too.
void topoExplore(const uint8_t* data, size_t size) {
  Quorltopod& q = topo();
  Input in(data, size);
  const uint8_t how = in.byte();
  const std::string payload = in.rest();
  {
    ExploreReader r(payload);
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    uint64_t v64 = 0;
    for (int i = 0; i < 64 && !r.atEnd(); ++i) {
      const std::string w = r.word();
      switch (w.empty() ? 0 : static_cast<uint8_t>(w[0]) % 6) {
        case 0:
          r.raw16(v16);
          break;
        case 1:
          r.raw32(v32);
          break;
        case 2:
          r.raw64(v64);
          break;
        case 3:
          r.quotedFrom(w);
          break;
        case 4:
          r.list();
          break;
        default:
          r.skipPast("[/NODE]");
          break;
      }
    }
  }
  topo_fixture::build(q);
  if (how & 0x10) {
    q.topo_devices.clear();
    q.sm_subnets.clear();
    q.logical_physical.clear();
  }
  const int devs[] = {10011, 10012, 10013, 99999};
  q.dev_list.emplace(10011, topo_fixture::device(10011, DEV_IB_SW, "", "127.0.0.11"));
  q.dev_list.emplace(10012, topo_fixture::device(10012, DEV_IB_SW, "", "127.0.0.12"));
  q.dev_list.emplace(
      10013, topo_fixture::device(10013, DEV_CEC_FSP, "", "127.0.0.13", "9117-MMA*10ABCDE"));
  const int dev = devs[how & 3];
  const bool nodes = (how & 0x10) != 0;
  auto full = [&] {
    auto it = q.dev_list.find(dev);
    if (it != q.dev_list.end()) it->second.exploring();
    q.parseExplorePayload(dev, payload);
  };
  if (how & 8) {
    full();
    checkKeys(q, nodes);
    q.parseExploreMasterPayload(dev, payload);
  } else if (how & 4) {
    q.parseExploreMasterPayload(dev, payload);
  } else {
    full();
  }
  checkKeys(q, nodes);
  q.updateSubnetAndNeighbor();
  checkKeys(q, nodes);
}

void topoEventsFile(const uint8_t* data, size_t size) {
  Quorltopod& q = topo();
  writeRootFile(settings::TOPO_EVENTS_FILE, data, size);
  q.loadElaEvent();
  // Events read against the table just loaded.
  topo_fixture::build(q);
  q.logAsyncEvent(-1, Quorltopod::eventText(0xCBFF0000u, "U1.1-P1-C1-T1", 13));
}

}  // namespace fuzz
}  // namespace quorl
