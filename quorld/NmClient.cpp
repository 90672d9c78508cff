// NmClient: the central daemon's record of one registered client.
#include "NmClient.h"

NmClient::NmClient(int s, int id) {
  // Must come before the assignments, since clean() resets socket and id to -1.
  clean();
  socket = s;
  nm_client_id = id;
}

NmClient::NmClient(int s, int id, eNmMsgPlugInType t) : NmClient(s, id) { type = t; }

void NmClient::clean() {
  socket = -1;
  nm_client_id = -1;
  type = QUORL_UNDEFINED;
  registration_order = 0;
  holds_role = false;
  held_role = false;
}

// Compares the registered type alone and ignores the role flags, so two clients of one type both
// answer true; use holdsRole() to tell them apart.
bool NmClient::isOwnedDevice(eDeviceType device_type, const std::string& /*appl_name*/) const {
  switch (device_type) {
    case DEV_IP_TRELL:
      return type == QUORL_IP_TRELLD;
    case DEV_CEC_FSP:
      return type == QUORL_FSPD;
    case DEV_BPC_FSP:
      return type == QUORL_BPCD;
    case DEV_IB_SW:
      return type == QUORL_SMD;
    default:
      return false;
  }
}
