// IoClient: the record of one registered I/O client of the gateway, and of
// one port location whose counters are read.
//
// Records are copied by value into the registry and the location map; the
// copies of one client share its write lock, so that no two lines are ever
// written to its connection at the same time, and its gone mark, set under
// that lock before the main loop closes the socket, so that a copy taken for
// a write never writes to a socket number that has been closed (and perhaps
// given to another connection). Destroying a record closes nothing: the main
// loop owns the sockets.
#ifndef QUORL_QUORLIOD_IOCLIENT_H
#define QUORL_QUORLIOD_IOCLIENT_H

#include <memory>
#include <mutex>
#include <string>

class IoClient {
 public:
  enum e_client_type {
    TYPE_NONE = -1,
    TYPE_TOPOLOGY = 1,
    TYPE_MANAGEMENT = 2,
    TYPE_EVENT_LOG = 3,
    TYPE_STATISTICS = 4,
  };

  IoClient();
  explicit IoClient(int socket);

  // The kind a registration word asks for; every other word is TYPE_NONE.
  void setType(const std::string& command);
  void setSocket(int s) { socket = s; }
  void setLocation(const std::string& v) { location = v; }
  void setMtms(const std::string& v) { mtms = v; }
  void setPortIndex(const std::string& v) { port_index = v; }
  void setNodeGuid(const std::string& v) { node_guid = v; }
  void setSubnetPrefix(const std::string& v) { subnet_prefix = v; }
  void setDeviceId(int id) { device_id = id; }

  e_client_type getType() const { return type; }
  int getSocket() const { return socket; }
  std::string getLocation() const { return location; }
  std::string getMtms() const { return mtms; }
  std::string getPortIndex() const { return port_index; }
  std::string getNodeGuid() const { return node_guid; }
  std::string getSubnetPrefix() const { return subnet_prefix; }
  int getDeviceId() const { return device_id; }

  // The lock every write of a line to this client holds.
  std::mutex& writeLock() { return write_state->lock; }
  // Whether the client has left; read and set with writeLock() held.
  bool gone() const { return write_state->gone; }
  void setGone() { write_state->gone = true; }

 private:
  e_client_type type = TYPE_NONE;
  int socket = -1;
  std::string location;
  std::string mtms;
  std::string port_index;
  std::string node_guid;
  std::string subnet_prefix;
  int device_id = -1;
  struct WriteState {
    std::mutex lock;
    bool gone = false;
  };
  std::shared_ptr<WriteState> write_state;
};

#endif
