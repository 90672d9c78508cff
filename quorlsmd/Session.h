// Session: the switch daemon's SNMP version 2c conversation with one switch.
//
// A thread that must talk to a switch makes a Session on its own stack,
// gives it the switch's address, opens it with a community, runs walks, GETs
// or SETs, reads what the walks left in the session's result and lets the
// object go (the destructor closes the conversation). An object belongs to
// one thread; net-snmp's single-session calls keep each session's state in
// its own handle, so sessions on different threads are independent.
//
// The members are grouped by where they live:
//   Session.cpp          construction, open and close, the GETBULK walk and
//                        the single GET every other member rests on;
//   SessionExplore.cpp   the full switch explore;
//   SessionMaster.cpp    the master, master-port and master-node-port walks;
//   further files        the configuration commands and the trap reception
//                        add their members in the sections marked below.
//
// Results go through an out-parameter `exitval` (NM_SUCCESS, or
// SESSION_NOT_OPENNED, ERR_SNMP_PKT_UNKNOWN_REASON, SNMP_STAT_TIMEOUT,
// SNMP_STAT_ERROR); nothing throws. Object identifier lengths are counts of
// sub-identifiers (net-snmp's oid is 8 bytes here).
#ifndef QUORL_SESSION_H
#define QUORL_SESSION_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "NmTrace.h"
#include "SessionResult.h"
#include "SnmpText.h"
#include "Statistics.h"
#include "SwQueue.h"

class Session {
 public:
  // Module version written into the session's trace lines.
  static constexpr const char* VERSION = "1.8";
  // Per-try time-out of an exchange, before QUORL_TIME_SCALE, and retries.
  static constexpr double TIMEOUT_SECONDS = 10.0;
  static constexpr int RETRIES = 3;
  // The subnet-manager row creation of setPrefixLMC: a first wait, then
  // this many attempts, each after a shorter wait.
  static constexpr double CREATE_FIRST_WAIT_SECONDS = 5.0;
  static constexpr double CREATE_RETRY_WAIT_SECONDS = 1.0;
  static constexpr int CREATE_ATTEMPTS = 20;
  // Receive buffer asked for the trap listener's socket.
  static constexpr int TRAP_RECEIVE_BUFFER_BYTES = 4 * 1024 * 1024;

  Session(NmTrace& tr, const std::string& apl_nm);
  Session(const std::string& dev_addr, NmTrace& tr, const std::string& apl_nm);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Takes effect at the next openSession.
  void setDevIp(const std::string& devIp) { dev_ip_addr = devIp; }
  const std::string& getDevIp() const { return dev_ip_addr; }
  SessionResult* getResultPtr() { return &result; }

  // Opens the net-snmp session to the switch with `requested_community`: 0,
  // or -1 when the library refuses (an empty community is refused too).
  int openSession(const std::string& requested_community);
  // Closes an open session; safe on a closed object and twice.
  void closeSession();
  bool isOpen() const { return sessp != nullptr; }
  // The write community, which every session of the daemon opens with, and
  // the read community of the watchdog's poll. Empty when not configured.
  const std::string& writeCommunity() const { return SNMP_WRITE_COMMUNITY; }
  const std::string& readCommunity() const { return SNMP_READ_COMMUNITY; }

  // One GET of `TBL_OID`; the value as the library prints it ("INTEGER: 5").
  // With `no_value`, tells whether the agent answered without a value: an
  // exception (noSuchObject, noSuchInstance, endOfMibView), error status
  // noSuchName or a NULL value; the text is then the library's words for it.
  std::string exploreVariable(int& exitval, const oid* TBL_OID, unsigned TBL_OID_LEN,
                              bool* no_value = nullptr);

  // --- Switch explore (SessionExplore.cpp, SessionMaster.cpp) ---
  int fullExplore();
  int exploreMaster();
  // The whole reply payload of one port; `exitval` as told above, or
  // SNMP_STAT_ERROR for a prefix or GUID that is not 8 hexadecimal bytes.
  std::string explorePort(int& exitval, const std::string& subnet_prefix,
                          const std::string& node_guid, unsigned long port_id);
  int exploreMasterNodePort(const std::string& subnet_prefix, const std::string& node_guid,
                            unsigned short num_ports);

  // --- Configuration commands (SessionCommands.cpp) ---
  // Results are the codes of QuorldRc.h: NM_SUCCESS, or SESSION_NOT_OPENNED,
  // ERR_SNMP_PKT_UNKNOWN_REASON, SNMP_STAT_TIMEOUT, SNMP_STAT_ERROR,
  // ERR_SNMP_ADD_VAR unless a member says otherwise. All need an open session
  // (the write community), except pollSw, which opens its own.

  // Sends a SET that the caller built (always consumed): 0 the switch
  // answered without error, 1 no usable answer (or no session), 2 an error
  // status. `func` names the caller's step in the traces.
  int sendVars(netsnmp_pdu* pdu, const char* func);
  // Groups of two digits and a separator: ':' makes the next group
  // hexadecimal, ';' decimal. Writes one sub-identifier per group from
  // oid_ar[0] on (room for one per started group of three characters);
  // returns the length of `vals`.
  static unsigned setOidVals(oid* oid_ar, const std::string& vals);

  // Port administrative state: one result per distinct location code.
  std::map<std::string, int> adminInterfaces(const std::vector<std::string>& port_loc_codes,
                                             bool state);
  int administrate(int ifinterface, bool state);
  // Position of the "-" that starts the card part; (unsigned)-1 when none.
  static unsigned findCardPos(const std::string& loc_code);

  int changeSMPriority(int32_t newPriority);
  int nameSw(const std::string& swName);

  int actionOnSwPartition(int configAction, const std::string& pkey,
                          const std::string& subnetPrefix);
  int actionHcaToPartition(int configAction, const std::string& pkey,
                           const std::string& subnetPrefix, const std::string& portNodeGuid,
                           int portId);

  // 0, or the first failed step's result: 1 no usable answer, 2 an error
  // status, 3 a variable that could not be added (or a prefix that is not
  // eight hexadecimal pairs).
  int setPrefixLMC(const std::string& orig_subnet_prefix, const std::string& new_subnet_prefix,
                   int LMC);

  int identifyChassis(bool led_state);
  int setPortWidth(const std::string& subnet_prefix, const std::string& port_guid, int port_id,
                   int port_width);

  // "mm/dd/yy:HH:MM:SS" as sent when the switch took it, else "".
  std::string syncTime();
  int readSwTime(std::string& sw_time, std::string& trell_time);

  // 0 when all sixteen counters were read, else BAD_RESP_OR_TIMEOUT.
  int getReadStatistics(const std::string& location, const std::string& port_index,
                        const std::string& node_guid, const std::string& subnet_prefix,
                        read_statistics_results& results);
  // 0, CMD_FAILED, SNMP_SYNC_RESP_ERR_1, SNMP_SYNC_RESP_ERR_2,
  // SNMP_SYNC_RESP_ERR_TO or SESSION_NOT_OPENNED.
  int resetStatistics(const std::string& location, const std::string& port_index,
                      const std::string& node_guid, const std::string& subnet_prefix);
  static uint64_t convCounter(const std::string& counter);

  // True when the switch at `sw_ip` answers sysObjectID.0 (read community)
  // with an identifier of a managed switch family.
  bool pollSw(const std::string& sw_ip);

  // --- Trap reception (SessionTraps.cpp) ---
  // Makes the console (`my_sw_trell_addr`) the switch's only trap receiver.
  int registerAsTrapReceiver(const std::string& my_sw_trell_addr);
  // 0 row destroyed, 1 no usable answer, 2 an error status.
  int unregisterAsTrapReceiver(const std::string& my_sw_trell_addr);

  // Tells whether a trap's sender is a switch of the daemon's switch map;
  // only such traps are decoded.
  using KnownSwitch = std::function<bool(const std::string& sender_ip)>;
  // The default: the sender's address is in sw_ip_map.
  static bool senderInSwitchMap(const std::string& sender_ip);
  // Where the listener puts decoded traps (default in_sw_queue) and whom it
  // asks about senders (default senderInSwitchMap); set before listening.
  void setTrapQueue(SwQueue* queue) { trap_queue = queue; }
  void setKnownSwitch(KnownSwitch known) { known_switch = std::move(known); }
  // Listens on UDP `my_sw_trell_addr`:trap port and queues one switch
  // message per trap or inform of a known switch: 3 when it cannot listen,
  // 0 when the loop ended.
  int listenTrapCallbackForever(const std::string& my_sw_trell_addr);
  // Ends listening on this object from any thread, for good:
  // listenTrapCallbackForever returns 0 soon after (at once when it has not
  // started yet). A new listening run takes a new Session.
  void stopListening();
  static int snmpTrapInput(int op, netsnmp_session* session, int req_id, netsnmp_pdu* pdu,
                           void* magic);

 private:
  // GETBULK walk of the subtree under `TBL_OID` with `errindex` as the
  // max-repetitions of every request. The caller owns the returned copies on
  // every path. A walk stops with ERR_SNMP_PKT_UNKNOWN_REASON when the agent
  // returns an object identifier that does not increase.
  VarList exploreTable(int& exitval, const oid* TBL_OID, unsigned TBL_OID_LEN, int errindex);

  // Sends `pdu` (always consumed) and sorts the outcome into a result code,
  // tracing as a GET does; `*response` is the answer or null.
  int sendGet(netsnmp_pdu* pdu, netsnmp_pdu** response, const char* who);

  // The port-table pass of exploreMaster: walks the eight columns; returns
  // the walk code, or 1 when the columns' row counts differ.
  int walkPortColumns();

  // net-snmp opens the open session's socket itself: it is made
  // close-on-exec at once, as every socket of the daemons is.
  void socketCloseOnExec();

  const std::string SNMP_READ_COMMUNITY;
  const std::string SNMP_WRITE_COMMUNITY;
  const int REGISTER_MAX_TYPES = 128;
  const int REGISTER_MAX_VALUES = 128;
  void* sessp = nullptr;
  SessionResult result;
  std::string dev_ip_addr;
  bool session_openned = false;
  NmTrace& nm_trace;
  std::string appl_name;

  static std::string readCommunityFromSettings(bool write, NmTrace& tr, const std::string& appl);

  // --- Configuration commands and trap reception (own files) ---
  // Adds one typed-text variable; the library's result (0 added).
  static int addVar(netsnmp_pdu* pdu, const std::vector<oid>& name, char type,
                    const std::string& value);
  // How a sent SET came back.
  struct SetAnswer {
    enum Kind { NO_SESSION, OK, ERROR_STATUS, TIMEOUT, OTHER } kind = NO_SESSION;
    int status = 0;  // the library's status
    long errstat = 0;
    long errindex = 0;
    std::string failed_oid;  // printed name of the failed variable, or ""
    std::string failed_value;
    std::string errstr;  // the session's error text (OTHER)
  };
  // Sends `pdu` (always consumed) and sorts the answer.
  SetAnswer sendSet(netsnmp_pdu* pdu);
  // What one command returns and traces for each way its SET can end.
  // Texts are whole lines, written after `prefix`; nullptr leaves a line
  // out. The failed-object line is written when the answer names an index
  // (or, with `failed_if_named`, a printed variable), followed by the
  // variable's name on stderr.
  struct SetReport {
    int no_session, ok, error_status, timeout, other;  // result codes
    const char* ok_text = nullptr;
    bool reason = true;  // "Error in packet. Reason=..."
    const char* failed_text = nullptr;
    bool failed_index = false;  // failed_text gets the index appended
    bool failed_if_named = false;
    const char* timeout_text = nullptr;
    bool timeout_address = false;  // timeout_text gets the switch's address
    bool sending = true;           // "sending set request."
    bool response = true;          // "response back, status=..."
    const char* prefix = "";
  };
  // The codes of most commands: NM_SUCCESS, SESSION_NOT_OPENNED, ...
  static SetReport commandReport();
  // Checks the session, sends `pdu` (always consumed) and returns the code
  // `r` gives the answer, tracing as `r` says under the caller's name `func`.
  int runSet(netsnmp_pdu* pdu, const char* func, const SetReport& r);

  SwQueue* trap_queue = nullptr;
  KnownSwitch known_switch;
  std::mutex listen_mutex;
  int listen_wake_fd = -1;  // write end of the running listener's wake pipe
  bool listen_stop = false;
};

#endif
