// ExploreFixture: what the explore merge tests share. The payload builder
// and the switch replies of the switch daemon's golden files (from
// ExplorePayload.h), a CEC reply in the order the service-processor daemon
// writes one, a canonical dump of the three topology maps, and the maps' key
// invariants.
#ifndef QUORL_TEST_TOPO_EXPLORE_FIXTURE_H
#define QUORL_TEST_TOPO_EXPLORE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "ByteCodec.h"
#include "DaemonFixture.h"
#include "ExplorePayload.h"
#include "ExploreReplyDump.h"

namespace topo_fixture {

using quorl::test::expState;
using quorl::test::goldenSwitchReply;
using quorl::test::masterReply;
using quorl::test::PayloadBuilder;
using quorl::test::standbyReply;

const std::string kCecKey = "9117-MMA*10ABCDE";
const std::string kHcaLoc = "U789D.001.DQD1234-P1-C3";
const std::string kLsw1 = "00:02:55:00:10:00:00:80";
const std::string kLsw2 = "00:02:55:00:10:00:00:81";
const std::string kLhcaA = "00:02:55:00:20:00:00:01";
const std::string kLhcaB = "00:02:55:00:20:00:00:02";

// A CEC's explore reply in the order its daemon's explore chain writes it:
// name, frame and cage, state, the HCA list with its FRU, the HCA's VPD,
// the hypervisor's HCA information, the HCA topology (logical HCAs,
// physical HCA state and sides, logical switches, ports), the explore
// state, then the LPAR names.
inline std::string cecReply() {
  PayloadBuilder b;
  b.w("BOXNAME").w("\"cec").w("one\"").text("BOXTYPE", "CEC").text("BOXLOCCODE", kCecKey);
  b.raw16("FRAME", 2).raw16("CAGE", 1).raw32("BOXSTATE", 4).raw16("NUMNODES", 1);
  b.w("[NODE]").raw32("STATE", 4).raw32("TYPE", 5).text("LOCCODE", kHcaLoc).w("[/NODE]");
  b.w("[FRU]").raw16("FRUCCIN", 0x2BDE).text("FRULOCCODE", kHcaLoc).w("[/FRU]");
  b.w("[FRU]").text("FRUNUM", "10N8585").text("FRUPN", "10N8586").text("FRUSN", "YL10ABC");
  b.text("FRULOCCODE", kHcaLoc).w("[/FRU]");
  b.w("[NODE]").text("LOCCODE", kHcaLoc).raw32("TYPE", 5).raw32("IFTYPE", 2);
  b.raw32("P1CONNSTATE", 2).raw32("P2CONNSTATE", 1).w("[/NODE]");
  b.w("[NODE]").raw16("LPARID", 1).text("LOCCODE", kHcaLoc).raw32("TYPE", 8);
  b.text("NODEGUID", kLhcaA).w("[/NODE]");
  b.w("[NODE]").raw16("LPARID", 2).text("LOCCODE", kHcaLoc).raw32("TYPE", 8);
  b.text("NODEGUID", kLhcaB).w("[/NODE]");
  b.w("[NODE]").text("LOCCODE", kHcaLoc).raw32("TYPE", 5).raw32("STATE", 4).w("[/NODE]");
  // The physical HCA's sides, one section per logical HCA port: the switch
  // that port 1 or 2 reaches.
  b.w("[NODE]").text("LOCCODE", kHcaLoc).raw32("TYPE", 5).text("P1NODEGUID", kLsw1).w("[/NODE]");
  b.w("[NODE]").text("LOCCODE", kHcaLoc).raw32("TYPE", 5).text("P2NODEGUID", kLsw2).w("[/NODE]");
  for (const std::string& lsw : {kLsw1, kLsw2}) {
    b.w("[NODE]").text("NODEPREFIX", "FE:80:00:00:00:00:00:00").text("LOCCODE", kHcaLoc);
    b.raw32("TYPE", 7).text("NODEGUID", lsw).w("[/NODE]");
  }
  // Port 1 of each logical switch faces the fabric; the logical HCAs'
  // ports have no location code and find their node through its GUID.
  b.w("[PORT]").text("NODEGUID", kLsw1).raw16("INDEX", 1).raw16("ID", 1);
  b.text("LOCCODE", kHcaLoc + "-T1").raw32("PORTSTATE", 4).raw32("PHYSSTATE", 5);
  b.text("NBRNODEGUID", "00:02:C9:00:00:00:01:01").raw16("NBRID", 32).w("[/PORT]");
  b.w("[PORT]").text("NODEGUID", kLsw2).raw16("INDEX", 1).raw16("ID", 1);
  b.text("LOCCODE", kHcaLoc + "-T2").raw32("PORTSTATE", 1).raw32("PHYSSTATE", 3).w("[/PORT]");
  b.w("[PORT]").text("NODEGUID", kLhcaA).raw16("INDEX", 1).text("PORTGUID", kLhcaA);
  b.raw32("PORTSTATE", 4).w("[/PORT]");
  b.bytes(expState(3) + " ");
  b.w("[NODE]").text("NODEGUID", kLhcaA).w("LHCALPAR").w("\"lpar").w("one\"").w("[/NODE]");
  b.w("[NODE]").text("NODEGUID", kLhcaB).quoted("LHCALPAR", "two").w("[/NODE]");
  return b.str();
}

// Every field the merges set, one line per record, in key order.
inline std::string dumpPort(const PortTopo& p) {
  char buf[1024];
  std::snprintf(buf, sizeof(buf),
                "idx=%u id=%u guid=%s lc=%s nlc=%s adm=%d pfx=%s lps=%d lpps=%d pguid=%s pps=%d "
                "ps=%d w=%u/%u/%u part=%s nbr=%s:%u loc_nbr=%s:%u nbrport=%s nt=%d nbrlc=%s "
                "prev=%s if=%d lid=%s",
                p.index, p.id, p.node_guid.c_str(), p.port_location_code.c_str(),
                p.node_location_code.c_str(), p.port_admin_status, p.subnet_prefix.c_str(),
                p.loc_port_state, p.loc_port_physical_state, p.port_guid.c_str(),
                p.port_physical_state, p.port_state, p.width_enabled, p.width_active,
                p.width_supported, p.partitions.c_str(), p.nbr_node_guid.c_str(), p.nbr_id,
                p.loc_nbr_node_guid.c_str(), p.loc_nbr_id, p.nbr_port_guid.c_str(), p.nbr_node_type,
                p.nbr_location_code.c_str(), p.prev_nbr_location_code.c_str(), p.interface_type,
                p.base_lid.c_str());
  return buf;
}

inline std::string dumpTopology(const Quorltopod& q) {
  std::string out;
  char buf[2048];
  for (const auto& b : q.topo_devices) {
    const TopoDevice& d = b.second;
    std::snprintf(
        buf, sizeof(buf),
        "box [%s] lc=%s dev=%d exp=%d name=%s type=%s state=%d sm=%d/%d/%u smm=%s lmc=%d "
        "apfx=%s spfx=%s model=%s time=%s ver=%s/%s/%s led=%d frame=%u ela=%u cage=%u "
        "nodes=%u frus=%u bp=%s/%s/%s/%s/%s/%llu env=%zu\n",
        b.first.c_str(), d.box_loc_code.c_str(), d.dev_id, d.exp_state, d.box_name.c_str(),
        d.box_type.c_str(), d.box_state, d.box_sm_mode, d.box_sm_admin, d.box_sm_priority,
        d.smm_node_guid.c_str(), d.assigned_lmc, d.assigned_prefix.c_str(), d.smm_prefix.c_str(),
        d.box_model.c_str(), d.box_local_time.c_str(), d.box_sw_cur_version.c_str(),
        d.box_sw_pre_version.c_str(), d.box_sw_new_version.c_str(), d.box_identify_led, d.box_frame,
        d.ela_frame, d.box_cage, d.box_num_nodes, d.box_num_frus, d.backplane_sn.c_str(),
        d.backplane_pca_sn.c_str(), d.backplane_pca_asm_num.c_str(), d.backplane_fru_num.c_str(),
        d.backplane_mac_adr.c_str(), static_cast<unsigned long long>(d.backplane_chassis_id),
        d.box_environment.size());
    out += buf;
    for (const EnvInfo& e : d.box_environment) {
      std::snprintf(buf, sizeof(buf), "  env type=%d id=%u st=%d pwr=%s/%u fan=%u sensor=%u/%u\n",
                    e.env_type, e.env_id, e.env_status, e.pwr_type.c_str(), e.pwr_voltage,
                    e.fan_speed, e.sensor_slot_id, e.sensor_temperature);
      out += buf;
    }
    for (const auto& f : d.box_frus) {
      const FruInfo& r = f.second;
      std::snprintf(buf, sizeof(buf),
                    "  fru [%s] num=%s type=%d sn=%s ccin=%04X post=%d last=%d mtms=%s g=%s/%s\n",
                    f.first.c_str(), r.fru_num.c_str(), r.fru_type, r.fru_sn.c_str(), r.ccin,
                    r.post_status, r.last_post_status, r.server_mtms.c_str(),
                    r.fru_node_guid.c_str(), r.fru_node_guid2.c_str());
      out += buf;
    }
    for (const auto& n : d.box_nodes) {
      const NodeTopo& r = n.second;
      std::snprintf(buf, sizeof(buf),
                    "  node [%s] guid=%s type=%d state=%d lc=%s p1=%s p2=%s conn=%d/%d pfx=%s "
                    "mtms=%s if=%d lpar=%s/%u\n",
                    n.first.c_str(), r.node_guid.c_str(), r.node_type, r.node_state,
                    r.location_code.c_str(), r.p1_replacedby_nodeguid.c_str(),
                    r.p2_replacedby_nodeguid.c_str(), r.p1_connection_state, r.p2_connection_state,
                    r.lsw_subnet_prefix.c_str(), r.server_mtms.c_str(), r.interface_type,
                    r.lpar_name.c_str(), r.lpar_id);
      out += buf;
      for (const auto& p : r.ports) {
        out += "    port [" + std::to_string(p.first) + "] " + dumpPort(p.second) + "\n";
      }
    }
  }
  for (const auto& s : q.sm_subnets) {
    const SmSubnet& r = s.second;
    std::snprintf(buf, sizeof(buf), "subnet [%s] mlc=%s mguid=%s pfx=%s part=%s lmc=%d\n",
                  s.first.c_str(), r.master_loc_code.c_str(), r.master_node_guid.c_str(),
                  r.subnet_prefix.c_str(), r.partitions.c_str(), r.lmc);
    out += buf;
    for (const auto& n : r.sm_nodes) {
      std::snprintf(buf, sizeof(buf), "  smnode [%s] guid=%s sys=%s type=%d ports=%d\n",
                    n.first.c_str(), n.second.node_guid.c_str(), n.second.system_image_guid.c_str(),
                    n.second.type, n.second.num_ports);
      out += buf;
      for (const auto& p : n.second.ports) {
        out += "    smport [" + std::to_string(p.first) + "] " + dumpPort(p.second) + "\n";
      }
    }
  }
  for (const auto& e : q.logical_physical) out += "lp [" + e.first + "] " + e.second + "\n";
  return out;
}

// The keys of the three maps: a box under its location code, a subnet
// under its master's location code, a switch node under its location code
// and "_", a logical node under location code, "_" and GUID, a port under
// its id. Empty when they all hold.
inline std::string brokenInvariants(const Quorltopod& q) {
  std::string bad;
  for (const auto& b : q.topo_devices) {
    if (b.first != b.second.box_loc_code) bad += "box key " + b.first + "\n";
    for (const auto& n : b.second.box_nodes) {
      const NodeTopo& r = n.second;
      const std::string want =
          r.location_code + "_" + (r.node_type == PSW ? std::string() : r.node_guid);
      if (n.first != want) bad += "node key " + n.first + " want " + want + "\n";
      for (const auto& p : r.ports) {
        if (p.first != p.second.id) bad += "port key " + std::to_string(p.first) + "\n";
      }
    }
  }
  for (const auto& s : q.sm_subnets) {
    if (s.first != s.second.master_loc_code) bad += "subnet key " + s.first + "\n";
  }
  return bad;
}

// The daemon with the replying devices in dev_list: the two switches of the
// golden replies and the CEC.
class ExploreFixture : public DaemonFixture {
 protected:
  static constexpr int kStandby = 10011;
  static constexpr int kMaster = 10012;
  static constexpr int kCec = 10013;

  void SetUp() override {
    DaemonFixture::SetUp();
    q.dev_list.emplace(kStandby, device(kStandby, DEV_IB_SW, "", "127.0.0.11"));
    q.dev_list.emplace(kMaster, device(kMaster, DEV_IB_SW, "", "127.0.0.12"));
    q.dev_list.emplace(kCec, device(kCec, DEV_CEC_FSP, "", "127.0.0.13", kCecKey));
  }
  void TearDown() override { EXPECT_EQ("", brokenInvariants(q)); }

  // Merges as the explore arm does, with one explore outstanding.
  int merge(int dev_id, const std::string& payload) {
    q.dev_list.at(dev_id).exploring();
    return q.parseExplorePayload(dev_id, payload);
  }

  // Compares with a golden dump under tests/quorltopod/golden/;
  // QUORL_UPDATE_GOLDEN=1 rewrites it (review the diff).
  void expectDump(const std::string& name) {
    const std::string text = dumpTopology(q);
    const std::string path = std::string(QUORL_SOURCE_DIR) + "/tests/quorltopod/golden/" + name;
    const char* update = std::getenv("QUORL_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
      std::ofstream(path) << text;
      return;
    }
    std::ifstream in(path);
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(golden.str(), text) << name;
  }
};

}  // namespace topo_fixture

#endif
