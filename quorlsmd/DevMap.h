// DevMap: one switch of the switch daemon's switch map: its device id, its
// address, which request holds it (the busy marker), when its port counters
// were last reset and when its subnet manager was last seen starting.
//
// No lock of its own: entries of the map are reached only under the map's
// mutex; copies handed out are private to their thread. A copy carries the
// id, the address and the busy marker; the two times live only on the map's
// entries, and a new copy starts with both at 0.
#ifndef QUORL_DEV_MAP_H
#define QUORL_DEV_MAP_H

#include <string>

class DevMap {
 public:
  static constexpr int SEQ_EMPTY = -1;

  DevMap() = default;
  DevMap(int dev_id, const std::string& ip, int sequence)
      : dev_id(dev_id), ip(ip), sequence(sequence) {}
  DevMap(const DevMap& other) : dev_id(other.dev_id), ip(other.ip), sequence(other.sequence) {}
  DevMap& operator=(const DevMap& other) {
    dev_id = other.dev_id;
    ip = other.ip;
    sequence = other.sequence;
    reset_time = 0;
    sm_up_time = 0;
    return *this;
  }

  // Marks the switch held by `lock_seq`; false (and no change) when another
  // request holds it.
  bool devLock(int lock_seq);
  // Frees the switch, whoever held it.
  void devUnlock() { sequence = SEQ_EMPTY; }

  std::string getIpAddress() const { return ip; }
  int getNmSequence() const { return sequence; }
  int getKeyDevId() const { return dev_id; }
  // Wall-clock seconds of the last successful counter reset.
  void setResetTime(long t) { reset_time = t; }
  long getResetTime() const { return reset_time; }
  // Monotonic seconds (the daemon's clock) of the last subnet-manager start.
  void setSmUpTime(long t) { sm_up_time = t; }
  long getSmUpTime() const { return sm_up_time; }

 private:
  int dev_id = 0;
  std::string ip;
  int sequence = 0;
  long reset_time = 0;
  long sm_up_time = 0;
};

#endif
