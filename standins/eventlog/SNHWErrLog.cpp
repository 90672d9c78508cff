/*
 * Four constructors pass their arguments to one helper, which builds a single EventLogRecord field
 * by field and appends it. Null pointers select the form: a null location leaves out locationCode,
 * and a null block count leaves out both block fields. The record name is the same for all forms,
 * so a reader tells them apart by the fields present. The helper alone decides the field order,
 * and the objects keep nothing.
 */
#include "SNHWErrLog.h"

#include "EventLogRecord.h"

namespace {

// The record of every form: the location code and the blocks only when given.
void record(const char* form, const char* loc, uint8_t logType, uint16_t errorId,
            uint32_t logOption, int32_t src, uint64_t refcodeExt, const char* eventName,
            const uint8_t* primaryData, uint32_t primaryDataLen, const int* blockCount,
            const std::string* blockText) {
  EventLogRecord r(form);
  if (loc != nullptr) r.text("locationCode", loc);
  r.num("logType", logType).hex("errorId", errorId).hex("logOption", logOption);
  // Without the cast a negative src would be sign-extended: -1 must give 0xffffffff, not sixteen f
  // digits.
  r.hex("SRC", static_cast<uint32_t>(src));
  r.hex("refcodeExt", refcodeExt);
  // Reads 12 bytes without stopping at a NUL, so a non-null eventName must point to at least 12
  // readable bytes. Padding NULs appear as \x00.
  r.bytes("eventName", eventName, eventName == nullptr ? 0 : 12);
  // The library's primary data block holds at most 256 bytes.
  r.bytes("primaryData", primaryData,
          primaryData == nullptr ? 0 : (primaryDataLen < 256 ? primaryDataLen : 256));
  // The length is written as passed, not as capped above: 300 gives 256 bytes of data and
  // primaryDataLen=300.
  r.num("primaryDataLen", primaryDataLen);
  // blockCount guards blockText as well, so the two must be given together. The count is recorded
  // as given and not compared with the text.
  if (blockCount != nullptr) {
    r.num("blockCount", *blockCount);
    r.bytes("blockText", blockText->data(), blockText->size());
  }
  r.append();
}

}  // namespace

SNHWErrLog::SNHWErrLog(const char* locationCode, uint8_t logType, uint16_t errorId,
                       uint32_t logOption, int32_t src, uint64_t refcodeExt, const char* eventName,
                       const uint8_t* primaryData, uint32_t primaryDataLen) {
  // A null location becomes "" here, because null tells record() to drop the field. This form
  // therefore always shows locationCode, if only as empty quotes.
  record("SNHWErrLog", locationCode != nullptr ? locationCode : "", logType, errorId, logOption,
         src, refcodeExt, eventName, primaryData, primaryDataLen, nullptr, nullptr);
}

SNHWErrLog::SNHWErrLog(uint8_t logType, uint16_t errorId, uint32_t logOption, int32_t src,
                       uint64_t refcodeExt, const char* eventName, const uint8_t* primaryData,
                       uint32_t primaryDataLen) {
  record("SNHWErrLog", nullptr, logType, errorId, logOption, src, refcodeExt, eventName,
         primaryData, primaryDataLen, nullptr, nullptr);
}

SNHWErrLog::SNHWErrLog(const char* locationCode, uint8_t logType, uint16_t errorId,
                       uint32_t logOption, int32_t src, uint64_t refcodeExt, const char* eventName,
                       const uint8_t* primaryData, uint32_t primaryDataLen, int blockCount,
                       const std::string& blockText) {
  // Taking the addresses of these parameters is fine because record() uses them only during the
  // call.
  record("SNHWErrLog", locationCode != nullptr ? locationCode : "", logType, errorId, logOption,
         src, refcodeExt, eventName, primaryData, primaryDataLen, &blockCount, &blockText);
}

SNHWErrLog::SNHWErrLog(uint8_t logType, uint16_t errorId, uint32_t logOption, int32_t src,
                       uint64_t refcodeExt, const char* eventName, const uint8_t* primaryData,
                       uint32_t primaryDataLen, int blockCount, const std::string& blockText) {
  record("SNHWErrLog", nullptr, logType, errorId, logOption, src, refcodeExt, eventName,
         primaryData, primaryDataLen, &blockCount, &blockText);
}
