// SwitchSim: starts simulated switches (standins/switch_sim) for a test:
// one switch_sim process per switch on its own loopback address, all on one
// free agent port, each with a control channel and a PDU log under the
// TestRoot. Writes the console's SnmpCommunity file with the communities the
// agents use, and sets QUORL_PORT_SNMP so the programs a test starts talk to
// the simulated switches.
//
//   quorl::test::TestRoot root;
//   quorl::test::SwitchSim sim(root);
//   ASSERT_TRUE(sim.startFabric(root.path("/fabric.json")));   // or startSwitch(...)
//   sim.control("127.0.0.11", "trap coldStart");
//   auto pdus = sim.pdus("127.0.0.11");
//
// Not thread-safe: one test thread drives it. The destructor stops every agent.
#ifndef QUORL_TEST_SWITCHSIM_H
#define QUORL_TEST_SWITCHSIM_H

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestRoot.h"

namespace quorl {
namespace test {

class SwitchSim {
 public:
  struct Switch {
    std::string ip;
    std::string name;
    std::string fixture;  // absolute path
    std::string log;      // absolute path of its PDU log
    bool master = false;
    pid_t pid = -1;  // -1 while stopped
  };

  // One variable of a logged PDU: OID (".1.3..."), fixture type name
  // (INTEGER, STRING, HEX, NULL, ...) and value text.
  struct Var {
    std::string oid;
    std::string type;
    std::string value;
  };
  struct Pdu {
    int64_t millis = 0;
    std::string command;    // GET GETNEXT GETBULK SET ...
    std::string community;  // read write other
    int64_t requestId = 0;
    int64_t nonRepeaters = 0;
    int64_t maxRepetitions = 0;
    std::string outcome;  // answered dropped silent ignored
    std::vector<Var> vars;
  };

  explicit SwitchSim(const TestRoot& root);
  ~SwitchSim();
  SwitchSim(const SwitchSim&) = delete;
  SwitchSim& operator=(const SwitchSim&) = delete;

  // Communities the agents accept (before the first start); defaults
  // "sim-read" and "sim-write".
  void setCommunities(const std::string& read, const std::string& write);
  // Port the agents send traps to (default: the settings' trap port).
  void setTrapPort(uint16_t port) { trapPort_ = port; }

  // Generates the fixtures from a fabric description (JSON) and starts one
  // agent per switch. False with `error` set when something fails.
  bool startFabric(const std::string& descriptionPath, std::string* error = nullptr);
  // Generates a fabric of `switches` switches and `cecs` CECs with the
  // fabric generator into the TestRoot's /fabric.json (fabricPath()), then
  // starts it as startFabric does. False with `error` set (the generator's
  // stderr, or startFabric's error) when something fails. The generator
  // gets `generator_options` too (for example {"--known-models"}).
  bool startGeneratedFabric(int switches, int cecs, std::string* error = nullptr,
                            const std::vector<std::string>& generator_options = {});
  std::string fabricPath() const { return root_.path("/fabric.json"); }
  // Starts one agent on `ip` serving `fixture`.
  bool startSwitch(const std::string& ip, const std::string& fixture, const std::string& name = "",
                   std::string* error = nullptr);

  // Stops one agent (the switch goes silent) / starts it again with the
  // same fixture and log.
  bool stop(const std::string& ip);
  bool restart(const std::string& ip, std::string* error = nullptr);
  void stopAll();

  // One control command; the answer line ("OK ..." or "ERR ...", "" when
  // the agent cannot be reached).
  std::string control(const std::string& ip, const std::string& command) const;

  // The PDUs the agent logged, in order, including every PDU it answered
  // before this call (an agent logs a PDU right after answering it).
  std::vector<Pdu> pdus(const std::string& ip) const;

  const std::vector<Switch>& switches() const { return switches_; }
  const Switch* find(const std::string& ip) const;
  // The master switch's address ("" when there is none).
  std::string masterIp() const;
  uint16_t port() const { return port_; }
  uint16_t controlPort() const { return controlPort_; }
  const std::string& readCommunity() const { return read_; }
  const std::string& writeCommunity() const { return write_; }

  // Runs one of net-snmp's tools (snmpget, snmpbulkwalk, snmpset, snmptrap,
  // ...) with the host's snmp.conf and MIB files kept out and its
  // persistent folder under the TestRoot. Returns the exit code; stdout and
  // stderr go to the strings given.
  int runTool(const std::vector<std::string>& args, std::string* out,
              std::string* err = nullptr) const;
  // Sends a trap with net-snmp's snmptrap from `fromIp` (--clientaddr) to
  // `toIp`:`toPort`: a second sender, independent of the agents.
  // `trapArgs` are snmptrap's arguments after the address: uptime ("" for
  // now), the trap OID, then OID TYPE VALUE triples.
  int toolTrap(const std::string& fromIp, const std::string& toIp, uint16_t toPort,
               const std::vector<std::string>& trapArgs, std::string* err = nullptr) const;
  // "ip:port" of an agent, for the tools' agent argument.
  std::string peer(const std::string& ip) const;

 private:
  bool launch(Switch& sw, std::string* error);
  bool writeCommunityFile();

  const TestRoot& root_;
  std::string dir_;
  std::string read_ = "sim-read";
  std::string write_ = "sim-write";
  uint16_t port_ = 0;
  uint16_t controlPort_ = 0;
  uint16_t trapPort_ = 0;
  std::vector<Switch> switches_;
  std::map<std::string, std::unique_ptr<ChildProcess>> agents_;  // by address
};

}  // namespace test
}  // namespace quorl

#endif
