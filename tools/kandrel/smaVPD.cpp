// smaVPD: decoding of the adapter record.
#include "smaVPD.h"

#include <cstring>

// Decodes one adapter record in file order, turning both location words from big-endian to host
// order, and wraps those words as location ids of version 0 on request.
smaVPD::smaVPD() {
  std::memset(timestamp, 0, sizeof timestamp);
}

bool smaVPD::decode(const uint8_t* data, size_t size) {
  if (size < SIZE) return false;
  quorl::ByteReader in(data, SIZE);
  return in.u32(loc_id, quorl::ByteOrder::Big) && sma_fru.decode(in) && cec_mtms.decode(in) &&
         in.u32(neighbor_id, quorl::ByteOrder::Big) && in.bytes(timestamp, sizeof timestamp);
}

loc_id_t smaVPD::getLocid() const {
  return vpdloc::fromWord(loc_id);
}

loc_id_t smaVPD::getNeighborid() const {
  return vpdloc::fromWord(neighbor_id);
}
