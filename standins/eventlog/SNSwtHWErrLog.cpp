/*
 * Each of the four constructors hands its arguments to the local record(), which writes them as
 * one line through EventLogRecord. The optional parts travel as pointers, where null means that
 * the field is absent from this form. A location that the caller passed as null is different: it
 * is turned into an empty text first, so its field still appears. Nothing is stored in the object,
 * so the appended line is the only effect of constructing one.
 */
#include "SNSwtHWErrLog.h"

#include "EventLogRecord.h"

namespace {

// The record of every form: the location code and the blocks only when given.
void record(const char* form, const char* loc, uint8_t logType, uint16_t errorId,
            uint32_t logOption, uint64_t refcodeExt, const char* eventName,
            const uint8_t* primaryData, uint32_t primaryDataLen, const int* blockCount,
            const std::string* blockText) {
  EventLogRecord r(form);
  // Has to come first to make locationCode the leading field, since fields appear in the order of
  // the calls.
  if (loc != nullptr) r.text("locationCode", loc);
  // Type 2, error id 16 and option 1 give "logType=2 errorId=0x10 logOption=0x1".
  r.num("logType", logType).hex("errorId", errorId).hex("logOption", logOption);
  r.hex("refcodeExt", refcodeExt);
  // The name is taken as a fixed 12-byte field, not as a C string: a shorter text must be padded
  // by the caller, and a longer one is cut at 12.
  r.bytes("eventName", eventName, eventName == nullptr ? 0 : 12);
  // The library's primary data block holds at most 256 bytes.
  r.bytes("primaryData", primaryData,
          primaryData == nullptr ? 0 : (primaryDataLen < 256 ? primaryDataLen : 256));
  // Keeps the caller's own length even when the data was cut to 256 bytes or the pointer was null,
  // so it can be larger than the number of bytes shown.
  r.num("primaryDataLen", primaryDataLen);
  // Testing one pointer is enough only because the constructors pass both or neither. A count of 0
  // still writes both fields, as it is the pointer that is tested.
  if (blockCount != nullptr) {
    r.num("blockCount", *blockCount);
    r.bytes("blockText", blockText->data(), blockText->size());
  }
  r.append();
}

}  // namespace

SNSwtHWErrLog::SNSwtHWErrLog(const char* locationCode, uint8_t logType, uint16_t errorId,
                             uint32_t logOption, uint64_t refcodeExt, const char* eventName,
                             const uint8_t* primaryData, uint32_t primaryDataLen) {
  record("SNSwtHWErrLog", locationCode != nullptr ? locationCode : "", logType, errorId, logOption,
         refcodeExt, eventName, primaryData, primaryDataLen, nullptr, nullptr);
}

SNSwtHWErrLog::SNSwtHWErrLog(uint8_t logType, uint16_t errorId, uint32_t logOption,
                             uint64_t refcodeExt, const char* eventName, const uint8_t* primaryData,
                             uint32_t primaryDataLen) {
  // Null for the location and for both block arguments gives the shortest form.
  record("SNSwtHWErrLog", nullptr, logType, errorId, logOption, refcodeExt, eventName, primaryData,
         primaryDataLen, nullptr, nullptr);
}

SNSwtHWErrLog::SNSwtHWErrLog(const char* locationCode, uint8_t logType, uint16_t errorId,
                             uint32_t logOption, uint64_t refcodeExt, const char* eventName,
                             const uint8_t* primaryData, uint32_t primaryDataLen, int blockCount,
                             const std::string& blockText) {
  // The only form that can show all the fields; a null location is replaced by "" to keep its
  // place in the line.
  record("SNSwtHWErrLog", locationCode != nullptr ? locationCode : "", logType, errorId, logOption,
         refcodeExt, eventName, primaryData, primaryDataLen, &blockCount, &blockText);
}

SNSwtHWErrLog::SNSwtHWErrLog(uint8_t logType, uint16_t errorId, uint32_t logOption,
                             uint64_t refcodeExt, const char* eventName, const uint8_t* primaryData,
                             uint32_t primaryDataLen, int blockCount,
                             const std::string& blockText) {
  record("SNSwtHWErrLog", nullptr, logType, errorId, logOption, refcodeExt, eventName, primaryData,
         primaryDataLen, &blockCount, &blockText);
}
