// SessionResult: see SessionResult.h.
#include "SessionResult.h"

#include <string>
#include <unordered_map>

namespace {

// The row index of a variable: its sub-identifiers after `start`, as a key.
bool rowKey(const netsnmp_variable_list& var, size_t start, std::string& key) {
  // A name must go on for at least one sub-identifier beyond `start`. With start 11, a name of 11
  // parts is refused, because its key would be empty and unrelated values would meet in one row.
  if (var.name == nullptr || var.name_length <= start) return false;
  // The key is the raw bytes of the remaining sub-identifiers, so two keys are equal exactly when
  // the indexes agree in length and in each number. It is meant for lookup only and is not
  // printable text.
  key.assign(reinterpret_cast<const char*>(var.name + start),
             (var.name_length - start) * sizeof(oid));
  return true;
}

// Offers every variable of a table walk to the record of its row; a row's
// record is created on the first value that a record takes.
template <class R>
void assemble(std::vector<R>& records, const VarList& vars, size_t index_start) {
  // Maps a row key to a position in `records` rather than to a pointer, because push_back may move
  // the vector's elements. The map lasts for one call, so a second walk into the same vector
  // appends records instead of joining the earlier rows.
  std::unordered_map<std::string, size_t> rows;
  std::string key;
  for (const netsnmp_variable_list* var : vars) {
    if (var == nullptr || quorl::snmp::isException(*var)) continue;
    if (!rowKey(*var, index_start, key)) continue;
    auto it = rows.find(key);
    if (it != rows.end()) {
      // A second value for a cell already held (a repeated row) is ignored.
      records[it->second].parseExploreReply(*var, true);
      continue;
    }
    // The record is tried before it is stored. If it takes nothing from this variable, neither the
    // map nor the vector changes, and a later variable of the same row starts again with a fresh
    // record.
    R record;
    record.parseExploreReply(*var, true);
    if (record.tookValue()) {
      // The size is read before push_back and so is the position the record is about to get: with
      // 3 records held, the key maps to 3.
      rows.emplace(key, records.size());
      records.push_back(record);
    }
  }
}

// Index positions: entry sub-identifiers plus the column.
constexpr size_t NODE_INDEX = 11;
constexpr size_t SM_CONFIG_INDEX = 11;
constexpr size_t PARTITION_INDEX = 11;
constexpr size_t IF_TABLE_INDEX = 10;
constexpr size_t IF_TO_PORT_INDEX = 12;
constexpr size_t SLOT_MAP_INDEX = 12;
// The receiver table shows the count: its entry has 12 sub-identifiers (positions 0 to 11), the
// column is at 12, and the index a.b.c.d starts at 13.
constexpr size_t TRAP_RECVER_INDEX = 13;
constexpr size_t CHASSIS_TABLE_INDEX = 13;
constexpr size_t LINK_INDEX = 12;
constexpr size_t PORT_INDEX = 11;

const oid ConnType_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 6, 1, 1, 18};

}  // namespace

SessionResult::~SessionResult() {
  led_state = LED_STATE_UNAVAILABLE;
}

// The list is a copy, but its pointers are the caller's, so the caller's own list must not be read
// or freed afterwards. snmp_free_var releases a single variable without following its chain, so
// each one has to be in the list, and just once.
void SessionResult::freeResponse(VarList vars) {
  for (netsnmp_variable_list* var : vars) {
    if (var != nullptr) snmp_free_var(var);
  }
}

// Defines one parse method per table; they differ only in the target vector and the index
// position. An empty list returns early because it holds nothing to release. The result is 0 even
// if no record took a value, so callers learn about rows from the vector alone.
#define QUORL_TABLE_PARSE(method, vec, index) \
  int SessionResult::method(VarList vars) {   \
    if (vars.empty()) return 0;               \
    assemble(vec, vars, index);               \
    freeResponse(vars);                       \
    return 0;                                 \
  }
QUORL_TABLE_PARSE(parseNodeInfo, nodes, NODE_INDEX)
QUORL_TABLE_PARSE(parseInterfaceInfo, interfaces, IF_TABLE_INDEX)
QUORL_TABLE_PARSE(parseIfIndexToDevMapInfo, if_to_port_map, IF_TO_PORT_INDEX)
QUORL_TABLE_PARSE(parseLinkInfo, links, LINK_INDEX)
QUORL_TABLE_PARSE(parseCardInfo, cards, CHASSIS_TABLE_INDEX)
QUORL_TABLE_PARSE(parsePowerSupplyInfo, powers, CHASSIS_TABLE_INDEX)
QUORL_TABLE_PARSE(parseFanInfo, fans, CHASSIS_TABLE_INDEX)
QUORL_TABLE_PARSE(parseSensorInfo, sensors, CHASSIS_TABLE_INDEX)
QUORL_TABLE_PARSE(parseSmConfigInfo, sms, SM_CONFIG_INDEX)
QUORL_TABLE_PARSE(parseNodeGuidToSlotMap, nodeguid_to_slot_map, SLOT_MAP_INDEX)
QUORL_TABLE_PARSE(parseTrapRecverInfo, trap_recvers, TRAP_RECVER_INDEX)
#undef QUORL_TABLE_PARSE

int SessionResult::parsePartitionInfo(VarList vars) {
  if (vars.empty()) return 0;
  assemble(partitions, vars, PARTITION_INDEX);
  // Members are built after the whole list has been assembled, because the values of one partition
  // are spread over the walk, column by column, and a record may still be incomplete until the
  // last variable.
  for (smNetPartition& p : partitions) p.buildMembers();
  freeResponse(vars);
  return 0;
}

// Unlike the table methods, these pass on the record's own return code and hand it an empty list
// too. The code is kept in `rc` so that the variables are released whatever it is.
#define QUORL_SCALAR_PARSE(method, record)   \
  int SessionResult::method(VarList vars) {  \
    int rc = record.parseExploreReply(vars); \
    freeResponse(vars);                      \
    return rc;                               \
  }
QUORL_SCALAR_PARSE(parseBackPlaneInfo, chassis)
QUORL_SCALAR_PARSE(parseTimeInfo, localTime)
QUORL_SCALAR_PARSE(parseSysInfo, sysInfo)
QUORL_SCALAR_PARSE(parseBootConfigInfo, bootConfigInfo)
#undef QUORL_SCALAR_PARSE

int SessionResult::parsePortInfo(VarList guid, VarList ifindex, VarList width_enabled,
                                 VarList width_active, VarList width_supported, VarList state,
                                 VarList phy_state, VarList base_lid) {
  using Reader = void (PortInfo::*)(const netsnmp_variable_list&);
  // `lists` and `readers` are parallel: position c in one belongs to position c in the other, with
  // the GUID column at 0. A new column must be added at the same place in both, and the loop bound
  // 8 below must follow.
  const VarList* lists[] = {&guid,  &ifindex,   &width_enabled, &width_active, &width_supported,
                            &state, &phy_state, &base_lid};
  const Reader readers[] = {&PortInfo::parseNodeGuid,           &PortInfo::parseIfIndex,
                            &PortInfo::parseLinkwidthEnabled,   &PortInfo::parseLinkwidthActive,
                            &PortInfo::parseLinkwidthSupported, &PortInfo::parsePortState,
                            &PortInfo::parsePortPhyState,       &PortInfo::parsePortBaseLID};
  // One empty column discards the whole set: no port is added, even if the other seven have
  // values. The lists are still released at the end.
  bool any_empty = false;
  for (const VarList* list : lists) any_empty = any_empty || list->empty();
  if (!any_empty) {
    std::unordered_map<std::string, size_t> rows;
    std::string key;
    // The node GUID column names the rows.
    for (const netsnmp_variable_list* var : guid) {
      if (var == nullptr || quorl::snmp::isException(*var)) continue;
      // A GUID seen again for the same row is skipped, so the first one stands and the row is not
      // stored twice.
      if (!rowKey(*var, PORT_INDEX, key) || rows.count(key) != 0) continue;
      PortInfo port;
      port.parseNodeGuid(*var);
      if (!port.tookValue()) continue;
      rows.emplace(key, ports.size());
      ports.push_back(port);
    }
    // Starts at 1 because column 0, the GUID, has already created the rows.
    for (size_t c = 1; c < 8; ++c) {
      for (const netsnmp_variable_list* var : *lists[c]) {
        if (var == nullptr || quorl::snmp::isException(*var)) continue;
        if (!rowKey(*var, PORT_INDEX, key)) continue;
        auto it = rows.find(key);
        // A value whose row has no GUID record is dropped; these columns fill in ports but do not
        // create them.
        if (it != rows.end()) (ports[it->second].*readers[c])(*var);
      }
    }
  }
  for (const VarList* list : lists) freeResponse(*list);
  return 0;
}

namespace {
// Column walks of one node: rows are keyed by what follows each walk's root
// (the port number) and appear in the order first seen.
template <class R, class Reader>
void assembleByNode(std::vector<R>& records, const VarList* const* lists,
                    const std::vector<oid>* const* roots, const Reader* readers, size_t count) {
  // The key is taken after each column's own root, so roots of different lengths still meet: a
  // 13-part and a 14-part root, both followed by 7, give the same key and fill the same record.
  std::unordered_map<std::string, size_t> rows;
  std::string key;
  for (size_t c = 0; c < count; ++c) {
    const std::vector<oid>& root = *roots[c];
    for (const netsnmp_variable_list* var : *lists[c]) {
      if (var == nullptr || quorl::snmp::isException(*var)) continue;
      // Drops values outside the walked root, whose remaining sub-identifiers would otherwise be
      // mistaken for a port number.
      if (!quorl::snmp::hasPrefix(*var, root.data(), root.size())) continue;
      if (!rowKey(*var, root.size(), key)) continue;
      auto it = rows.find(key);
      size_t pos;
      // Any column may open a row here, in contrast to parsePortInfo. The record is added before
      // its reader runs, so it stays even if the reader takes nothing from the value.
      if (it == rows.end()) {
        pos = records.size();
        rows.emplace(key, pos);
        records.emplace_back();
      } else {
        pos = it->second;
      }
      (records[pos].*readers[c])(*var, root.data(), root.size());
    }
  }
}
}  // namespace

int SessionResult::parseNodePortInfo(VarList ifindex, const std::vector<oid>& ifindex_root,
                                     VarList enabled, const std::vector<oid>& enabled_root,
                                     VarList active, const std::vector<oid>& active_root,
                                     VarList supported, const std::vector<oid>& supported_root,
                                     VarList state, const std::vector<oid>& state_root,
                                     VarList phy_state, const std::vector<oid>& phy_state_root) {
  using Reader = void (PortInfo::*)(const netsnmp_variable_list&, const oid*, size_t);
  const VarList* lists[] = {&ifindex, &enabled, &active, &supported, &state, &phy_state};
  const std::vector<oid>* roots[] = {&ifindex_root,   &enabled_root, &active_root,
                                     &supported_root, &state_root,   &phy_state_root};
  const Reader readers[] = {
      &PortInfo::parseIfIndexByNode,         &PortInfo::parseLinkwidthEnabledByNode,
      &PortInfo::parseLinkwidthActiveByNode, &PortInfo::parseLinkwidthSupportedByNode,
      &PortInfo::parsePortStateByNode,       &PortInfo::parsePortPhyStateByNode};
  bool any_empty = false;
  for (const VarList* list : lists) any_empty = any_empty || list->empty();
  // The count must equal the length of the three parallel arrays. One empty column leaves `ports`
  // unchanged.
  if (!any_empty) assembleByNode(ports, lists, roots, readers, 6);
  for (const VarList* list : lists) freeResponse(*list);
  return 0;
}

int SessionResult::parseNodeLinkInfo(VarList local_port, const std::vector<oid>& local_port_root,
                                     VarList nbr_guid, const std::vector<oid>& nbr_guid_root,
                                     VarList nbr_port, const std::vector<oid>& nbr_port_root,
                                     VarList nbr_type, const std::vector<oid>& nbr_type_root) {
  using Reader = void (LinkInfo::*)(const netsnmp_variable_list&, const oid*, size_t);
  const VarList* lists[] = {&local_port, &nbr_guid, &nbr_port, &nbr_type};
  const std::vector<oid>* roots[] = {&local_port_root, &nbr_guid_root, &nbr_port_root,
                                     &nbr_type_root};
  const Reader readers[] = {&LinkInfo::parseLocalPortidByNode, &LinkInfo::parseNbrNodeGuidByNode,
                            &LinkInfo::parseNbrPortIdByNode, &LinkInfo::parseNbrNodeTypeByNode};
  bool any_empty = false;
  for (const VarList* list : lists) any_empty = any_empty || list->empty();
  // Neighbour rows follow the same rule as the node's ports: all four columns must have values, or
  // no link is added.
  if (!any_empty) assembleByNode(links, lists, roots, readers, 4);
  for (const VarList* list : lists) freeResponse(*list);
  return 0;
}

// Adds a type to entries that parseIfIndexToDevMapInfo has already put into if_to_port_map, so it
// has to run after that method; on an empty map it changes nothing.
int SessionResult::parsePortConnTypeInfo(VarList vars) {
  if (vars.empty()) return 0;
  const size_t n = OID_COUNT(ConnType_oid);
  for (const netsnmp_variable_list* var : vars) {
    if (var == nullptr || quorl::snmp::isException(*var)) continue;
    if (!quorl::snmp::hasPrefix(*var, ConnType_oid, n) || var->name_length <= n) continue;
    // The row index is the interface index: the last sub-identifier.
    long if_num = static_cast<long>(var->name[var->name_length - 1]);
    bool printed = false;
    int if_type = 0;
    // The loop goes on after a match because several entries may carry the same interface index.
    // The value is converted at the first match only and reused for the rest; without a match it
    // is not converted at all.
    for (IfToPortMap& map : if_to_port_map) {
      if (map.getIfIndex() != if_num) continue;
      if (!printed) {
        TableInfo scratch;
        scratch.readValueInt(if_type, quorl::snmp::printValue(*var).c_str());
        printed = true;
      }
      map.setIfType(if_type);
    }
  }
  freeResponse(vars);
  return 0;
}
