// Quorlsmd: the switch daemon. One object per process owns the daemon's
// queues, trace writer, event-log writer and FRU translation rules, and runs
// its worker threads.
//
// This header declares the daemon as far as the switch explore needs it
// (the daemon base gives it its application name, host name and trace
// writer):
// the explore worker and its reply builders (QuorlsmdProcessExplore.cpp),
// the switch hold and session set-up it relies on (QuorlsmdSwHold.cpp) and
// the FRU number and serial translation (QuorlsmdFruTrans.cpp). The start-up,
// the link to the central daemon, the request dispatch, the watchdog and the
// trap side are added in their own files.
//
// The switch map `sw_ip_map` (device id to DevMap) is process-wide and
// reached only under `sw_ip_map_mutex`.
#ifndef QUORL_QUORLSMD_H
#define QUORL_QUORLSMD_H

#include <pthread.h>

#include <map>
#include <string>

#include "DevMap.h"
#include "NmDaemon.h"
#include "NmMsg.h"
#include "NmQueue.h"
#include "NmTrace.h"
#include "Session.h"
#include "SessionResult.h"
#include "Traceit.h"

extern std::map<int, DevMap> sw_ip_map;
extern pthread_mutex_t sw_ip_map_mutex;

// Thread entry of the explore worker: runs process_explore_req_thr on the
// daemon object `obj`.
void* c_process_explore_req_thr(void* obj);

class Quorlsmd : public NmDaemon {
 public:
  static const std::string NM_SM_TRACE_FILE;
  static const std::string NM_SM_ELA_FRU_TRANS_FILE;
  static const std::string SWEVENTS_CONFIG;
  // Module version of the daemon's trace lines.
  static constexpr const char* VERSION = "1.8";
  // How long a switch's subnet manager must have been up before the switch
  // is walked or configured.
  static constexpr double SM_SETTLE_SECONDS = 60.0;

  Quorlsmd();
  ~Quorlsmd() override;
  Quorlsmd(const Quorlsmd&) = delete;
  Quorlsmd& operator=(const Quorlsmd&) = delete;

  // --- Explore worker (QuorlsmdProcessExplore.cpp) ---
  // The thread body: cycles over explore_req_queue for the life of the
  // process; returns `obj` only after a fatal queue failure.
  void* process_explore_req_thr(void* obj);
  // Serves one request; sets `is_removed` once it is off the queue.
  void processExploreReq(NmMsg& nm_req, bool& is_removed);
  // Queues the reply, releases the switch, removes the request.
  int postProcessExploreReq(NmMsg& nm_req, bool& is_removed, const std::string& payload,
                            int dev_id);

  // --- Explore replies (QuorlsmdProcessExplore.cpp) ---
  // The full explore reply of a switch (EXPLORE, EXPLORE_SW), without any
  // explore-state item.
  std::string buildExploreReply(Session& sw_session);
  // The node and port sections of the subnet-manager master's view.
  std::string buildExploreMasterReply(Session& sw_session);
  // The port sections of one node; `node_guid` is echoed as received.
  std::string buildExploreMasterNodePortReply(Session& sw_session, const std::string& subnet_prefix,
                                              const std::string& node_guid);

  // --- FRU translation (QuorlsmdFruTrans.cpp) ---
  std::string getOskelFruNum(const std::string& ts_fru_num);
  std::string getOskelFruSerial(const std::string& ts_fru_serial);
  // Rules and tables as start-up loads them from the FRU translation file.
  void setFruTranslation(const std::string& num_action,
                         const std::map<std::string, std::string>& num_table,
                         const std::string& serial_action,
                         const std::map<std::string, std::string>& serial_table);

  // --- Switch hold and session set-up (QuorlsmdSwHold.cpp) ---
  DevMap devCopy(int dev_id, int* rc);
  int devIdLock(int dev_id, int seq);
  int devIdUnlock(int dev_id);
  // Marks the switch held by the request and opens the session to it, with
  // the write community unless `read_only` (the explores only read): 0;
  // SESSION_NOT_OPENNED when the session does not open; -1 when the switch
  // is not in the map (nothing opened; a request that has outlived its
  // time-out is answered DEV_TIMED_OUT).
  int connectToSw(Session& sw_session, NmMsg& nm_req, bool& is_removed, int dev_id,
                  DevMap& sw_map_cp, bool read_only = false);
  // Sleeps until the switch's subnet manager has been up SM_SETTLE_SECONDS.
  void waitSmUp(int dev_id);

  // The daemon's trace writer (the base's `trace` member is the outside
  // trace library's object, NmDaemon::trace).
  NmTrace& trace() { return nm_trace; }
  const std::string& exploreApplName() const { return explore_appl_name; }

  NmQueue in_nm_queue;
  NmQueue out_nm_queue;
  NmQueue explore_req_queue;
  int quorld_fd = -1;

 private:
  static std::string translate(const std::string& value, const std::string& action,
                               const std::map<std::string, std::string>& table);

  std::string fru_num_trans_action;
  std::string fru_serial_trans_action;
  std::map<std::string, std::string> fru_num_trans;
  std::map<std::string, std::string> fru_serial_trans;
  SessionResult explore_session_result;
  Traceit event_log;
  std::string in_nm_appl_name = "QUORLSMD_IN_NM_Q_THR";
  std::string out_nm_appl_name = "QUORLSMD_OUT_NM_Q_THR";
  std::string in_sw_appl_name;
  std::string explore_appl_name = "QUORLSMD_EXP_SW_THR";
};

#endif
