// HwsMsg core: the header codec, construction and copying, the accessors, the
// correlator builder and readers, matching and request bookkeeping. The
// transport, the request builders and the reply decoders live in the other
// HwsMsg*.cpp files.
#include "HwsMsg.h"

#include <algorithm>
#include <cstring>

#include "ByteCodec.h"
#include "Clock.h"
#include "HwsMsgInternal.h"
#include "Settings.h"
#include "hs_constants.h"

using quorl::ByteOrder;
using quorl::ByteReader;
using quorl::ByteWriter;

// ---- constants ---------------------------------------------------------------

std::atomic<uint32_t> HwsMsg::my_seq{1};

namespace {
const char* const kPrintNmDefault = "QUORL-DEF";
}  // namespace

// ---- HsHeader ----------------------------------------------------------------

std::string HsHeader::encode() const {
  // The order of these writes is the wire layout. The widths 4, 1, 1, 2, 4, 2 and 16 put the
  // fields at offsets 0, 4, 5, 6, 8, 12 and 14, which the accessors below read directly; moving a
  // field here means changing them too.
  std::string out;
  ByteWriter w(&out);
  w.u32(bop);
  w.u8(major);
  w.u8(minor);
  w.u16(length);
  w.u32(vport);
  w.u16(cmd_timeout);
  w.bytes(corr, sizeof corr);
  return out;
}

bool HsHeader::decode(const std::string& bytes) {
  if (bytes.size() < HS_HEADER_SIZE) return false;
  ByteReader r(bytes.data(), HS_HEADER_SIZE);
  // Fields are read into a local header and assigned only after the reader reports success, so a
  // failed decode leaves no half-filled object.
  HsHeader h;
  r.u32(h.bop);
  r.u8(h.major);
  r.u8(h.minor);
  r.u16(h.length);
  r.u32(h.vport);
  r.u16(h.cmd_timeout);
  r.bytes(h.corr, sizeof h.corr);
  if (!r.ok()) return false;
  *this = h;
  return true;
}

// ---- construction ------------------------------------------------------------

HwsMsg::HwsMsg()
    : already_len_read(0),
      already_len_write(0),
      print_nm(kPrintNmDefault),
      msg_state(MSG_STATE_EMPTY),
      msg_direction(MSG_DIRECT_NEW),
      send_time(0),
      send_timeout(DEFAULT_SEND_TIMEOUT),
      send_mono_ms(0) {}

HwsMsg::HwsMsg(const std::string& hdr, const std::string& pyld) : HwsMsg() {
  print_nm.clear();
  header = hdr;
  payload = pyld;
  // Both strings are kept even when the header is short; the state then stays EMPTY and the
  // accessors report absent values.
  msg_state = header.size() >= HS_HEADER_SIZE ? MSG_STATE_FULL : MSG_STATE_EMPTY;
}

HwsMsg::HwsMsg(const std::string& packet) : HwsMsg() {
  print_nm.clear();
  // A packet shorter than a header is dropped whole, leaving both strings empty. One of exactly 30
  // bytes is FULL with an empty payload. The length field is not compared with the payload here.
  if (packet.size() < HS_HEADER_SIZE) return;
  ByteReader r(packet);
  r.strAt(0, HS_HEADER_SIZE, header);
  r.strAt(HS_HEADER_SIZE, packet.size() - HS_HEADER_SIZE, payload);
  msg_state = MSG_STATE_FULL;
}

// The transfer counters restart at 0, so a copy is read or written from its first byte even if the
// source was partway through. The state is derived from the header rather than copied, because
// setRequestHeader fills the header without touching the state.
HwsMsg::HwsMsg(const HwsMsg& other)
    : already_len_read(0),
      already_len_write(0),
      print_nm(other.print_nm),
      msg_state(other.header.size() == HS_HEADER_SIZE ? MSG_STATE_FULL : MSG_STATE_EMPTY),
      msg_direction(other.msg_direction),
      send_time(other.send_time),
      send_timeout(other.send_timeout),
      send_mono_ms(other.send_mono_ms),
      header(other.header),
      payload(other.payload) {}

// Unlike the copy constructor, assignment takes over the state and both transfer counters exactly
// as they stand in the source.
HwsMsg& HwsMsg::operator=(const HwsMsg& other) = default;

HwsMsg::~HwsMsg() {
  clear();
}

void HwsMsg::clear() {
  header.clear();
  payload.clear();
  print_nm = kPrintNmDefault;
  msg_state = MSG_STATE_EMPTY;
  already_len_read = 0;
  msg_direction = MSG_DIRECT_NEW;
  send_time = 0;
  send_mono_ms = 0;
  send_timeout = DEFAULT_SEND_TIMEOUT;
}

// ---- accessors -----------------------------------------------------------------

std::string HwsMsg::getPacket() const {
  return header + payload;
}

std::string HwsMsg::getPayload() const {
  return payload;
}

uint8_t HwsMsg::getMajor() const {
  uint8_t v = 0;
  // A result of 0 can mean either a stored 0 or no whole header; callers that must tell them apart
  // need another check.
  if (!headerPresent() || !ByteReader(header).u8At(4, v)) return 0;
  return v;
}

uint8_t HwsMsg::getMinor() const {
  uint8_t v = 0;
  if (!headerPresent() || !ByteReader(header).u8At(5, v)) return 0;
  return v;
}

uint32_t HwsMsg::getPayloadBytes() const {
  uint16_t v = 0;
  // This is the length the header claims, which can differ from the number of payload bytes held.
  if (!headerPresent() || !ByteReader(header.data(), HS_HEADER_SIZE).u16At(6, v)) return 0;
  return v;
}

uint32_t HwsMsg::getVport() const {
  uint32_t v = 0;
  if (!headerPresent() || !ByteReader(header.data(), HS_HEADER_SIZE).u32At(8, v)) return 0;
  return v;
}

std::string HwsMsg::getCorrelator() const {
  std::string corr;
  if (headerPresent()) ByteReader(header).strAt(14, HS_CORRELATOR_SIZE, corr);
  return corr;
}

namespace {
const size_t kCorrelatorAt = 14;  // the correlator's offset in the header

// A field of the correlator, host order; -1 without a whole header.
int32_t correlatorI32(const std::string& header, size_t at) {
  int32_t v = -1;
  if (header.size() < HS_HEADER_SIZE || !ByteReader(header).i32At(kCorrelatorAt + at, v)) return -1;
  return v;
}
}  // namespace

int32_t HwsMsg::getCorrelatorSeq() const {
  return correlatorI32(header, 0);
}
int32_t HwsMsg::getCorrelatorDevId() const {
  return correlatorI32(header, 4);
}
int32_t HwsMsg::getCorrelatorDRCindex() const {
  return correlatorI32(header, 8);
}
// The GUID fills correlator bytes 8 to 15, the same place where the DRC index and the LPAR id
// start. Nothing in the correlator says which kind it holds, so the caller must know how the
// request was built.
int64_t HwsMsg::getCorrelatorNodeGuid() const {
  int64_t v = -1;
  if (header.size() < HS_HEADER_SIZE || !ByteReader(header).i64At(kCorrelatorAt + 8, v)) return -1;
  return v;
}
bool HwsMsg::isAckAnswer() const {
  uint32_t third = 1, mark = 0;
  if (header.size() < HS_HEADER_SIZE) return false;
  ByteReader r(header);
  // Both words must match: a correlator built with a third value of 0 has zero fill in the last
  // word and is therefore not taken for an acknowledgement.
  return r.u32At(kCorrelatorAt + 8, third) && r.u32At(kCorrelatorAt + 12, mark) && third == 0 &&
         mark == ACK_CORRELATOR_MARK;
}
int16_t HwsMsg::getCorrelatorLparId() const {
  int16_t v = -1;
  if (header.size() < HS_HEADER_SIZE || !ByteReader(header).i16At(kCorrelatorAt + 8, v)) return -1;
  return v;
}

// ---- correlators -------------------------------------------------------------

std::string HwsMsg::buildCorrelator(int32_t seq, int32_t dev_id, const void* third, size_t n) {
  std::string corr;
  ByteWriter w(&corr);
  w.i32(seq);
  w.i32(dev_id);
  w.bytes(third, n);
  w.zeros(HS_CORRELATOR_SIZE - w.size());
  return corr;
}

std::string HwsMsg::createCorrelator(int32_t seq, int32_t dev_id, uint32_t DRCindex) {
  // The counter moves on, but its value is not used: the correlator carries the caller's `seq`.
  my_seq.fetch_add(1);
  return buildCorrelator(seq, dev_id, &DRCindex, sizeof DRCindex);
}

std::string HwsMsg::createCorrelator(int32_t seq, int32_t dev_id, unsigned long long guid) {
  uint64_t g = guid;
  my_seq.fetch_add(1);
  return buildCorrelator(seq, dev_id, &g, sizeof g);
}

std::string HwsMsg::createCorrelator(int32_t seq, int32_t dev_id, uint16_t lparId) {
  my_seq.fetch_add(1);
  return buildCorrelator(seq, dev_id, &lparId, sizeof lparId);
}

// The payload must be complete before this call, since its size goes into the header; changing it
// afterwards leaves the length field stale.
void HwsMsg::setRequestHeader(uint8_t major, uint8_t minor, uint32_t vport, bool useMySeq,
                              int32_t seq, int32_t dev_id) {
  std::string corr;
  if (useMySeq) {
    // Taking the counter's value and advancing it is one step, so two threads
    // never put the same sequence into their correlators.
    uint32_t zero = 0;
    // fetch_add returns the value before the step: with the counter at 7, this request carries 7
    // and the counter becomes 8.
    int32_t mine = static_cast<int32_t>(my_seq.fetch_add(1));
    corr = buildCorrelator(mine, dev_id, &zero, sizeof zero);
  } else {
    // The cast picks the 32-bit overload; a plain 0 is an int and would be ambiguous among the
    // three.
    corr = createCorrelator(seq, dev_id, static_cast<uint32_t>(0));
  }
  header = hwsmsg_internal::requestHeader(major, minor, payload.size(), vport, 0, corr);
}

std::string hwsmsg_internal::requestHeader(uint8_t major, uint8_t minor, size_t payload_len,
                                           uint32_t vport, uint16_t cmd_timeout,
                                           const std::string& corr) {
  HsHeader h;
  h.bop = HS_BOP;
  h.major = major;
  h.minor = minor;
  // The field has 16 bits, so the payload must not exceed 65535 bytes; a size of 65536 would be
  // written as 0.
  h.length = static_cast<uint16_t>(payload_len);
  h.vport = vport;
  h.cmd_timeout = cmd_timeout;
  // A correlator shorter than 16 bytes leaves the rest at the zeros HsHeader starts with; extra
  // bytes are ignored.
  std::memcpy(h.corr, corr.data(), std::min(sizeof h.corr, corr.size()));
  return h.encode();
}

// ---- matching ------------------------------------------------------------------

bool HwsMsg::correlatorEquals(const HwsMsg& other) const {
  // A message with a whole header never equals one without, and this check also keeps the memcmp
  // below within both headers.
  if (headerPresent() != other.headerPresent()) return false;
  return !headerPresent() ||
         std::memcmp(header.data() + 14, other.header.data() + 14, HS_CORRELATOR_SIZE) == 0;
}

bool HwsMsg::isMatch(const HwsMsg& other) const {
  return correlatorEquals(other);
}

bool operator==(const HwsMsg& a, const HwsMsg& b) {
  // Two messages without whole headers compare equal here as well, because the missing major and
  // vport both read as 0.
  return a.getMajor() == b.getMajor() && a.getVport() == b.getVport() && a.correlatorEquals(b);
}

// ---- request bookkeeping -------------------------------------------------------

void HwsMsg::msgSend() {
  // A waiting request has no send instant, and isMsgTimedOut ignores this direction, so time spent
  // queued does not count towards the time-out.
  msg_direction = MSG_DIRECT_TRELL_TO_FSP_SEND;
  send_time = 0;
  send_mono_ms = 0;
}

void HwsMsg::msgSent() {
  msg_direction = MSG_DIRECT_TRELL_TO_FSP_SENT;
  // The wall time is what getSendTime returns; only the monotonic instant is used for measuring.
  send_time = quorl::clock().wallSeconds();
  send_mono_ms = quorl::clock().monotonicMillis();
}

void HwsMsg::msgReceived() {
  msg_direction = MSG_DIRECT_FSP_TO_TRELL_REPLIED;
  send_time = 0;
  send_mono_ms = 0;
}

bool HwsMsg::isMsgToSend() const {
  return msg_direction == MSG_DIRECT_TRELL_TO_FSP_SEND;
}

bool HwsMsg::isMsgReplied() const {
  return msg_direction == MSG_DIRECT_FSP_TO_TRELL_REPLIED;
}

bool HwsMsg::isMsgTimedOut() const {
  if (msg_direction != MSG_DIRECT_TRELL_TO_FSP_SENT) return false;
  // Measured on the monotonic clock: a step of the wall clock neither fires
  // nor holds back a time-out.
  int64_t elapsed = quorl::clock().monotonicMillis() - send_mono_ms;
  // A negative difference counts by its size, so a stored instant far ahead of the clock still
  // expires the request.
  if (elapsed < 0) elapsed = -elapsed;
  // The comparison is strict: with the default 360 seconds at a scale of 1, 360000 ms is still in
  // time and 360001 ms is not.
  return elapsed > quorl::settings::scaledMillis(static_cast<double>(send_timeout));
}
