// TsTrap: the switch daemon's decoder of one received switch trap.
//
// The trap listener builds a fresh TsTrap per trap and calls parseTrap(),
// which recognises the kind of trap by its identifier (the value of
// snmpTrapOID.0), pulls the values it needs out of the variables, asks the
// sending switch for sensor thresholds or its model where a kind needs them,
// and returns the event text in the keyword form the topology daemon reads:
//
//   "EVENTTYPE " int32(category) [" " pieces]
//   piece := KEYWORD " " value " "
//
// Integers travel as the raw bytes of an int32 (INDEX: int16) in host order,
// texts unchanged but for control characters, which become blanks. The
// classification (identifier in dotted form, event type and sub-type,
// sensor state, trap name, category) stays in the object for the listener's
// switch message.
//
// Everything here runs on the trap-listener thread; traces go to the
// daemon's writer `quorlsmd_nm_tr_ptr` and are skipped while it is null.
#ifndef QUORL_TS_TRAP_H
#define QUORL_TS_TRAP_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "NmMsgEnums.h"
#include "NmTrace.h"
#include "SnmpText.h"

// The switch daemon's trace writer; set by its start-up before any thread.
extern NmTrace* quorlsmd_nm_tr_ptr;

class TsTrap {
 public:
  static constexpr const char* VERSION = "1.8";

  // GETs to the trap's sender over one session: each value as the SNMP
  // library prints it ("INTEGER: 60"), "" for one that got no answer.
  // `opened` tells whether the session could be opened at all.
  using SenderGet = std::function<std::vector<std::string>(
      const std::string& ip, const std::vector<std::vector<oid>>& names, bool& opened)>;

  TsTrap();
  // With another way of asking the sender (tests). The default opens a
  // session with the read community, through the daemon's trace writer; with
  // no writer set there is no session and the query gets no answer.
  explicit TsTrap(SenderGet get);

  std::string parseTrap(netsnmp_pdu* pdu, const std::string& trap_generator_ip);

  std::string getTrapOid() const { return trap_oid; }
  int getEventType() const { return event_type; }
  int getEventSubType() const { return event_subtype; }
  std::string getDevSensorTemp() const { return dev_sensor_temp; }
  eTrapName getTrapName() const { return trap_name; }
  eNotificationType getNotificationType() const { return event_category; }
  std::string getEventInfo() const { return event_info; }

  // The converters and readers of the variable decoders, public so that
  // their rules can be checked on their own.
  static int getSnmpInteger(const std::string& value);
  static std::string getSnmpString(const std::string& value);
  std::string toUppercase(const std::string& value);
  void parseCardAdminDown(const std::string& event_info, int& card_number);
  void parsePortAdminDown(const std::string& event_info, int& card_number, int& port_number);
  // The model code of a backplane product name as the library prints it;
  // `model` unchanged when the text holds no double quote.
  static void modelFromProductName(const std::string& product_name, std::string& model);

  // The most information tokens of one vendor event trap.
  static constexpr int MAX_TOKENS = 16;

 private:
  // The variable decoders: `vars` is the first element to read.
  void parseTsCardVars(netsnmp_variable_list* vars, int& card_slot_id, int& card_admin_status,
                       int& card_oper_status, int& card_oper_type);
  void parsePwrSupplyVars(netsnmp_variable_list* vars, int& power_supply_id,
                          eEnvStatus& power_supply_oper_status);
  void parseFanVars(netsnmp_variable_list* vars, int& fan_id, eEnvStatus& fan_oper_status);
  void parseCardInsertVars(netsnmp_variable_list* vars, int& slot_id, int& oper_type);
  void parseSensorVars(netsnmp_variable_list* vars, uint32_t& slot_id, uint32_t& sensor_id,
                       uint32_t& sensor_temp, int& sensor_oper_code);
  void parseCardVars(netsnmp_variable_list* vars, int& slot_id, int& admin_type, int& oper_type,
                     std::string& card_guid, std::string& product_name,
                     std::string& product_serial_num, int& fru_num, int& boot_status,
                     int& power_slot, int& fan_slot);

  void clean();
  void trace(const NmTrace::Site& site, int line, const char* fmt, ...) const
      __attribute__((format(printf, 4, 5)));
  void dump(const NmTrace::Site& site, int line, const char* label, const std::string& bytes,
            const std::string& text) const;

  void tsEventTrap(netsnmp_variable_list* vars, const std::string& trap_generator_ip,
                   std::string& esp);
  void tsSensorTrap(netsnmp_variable_list* vars, const std::string& trap_generator_ip,
                    std::string& esp);
  void querySwModel(const std::string& trap_generator_ip, std::string& model);
  std::vector<std::string> askSender(const std::string& ip,
                                     const std::vector<std::vector<oid>>& names, bool& opened);

  int32_t event_type;
  int32_t event_subtype;
  std::string dev_sensor_temp;
  eNotificationType event_category;
  eTrapName trap_name;
  std::string trap_oid;
  std::string event_info;
  std::string appl_name;
  SenderGet sender_get;

  static const std::string COLD_START_OID_STR;
  static const std::string COLD_START_OID_STR_OPT2;
  static const std::string WARM_START_OID_STR;
  static const std::string WARM_START_OID_STR_OPT2;
  static const std::string COMPLETE_LINK_DOWN_OID_STR;
  static const std::string LINK_DOWN_OID_STR;
  static const std::string LINK_DOWN_OID_STR_OPT2;
  static const std::string COMPLETE_LINK_UP_OID_STR;
  static const std::string LINK_UP_OID_STR;
  static const std::string LINK_UP_OID_STR_OPT2;
  static const std::string AUTHENTICATION_FAILURE_OID_STR;
  static const std::string AUTHENTICATION_FAILURE_OID_STR_OPT2;
  static const std::string TS_CARD_DOWN_OID_STR;
  static const std::string TS_CARD_DOWN_OID_STR_OPT2;
  static const std::string TS_CARD_UP_OID_STR;
  static const std::string TS_CARD_UP_OID_STR_OPT2;
  static const std::string TS_POWER_SUPPLY_DOWN_OID_STR;
  static const std::string TS_POWER_SUPPLY_DOWN_OID_STR_OPT2;
  static const std::string TS_FAN_DOWN_OID_STR;
  static const std::string TS_FAN_DOWN_OID_STR_OPT2;
  static const std::string TS_CARD_INSERT_OID_STR;
  static const std::string TS_CARD_INSERT_OID_STR_OPT2;
  static const std::string TS_CARD_REMOVE_OID_STR;
  static const std::string TS_CARD_REMOVE_OID_STR_OPT2;
  static const std::string TS_EVENT_OID_STR;
  static const std::string TS_EVENT_OID_STR_OPT2;
  static const std::string TS_SENSOR_OID_STR;
  static const std::string TS_SENSOR_OID_STR_OPT2;
  static const std::string TS_POWER_SUPPLY_UP_OID_STR;
  static const std::string TS_POWER_SUPPLY_UP_OID_STR_OPT2;
  static const std::string TS_FAN_UP_OID_STR;
  static const std::string TS_FAN_UP_OID_STR_OPT2;
  static const std::string TS_EVENTS_CATEGORY_OID_STR;
  static const std::string TS_EVENTS_TYPE_OID_STR;
  static const std::string TS_EVENTS_INFO_OID_STR;
  static const std::string TS_EVENTS_SUB_TYPE_OID_STR;
};

#endif
