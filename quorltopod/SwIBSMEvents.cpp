// SwIBSMEvents: subnet-manager traps of a switch: partitions of its
// subnet and of one port, and the switch becoming its subnet's master. A
// change in place rewrites TopoDB and queues a refresh notice; while the
// switch is still being explored the trap only asks for an explore.
#include <cctype>

#include "MutexLock.h"
#include "Quorltopod.h"
#include "QuorltopodTrace.h"

namespace {
// Applies subnet-manager traps to the stored topology. processIBSMTraps normalises the partition
// key and picks a step by trap name. Each step reads the device under devs_map_mutex, and if an
// explore is still running it asks for another one instead of editing data that the reply may
// replace. Otherwise it changes sm_subnets, the matching port or the switch's box, and calls
// asyncWriteAndRefresh last, so that what is written includes the change. An unknown device or a
// missing table entry ends a step without a write.
const char* ibsmName(eTrapName t) {
  switch (t) {
    case TRAP_TS_EVENTS_SM_STARTED:
      return "TRAP_TS_EVENTS_SM_STARTED";
    case TRAP_TS_EVENTS_SM_SLAVE_TO_MASTER:
      return "TRAP_TS_EVENTS_SM_SLAVE_TO_MASTER";
    case TRAP_TS_EVENTS_SM_NODE_ADDED:
      return "TRAP_TS_EVENTS_SM_NODE_ADDED";
    case TRAP_TS_EVENTS_SM_NODE_DELETED:
      return "TRAP_TS_EVENTS_SM_NODE_DELETED";
    case TRAP_TS_EVENTS_SM_PARTITION_ADDED:
      return "TRAP_TS_EVENTS_SM_PARTITION_ADDED";
    case TRAP_TS_EVENTS_SM_PARTITION_DELETED:
      return "TRAP_TS_EVENTS_SM_PARTITION_DELETED";
    case TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED:
      return "TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED";
    case TRAP_TS_EVENTS_SM_PARTITION_MEMBER_DELETED:
      return "TRAP_TS_EVENTS_SM_PARTITION_MEMBER_DELETED";
    default:
      return "TRAP_TS_EVENTS_SM";
  }
}
}  // namespace

// Colons are dropped first, so "80:01" is read as hex 8001. Text without a leading hex digit gives
// 0, and whatever follows the digits is ignored.
uint32_t Quorltopod::partitionKeyValueSaturated(const std::string& text) {
  std::string s;
  for (char c : text) {
    if (c != ':') s += c;
  }
  // The console's unsigned conversion in 32 bits: blanks, a sign, "0x",
  // then hex digits up to the first other character; a value past 32 bits
  // gives the largest one.
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // The prefix is skipped only when a hex digit follows it. For a bare "0x" the digit loop reads
  // the 0, stops at the x and returns 0.
  if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && i + 2 < s.size() &&
      std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
    i += 2;
  }
  uint64_t v = 0;
  bool overflow = false;
  for (; i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    v = v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    // Clamping at each digit keeps v small enough that the next multiplication by 16 cannot
    // overflow 64 bits, however long the text is.
    if (v > 0xFFFFFFFFull) {
      overflow = true;
      v = 0xFFFFFFFFull;
    }
  }
  // Overflow is decided before the sign, so "-1ffffffff" gives 0xFFFFFFFF just as "1ffffffff"
  // does. A negative value within range wraps instead: "-2" gives 0xFFFFFFFE.
  if (overflow) return 0xFFFFFFFFu;
  const uint32_t r = static_cast<uint32_t>(v);
  return negative ? static_cast<uint32_t>(0u - r) : r;
}

// Returns 0 on every path, including an invalid trap, so the caller cannot tell from the result
// whether anything changed. For a slave-to-master trap port_pkeys is passed on as received,
// without the key conversion done for partition traps.
int Quorltopod::processIBSMTraps(eTrapName trap_name, int dev_id, std::string box_loccode,
                                 std::string subnet_prefix, std::string node_guid,
                                 std::string port_pkeys, std::string partition_type, int port_id) {
  TOPO_TRACE(in_nm_appl_name,
             "IBSM: trap-name=%d dev_id=%d trap_loc_code=%s prefix=%s node-guid=%s partitions=%s "
             "partition-type=%s port-id=%d.",
             static_cast<int>(trap_name), dev_id, box_loccode.c_str(), subnet_prefix.c_str(),
             node_guid.c_str(), port_pkeys.c_str(), partition_type.c_str(), port_id);
  const std::string who = std::string("IBSM-") + ibsmName(trap_name);
  const std::string pre = who + ": ";
  std::string new_pkey;
  const bool member = trap_name == TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED ||
                      trap_name == TRAP_TS_EVENTS_SM_PARTITION_MEMBER_DELETED;
  if (member || trap_name == TRAP_TS_EVENTS_SM_PARTITION_ADDED ||
      trap_name == TRAP_TS_EVENTS_SM_PARTITION_DELETED) {
    // The low 15 bits identify the partition and bit 0x8000 marks full membership. A key of
    // "80:01" becomes 0x0001 for a partition trap or a limited member, and 0x8001 again for a
    // member whose type is "full".
    uint32_t key = partitionKeyValueSaturated(port_pkeys) & 0x7fff;
    if (member && partition_type == "full") key |= 0x8000;
    new_pkey = partitionKeyText(key);
    TOPO_TRACE(in_nm_appl_name, "New pkey=%s", new_pkey.c_str());
  }

  switch (trap_name) {
    case TRAP_TS_EVENTS_SM_STARTED:
      if (asyncFullExplore(dev_id)) {
        TOPO_TRACE(in_nm_appl_name, "%sset device=%d for full re-explore --> Succeeded.",
                   pre.c_str(), dev_id);
      }
      return 0;
    case TRAP_TS_EVENTS_SM_NODE_ADDED:
    case TRAP_TS_EVENTS_SM_NODE_DELETED:
      TOPO_TRACE(in_nm_appl_name, "%strap-name=%d dev_id=%d -> do Nothing.", pre.c_str(),
                 static_cast<int>(trap_name), dev_id);
      return 0;
    case TRAP_TS_EVENTS_SM_MULTICAST_GROUP_ADDED:
    case TRAP_TS_EVENTS_SM_MULTICAST_GROUP_DELETED:
    case TRAP_TS_EVENTS_SM_MULTICAST_MEMBER_ADDED:
    case TRAP_TS_EVENTS_SM_MULTICAST_MEMBER_DELETED:
    case TRAP_TS_EVENTS_SM_DB_SYNC_NO_STANDBY:
      TOPO_TRACE(in_nm_appl_name, "%strap-name=%d, dev_id=%d, loc-code=%s: Do Nothing.",
                 pre.c_str(), static_cast<int>(trap_name), dev_id, box_loccode.c_str());
      return 0;
    case TRAP_TS_EVENTS_SM_PARTITION_ADDED:
    case TRAP_TS_EVENTS_SM_PARTITION_DELETED:
      ibsmTrapPartition(trap_name == TRAP_TS_EVENTS_SM_PARTITION_ADDED, dev_id, new_pkey,
                        who.c_str(), pre.c_str());
      return 0;
    case TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED:
    case TRAP_TS_EVENTS_SM_PARTITION_MEMBER_DELETED:
      ibsmTrapPartitionMember(trap_name == TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED, dev_id,
                              node_guid, port_id, new_pkey, who.c_str(), pre.c_str());
      return 0;
    case TRAP_TS_EVENTS_SM_SLAVE_TO_MASTER:
      ibsmTrapSlaveToMaster(dev_id, subnet_prefix, node_guid, port_pkeys, who.c_str(), pre.c_str());
      return 0;
    default:
      TOPO_TRACE(in_nm_appl_name, "%sInvalid trap=%d", pre.c_str(), static_cast<int>(trap_name));
      return 0;
  }
}

// The steps below trace as processIBSMTraps: the trace has always shown a
// subnet-manager trap's lines under the handler's name.

void Quorltopod::ibsmTrapPartition(bool added, int dev_id, const std::string& new_pkey,
                                   const char* who, const char* pre) {
  // Copied out under the lock, because the device entry must not be used once the lock is
  // released.
  std::string master_loc_code;
  {
    quorl::MutexLock lock(&devs_map_mutex);
    auto dev = dev_list.find(dev_id);
    if (dev == dev_list.end()) return;
    master_loc_code = dev->second.getLocationCode();
    if (dev->second.isExploring()) {
      // The explore of the master tables brings the subnet's keys.
      dev->second.setAsyncExplore(ASYNC_EXP_MASTER);
      TOPO_TRACE_AS("processIBSMTraps", in_nm_appl_name,
                    "%sdevice=%d exploring: set for explore-master.", pre, dev_id);
      return;
    }
    // With no subnet recorded for this switch there is no list to edit, so a full explore has to
    // bring the whole record.
    if (sm_subnets.count(master_loc_code) == 0) {
      TOPO_TRACE_AS("processIBSMTraps", in_nm_appl_name,
                    "%sdevice=%d loc-code=%s is master without a subnet: re-explore it now.", pre,
                    dev_id, master_loc_code.c_str());
      dev->second.setAsyncExplore(ASYNC_EXP_FULL);
      TOPO_TRACE_AS("processIBSMTraps", in_nm_appl_name,
                    "%sset device=%d for full re-explore --> Succeeded.", pre, dev_id);
      return;
    }
  }
  // The check above found this key, so the index operator is meant to reach the existing record
  // and not to create an empty one.
  SmSubnet& subnet = sm_subnets[master_loc_code];
  // The key is taken out for both kinds of trap and put back only for an added partition, which
  // lets one path serve both.
  subnet.partitions = removeSubStr(subnet.partitions, new_pkey);
  if (added) subnet.partitions = addSubStr(subnet.partitions, new_pkey);
  TOPO_TRACE_AS("processIBSMTraps", in_nm_appl_name, "%ssubnet=%s partitions=%s", pre,
                master_loc_code.c_str(), subnet.partitions.c_str());
  asyncWriteAndRefresh(who, "");
}

// Updates the port in the master's view first and then carries the new list over to the port in
// the topology. Each lookup on the way, from subnet to node to port, can end the step with nothing
// changed.
void Quorltopod::ibsmTrapPartitionMember(bool added, int dev_id, const std::string& node_guid,
                                         int port_id, const std::string& new_pkey, const char* who,
                                         const char* pre) {
  if (port_id == 0) {
    TOPO_TRACE_AS("processIBSMTraps", in_nm_appl_name, "%sport 0 is the management port -> ignore",
                  pre);
    return;
  }
  std::string master_loc_code;
  bool exploring = false;
  {
    quorl::MutexLock lock(&devs_map_mutex);
    auto dev = dev_list.find(dev_id);
    if (dev == dev_list.end()) return;
    master_loc_code = dev->second.getLocationCode();
    exploring = dev->second.isExploring();
  }
  // Acted on only after devs_map_mutex is released, since the request made here takes ddb_mutex
  // and the two locks are then not nested.
  if (exploring) {
    ibsmMemberExploreMasterPort(dev_id, node_guid, port_id, pre);
    return;
  }
  auto subnet = sm_subnets.find(master_loc_code);
  if (subnet == sm_subnets.end()) {
    TOPO_TRACE_AS("processIBSMTraps", in_nm_appl_name, "%sMaster not found, loc=%s", pre,
                  master_loc_code.c_str());
    return;
  }
  auto sm_node = subnet->second.sm_nodes.find(node_guid);
  if (sm_node == subnet->second.sm_nodes.end()) {
    TOPO_TRACE_AS("processIBSMTraps", in_nm_appl_name, "%sSM node not found, guid=%s", pre,
                  node_guid.c_str());
    return;
  }
  auto sm_port = sm_node->second.ports.find(port_id);
  if (sm_port == sm_node->second.ports.end()) {
    TOPO_TRACE_AS("processIBSMTraps", in_nm_appl_name, "%sSM port not found, id=%d", pre, port_id);
    return;
  }
  // A reference, so the edits land in sm_subnets itself and stay there even if the copy to the
  // topology port below finds no match.
  PortTopo& sp = sm_port->second;
  sp.partitions = removeSubStr(sp.partitions, new_pkey);
  if (added) sp.partitions = addSubStr(sp.partitions, new_pkey);
  ibsmMemberCopyToLogicalPort(sp, who, pre);
}

// A single port is asked for here, unlike the partition trap, which asks for the master's whole
// tables. The trap names the port by GUID and number, but parked requests are keyed by location
// code, so logical_physical has to translate; without an entry there the trap is only traced.
void Quorltopod::ibsmMemberExploreMasterPort(int dev_id, const std::string& node_guid, int port_id,
                                             const char* pre) {
  const std::string key = buildLogicalPhysicalKey(node_guid, port_id);
  auto lp = logical_physical.find(key);
  if (lp != logical_physical.end()) {
    const std::string port_loc = lp->second;
    int rc = queueExploreMasterPortRequest(port_loc, dev_id);
    TOPO_TRACE_AS("processIBSMTraps", in_nm_appl_name,
                  "%sMaster exploring -> exploreMasterPort=%s rc=%d.", pre, port_loc.c_str(), rc);
  } else {
    TOPO_TRACE_AS("processIBSMTraps", in_nm_appl_name,
                  "%sMaster exploring -> no port location for key=%s.", pre, key.c_str());
  }
}

// Goes from GUID and port number to a location code, and from that to the port in the topology.
// The write and refresh are reached only when both lookups succeed.
void Quorltopod::ibsmMemberCopyToLogicalPort(const PortTopo& sp, const char* who, const char* pre) {
  const std::string key = buildLogicalPhysicalKey(sp.node_guid, sp.id);
  auto lp = logical_physical.find(key);
  if (lp == logical_physical.end()) {
    TOPO_TRACE_AS("processIBSMTraps", in_nm_appl_name, "%slogical_physical not found, key=%s", pre,
                  key.c_str());
    return;
  }
  PortTopo* lhca_port = nullptr;
  NodeTopo* lhca_node = nullptr;
  if (!findLHCAByLocCode(lp->second, lhca_port, lhca_node) || lhca_port == nullptr) {
    TOPO_TRACE_AS("processIBSMTraps", in_nm_appl_name, "%sPhysical port not found, loc=%s", pre,
                  lp->second.c_str());
    return;
  }
  // The whole list is replaced, not just the one key, so the topology port ends up equal to the
  // master's view even if the two differed before.
  lhca_port->partitions = sp.partitions;
  asyncWriteAndRefresh(who, TABLE_PORT);
}

// Makes the switch the master at once from what the trap carries, and also marks it for a master
// explore to fetch the rest, such as the LMC.
void Quorltopod::ibsmTrapSlaveToMaster(int dev_id, const std::string& subnet_prefix,
                                       const std::string& node_guid, const std::string& port_pkeys,
                                       const char* who, const char* pre) {
  std::string dev_loc_code;
  {
    quorl::MutexLock lock(&devs_map_mutex);
    auto dev = dev_list.find(dev_id);
    if (dev == dev_list.end()) return;
    dev_loc_code = dev->second.getLocationCode();
    const bool dev_exploring = dev->second.isExploring();
    TOPO_TRACE_AS("processIBSMTraps", in_nm_appl_name, "%sdevice loc-code=%s exploring=%d", pre,
                  dev_loc_code.c_str(), dev_exploring ? 1 : 0);
    if (dev_exploring) {
      // A full explore is chosen while one is running, and the tables are left alone, so the new
      // role is taken from the later reply.
      dev->second.setAsyncExplore(ASYNC_EXP_FULL);
      TOPO_TRACE_AS("processIBSMTraps", in_nm_appl_name, "%sset device=%d for full re-explore.",
                    pre, dev_id);
      return;
    }
    dev->second.setAsyncExplore(ASYNC_EXP_MASTER);
    TOPO_TRACE_AS("processIBSMTraps", in_nm_appl_name, "%sset device=%d for explore-master.", pre,
                  dev_id);
  }
  // The explore mark set above remains even if the box is unknown; only the immediate update is
  // skipped.
  auto box = topo_devices.find(dev_loc_code);
  if (box == topo_devices.end()) return;
  const std::string new_master_node_guid = node_guid;
  std::string old_master_node_guid;
  // The old master has to be read before anything is changed, because the loop below overwrites
  // the GUID that identifies it. If several subnets share the prefix, the last one in key order
  // supplies it.
  for (const auto& s : sm_subnets) {
    if (s.second.subnet_prefix == subnet_prefix) old_master_node_guid = s.second.master_node_guid;
  }
  box->second.box_sm_mode = MASTER;
  box->second.smm_prefix = subnet_prefix;
  // Without an old master there is nothing to hand over: every subnet
  // that has no master GUID would otherwise take this one.
  if (!old_master_node_guid.empty()) {
    // With old GUID A and new GUID B, every record naming A is changed to B and to this switch's
    // location code. Only the values change: the records keep their map keys, so the step below
    // still looks for one under the new master's own code.
    for (auto& s : sm_subnets) {
      if (s.second.master_node_guid != old_master_node_guid) continue;
      s.second.master_node_guid = new_master_node_guid;
      s.second.master_loc_code = dev_loc_code;
    }
  }
  ibsmSlaveRecordSubnet(dev_loc_code, subnet_prefix, new_master_node_guid, port_pkeys, pre);
  asyncWriteAndRefresh(who, TABLE_CHASSIS);
}

// Adds a record only if the switch has none. An existing one is kept as it is, since it may hold
// nodes and an LMC that the trap does not carry.
void Quorltopod::ibsmSlaveRecordSubnet(const std::string& dev_loc_code,
                                       const std::string& subnet_prefix,
                                       const std::string& new_master_node_guid,
                                       const std::string& port_pkeys, const char* pre) {
  auto own = sm_subnets.find(dev_loc_code);
  if (own != sm_subnets.end()) {
    TOPO_TRACE_AS(
        "processIBSMTraps", in_nm_appl_name,
        "%sdevice=%s already master with: prefix=%s, node-guid=%s, partitions=%s, lmc=%d. DO "
        "NOT UPDATE.",
        pre, dev_loc_code.c_str(), own->second.subnet_prefix.c_str(),
        own->second.master_node_guid.c_str(), own->second.partitions.c_str(), own->second.lmc);
    return;
  }
  TOPO_TRACE_AS(
      "processIBSMTraps", in_nm_appl_name,
      "%sadd device to subnets with: loc-code=%s, prefix=%s, node-guid=%s, partitions=%s. "
      "LMC NOT IN TRAP !",
      pre, dev_loc_code.c_str(), subnet_prefix.c_str(), new_master_node_guid.c_str(),
      port_pkeys.c_str());
  SmSubnet fresh;
  fresh.master_loc_code = dev_loc_code;
  fresh.master_node_guid = new_master_node_guid;
  fresh.subnet_prefix = subnet_prefix;
  fresh.partitions = port_pkeys;
  // The trap has no LMC, so it stays unknown and SmSubnet::show prints "-". The node map is empty
  // as well, so member traps find no node in this record until it has been filled.
  fresh.lmc = -1;
  insertSubnet(dev_loc_code, fresh);
}
