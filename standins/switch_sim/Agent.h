// Agent: one simulated switch. An SNMP version 2c agent on its own loopback
// address, serving GET, GETNEXT, GETBULK and SET from a MibStore, with a
// read and a write community (any other community gets no answer), a text
// control channel for traps and faults, and a log of every PDU received.
//
// The agent uses the net-snmp library only for the wire (its server
// transport and PDU codec); it reads no snmp.conf, loads no MIB file and
// keeps its persistent state in its own folder.
//
// Control channel: TCP on the agent's address and the control port; one
// command per line, one answer line per command ("OK ..." or "ERR ...").
// See FORMAT.md for the commands.
//
// Threads: one. run() serves the SNMP socket and the control connections
// until requestStop() (async-signal-safe) or a "shutdown" command.
#ifndef QUORL_SWITCHSIM_AGENT_H
#define QUORL_SWITCHSIM_AGENT_H

#include <cstdint>
#include <string>
#include <vector>

#include "Faults.h"
#include "MibStore.h"
#include "PduLog.h"
#include "TrapBuilder.h"

struct snmp_pdu;
struct snmp_session;

namespace quorl {
namespace switchsim {

struct AgentOptions {
  std::string name;          // for messages; defaults to the address
  std::string address;       // 127.0.0.N
  uint16_t port = 0;         // agent port
  uint16_t controlPort = 0;  // 0: no control channel
  uint16_t trapPort = 0;     // receivers' port
  std::string fixture;
  std::string logPath;        // "" : no PDU log
  std::string stateDir;       // net-snmp's persistent folder
  std::string communityFile;  // READ_COMMUNITY / WRITE_COMMUNITY lines
};

// Reads a community file; false with `error` when a value is missing.
bool readCommunities(const std::string& path, std::string& read, std::string& write,
                     std::string& error);

class Agent {
 public:
  explicit Agent(AgentOptions options);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Loads the fixture and communities and opens the sockets.
  bool start(std::string& error);
  // Serves until stopped; returns the process exit code.
  int run();
  // Safe from a signal handler.
  void requestStop();

  // One control command, its answer line (for run() and for tests).
  std::string control(const std::string& line);

 private:
  struct Client {
    int fd;
    std::string in;
  };

  static int onPdu(int op, snmp_session* session, int reqid, snmp_pdu* pdu, void* magic);
  void handlePdu(snmp_pdu* pdu);
  void respond(snmp_pdu* request, const std::vector<VarBind>& vars, int status, int index);
  bool answerGet(const std::vector<VarBind>& in, std::vector<VarBind>& out, int& status,
                 int& index);
  bool answerNext(const std::vector<VarBind>& in, std::vector<VarBind>& out, int& status,
                  int& index);
  bool answerBulk(const std::vector<VarBind>& in, long nonRepeaters, long maxRepetitions,
                  std::vector<VarBind>& out, int& status, int& index);
  void answerSet(const std::vector<VarBind>& in, bool writeAllowed, int& status, int& index);
  // The next object after `from` as the switch shows it (faults applied);
  // false at the end. `hit` is set when an error rule names the result.
  bool nextObject(const Oid& from, VarBind& out, Faults::ErrorRule*& hit);
  // Sends to every active receiver row; an inform is sent once and its
  // answer not awaited. Returns the number sent.
  int sendTrap(const TrapSpec& trap, bool inform, std::string& error);
  void serveControl(Client& client);

  AgentOptions options_;
  std::string readCommunity_;
  std::string writeCommunity_;
  MibStore store_;
  Faults faults_;
  PduLog log_;
  void* session_ = nullptr;
  int snmpFd_ = -1;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::vector<Client> clients_;
  bool stopping_ = false;
};

}  // namespace switchsim
}  // namespace quorl

#endif
