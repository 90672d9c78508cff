// HsMessage: header access and the request builders.
#include "hs_message.h"

#include <cstring>

#include "ByteCodec.h"
#include "hs_constants.h"

using quorl::ByteOrder;
using quorl::ByteReader;
using quorl::ByteWriter;

// Index 12 follows from the fields before it: 4 bytes of bop, 1 major, 1 minor, 2 length and 4
// vport.
uint8_t hsCageIdOf(const HsHeader& h) {
  return static_cast<uint8_t>(h.encode()[12]);
}

uint8_t hsInternalUseOf(const HsHeader& h) {
  return static_cast<uint8_t>(h.encode()[13]);
}

// Patches the two bytes in an encoded copy and decodes the whole header again, so the host's order
// for the 16-bit field never matters.
void hsSetCageBytes(HsHeader& h, uint8_t cage_id, uint8_t internal_use) {
  std::string bytes = h.encode();
  bytes[12] = static_cast<char>(cage_id);
  bytes[13] = static_cast<char>(internal_use);
  h.decode(bytes);
}

// Cage and reserved byte are written singly, which fixes their places at 12 and 13 without
// choosing a byte order for the pair.
std::string hsEncodeWireHeader(const HsHeader& h) {
  ByteWriter w;
  w.u32(h.bop, ByteOrder::Little);
  w.u8(h.major);
  w.u8(h.minor);
  w.u16(h.length, ByteOrder::Little);
  w.u32(h.vport, ByteOrder::Little);
  w.u8(hsCageIdOf(h));
  w.u8(hsInternalUseOf(h));
  w.bytes(h.corr, sizeof h.corr);
  return std::string(w.data().begin(), w.data().end());
}

bool hsDecodeWireHeader(const uint8_t* bytes, size_t size, HsHeader& h) {
  ByteReader r(bytes, size);
  HsHeader out;
  uint8_t cage = 0;
  uint8_t internal = 0;
  r.u32(out.bop, ByteOrder::Little);
  r.u8(out.major);
  r.u8(out.minor);
  r.u16(out.length, ByteOrder::Little);
  r.u32(out.vport, ByteOrder::Little);
  r.u8(cage);
  r.u8(internal);
  r.bytes(out.corr, sizeof out.corr);
  if (!r.ok()) return false;
  // Comes after the other reads because hsSetCageBytes encodes and decodes all of `out`; `h` is
  // assigned last, so a failure cannot leave it half filled.
  hsSetCageBytes(out, cage, internal);
  h = out;
  return true;
}

// Passes the fixed 30 and not header_len, so the header can be read before a builder has set that
// length.
HsHeader HsMessage::hsGetHeader() const {
  HsHeader h;
  hsDecodeWireHeader(header.data(), HS_HEADER_LEN, h);
  return h;
}

// Overwrites the 30 header bytes alone; header_len and payload_len are the caller's to set.
void HsMessage::hsSetHeader(const HsHeader& h) {
  std::string bytes = hsEncodeWireHeader(h);
  std::memcpy(header.data(), bytes.data(), HS_HEADER_LEN);
}

uint8_t HsMessage::hsGetMajorOpcode() const {
  return hsGetHeader().major;
}
uint8_t HsMessage::hsGetMinorOpcode() const {
  return hsGetHeader().minor;
}
uint32_t HsMessage::hsGetVport() const {
  return hsGetHeader().vport;
}
uint16_t HsMessage::hsGetLength() const {
  return hsGetHeader().length;
}
uint8_t HsMessage::hsGetCageId() const {
  return header[12];
}
uint8_t HsMessage::hsGetInternalUse() const {
  return header[13];
}

void HsMessage::hsZeroHeader() {
  header_len = HS_HEADER_LEN;
  std::memset(header.data(), 0, HS_HEADER_LEN);
}

// Leaves payload_len alone: hsRequest sets it afterwards, while hsQueryIPRequest and the
// one-argument hsRegisterRequest keep the value they find.
void HsMessage::setRequestBookkeeping() {
  message_type = HS_REQUEST_MSG;
  header_len = HS_HEADER_LEN;
  trailer_len = 0;
}

// Starts from the current header and not an empty one, which is how the reserved byte and the
// correlator survive a rebuild.
void HsMessage::setRequestFields(uint8_t major, uint8_t minor, uint16_t length, uint32_t vport,
                                 uint8_t cage) {
  HsHeader h = hsGetHeader();
  h.bop = HS_BOP;
  h.major = major;
  h.minor = minor;
  h.length = length;
  h.vport = vport;
  hsSetCageBytes(h, cage, hsInternalUseOf(h));
  hsSetHeader(h);
  setRequestBookkeeping();
}

void HsMessage::hsRequest(uint8_t major, uint8_t minor, uint16_t length, uint32_t vport,
                          uint8_t cage) {
  setRequestFields(major, minor, length, vport, cage);
  // Sizes the payload but does not write its bytes; builders with a payload copy them in after
  // this call.
  payload_len = clamp(length, PAYLOAD_SIZE);
}

void HsMessage::hsQueryVportRequest(uint8_t minor) {
  hsRequest(HS_QUERY, minor, 0, 0, 0);
}

void HsMessage::hsQueryBpasRequest() {
  hsQueryVportRequest(QUERY_BPAS_REQUEST);
}

void HsMessage::hsQueryCspsRequest() {
  hsQueryVportRequest(QUERY_CSPS_REQUEST);
}

void HsMessage::hsQueryIPRequest() {
  // vport and cage stay as they are.
  HsHeader h = hsGetHeader();
  h.bop = HS_BOP;
  h.major = HS_QUERY;
  h.minor = QUERY_GLOBAL_IPS_REQUEST;
  // The length is taken from payload_len, so the payload must be sized before the call.
  h.length = static_cast<uint16_t>(payload_len);
  hsSetHeader(h);
  setRequestBookkeeping();
}

void HsMessage::hsQueryRemoteVportRequest(uint8_t minor, uint32_t ip_address) {
  hsRequest(HS_QUERY, minor, 4, 0, 0);
  ByteWriter w;
  // An address of 0x0A000001 goes out as 01 00 00 0A.
  w.u32(ip_address, ByteOrder::Little);
  std::memcpy(payload.data(), w.data().data(), 4);
}

// The length already in the header is read first and handed back, so it stays, while vport and
// cage become 0.
void HsMessage::hsRegisterRequest(uint8_t minor) {
  HsHeader h = hsGetHeader();
  setRequestFields(HS_REGISTER, minor, h.length, 0, 0);
}

void HsMessage::hsRegisterRequest(uint8_t minor, uint32_t ip_address, uint64_t time_stamp) {
  // 12 is the 4-byte address at payload offset 0 plus the 8-byte time stamp at offset 4; the copy
  // below must use the same size.
  hsRequest(HS_REGISTER, minor, 12, 0, 0);
  ByteWriter w;
  w.u32(ip_address, ByteOrder::Little);
  w.u64(time_stamp, ByteOrder::Little);  // low word first
  std::memcpy(payload.data(), w.data().data(), 12);
}

void HsMessage::hsBpaDataPassThroughRequest(uint32_t vport, uint8_t cage, uint16_t payload_length) {
  hsRequest(HS_BPA_PASS_THROUGH, BPA_DATA_REQUEST, payload_length, vport, cage);
}

// Despite the minor it selects, this builder takes a payload length and sets payload_len from it,
// just as the data variant does.
void HsMessage::hsBpaNoDataPassThroughRequest(uint32_t vport, uint8_t cage,
                                              uint16_t payload_length) {
  hsRequest(HS_BPA_PASS_THROUGH, BPA_NO_DATA_REQUEST, payload_length, vport, cage);
}

void HsMessage::hsCspPassThroughRequest(uint32_t vport, uint16_t payload_length) {
  hsRequest(HS_CSP_PASS_THROUGH, CSP_REQUEST, payload_length, vport, 0);
}
