// TraceRec: the 2768-byte trace record that trace clients send to the trace
// logging daemon on its trace port, and the relay payload that carries an
// error-log entry or a file chunk between consoles through the hardware
// server.
//
// A trace_rec_t holds the record as it travels: the two leading words and the
// 2760 bytes of the union exactly as they lie on the wire (little-endian).
// The three views of the union are decoded and encoded by offset through the
// byte codec, so no native struct padding ever reaches a peer or a file.
//
// Relay payload (2409 bytes, packed): trace_type, remote_cmd, then the
// error-log view's fields without padding and without testint. Its integers,
// and the chunk length in bytes 252..255 of primaryData, are big-endian.
// The three bytes after the secondary-block flag, zero from senders that do
// not mark their chunks and passed over by receivers that do not read the
// mark, hold a file chunk's place in its file: CHUNK_MARK_TAG, then the
// chunk's number from 1 (big-endian). The record keeps them in its three
// padding bytes after the flag.
#ifndef QUORL_TRACE_REC_H
#define QUORL_TRACE_REC_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tracerec {

constexpr size_t TRACE_REC_SIZE = 2768;
constexpr size_t UNION_SIZE = 2760;
constexpr size_t RELAY_PAYLOAD_SIZE = 2409;
// Header length field of a relay message: mask, address, payload.
constexpr size_t RELAY_LENGTH = 8 + RELAY_PAYLOAD_SIZE;

constexpr size_t MAX_FILE_NAME = 128;
constexpr size_t FILE_VERSION_SIZE = 24;
constexpr size_t MAX_ENTITYID_SIZE = 32;
constexpr size_t MAX_APP_NAME = 32;
constexpr size_t MAX_HOST_NAME = 64;
constexpr size_t MAX_TRACE_DATA_LEN = 2048;
constexpr size_t MAX_MESG_SIZE = 256;
constexpr size_t ERRLOG_PAYLOAD_SIZE = 2048;
constexpr size_t EVENT_NAME_SIZE = 12;
constexpr size_t MAX_DATABLK_SIZE = 256;
constexpr size_t LOCATION_CODE_SIZE = 50;
// The first of the three bytes that mark a relayed chunk's place.
constexpr uint8_t CHUNK_MARK_TAG = 0xA5;

// trace_type bits.
constexpr int32_t FORMATTED_MESG = 1;
constexpr int32_t UNFORMATTED_DATA = 2;
constexpr int32_t LOG_HS_PACKET = 4;
constexpr int32_t REMOTE_SEND = 8;

// remote_cmd words.
constexpr uint32_t SEND_FILE = 1;
constexpr uint32_t SEND_ERRLOG = 2;
constexpr uint32_t RECEIVE_ERRLOG = 3;
constexpr uint32_t SET_FILENAME = 4;
constexpr uint32_t TRACE_RECORD = 5;

// Offsets of the trace view inside the union.
namespace trace_off {
constexpr size_t trace_file_name = 0, trace_data_len = 128, file_version = 132, detail_level = 156,
                 entity_id = 160, location_id = 192, file_name = 196, appl_name = 324,
                 line_number = 356, hostname = 360, TOD = 424, appl_ts_sec = 432,
                 appl_ts_usec = 436, BPA_ts = 440, data_len = 448, data = 452, trace_msg = 2500,
                 port_number = 2756;
}
// Offsets of the error-log view inside the union.
namespace errlog_off {
constexpr size_t errorlog_payload = 0, logType = 2048, errorId = 2050, logOption = 2052,
                 refcodeExt = 2056, eventName = 2064, primaryData = 2076, primaryDataLen = 2332,
                 hasSecondaryDataBlk = 2336, testint = 2340, location_code = 2344, SRC = 2396,
                 whichLog = 2404;
}

}  // namespace tracerec

// The record as it travels (declared in Traceit.h, defined here).
struct trace_rec_t {
  int32_t trace_type = 0;
  uint32_t remote_cmd = 0;
  uint8_t body[tracerec::UNION_SIZE] = {};
};

namespace tracerec {

// The trace view, decoded. Text fields keep their full width; readers take
// them up to the first NUL (textOf).
struct TraceView {
  char trace_file_name[MAX_FILE_NAME] = {};
  uint32_t trace_data_len = 0;
  char file_version[FILE_VERSION_SIZE] = {};
  uint32_t detail_level = 0;
  char entity_id[MAX_ENTITYID_SIZE] = {};
  uint32_t location_id = 0;
  char file_name[MAX_FILE_NAME] = {};
  char appl_name[MAX_APP_NAME] = {};
  int32_t line_number = 0;
  char hostname[MAX_HOST_NAME] = {};
  uint64_t TOD = 0;
  int32_t appl_ts_sec = 0;
  int32_t appl_ts_usec = 0;
  uint64_t BPA_ts = 0;
  uint32_t data_len = 0;
  uint8_t data[MAX_TRACE_DATA_LEN] = {};
  char trace_msg[MAX_MESG_SIZE] = {};
  uint8_t port_number = 0;
};

// The error-log view, decoded.
struct ErrlogView {
  uint8_t errorlog_payload[ERRLOG_PAYLOAD_SIZE] = {};
  uint8_t logType = 0;
  uint16_t errorId = 0;
  uint32_t logOption = 0;
  uint64_t refcodeExt = 0;
  char eventName[EVENT_NAME_SIZE] = {};
  uint8_t primaryData[MAX_DATABLK_SIZE] = {};
  uint32_t primaryDataLen = 0;
  bool hasSecondaryDataBlk = false;
  // A relayed file chunk's number in its file, from 1; 0 when unmarked.
  uint16_t chunkNumber = 0;
  int32_t testint = 0;
  char location_code[LOCATION_CODE_SIZE] = {};
  uint64_t SRC = 0;
  int32_t whichLog = 0;
};

// Text of a fixed-width field up to its first NUL, never beyond `width`.
std::string textOf(const char* field, size_t width);
template <size_t N>
std::string textOf(const char (&field)[N]) {
  return textOf(field, N);
}

// A record from its 2768 wire bytes; false (record untouched) for any other size.
bool decodeRecord(const uint8_t* bytes, size_t size, trace_rec_t& rec);
std::vector<uint8_t> encodeRecord(const trace_rec_t& rec);

TraceView traceView(const trace_rec_t& rec);
void setTraceView(trace_rec_t& rec, const TraceView& view);
ErrlogView errlogView(const trace_rec_t& rec);
void setErrlogView(trace_rec_t& rec, const ErrlogView& view);

// The relay payload (exactly 2409 bytes) as a record: trace_type, remote_cmd
// and the error-log view; testint and the rest of the union zero. False
// (record untouched) for any other size.
bool relayToRecord(const uint8_t* payload, size_t size, trace_rec_t& rec);
std::vector<uint8_t> recordToRelay(const trace_rec_t& rec);

// The remote path and the chunk length of a relayed file chunk (primaryData
// bytes 0..251 up to a NUL, and bytes 252..255 big-endian).
std::string chunkPath(const ErrlogView& view);
uint32_t chunkLength(const ErrlogView& view);

}  // namespace tracerec

#endif
