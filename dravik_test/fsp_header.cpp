// FspHeader: big-endian encoding of the FIPS header.
#include "fsp_header.h"

#include "ByteCodec.h"

using quorl::ByteOrder;

// The order of the writes is the wire layout: 32-bit fields at offsets 0, 4 and 8, target at 12,
// flags at 14, pad length at 15, reserved at 16, opcode at 20 and status at 22, which ends at
// SIZE, 24.
std::vector<uint8_t> FspHeader::encode() const {
  quorl::ByteWriter w;
  w.u32(eyecatcher, ByteOrder::Big);
  w.u32(total_length, ByteOrder::Big);
  w.u32(correlation_token, ByteOrder::Big);
  w.u16(target, ByteOrder::Big);
  w.u8(flags);
  w.u8(pad_length);
  w.u32(reserved, ByteOrder::Big);
  w.u16(opcode, ByteOrder::Big);
  w.u16(status, ByteOrder::Big);
  return w.take();
}

bool FspHeader::decode(const uint8_t* bytes, size_t size, FspHeader& out) {
  quorl::ByteReader r(bytes, size);
  FspHeader h;
  r.u32(h.eyecatcher, ByteOrder::Big);
  r.u32(h.total_length, ByteOrder::Big);
  r.u32(h.correlation_token, ByteOrder::Big);
  r.u16(h.target, ByteOrder::Big);
  r.u8(h.flags);
  r.u8(h.pad_length);
  r.u32(h.reserved, ByteOrder::Big);
  r.u16(h.opcode, ByteOrder::Big);
  r.u16(h.status, ByteOrder::Big);
  // One check covers all the reads above, and the fields sit in a local until then, so short input
  // leaves `out` unchanged.
  if (!r.ok()) return false;
  out = h;
  return true;
}
