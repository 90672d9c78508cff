// The topology daemon's entry points over the small fixture topology of its
// tests (a switch box, two CECs, a subnet): the serviceable-event reading of
// DEV_ASYNC payloads, the location-code functions and the "ElaTopoEvents"
// reader. After every input each box must still stand under its own
// location code and each subnet under its master's.
#include <string>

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

void checkKeys(const Quorltopod& q) {
  for (const auto& box : q.topo_devices) check(box.second.box_loc_code == box.first);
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
