// NmClient: one registered client connection of the central daemon: its
// socket, its client id, the plug-in type it registered, when it registered
// last, and whether it holds its plug-in type's role (serves the type's
// devices and gets what is routed to "the" client of the type). Held by
// value in Quorld::clnts under its client id.
#ifndef QUORLD_NM_CLIENT_H
#define QUORLD_NM_CLIENT_H

#include <cstdint>
#include <string>

#include "NmDevice.h"
#include "NmMsgEnums.h"

class NmClient {
 public:
  NmClient() { clean(); }
  NmClient(int socket, int id);
  NmClient(int socket, int id, eNmMsgPlugInType type);
  ~NmClient() = default;

  void clean();
  // True when this client's plug-in type is the one that serves devices of
  // `device_type` (switches: QUORL_SMD, CEC service processors: QUORL_FSPD,
  // BPAs: QUORL_BPCD, consoles by address: QUORL_IP_TRELLD).
  bool isOwnedDevice(eDeviceType device_type, const std::string& appl_name) const;
  void setType(eNmMsgPlugInType t) { type = t; }
  int getSocket() const { return socket; }
  eNmMsgPlugInType getClientType() const { return type; }
  bool matchBySocket(int s) const { return socket == s; }
  bool matchByType(eNmMsgPlugInType t) const { return type == t; }
  int getClientId() const { return nm_client_id; }
  // The client came back on a new connection; id and type stay.
  void reconnectClient(int s) { socket = s; }
  // The registration count at this client's last registration: the highest
  // is the newest record.
  void setRegistrationOrder(uint64_t n) { registration_order = n; }
  uint64_t getRegistrationOrder() const { return registration_order; }
  // Taking the role also remembers that the client had it, for what only
  // the role's holder was asked (the switch identities), which its record's
  // removal settles. Leaving it while the record stays (another takes over)
  // forgets that too: the take-over settles it, and the later removal must
  // not touch what the new holder has been asked since.
  void takeRole() { holds_role = held_role = true; }
  void leaveRole() { holds_role = held_role = false; }
  bool holdsRole() const { return holds_role; }
  bool heldRole() const { return held_role; }

 private:
  int socket;
  int nm_client_id;
  eNmMsgPlugInType type;
  uint64_t registration_order;
  bool holds_role;
  bool held_role;
};

#endif
