// IBSwtErrLog: event-log stand-in entry of the topology daemon's serviceable
// events. Constructing one appends its record (see EventLogRecord.h).
#ifndef QUORL_IBSWT_ERR_LOG_H
#define QUORL_IBSWT_ERR_LOG_H

#include <cstdint>
#include <string>

class IBSwtErrLog {
 public:
  IBSwtErrLog(uint8_t logType, int16_t errorId, int32_t logOption, const std::string& refCodeExt,
              const std::string& eventName, const std::string& primaryDataBlks,
              const std::string& secondaryDataBlks);
  ~IBSwtErrLog() = default;
};

#endif
