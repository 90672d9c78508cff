// Quorltopod: the topology daemon. One object per process keeps the fabric
// topology (boxes, their FRUs, nodes and ports, the subnets as their master
// subnet managers report them), the devices and peer consoles the central
// daemon reports, and writes the topology database file TopoDB.
//
// Members live in their own files: the class constants, construction and
// start-up (Quorltopod.cpp), the link to the central daemon and the main
// loop (QuorltopodLink.cpp), explore scheduling and the parked master-port
// explores (QuorltopodSchedule.cpp), the four queue threads
// (QuorltopodInNm.cpp, QuorltopodOutNm.cpp, QuorltopodSentNm.cpp,
// QuorltopodPendingNm.cpp), the location-code cutters, keys and lookups
// (QuorltopodDb.cpp), the database writer (QuorltopodExplore.cpp), the
// explore replies' readers and merges (QuorltopodExploreParse.cpp,
// QuorltopodExploreMerge.cpp), the requests answered from the topology
// (QuorltopodApplSelf.cpp), the event table (QuorltopodElaTable.cpp) and
// the serviceable-event entries (QuorltopodEventLog.cpp,
// QuorltopodEventLoc.cpp).
//
// Locks: `devs_map_mutex` guards `dev_list` and `sibling_trells`;
// `ddb_mutex` guards `pending_explores`; a thread that needs both takes
// `devs_map_mutex` first, and either before any queue's own mutex.
// `topo_devices`, `sm_subnets` and `logical_physical` belong to the
// incoming-message thread alone and take no lock.
#ifndef QUORL_QUORLTOPOD_H
#define QUORL_QUORLTOPOD_H

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CloexecInputFile.h"
#include "ExploreMasterPort.h"
#include "ExploreReader.h"
#include "NmDaemon.h"
#include "NmDevice.h"
#include "NmMsg.h"
#include "NmQueue.h"
#include "NmTrace.h"
#include "PortTopo.h"
#include "SmSubnet.h"
#include "TopoDbFiles.h"
#include "TopoDevice.h"
#include "TrellInfo.h"

class AsyncEvent;

// Thread entries: each runs its member on the daemon object `obj`.
void* c_process_in_nm_queue_thr(void* obj);
void* c_process_out_nm_queue_thr(void* obj);
void* c_process_sent_nm_queue_thr(void* obj);
void* c_process_pending_nm_queue_thr(void* obj);

// The daemon's trace writer, for the SIGTERM handler.
extern NmTrace* quorltopod_nm_tr_ptr;

class Quorltopod : public NmDaemon {
 public:
  static const std::string TABLE_CLUSTER;
  static const std::string TABLE_CHASSIS;
  static const std::string TABLE_NODE;
  static const std::string TABLE_LPAR;
  static const std::string TABLE_PORT;
  static const std::string TOPO_DB_FILE;
  static const std::string TOPO_DB_TMP_FILE;
  static const std::string TOPO_EVENTS_CONFIG;
  static const std::string NM_TOPO_TRACE_FILE;
  // Module version of the daemon's trace lines.
  static constexpr const char* VERSION = "1.8";
  // Length of the database's first line, the time stamp at its start.
  static constexpr size_t DB_FIRST_LINE_LEN = 97;

  // Throws -1 when a mutex cannot be set up.
  Quorltopod();
  ~Quorltopod() override;
  Quorltopod(const Quorltopod&) = delete;
  Quorltopod& operator=(const Quorltopod&) = delete;

  NmTrace& nmTrace() { return nm_trace; }

  // ---- Process (Quorltopod.cpp, QuorltopodLink.cpp) ----
  // Signals and the four workers: 0, NmDaemon::init's result, or
  // NM_FAIL_THREAD_CREATE.
  int init();
  // The dispositions init() sets after the daemon base's: SIGPIPE ignored
  // (a lost link shows as a failed write), SIGCHLD at its default, since
  // the daemon waits for its only child, the snapshot script, itself.
  static void setProcessSignals();
  // Registers, then reads the central daemon's messages and runs the explore
  // pass for the life of the process. Returns the first registration's
  // result, 0 after a failed explore pass or a fatal poll error, -1 when a
  // read message cannot be queued; ends the process with 0 on a lost link.
  int main() override;
  int end(int signal, int ret);
  // The object's last steps when the program's entry ends the process (it
  // ends with _exit and never destroys the object): traces "end.", closes
  // the socket to quorld, cancels the workers still recorded and traces
  // "all threads closed rc=%d.".
  void closeDown();
  // Connects and registers as QUORL_TOPO; replaces dev_list and
  // sibling_trells with the acknowledgement's lists.
  int registerToQuorld();

  // ---- Explore scheduling (QuorltopodSchedule.cpp) ----
  // The explore pass: the caller holds devs_map_mutex. 0, or -1 when a queue
  // or ddb_mutex fails.
  int exploreDevices();
  // A full explore of one device now. No lock taken: the caller holds
  // devs_map_mutex and the iterator comes from dev_list under it.
  void ReExploreNow(std::map<int, NmDevice>::iterator device);
  // Marks the master switch of every subnet with `prefix` (every subnet when
  // empty) for an explore-master. No lock taken: the caller holds
  // devs_map_mutex.
  int exploreMasterSMMs(const std::string& prefix);
  // Parks (or refreshes) a master-port explore for the port. 0, 1 when the
  // port is not found, -1 when ddb_mutex fails. Takes ddb_mutex itself.
  int queueExploreMasterPortRequest(const std::string& port_loc_code, int sw_dev_id);
  bool findPortBySwLocCode(const std::string& port_lc, PortTopo*& port_ptr);
  // Sends a due entry; the caller holds devs_map_mutex and ddb_mutex. The
  // addQueue result, or -2 when the master has left dev_list (the pass then
  // drops the entry, which can never be sent, and goes on).
  int sendExploreMasterPort(const ExploreMasterPort& exp_req);
  // Drops the parked entries addressed to the switch: 0, or -1 when
  // ddb_mutex fails.
  int rmSmmExploreMasterPort(int smm_dev_id);

  // ---- Queue threads ----
  void* processInNmThr(void* obj);
  void* processOutNmThr(void* obj);
  void* processSentNmThr(void* obj);
  void* processPendingNmThr(void* obj);
  // One walk of each queue, as the threads make them (and tests): false
  // when a queue operation failed and the thread must end.
  bool inNmPass();
  bool outNmPass();
  bool sentNmPass();
  bool pendingNmPass();

  // ---- Handlers (QuorltopodInNm.cpp) ----
  int processApplQuery(NmMsg& nm_req, bool& is_removed);
  int processNmReply(NmMsg& nm_req, bool& is_removed);
  int processComReply(NmMsg& nm_req, bool& is_removed);
  int processDevReply(NmMsg& nm_req, bool& is_removed);
  int processNmAsync(NmMsg& nm_req, bool& is_removed);
  int processDevAsync(NmMsg& nm_req, bool& is_removed);
  // The explore arm of processDevReply: merge, rewrite TopoDB, queue
  // REFRESH_TOPO, answer a parked EXPLORE_SW.
  int processExploreReply(NmMsg& nm_req, bool& is_removed);
  // A failed explore of the device (quorld's NM_REPLY or COM_REPLY, a
  // reply not REPLIED, an empty reply, a sent-queue time-out): marked for a
  // new explore and, when `counts` (the caller took the explore's copy off
  // the sent queue) for the explores that were counted (EXPLORE,
  // EXPLORE_MASTER, EXPLORE_MASTER_PORT), counted as answered, never below
  // 0. Takes devs_map_mutex.
  void exploreFailed(int dev_id, eNmMsgSubCommand scmd, bool counts);
  // EXPLORE_SW: forwarded to the device with the location code and parked,
  // or answered -1 at once when no device has it.
  int processExploreSw(NmMsg& nm_req, bool& is_removed);

 private:
  // Serves processExploreSw and processAdminForward.
  // The request answered -1 on the out queue (no device has its location code): the queue's rc.
  int queueNoDeviceAnswer(const NmMsg& nm_req);

 public:
  // Reports newly failed switch FRUs and miswired nodes of the explored
  // box (QuorltopodPostCheck.cpp). Always 0.
  int checkDbForPostErrors(int dev_id, const std::string& dev_explore_payload);
  // The POST failure event of a FRU, as device events carry it.
  static std::string postErrorEvent(const std::string& loc_code);

  // ---- Network-manager notices (QuorltopodNotice.cpp) ----
  // UPDATE_DEV_MAP: dev_list, sibling_trells and the topology follow the
  // central daemon's device map; a malformed map changes nothing.
  void updateDevMap(const NmMsg& nm_req);

 private:
  // The steps of updateDevMap: what the map changed, the walk over
  // dev_list and its device cases, then the devices new to the list.
  struct DevMapChange;
  void devMapWalk(const std::map<int, NmDevice>& new_list, DevMapChange& c);
  void devMapNewVport(NmDevice& old_dev, const NmDevice& new_dev, int id, const std::string& loc,
                      DevMapChange& c);
  void devMapGoingDown(NmDevice& old_dev, const NmDevice& new_dev, int id, const std::string& loc,
                       DevMapChange& c);
  void devMapGoingUp(std::map<int, NmDevice>::iterator dev, const NmDevice& new_dev,
                     const std::string& loc, DevMapChange& c);
  void devMapAddNew(std::map<int, NmDevice>& new_list, DevMapChange& c);

 public:
  void reexploreDevices(const std::string& payload);
  // A device-map payload whose head, list type and entries agree; `why`
  // says what does not.
  bool checkDeviceMapPayload(const std::string& payload, std::string& why) const;
  // The box of a device: under `loc`, else the first with its device id.
  std::map<std::string, TopoDevice>::iterator findNoticeBox(const std::string& loc, int dev_id);
  // Empties (and erases) the box of a device that left the map.
  void removeNoticeBox(int dev_id, const std::string& loc);
  // The master's view leaves the ports of its subnet; the subnet's nodes
  // are cleared and, with `erase`, the subnet too.
  void emptySubnetOfMaster(const std::string& master_loc, bool erase);

  // ---- Switch administration (QuorltopodAdmin.cpp, QuorltopodAdminReply.cpp,
  // QuorltopodPortAdmin.cpp, QuorltopodPartition.cpp) ----
  // Identify, priority, name, time and prefix requests: forwarded to the
  // device with the request's location code and parked, or refused -1.
  int processAdminForward(NmMsg& nm_req, bool& is_removed);
  // Their replies (and those of the width and product requests): the box
  // follows a successful reply, then the parked request is answered.
  int processAdminReply(NmMsg& nm_req, bool& is_removed);

 private:
  // The steps of processAdminReply: each kind of REPLIED reply (false when
  // too short for its fields), then the parked request answered.
  bool adminReplyPriority(const std::string& payload, const char* who, int32_t& result);
  bool adminReplyName(const std::string& payload, const char* who, int32_t& result);
  bool adminReplyIdentify(const std::string& payload, const char* who, int32_t& result);
  bool adminReplyTime(const std::string& payload, int32_t& result);
  bool adminReplyPrefix(const std::string& payload, const char* who, int32_t& result);
  int adminReplyAnswer(NmMsg& nm_req, bool& is_removed, const std::string& payload, bool replied,
                       bool short_reply, int32_t result, const char* who);

 public:
  // IO_ADMIN: the port codes a port, board or switch code stands for, each
  // followed by one NUL; the time-out grows with their number.
  void getPortLocCodes(const std::string& loc_code, int& num_loc_codes, std::string& port_loc_codes,
                       long& timeout);
  int processPortAdmin(NmMsg& nm_req, bool& is_removed);
  int processPortAdminReply(NmMsg& nm_req, bool& is_removed);
  // Partitions, through the switch of the subnet's master subnet manager.
  std::string getMasterSMLocationCode(const std::string& loc_code);
  int processPartition(NmMsg& nm_req, bool& is_removed);
  int processPartitionReply(NmMsg& nm_req, bool& is_removed);
  bool updateDbPartition(const std::string& cmd_request, const std::string& cmd_prefix,
                         uint32_t cmd_pkey, const std::string& cmd_port_guid, int cmd_port_id,
                         std::string& updated_table);
  // A partition text as the switch daemon reads the key it gives the switch
  // (colons dropped, hexadecimal, the low 32 bits kept), so TopoDB records
  // the key the switch applied. The traps' reader, partitionKeyValueSaturated,
  // differs on purpose: it follows the console's conversion.
  static uint32_t partitionKeyValueLowBits(const std::string& key_text);
  // The "xx:xx" text ("80:01") of a key's low 16 bits, as TopoDB lists keys.
  static std::string partitionKeyText(uint32_t value);
  // Shared steps of the administration arms: the forwarded copy goes out and
  // the request is parked, or, when the copy is above the frame limit and so
  // could never go out, or leaves less than `answer_room` bytes below it
  // (answerRoom: what the switch daemon's answer adds behind its echo of the
  // copy), the request is refused at once as its arm refuses
  // (`refusal_code`, behind the request's payload when `refusal_echoes`,
  // through echoAndCode); the refresh notices; a reply from a device the
  // request did not go to (true: traced and dropped).
  int parkForwarded(NmMsg& nm_req, NmMsg& copy, bool& is_removed, long timeout, const char* who,
                    size_t answer_room, int32_t refusal_code, bool refusal_echoes);
  // What the switch daemon writes behind its echo of a forwarded request of
  // sub-command `scmd` (`ports`: the port codes of a port list): the 4-byte
  // result (RESULT_BYTES); for a time synchronisation also the console's
  // time text; for a time reading also the switch's texts; for a port list
  // a result text per port. An answer that would pass the frame limit goes
  // without the echo, and every reply reader here takes the request's
  // fields from the echo.
  static size_t answerRoom(eNmMsgSubCommand scmd, size_t ports = 0);
  // The bytes of a forwarded administration request of sub-command `scmd`
  // behind its own fields (location code, then the LED state, priority,
  // name or new prefix and LMC); 0 also when the payload is too short for
  // them, which goes as before (the reply's reader finds no result where it
  // looks and answers a failure).
  static size_t bytesBehindFields(eNmMsgSubCommand scmd, const std::string& payload);
  static constexpr size_t RESULT_BYTES = 4;
  void queueRefresh(eNmMsgSubCommand kind, const char* who);
  bool replyFromOtherDevice(NmMsg& reply, bool& is_removed, const char* who);
  // A reply's own forwarded copy, the one with its sequence and sub-command
  // that went to its device, taken off the sent queue: false when there is none (answered
  // already, timed out, or never sent there).
  bool takeSentCopyOf(const NmMsg& reply, NmMsg& copy, const std::string& who);
  // A copy with the reply's sequence that went to another device, still
  // waiting on the sent queue.
  bool sentCopyElsewhere(const NmMsg& reply, NmMsg& copy);
  // The request parked for the device a reply came from, with the reply's
  // sequence and sub-command, taken off the pending queue (or only looked
  // up): of two parked requests with one sequence each has its own device.
  bool takeParkedOf(const NmMsg& reply, NmMsg& parked, const std::string& who);
  bool findParkedOf(const NmMsg& reply, NmMsg& parked);

  // ---- Requests answered here (QuorltopodApplSelf.cpp) ----
  int processGetDeviceId(NmMsg& nm_req, bool& is_removed);
  int processSetLoopbackMode(NmMsg& nm_req, bool& is_removed);
  int processCheckLoopbackAdapter(NmMsg& nm_req, bool& is_removed);
  int processReportDeviceError(NmMsg& nm_req, bool& is_removed);
  // Queues the NM_REPLY with `payload` and takes the request off
  // in_nm_queue: the rmQueue result.
  int answerSelf(NmMsg& nm_req, bool& is_removed, const std::string& payload, const char* who);
  // "EVENTID " id " LOCCODE " code " EVENTTYPE " type, the integers raw.
  static std::string eventText(uint32_t event_id, const std::string& loc_code, int32_t event_type);

  // ---- Event table (QuorltopodElaTable.cpp) ----
  static constexpr size_t ELA_FIELDS = 19;
  // Longest table line read; a longer one is skipped whole.
  static constexpr size_t ELA_LINE_MAX = 599;
  bool loadElaEvent();
  // The row of the id text, or an empty list; loads the table while empty.
  std::vector<std::string> getElaEvent(const std::string& eventID);
  // One table line into its 19 fields: false when it is no entry.
  static bool parseElaLine(const std::string& line, std::vector<std::string>& entry);
  // "0x" and eight upper-case hex digits.
  static std::string elaEventIdText(uint32_t event_id);

  // ---- Device events (QuorltopodAsync.cpp, QuorltopodEvents.cpp,
  // SwIBSMEvents.cpp, SwSystemEvents.cpp) ----
  // Whether the sender may report this event: switch event types only from
  // a switch, CEC types only from a CEC's service processor and for its own
  // box, a chassis trap only for a location in the sender's box. Traced
  // when it may not.
  bool asyncSenderMayReport(int dev_id, const std::string& payload);
  // The device-event handler's work: the check, the error log, the update.
  int handleDevAsync(NmMsg& nm_req, bool& is_removed);
  // Applies a device event to the topology by its type: 0, or the node and
  // port parse's result for the HCA and port events.
  int updateDbWithAsync(int dev_id, std::string dev_async_payload);
  int processIBSMTraps(eTrapName trap_name, int dev_id, std::string box_loccode,
                       std::string subnet_prefix, std::string node_guid, std::string port_pkeys,
                       std::string partition_type, int port_id);
  // processIBSMTraps' steps; `who` names the trap in the notice, `pre` prefixes their lines.
 private:
  void ibsmTrapPartition(bool added, int dev_id, const std::string& new_pkey, const char* who,
                         const char* pre);
  void ibsmTrapPartitionMember(bool added, int dev_id, const std::string& node_guid, int port_id,
                               const std::string& new_pkey, const char* who, const char* pre);
  // While the master is exploring: the port is queued for an explore through it.
  void ibsmMemberExploreMasterPort(int dev_id, const std::string& node_guid, int port_id,
                                   const char* pre);
  // The master's view of the port gives its logical HCA port's partitions.
  void ibsmMemberCopyToLogicalPort(const PortTopo& sp, const char* who, const char* pre);
  void ibsmTrapSlaveToMaster(int dev_id, const std::string& subnet_prefix,
                             const std::string& node_guid, const std::string& port_pkeys,
                             const char* who, const char* pre);
  // The new master's own subnet record, unless it has one.
  void ibsmSlaveRecordSubnet(const std::string& dev_loc_code, const std::string& subnet_prefix,
                             const std::string& new_master_node_guid, const std::string& port_pkeys,
                             const char* pre);

 public:
  int processSystemTraps(eTrapName trap_name, int dev_id, std::string box_loccode,
                         std::string subnet_prefix, int box_slot, int sensor_id,
                         std::string eventID_str, std::string node_guid, std::string port_pkeys,
                         eEnvStatus env_status, uint32_t sensor_slot_id, uint32_t sensor_temp);
  // processSystemTraps' steps, one per kind of chassis trap; `who` prefixes their lines.
 private:
  void systemTrapFullExplore(int dev_id, const char* who);
  void systemTrapReset(int dev_id, const std::string& box_loccode, const char* who);
  void systemTrapPortExplore(int dev_id, const std::string& port_loc_code, const char* who);
  void systemTrapCardUp(int dev_id, const std::string& card_loc_code, const char* who);
  void systemTrapCardDown(int dev_id, const std::string& card_loc_code, const char* who);
  // The card's ports leave the master's view: whether any did.
  bool cardDownTakeBackPorts(TopoDevice& box, SmSubnet& subnet, const std::string& card_loc_code);
  void systemTrapPowerSupply(bool down, int dev_id, std::string box_loccode, const char* who);
  void systemTrapFan(bool down, int dev_id, std::string box_loccode, const char* who);
  void systemTrapSensor(int dev_id, const std::string& box_loccode, int box_slot, int sensor_id,
                        eEnvStatus env_status, uint32_t sensor_slot_id, uint32_t sensor_temp,
                        const char* who);
  void systemTrapSmState(eSmMode mode, int dev_id, const char* who);

 public:
  int switchReset(int dev_id);
  // Replaces the CEC's nodes by `topo_dev`'s.
  void updateCecNodesPorts(std::map<std::string, TopoDevice>::iterator& dev_itr,
                           TopoDevice& topo_dev);
  // A trap's partition text as the console's unsigned conversion reads it
  // (colons dropped, hexadecimal in 32 bits, a value past them giving the
  // largest), so a trap's key is the one the console would record. The
  // partition replies' reader, partitionKeyValueLowBits, differs on purpose:
  // it follows the switch daemon. The key's text: partitionKeyText.
  static uint32_t partitionKeyValueSaturated(const std::string& text);

  // ---- Serviceable events (QuorltopodEventLog.cpp, QuorltopodEventLoc.cpp) ----
  // Writes zero, one or two error-log entries for the event payload.
  void logAsyncEvent(int source_id, std::string async_payload);
  // One pass: false when the whole call must end (no id, no location, a
  // port in diagnose mode), true when the next pass may run.
  bool logOnePass(int source_id, uint32_t pass_id, const std::string& payload_loc,
                  const std::string& ip_addr, int cardnum_int, int portnum_int,
                  const std::string& node_guid);

 private:
  // The steps of logOnePass: its working state, the switch model check,
  // the row's fields, the log snapshot, the MTMS pair and the data blocks.
  struct EventPass;
  void eventPassSwitchModel(EventPass& p);
  void eventPassRowFields(EventPass& p);
  void eventPassSnapshot(EventPass& p, const std::string& ip_addr);
  void eventPassMtms(EventPass& p);
  void eventPassPrimary(EventPass& p);
  void eventPassSecondary(EventPass& p);

 public:
  std::string getBoxModel(const std::string& loc_code);
  std::string getBoxType(const std::string& loc_code);
  // Completes an event's location text from the reporting device, a slot,
  // a port and a node GUID (-1 and empty when the event had none); empty
  // when the device is unknown and the text was not whole.
  std::string buildLocCode(const std::string& box_loccode, int dev_id, int slot_id, int port_id,
                           const std::string& node_guid);
  // The callout groups "(id,code,vpd)" of the keyword list, comma-joined
  // (QuorltopodFruList.cpp).
  std::string buildFruList(const std::string& physLocCode, const std::string& refCodeExt_str);

 private:
  // The steps of buildFruList: its working state, adding a group, the base
  // code, and the rules of the keywords by what they derive a code from.
  struct FruListWork;
  void fruListAdd(FruListWork& w, const std::string& f);
  void fruListAddTraced(FruListWork& w, const std::string& f, const char* which);
  void fruListBaseCode(FruListWork& w);
  void fruListOwnCode(FruListWork& w);
  void fruListByModelOrBase(FruListWork& w);
  void fruListOtherEnd(FruListWork& w);
  void fruListPortNeighbour(FruListWork& w);
  void fruListBoxNeighbours(FruListWork& w);

 public:
  // 16 or more upper-case hex digits: frame, cage, cage and device type,
  // card and port.
  std::string buildFruLocationID(const std::string& physLocCode, const std::string& keyword);

 private:
  // The steps of buildFruLocationID: the frame, cage and cage type of the
  // box, then the device type (and cage type) of the keyword.
  void fruLocIdBox(const std::string& physLocCode, const std::string& keyword,
                   const std::string& model, std::string& cFrame, std::string& cCage,
                   std::string& cagetype);
  void fruLocIdDeviceType(const std::string& physLocCode, const std::string& keyword,
                          std::string& devtype, std::string& cagetype);

 public:
  // "part,serial,ccin", "NA" for each unknown field.
  std::string getVpdInfo(const std::string& physLocCode, const std::string& keyword);
  // Has the snapshot script collect the switch's logs: the snapshot file's
  // path as the script was given it (under QUORL_ROOT), or empty when none
  // was taken (no IPv4 address, no console address on the switch's network,
  // the script failed or outlasted its limit).
  std::string run_tslog(const std::string& switch_ip);
  // The console address on the switch's network (same first octet, first
  // listed wins): 0, or 2 with `my_sw_trell_addr` untouched.
  int fillMyHostAddrBySw(const std::string& any_sw_ip_adr, std::string& my_sw_trell_addr);
  // The console's IPv4 interface addresses in listed order; tests replace it.
  virtual std::vector<std::string> interfaceAddresses();

  // ---- Parked requests (QuorltopodPendingNm.cpp) ----
  // Forwards a copy of the request to `dev_id`, removes the request from
  // in_nm_queue and parks it for `timeout` seconds. 0, or the failed queue
  // operation's result.
  int parkRequest(NmMsg& nm_req, bool& is_removed, int dev_id, long timeout, const char* who);
  // Answers the request parked under the reply's sequence for the reply's
  // device with a DEV_REPLY carrying `payload`, and withdraws its forwarded
  // copy. Only the thread
  // that takes the parked request answers it. 1 answered, 0 nothing parked
  // (or the reply came from another device: dropped), -1 a queue failed.
  // A payload above the frame limit is answered with its last 4 bytes, the
  // result every arm puts last.
  int answerParkedRequest(const NmMsg& reply, const std::string& payload, const char* who);
  // The answer that repeats a request: `echo` followed by the 4-byte
  // `code`, or the code alone when the two would pass the frame limit
  // (NmMsg::MAX_PAYLOAD_BYTES), so that no answer is too large to go out.
  static std::string echoAndCode(const std::string& echo, int32_t code);
  // The request's payload followed by CMD_NOT_SUPPORTED (echoAndCode).
  static std::string notSupportedPayload(const NmMsg& request);

  // ---- Location codes and keys (QuorltopodDb.cpp) ----
  // Position of the "-" that starts the card part ("-C<digit>" right behind
  // "-P<digits>"), npos when there is none.
  std::string::size_type findCardPos(const std::string& loc_code) const;
  // The box that owns the code: the text before the first "-P", or, when
  // that is no box, the last CEC whose nodes (else FRUs) hold the card.
  std::string parseBoxLocCode(const std::string& loc_code);
  std::string parseNodeLocCode(const std::string& loc_code) const;
  int parsePortIndexFromLocCode(const std::string& loc_code) const;
  std::string parseNodeKeyFromPortKey(const std::string& node_ports_key) const;
  std::string buildNodePortsKey(const std::string& nloc_code, const std::string& nguid,
                                int pid) const;
  std::string buildLogicalPhysicalKey(const std::string& node_guid, int pid) const;
  // Comma lists, edited by plain text search.
  std::string addSubStr(const std::string& from_str, const std::string& add_str) const;
  std::string removeSubStr(const std::string& from_str, const std::string& rm_str) const;

  // ---- Topology lookups (QuorltopodDb.cpp) ----
  // Walks in key order; out-parameters that are copies stay untouched on a
  // miss, pointers are null. The dev_list look-ups (mapLocCodeToId,
  // mapDevIdToLocCode, getSmmDevItr) take no lock: their callers hold
  // devs_map_mutex.
  std::string findPortGuidInPorts(const std::string& nbr_port_guid,
                                  const std::map<std::string, PortTopo>& node_ports) const;
  std::string findNodeLocCodeByGuidInDevs(const std::string& nbr_node_guid) const;
  bool findNeighborByGuidAndPortInDevs(const std::string& node_guid, int id, PortTopo*& nbr_ptr);
  bool findPortByGuidAndPortInDevs(const std::string& node_guid, int index, PortTopo*& port_ptr);
  bool findPortByLocCode(const std::string& loc_code, PortTopo*& port_ptr, NodeTopo*& node_ptr);
  int findSubnetByGuidInSubnets(const std::string& nbr_node_guid, SmDevice& node_sm_device);
  std::string findPortSmmInfo(const std::string& port_node_guid, int port_id,
                              PortTopo& sm_port_info);
  int mapLocCodeToId(const std::string& req_loc_code) const;
  // The device whose own location code is `loc_code`, matched whole (a card
  // or port code names no device here); -1 for none, and for an empty code,
  // which would match any device that has none yet. Takes devs_map_mutex.
  int devIdOfExactLocCode(const std::string& loc_code);
  std::string mapDevIdToLocCode(int use_dev_id) const;
  int mapPortGuidToIndex(const std::string& subnet_prefix, const std::string& req_port_guid) const;
  // The node GUID followed by one NUL byte; empty on a miss.
  std::string mapPortGuidToNodeGuid(const std::string& subnet_prefix,
                                    const std::string& req_port_guid) const;
  std::string getNbrLocCode(const std::string& physLocCode);
  bool findPortDiagMode(const std::string& port_loc_code);
  std::map<int, NmDevice>::iterator getSmmDevItr(std::map<int, PortTopo>::iterator port_itr,
                                                 std::string& master_loc_code);
  bool findNodeByLocCode(const std::string& loc_code, NodeTopo*& node_ptr);
  bool findLHCAByLocCode(const std::string& loc_code, PortTopo*& port_ptr, NodeTopo*& node_ptr);
  // Removes the first subnet with the new one's prefix, then inserts it
  // under `loc_code` unless that key is still taken.
  void insertSubnet(const std::string& loc_code, const SmSubnet& subnet);
  // The master's location code of the first subnet with this prefix.
  std::string getSMLocCodeByPrefix(const std::string& subnet_prefix) const;

  // ---- Explore merge (QuorltopodExploreParse.cpp, QuorltopodExploreMerge.cpp) ----
  // All run on the incoming-message thread; each look-up of dev_list holds
  // devs_map_mutex, and nothing found there is kept past its release.
  //
  // Merges a full explore reply: 0 merged, 1 dropped.
  int parseExplorePayload(int dev_id, const std::string& dev_explore_payload);
  // The prefix of the subnet whose master the box names (last in key order).
  int setSmmPrefix(TopoDevice& dev_itr);
  // A switch that does not master its subnet takes `subnet`'s prefix and
  // master GUID when its own subnet manager reports that prefix (PREFIX,
  // assigned_prefix) and it names no master of another prefix: true when
  // it did.
  bool takeOwnSubnet(TopoDevice& box, const SmSubnet& subnet);
  // The box level of a full reply and its explore state: 0 merge, 1 drop.
  int parseLocalPayload(int dev_id, const std::string& dev_explore_payload, TopoDevice& topo_dev,
                        uint32_t& p1_event_id, uint32_t& p2_event_id, SmSubnet& dev_subnet);

 private:
  // The steps of parseLocalPayload, and the device bookkeeping the explore merges share.
  // The device's explore counted as answered under devs_map_mutex, when the reply counts
  // (explore_reply_counts; else still_pending only reads the count); `not_found` runs under it
  // when dev_list has no such device: false; `loc_code`, when given, takes its location code.
  bool decrementPendingOf(int dev_id, bool& still_pending, const std::function<void()>& not_found,
                          std::string* loc_code = nullptr);
  // The device marked for a new explore, when dev_list has it.
  void markForReExplore(int dev_id);
  // The explore state read into the box and the device's bookkeeping settled by it: 0 go on,
  // 1 drop the reply, -1 the payload ended before the value.
  int actOnExploreState(ExploreReader& tok, int dev_id, bool still_pending, TopoDevice& topo_dev,
                        bool& got_expstate);
  // A top-level tag read into the box, or a node or master section passed over: false for
  // any other word.
  bool readBoxTag(ExploreReader& tok, const std::string& tag, int dev_id, TopoDevice& topo_dev);
  // The box record's top-level values as read.
  void traceBoxSummary(int dev_id, const TopoDevice& topo_dev);
  // The box's key when the reply named none (the device's location code, MTMS or name): 1 none.
  int settleBoxKey(int dev_id, TopoDevice& topo_dev);

 public:
  // Every [NODE] and [PORT] of the payload into the staging maps: 0, or 1
  // when a port had to be dropped.
  int parseLocalTopologyPayload(const std::string& dev_explore_payload,
                                std::map<std::string, NodeTopo>& phys_hcas,
                                std::map<std::string, NodeTopo>& logical_hcas,
                                std::map<std::string, NodeTopo>& logical_sws, TopoDevice& topo_dev,
                                std::map<std::string, PortTopo>& node_ports, uint32_t& p1_event_id,
                                uint32_t& p2_event_id);

 private:
  // The steps of parseLocalTopologyPayload.
  // One [NODE] section's node into its staging map, or a physical switch into the box;
  // `carried` holds which values the section set.
  void stageLocalNode(NodeTopo& node, uint32_t carried, std::map<std::string, NodeTopo>& phys_hcas,
                      std::map<std::string, NodeTopo>& logical_hcas,
                      std::map<std::string, NodeTopo>& logical_sws, TopoDevice& topo_dev);
  // One [PORT] section's port completed and staged: 1 when it had to be dropped.
  int stageLocalPort(PortTopo& port, bool got_port_id, std::map<std::string, PortTopo>& node_ports);

 public:
  // Ties the logical nodes to their physical HCA and moves nodes and ports
  // into the box record. 0.
  int fillLocalTopologyInDevice(std::map<std::string, NodeTopo>& phys_hcas,
                                std::map<std::string, NodeTopo>& logical_hcas,
                                std::map<std::string, NodeTopo>& logical_sws, TopoDevice& topo_dev,
                                std::map<std::string, PortTopo>& node_ports);

 private:
  // The stages of fillLocalTopologyInDevice.
  // The logical switches' ports that face a logical HCA get its node GUID and the switch's prefix.
  void fillLswPortNeighbours(std::map<std::string, NodeTopo>& logical_sws,
                             const TopoDevice& topo_dev,
                             std::map<std::string, PortTopo>& node_ports);
  // A logical node takes the state, sides and connection of the physical HCA at its location.
  void fillFromPhca(NodeTopo& n, const char* what, const char* no_sides,
                    const std::map<std::string, NodeTopo>& phys_hcas,
                    const std::map<std::string, NodeTopo>& logical_sws);
  // The logical switches' ports take the switch's location code as their node's.
  void fixLswPortLocCodes(const std::map<std::string, NodeTopo>& logical_sws,
                          std::map<std::string, PortTopo>& node_ports);
  // The logical HCAs, then the logical switches, into the box's nodes.
  void putLogicalNodes(const std::map<std::string, NodeTopo>& logical_hcas,
                       const std::map<std::string, NodeTopo>& logical_sws, TopoDevice& topo_dev);
  // Every staged port onto its node in the box (or the node of its location code alone).
  void attachStagedPorts(const std::map<std::string, PortTopo>& node_ports, TopoDevice& topo_dev);

 public:
  // Replaces the subnet's node table with the payload's master tables. 0.
  int parseMasterTopologyPayload(SmSubnet& sm_subnet, const std::string& dev_explore_payload);
  // One [SMPORT] section from the reader's position: 0 when the master has
  // the port (a PHYSSTATE other than 0), else -1.
  int parseMasterTopologyPort(ExploreReader& tok, PortTopo& sm_port);
  int updateSmInfoInDevice(TopoDevice& topo_dev);
  int updateSmInfoToLocalDevices(const std::string& smm_loc_code);
  int removeSmInfoFromLocalDevices(const std::map<int, PortTopo>& smm_ports);
  int updateSubnetAndNeighbor();
  // Merges an explore-master reply: 1 dropped, else 0.
  int parseExploreMasterPayload(int dev_id, const std::string& dev_explore_payload);
  // One above the highest frame or ELA frame of the stored boxes.
  int assignElaFrame();
  // The merges as the explore arm calls them: 0 whatever the merge did.
  int updateDbWithExplore(int dev_id, const std::string& dev_explore_payload);
  int updateDbWithExploreMaster(int dev_id, const std::string& dev_explore_payload);
  // Merges an explore-master-port reply (QuorltopodMasterPortMerge.cpp):
  // -1 when the asked switch is unknown, 1 dropped, else 0.
  int parseExploreMasterPortPayload(int dev_id, const std::string& dev_explore_payload);
  // One [SMPORT] record (`rc` 0 when the master has the port) into the
  // master's subnet record and the owning box's port.
  void mergeMasterPort(const PortTopo& sm_port, int rc, const std::string& smm_loc_code);
  int updateDbWithExploreMasterPort(int dev_id, const std::string& dev_explore_payload);

  // ---- Topology database (QuorltopodExplore.cpp) ----
  // Replaces TopoDB whole through TopoDB.tmp: 0, or -1 with TopoDB as it
  // was. Takes devs_map_mutex itself for the TRELLs and Chassis sections,
  // so the caller must not hold it. `table` only names the change in the
  // trace.
  int writeTopoDB(const std::string& table);
  // A change that TopoDB must show: the rewrite, then one REFRESH_TOPO,
  // both traced under `who`. While the incoming pass holds a burst (more
  // device events or explore replies wait behind this one) the rewrite is
  // owed instead, for at most TOPODB_BURST_LIMIT after the first owed
  // change; the pass pays it once for the whole burst, or sooner: before
  // the thread waits for a snapshot, and at the limit. 0, or the refresh's
  // addQueue result. Incoming thread only.
  int topoDbChanged(const char* who, const std::string& table);
  // Pays an owed rewrite (and its one REFRESH_TOPO); nothing when none is
  // owed. Incoming thread only.
  int flushTopoDb();
  // Pays an owed rewrite once it has been owed for TOPODB_BURST_LIMIT:
  // the pass looks before each message, so burst members that change
  // nothing cannot hold it back. Incoming thread only.
  void flushTopoDbWhenDue();
  // The file's whole text, time stamp included (the writer's render step).
  std::string renderTopoDB();
  // The console line of the TRELLs section.
  static std::string showTrell(const TrellInfo& trell);
  // Local time as hh:mm:ss:MM/DD/YYYY.
  static std::string stampText(time_t when);
  // The writer's file calls; tests install their own.
  void setDbFiles(TopoDbFiles* files) {
    db_files = files != nullptr ? files : &TopoDbFiles::system();
  }

  // ---- State ----
  std::atomic<int> my_source_id{0};
  NmQueue in_nm_queue;
  NmQueue out_nm_queue;
  NmQueue sent_nm_queue;
  NmQueue pending_nm_queue;
  std::atomic<int> quorld_fd{-1};
  // Sets the socket to the central daemon as a new link (QuorltopodOutNm.cpp):
  // the outgoing thread writes on it even when an earlier link with the
  // same socket number failed. The main thread's registration sets every
  // new socket through it.
  void setQuorldFd(int fd);
  std::string in_nm_appl_name = "QUORLTOPOD_IN";
  std::string out_nm_appl_name = "QUORLTOPOD_OUT";
  std::string sent_nm_appl_name = "QUORLTOPOD_SENT";
  std::string pending_nm_appl_name = "QUORLTOPOD_PENDING";
  // Close-on-exec: the snapshot script, started while it is open, must not
  // inherit it.
  CloexecInputFile topo_events_config;
  std::map<std::string, std::vector<std::string>> ela_events;
  std::map<int, NmDevice> dev_list;
  std::map<int, TrellInfo> sibling_trells;
  std::map<std::string, TopoDevice> topo_devices;
  std::map<std::string, SmSubnet> sm_subnets;
  std::map<std::string, std::string> logical_physical;
  std::map<std::string, ExploreMasterPort> pending_explores;
  pthread_mutex_t devs_map_mutex;
  pthread_mutex_t ddb_mutex;
  // The incoming pass's burst state: whether rewrites are owed rather than
  // made, whether one is owed, and since when (monotonic milliseconds).
  bool topodb_burst = false;
  bool topodb_owed = false;
  // Whether the explore reply being merged took its copy off the sent
  // queue, and so counts its explore as answered (decrementPendingOf); a
  // reply whose copy the sent sweep timed out, or an EXPLORE_SW's, which was
  // never counted, is merged for its data alone. Incoming thread only.
  bool explore_reply_counts = true;
  int64_t topodb_owed_since_ms = 0;
  // How long the last database write held devs_map_mutex (monotonic
  // nanoseconds), for measurements.
  int64_t devs_map_hold_ns = 0;

 private:
  // One more for every socket setQuorldFd sets, so that a new link is told
  // from an old one with the same socket number.
  std::atomic<uint64_t> link_generation{0};
  // The link the outgoing thread last failed on (none: the largest value);
  // nothing more is written on it. The outgoing thread's own.
  uint64_t failed_link = UINT64_MAX;
  // Renders the TRELLs and Chassis sections under devs_map_mutex.
  void renderDeviceSections(std::string& out);
  // Renders every section after the first two lines.
  void renderSections(std::string& out);
  int writeAll(int fd, const std::string& text);
  // Device-event helpers: rewrite TopoDB and queue REFRESH_TOPO, traced
  // under `who`; a full explore mark on the device (false when unknown);
  // the device's location code (empty when unknown).
  void asyncWriteAndRefresh(const char* who, const std::string& table);
  bool asyncFullExplore(int dev_id, eAsyncExploreType kind = ASYNC_EXP_FULL);
  std::string asyncDevLocCode(int dev_id, bool* found = nullptr);
  void cecNameChange(int dev_id, AsyncEvent& ev);
  void cecStateChange(int dev_id, AsyncEvent& ev);
  void lparNameChange(int dev_id, AsyncEvent& ev);
  int hcaPortChange(int dev_id, AsyncEvent& ev, const std::string& payload, bool port);

  TopoDbFiles* db_files = &TopoDbFiles::system();
};

#endif
