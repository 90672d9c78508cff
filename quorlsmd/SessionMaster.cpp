// The subnet-manager master's views of a switch, members of Session:
//   exploreMaster          neighbour, node, partition and port tables whole;
//   explorePort            one port by a single GET, and its partitions;
//   exploreMasterNodePort  the ports of one node by column walks under it.
//
// Runs on the explore worker thread.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ByteCodec.h"
#include "Clock.h"
#include "QuorldRc.h"
#include "QuorlsmdTrace.h"
#include "Session.h"

namespace {
// Reads subnet tables over SNMP and either stores them in the session's result or packs one port
// into a reply payload. exploreMaster reads links, nodes and partitions, then repeats
// walkPortColumns until the columns agree or the passes run out. The two narrower methods turn a
// subnet prefix and node GUID into an OID suffix, which withIndex appends to column OIDs so that
// only the wanted rows are asked for. All three parse the partition table into result.partitions,
// from which explorePort picks its port's keys. Reply lists are freed here after a failed walk and
// otherwise go to the parsers.
const oid LINK_TBL_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 7};
const oid NODE_TBL_OID[] = {1, 3, 6, 1, 3, 117, 1, 2};
const oid NETPARTITION_TBL_OID[] = {1, 3, 6, 1, 3, 117, 1, 15};
const oid PORT_GUID_OID[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 2};
const oid PORT_STATE_OID[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 15};
const oid PORT_PHY_STATE_OID[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 16};
const oid PORT_IFINDEX_OID[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 3};
const oid PORT_LINKWIDTH_ENABLED_OID[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 11};
const oid PORT_LINKWIDTH_ACTIVE_OID[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 13};
const oid PORT_LINKWIDTH_SUPPORTED_OID[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 12};
const oid PORT_BASE_LID_OID[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 6};

// These columns lie under LINK_TBL_OID and are 12 ids long, while the port columns have 11. The
// withIndex calls pass those lengths as plain numbers, so a change to an OID's length has to be
// made there too.
const oid NeighborRemoteNodeGuid_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 7, 1, 5};
const oid NeighborRemotePortId_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 7, 1, 6};
const oid NeighborRemoteNodeType_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 7, 1, 7};
const oid LocalPortId_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 7, 1, 3};

// Passes of the port columns before a table that keeps changing counts as
// failed; waits between passes.
constexpr int MAX_PORT_PASSES = 3;
// Slept after the first and second of the three passes but not after the last, so a table that
// never settles costs 20 seconds of waiting on top of the walks.
constexpr double PORT_RETRY_WAIT_SECONDS = 10.0;

// With prefix, GUID and port as the index, the result names one cell for a GET. Without the port
// it is the root of one node's rows for a walk.
std::vector<oid> withIndex(const oid* column, size_t n, const std::vector<oid>& index) {
  std::vector<oid> target(column, column + n);
  target.insert(target.end(), index.begin(), index.end());
  return target;
}

// Numbers enter a payload through ByteWriter and not as decimal text, so a reader must know each
// field's width: 32 bits here, 16 for putInt16.
void putInt32(std::string& out, int32_t v) {
  quorl::ByteWriter(&out).i32(v);
}
// The low 16 bits of v.
void putInt16(std::string& out, int v) {
  quorl::ByteWriter(&out).u16(static_cast<uint16_t>(v & 0xFFFF));
}
}  // namespace

// Walks the eight port columns in turn and parses them only if all have the same number of rows. A
// return of 1 means the counts differed and nothing was parsed; exploreMaster takes any 1 as the
// order to walk again. Other codes come from a walk or from parsePortInfo.
int Session::walkPortColumns() {
  struct Column {
    const oid* root;
    size_t len;
    VarList vars;
  } columns[] = {{PORT_GUID_OID, OID_COUNT(PORT_GUID_OID), {}},
                 {PORT_STATE_OID, OID_COUNT(PORT_STATE_OID), {}},
                 {PORT_PHY_STATE_OID, OID_COUNT(PORT_PHY_STATE_OID), {}},
                 {PORT_IFINDEX_OID, OID_COUNT(PORT_IFINDEX_OID), {}},
                 {PORT_LINKWIDTH_ENABLED_OID, OID_COUNT(PORT_LINKWIDTH_ENABLED_OID), {}},
                 {PORT_LINKWIDTH_ACTIVE_OID, OID_COUNT(PORT_LINKWIDTH_ACTIVE_OID), {}},
                 {PORT_LINKWIDTH_SUPPORTED_OID, OID_COUNT(PORT_LINKWIDTH_SUPPORTED_OID), {}},
                 {PORT_BASE_LID_OID, OID_COUNT(PORT_BASE_LID_OID), {}}};
  // Can run at any point of the walk, since columns not yet read are still empty lists. Clearing
  // each list drops the pointers that were just freed.
  auto release = [&columns]() {
    for (Column& c : columns) {
      SessionResult::freeResponse(c.vars);
      c.vars.clear();
    }
  };
  // Rows of a column: an exception value that ends a walk is not a row.
  auto rows = [](const VarList& vars) {
    size_t n = 0;
    // A column of 30 rows that ends in an exception value holds 31 entries but counts as 30, so it
    // still matches a column that ended without one.
    for (const netsnmp_variable_list* v : vars) n += quorl::snmp::isException(*v) ? 0 : 1;
    return n;
  };
  int rc = 0;
  for (size_t i = 0; i < 8; ++i) {
    columns[i].vars = exploreTable(rc, columns[i].root, static_cast<unsigned>(columns[i].len), 250);
    if (rc != 0) {
      release();
      return rc;
    }
    // Column 0, the port GUIDs, sets the expected count. Checking after each walk means that the
    // first mismatch spares the remaining walks.
    if (i > 0 && rows(columns[i].vars) != rows(columns[0].vars)) {
      SMD_TRACE(appl_name, "port table data inconsistent - possibly being updated, wait 10 sec");
      release();
      return 1;
    }
  }
  SMD_TRACE(appl_name,
            "port_guid size=%zu, port_ifindex size=%zu, port_linkwidth_enabled size=%zu, "
            "port_linkwidth_active size=%zu, port_linkwidth_supported size=%zu, port_state "
            "size=%zu, port_phy_state size=%zu, port_base_LID size=%zu",
            columns[0].vars.size(), columns[3].vars.size(), columns[4].vars.size(),
            columns[5].vars.size(), columns[6].vars.size(), columns[1].vars.size(),
            columns[2].vars.size(), columns[7].vars.size());
  SMD_TRACE(appl_name, "ip-addr=%s - explore PortInfo rc=%d", dev_ip_addr.c_str(), rc);
  // The argument order differs from the array order: GUID 0, ifIndex 3, link widths 4 to 6, then
  // state 1, physical state 2 and base LID 7. The lists are not released after this call.
  rc = result.parsePortInfo(columns[0].vars, columns[3].vars, columns[4].vars, columns[5].vars,
                            columns[6].vars, columns[1].vars, columns[2].vars, columns[7].vars);
  SMD_TRACE(appl_name, "******** PORT INFO ************");
  for (const PortInfo& p : result.ports) SMD_TRACE(appl_name, "%s", p.dumpInfo().c_str());
  SMD_TRACE(appl_name, "******** PORT INFO ************");
  return rc;
}

// Fills links, nodes, partitions and ports of result in that order. A failed walk returns its
// code, and what was parsed before it stays in result. The return values of the first three
// parsers are not used; that of the port parser comes back through walkPortColumns.
int Session::exploreMaster() {
  int rc = 0;
  VarList vars = exploreTable(rc, LINK_TBL_OID, OID_COUNT(LINK_TBL_OID), 270);
  SMD_TRACE(appl_name, "ip-addr=%s - explore LinkInfo rc=%d", dev_ip_addr.c_str(), rc);
  if (rc != 0) {
    SessionResult::freeResponse(vars);
    return rc;
  }
  result.parseLinkInfo(vars);
  SMD_TRACE(appl_name, "******** LINK INFO ************");
  for (const LinkInfo& l : result.links) SMD_TRACE(appl_name, "%s", l.dumpInfo().c_str());
  SMD_TRACE(appl_name, "******** LINK INFO ************");

  SMD_TRACE(appl_name, "size of NODE_TBL_OID=%zu", OID_COUNT(NODE_TBL_OID));
  vars = exploreTable(rc, NODE_TBL_OID, OID_COUNT(NODE_TBL_OID), 420);
  SMD_TRACE(appl_name, "ip-addr=%s - explore NodeInfo rc=%d", dev_ip_addr.c_str(), rc);
  if (rc != 0) {
    SessionResult::freeResponse(vars);
    return rc;
  }
  result.parseNodeInfo(vars);
  SMD_TRACE(appl_name, "******** NODE INFO ************");
  for (const NodeInfo& n : result.nodes) SMD_TRACE(appl_name, "%s", n.dumpInfo().c_str());
  SMD_TRACE(appl_name, "******** NODE INFO ************");

  vars = exploreTable(rc, NETPARTITION_TBL_OID, OID_COUNT(NETPARTITION_TBL_OID), 7);
  SMD_TRACE(appl_name, "ip-addr=%s - explore PartitionInfo rc=%d", dev_ip_addr.c_str(), rc);
  if (rc != 0) {
    SessionResult::freeResponse(vars);
    return rc;
  }
  result.parsePartitionInfo(vars);
  SMD_TRACE(appl_name, "******** PARTITION INFO ************");
  for (const smNetPartition& p : result.partitions)
    SMD_TRACE(appl_name, "%s", p.dumpInfo().c_str());
  SMD_TRACE(appl_name, "******** PARTITION INFO ************");

  // Ports: the eight columns must agree in length, else the table was
  // changing while it was read and the columns are walked again.
  for (int pass = 1;; ++pass) {
    // Passes 1 and 2 wait and start again from the first column when the code is 1. Pass 3 returns
    // SNMP_STAT_ERROR instead, so the internal 1 never reaches the caller. A 0 or any other error
    // leaves the loop at once.
    rc = walkPortColumns();
    if (rc != 1) break;
    if (pass >= MAX_PORT_PASSES) {
      SMD_TRACE(appl_name, "port table still inconsistent after %d passes. giving up.", pass);
      return SNMP_STAT_ERROR;
    }
    quorl::clock().sleepSeconds(PORT_RETRY_WAIT_SECONDS);
  }
  if (rc != 0) return rc;
  SMD_TRACE(appl_name, "return rc=%d", rc);
  return rc;
}

namespace {
// Appends the partition keys of the partitions that hold (guid, port): one
// key per matching member, with bit 15 set for a full member.
std::string partitionList(const std::vector<smNetPartition>& partitions, const std::string& guid,
                          long port) {
  std::string list;
  for (const smNetPartition& p : partitions) {
    for (const partitionMember& m : p.membersRef()) {
      // The GUID is matched as text, so both sides need the same spelling, separators and letter
      // case included. A member listed twice for this port yields two keys.
      if (m.getPortNum() != port || m.getGuid() != guid) continue;
      std::string key = p.getPartitionKey();
      size_t colon = key.find(':');
      // strtoul would stop at the colon, so it is taken out first: "12:34" becomes "1234" and then
      // 0x1234. For a full member bit 15 turns that into 0x9234, printed as "92:34".
      if (colon != std::string::npos) key.erase(colon, 1);
      unsigned long value = std::strtoul(key.c_str(), nullptr, 16);
      if (m.getMemberType() == 1) value |= 0x8000;
      char text[8];
      std::snprintf(text, sizeof(text), "%02lx:%02lx", (value >> 8) & 0xFF, value & 0xFF);
      list += text;
      list += ',';
    }
  }
  // Drops the comma after the last key. With no match the list stays empty, and explorePort then
  // leaves out the PARTITIONS field.
  if (!list.empty()) list.pop_back();
  return list;
}
}  // namespace

// Returns a COMPLETE payload with exitval 0, or the bare PARTIAL one with the failing code. One
// GET brings the port's nine values and a walk brings the partition table; the payload is put
// together only when both succeeded. node_guid serves as OID index, as payload text and as the key
// for the partition match, so its spelling matters beyond the request.
std::string Session::explorePort(int& exitval, const std::string& subnet_prefix,
                                 const std::string& node_guid, unsigned long port_id) {
  // Built first because each failure path below returns it. It holds the state alone, with no
  // [SMPORT] block.
  const std::string partial = [] {
    std::string s = "EXPSTATE ";
    putInt32(s, PARTIAL);
    s += ' ';
    return s;
  }();
  SMD_TRACE(appl_name, "explorePort pref=%s, guid=%s, id=%lu", subnet_prefix.c_str(),
            node_guid.c_str(), port_id);
  std::vector<oid> prefix_ids;
  std::vector<oid> guid_ids;
  if (!quorl::snmp::parseGuidText(subnet_prefix, prefix_ids) ||
      !quorl::snmp::parseGuidText(node_guid, guid_ids)) {
    SMD_TRACE(appl_name, "malformed prefix or node GUID. request refused.");
    exitval = SNMP_STAT_ERROR;
    return partial;
  }
  std::vector<oid> index = prefix_ids;
  index.insert(index.end(), guid_ids.begin(), guid_ids.end());
  index.push_back(static_cast<oid>(port_id));

  static const oid PortLinkWidthEnabled_oid[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 11};
  static const oid PortLinkWidthSupported_oid[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 12};
  static const oid PortLinkWidthActive_oid[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 13};
  static const oid PortState_oid[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 15};
  static const oid PortPhyState_oid[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 16};
  static const oid PortBaseLID_oid[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 6};
  // The order is tied to the ints array below, which has a slot for each target. Entries 5 and 6,
  // base LID and neighbour GUID, are text and have a null slot there; the code that reads text
  // tells them apart by the index 5.
  const std::vector<oid> targets[9] = {withIndex(PortLinkWidthEnabled_oid, 11, index),
                                       withIndex(PortLinkWidthSupported_oid, 11, index),
                                       withIndex(PortLinkWidthActive_oid, 11, index),
                                       withIndex(PortState_oid, 11, index),
                                       withIndex(PortPhyState_oid, 11, index),
                                       withIndex(PortBaseLID_oid, 11, index),
                                       withIndex(NeighborRemoteNodeGuid_oid, 12, index),
                                       withIndex(NeighborRemotePortId_oid, 12, index),
                                       withIndex(NeighborRemoteNodeType_oid, 12, index)};
  int width_enabled = 0, width_supported = 0, width_active = 0, port_state = 0, phy_state = 0;
  std::string base_lid;
  std::string nbr_guid;
  int nbr_port = 0, nbr_type = 0;

  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
  for (const auto& t : targets) snmp_add_null_var(pdu, t.data(), t.size());
  netsnmp_pdu* response = nullptr;
  exitval = sendGet(pdu, &response, "Session::exploreVariable");
  if (exitval != 0) {
    // A failed request can still come with a reply, which has to be freed on this path too.
    if (response != nullptr) snmp_free_pdu(response);
    return partial;
  }
  TableInfo scratch;
  int* ints[9] = {&width_enabled, &width_supported, &width_active, &port_state, &phy_state,
                  nullptr,        nullptr,          &nbr_port,     &nbr_type};
  for (netsnmp_variable_list* v = response->variables; v != nullptr; v = v->next_variable) {
    for (int t = 0; t < 9; ++t) {
      // Variables are matched by full name, not by position in the reply. Lengths are compared
      // first, so memcmp never reads past the shorter name. A target without a matching variable
      // keeps its starting 0 or empty text.
      if (v->name_length != targets[t].size() ||
          std::memcmp(v->name, targets[t].data(), targets[t].size() * sizeof(oid)) != 0) {
        continue;
      }
      if (ints[t] != nullptr) {
        scratch.readValueInt(*ints[t], quorl::snmp::printValue(*v).c_str());
      } else {
        std::string& text = t == 5 ? base_lid : nbr_guid;
        text = quorl::snmp::binaryText(*v);
        TableInfo::recomposeHexStr(text);
      }
      break;
    }
  }
  snmp_free_pdu(response);

  // A failure here returns PARTIAL and drops the port values already read.
  VarList vars = exploreTable(exitval, NETPARTITION_TBL_OID, OID_COUNT(NETPARTITION_TBL_OID), 7);
  SMD_TRACE(appl_name, "ip-addr=%s - explore PartitionInfo rc=%d", dev_ip_addr.c_str(), exitval);
  if (exitval != 0) {
    SessionResult::freeResponse(vars);
    return partial;
  }
  result.parsePartitionInfo(vars);
  SMD_TRACE(appl_name, "******** PARTITION INFO ************");
  for (const smNetPartition& p : result.partitions)
    SMD_TRACE(appl_name, "%s", p.dumpInfo().c_str());
  SMD_TRACE(appl_name, "******** PARTITION INFO ************");

  // The fields follow in a fixed order, each a tag and a value closed by a blank. BASELID, the
  // neighbour fields and PARTITIONS are left out altogether when they have no value, so a reader
  // has to go by the tags.
  std::string payload = "EXPSTATE ";
  putInt32(payload, COMPLETE);
  payload += " [SMPORT] NODEGUID " + node_guid;
  payload += " ID ";
  putInt32(payload, static_cast<int32_t>(port_id));
  payload += " PHYSSTATE ";
  putInt32(payload, phy_state);
  payload += " PORTSTATE ";
  putInt32(payload, port_state);
  payload += " WIDTHENABLED ";
  putInt32(payload, width_enabled);
  payload += " WIDTHACTIVE ";
  putInt32(payload, width_active);
  payload += " WIDTHSUPPORTED ";
  putInt32(payload, width_supported);
  payload += " ";
  if (!base_lid.empty()) payload += "BASELID " + base_lid + " ";
  // A port counts as having a neighbour only if the GUID text starts with a hex digit. Empty text
  // is ruled out first, so index 0 exists. The cast is needed because isxdigit is undefined for
  // negative char values other than EOF.
  if (!nbr_guid.empty() && std::isxdigit(static_cast<unsigned char>(nbr_guid[0]))) {
    payload += "NBRTYPE ";
    putInt32(payload, nbr_type);
    payload += " NBRNODEGUID " + nbr_guid + " NBRID ";
    putInt16(payload, nbr_port);
    payload += " ";
  } else {
    SMD_TRACE(appl_name, "this port does not have a neighbor");
  }
  std::string list = partitionList(result.partitions, node_guid, static_cast<long>(port_id));
  if (!list.empty()) payload += "PARTITIONS " + list + " ";
  SMD_TRACE(appl_name,
            "[SMPORT] NODEGUID %s INDEX %lu PORTSTATE %d PORTPHYSTATE %d WIDTHENABLED %d "
            "WIDTHACTIVE %d WIDTHSUPPORTED %d BASELID %s NBRTYPE %d NBRPORTGUID %s NBRID %d "
            "PARTITIONS %s [/SMPORT]",
            node_guid.c_str(), port_id, port_state, phy_state, width_enabled, width_active,
            width_supported, base_lid.c_str(), nbr_type, nbr_guid.c_str(), nbr_port, list.c_str());
  payload += "[/SMPORT] ";
  exitval = 0;
  return payload;
}

// Reads three groups for one node: six port columns, four link columns and the partition table. A
// failed group does not stop the next, so result gets what could be read, and the code returned is
// that of the earliest failed group. num_ports goes to each column walk as its repetition count.
int Session::exploreMasterNodePort(const std::string& subnet_prefix, const std::string& node_guid,
                                   unsigned short num_ports) {
  std::vector<oid> prefix_ids;
  std::vector<oid> guid_ids;
  if (!quorl::snmp::parseGuidText(subnet_prefix, prefix_ids) ||
      !quorl::snmp::parseGuidText(node_guid, guid_ids)) {
    SMD_TRACE(appl_name, "malformed prefix or node GUID. request refused.");
    return SNMP_STAT_ERROR;
  }
  // With no port number at the end, this index is the common start of the node's rows, so one walk
  // per column covers its ports.
  std::vector<oid> node = prefix_ids;
  node.insert(node.end(), guid_ids.begin(), guid_ids.end());

  static const oid PortIfIndex_oid[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 3};
  static const oid PortLinkWidthEnabled_oid[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 11};
  static const oid PortLinkWidthSupported_oid[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 12};
  static const oid PortLinkWidthActive_oid[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 13};
  static const oid PortState_oid[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 15};
  static const oid PortPhyState_oid[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 16};
  static const oid NbrNodeGuid_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 7, 1, 5};
  static const oid NbrPortId_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 7, 1, 6};
  static const oid NbrNodeType_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 7, 1, 7};
  const std::vector<oid> targetPortIfIndex_oid = withIndex(PortIfIndex_oid, 11, node);
  const std::vector<oid> targetPortLinkWidthEnabled_oid =
      withIndex(PortLinkWidthEnabled_oid, 11, node);
  const std::vector<oid> targetPortLinkWidthActive_oid =
      withIndex(PortLinkWidthActive_oid, 11, node);
  const std::vector<oid> targetPortLinkWidthSupported_oid =
      withIndex(PortLinkWidthSupported_oid, 11, node);
  const std::vector<oid> targetPortState_oid = withIndex(PortState_oid, 11, node);
  const std::vector<oid> targetPortPhyState_oid = withIndex(PortPhyState_oid, 11, node);
  const std::vector<oid> targetLocalPortId_oid = withIndex(LocalPortId_oid, 12, node);
  const std::vector<oid> targetNbrNodeGuid_oid = withIndex(NbrNodeGuid_oid, 12, node);
  const std::vector<oid> targetNbrPortId_oid = withIndex(NbrPortId_oid, 12, node);
  const std::vector<oid> targetNbrNodeType_oid = withIndex(NbrNodeType_oid, 12, node);
  SMD_TRACE(appl_name, "sizeof(targetPortIfIndex_oid)=%zu", targetPortIfIndex_oid.size());

  int rc = 0;
  int first_failure = 0;
  // Each walk overwrites rc, so first_failure keeps the first error of the group. Later columns
  // are still walked after a failure, and the list is returned either way because the group's
  // cleanup has to free it.
  auto walk = [&](const std::vector<oid>& root) {
    VarList v = exploreTable(rc, root.data(), static_cast<unsigned>(root.size()), num_ports);
    if (rc != 0 && first_failure == 0) first_failure = rc;
    return v;
  };
  VarList ifindex = walk(targetPortIfIndex_oid);
  VarList enabled = walk(targetPortLinkWidthEnabled_oid);
  VarList active = walk(targetPortLinkWidthActive_oid);
  VarList supported = walk(targetPortLinkWidthSupported_oid);
  VarList state = walk(targetPortState_oid);
  VarList phy = walk(targetPortPhyState_oid);
  bool port_group_ok = first_failure == 0;
  SMD_TRACE(appl_name,
            "port_ifindex size=%zu, port_linkwidth_enabled size=%zu, port_linkwidth_active "
            "size=%zu, port_linkwidth_supported size=%zu, port_state size=%zu, port_phy_state "
            "size=%zu",
            ifindex.size(), enabled.size(), active.size(), supported.size(), state.size(),
            phy.size());
  SMD_TRACE(appl_name, "ip-addr=%s - explore PortInfo rc=%d", dev_ip_addr.c_str(), first_failure);
  if (port_group_ok) {
    // Each list is passed beside the root it was walked under, and these pairs must stay matched.
    result.parseNodePortInfo(ifindex, targetPortIfIndex_oid, enabled,
                             targetPortLinkWidthEnabled_oid, active, targetPortLinkWidthActive_oid,
                             supported, targetPortLinkWidthSupported_oid, state,
                             targetPortState_oid, phy, targetPortPhyState_oid);
    SMD_TRACE(appl_name, "******** PORT INFO ************");
    for (const PortInfo& p : result.ports) SMD_TRACE(appl_name, "%s", p.dumpInfo().c_str());
    SMD_TRACE(appl_name, "******** PORT INFO ************");
  } else {
    // One failed column voids the group: lists from walks that succeeded are freed unparsed as
    // well.
    for (VarList* l : {&ifindex, &enabled, &active, &supported, &state, &phy}) {
      SessionResult::freeResponse(*l);
    }
  }

  int before_links = first_failure;
  // Reset so that the link group is judged by its own walks. Links are therefore parsed even after
  // a failed port group, whose code waits in before_links.
  first_failure = 0;
  VarList local_port = walk(targetLocalPortId_oid);
  VarList nbr_guid = walk(targetNbrNodeGuid_oid);
  VarList nbr_port = walk(targetNbrPortId_oid);
  VarList nbr_type = walk(targetNbrNodeType_oid);
  SMD_TRACE(appl_name, "ip-addr=%s - explore PortInfo rc=%d", dev_ip_addr.c_str(), first_failure);
  SMD_TRACE(appl_name,
            "local_portid size=%zu, nbr_node_guid size=%zu, nbr_port_id size=%zu, nbr_node_type "
            "size=%zu",
            local_port.size(), nbr_guid.size(), nbr_port.size(), nbr_type.size());
  if (first_failure == 0) {
    result.parseNodeLinkInfo(local_port, targetLocalPortId_oid, nbr_guid, targetNbrNodeGuid_oid,
                             nbr_port, targetNbrPortId_oid, nbr_type, targetNbrNodeType_oid);
    SMD_TRACE(appl_name, "******** LINK INFO ************");
    for (const LinkInfo& l : result.links) SMD_TRACE(appl_name, "%s", l.dumpInfo().c_str());
    SMD_TRACE(appl_name, "******** LINK INFO ************");
  } else {
    for (VarList* l : {&local_port, &nbr_guid, &nbr_port, &nbr_type}) {
      SessionResult::freeResponse(*l);
    }
  }
  int link_failure = first_failure;

  // Calls exploreTable directly and not through walk, so from here on rc is the code of the
  // partition walk alone.
  VarList parts = exploreTable(rc, NETPARTITION_TBL_OID, OID_COUNT(NETPARTITION_TBL_OID), 7);
  SMD_TRACE(appl_name, "ip-addr=%s - explore PartitionInfo rc=%d", dev_ip_addr.c_str(), rc);
  if (rc == 0) {
    result.parsePartitionInfo(parts);
    SMD_TRACE(appl_name, "******** PARTITION INFO ************");
    for (const smNetPartition& p : result.partitions)
      SMD_TRACE(appl_name, "%s", p.dumpInfo().c_str());
    SMD_TRACE(appl_name, "******** PARTITION INFO ************");
  } else {
    SessionResult::freeResponse(parts);
  }
  // A failed group is a failed explore even when the later groups succeed.
  if (before_links != 0) return before_links;
  if (link_failure != 0) return link_failure;
  return rc;
}
