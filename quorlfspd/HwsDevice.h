// HwsDevice: the service-processor daemon's record of one CEC, and the two
// row records of the CEC event table (cecState, hcaInfo).
//
// A record carries what the daemon must remember about a CEC between
// hardware-server requests and replies: the vport that addresses its
// service processor, its MTMS, whether it stands in a 24-inch frame, the
// per-CEC request lock, the HCAs learned by explores and the bookkeeping of
// the location-code builders. Records are copied by value; the daemon keeps
// them in its map `hws_devs` and guards every access with one mutex, so a
// record itself has no lock.
//
// The request lock is a logical lock named by the sequence of the request
// that holds it, not a thread mutex. Its age is measured on the monotonic
// clock (a step of the wall clock never frees or holds a CEC), and a hold
// time is shortened by the time-scale setting like every wait.
#ifndef QUORL_QUORLFSPD_HWS_DEVICE_H
#define QUORL_QUORLFSPD_HWS_DEVICE_H

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

// One CEC-state row of the CEC event table.
class cecState {
 public:
  uint16_t summaryState = 0;
  uint8_t powerState = 0;
  uint8_t runState = 0;
  std::string stateString;
  uint32_t eventID = 0;
};

// One HCA-state row of the CEC event table.
class hcaInfo {
 public:
  uint8_t hcaState = 0;
  std::string hcaStateString;
  uint8_t connectionState = 0;
  std::string connectionStateString;
  uint32_t eventID = 0;
};

class HwsDevice {
 public:
  explicit HwsDevice(int dev_id);
  HwsDevice(const HwsDevice&) = default;
  HwsDevice& operator=(const HwsDevice&) = default;
  ~HwsDevice();

  int getDeviceId() const { return device_id; }
  int getVport() const { return hws_vport; }
  void setVport(int vport) { hws_vport = vport; }
  std::string getMtms() const { return device_mtms; }
  void setMtms(std::string mtms) { device_mtms = std::move(mtms); }
  bool isFrame24() const { return frameIs24; }
  void setFrame24(bool is24) { frameIs24 = is24; }
  bool arePortsSwapped() const { return locCodePortsSwapped; }
  void setSwappedPorts(bool swapped) { locCodePortsSwapped = swapped; }
  long getResetTime() const { return static_cast<long>(reset_time); }
  void setResetTime(long t) { reset_time = static_cast<time_t>(t); }
  std::string getNodeGuid() const { return lswNodeGuid; }
  void setNodeGuid(std::string guid) { lswNodeGuid = std::move(guid); }
  unsigned int getNumHCAs() const { return numHCAs; }
  void setNumHCAs(unsigned int n) { numHCAs = n; }
  int getLockedSeq() const { return locked_seq; }
  bool isLocked() const { return locked_seq != -1; }
  unsigned getNumCCINs() const { return static_cast<unsigned>(hca_ccin.size()); }

  // The request lock. A free lock is taken for `seq` (true with no hold
  // time, false otherwise); the holder gets true with no hold time, or once
  // it has held the lock `delay_sec` seconds; any other sequence gets false.
  bool tryLock(int seq, long delay_sec);
  // Frees the lock when `seq` holds it.
  void releaseLock(int seq);
  // The lock as it stands (holder and the time it was taken), and the same
  // lock set on another record: the record made for a CEC that comes back
  // while a request still holds the lock of the record that went.
  struct HeldLock {
    int seq = -1;
    int64_t since = 0;
  };
  HeldLock heldLock() const { return HeldLock{locked_seq, locked_time}; }
  void takeOverLock(const HeldLock& lock) {
    locked_seq = lock.seq;
    locked_time = lock.since;
  }

  void addFspHca(std::string loc_code, int handle);
  void addValmorHca(std::string loc_code, int drc_index);
  int mapFspHcaHandle(std::string loc_code) const;    // -1 when unknown
  int mapValmorDrcIndex(std::string loc_code) const;  // -1 when unknown
  std::string mapFspHcaLocCode(int handle) const;     // "" when unknown
  std::string mapValmorLocCode(int drc_index) const;  // "" when unknown
  // The first CCIN of a location code stays.
  void addHcaCcin(std::string loc_code, unsigned short ccin);
  unsigned short mapHcaCcin(std::string loc_code) const;  // 0 when unknown
  // The card type whose two ports are reversed in location codes.
  bool isCCIN5a17(std::string loc_code) const { return mapHcaCcin(std::move(loc_code)) == 0x5A17; }

  void addVisitedLHCA(std::string loc_code, std::string node_guid);
  std::string mapVisitedLHCALocCode(std::string loc_code, std::string node_guid) const;
  void addVisitedLSW(std::string loc_code, std::string node_guid);
  std::string mapVisitedLSWLocCode(std::string loc_code, std::string node_guid) const;
  // Empties the CCIN and visited maps; the HCA handle maps stay.
  void clearVisitedHCAs();

 private:
  int device_id;
  int hws_vport = -1;
  int locked_seq = -1;
  // Monotonic milliseconds at which the lock was taken.
  int64_t locked_time = 0;
  std::string device_mtms;
  time_t reset_time = 0;
  bool frameIs24 = false;
  bool locCodePortsSwapped = false;
  std::string lswNodeGuid = "00:00:00:00:00:00:00:00";
  unsigned int numHCAs = 0;
  std::map<std::string, int> fsp_hcas;
  std::map<std::string, int> valmor_hcas;
  std::multimap<std::string, uint16_t> hca_ccin;
  std::multimap<std::string, std::string> visited_lhcas;
  std::map<std::string, std::string> visited_lsws;
  std::string appl_name = "QUORLFSPD";
};

#endif
