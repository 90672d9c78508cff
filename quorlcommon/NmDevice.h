// NmDevice: the record of one managed device of the fabric (a peer console
// reached by IP, a CEC's service processor, a BPA's power controller or an
// InfiniBand switch).
//
// The central daemon keeps the authoritative records and sends them to the
// plug-in daemons as serialised device entries inside registration
// acknowledgements and device-map notices; the topology daemon drives the
// explore bookkeeping (isNeedExplore, exploring, explored, the re-explore
// marks and the delayed explore).
//
// Device entry, all integers 32-bit host order, M/L/I the text lengths:
//   0 device_id, 4 client_id, 8 type, 12 vport_ipaddr,
//   16 mtms NUL, location_code NUL, ip_address NUL,
//   then on_off, off_since (wall-clock seconds), fsp_major_version.
// The entry is 31 + M + L + I bytes; the explore bookkeeping is not carried.
//
// Times: off_since is wall-clock time because it travels; every wait that is
// measured from it (the re-explore wait, isExpired) and the delayed explore
// run on the monotonic clock of quorl::clock(), so a step of the wall clock
// neither fires nor holds back an explore.
//
// The record has no lock; a program that shares one between threads guards
// it (and the map that holds it) itself.
#ifndef QUORL_NMDEVICE_H
#define QUORL_NMDEVICE_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

class NmTrace;

enum eDeviceType : int32_t {
  DEV_UNDEFINED = 1,
  DEV_IP_TRELL = 2,
  DEV_CEC_FSP = 3,
  DEV_BPC_FSP = 4,
  DEV_IB_SW = 5,
};

// Names of the two connection states; the record keeps the state as on_off.
enum eDeviceState : int32_t {
  DEV_CONNACTED = 1,
  DEV_LOST = 2,
};

// What a delayed (event-driven) explore asks for.
enum eAsyncExploreType : int32_t {
  ASYNC_EXP_FULL = 1,
  ASYNC_EXP_MASTER = 2,
};

class NmDevice {
 public:
  enum eExploreProcess : int32_t {
    NOT_EXPLORED = 1,
    EXPLORING = 2,
    EXPLORED_EMPTY = 3,
    EXPLORED_IGNORE = 4,
    EXPLORED = 5,
  };

  // A delayed explore is due once at least this many seconds have passed.
  static const int ASYNC_DELAY_EXPLORE = 60;
  // Default wait before a device in EXPLORED_EMPTY is explored again.
  static const long DEFAULT_EXPLORE_EVERY = 120;
  // The entry's fixed part: four numbers, three NULs, three numbers.
  static const int ENTRY_FIXED_BYTES = 31;

  // An empty record, filled later by setDevice.
  NmDevice(const std::string& appl_name, NmTrace* pnm_trace);
  // A known device whose connection is up.
  NmDevice(const std::string& appl_name, NmTrace* pnm_trace, int device_id, int client_id,
           eDeviceType type, int vport_ipaddr);

  int getDeviceId() const { return device_id; }
  int getClientId() const { return client_id; }
  eDeviceType getDeviceType() const { return type; }
  int getVportIpAddr() const { return vport_ipaddr; }
  time_t getOffSince() const { return off_since; }
  uint16_t getFspMajorVersion() const { return fsp_major_version; }
  std::string getMtms() const { return mtms; }
  std::string getLocationCode() const { return location_code; }
  std::string getIpAddr() const { return ip_address; }
  eExploreProcess getExploreState() const { return device_explored; }
  int getPendingExplores() const { return pending_explores; }

  void setMtms(const std::string& v) { mtms = v; }
  void setLocationCode(const std::string& v) { location_code = v; }
  void setIpAddr(const std::string& v) { ip_address = v; }
  void setVportIpAddr(int v) { vport_ipaddr = v; }
  void setFspMajorVersion(uint16_t v) { fsp_major_version = v; }

  bool matchByMtms(const std::string& m) const { return mtms == m; }
  bool matchByLocationCode(const std::string& l) const { return location_code == l; }
  bool matchByType(eDeviceType t) const { return type == t; }
  bool isVport(int vport) const { return vport_ipaddr == vport; }

  // Connection state.
  void connectionDown();
  void connectionUp();
  bool isConnectionUp() const { return on_off; }
  void clientUp(int client) { client_id = client; }
  void clientDown() { client_id = -1; }
  bool isClientUp() const { return client_id != -1; }
  // A client serves the device and its connection is up.
  bool isUp() const { return client_id != -1 && on_off; }
  // True once the connection has been down for more than `limit` seconds.
  bool isExpired(long limit) const;

  // Explore bookkeeping.
  bool isNeedExplore(eAsyncExploreType& flavor);
  void exploring();
  void explored();
  void exploredIgnore() { device_explored = EXPLORED_IGNORE; }
  void needsReExplore() { device_explored = EXPLORED_EMPTY; }
  void needsReExploreNow() { device_explored = NOT_EXPLORED; }
  bool isExplored() const { return device_explored == EXPLORED; }
  void incrementPending() { ++pending_explores; }
  // Returns true while explores are still pending.
  bool decrementPending();
  bool isExploring();
  void setExploreTimer(long delay);
  // Takes every field of `map_record`, a record decoded from a device map,
  // but the count of explores out and, with keep_explored, the explored
  // state: those are this daemon's own, and the explores it has out still
  // answer. A count lost here would let an older reply count as the newer
  // explore's.
  void takeMapRecord(const NmDevice& map_record, bool keep_explored);
  void setAsyncExplore(eAsyncExploreType type);

  // Serialisation, conversion and display.
  std::string getDevice() const;
  // Fills the record from the entry at `entry` and returns its length. An
  // entry that does not fit in `size` bytes is refused: the result is 0 and
  // the record is unchanged.
  int setDevice(const char* entry, size_t size);
  int entrySize() const;
  // Dotted text to a number with the first part in the lowest byte.
  static int convertIpAddr(const std::string& text);
  // The reverse: lowest byte first.
  static std::string convertIpAddr(int number);
  // The display line the topology daemon writes for a device it has no
  // topology record for.
  std::string show() const;

 private:
  // Whole seconds since off_since, on the monotonic clock when the time was
  // set or received here.
  long secondsSinceOff() const;
  void markOffNow();

  int32_t device_id;
  int32_t client_id;
  eDeviceType type;
  std::string mtms;
  std::string location_code;
  std::string ip_address;
  int32_t vport_ipaddr;
  bool on_off;
  time_t off_since;
  uint16_t fsp_major_version;
  long explore_every;
  eExploreProcess device_explored;
  int32_t pending_explores;
  // Monotonic millisecond of the first delayed-explore request; -1 when none.
  int64_t async_explore;
  eAsyncExploreType async_explore_type;
  std::string appl_name;
  NmTrace* pnm_trace;
  // off_since on the monotonic clock (seconds); valid when off_mono_set.
  int64_t off_since_mono;
  bool off_mono_set;
};

#endif
