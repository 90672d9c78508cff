// SwMsg: see SwMsg.h.
#include "SwMsg.h"

// Copies each argument into its field as given; the payload length is not checked against the
// text, so getConstructedPayloadBytes() and getPayloadBytes() may differ from the start.
SwMsg::SwMsg(SwMsgType msg_type, const std::string& msg_source_ip, const std::string& msg_trap_oid,
             int msg_event_type, int msg_event_subtype, const std::string& msg_dev_sensor_temp,
             eTrapName msg_event_name, eNotificationType msg_event_category, int msg_payload_bytes,
             const std::string& msg_payload)
    : type(msg_type),
      source_ip(msg_source_ip),
      trap_oid(msg_trap_oid),
      event_type(msg_event_type),
      event_subtype(msg_event_subtype),
      dev_sensor_temp(msg_dev_sensor_temp),
      event_name(msg_event_name),
      event_category(msg_event_category),
      payload_bytes(msg_payload_bytes),
      payload(msg_payload) {}

// Two traps of one sender with different event types or payloads still compare equal, so a search
// stops at the first.
bool operator==(const SwMsg& a, const SwMsg& b) {
  return a.getMsgType() == b.getMsgType() && a.getSourceIp() == b.getSourceIp();
}
