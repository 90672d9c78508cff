// EnvInfo: one environmental element of a box (a power supply, a fan or a
// temperature sensor), as the box's explore reported it. Whoever creates an
// element sets every field; the box's Chassis line writes it
// (TopoDevice::show), so the element has no text of its own.
#ifndef QUORL_ENV_INFO_H
#define QUORL_ENV_INFO_H

#include <cstdint>
#include <string>

#include "NmMsgEnums.h"

class EnvInfo {
 public:
  EnvInfo();
  ~EnvInfo();

  // 0 until the creator sets it, so an element that was never filled
  // writes nothing into the line.
  eEnvType env_type;
  uint32_t env_id;
  eEnvStatus env_status;
  std::string pwr_type;
  uint32_t pwr_voltage;
  uint32_t fan_speed;
  uint32_t sensor_slot_id;
  uint32_t sensor_temperature;
};

#endif
