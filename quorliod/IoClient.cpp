// IoClient: see IoClient.h.
#include "IoClient.h"

#include "IoCmd.h"

// Gives each newly built client record its own write state, which later copies share, and turns a
// registration word into a client kind.
IoClient::IoClient() : write_state(std::make_shared<WriteState>()) {}

IoClient::IoClient(int s) : socket(s), write_state(std::make_shared<WriteState>()) {}

void IoClient::setType(const std::string& command) {
  if (command == IoCmd::CMD_REGISTER_TOPOLOGY) {
    type = TYPE_TOPOLOGY;
  } else if (command == IoCmd::CMD_REGISTER_MANAGEMENT) {
    type = TYPE_MANAGEMENT;
  } else if (command == IoCmd::CMD_REGISTER_EVENT_LOG) {
    type = TYPE_EVENT_LOG;
  } else if (command == IoCmd::CMD_REGISTER_STATISTICS) {
    type = TYPE_STATISTICS;
  } else {
    // Also taken by accepted words such as POWER, so a registered client can be without a kind.
    type = TYPE_NONE;
  }
}
