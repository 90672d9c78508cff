// HwsMsg hypervisor operations: the pass-through requests (hypervisor form of
// the FIPS header, 16-byte data area) for the hypervisor's HCA list, the
// topology of one HCA, the name of one LPAR and the acknowledgement of the
// hypervisor's events; the tests that tell a reply's operation or an event's
// kind, and the field decoders the service-processor daemon walks the
// replies with.
//
// The plain field decoders never read outside the payload: a count, size or
// continuation token that is not there reads as 0 (so a walk or a chain of
// continuations ends), any other field as all ones.
#include "HwsMsgInternal.h"
#include "NmTrace.h"

namespace {
const uint8_t kListSecondFlag = 0x0E;      // HCA list, LPAR name
const uint8_t kTopologySecondFlag = 0x0A;  // HCA topology
const uint8_t kAckSecondFlag = 0x10;       // event acknowledgement
// Goes into the header's data-length word and counts the request's own leading field, here one
// 16-bit offset or LPAR ID. The zero fill behind it is not counted, though the data area still
// goes out as 16 bytes.
const uint32_t kTokenDataLength = 2;
// A 4-byte DRC index plus a 2-byte offset, 4 + 2 = 6.
const uint32_t kDrcTokenDataLength = 6;
}  // namespace

// ---- requests --------------------------------------------------------------------

void HwsMsg::msgGetValmorHcaInfo(int seq, uint32_t vport, int dev_id, uint16_t offset,
                                 uint32_t handle) {
  // Field order is the wire order. The typed zeros set how many bytes each filler takes, so
  // changing a type would move whatever follows it.
  std::string data = be(offset) + be(uint16_t{0}) + be(uint32_t{0}) + be(FIPS_VALMOR_RESERVED);
  setValmorPayload(FIPS_CALLER_ID, FIPS_VALMOR_FLAG, kListSecondFlag, kTokenDataLength,
                   FIPS_OP_GET_VALMOR_HCA_INFO, data);
  // Must come after setValmorPayload, because the outer header records payload.size() at this
  // moment: 24 header bytes + 16 data bytes = 40. Built earlier, it would carry the old payload's
  // length and framesPayload would refuse to send the message. The handle goes into the correlator
  // and not into the payload; being 32 bits wide, it selects the same overload as a DRC index.
  setPassThroughHeader(seq, vport, dev_id, handle);
}

void HwsMsg::msgGetHcaTopology(int seq, uint32_t vport, int dev_id, uint32_t DRCindex,
                               uint16_t offset) {
  // The index leads here and the offset follows at data byte 4, unlike the HCA list request, where
  // the offset comes first.
  std::string data = be(DRCindex) + be(offset) + be(uint16_t{0}) + be(FIPS_VALMOR_RESERVED);
  setValmorPayload(FIPS_CALLER_ID, FIPS_VALMOR_FLAG, kTopologySecondFlag, kDrcTokenDataLength,
                   FIPS_OP_GET_HCA_TOPOLOGY, data);
  // The correlator is built from the DRC index but not from the offset, so requests for successive
  // parts of one HCA's topology differ there by seq alone.
  setPassThroughHeader(seq, vport, dev_id, DRCindex);
}

void HwsMsg::msgGetLparName(int seq, uint32_t vport, int dev_id, uint16_t lparID) {
  std::string data = be(lparID) + be(uint32_t{0}) + be(uint16_t{0}) + be(FIPS_VALMOR_RESERVED);
  setValmorPayload(FIPS_CALLER_ID, FIPS_VALMOR_FLAG, kListSecondFlag, kTokenDataLength,
                   FIPS_OP_GET_LPAR_NAME, data);
  // lparID has to stay a uint16_t here: its type picks the correlator overload, and a uint32_t
  // would silently select the DRC index form.
  setPassThroughHeader(seq, vport, dev_id, lparID);
}

// Sends the same payload as the overload above, but builds the correlator from the guid instead of
// the LPAR ID.
void HwsMsg::msgGetLparName(int seq, uint32_t vport, int dev_id, uint16_t lparID,
                            unsigned long long guid) {
  std::string data = be(lparID) + be(uint32_t{0}) + be(uint16_t{0}) + be(FIPS_VALMOR_RESERVED);
  setValmorPayload(FIPS_CALLER_ID, FIPS_VALMOR_FLAG, kListSecondFlag, kTokenDataLength,
                   FIPS_OP_GET_LPAR_NAME, data);
  setPassThroughHeader(seq, vport, dev_id, guid);
}

// The event's correlator travels in the caller field of the FIPS header, where the other requests
// put FIPS_CALLER_ID. A negative value keeps its bit pattern through the cast: -1 goes out as
// FFFFFFFF. The empty data string becomes 16 zero bytes.
void HwsMsg::msgAckPendingValmorEvents(int seq, uint32_t vport, int dev_id, int correlator) {
  // Acknowledges either kind of hypervisor event; the op is always the LPAR
  // change's, the event is named by its correlator.
  setValmorPayload(static_cast<uint32_t>(correlator), VALMOR_FLAG, kAckSecondFlag, FIPS_RESERVED,
                   FIPS_OP_LPAR_CHANGE_ASYNC, std::string());
  // The mark fills the upper half of a 64-bit value and leaves the lower 32 bits zero, which
  // selects the guid overload. The cast has to precede the shift, since shifting a 32-bit value by
  // 32 is undefined.
  setPassThroughHeader(seq, vport, dev_id,
                       static_cast<unsigned long long>(ACK_CORRELATOR_MARK) << 32);
}

// ---- classifiers -----------------------------------------------------------------

HWS_OPERATION_TEST(isValmorLparChangeAsync, VALMOR_ASYNC_OFFSET, FIPS_OP_LPAR_CHANGE_ASYNC,
                   "VALMOR async is an LPAR Configuration Change async!!")
HWS_OPERATION_TEST(isValmorHcaChangeAsync, VALMOR_ASYNC_OFFSET, FIPS_OP_HCA_CHANGE_ASYNC,
                   "VALMOR async is an HCA Change async!!")
HWS_OPERATION_TEST(isValmorHcaInfoOperation, FIPS_OP_OFFSET, FIPS_OP_GET_VALMOR_HCA_INFO,
                   "HwsMsg operation is Get VALMOR HCA Info!!")
HWS_OPERATION_TEST(isValmorHcaTopologyOperation, FIPS_OP_OFFSET, FIPS_OP_GET_HCA_TOPOLOGY,
                   "HwsMsg operation is Get HCA Topology!!")
HWS_OPERATION_TEST(isValmorLparNameOperation, FIPS_OP_OFFSET, FIPS_OP_GET_LPAR_NAME,
                   "HwsMsg operation is Get LPAR Name!!")

// ---- field decoders --------------------------------------------------------------

int16_t HwsMsg::getNumValmorHCAs(NmTrace& tr, const std::string& appl_name) const {
  uint16_t v = 0;
  // A missing count gives -1 and a trace line, so the caller can tell a short reply from a list of
  // 0 HCAs; getNumValmorHCAsInPacket gives 0 for both.
  if (!beU16(VALMOR_HCA_INFO_OFFSET, v)) {
    HWS_TRACE(tr, appl_name,
              "HwsMsg::getNumValmorHCAs: Payload is invalid. Cannot determine number of HCAs!");
    return -1;
  }
  return static_cast<int16_t>(v);
}

namespace {
// T is named by the caller because it cannot be deduced from a lambda; it must match the reference
// type the reader takes. The fallback is used when the reader returns false, so a field that is
// present and zero is still returned as 0.
template <typename T, typename Reader>
T orElse(Reader read, T fallback) {
  T v = 0;
  return read(v) ? v : fallback;
}
}  // namespace

// The width is pasted into both names: 16 gives uint16_t and beU16. The lambda calls a member
// through the captured this, so the macro works only inside HwsMsg methods.
#define HWS_FIELD_AT(width, at, fallback) \
  orElse<uint##width##_t>([&](uint##width##_t& v) { return beU##width((at), v); }, (fallback))

// This group reads at fixed payload offsets, with no 24 added; the decoders that take an offset
// count from the end of the FIPS header.
uint16_t HwsMsg::getNumValmorHCAsInPacket() const {
  return HWS_FIELD_AT(16, VALMOR_HCA_INFO_NUM_HCAS_OFFSET, uint16_t{0});
}
uint16_t HwsMsg::getValmorNextOffsetToken() const {
  return HWS_FIELD_AT(16, VALMOR_HCA_INFO_NEXT_TOKEN_OFFSET, uint16_t{0});
}
uint16_t HwsMsg::getNumLHCAsInPacket() const {
  return HWS_FIELD_AT(16, VALMOR_HCA_TOPOLOGY_OFFSET, uint16_t{0});
}
uint16_t HwsMsg::getNumLSWsInPacket() const {
  return HWS_FIELD_AT(16, VALMOR_HCA_TOPOLOGY_NUM_LSW_OFFSET, uint16_t{0});
}
uint16_t HwsMsg::getNumLPARs() const {
  return HWS_FIELD_AT(16, VALMOR_LPAR_ASYNC_NUM_LPARS_OFFSET, uint16_t{0});
}
// Reads the single ID at the start of the list; getNumLPARs tells how many the event reports.
uint16_t HwsMsg::getLparIdFromAsync() const {
  return HWS_FIELD_AT(16, VALMOR_LPAR_ASYNC_LPAR_IDS_OFFSET, uint16_t{UINT16_MAX});
}
uint16_t HwsMsg::getNumBytesOfSmaChanges() const {
  return HWS_FIELD_AT(16, VALMOR_NUM_SMA_BYTES_OFFSET, uint16_t{0});
}

// Offset 0 is payload byte 24, the first data byte. The ull suffix makes the sum 64-bit: with
// offset FFFFFFF0 a 32-bit sum would wrap to 8 and return a header byte, while this one lies past
// the payload and yields the fallback.
uint8_t HwsMsg::getValmorHcaInterface(uint32_t offset) const {
  return HWS_FIELD_AT(8, 24ull + offset, uint8_t{UINT8_MAX});
}
uint8_t HwsMsg::getValmorHcaConnState(uint32_t offset) const {
  return HWS_FIELD_AT(8, 24ull + offset, uint8_t{UINT8_MAX});
}
uint8_t HwsMsg::getValmorHcaTrellAllocation(uint32_t offset) const {
  return HWS_FIELD_AT(8, 24ull + offset, uint8_t{UINT8_MAX});
}
uint8_t HwsMsg::getValmorHcaState(uint32_t offset) const {
  return HWS_FIELD_AT(8, 24ull + offset, uint8_t{UINT8_MAX});
}
uint8_t HwsMsg::getPortState(uint32_t offset) const {
  return HWS_FIELD_AT(8, 24ull + offset, uint8_t{UINT8_MAX});
}
uint8_t HwsMsg::getHcaChange(uint32_t offset) const {
  return HWS_FIELD_AT(8, 24ull + offset, uint8_t{UINT8_MAX});
}

// A walk that steps by this size advances by nothing when the field is missing, so its end must
// come from the entry count.
uint16_t HwsMsg::getValmorHcaLocCodeSize(uint32_t offset) const {
  return HWS_FIELD_AT(16, 24ull + offset, uint16_t{0});
}
uint16_t HwsMsg::getLparID(uint32_t offset) const {
  return HWS_FIELD_AT(16, 24ull + offset, uint16_t{UINT16_MAX});
}
uint16_t HwsMsg::getNumPorts(uint32_t offset) const {
  return HWS_FIELD_AT(16, 24ull + offset, uint16_t{0});
}
uint16_t HwsMsg::getPortNumber(uint32_t offset) const {
  return HWS_FIELD_AT(16, 24ull + offset, uint16_t{UINT16_MAX});
}
uint16_t HwsMsg::getLparChangeFlags(uint32_t offset) const {
  return HWS_FIELD_AT(16, 24ull + offset, uint16_t{UINT16_MAX});
}
uint16_t HwsMsg::getNumHcaChanges(uint32_t offset) const {
  return HWS_FIELD_AT(16, 24ull + offset, uint16_t{0});
}
uint16_t HwsMsg::getValmorAsyncLparID(uint32_t offset) const {
  return HWS_FIELD_AT(16, 24ull + offset, uint16_t{UINT16_MAX});
}
uint16_t HwsMsg::getNumTopologyChanges(uint32_t offset) const {
  return HWS_FIELD_AT(16, 24ull + offset, uint16_t{0});
}

uint32_t HwsMsg::getValmorHcaDrcIndex(uint32_t offset) const {
  return HWS_FIELD_AT(32, 24ull + offset, uint32_t{UINT32_MAX});
}
uint32_t HwsMsg::getValmorAsyncDrcIndex(uint32_t offset) const {
  return HWS_FIELD_AT(32, 24ull + offset, uint32_t{UINT32_MAX});
}

// All ones means the 8 bytes were not there in full; a partly present value is never returned.
unsigned long long HwsMsg::getGUID(uint32_t offset) const {
  return HWS_FIELD_AT(64, 24ull + offset, uint64_t{UINT64_MAX});
}
unsigned long long HwsMsg::getSubnetPrefix(uint32_t offset) const {
  return HWS_FIELD_AT(64, 24ull + offset, uint64_t{UINT64_MAX});
}

std::string HwsMsg::getValmorHcaLocCode(uint32_t offset, NmTrace& tr,
                                        const std::string& appl_name) const {
  // firstWordAt would return an empty string here as well; the test is repeated so that a short
  // payload leaves a trace. A blank location code also comes back empty, but untraced.
  if (24ull + offset >= payload.size()) {
    HWS_TRACE(tr, appl_name,
              "HwsMsg::getValmorHcaLocCode: Payload is invalid. Cannot determine Location Code!");
    return std::string();
  }
  // The text ends at a NUL, at whitespace or at the payload's end; the value from
  // getValmorHcaLocCodeSize plays no part.
  return firstWordAt(24ull + offset);
}

std::string HwsMsg::getLparName(NmTrace& tr, const std::string& appl_name) const {
  // 27 is the 24-byte header, the 2 data bytes ahead of the name and at least one byte of name.
  if (payload.size() < 27) {
    HWS_TRACE(tr, appl_name,
              "HwsMsg::getLparName: Payload is invalid. Cannot determine LPAR Name!");
    return std::string();
  }
  // Leading blanks are skipped and the name stops at the next one, so "lpar1 test" yields "lpar1".
  return firstWordAt(26);
}
