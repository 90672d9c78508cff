// TraceRec: offsets and byte orders of the trace record and relay payload.
#include "TraceRec.h"

#include <cstring>

#include "ByteCodec.h"

namespace tracerec {

using quorl::ByteOrder;
using quorl::ByteReader;
using quorl::ByteWriter;

namespace {

// Reads one field of the union at an absolute offset. The union is always
// whole, so these reads cannot fail; ByteReader still checks each width.
struct UnionReader {
  ByteReader r;
  // Applies to numbers read through at(); raw() copies bytes as they lie.
  ByteOrder order;
  explicit UnionReader(const trace_rec_t& rec, ByteOrder o = ByteOrder::Little)
      : r(rec.body, sizeof rec.body), order(o) {}
  template <typename T>
  void at(size_t off, T& v) {
    // Each read seeks first, so fields may be read in any order.
    r.seek(off);
    // The type of the destination picks the width, so changing a view field's type also changes
    // how many bytes are read for it.
    if constexpr (sizeof(T) == 1) {
      uint8_t b = 0;
      r.u8(b);
      v = static_cast<T>(b);
    } else if constexpr (sizeof(T) == 2) {
      uint16_t x = 0;
      r.u16(x, order);
      v = static_cast<T>(x);
    } else if constexpr (sizeof(T) == 4) {
      uint32_t x = 0;
      r.u32(x, order);
      v = static_cast<T>(x);
    } else {
      uint64_t x = 0;
      r.u64(x, order);
      v = static_cast<T>(x);
    }
  }
  void raw(size_t off, void* out, size_t n) {
    r.seek(off);
    r.bytes(out, n);
  }
};

// Writes into the union at absolute offsets.
struct UnionWriter {
  // Borrowed from the record being written. Offsets are not checked here: off plus the field's
  // size must stay within UNION_SIZE.
  uint8_t* body;
  template <typename T>
  void at(size_t off, T v) {
    // The number is laid out by the codec and then copied into place, so the stored order does not
    // depend on the host's.
    std::vector<uint8_t> tmp;
    ByteWriter w(&tmp);
    if constexpr (sizeof(T) == 1)
      w.u8(static_cast<uint8_t>(v));
    else if constexpr (sizeof(T) == 2)
      w.u16(static_cast<uint16_t>(v), ByteOrder::Little);
    else if constexpr (sizeof(T) == 4)
      w.u32(static_cast<uint32_t>(v), ByteOrder::Little);
    else
      w.u64(static_cast<uint64_t>(v), ByteOrder::Little);
    std::memcpy(body + off, tmp.data(), tmp.size());
  }
  void raw(size_t off, const void* in, size_t n) { std::memcpy(body + off, in, n); }
};

}  // namespace

// The width is tested before the byte is read, so a field without a NUL is returned whole and
// nothing past it is touched.
std::string textOf(const char* field, size_t width) {
  size_t n = 0;
  while (n < width && field[n] != '\0') ++n;
  return std::string(field, n);
}

bool decodeRecord(const uint8_t* bytes, size_t size, trace_rec_t& rec) {
  if (bytes == nullptr || size != TRACE_REC_SIZE) return false;
  ByteReader r(bytes, size);
  // Filled in full before it is assigned to `rec`, which keeps the caller's record unchanged on
  // failure.
  trace_rec_t out;
  int32_t type = 0;
  uint32_t cmd = 0;
  if (!r.i32(type, ByteOrder::Little) || !r.u32(cmd, ByteOrder::Little) ||
      !r.bytes(out.body, sizeof out.body))
    return false;
  out.trace_type = type;
  out.remote_cmd = cmd;
  rec = out;
  return true;
}

// The result is 4 + 4 + 2760 = 2768 bytes. The body is copied as it lies, padding included, so
// decodeRecord gives back the same record.
std::vector<uint8_t> encodeRecord(const trace_rec_t& rec) {
  ByteWriter w;
  w.i32(rec.trace_type, ByteOrder::Little);
  w.u32(rec.remote_cmd, ByteOrder::Little);
  w.bytes(rec.body, sizeof rec.body);
  return w.take();
}

// Lengths such as data_len are passed on as stored, without comparing them with the 2048-byte data
// field, so a reader must bound them itself.
TraceView traceView(const trace_rec_t& rec) {
  namespace o = trace_off;
  TraceView v;
  UnionReader r(rec);
  r.raw(o::trace_file_name, v.trace_file_name, sizeof v.trace_file_name);
  r.at(o::trace_data_len, v.trace_data_len);
  r.raw(o::file_version, v.file_version, sizeof v.file_version);
  r.at(o::detail_level, v.detail_level);
  r.raw(o::entity_id, v.entity_id, sizeof v.entity_id);
  r.at(o::location_id, v.location_id);
  r.raw(o::file_name, v.file_name, sizeof v.file_name);
  r.raw(o::appl_name, v.appl_name, sizeof v.appl_name);
  r.at(o::line_number, v.line_number);
  r.raw(o::hostname, v.hostname, sizeof v.hostname);
  r.at(o::TOD, v.TOD);
  r.at(o::appl_ts_sec, v.appl_ts_sec);
  r.at(o::appl_ts_usec, v.appl_ts_usec);
  r.at(o::BPA_ts, v.BPA_ts);
  r.at(o::data_len, v.data_len);
  r.raw(o::data, v.data, sizeof v.data);
  r.raw(o::trace_msg, v.trace_msg, sizeof v.trace_msg);
  r.at(o::port_number, v.port_number);
  return v;
}

void setTraceView(trace_rec_t& rec, const TraceView& v) {
  namespace o = trace_off;
  // Clears what the view does not cover, here the three bytes after port_number. trace_type and
  // remote_cmd lie outside the body and are left to the caller.
  std::memset(rec.body, 0, sizeof rec.body);
  UnionWriter w{rec.body};
  w.raw(o::trace_file_name, v.trace_file_name, sizeof v.trace_file_name);
  w.at(o::trace_data_len, v.trace_data_len);
  w.raw(o::file_version, v.file_version, sizeof v.file_version);
  w.at(o::detail_level, v.detail_level);
  w.raw(o::entity_id, v.entity_id, sizeof v.entity_id);
  w.at(o::location_id, v.location_id);
  w.raw(o::file_name, v.file_name, sizeof v.file_name);
  w.raw(o::appl_name, v.appl_name, sizeof v.appl_name);
  w.at(o::line_number, v.line_number);
  w.raw(o::hostname, v.hostname, sizeof v.hostname);
  w.at(o::TOD, v.TOD);
  w.at(o::appl_ts_sec, v.appl_ts_sec);
  w.at(o::appl_ts_usec, v.appl_ts_usec);
  w.at(o::BPA_ts, v.BPA_ts);
  w.at(o::data_len, v.data_len);
  w.raw(o::data, v.data, sizeof v.data);
  w.raw(o::trace_msg, v.trace_msg, sizeof v.trace_msg);
  w.at(o::port_number, v.port_number);
}

ErrlogView errlogView(const trace_rec_t& rec) {
  namespace o = errlog_off;
  ErrlogView v;
  UnionReader r(rec);
  r.raw(o::errorlog_payload, v.errorlog_payload, sizeof v.errorlog_payload);
  r.at(o::logType, v.logType);
  r.at(o::errorId, v.errorId);
  r.at(o::logOption, v.logOption);
  r.at(o::refcodeExt, v.refcodeExt);
  r.raw(o::eventName, v.eventName, sizeof v.eventName);
  r.raw(o::primaryData, v.primaryData, sizeof v.primaryData);
  r.at(o::primaryDataLen, v.primaryDataLen);
  uint8_t flag = 0;
  r.at(o::hasSecondaryDataBlk, flag);
  v.hasSecondaryDataBlk = flag != 0;
  uint8_t tag = 0;
  r.at(o::hasSecondaryDataBlk + 1, tag);
  // Without the tag the padding bytes mean nothing and chunkNumber stays 0, the unmarked value.
  if (tag == CHUNK_MARK_TAG) {
    uint8_t hi = 0, lo = 0;
    r.at(o::hasSecondaryDataBlk + 2, hi);
    r.at(o::hasSecondaryDataBlk + 3, lo);
    // The number is big-endian inside an otherwise little-endian record, so it is put together by
    // hand: bytes 1 and 2 give 258.
    v.chunkNumber = static_cast<uint16_t>(hi << 8 | lo);
  }
  r.at(o::testint, v.testint);
  r.raw(o::location_code, v.location_code, sizeof v.location_code);
  r.at(o::SRC, v.SRC);
  r.at(o::whichLog, v.whichLog);
  return v;
}

void setErrlogView(trace_rec_t& rec, const ErrlogView& v) {
  namespace o = errlog_off;
  // Also wipes any earlier chunk mark and the bytes beyond whichLog, so nothing of a previous view
  // survives.
  std::memset(rec.body, 0, sizeof rec.body);
  UnionWriter w{rec.body};
  w.raw(o::errorlog_payload, v.errorlog_payload, sizeof v.errorlog_payload);
  w.at(o::logType, v.logType);
  w.at(o::errorId, v.errorId);
  w.at(o::logOption, v.logOption);
  w.at(o::refcodeExt, v.refcodeExt);
  w.raw(o::eventName, v.eventName, sizeof v.eventName);
  w.raw(o::primaryData, v.primaryData, sizeof v.primaryData);
  w.at(o::primaryDataLen, v.primaryDataLen);
  w.at(o::hasSecondaryDataBlk, static_cast<uint8_t>(v.hasSecondaryDataBlk ? 1 : 0));
  // Zero means unmarked and leaves the padding zero. Chunk 300 is stored as the tag, then 0x01 and
  // 0x2C.
  if (v.chunkNumber != 0) {
    w.at(o::hasSecondaryDataBlk + 1, CHUNK_MARK_TAG);
    w.at(o::hasSecondaryDataBlk + 2, static_cast<uint8_t>(v.chunkNumber >> 8));
    w.at(o::hasSecondaryDataBlk + 3, static_cast<uint8_t>(v.chunkNumber & 0xFF));
  }
  w.at(o::testint, v.testint);
  w.raw(o::location_code, v.location_code, sizeof v.location_code);
  w.at(o::SRC, v.SRC);
  w.at(o::whichLog, v.whichLog);
}

bool relayToRecord(const uint8_t* payload, size_t size, trace_rec_t& rec) {
  if (payload == nullptr || size != RELAY_PAYLOAD_SIZE) return false;
  ByteReader r(payload, size);
  const ByteOrder be = ByteOrder::Big;
  trace_rec_t out;
  ErrlogView v;
  int32_t type = 0, which = 0;
  uint32_t cmd = 0;
  uint8_t flag = 0, tag = 0;
  uint16_t number = 0;
  // From here the payload is read in sequence with no offsets, so the order and widths of the
  // calls are the layout. They add up to 2409 bytes and must match recordToRelay step for step.
  r.i32(type, be);
  r.u32(cmd, be);
  r.bytes(v.errorlog_payload, sizeof v.errorlog_payload);
  r.u8(v.logType);
  r.u16(v.errorId, be);
  r.u32(v.logOption, be);
  r.u64(v.refcodeExt, be);
  r.bytes(v.eventName, sizeof v.eventName);
  r.bytes(v.primaryData, sizeof v.primaryData);
  r.u32(v.primaryDataLen, be);
  // The flag byte, then three bytes that are zero unless they mark a chunk.
  r.u8(flag);
  r.u8(tag);
  r.u16(number, be);
  r.bytes(v.location_code, sizeof v.location_code);
  r.u64(v.SRC, be);
  r.i32(which, be);
  // The reads above are not tested one by one; this single check covers them before `rec` is
  // changed.
  if (!r.ok()) return false;
  v.hasSecondaryDataBlk = flag != 0;
  if (tag == CHUNK_MARK_TAG) v.chunkNumber = number;
  v.whichLog = which;
  out.trace_type = type;
  out.remote_cmd = cmd;
  // Moves the values from the packed big-endian layout to the padded little-endian one. testint
  // has no place in the payload and stays 0.
  setErrlogView(out, v);
  rec = out;
  return true;
}

// Reads the body as the error-log view whatever remote_cmd says, and drops testint, so a round
// trip through relayToRecord returns it as 0.
std::vector<uint8_t> recordToRelay(const trace_rec_t& rec) {
  const ByteOrder be = ByteOrder::Big;
  ErrlogView v = errlogView(rec);
  ByteWriter w;
  w.i32(rec.trace_type, be);
  w.u32(rec.remote_cmd, be);
  w.bytes(v.errorlog_payload, sizeof v.errorlog_payload);
  w.u8(v.logType);
  w.u16(v.errorId, be);
  w.u32(v.logOption, be);
  w.u64(v.refcodeExt, be);
  w.bytes(v.eventName, sizeof v.eventName);
  w.bytes(v.primaryData, sizeof v.primaryData);
  w.u32(v.primaryDataLen, be);
  w.u8(v.hasSecondaryDataBlk ? 1 : 0);
  // Both branches write three bytes, which keeps location_code at payload offset 2347 whether or
  // not the chunk is marked.
  if (v.chunkNumber != 0) {
    w.u8(CHUNK_MARK_TAG);
    w.u16(v.chunkNumber, be);
  } else {
    w.zeros(3);
  }
  w.bytes(v.location_code, sizeof v.location_code);
  w.u64(v.SRC, be);
  w.i32(v.whichLog, be);
  return w.take();
}

std::string chunkPath(const ErrlogView& v) {
  // Stops at 252 so that a path filling the whole space does not run into the length that follows
  // it.
  return textOf(reinterpret_cast<const char*>(v.primaryData), 252);
}

uint32_t chunkLength(const ErrlogView& v) {
  uint32_t n = 0;
  ByteReader r(v.primaryData, sizeof v.primaryData);
  // primaryData is copied raw between payload and record, so this length stays big-endian in both:
  // bytes 0, 0, 8, 0 give 2048. It is separate from primaryDataLen.
  r.u32At(252, n, ByteOrder::Big);
  return n;
}

}  // namespace tracerec
