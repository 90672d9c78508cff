// HwsMsg service-processor operations: the pass-through requests that ask a
// CEC's service processor for its name, frame and cage, state, HCA records
// and VPD, register for and acknowledge its events, and read, reset and set
// the counters and diagnostics mode of one HCA port; the decoders of the
// replies and the tests that tell which operation a reply answers. All
// payload fields are big-endian; all reads are bounded by the payload.
#include "ByteCodec.h"
#include "HwsMsgInternal.h"
#include "NmTrace.h"

namespace {
// The mask of CEC events the console subscribes to (bits 12, 22, 28, 29).
const uint32_t kCecEventSubscriptionMask = 0x30401000;
// The counter requests and the read of the diagnostics mode share this flag; setting the mode is
// the one port request that sends the other.
const uint8_t kStatsSecondFlag = 0x0A;
const uint8_t kSetDiagSecondFlag = 0x09;
// portRequest passes this fixed value and does not measure its data, which is 8 bytes in each port
// request before the reserved field is added. Changing the data does not change the length sent.
const uint32_t kPortDataLength = 6;
// Ends with the last counter, 8 bytes at offset 32 of the block. getReadStatistics checks this
// size once for all its reads, so a field added there must raise it.
const uint32_t kStatisticsBlockSize = 40;
}  // namespace

// ---- requests --------------------------------------------------------------------

void HwsMsg::fspRequest(int seq, uint32_t vport, int dev_id, uint16_t function, uint16_t op,
                        uint32_t length, const std::string& data, uint32_t third) {
  // The header of a request carries the payload length, so the payload is put together first.
  setFspPayload(length, function, op, data);
  setPassThroughHeader(seq, vport, dev_id, third);
}

void HwsMsg::portRequest(int seq, uint32_t vport, int dev_id, uint8_t second_flag, uint16_t op,
                         const std::string& data, uint32_t DRCindex) {
  // The reserved field is appended here, so callers supply just the DRCindex, the port and two
  // more bytes.
  setValmorPayload(FIPS_CALLER_ID, FIPS_VALMOR_FLAG, second_flag, kPortDataLength, op,
                   data + be(FIPS_VALMOR_RESERVED));
  setPassThroughHeader(seq, vport, dev_id, DRCindex);
}

// Does not go through fspRequest, whose last argument is 32 bits wide and could not hold a mark in
// the upper half of a 64-bit value.
void HwsMsg::msgAckPendingFspEvents(int seq, uint32_t vport, int dev_id) {
  setFspPayload(24, FIPS_FUNC_TRELLX, FIPS_OP_ACK_PENDING_EVENTS, std::string());
  // Widened before the shift, because shifting a 32-bit value by 32 is undefined. The mark lands
  // in the upper 32 bits with zeros below, while fspRequest and portRequest pass a 32-bit value,
  // which fills the lower half alone.
  setPassThroughHeader(seq, vport, dev_id,
                       static_cast<unsigned long long>(ACK_CORRELATOR_MARK) << 32);
}

void HwsMsg::msgGetCecEventMask(int seq, uint32_t vport, int dev_id) {
  fspRequest(seq, vport, dev_id, FIPS_FUNC_TRELLX, FIPS_OP_GET_EVENT_SUBSCRIPTION_MASK);
}

void HwsMsg::msgRegisterForFspAsyncs(int seq, uint32_t vport, int dev_id) {
  // The data is the mask's own size and then the mask: 00 00 00 04 30 40 10 00. The size is made a
  // uint32_t because be() encodes by argument type, and a bare sizeof would be a size_t.
  std::string data = be(uint32_t{sizeof kCecEventSubscriptionMask}) + be(kCecEventSubscriptionMask);
  fspRequest(seq, vport, dev_id, FIPS_FUNC_TRELLX, FIPS_OP_SET_EVENT_SUBSCRIPTION_MASK,
             FIPS_EVENT_SUBSCRIPTION_MASK_HEADER_LEN, data);
}

void HwsMsg::msgGetCecName(int seq, uint32_t vport, int dev_id) {
  fspRequest(seq, vport, dev_id, FIPS_FUNC_TRELLX, FIPS_OP_GET_CEC_NAME);
}

void HwsMsg::msgGetCecFrameCage(int seq, uint32_t vport, int dev_id) {
  fspRequest(seq, vport, dev_id, FIPS_FUNC_TRELLX, FIPS_OP_GET_CEC_FRAME_CAGE);
}

void HwsMsg::msgGetCecState(int seq, uint32_t vport, int dev_id) {
  fspRequest(seq, vport, dev_id, FIPS_FUNC_TRELLX, FIPS_OP_GET_CEC_STATE);
}

// Goes to FIPS_FUNC_CHIC, unlike the other callers of fspRequest, which name FIPS_FUNC_TRELLX.
void HwsMsg::msgGetCecHcaInfo(int seq, uint32_t vport, int dev_id) {
  fspRequest(seq, vport, dev_id, FIPS_FUNC_CHIC, FIPS_OP_GET_CEC_HCA_INFO);
}

// The handle travels twice, in the payload and in the pass-through header. It is sent as given:
// UINT32_MAX, which getHcaHandle returns for a field it cannot read, is not filtered here.
void HwsMsg::msgGetCecVpd(int seq, uint32_t vport, int dev_id, uint32_t handle) {
  // The length field names the FIPS header alone, not the handle after it.
  fspRequest(seq, vport, dev_id, FIPS_FUNC_TRELLX, FIPS_OP_GET_CEC_HCA_VPD, FIPS_HEADER_LEN,
             be(handle), handle);
}

void HwsMsg::msgResetStatistics(int seq, uint32_t vport, int dev_id, uint32_t DRCindex,
                                uint16_t port) {
  // Eight data bytes: DRCindex 0x10000004 and port 2 give 10 00 00 04 00 02 00 00. The DRCindex
  // also goes into the header.
  portRequest(seq, vport, dev_id, kStatsSecondFlag, FIPS_OP_RESET_STATISTICS,
              be(DRCindex) + be(port) + be(uint16_t{0}), DRCindex);
}

void HwsMsg::msgReadStatistics(int seq, uint32_t vport, int dev_id, uint32_t DRCindex,
                               uint16_t port) {
  portRequest(seq, vport, dev_id, kStatsSecondFlag, FIPS_OP_READ_STATISTICS,
              be(DRCindex) + be(port) + be(uint16_t{0}), DRCindex);
}

void HwsMsg::msgSetDiagnosticsMode(int seq, uint32_t vport, int dev_id, uint32_t DRCindex,
                                   uint16_t port, uint8_t mode) {
  // The mode takes the first of the two bytes that are zero in the other port requests, so the
  // data stays at 8 bytes: port 2 and mode 1 end in 00 02 01 00.
  portRequest(seq, vport, dev_id, kSetDiagSecondFlag, FIPS_OP_SET_DIAGNOSTICS_MODE,
              be(DRCindex) + be(port) + be(mode) + be(uint8_t{0}), DRCindex);
}

void HwsMsg::msgGetDiagnosticsMode(int seq, uint32_t vport, int dev_id, uint32_t DRCindex,
                                   uint16_t port) {
  portRequest(seq, vport, dev_id, kStatsSecondFlag, FIPS_OP_GET_DIAGNOSTICS_MODE,
              be(DRCindex) + be(port) + be(uint16_t{0}), DRCindex);
}

// ---- reply decoders --------------------------------------------------------------

uint16_t HwsMsg::getRegisterMask(NmTrace& tr, const std::string& appl_name) const {
  // A payload too short for the field gives 0, the same as a mask with no bit set; the trace line
  // tells the two apart.
  uint16_t v = 0;
  if (!beU16(HWS_OP_OFFSET, v)) {
    HWS_TRACE(tr, appl_name,
              "HwsMsg::getRegisterMask: Payload is invalid. Cannot determine Registration Mask!");
    return 0;
  }
  return v;
}

uint32_t HwsMsg::getCecEventMask(NmTrace& tr, const std::string& appl_name) const {
  uint32_t v = 0;
  if (!beU32(FIPS_EVENT_MASK_OFFSET, v)) {
    HWS_TRACE(tr, appl_name,
              "HwsMsg::getCecEventMask: Payload is invalid. Cannot determine Event Mask!");
    return 0;
  }
  return v;
}

std::string HwsMsg::getCecName(NmTrace& tr, const std::string& appl_name) const {
  uint16_t n = 0;
  // The order of the tests matters. The subtraction is unsigned and would wrap to a huge number on
  // a short payload, so it may run only after the length field was read. With 10 bytes left after
  // the name offset, a length of 10 passes and 11 fails.
  if (!beU16(FIPS_NAMELEN_OFFSET, n) || n == 0 ||
      payload.size() - FIPS_NAME_OFFSET < n) {  // size >= 26 once the length was read
    HWS_TRACE(tr, appl_name, "HwsMsg::getCecName: Payload is invalid. Cannot determine CEC Name!");
    return std::string();
  }
  // The name field's bytes up to its first NUL.
  quorl::ByteReader r(payload);
  std::string name;
  // A name field that starts with NUL also yields an empty string, but without a trace line.
  if (!r.seek(FIPS_NAME_OFFSET) || !r.fixedStr(name, n)) return std::string();
  return name;
}

int16_t HwsMsg::getCecFrame(NmTrace& tr, const std::string& appl_name) const {
  uint16_t v = 0;
  if (!beU16(FIPS_FRAME_OFFSET, v)) {
    HWS_TRACE(tr, appl_name,
              "HwsMsg::getCecFrame: Payload is invalid. Cannot determine CEC Frame!");
    return -1;
  }
  // Frame 0 is traced as invalid yet still returned, so a caller has to test for 0 as well as for
  // -1.
  if (v == 0) HWS_TRACE(tr, appl_name, "HwsMsg::getCecFrame: Frame number invalid!");
  return static_cast<int16_t>(v);
}

int8_t HwsMsg::getCecCage(NmTrace& tr, const std::string& appl_name) const {
  uint8_t v = 0;
  if (!beU8(FIPS_CAGE_OFFSET, v)) {
    HWS_TRACE(tr, appl_name, "HwsMsg::getCecCage: Payload is invalid. Cannot determine CEC Cage!");
    return -1;
  }
  // The byte is returned as signed: 0xFF comes out as -1, equal to the answer for a short payload,
  // and values from 0x80 up are negative. The two state getters below convert the same way.
  return static_cast<int8_t>(v);
}

int8_t HwsMsg::getCecPowerState(NmTrace& tr, const std::string& appl_name) const {
  uint8_t v = 0;
  if (!beU8(FIPS_POWER_STATE_OFFSET, v)) {
    HWS_TRACE(tr, appl_name,
              "HwsMsg::getCecPowerState: Payload is invalid. Cannot determine CEC power state!");
    return -1;
  }
  return static_cast<int8_t>(v);
}

// Checks its own byte, since a payload long enough for the power state need not reach the run
// state.
int8_t HwsMsg::getCecRunState(NmTrace& tr, const std::string& appl_name) const {
  uint8_t v = 0;
  if (!beU8(FIPS_RUN_STATE_OFFSET, v)) {
    HWS_TRACE(tr, appl_name,
              "HwsMsg::getCecRunState: Payload is invalid. Cannot determine CEC run state!");
    return -1;
  }
  return static_cast<int8_t>(v);
}

int16_t HwsMsg::getNumCecHCAs(NmTrace& tr, const std::string& appl_name) const {
  uint16_t v = 0;
  if (!beU16(FIPS_HCA_INFO_NUM_RECORDS_OFFSET, v)) {
    HWS_TRACE(tr, appl_name,
              "HwsMsg::getNumCecHCAs: Payload is invalid. Cannot determine number of HCAs!");
    return -1;
  }
  // Zero is a valid count and is not traced. Counts above 32767 turn negative, so a loop bound
  // taken from this needs a sign test first.
  return static_cast<int16_t>(v);
}

std::string HwsMsg::getCecVPD(NmTrace& tr, const std::string& appl_name) const {
  uint32_t n = 0;
  // As in getCecName, the length must be read before the subtraction. The 32-bit length is
  // compared with the bytes left instead of being added to an offset, so a huge value cannot
  // overflow a sum.
  if (!beU32(FIPS_HCA_VPD_OFFSET, n) || n == 0 || payload.size() - FIPS_HCA_VPD_DATA_OFFSET < n) {
    HWS_TRACE(tr, appl_name, "HwsMsg::getCecVPD: Payload is invalid. Cannot determine CEC VPD!");
    return std::string();
  }
  std::string vpd;
  quorl::ByteReader(payload).strAt(FIPS_HCA_VPD_DATA_OFFSET, n, vpd);
  return vpd;
}

// The offset counts from byte 24 of the payload. A caller that steps through records by this size
// must stop at 0, the answer for an unreadable field, or it would stay at the same place.
uint16_t HwsMsg::getHcaRecordSize(uint32_t offset) const {
  uint16_t v = 0;
  // The ull constant makes the sum 64 bits wide: offset 0xFFFFFFF0 gives 0x100000008, which is out
  // of range, where a 32-bit sum would wrap to 8 and read the wrong bytes.
  return beU16(24ull + offset, v) ? v : 0;
}

uint32_t HwsMsg::getHcaHandle(uint32_t offset) const {
  uint32_t v = 0;
  return beU32(24ull + offset, v) ? v : UINT32_MAX;
}

// Reads exactly as getHcaHandle does, so the offset must point at the wanted field and not at the
// start of its record.
uint32_t HwsMsg::getHcaStatus(uint32_t offset) const {
  uint32_t v = 0;
  return beU32(24ull + offset, v) ? v : UINT32_MAX;
}

// Same read as getHcaRecordSize, but failure is UINT16_MAX here and 0 there.
uint16_t HwsMsg::getHcaCCIN(uint32_t offset) const {
  uint16_t v = 0;
  return beU16(24ull + offset, v) ? v : UINT16_MAX;
}

std::string HwsMsg::getHcaLocCode(uint32_t offset, NmTrace& tr,
                                  const std::string& appl_name) const {
  // The text is looked for two bytes further on than the numeric fields, at 26 plus the offset. At
  // least one byte must exist there: with a 100-byte payload, offset 73 reaches the last byte and
  // 74 is refused.
  if (26ull + offset >= payload.size()) {
    HWS_TRACE(tr, appl_name,
              "HwsMsg::getHcaLocCode: Payload is invalid. Cannot determine Location Code!");
    return std::string();
  }
  return firstWordAt(26ull + offset);
}

read_statistics_results HwsMsg::getReadStatistics() const {
  read_statistics_results r{};
  // A short payload returns the zeroed structure without a trace, which looks the same as counters
  // that all stand at zero.
  if (payload.size() < FIPS_HCA_READ_STATISTICS_OFFSET + kStatisticsBlockSize) return r;
  const uint32_t b = FIPS_HCA_READ_STATISTICS_OFFSET;
  uint8_t u8v = 0;
  uint16_t u16v = 0;
  uint32_t u32v = 0;
  uint64_t u64v = 0;
  // The results of these reads are not tested because the block size was checked above. Without
  // that check a failed read could leave the previous field's value in the shared temporary, and
  // LDC would then repeat LERC.
  beU16(b + 0, u16v);
  r.SEC = u16v;
  beU8(b + 2, u8v);
  r.LERC = u8v;
  beU8(b + 3, u8v);
  r.LDC = u8v;
  beU32(b + 4, u32v);
  r.PRE = u32v;
  beU32(b + 8, u32v);
  r.PRPE = u32v;
  beU32(b + 12, u32v);
  r.PRSRE = u32v;
  beU32(b + 16, u32v);
  r.PTD = u32v;
  // Two single bytes and one 16-bit value fill bytes 20 to 23, so the 64-bit counters follow at 24
  // and 32.
  beU8(b + 20, u8v);
  r.LLIE = u8v;
  beU8(b + 21, u8v);
  r.EBOE = u8v;
  beU16(b + 22, u16v);
  r.VL15D = u16v;
  beU64(b + 24, u64v);
  r.PTDA = u64v;
  beU64(b + 32, u64v);
  r.PRDA = u64v;
  return r;
}

uint8_t HwsMsg::getDiagnosticsMode() const {
  uint8_t v = 0;
  // UINT8_MAX stands for a missing byte, and no trace is written; a mode byte of 255 in the reply
  // would give the same answer.
  return beU8(FIPS_HCA_GET_DIAGNOSTICS_OFFSET, v) ? v : UINT8_MAX;
}

// ---- operation tests -------------------------------------------------------------

HWS_OPERATION_TEST(isHwsRegisterMaskOperation, HWS_OP_OFFSET, HWS_OP_REGISTER_MASK,
                   "HwsMsg operation is Register Mask!!")
HWS_OPERATION_TEST(isCecEventMaskOperation, FIPS_OP_OFFSET, FIPS_OP_GET_EVENT_SUBSCRIPTION_MASK,
                   "HwsMsg operation is Get Event Mask!!")
HWS_OPERATION_TEST(isCecRegisterAsyncOperation, FIPS_OP_OFFSET, FIPS_OP_SET_EVENT_SUBSCRIPTION_MASK,
                   "HwsMsg operation is Register for Asyncs!!")
HWS_OPERATION_TEST(isCecNameOperation, FIPS_OP_OFFSET, FIPS_OP_GET_CEC_NAME,
                   "HwsMsg operation is Get CEC Name!!")
HWS_OPERATION_TEST(isCecFrameCageOperation, FIPS_OP_OFFSET, FIPS_OP_GET_CEC_FRAME_CAGE,
                   "HwsMsg operation is Get CEC Frame & Cage!!")
HWS_OPERATION_TEST(isCecStateOperation, FIPS_OP_OFFSET, FIPS_OP_GET_CEC_STATE,
                   "HwsMsg operation is Get CEC State!!")
HWS_OPERATION_TEST(isCecHcaInfoOperation, FIPS_OP_OFFSET, FIPS_OP_GET_CEC_HCA_INFO,
                   "HwsMsg operation is Get CEC HCAs Info!!")
HWS_OPERATION_TEST(isCecVpdOperation, FIPS_OP_OFFSET, FIPS_OP_GET_CEC_HCA_VPD,
                   "HwsMsg operation is Get CEC VPD!!")
HWS_OPERATION_TEST(isCecChangeAsync, FIPS_ASYNC_OFFSET, FIPS_OP_CEC_CHANGE_ASYNC,
                   "Async is a CEC Change async!!")
HWS_OPERATION_TEST(isAckAsyncOperation, FIPS_OP_OFFSET, FIPS_OP_ACK_PENDING_EVENTS,
                   "HwsMsg operation is Ack async!!")
HWS_OPERATION_TEST(isResetStatisticsOperation, FIPS_OP_OFFSET, FIPS_OP_RESET_STATISTICS,
                   "HwsMsg operation is Reset Statistics!!")
HWS_OPERATION_TEST(isReadStatisticsOperation, FIPS_OP_OFFSET, FIPS_OP_READ_STATISTICS,
                   "HwsMsg operation is Read Statistics!!")
HWS_OPERATION_TEST(isSetDiagnosticsModeOperation, FIPS_OP_OFFSET, FIPS_OP_SET_DIAGNOSTICS_MODE,
                   "HwsMsg operation is Set Diagnostics mode!!")
HWS_OPERATION_TEST(isGetDiagnosticsModeOperation, FIPS_OP_OFFSET, FIPS_OP_GET_DIAGNOSTICS_MODE,
                   "HwsMsg operation is Get Diagnostics mode!!")
