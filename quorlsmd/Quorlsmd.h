// Quorlsmd: the switch daemon. One object per process owns the daemon's
// queues, trace writer, event-log writer and FRU translation rules, and runs
// its worker threads.
//
// The daemon base gives it its application name, host name and trace
// writer. Its parts live one file each:
//   Quorlsmd.cpp               construction, init (signals, the workers, the
//                              configuration files), the event-log helper
//   QuorlsmdLink.cpp           the link to the central daemon (registration,
//                              the reader that fills in_nm_queue)
//   QuorlsmdInNm.cpp           the dispatch thread over in_nm_queue
//   QuorlsmdCmd.cpp            switch requests and the identity query
//   QuorlsmdProcessExplore.cpp the explore worker and its reply builders
//   QuorlsmdOutNm.cpp          the one writer to the central daemon
//   QuorlsmdSwMap.cpp          the switch map and trap registration on it,
//                              the console address facing a switch
//   QuorlsmdSwHold.cpp         the per-switch hold and session set-up
//   QuorlsmdTraps.cpp          the trap listener thread
//   QuorlsmdInSw.cpp           the switch-event thread and its event table
//   QuorlsmdWatchDog.cpp       the watchdog's polls and down-switch reports
//   QuorlsmdFruTrans.cpp       the FRU number and serial translation
//
// The switch map `sw_ip_map` (device id to DevMap) is process-wide and
// reached only under `sw_ip_map_mutex`. The queues are switched to
// signalling in init, before the workers start.
#ifndef QUORL_QUORLSMD_H
#define QUORL_QUORLSMD_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "DevMap.h"
#include "NmDaemon.h"
#include "NmDevice.h"
#include "NmMsg.h"
#include "NmQueue.h"
#include "NmTrace.h"
#include "Session.h"
#include "SessionResult.h"
#include "SwEvent.h"
#include "Traceit.h"

extern std::map<int, DevMap> sw_ip_map;
extern pthread_mutex_t sw_ip_map_mutex;

// Thread entry of the explore worker: runs process_explore_req_thr on the
// daemon object `obj`.
void* c_process_explore_req_thr(void* obj);
void* c_process_in_nm_queue_thr(void* obj);
void* c_process_out_nm_queue_thr(void* obj);
void* c_process_in_sw_queue_thr(void* obj);
void* c_watch_dog_thr(void* obj);
void* c_listen_for_traps_thr(void* obj);

class SwQueue;
// Decoded switch traps, from the trap listener to the switch-event thread.
extern SwQueue in_sw_queue;

// The daemon's trace writer once init has run; read by the SIGTERM handler.
extern NmTrace* quorlsmd_nm_tr_ptr;
// The write end of the pipe on which the SIGTERM handler tells the main
// loop to end the daemon; -1 while the main loop does not read it (the
// handler then ends the process itself).
extern std::atomic<int> quorlsmd_term_fd;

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

  NmQueue in_nm_queue;
  NmQueue out_nm_queue;
  NmQueue explore_req_queue;
  // Written by the main thread while it connects, read by the workers.
  std::atomic<int> quorld_fd{-1};

  // ======== Process, link, dispatch, switch map, watchdog, traps ========
  // (QuorlsmdMain.cpp, Quorlsmd.cpp, QuorlsmdLink.cpp, QuorlsmdInNm.cpp,
  // QuorlsmdCmd.cpp, QuorlsmdSwMap.cpp, QuorlsmdWatchDog.cpp,
  // QuorlsmdTraps.cpp, QuorlsmdOutNm.cpp, QuorlsmdInSw.cpp)

  // Signals, the six workers, the two configuration files: 0, the result of
  // NmDaemon::init, or NM_FAIL_THREAD_CREATE.
  int init();
  // Connects, then reads from the central daemon until SIGTERM or a failed
  // poll ends the loop; then shuts the link down (shutLink) and returns 0.
  // A link that quorld ends, or a read that fails, ends the process.
  int main() override;
  // Stops the watchdog and the trap listener and joins what returns within
  // WATCHER_JOIN_BOUND (stopWatchers), then cancels the workers still
  // recorded.
  int end(int signal, int ret);
  // Asks the watchdog and the trap listener to stop, wakes their waits and
  // the listener's session, and joins each that returns within
  // WATCHER_JOIN_BOUND (real seconds); one still inside an exchange with a
  // switch is detached and left to end with the process. Harmless when
  // called again.
  void stopWatchers();
  // True once stopWatchers has asked the two to stop.
  bool stopAsked();
  // A stopped watcher thread's last step: tells stopWatchers it may be
  // joined. A no-op for the other workers.
  void noteReturned();
  // The daemon is ending: ends the stream to quorld (so that it passes the
  // role on at once), then lets the single-instance lock go (so that a new
  // daemon may start while this one finishes); traces "socket to quorld
  // shut down." and "instance lock released.". The descriptor itself is
  // closed by closeDown. Harmless when called again.
  void shutLink();
  // Exit code of a daemon whose worker thread could not go on.
  static constexpr int WORKER_ENDED_EXIT = 3;
  // Ends the process: a worker named `name` has stopped for good.
  [[noreturn]] void workerEnded(const char* name);

  // The object's last steps when the program's entry ends the process (it
  // ends with _exit and never destroys the object): traces "end.", stops
  // the watchdog and the trap listener (stopWatchers), cancels the workers
  // still recorded, closes the socket to quorld and traces
  // "socket to quorld closed.".
  void closeDown();

  // Thread bodies.
  void* process_in_nm_queue_thr(void* obj);
  void* process_out_nm_queue_thr(void* obj);
  // What one pass of the outgoing thread over `count` queued messages came
  // to: all sent (or dropped as too large to send), the link lost (the
  // thread then ends the process), or a queue failure (the thread ends).
  enum class OutNmPass { Done, LinkLost, QueueFailed };
  OutNmPass outNmPass(int count);
  void* process_in_sw_queue_thr(void* obj);
  void* watchDogThr(void* obj);
  void* listenForTrapsThr(void* obj);

  int connectToQuorld(NmMsg& msg);
  // Brings sw_ip_map in line with the central daemon's device list.
  int buildSwIpMap(std::map<int, NmDevice> id_ip);
  int registerForTraps(const std::string& sw_ip_addr);
  int unregisterForTraps(const std::string& sw_ip_addr);
  // The console's IPv4 address on the switch's network (first octet): 0, or
  // 2 with `my_sw_trell_addr` unchanged.
  int fillMyHostAddrBySw(std::string any_sw_ip_adr, std::string& my_sw_trell_addr);

  // The console's IPv4 interface addresses as text, in the system's order,
  // from the interface seam (quorl::interfaces()).
  std::vector<std::string> interfaceAddresses();
  // The watchdog's poll of one switch (its own session, read community).
  virtual bool pollSwitch(const std::string& sw_ip);
  static bool isDownListed(const std::string& list, const std::string& addr);

  // One watchdog pass; false when the thread must end.
  bool watchDogPass(bool& got_first_device);

  int readFrusTransConfig();
  int getElaSwEventData();
  // The DEV_ASYNC payload of a switch event: the trap text, " EVENTID ",
  // the event id as 4 raw bytes in host order.
  static std::string devAsyncPayload(const std::string& trap_text, uint32_t event_id);
  unsigned getEventId(const std::string& trap_oid, int event_type, int event_subtype,
                      const std::string& dev_sensor_temp);

  void processCmd(NmMsg& nm_req, bool& is_removed);
  void postProcessCmd(NmMsg& nm_req, bool& is_removed, int rc, int dev_id);
  void postProcessAdmin(NmMsg& nm_req, bool& is_removed, int rc,
                        const std::vector<std::string>& port_loc_codes,
                        const std::map<std::string, int>& loccode_rc_map, int dev_id);
  void processCmdOnIp(NmMsg& nm_req, bool& is_removed);

 private:
  // processCmd's handlers, one per sub-command (QuorlsmdCmd.cpp).
  struct CmdCall;
  bool cmdPriorityOrName(CmdCall& c);
  bool cmdAdmin(CmdCall& c);
  bool cmdPartition(CmdCall& c);
  bool cmdPortWidth(CmdCall& c);
  bool cmdIdentify(CmdCall& c);
  bool cmdPrefixLmc(CmdCall& c);
  bool cmdSyncTime(CmdCall& c);
  bool cmdReadSwTime(CmdCall& c);
  bool cmdStatistics(CmdCall& c);
  bool cmdGetDiagMode(CmdCall& c);
  bool cmdSetDiagMode(CmdCall& c);

 public:
  // Test access to the down-switch records.
  std::string downSwitches() const { return list_of_down_sws; }
  std::map<std::string, long> downTimes() const { return down_times; }
  const std::vector<SwEvent>& swEvents() const { return ela_sw_events; }

 private:
  // A request answer: the request with `payload`, DEV_REPLY / REPLY, on
  // out_nm_queue; then the request leaves in_nm_queue. `unlock` releases the
  // switch's hold mark first. `payload` starts with the request's own; an
  // answer that would pass the frame limit (NmMsg::MAX_PAYLOAD_BYTES) goes
  // without that echo, and when even its result does not fit, with the
  // sub-command's failure code alone, so that every answer can go out.
  void answerRequest(NmMsg& nm_req, bool& is_removed, const std::string& payload, int dev_id,
                     bool unlock, const char* who);
  // The failure answer of the request's sub-command, with `code`.
  void answerFailure(NmMsg& nm_req, bool& is_removed, int dev_id, int code);
  // Queues `reply` and removes the request; `who` names the caller's traces.
  void queueAnswer(NmMsg& nm_req, bool& is_removed, NmMsg& reply, const char* who);
  void eventLog(const char* file, int line, const char* fmt, ...)
      __attribute__((format(printf, 4, 5)));

  // The dispatch thread's handlers, one per kind of sub-command
  // (QuorlsmdInNm.cpp), and what the thread does after one.
  enum class InNmOutcome {
    Handled,       // then removed unless the handler did; a failed removal ends the thread
    HandledByCmd,  // the same, but a failed removal is only traced
    EndThread,     // the thread ends at once
  };
  using InNmHandler = InNmOutcome (Quorlsmd::*)(NmMsg& req, bool& is_removed);
  using CmdHandler = bool (Quorlsmd::*)(CmdCall& c);
  // One row per sub-command this daemon serves: the dispatch thread's
  // handler and, for a switch request, processCmd's (QuorlsmdInNm.cpp).
  struct SubCommandRow {
    int key;  // the sub-command
    InNmHandler in_nm;
    CmdHandler cmd;
  };
  // The row of a sub-command; nullptr for one not served.
  static const SubCommandRow* subCommandRow(int scmd);
  InNmOutcome inNmExplore(NmMsg& req, bool& is_removed);
  InNmOutcome inNmUpdateDevMap(NmMsg& req, bool& is_removed);
  InNmOutcome inNmSwitchCmd(NmMsg& req, bool& is_removed);
  InNmOutcome inNmCmdOnIp(NmMsg& req, bool& is_removed);
  InNmOutcome inNmVpd(NmMsg& req, bool& is_removed);
  InNmOutcome inNmUnsupported(NmMsg& req, bool& is_removed);

  std::string list_of_down_sws;
  // Per address, monotonic seconds when the switch was first counted down.
  std::map<std::string, long> down_times;
  std::atomic<int> my_source_id{0};
  std::vector<SwEvent> ela_sw_events;
  std::ifstream swevents_config;
  // ======== end of the process block ========

 private:
  // Waits `seconds` (scaled) unless stopWatchers asks the end first: true
  // when it has.
  bool waitOrStop(double seconds);
  // The stop of the watchdog and the trap listener: the flag, the wait it
  // wakes, the listener's open session (to wake its select), and the two
  // threads to join, each with whether it has returned (stop_cv tells
  // stopWatchers). All under stop_mutex.
  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stop_asked = false;
  Session* trap_listen_session = nullptr;
  struct JoinedWorker {
    pthread_t thr;
    bool returned;
  };
  std::vector<JoinedWorker> joined_workers;
  // The socket to quorld once shutLink has ended its stream: still open, so
  // that its number is not given out again while a thread may hold it.
  int shut_link_fd = -1;
  // The SIGTERM pipe: main() polls the read end and, once it serves, hands
  // the write end to the handler through quorlsmd_term_fd.
  int term_read_fd = -1;
  int term_write_fd = -1;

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
