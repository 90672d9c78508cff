// NodeGuidToSlotMap: see NodeGuidToSlotMap.h.
#include "NodeGuidToSlotMap.h"

#include <cstdio>

namespace {
// Fills one table row from SNMP variables and tells when it is whole: parseExploreReply picks the
// field by column number, and getExploreState compares the fields with the unset marks that
// clean() puts there.
const oid SlotMapTable_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 4};
const oid SlotMapEntry_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 4, 1};
}  // namespace

void NodeGuidToSlotMap::clean() {
  node_guid.clear();
  slot_id = -1;
  type = -1;
  first_found = false;
}

int NodeGuidToSlotMap::parseExploreReply(const netsnmp_variable_list& var, bool doit) {
  if (!quorl::snmp::hasPrefix(var, SlotMapTable_oid, OID_COUNT(SlotMapTable_oid))) return 0;
  switch (columnOf(var, SlotMapEntry_oid, OID_COUNT(SlotMapEntry_oid))) {
    case 1:
      return readBinaryPrm(node_guid, var, doit);
    case 2:
      return readIntCol(slot_id, var, doit);
    case 3:
      return readIntCol(type, var, doit);
    default:
      return 0;
  }
}

eExploreState NodeGuidToSlotMap::getExploreState() {
  // -1 is the unset mark, so slot 0 and type 0 count as read; a row with slot 3 but type still -1
  // stays PARTIAL.
  return (!node_guid.empty() && slot_id != -1 && type != -1) ? COMPLETE : PARTIAL;
}

std::string NodeGuidToSlotMap::getNodeGuid() const {
  // Converted on a copy, so the stored text, which dumpInfo prints, stays as it was read.
  std::string text = node_guid;
  recomposeHexStr(text);
  return text;
}

std::string NodeGuidToSlotMap::dumpInfo() const {
  return "node_guid=" + node_guid + ", slot_id=" + std::to_string(slot_id) +
         ", type=" + std::to_string(type) + "\n";
}

void NodeGuidToSlotMap::dumpValues() {
  std::printf("%s", dumpInfo().c_str());
}
