// The explore merge on stored fabrics of 1 000, 10 000 and 50 000 switch
// ports (36-port switches, one subnet whose master knows every port): one
// switch reply and one CEC reply merged, each followed by the TopoDB
// rewrite the explore arm makes. Against a baseline that scans the same
// payload once and writes a TopoDB-sized file through a temporary file and a
// rename. Prints per size and reply the time of both, the bytes written and
// the ratio, then the growth exponent of both over the sizes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "ByteCodec.h"
#include "Quorltopod.h"
#include "Settings.h"

namespace {

const std::string kPfx = "FE:80:00:00:00:00:00:00";

using quorl::bench::median;
using quorl::bench::nowMs;

std::string guid(int kind, int n) {
  char buf[32];
  snprintf(buf, sizeof buf, "00:02:C9:%02X:%02X:%02X:%02X:01", kind, (n >> 16) & 0xFF,
           (n >> 8) & 0xFF, n & 0xFF);
  return buf;
}

std::string raw(const std::string& tag, uint32_t v, int width) {
  quorl::ByteWriter w;
  if (width == 2) {
    w.u16(static_cast<uint16_t>(v), quorl::ByteOrder::Little);
  } else {
    w.u32(v, quorl::ByteOrder::Little);
  }
  return tag + " " + std::string(reinterpret_cast<const char*>(w.data().data()), w.size()) + " ";
}

std::string swLoc(int s) {
  return "U7391.I20.SW" + std::to_string(s);
}

// Stored switches of 36 ports in a ring, and the master's view of them.
void generate(Quorltopod& q, int ports) {
  const int switches = (ports + 35) / 36;
  SmSubnet subnet;
  subnet.master_loc_code = swLoc(0);
  subnet.master_node_guid = guid(1, 0);
  subnet.subnet_prefix = kPfx;
  subnet.lmc = 0;
  for (int s = 0; s < switches; ++s) {
    TopoDevice box;
    box.box_loc_code = swLoc(s);
    box.box_type = "SW";
    box.box_name = "\"sw" + std::to_string(s) + "\"";
    box.ela_frame = static_cast<uint16_t>(s + 1);
    box.box_sm_mode = s == 0 ? MASTER : STANDBY;
    NodeTopo n;
    n.node_type = PSW;
    n.location_code = box.box_loc_code + "-P1-C1";
    n.node_state = FUNCTIONAL;
    SmDevice smd;
    smd.node_guid = guid(1, s);
    smd.type = SW;
    for (int p = 1; p <= 36; ++p) {
      PortTopo port;
      port.index = port.id = static_cast<uint16_t>(p);
      port.node_guid = guid(1, s);
      port.port_location_code = n.location_code + "-T" + std::to_string(p);
      port.node_location_code = n.location_code;
      port.subnet_prefix = kPfx;
      port.port_state = ACTIVE;
      port.port_physical_state = LINKUP;
      port.nbr_node_guid = guid(1, (s + 1) % switches);
      port.nbr_id = port.id;
      n.ports[p] = port;
      q.logical_physical[guid(1, s) + "-" + std::to_string(p)] = port.port_location_code;
      PortTopo smp = port;
      smd.ports[p] = smp;
    }
    box.box_nodes[n.location_code + "_"] = n;
    q.topo_devices[box.box_loc_code] = box;
    subnet.sm_nodes[smd.node_guid] = smd;
  }
  q.sm_subnets[subnet.master_loc_code] = subnet;
}

// A standby switch's full reply for switch 1 of the fabric.
std::string switchReply() {
  std::string p = "BOXMODEL I20 BOXNAME \"sw1\" BOXLOCCODE " + swLoc(1) + " BOXTYPE SW ";
  p += "[BOXSM] " + raw("MODE", 2, 4) + "PREFIX " + kPfx + " [/BOXSM] ";
  p += "[NODE] LOCCODE " + swLoc(1) + "-P1-C1 " + raw("TYPE", 2, 4) + "[/NODE] ";
  for (int i = 1; i <= 36; ++i) {
    p += "[PORT] " + raw("ID", i, 2) + "NODEGUID " + guid(1, 1) + " " + raw("INDEX", i, 2);
    p += "LOCCODE " + swLoc(1) + "-P1-C1-T" + std::to_string(i) + " " + raw("IFTYPE", 1, 4);
    p += raw("PORTADMIN", 1, 4) + "[/PORT] ";
  }
  return p + "EXPSTATE " + raw("", 3, 4).substr(1, 4);
}

// A CEC's reply: two adapters, each with two logical switches and four
// logical HCAs.
std::string cecReply() {
  std::string p = "BOXNAME \"cec one\" BOXTYPE CEC BOXLOCCODE 9117-MMA*10ABCDE ";
  p += raw("FRAME", 2, 2) + raw("CAGE", 1, 2) + raw("BOXSTATE", 4, 4);
  for (int h = 0; h < 2; ++h) {
    const std::string loc = "U789D.001.DQD1234-P1-C" + std::to_string(h + 1);
    p += "[NODE] " + raw("STATE", 4, 4) + raw("TYPE", 5, 4) + "LOCCODE " + loc + " [/NODE] ";
    p += "[FRU] " + raw("FRUCCIN", 0x2BDE, 2) + "FRULOCCODE " + loc + " [/FRU] ";
    for (int l = 0; l < 4; ++l) {
      p += "[NODE] " + raw("LPARID", l + 1, 2) + "LOCCODE " + loc + " " + raw("TYPE", 8, 4);
      p += "NODEGUID " + guid(0x20 + h, l) + " [/NODE] ";
    }
    for (int s = 0; s < 2; ++s) {
      char g[32];
      snprintf(g, sizeof g, "00:02:55:00:10:00:%02X:%02X", h, 0x80 + s);
      p += "[NODE] NODEPREFIX " + kPfx + " LOCCODE " + loc + " " + raw("TYPE", 7, 4);
      p += "NODEGUID " + std::string(g) + " [/NODE] ";
      p += "[PORT] NODEGUID " + std::string(g) + " " + raw("INDEX", 1, 2) + raw("ID", 1, 2);
      p += "LOCCODE " + loc + "-T" + std::to_string(s + 1) + " " + raw("PORTSTATE", 4, 4);
      p += "NBRNODEGUID " + guid(1, 0) + " " + raw("NBRID", 3 + s, 2) + "[/PORT] ";
    }
  }
  return p + "EXPSTATE " + raw("", 3, 4).substr(1, 4) + " ";
}

// One pass over the payload's bytes, then a file of `bytes` bytes written
// through a temporary file and a rename.
double baseline(const std::string& payload, size_t bytes) {
  const std::string tmp = quorl::settings::path(quorl::settings::TOPO_DB_TMP_FILE);
  const std::string db = quorl::settings::path(quorl::settings::TOPO_DB_FILE);
  const double start = nowMs();
  size_t blanks = std::count(payload.begin(), payload.end(), ' ');
  std::string text(bytes, static_cast<char>('a' + blanks % 26));
  quorl::bench::writeThroughRename(text, tmp, db);
  return nowMs() - start;
}

size_t fileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

}  // namespace

int main() {
  char dir[] = "/tmp/explore_merge_bench.XXXXXX";
  const std::string root = quorl::bench::enterTempRoot(dir);
  if (root.empty()) return 1;
  const std::string trace = quorl::settings::path("/var/qwt/quorl/NmTrace.Topod");
  const std::string db = quorl::settings::path(quorl::settings::TOPO_DB_FILE);
  const int sizes[] = {1000, 10000, 50000};
  const char* kinds[] = {"switch", "cec"};
  const std::string payloads[] = {switchReply(), cecReply()};
  double merge_ms[2][3], base_ms[2][3];
  fprintf(stderr, "%-7s %-6s %10s %12s %12s %8s\n", "ports", "reply", "bytes", "merge_ms",
          "baseline_ms", "ratio");
  for (int si = 0; si < 3; ++si) {
    for (int k = 0; k < 2; ++k) {
      std::vector<double> merged, base;
      size_t bytes = 0;
      for (int i = 0; i < 5; ++i) {
        Quorltopod q;
        generate(q, sizes[si]);
        const int dev_id = 10001 + k;
        NmDevice d("BENCH", nullptr, dev_id, 3, k == 0 ? DEV_IB_SW : DEV_CEC_FSP, 0);
        q.dev_list.emplace(dev_id, d);
        q.dev_list.at(dev_id).exploring();
        const double start = nowMs();
        q.updateDbWithExplore(dev_id, payloads[k]);
        if (q.writeTopoDB("") != 0) return 1;
        merged.push_back(nowMs() - start);
        bytes = fileSize(db);
        base.push_back(baseline(payloads[k], bytes));
        truncate(trace.c_str(), 0);  // keep the run's disk use flat
      }
      merge_ms[k][si] = median(merged);
      base_ms[k][si] = median(base);
      fprintf(stderr, "%-7d %-6s %10zu %12.2f %12.2f %8.2f\n", sizes[si], kinds[k], bytes,
              merge_ms[k][si], base_ms[k][si], merge_ms[k][si] / base_ms[k][si]);
    }
  }
  for (int k = 0; k < 2; ++k) {
    const double span = std::log(50.0);
    fprintf(stderr, "growth exponent %s: merge %.2f baseline %.2f\n", kinds[k],
            std::log(merge_ms[k][2] / merge_ms[k][0]) / span,
            std::log(base_ms[k][2] / base_ms[k][0]) / span);
  }
  return quorl::bench::removeTempRoot(root);
}
