// Device events against generated fabrics at 1x, 4x and 16x (16 switches
// of one 36-port switch node, power supplies, fans and a sensor each, and
// 100 CECs with two adapters and their logical HCAs, per 1x): a mix of the
// traps the switches send (fan and power-supply changes, a sensor,
// partitions, link downs, resets), each through the incoming thread's pass
// and the whole event path (sender check, error log, topology update).
// Lone events arrive one at a time and each rewrites TopoDB; a burst of
// 1000 waits in the in-queue at once and is applied before one rewrite
// (or one a second). Beside them, bare TopoDB rewrites of the same fabric.
// Prints events per second of both, rewrites per second, and the burst's
// rate over the rewrites' rate.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "Quorltopod.h"
#include "Settings.h"

namespace {

using quorl::bench::nowMs;

// Builds a made-up fabric directly in a Quorltopod's maps and times three phases on it: single
// events, one queued burst, and plain writeTopoDB calls. The phases share that object, the running
// event number k and a CountingFiles, whose rename count serves as the number of rewrites.
// generate comes first, because queueEvent picks its senders from the device ids it returns. main
// runs the scales in turn inside one temporary root and stops measuring at the first one that
// fails.
constexpr int kBurst = 1000;
constexpr int kLone = 40;
constexpr int kBare = 40;

// Passes each rename on, so the files are still replaced for real, and counts it. The count equals
// the rewrites only as long as a rewrite makes exactly one rename.
class CountingFiles : public TopoDbFiles {
 public:
  int rename(const char* from, const char* to) override {
    ++renames;
    return TopoDbFiles::rename(from, to);
  }
  int renames = 0;
};

// Three fixed bytes, one byte of kind, then n in four bytes, high byte first: guid(2, 65) gives
// 00:02:C9:02:00:00:00:41. Different kinds keep switches, ports, neighbours and adapters from
// sharing a GUID, whatever n is.
std::string guid(int kind, int n) {
  char buf[32];
  snprintf(buf, sizeof buf, "00:02:C9:%02X:%02X:%02X:%02X:%02X", kind, (n >> 24) & 0xFF,
           (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF);
  return buf;
}

// Fields that do not belong to the type stay 0, except the temperature, which every entry carries.
EnvInfo env(eEnvType type, uint32_t id) {
  EnvInfo e;
  e.env_type = type;
  e.env_id = id;
  e.env_status = ENV_STATUS_UP;
  e.pwr_type = "ac";
  e.pwr_voltage = type == ENV_TYPE_POWER ? 48 : 0;
  e.fan_speed = type == ENV_TYPE_FAN ? 6000 : 0;
  e.sensor_slot_id = type == ENV_TYPE_SENSOR ? 1 : 0;
  e.sensor_temperature = 36;
  return e;
}

// Device ids of the switches, in order.
std::vector<int> generate(Quorltopod& q, int scale) {
  const std::string prefix = "FE:80:00:00:00:00:00:00";
  std::vector<int> switches;
  int next_id = 10000;
  for (int s = 0; s < 16 * scale; ++s) {
    TopoDevice box;
    box.box_loc_code = "U7391.120.SW" + std::to_string(s);
    box.box_type = "SW";
    box.box_name = "\"switch " + std::to_string(s) + "\"";
    box.box_model = s % 2 == 0 ? "120" : "708";
    box.box_sw_cur_version = "4.1.1";
    // Switch 0 is the only master; the subnet entry at the end and the sender of the partition
    // events both rely on that.
    box.box_sm_mode = s == 0 ? MASTER : STANDBY;
    box.smm_prefix = prefix;
    box.dev_id = next_id;
    box.box_environment = {env(ENV_TYPE_POWER, 1), env(ENV_TYPE_POWER, 2), env(ENV_TYPE_FAN, 1),
                           env(ENV_TYPE_FAN, 2),   env(ENV_TYPE_FAN, 3),   env(ENV_TYPE_FAN, 4),
                           env(ENV_TYPE_SENSOR, 1)};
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
      // The step of 64 leaves room for the 36 ports, so numbers never overlap: switch 0 ends at 36
      // and switch 1 starts at 65.
      port.port_guid = guid(2, s * 64 + p);
      port.partitions = "7f:ff";
      port.port_state = ACTIVE;
      port.port_physical_state = LINKUP;
      port.subnet_prefix = prefix;
      port.nbr_node_guid = guid(3, s * 64 + p);
      port.nbr_location_code = "UCEC.1-P1-C1-T1";
      port.nbr_id = 1;
      port.width_active = 2;
      n.ports[p] = port;
    }
    // The key is the location and an underscore with no GUID after it, unlike the adapters below.
    box.box_nodes[n.location_code + "_"] = n;
    q.topo_devices.emplace(box.box_loc_code, box);
    NmDevice d("BENCH", nullptr, next_id, 3, DEV_IB_SW, 0);
    d.setLocationCode(box.box_loc_code);
    // The last part stays within 1 to 250: switch 255, the last one at 16x, gets 10.0.1.6.
    d.setIpAddr("10.0." + std::to_string(s / 250) + "." + std::to_string(s % 250 + 1));
    d.connectionUp();
    d.explored();
    // The map keeps its own copy of d, so the address and the state changes have to be made before
    // this line.
    q.dev_list.emplace(next_id, d);
    switches.push_back(next_id++);
  }
  for (int c = 0; c < 100 * scale; ++c) {
    TopoDevice box;
    box.box_loc_code = "9117-MMA*" + std::to_string(c);
    box.box_type = "CEC";
    box.box_name = "\"cec " + std::to_string(c) + "\"";
    box.box_state = BOX_POWER_FUNCTIONAL;
    for (int a = 1; a <= 2; ++a) {
      const std::string loc = "U78A0.001." + std::to_string(c) + "-P1-C" + std::to_string(a);
      for (int l = 0; l < 3; ++l) {
        NodeTopo n;
        n.node_type = l == 0 ? PHCA : LHCA;
        // The kind moves with l, so the three nodes of one adapter get different GUIDs from the
        // same number.
        n.node_guid = guid(4 + l, c * 8 + a);
        n.location_code = loc;
        n.lpar_name = "lpar" + std::to_string(l);
        n.lpar_id = static_cast<uint16_t>(l);
        n.server_mtms = box.box_loc_code;
        for (int p = 1; p <= 2; ++p) {
          PortTopo port;
          port.index = port.id = static_cast<uint16_t>(p);
          port.node_guid = n.node_guid;
          port.port_location_code = loc + "-T" + std::to_string(p);
          // Within a CEC, a * 2 + p runs from 3 to 6, which fits the step of 16 and keeps all four
          // ports apart.
          port.port_guid = guid(8 + l, c * 16 + a * 2 + p);
          n.ports[p] = port;
        }
        // One physical and two logical HCAs share this location, so the GUID must be in the key or
        // they would overwrite each other.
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
  // The master's location and GUID repeat those given to switch 0 above; change them together.
  SmSubnet s;
  s.master_loc_code = "U7391.120.SW0";
  s.master_node_guid = guid(1, 0);
  s.subnet_prefix = prefix;
  s.partitions = "7f:ff";
  s.lmc = 0;
  q.sm_subnets.emplace(s.master_loc_code, s);
  return switches;
}

// The four bytes as they lie in memory. The length is given explicitly because small values
// contain zero bytes, which would end a C string early.
std::string raw32(uint32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}

// The k-th event of the mix, as the switch daemon writes it.
std::string switchEvent(int k) {
  const std::string sys = " EVENTTYPE " + raw32(SYSTEM) + " TRAPNAME ";
  switch (k % 8) {
    case 0:
      return sys + raw32(TRAP_FAN_DOWN) + " LOCCODE -A2 ENVSTATUS " + raw32(3);
    case 1:
      return sys + raw32(TRAP_FAN_UP) + " LOCCODE -A2 ENVSTATUS " + raw32(2);
    case 2:
      return sys + raw32(TRAP_POWER_SUPPLY_DOWN) + " LOCCODE -E2";
    case 3:
      return sys + raw32(TRAP_POWER_SUPPLY_UP) + " LOCCODE -E2";
    case 4:
      // Sensor events have k = 4, 12, 20 and so on, so successive ones report changing
      // temperatures: 44, 52, 40, 48, 56, then 44 again.
      return sys + raw32(TRAP_SENSOR) + " SENSORSLOTID " + raw32(1) + " SENSORID " + raw32(1) +
             " ENVSTATUS " + raw32(5) + " SENSORTEMPERATURE " + raw32(40 + k % 20);
    case 5:
      // Decimal digits behind 0x: k = 5 gives 0x1005, and k = 205 gives it again. The mix has 25
      // different partition texts in all, however long it runs.
      return " EVENTTYPE " + raw32(IBSM) + " TRAPNAME " + raw32(TRAP_TS_EVENTS_SM_PARTITION_ADDED) +
             " PARTITIONS 0x" + std::to_string(1000 + k % 100) + " DESCRIPTION \"added by bench\"";
    case 6:
      return sys + raw32(TRAP_LINK_DOWN) + " CARDNUM " + raw32(1) + " LOCCODE -T" +
             std::to_string(1 + k % 36);
    default:
      return sys + raw32(TRAP_COLD_START);
  }
}

// Queues the k-th event as the central daemon hands it over.
void queueEvent(Quorltopod& q, const std::vector<int>& switches, int k) {
  // Partition traps come from the master, the others from every switch.
  const int dev_id = k % 8 == 5 ? switches[0] : switches[(k * 7) % switches.size()];
  NmMsg m("BENCH", nullptr);
  // The sender is named by its device id in dev_list. At 1x, k = 3 comes from switches[5], id
  // 10005, and k = 5 from switches[0], id 10000.
  m.msgDevAsync(dev_id, switchEvent(k));
  q.in_nm_queue.addQueue(m, q.nmTrace(), "BENCH");
}

int runScale(int scale, const std::string& trace) {
  Quorltopod q;
  CountingFiles files;
  q.setDbFiles(&files);
  const std::vector<int> switches = generate(q, scale);
  // Runs on through both event phases: the 40 lone events are five full rounds of the mix, so the
  // burst starts at its first case again.
  int k = 0;

  double lone_ms = 0;
  for (int i = 0; i < kLone; ++i, ++k) {
    queueEvent(q, switches, k);
    // The clock starts after queueing, so building the message is not part of the figure.
    const double start = nowMs();
    if (!q.inNmPass()) return 1;
    lone_ms += nowMs() - start;
    // Emptied outside the timed part. This also leaves nothing behind that would be counted among
    // the burst's refreshes.
    q.out_nm_queue.clearQueue(q.nmTrace(), "BENCH");
    if (i % 10 == 0) truncate(trace.c_str(), 0);
  }
  // Must be read before the counter is reset for the burst.
  const int lone_rewrites = files.renames;

  files.renames = 0;
  for (int i = 0; i < kBurst; ++i, ++k) queueEvent(q, switches, k);
  truncate(trace.c_str(), 0);
  const double burst_start = nowMs();
  // The loop asks the queue rather than counting passes, since one pass may take more than one
  // event.
  while (q.in_nm_queue.sizeQueue(q.nmTrace(), "BENCH") > 0) {
    if (!q.inNmPass()) return 1;
  }
  const double burst_ms = nowMs() - burst_start;
  const int burst_rewrites = files.renames;
  // What the burst left in the out-queue; it has to be read before the clear that follows.
  const int burst_refreshes = q.out_nm_queue.sizeQueue(q.nmTrace(), "BENCH");
  q.out_nm_queue.clearQueue(q.nmTrace(), "BENCH");
  truncate(trace.c_str(), 0);

  double bare_ms = 0;
  for (int i = 0; i < kBare; ++i) {
    const double start = nowMs();
    if (q.writeTopoDB("") != 0) return 1;
    bare_ms += nowMs() - start;
    if (i % 10 == 0) truncate(trace.c_str(), 0);
  }
  // Milliseconds to a rate per second: 40 events in 200 ms give 200 events/s.
  const double lone_rate = kLone * 1000.0 / lone_ms;
  const double burst_rate = kBurst * 1000.0 / burst_ms;
  const double bare_rate = kBare * 1000.0 / bare_ms;
  fprintf(stderr, "fabric %dx: %zu boxes, TopoDB %zu bytes\n", scale, q.topo_devices.size(),
          q.renderTopoDB().size());
  fprintf(stderr, "  %d lone switch events: %.1f ms, %.1f events/s, %d rewrites\n", kLone, lone_ms,
          lone_rate, lone_rewrites);
  fprintf(stderr,
          "  burst of %d switch events: %.1f ms, %.1f events/s, %d rewrites, %d refreshes\n",
          kBurst, burst_ms, burst_rate, burst_rewrites, burst_refreshes);
  fprintf(stderr, "  %d bare TopoDB rewrites: %.1f ms, %.1f rewrites/s\n", kBare, bare_ms,
          bare_rate);
  // With 1000 events in 500 ms and 40 rewrites in 400 ms, the rates are 2000/s and 100/s and the
  // first ratio is 20: one rewrite's time covers 20 events.
  fprintf(stderr, "  burst events/s over bare rewrites/s: %.1f; lone events/s over them: %.2f\n",
          burst_rate / bare_rate, lone_rate / bare_rate);
  // files is declared after q and is destroyed before it, so q must let go of the pointer here.
  q.setDbFiles(nullptr);
  return 0;
}

}  // namespace

int main() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/async_event_bench.XXXXXX";
  const std::string root = quorl::bench::enterTempRoot(dir);
  if (root.empty()) return 1;
  // Resolved only now, after enterTempRoot has pointed the settings at the new root.
  const std::string trace = quorl::settings::path("/var/qwt/quorl/NmTrace.Topod");
  int rc = 0;
  for (int scale : {1, 4, 16}) {
    // After a failure the remaining scales are skipped, but the loop ends normally and the root is
    // still removed.
    if (rc == 0) rc = runScale(scale, trace);
  }
  const int rm = quorl::bench::removeTempRoot(root);
  // A failed run outranks the result of the clean-up.
  return rc != 0 ? rc : rm;
}
