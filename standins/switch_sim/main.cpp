// switch_sim: one simulated switch (an SNMP v2c agent on its own loopback
// address). Tests start it through tests/support/SwitchSim; the demo starts
// one per switch of the fabric description.
//
//   switch_sim --address 127.0.0.11 --fixture sw1.mib [--port P]
//              [--control-port C] [--trap-port T] [--log FILE]
//              [--state-dir DIR] [--communities FILE] [--name NAME]
//
// Ports default to the settings (QUORL_PORT_SNMP, QUORL_PORT_TRAP), the
// community file to the console's SnmpCommunity under QUORL_ROOT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Agent.h"
#include "Settings.h"

namespace {

quorl::switchsim::Agent* gAgent = nullptr;

void onSignal(int) {
  if (gAgent != nullptr) gAgent->requestStop();
}

bool parsePort(const char* text, uint16_t& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || v <= 0 || v > 65535) return false;
  out = static_cast<uint16_t>(v);
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: switch_sim --address A --fixture FILE [--port P] [--control-port C]\n"
               "                  [--trap-port T] [--log FILE] [--state-dir DIR]\n"
               "                  [--communities FILE] [--name NAME]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace settings = quorl::settings;
  quorl::switchsim::AgentOptions o;
  o.port = settings::snmpPort();
  o.trapPort = settings::trapPort();
  o.communityFile = settings::path(settings::SNMP_COMMUNITY_FILE);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    const char* v = argv[++i];
    if (a == "--address") {
      o.address = v;
    } else if (a == "--fixture") {
      o.fixture = v;
    } else if (a == "--port") {
      if (!parsePort(v, o.port)) return usage();
    } else if (a == "--control-port") {
      if (!parsePort(v, o.controlPort)) return usage();
    } else if (a == "--trap-port") {
      if (!parsePort(v, o.trapPort)) return usage();
    } else if (a == "--log") {
      o.logPath = v;
    } else if (a == "--state-dir") {
      o.stateDir = v;
    } else if (a == "--communities") {
      o.communityFile = v;
    } else if (a == "--name") {
      o.name = v;
    } else {
      return usage();
    }
  }
  if (o.address.empty() || o.fixture.empty()) return usage();
  if (o.stateDir.empty()) {
    o.stateDir = settings::path(settings::TRACE_DIR) + "switch_sim/" + o.address;
  }
  quorl::switchsim::Agent agent(o);
  std::string error;
  if (!agent.start(error)) {
    std::fprintf(stderr, "switch_sim %s: %s\n", o.address.c_str(), error.c_str());
    return 1;
  }
  gAgent = &agent;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::printf("READY %s:%u\n", o.address.c_str(), static_cast<unsigned>(o.port));
  std::fflush(stdout);
  int rc = agent.run();
  gAgent = nullptr;
  return rc;
}
