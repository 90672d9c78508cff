// SwMsg: one decoded switch trap on its way from the trap listener to the
// switch-event worker: who sent it, how the trap decoder classified it and
// the event text that becomes the payload of the DEV_ASYNC notice.
//
// A plain value, copied everywhere. Two messages compare equal when their
// type and sender are equal (the switch-event worker removes the oldest
// message of a switch that way).
#ifndef QUORL_SW_MSG_H
#define QUORL_SW_MSG_H

#include <cstdint>
#include <string>

#include "NmMsgEnums.h"

class SwMsg {
 public:
  enum SwMsgType : int32_t { TYPE_UNDEFINED = 0, TRAP = 1, QUERY = 2, REPLY = 3, OTHER = 4 };

  SwMsg() = default;
  SwMsg(SwMsgType msg_type, const std::string& msg_source_ip, const std::string& msg_trap_oid,
        int msg_event_type, int msg_event_subtype, const std::string& msg_dev_sensor_temp,
        eTrapName msg_event_name, eNotificationType msg_event_category, int msg_payload_bytes,
        const std::string& msg_payload);
  SwMsg(const SwMsg&) = default;
  SwMsg& operator=(const SwMsg&) = default;
  void copy(const SwMsg& other) { *this = other; }

  SwMsgType getMsgType() const { return type; }
  std::string getSourceIp() const { return source_ip; }
  std::string getTrapOid() const { return trap_oid; }
  int getEventType() const { return event_type; }
  int getEventSubType() const { return event_subtype; }
  std::string getDevSensorTemp() const { return dev_sensor_temp; }
  eTrapName getEventName() const { return event_name; }
  eNotificationType getNotificationType() const { return event_category; }
  std::string getPayload() const { return payload; }
  void setMsgType(SwMsgType t) { type = t; }

  // The current length of the payload (not the length given at
  // construction).
  int getPayloadBytes() const { return static_cast<int>(payload.size()); }
  // The length given at construction, kept as it was.
  int getConstructedPayloadBytes() const { return payload_bytes; }
  void addPayload(const std::string& add_payload) { payload += add_payload; }
  void releasePayload() {
    payload.clear();
    payload_bytes = 0;
  }

 private:
  SwMsgType type = TYPE_UNDEFINED;
  std::string source_ip;
  std::string trap_oid;
  int32_t event_type = 0;
  int32_t event_subtype = 0;
  std::string dev_sensor_temp = "NA_DST";
  eTrapName event_name = TRAP_NAME_UNKNOWN;
  eNotificationType event_category = NONE;
  int32_t payload_bytes = 0;
  std::string payload;
};

// Same type and same sender; no other field takes part.
bool operator==(const SwMsg& a, const SwMsg& b);

#endif
