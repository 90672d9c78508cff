// NmClient: one registered client connection of the central daemon: its
// socket, its client id and the plug-in type it registered. Held by value in
// Quorld::clnts under its client id.
#ifndef QUORLD_NM_CLIENT_H
#define QUORLD_NM_CLIENT_H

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

 private:
  int socket;
  int nm_client_id;
  eNmMsgPlugInType type;
};

#endif
