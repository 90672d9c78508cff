/*
 * Turns the constructor's arguments into one record and appends it at once; the object itself
 * keeps no data, and the result of append() is not passed on.
 */
#include "IBSwtErrLog.h"

#include "EventLogRecord.h"

IBSwtErrLog::IBSwtErrLog(uint8_t logType, int16_t errorId, int32_t logOption,
                         const std::string& refCodeExt, const std::string& eventName,
                         const std::string& primaryDataBlks, const std::string& secondaryDataBlks) {
  // The cast stops a negative errorId from being sign-extended to 64 bits: -1 is written as
  // 0xffff.
  EventLogRecord("IBSwtErrLog")
      .num("logType", logType)
      .hex("errorId", static_cast<uint16_t>(errorId))
      .num("logOption", logOption)
      .bytes("refCodeExt", refCodeExt.data(), refCodeExt.size())
      .bytes("eventName", eventName.data(), eventName.size())
      .bytes("primaryDataBlks", primaryDataBlks.data(), primaryDataBlks.size())
      .bytes("secondaryDataBlks", secondaryDataBlks.data(), secondaryDataBlks.size())
      .append();
}
