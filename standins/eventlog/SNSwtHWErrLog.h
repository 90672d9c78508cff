// SNSwtHWErrLog: event-log stand-in entry relayed from another console. The four
// forms: with or without a location code, each with or without secondary data
// blocks (their count and block text). Arguments: log type, error id, log
// option, reference-code extension, the 12-byte event name, the 256-byte
// primary data and its used length. Constructing one appends its record (see
// EventLogRecord.h); nothing comes back.
#ifndef QUORL_SNSWTHWERRLOG_H
#define QUORL_SNSWTHWERRLOG_H

#include <cstdint>
#include <string>

class SNSwtHWErrLog {
 public:
  SNSwtHWErrLog(const char* locationCode, uint8_t logType, uint16_t errorId, uint32_t logOption,
                uint64_t refcodeExt, const char* eventName, const uint8_t* primaryData,
                uint32_t primaryDataLen);
  SNSwtHWErrLog(uint8_t logType, uint16_t errorId, uint32_t logOption, uint64_t refcodeExt,
                const char* eventName, const uint8_t* primaryData, uint32_t primaryDataLen);
  SNSwtHWErrLog(const char* locationCode, uint8_t logType, uint16_t errorId, uint32_t logOption,
                uint64_t refcodeExt, const char* eventName, const uint8_t* primaryData,
                uint32_t primaryDataLen, int blockCount, const std::string& blockText);
  SNSwtHWErrLog(uint8_t logType, uint16_t errorId, uint32_t logOption, uint64_t refcodeExt,
                const char* eventName, const uint8_t* primaryData, uint32_t primaryDataLen,
                int blockCount, const std::string& blockText);
  ~SNSwtHWErrLog() = default;
};

#endif
