// AsyncEvent: the values of one device asynchronous event (a switch trap or
// a CEC, LPAR, HCA or port change), read from its tagged payload afresh for
// every event. A value keeps its default when its tag is missing.
#ifndef QUORL_ASYNC_EVENT_H
#define QUORL_ASYNC_EVENT_H

#include <cstdint>
#include <string>

#include "NmMsgEnums.h"

class AsyncEvent {
 public:
  // Reads every top-level tag of `payload`; a tag that comes twice keeps its
  // last value, [NODE] and [PORT] sections are passed over. `unknown` is
  // called with every word that is no tag (the empty word at the end too).
  // A raw value cut short by the payload's end leaves its field as it was
  // and ends the reading.
  template <typename OnWord>
  void read(const std::string& payload, OnWord unknown);

  // "0x" and the event id in eight upper-case hex digits; empty without an
  // EVENTID.
  std::string eventIdText() const;

  eNotificationType event_type = NONE;
  int32_t event_id = 0;
  bool has_event_id = false;
  eTrapName trap_name = TRAP_NAME_UNKNOWN;
  std::string box_loccode;
  std::string box_ip_addr;
  int32_t box_slot = -1;
  int32_t box_port = -1;
  std::string node_guid;
  std::string subnet_prefix;
  std::string port_pkeys;
  std::string partition_type;
  std::string port_gid;
  int32_t port_num = -1;
  std::string multicast_gid;
  std::string description;
  std::string cause;
  int32_t switch_id = -1;
  int32_t sensor_id = 0;
  std::string fru_type;
  std::string chassis_guid;
  std::string cec_name;
  bool name_new_val = false;
  eBoxPower cec_state = BOX_POWER_UNKNOWN;
  bool state_new_val = false;
  std::string lpar_name;
  uint16_t lpar_id = 0;
  eEnvStatus env_status = ENV_STATUS_UNKNOWN;
  uint32_t sensor_slot_id = 0;
  uint32_t sensor_temperature = 0;
  // The reading stopped at a raw value cut short by the payload's end.
  bool cut_short = false;
};

#include "ExploreReader.h"

template <typename OnWord>
void AsyncEvent::read(const std::string& payload, OnWord unknown) {
  ExploreReader tok(payload);
  auto raw32 = [&](int32_t& field) {
    uint32_t v = 0;
    if (!tok.raw32(v)) return false;
    field = static_cast<int32_t>(v);
    return true;
  };
  auto rawU32 = [&](uint32_t& field) { return tok.raw32(field); };
  auto guid = [&](std::string& field) {
    const std::string g = tok.word();
    if (g != TOPO_NO_GUID) field = g;
  };
  for (;;) {
    const std::string tag = tok.word();
    bool ok = true;
    if (tag == "EVENTTYPE") {
      ok = tok.rawEnum(event_type);
    } else if (tag == "EVENTID") {
      ok = raw32(event_id);
      if (ok) has_event_id = true;
    } else if (tag == "TRAPNAME") {
      ok = tok.rawEnum(trap_name);
    } else if (tag == "LOCCODE" || tag == "BOXLOCCODE") {
      box_loccode = tok.word();
    } else if (tag == "IP") {
      box_ip_addr = tok.word();
    } else if (tag == "CARDNUM") {
      ok = raw32(box_slot);
    } else if (tag == "INDEX") {
      uint16_t v = 0;
      ok = tok.raw16(v);
      if (ok) box_port = v;
    } else if (tag == "NODEGUID") {
      guid(node_guid);
    } else if (tag == "TRAPPREFIX") {
      subnet_prefix = tok.word();
    } else if (tag == "PARTITIONS") {
      port_pkeys = tok.word();
    } else if (tag == "PARTITIONTYPE") {
      partition_type = tok.word();
    } else if (tag == "PORTGID") {
      port_gid = tok.word();
    } else if (tag == "PORTNUM") {
      ok = raw32(port_num);
    } else if (tag == "MULTICASTGID") {
      multicast_gid = tok.word();
    } else if (tag == "DESCRIPTION") {
      description = tok.quotedFrom(tok.word());
    } else if (tag == "CAUSE") {
      cause = tok.quotedFrom(tok.word());
    } else if (tag == "SWITCHID") {
      ok = raw32(switch_id);
    } else if (tag == "SENSORID") {
      ok = raw32(sensor_id);
    } else if (tag == "FRUTYPE") {
      fru_type = tok.word();
    } else if (tag == "CHASSISGUID") {
      guid(chassis_guid);
    } else if (tag == "BOXNAME") {
      // The service-processor daemon quotes a CEC name with its blanks.
      cec_name = tok.quotedFrom(tok.word());
      name_new_val = true;
    } else if (tag == "BOXSTATE") {
      ok = tok.rawEnum(cec_state);
      if (ok) state_new_val = true;
    } else if (tag == "LHCALPAR") {
      lpar_name = tok.word();
    } else if (tag == "LPARID") {
      ok = tok.raw16(lpar_id);
    } else if (tag == "ENVSTATUS") {
      ok = tok.rawEnum(env_status);
    } else if (tag == "SENSORSLOTID") {
      ok = rawU32(sensor_slot_id);
      if (ok) box_slot = static_cast<int32_t>(sensor_slot_id);
    } else if (tag == "SENSORTEMPERATURE") {
      ok = rawU32(sensor_temperature);
    } else if (tag == "[NODE]") {
      tok.skipPast("[/NODE]");
    } else if (tag == "[PORT]") {
      tok.skipPast("[/PORT]");
    } else {
      unknown(tag);
      if (tag.empty()) return;
    }
    if (!ok) {
      cut_short = true;
      return;
    }
  }
}

#endif
