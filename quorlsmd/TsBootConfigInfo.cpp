// TsBootConfigInfo: see TsBootConfigInfo.h.
#include "TsBootConfigInfo.h"

#include <cstdio>

namespace {
// Fills the record from a whole variable list in one call, without the store-once codes of the
// base: column 2 gives the version, column 3 the image source, and a later value replaces an
// earlier one. The explore state then follows from which of the two strings are empty.
const oid BootConfig_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 3};
const oid BootConfigEntry_oid[] = {1, 3, 6, 1, 4, 1, 6203, 1, 3, 1, 1};
}  // namespace

void TsBootConfigInfo::clean() {
  bootConfigSwVer.clear();
  bootConfigLastImageSource.clear();
  first_found = false;
}

int TsBootConfigInfo::parseExploreReply(const VarList& explore_reply_vars) {
  const size_t n = OID_COUNT(BootConfigEntry_oid);
  for (const netsnmp_variable_list* var : explore_reply_vars) {
    // Exceptions are passed over so that their printed text never lands in a field.
    if (var == nullptr || quorl::snmp::isException(*var)) continue;
    if (!quorl::snmp::hasPrefix(*var, BootConfig_oid, OID_COUNT(BootConfig_oid))) continue;
    if (!quorl::snmp::hasPrefix(*var, BootConfigEntry_oid, n) || var->name_length <= n) continue;
    if (var->name[n] == 2) {
      bootConfigSwVer = trimString(quorl::snmp::printValue(*var).c_str());
    } else if (var->name[n] == 3) {
      bootConfigLastImageSource = trimString(quorl::snmp::printValue(*var).c_str());
    }
  }
  return 0;
}

eExploreState TsBootConfigInfo::getExploreState() {
  // Tested first, because the next line would also call an empty record PARTIAL.
  if (bootConfigSwVer.empty() && bootConfigLastImageSource.empty()) return NO_EXP;
  if (bootConfigSwVer.empty() || bootConfigLastImageSource.empty()) return PARTIAL;
  return COMPLETE;
}

void TsBootConfigInfo::dumpValues() {
  std::printf("bootConfigSwVer=%s\n", bootConfigSwVer.c_str());
}
