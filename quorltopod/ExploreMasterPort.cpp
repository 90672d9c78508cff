// ExploreMasterPort: see ExploreMasterPort.h.
#include "ExploreMasterPort.h"

#include "Clock.h"
#include "NmTrace.h"
#include "Settings.h"

namespace {
// Decides when a parked request is due by measuring the present time against two marks: start_ms,
// where the window began, and last_ms, the latest request. The constructor sets both to one
// reading, exploreAgain() moves last_ms alone, and a forced send moves start_ms. Nothing is sent
// here: the caller acts on the returned answer and on keep_entry.
const char* const kVersion = "1.8";
int64_t nowMillis() {
  return quorl::clock().monotonicMillis();
}
}  // namespace

// last_ms copies start_ms, which works because the class declares start_ms first: members are
// initialised in declaration order, not in the order of this list.
ExploreMasterPort::ExploreMasterPort(const std::string& tport_lc, int tsmm_dev_id,
                                     const std::string& tsmm_gid_prefix,
                                     const std::string& tnode_guid, int tport_id)
    : port_lc(tport_lc),
      smm_dev_id(tsmm_dev_id),
      smm_gid_prefix(tsmm_gid_prefix),
      node_guid(tnode_guid),
      port_id(tport_id),
      start_ms(nowMillis()),
      last_ms(start_ms),
      min_delay(MIN_DELAY),
      max_delay(MAX_DELAY) {}

ExploreMasterPort::~ExploreMasterPort() = default;

void ExploreMasterPort::exploreAgain() {
  last_ms = nowMillis();
}

bool ExploreMasterPort::sendExploreIfNeeded(bool& keep_entry, NmTrace& nm_trace,
                                            const std::string& appl_name) {
  bool explore_needed = false;
  // Cleared up front, so it is also false when nothing is due; it has a meaning only together with
  // a true return.
  keep_entry = false;
  const int64_t now_ms = nowMillis();
  // The delays are waits of the daemon: a test's time scale shortens them,
  // the trace shows them as they stand.
  const int64_t min_ms = quorl::settings::scaledMillis(static_cast<double>(min_delay));
  const int64_t max_ms = quorl::settings::scaledMillis(static_cast<double>(max_delay));
  NMTRACE_AT(nm_trace, appl_name, kVersion,
             "now=%lld last=%lld start=%lld (min-delay=%lld, max-delay=%lld)",
             static_cast<long long>(now_ms / 1000), static_cast<long long>(last_ms / 1000),
             static_cast<long long>(start_ms / 1000), static_cast<long long>(min_delay),
             static_cast<long long>(max_delay));
  // The quiet test first: quiet and overdue is sent and dropped.
  if (now_ms - last_ms > min_ms) {
    explore_needed = true;
  } else if (now_ms - start_ms > max_ms) {
    // Unscaled example: requests at 0 s and 70 s, checked at 85 s. Quiet for 15 s is not over 60,
    // but 85 s since the start is over 80, so one goes out.
    explore_needed = true;
    keep_entry = true;
    // The latest request, not the present time, opens the next window; in the example that is 70
    // s.
    start_ms = last_ms;
  }
  NMTRACE_AT(nm_trace, appl_name, kVersion,
             "explore_needed=%d keep_entry=%d now=%lld last=%lld start=%lld",
             explore_needed ? 1 : 0, keep_entry ? 1 : 0, static_cast<long long>(now_ms / 1000),
             static_cast<long long>(last_ms / 1000), static_cast<long long>(start_ms / 1000));
  return explore_needed;
}

std::string ExploreMasterPort::show() const {
  std::string out = " Port-Location-Code=" + port_lc;
  out += " SMM-Dev-ID=" + std::to_string(smm_dev_id);
  out += " SMM-GID-Prefix=" + smm_gid_prefix;
  out += " Node-GUID=" + node_guid;
  out += " Port-ID=" + std::to_string(port_id);
  out += "\t Start-Time=%d=" + std::to_string(start_ms / 1000);
  out += " Last-Time=%d=" + std::to_string(last_ms / 1000);
  out += "\t Min-Delay=%d=" + std::to_string(min_delay);
  out += " Max-Delay=%d=" + std::to_string(max_delay);
  return out;
}
