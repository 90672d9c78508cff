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

#include <string>
#include <vector>

#include "NmTrace.h"
#include "SessionResult.h"
#include "SnmpText.h"

class Session {
 public:
  // Module version written into the session's trace lines.
  static constexpr const char* VERSION = "1.8";
  // Per-try time-out of an exchange, before QUORL_TIME_SCALE, and retries.
  static constexpr double TIMEOUT_SECONDS = 10.0;
  static constexpr int RETRIES = 3;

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
  std::string exploreVariable(int& exitval, const oid* TBL_OID, unsigned TBL_OID_LEN);

  // --- Switch explore (SessionExplore.cpp, SessionMaster.cpp) ---
  int fullExplore();
  int exploreMaster();
  // The whole reply payload of one port; `exitval` as told above, or
  // SNMP_STAT_ERROR for a prefix or GUID that is not 8 hexadecimal bytes.
  std::string explorePort(int& exitval, const std::string& subnet_prefix,
                          const std::string& node_guid, unsigned long port_id);
  int exploreMasterNodePort(const std::string& subnet_prefix, const std::string& node_guid,
                            unsigned short num_ports);

  // --- Configuration commands (added in their own source file) ---

  // --- Trap reception (added in their own source file) ---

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
};

#endif
