// ExploreMasterPort: one parked request to ask a subnet's master subnet
// manager for its view of one port, keyed in the daemon's
// `pending_explores` by the port's location code. A burst of requests for
// the port becomes one request once the port has been quiet for more than
// `min_delay` seconds; while requests keep coming, one goes out at the first
// check more than `max_delay` seconds after the window's start.
//
// Times are milliseconds of the monotonic clock (quorl::clock()), so a
// step of the wall clock neither sends nor holds back a request; the delays
// are seconds, scaled by QUORL_TIME_SCALE when compared.
#ifndef QUORL_EXPLORE_MASTER_PORT_H
#define QUORL_EXPLORE_MASTER_PORT_H

#include <cstdint>
#include <string>

class NmTrace;

class ExploreMasterPort {
 public:
  static constexpr int64_t MIN_DELAY = 60;
  static constexpr int64_t MAX_DELAY = 80;

  ExploreMasterPort(const std::string& tport_lc, int tsmm_dev_id,
                    const std::string& tsmm_gid_prefix, const std::string& tnode_guid,
                    int tport_id);
  ~ExploreMasterPort();

  std::string getPortLocCode() const { return port_lc; }
  int getSmmDevId() const { return smm_dev_id; }
  std::string getSmmGidPrefix() const { return smm_gid_prefix; }
  std::string getNodeGuid() const { return node_guid; }
  int getPortId() const { return port_id; }
  // Whole seconds of the monotonic clock.
  int64_t getStartTime() const { return start_ms / 1000; }
  int64_t getLastTime() const { return last_ms / 1000; }

  // A further request for the same port.
  void exploreAgain();
  // True when the request is due now; `keep_entry` tells whether the record
  // stays in the map after sending (a forced send while requests keep
  // coming, which also restarts the window at the latest request).
  bool sendExploreIfNeeded(bool& keep_entry, NmTrace& nm_trace, const std::string& appl_name);
  bool matchSmm(int cur_smm_id) const { return cur_smm_id == smm_dev_id; }
  // The one-line description for trace lines.
  std::string show() const;

 private:
  std::string port_lc;
  int32_t smm_dev_id;
  std::string smm_gid_prefix;
  std::string node_guid;
  int32_t port_id;
  int64_t start_ms;
  int64_t last_ms;
  int64_t min_delay;
  int64_t max_delay;
};

#endif
