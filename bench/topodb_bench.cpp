// The topology database writer on generated fabrics at 1x, 4x and 16x
// (16 to 256 switches of one 36-port switch node each, 100 to 1600 CECs with
// two adapters, logical HCAs and LPARs), against a baseline that writes the
// same bytes, already rendered, with one write, fsync and rename. Prints,
// per size, the time of both, the bytes, how long the writer held
// devs_map_mutex, and the ratio writer / baseline.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "Quorltopod.h"
#include "Settings.h"

namespace {

using quorl::bench::median;
using quorl::bench::nowMs;

std::string guid(int kind, int n) {
  char buf[24];
  snprintf(buf, sizeof buf, "0002c9%02x%08x", kind, n);
  return buf;
}

void generate(Quorltopod& q, int scale) {
  const int switches = 16 * scale;
  const int cecs = 100 * scale;
  int next_id = 10000;
  for (int s = 0; s < switches; ++s) {
    TopoDevice box;
    box.box_loc_code = "USW." + std::to_string(s);
    box.box_type = "SW";
    box.box_name = "\"switch-" + std::to_string(s) + "\"";
    box.box_model = "7048";
    box.box_sw_cur_version = "4.1.1";
    box.backplane_chassis_id = 0x5AD0C00 + s;
    for (int e = 1; e <= 6; ++e) {
      EnvInfo env;
      env.env_type = static_cast<eEnvType>(1 + e % 3);
      env.env_id = e;
      env.env_status = ENV_STATUS_NORMAL;
      box.box_environment.push_back(env);
    }
    NodeTopo n;
    n.node_type = PSW;
    n.node_guid = guid(1, s);
    n.location_code = box.box_loc_code + "-P1-C1";
    n.node_state = FUNCTIONAL;
    for (int p = 1; p <= 36; ++p) {
      PortTopo port;
      port.index = port.id = static_cast<uint16_t>(p);
      port.node_guid = n.node_guid;
      port.port_location_code = n.location_code + "-T" + std::to_string(p);
      port.port_guid = guid(2, s * 64 + p);
      port.partitions = "7fff";
      port.port_state = ACTIVE;
      port.port_physical_state = LINKUP;
      port.subnet_prefix = "FE:80:00:00:00:00:00:00";
      port.nbr_node_guid = guid(3, s * 64 + p);
      port.nbr_location_code = "UCEC.1-P1-C1-T1";
      port.nbr_id = 1;
      port.width_active = 2;
      n.ports[p] = port;
    }
    box.box_nodes[n.location_code + "_" + n.node_guid] = n;
    q.topo_devices.emplace(box.box_loc_code, box);
    NmDevice d("BENCH", nullptr, next_id, 3, DEV_IB_SW, 0);
    d.setLocationCode(box.box_loc_code);
    d.setIpAddr("10.0." + std::to_string(s / 250) + "." + std::to_string(s % 250 + 1));
    q.dev_list.emplace(next_id++, d);
  }
  for (int c = 0; c < cecs; ++c) {
    TopoDevice box;
    box.box_loc_code = "UCEC." + std::to_string(c);
    box.box_type = "CEC";
    box.box_name = "cec" + std::to_string(c);
    box.box_state = BOX_POWER_FUNCTIONAL;
    for (int a = 1; a <= 2; ++a) {
      const std::string loc = box.box_loc_code + "-P1-C" + std::to_string(a);
      for (int l = 0; l < 3; ++l) {
        NodeTopo n;
        n.node_type = l == 0 ? PHCA : LHCA;
        n.node_guid = guid(4 + l, c * 8 + a);
        n.location_code = loc;
        n.lpar_name = "lpar" + std::to_string(l);
        n.lpar_id = static_cast<uint16_t>(l);
        n.server_mtms = "9117-MMA*" + std::to_string(c);
        for (int p = 1; p <= 2; ++p) {
          PortTopo port;
          port.index = port.id = static_cast<uint16_t>(p);
          port.node_guid = n.node_guid;
          port.port_location_code = loc + "-T" + std::to_string(p);
          port.port_guid = guid(8 + l, c * 16 + a * 2 + p);
          port.base_lid = "0x" + std::to_string(c);
          n.ports[p] = port;
        }
        box.box_nodes[loc + "_" + n.node_guid] = n;
      }
      FruInfo fru;
      fru.loc_code = loc;
      fru.ccin = 0x2B4;
      box.box_frus[loc] = fru;
    }
    q.topo_devices.emplace(box.box_loc_code, box);
    NmDevice d("BENCH", nullptr, next_id, 4, DEV_CEC_FSP, 0);
    d.setLocationCode(box.box_loc_code);
    q.dev_list.emplace(next_id++, d);
  }
  SmSubnet s;
  s.master_loc_code = "USW.0";
  s.subnet_prefix = "FE:80:00:00:00:00:00:00";
  s.lmc = 0;
  q.sm_subnets.emplace("USW.0", s);
}

// The same bytes, already rendered: one write, fsync, rename.
double baseline(const std::string& text) {
  const std::string tmp = quorl::settings::path(quorl::settings::TOPO_DB_TMP_FILE);
  const std::string db = quorl::settings::path(quorl::settings::TOPO_DB_FILE);
  double start = nowMs();
  quorl::bench::writeThroughRename(text, tmp, db);
  return nowMs() - start;
}

}  // namespace

int main() {
  char dir[] = "/tmp/topodb_bench.XXXXXX";
  // Standard output goes to /dev/null, as a daemon has it; the report to
  // standard error.
  const std::string root = quorl::bench::enterTempRoot(dir);
  if (root.empty()) return 1;
  fprintf(stderr, "%-6s %10s %12s %12s %14s %8s\n", "scale", "bytes", "writer_ms", "baseline_ms",
          "mutex_held_ms", "ratio");
  for (int scale : {1, 4, 16}) {
    Quorltopod q;
    generate(q, scale);
    std::vector<double> writer, base, held;
    std::string text;
    for (int i = 0; i < 7; ++i) {
      double start = nowMs();
      if (q.writeTopoDB("") != 0) return 1;
      writer.push_back(nowMs() - start);
      held.push_back(q.devs_map_hold_ns / 1e6);
      text = q.renderTopoDB();
      base.push_back(baseline(text));
      // The trace file grows with every write; keep the run's disk use flat.
      truncate(quorl::settings::path("/var/qwt/quorl/NmTrace.Topod").c_str(), 0);
    }
    double w = median(writer), b = median(base);
    fprintf(stderr, "%-6d %10zu %12.2f %12.2f %14.3f %8.2f\n", scale, text.size(), w, b,
            median(held), w / b);
  }
  return quorl::bench::removeTempRoot(root);
}
