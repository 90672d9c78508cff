// HwsMsg pass-through frame: the outer header of a request that the hardware
// server forwards to a CEC's service processor (or through it to the
// hypervisor), the 24-byte big-endian FIPS header at the start of its
// payload, the byte-order helpers every FIPS field goes through, the bounded
// big-endian field reads the decoders are built on, the classification of
// what comes back, and the packet dump.
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ByteCodec.h"
#include "HwsMsgInternal.h"
#include "NmTrace.h"
#include "hs_constants.h"

const char* const hwsmsg_internal::kVersion = "HwsMsg 1.1";

// ---- byte order ------------------------------------------------------------------

// A field of 1, 2, 4 or 8 bytes read in big-endian order and written in host
// order: reversed on a little-endian console, as it is on a big-endian one,
// and the same step turns it back. Any other width gives "".
std::string HwsMsg::littleToBigEndian(const char* ptr, int len) const {
  using quorl::ByteOrder;
  std::string out;
  if (len <= 0) return out;
  quorl::ByteReader r(ptr, static_cast<size_t>(len));
  quorl::ByteWriter w(&out);
  switch (len) {
    case 1: {
      uint8_t v = 0;
      if (r.u8(v)) w.u8(v);
      break;
    }
    case 2: {
      uint16_t v = 0;
      if (r.u16(v, ByteOrder::Big)) w.u16(v);
      break;
    }
    case 4: {
      uint32_t v = 0;
      if (r.u32(v, ByteOrder::Big)) w.u32(v);
      break;
    }
    case 8: {
      uint64_t v = 0;
      if (r.u64(v, ByteOrder::Big)) w.u64(v);
      break;
    }
    default:
      break;
  }
  return out;
}

std::string HwsMsg::bigToLittleEndian(const char* ptr, int len) const {
  return littleToBigEndian(ptr, len);
}

// ---- bounded reads ---------------------------------------------------------------

namespace {
bool fitsIn(const std::string& s, uint64_t at, uint64_t width) {
  return at <= s.size() && s.size() - at >= width;
}

// A payload offset as the reader takes it; one past any buffer when it does
// not fit a size_t, so the read fails.
size_t offsetOf(uint64_t at) {
  return at > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(at);
}
}  // namespace

bool HwsMsg::beU8(uint64_t at, uint8_t& v) const {
  return quorl::ByteReader(payload).u8At(offsetOf(at), v);
}

bool HwsMsg::beU16(uint64_t at, uint16_t& v) const {
  return quorl::ByteReader(payload).u16At(offsetOf(at), v, quorl::ByteOrder::Big);
}

bool HwsMsg::beU32(uint64_t at, uint32_t& v) const {
  return quorl::ByteReader(payload).u32At(offsetOf(at), v, quorl::ByteOrder::Big);
}

bool HwsMsg::beU64(uint64_t at, uint64_t& v) const {
  return quorl::ByteReader(payload).u64At(offsetOf(at), v, quorl::ByteOrder::Big);
}

bool HwsMsg::hostU16(uint64_t at, uint16_t& v) const {
  return quorl::ByteReader(payload).u16At(offsetOf(at), v);
}

bool HwsMsg::dataFits(uint32_t offset, uint32_t width) const {
  return fitsIn(payload, 24ull + offset, width);
}

std::string HwsMsg::firstWordAt(uint64_t at) const {
  if (at >= payload.size()) return std::string();
  quorl::ByteReader r(payload.data() + at, payload.size() - at);
  std::string text;
  r.cstrOrRest(text);
  size_t b = 0;
  while (b < text.size() && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  size_t e = b;
  while (e < text.size() && !std::isspace(static_cast<unsigned char>(text[e]))) ++e;
  return text.substr(b, e - b);
}

bool HwsMsg::isOperation(uint64_t at, uint16_t code) const {
  uint16_t v = 0;
  return beU16(at, v) && v == code;
}

bool HwsMsg::isOperation(uint64_t at, uint16_t code, NmTrace& tr, const std::string& appl_name,
                         const char* func, const char* text) const {
  if (!isOperation(at, code)) return false;
  hwsmsg_internal::traceLine(tr, appl_name, func, __FILE__, __LINE__, "%s", text);
  return true;
}

// ---- building the frame ----------------------------------------------------------

void HwsMsg::finishPassThrough(uint32_t vport, const std::string& corr) {
  header = hwsmsg_internal::requestHeader(HS_FSP_MAJOR, FSP_PASSTHROUGH_REQUEST, payload.size(),
                                          vport, HWS_TIMEOUT, corr);
  msg_state = MSG_STATE_FULL;
}

void HwsMsg::setPassThroughHeader(int seq, uint32_t vport, int dev_id, uint32_t DRCindex) {
  finishPassThrough(vport, createCorrelator(seq, dev_id, DRCindex));
}

void HwsMsg::setPassThroughHeader(int seq, uint32_t vport, int dev_id, unsigned long long guid) {
  finishPassThrough(vport, createCorrelator(seq, dev_id, guid));
}

void HwsMsg::setPassThroughHeader(int seq, uint32_t vport, int dev_id, uint16_t lparID) {
  finishPassThrough(vport, createCorrelator(seq, dev_id, lparID));
}

void HwsMsg::writeFipsHeader(quorl::ByteWriter& w, uint32_t length, uint32_t caller,
                             uint16_t function, uint8_t flag, uint8_t second_flag, uint32_t word,
                             uint16_t op) {
  using quorl::ByteOrder;
  w.u32(FIPS_EYE_CATCHER_AND_VER, ByteOrder::Big);
  w.u32(length, ByteOrder::Big);
  w.u32(caller, ByteOrder::Big);
  w.u16(function, ByteOrder::Big);
  w.u8(flag);
  w.u8(second_flag);
  w.u32(word, ByteOrder::Big);
  w.u16(op, ByteOrder::Big);
  w.u16(FIPS_STATUS_OK, ByteOrder::Big);
}

void HwsMsg::setFspPayload(uint32_t length, uint16_t function, uint16_t op,
                           const std::string& data) {
  payload.clear();
  msg_direction = MSG_DIRECT_TRELL_TO_FSP_SEND;
  quorl::ByteWriter w(&payload);
  writeFipsHeader(w, length, FIPS_CALLER_ID, function, FIPS_FLAG, FIPS_PAD, FIPS_RESERVED, op);
  w.str(data);
}

void HwsMsg::setValmorPayload(uint32_t caller_corr, uint8_t flag, uint8_t second_flag,
                              uint32_t data_length, uint16_t op, const std::string& data) {
  payload.clear();
  msg_direction = MSG_DIRECT_TRELL_TO_FSP_SEND;
  quorl::ByteWriter w(&payload);
  writeFipsHeader(w, FIPS_HEADER_LEN_PLUS_16, caller_corr, FIPS_FUNC_VALMOR_LPAR_CFG, flag,
                  second_flag, data_length, op);
  // The data area is always 16 bytes: the operation's fields, zero-filled.
  w.fixedStr(data, 16);
}

// ---- classification --------------------------------------------------------------

uint16_t HwsMsg::getHwsReturnCode() const {
  uint16_t v = 0;
  return hostU16(0, v) ? v : HWS_RETURN_CODE_UNKNOWN;
}

bool HwsMsg::isHwsFailed() const {
  return getMajor() == HS_ERROR;
}

uint16_t HwsMsg::getFspOperation(NmTrace& tr, const std::string& appl_name) const {
  uint16_t op = 0;
  if (!beU16(FIPS_OP_OFFSET, op)) {
    HWS_TRACE(tr, appl_name,
              "HwsMsg::getFspOperation: Payload is invalid. Cannot determine FSP opcode!");
    return 0;
  }
  return op;
}

int16_t HwsMsg::getFspStatus(NmTrace& tr, const std::string& appl_name) const {
  uint16_t st = 0;
  if (!beU16(FIPS_STATUS_OFFSET, st)) {
    // A reply too short to carry its status did not report success.
    HWS_TRACE(tr, appl_name,
              "HwsMsg::getFspStatus: Payload is invalid. Cannot determine FSP status!");
    return FSP_STATUS_UNKNOWN;
  }
  return static_cast<int16_t>(st);
}

int32_t HwsMsg::getFspCorrelator(NmTrace& tr, const std::string& appl_name) const {
  uint32_t c = 0;
  if (!beU32(FIPS_CORRELATOR_OFFSET, c)) {
    HWS_TRACE(tr, appl_name,
              "HwsMsg::getFspCorrelator: Payload is invalid. Cannot determine correlator!");
    return 0;
  }
  return static_cast<int32_t>(c);
}

// ---- tracing ---------------------------------------------------------------------

void hwsmsg_internal::traceLine(NmTrace& tr, const std::string& appl, const char* func,
                                const char* file, int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  tr.vtrace(appl, func, file, line, hwsmsg_internal::kVersion, fmt, ap);
  va_end(ap);
}

void hwsmsg_internal::traceLine(NmTrace& tr, const std::string& appl, const NmTrace::Site& site,
                                int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  tr.vtrace(site, appl, line, hwsmsg_internal::kVersion, fmt, ap);
  va_end(ap);
}

void HwsMsg::dumpPacket(const std::string& tr_appl_nm, NmTrace& tr) const {
  HWS_TRACE(tr, tr_appl_nm,
            "HwsMsg::dumpPacket: direction=%d, state=%d, mjr=%#04x, mnr=%#04x, vport=%#08x, "
            "bytes=%d, corr:seq=%#x, devid=%d.",
            static_cast<int>(msg_direction), static_cast<int>(msg_state),
            static_cast<unsigned>(getMajor()), static_cast<unsigned>(getMinor()), getVport(),
            static_cast<int>(getPayloadBytes()), static_cast<unsigned>(getCorrelatorSeq()),
            getCorrelatorDevId());
  // An empty part has nothing to dump.
  static const NmTrace::Site site(__PRETTY_FUNCTION__, __FILE__);
  if (!header.empty())
    tr.dumpBytes(site, tr_appl_nm, __LINE__, hwsmsg_internal::kVersion,
                 "HWS Header :", header.data(), static_cast<int>(header.size()));
  if (!payload.empty())
    tr.dumpBytes(site, tr_appl_nm, __LINE__, hwsmsg_internal::kVersion,
                 "HWS Payload:", payload.data(), static_cast<int>(payload.size()));
}
