// Serviceable-event entries on a fabric of 50 switches of 36 ports and 200
// CECs of 4 HCAs (two ports each, every port wired to a switch port):
// switch-port events (the port, its neighbour), CEC_NEIGHBORS events and
// events of a switch of an unknown model, each through logAsyncEvent,
// against writing the same stand-in records with precomputed arguments.
// Prints the time per event of both and the ratio. No snapshot is asked.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "IBSwtErrLog.h"
#include "Quorltopod.h"
#include "Settings.h"

namespace {

// Fills a Quorltopod with a cabled fabric and times three kinds of events through logAsyncEvent,
// then as many direct IBSwtErrLog calls with fixed arguments. main first makes the root and
// reloads the settings, then writes the event definitions, and only then creates the daemon
// object. The payload texts are ready before the clock starts. generate and the payload loop both
// use swPort, so the switch ports named in events are ports the fabric holds.
double nowUs() {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Sixteen hex digits without colons: guid(4, 9) gives 0002c90400000009.
std::string guid(int kind, int n) {
  char buf[24];
  snprintf(buf, sizeof buf, "0002c9%02x%08x", kind, n);
  return buf;
}

std::string swPort(int s, int p) {
  return "USW." + std::to_string(s) + "-P1-C1-T" + std::to_string(p);
}

// The switches must be stored before the CECs are made, because the second loop writes each
// cable's far end into a stored switch port.
void generate(Quorltopod& q) {
  int id = 10000;
  for (int s = 0; s < 50; ++s) {
    TopoDevice box;
    box.box_loc_code = "USW." + std::to_string(s);
    box.box_type = "SW";
    // The last switch alone has the unknown model; the events of the other switch kind are kept
    // off it by i % 49 in main.
    box.box_model = s == 49 ? "9999" : "120";
    box.ela_frame = static_cast<uint16_t>(s + 1);
    NodeTopo n;
    n.node_type = PSW;
    n.node_guid = guid(1, s);
    n.location_code = box.box_loc_code + "-P1-C1";
    for (int p = 1; p <= 36; ++p) {
      PortTopo port;
      port.index = port.id = static_cast<uint16_t>(p);
      port.node_guid = n.node_guid;
      port.port_location_code = swPort(s, p);
      n.ports[p] = port;
    }
    box.box_nodes[n.location_code + "_" + n.node_guid] = n;
    q.topo_devices.emplace(box.box_loc_code, box);
    NmDevice d("BENCH", nullptr, id, 3, DEV_IB_SW, 0);
    d.setLocationCode(box.box_loc_code);
    q.dev_list.emplace(id++, d);
  }
  int link = 0;
  for (int c = 0; c < 200; ++c) {
    TopoDevice box;
    box.box_loc_code = "UCEC." + std::to_string(c);
    box.box_type = "CEC";
    for (int h = 1; h <= 4; ++h) {
      NodeTopo n;
      n.node_type = PHCA;
      n.node_guid = guid(4, c * 8 + h);
      n.location_code = box.box_loc_code + "-P1-C" + std::to_string(h);
      for (int p = 1; p <= 2; ++p, ++link) {
        PortTopo port;
        port.index = port.id = static_cast<uint16_t>(p);
        port.node_guid = n.node_guid;
        port.port_location_code = n.location_code + "-T" + std::to_string(p);
        // Cables go round the 50 switches before moving to the next port: link 49 is switch 49
        // port 1, link 50 is switch 0 port 2. The 1600 links fill ports 1 to 32 once each, and
        // ports 33 to 36 stay without a neighbour.
        const int s = link % 50, sp = (link / 50) % 36 + 1;
        port.nbr_location_code = swPort(s, sp);
        // The key must be spelled exactly as in the switch loop: operator[] would otherwise add an
        // empty entry and the cable would be lost. The reference makes the write below reach the
        // stored switch.
        auto& sw = q.topo_devices["USW." + std::to_string(s)]
                       .box_nodes["USW." + std::to_string(s) + "-P1-C1_" + guid(1, s)];
        sw.ports[sp].nbr_location_code = port.port_location_code;
        n.ports[p] = port;
      }
      FruInfo f;
      f.loc_code = n.location_code;
      f.fru_num = "44V" + std::to_string(h);
      f.fru_sn = "YL" + std::to_string(c);
      f.ccin = 0x2B4;
      box.box_frus[f.loc_code] = f;
      // Stored after the port loop, since the map takes a copy of the node as it is now.
      box.box_nodes[n.location_code + "_" + n.node_guid] = n;
    }
    q.topo_devices.emplace(box.box_loc_code, box);
  }
}

}  // namespace

int main() {
  char dir[] = "/tmp/event_log_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string root = dir;
  for (const char* sub : {"/opt", "/opt/qwt", "/opt/qwt/data", "/opt/qwt/data/quorl", "/var",
                          "/var/qwt", "/var/qwt/quorl", "/var/qwt/log"}) {
    mkdir((root + sub).c_str(), 0755);
  }
  setenv("QUORL_ROOT", dir, 1);
  quorl::settings::reload();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the Quorltopod is created.
  std::ofstream(root + "/opt/qwt/data/quorl/ElaTopoEvents")
      << "0xCB000041 a b c port sw_port d e f g h TRUE FALSE \"SWITCH_PORT OTHER_PORT\" "
         "\"SWITCH_CHASSIS\" TRUE TRUE TRUE FALSE\n"
         "0xCB000042 a b c cec cec_nbrs d e f g h TRUE FALSE \"CEC\" \"CEC_NEIGHBORS\" TRUE "
         "TRUE TRUE FALSE\n"
         "0xCBFF00FF a b c unknown unknown d e f g h TRUE FALSE \"SWITCH_CHASSIS\" NA_EP TRUE "
         "TRUE TRUE FALSE\n";
  Quorltopod q;
  generate(q);
  const int rounds = 200;
  // The name chooses the location as well as the label: unknown_model has the same id as
  // switch_port and differs only in the switch it names.
  struct Kind {
    const char* name;
    uint32_t id;
  } kinds[] = {
      {"switch_port", 0xCB000041u}, {"cec_neighbors", 0xCB000042u}, {"unknown_model", 0xCB000041u}};
  fprintf(stderr, "%-14s %12s %14s %8s\n", "event", "us_per_event", "baseline_us", "ratio");
  for (const Kind& k : kinds) {
    std::vector<std::string> payloads;
    for (int i = 0; i < rounds; ++i) {
      std::string loc;
      // Locations vary with i: the 200 CEC events name each CEC once, and switch_port event 50
      // names switch 1, port 15.
      if (k.id == 0xCB000042u)
        loc = "UCEC." + std::to_string(i % 200) + "-P1-C1-T1";
      else if (std::string(k.name) == "unknown_model")
        loc = swPort(49, i % 36 + 1);
      else
        loc = swPort(i % 49, i % 36 + 1);
      payloads.push_back(Quorltopod::eventText(k.id, loc, 6));
    }
    const double t0 = nowUs();
    for (const std::string& p : payloads) q.logAsyncEvent(-1, p);
    const double t1 = nowUs();
    const std::string ref = "(0000001000301001,USW.1-P1-C1-T1,NA,NA,NA)";
    const std::string primary =
        "refcodeExt_endptDevs=(0000001000701001,USW.1,NA,NA,NA)\npowerControllingMTMS=SW.1\n"
        "enclosureMTMS=SW.1\nEEDlocation=\ncallHome=TRUE\ncustomerNotify=FALSE";
    // The same number of records as events, so both times can be divided by rounds.
    for (int i = 0; i < rounds; ++i) IBSwtErrLog(0, 0x41, 256, ref, "sw_port", primary, "");
    const double t2 = nowUs();
    // Both are microseconds per event; 300 against 100 prints a ratio of 3.0, and a zero baseline
    // prints 0 instead of dividing by it.
    const double a = (t1 - t0) / rounds, b = (t2 - t1) / rounds;
    fprintf(stderr, "%-14s %12.1f %14.1f %8.1f\n", k.name, a, b, b > 0 ? a / b : 0.0);
  }
  return 0;
}
