// SNHWErrLog: event-log stand-in entry relayed from another console. The four
// forms: with or without a location code, each with or without secondary data
// blocks (their count and block text). Arguments: log type, error id, log
// option, the low 32 bits of the SRC, reference-code extension, the 12-byte event name, the
// 256-byte primary data and its used length. Constructing one appends its record (see
// EventLogRecord.h); nothing comes back.
#ifndef QUORL_SNHWERRLOG_H
#define QUORL_SNHWERRLOG_H

#include <cstdint>
#include <string>

class SNHWErrLog {
 public:
  SNHWErrLog(const char* locationCode, uint8_t logType, uint16_t errorId, uint32_t logOption,
             int32_t src, uint64_t refcodeExt, const char* eventName, const uint8_t* primaryData,
             uint32_t primaryDataLen);
  SNHWErrLog(uint8_t logType, uint16_t errorId, uint32_t logOption, int32_t src,
             uint64_t refcodeExt, const char* eventName, const uint8_t* primaryData,
             uint32_t primaryDataLen);
  SNHWErrLog(const char* locationCode, uint8_t logType, uint16_t errorId, uint32_t logOption,
             int32_t src, uint64_t refcodeExt, const char* eventName, const uint8_t* primaryData,
             uint32_t primaryDataLen, int blockCount, const std::string& blockText);
  SNHWErrLog(uint8_t logType, uint16_t errorId, uint32_t logOption, int32_t src,
             uint64_t refcodeExt, const char* eventName, const uint8_t* primaryData,
             uint32_t primaryDataLen, int blockCount, const std::string& blockText);
  ~SNHWErrLog() = default;
};

#endif
