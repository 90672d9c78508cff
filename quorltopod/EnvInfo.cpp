// EnvInfo: see EnvInfo.h.
#include "EnvInfo.h"

// Gives the plain fields definite zeros; the pwr_type string starts empty by itself.
EnvInfo::EnvInfo()
    : env_type(static_cast<eEnvType>(0)),
      env_id(0),
      env_status(static_cast<eEnvStatus>(0)),
      pwr_voltage(0),
      fan_speed(0),
      sensor_slot_id(0),
      sensor_temperature(0) {}

EnvInfo::~EnvInfo() = default;
