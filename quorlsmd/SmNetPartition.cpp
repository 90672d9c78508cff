// smNetPartition: see SmNetPartition.h.
#include "SmNetPartition.h"

#include <cstdio>

namespace {
// Collects one partition row from walk variables and decodes its member vector. parseExploreReply
// fills the key, the raw octets and the two sizes in whatever order they come. buildMembers needs
// the octets and both sizes, so it belongs after getExploreState reports COMPLETE; called earlier
// it may add nothing.
const oid PartitionGroup_oid[] = {1, 3, 6, 1, 3, 117, 1, 15};
const oid PartitionEntry_oid[] = {1, 3, 6, 1, 3, 117, 1, 15, 1, 1};
// How much of a member vector a trace line shows.
constexpr size_t DUMP_VEC_BYTES = 64;
}  // namespace

void smNetPartition::clean() {
  subnetPrefix.clear();
  pKey.clear();
  partitionVec.clear();
  partitionVecSize = -1;
  partitionVecElementSize = -1;
  members.clear();
  first_found = false;
}

int smNetPartition::parseExploreReply(const netsnmp_variable_list& var, bool doit) {
  if (!quorl::snmp::hasPrefix(var, PartitionGroup_oid, OID_COUNT(PartitionGroup_oid))) return 0;
  switch (columnOf(var, PartitionEntry_oid, OID_COUNT(PartitionEntry_oid))) {
    case 1:
      return readBinaryPrm(subnetPrefix, var, doit);
    // The key comes from the variable's name, not its value. A name ending in .127.255.1 gives
    // "7f:ff", in lower case, unlike the upper-case GUIDs from colonHex.
    case 2: {
      // The key is the row index: the two sub-identifiers before the last.
      if (var.name_length < OID_COUNT(PartitionEntry_oid) + 4) return 0;
      // Masking to one byte keeps the text at five characters and a terminator, which fits the
      // buffer.
      char key[8];
      std::snprintf(key, sizeof(key), "%02x:%02x",
                    static_cast<unsigned>(var.name[var.name_length - 3] & 0xFF),
                    static_cast<unsigned>(var.name[var.name_length - 2] & 0xFF));
      return readStringPrm(pKey, key, doit);
    }
    case 4: {
      if (var.type != ASN_OCTET_STR) return 0;
      // The "x" only stands in while readStringPrm does its usual handling. On a 0 return the real
      // octets replace it, copied by length because they may hold zero bytes that would end a C
      // string.
      int code = readStringPrm(partitionVec, "x", doit);
      if (code == 0) {
        partitionVec.assign(reinterpret_cast<const char*>(var.val.string), var.val_len);
      }
      return code;
    }
    case 5:
      return readIntCol(partitionVecSize, var, doit);
    case 6:
      return readIntCol(partitionVecElementSize, var, doit);
    default:
      return 0;
  }
}

// Appends to members without clearing, so a second call on the same row would list each member
// twice; clean() empties the list.
void smNetPartition::buildMembers() {
  if (partitionVecSize == -1 || partitionVecElementSize == -1 || partitionVecElementSize <= 0 ||
      partitionVec.empty()) {
    return;
  }
  // A stride under ten bytes would make the port and type reads below run into the next element.
  if (partitionVecElementSize < MEMBER_BYTES) return;
  const size_t element = static_cast<size_t>(partitionVecElementSize);
  // partitionVecSize counts bytes, not members: 48 with an element size of 16 gives three. The
  // third starts at 32 and needs octets up to 42, so a vector of 42 octets still yields it and one
  // of 41 stops at two. A zero or negative size gives none.
  const size_t count = partitionVecSize > 0 ? static_cast<size_t>(partitionVecSize) / element : 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(partitionVec.data());
  for (size_t i = 0; i < count; ++i) {
    size_t p = i * element;
    // An element that the octets do not hold whole is not a member.
    if (p + MEMBER_BYTES > partitionVec.size()) break;
    partitionMember m;
    m.setGuid(quorl::snmp::colonHex(bytes + p, 8));
    m.setPortNum(bytes[p + 8]);
    m.setMemberType(bytes[p + 9]);
    members.push_back(m);
  }
}

eExploreState smNetPartition::getExploreState() {
  bool complete = !subnetPrefix.empty() && !pKey.empty() && !partitionVec.empty() &&
                  partitionVecSize != -1 && partitionVecElementSize != -1;
  return complete ? COMPLETE : PARTIAL;
}

std::string smNetPartition::dumpInfo() const {
  // A vector of 160 octets prints its first 64 as hex, then "... (160 bytes)".
  size_t shown = partitionVec.size() < DUMP_VEC_BYTES ? partitionVec.size() : DUMP_VEC_BYTES;
  std::string vec =
      quorl::snmp::colonHex(reinterpret_cast<const unsigned char*>(partitionVec.data()), shown);
  if (shown < partitionVec.size()) {
    vec += "... (" + std::to_string(partitionVec.size()) + " bytes)";
  }
  return " PartitionVec = " + vec + " partitionVecSize = " + std::to_string(partitionVecSize) +
         " partitionVecElementSize = " + std::to_string(partitionVecElementSize);
}
