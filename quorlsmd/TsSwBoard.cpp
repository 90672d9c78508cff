// tsSwBoard: see TsSwBoard.h.
#include "TsSwBoard.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {
// Reads the chassis scalars out of a complete walk in one pass. parseExploreReply() skips null and
// exception entries, takes the arc after the group prefix as the scalar's number and stores
// printed text, the MAC address text or a parsed number. getExploreState() then judges the result
// by three of the text fields.
const oid BackPlane_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 13};

// The chassis id: the printed Counter64 digits read as a hexadecimal number,
// held at the largest signed 64-bit value.
uint64_t chassisIdFrom(const std::string& text) {
  // "Counter64: 12" gives 0x12, which is 18. An optional 0x is skipped and reading stops at the
  // first character that is no hex digit, so text without one gives 0.
  std::string rest = text;
  size_t pos = rest.find("Counter64: ");
  if (pos != std::string::npos) rest = rest.substr(pos + std::strlen("Counter64: "));
  size_t i = 0;
  if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) i = 2;
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  for (; i < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i])); ++i) {
    unsigned digit = std::isdigit(static_cast<unsigned char>(rest[i]))
                         ? static_cast<unsigned>(rest[i] - '0')
                         : static_cast<unsigned>(std::tolower(rest[i]) - 'a' + 10);
    // Tested before multiplying: value * 16 + digit would pass the limit exactly when value is
    // above (limit - digit) / 16, so the sum cannot overflow.
    if (value > (limit - digit) / 16) return limit;
    value = value * 16 + digit;
  }
  return value;
}

// Decimal digits from the first character; a type label gives 0.
uint64_t decimalFrom(const std::string& text) {
  uint64_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}
}  // namespace

void tsSwBoard::clean() {
  product_name.clear();
  serial_num.clear();
  pca_serial_num.clear();
  pca_assembly_num.clear();
  fru_num.clear();
  chassis_id = 0;
  base_mac_addr.clear();
  chassis_guid = 0;
  first_found = false;
}

int tsSwBoard::parseExploreReply(const VarList& explore_reply_vars) {
  const size_t n = OID_COUNT(BackPlane_oid);
  for (const netsnmp_variable_list* var : explore_reply_vars) {
    if (var == nullptr || quorl::snmp::isException(*var)) continue;
    // The length test guards name[n]: a name that is just the group prefix has no scalar arc to
    // read.
    if (!quorl::snmp::hasPrefix(*var, BackPlane_oid, n) || var->name_length <= n) continue;
    switch (var->name[n]) {
      case 1:
        product_name = trimString(quorl::snmp::printValue(*var).c_str());
        break;
      case 2:
        serial_num = trimString(quorl::snmp::printValue(*var).c_str());
        break;
      case 3:
        pca_serial_num = trimString(quorl::snmp::printValue(*var).c_str());
        break;
      case 4:
        pca_assembly_num = trimString(quorl::snmp::printValue(*var).c_str());
        break;
      case 5:
        fru_num = trimString(quorl::snmp::printValue(*var).c_str());
        break;
      case 6:
        chassis_id = chassisIdFrom(quorl::snmp::printValue(*var));
        break;
      case 7:
        base_mac_addr = quorl::snmp::binaryText(*var);
        break;
      case 8:
        chassis_guid = decimalFrom(quorl::snmp::printValue(*var));
        break;
      default:
        break;
    }
  }
  return 0;
}

eExploreState tsSwBoard::getExploreState() {
  // The PCA numbers, both chassis ids and the MAC address may be missing from a COMPLETE board.
  return (!serial_num.empty() && !product_name.empty() && !fru_num.empty()) ? COMPLETE : PARTIAL;
}

std::string tsSwBoard::getBaseMacAddr() const {
  // The text is recomposed in a copy, so base_mac_addr stays as it was read.
  std::string mac = base_mac_addr;
  recomposeHexStr(mac);
  return mac;
}

std::string tsSwBoard::dumpInfo() const {
  return "product_name " + product_name + " serial_num=" + serial_num + ", fru_num =" + fru_num +
         ", chassis_id=" + std::to_string(chassis_id) +
         ",chassis_guid =" + std::to_string(chassis_guid);
}

void tsSwBoard::dumpValues() {
  std::printf("%s\n", dumpInfo().c_str());
}
