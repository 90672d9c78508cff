// QuorltopodEventLoc: what an event's entry needs beyond its table row: the
// event's location code, its FRU callout groups and the switch log
// snapshot. See Quorltopod.h.
#include "MutexLock.h"
#include "Quorltopod.h"

std::string Quorltopod::buildLocCode(const std::string& physLocCode, int source_id,
                                     int /*cardnum_int*/, int /*portnum_int*/,
                                     const std::string& /*node_guid*/) {
  if (!physLocCode.empty()) return physLocCode;
  // No location in the event: the reporting device's own code, copied under
  // the lock (device-event handlers call in without it).
  quorl::MutexLock lock(&devs_map_mutex);
  auto it = dev_list.find(source_id);
  return it == dev_list.end() ? std::string() : it->second.getLocationCode();
}

std::string Quorltopod::buildFruList(const std::string& /*physLocCode*/,
                                     const std::string& /*keywords*/) {
  // Callout groups are not resolved yet: the entry goes out without them.
  return std::string();
}

std::string Quorltopod::run_tslog(const std::string& /*ip_addr*/) {
  // No snapshot is taken yet: the entry goes out without an EED location.
  return std::string();
}
