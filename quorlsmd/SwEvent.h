// SwEvent: one row of the switch event table "ElaSwEvents": which decoded
// trap it matches and the serviceable-event id it gives. Rows are held by
// value in the daemon's table, in file order.
#ifndef QUORL_SW_EVENT_H
#define QUORL_SW_EVENT_H

#include <cstdint>
#include <string>

class SwEvent {
 public:
  // Sensor temperature status that matches any.
  static constexpr const char* ANY_SENSOR_TEMP = "NA_DST";

  SwEvent() = default;
  SwEvent(std::string trap_oid, int event_type, int event_subtype, std::string dev_sensor_temp,
          uint32_t event_id)
      : trap_oid(std::move(trap_oid)),
        event_type(event_type),
        event_subtype(event_subtype),
        dev_sensor_temp(std::move(dev_sensor_temp)),
        event_id(event_id) {}

  // Parses one table line: false for a line that holds no row (empty, a
  // comment, indented, or with fewer than five fields).
  static bool parseLine(const std::string& line, SwEvent& row);

  // True when this row matches the decoded trap; 0 type or subtype and
  // ANY_SENSOR_TEMP match any value.
  bool matches(const std::string& oid, int type, int subtype, const std::string& temp) const;

  const std::string& getTrapOid() const { return trap_oid; }
  int getEventType() const { return event_type; }
  int getEventSubtype() const { return event_subtype; }
  const std::string& getDevSensorTemp() const { return dev_sensor_temp; }
  uint32_t getEventId() const { return event_id; }

 private:
  std::string trap_oid;
  int event_type = 0;
  int event_subtype = 0;
  std::string dev_sensor_temp;
  uint32_t event_id = 0;
};

#endif
