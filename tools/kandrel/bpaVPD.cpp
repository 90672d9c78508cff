// bpaVPD: decoding and copy of the BPA record.
#include "bpaVPD.h"

#include <cstring>

// Decodes one BPA record front to back, from big-endian file bytes to host-order and text members,
// and assigns it field by field so that terminators in the target survive.
bpaVPD::bpaVPD() {
  std::memset(timestamp, 0, sizeof timestamp);
}

bpaVPD& bpaVPD::operator=(const bpaVPD& other) {
  if (this == &other) return *this;
  loc_id = other.loc_id;
  std::memcpy(timestamp, other.timestamp, sizeof timestamp);
  copyMtms(frame_mtms, other.frame_mtms);
  copyFru(bpc1_fru, other.bpc1_fru);
  copyFru(bpc2_fru, other.bpc2_fru);
  for (int i = 0; i < 3; ++i) {
    copyFru(bpr1_fru[i], other.bpr1_fru[i]);
    copyFru(bpd1_fru[i], other.bpd1_fru[i]);
    copyFru(bpr2_fru[i], other.bpr2_fru[i]);
    copyFru(bpd2_fru[i], other.bpd2_fru[i]);
  }
  return *this;
}

bool bpaVPD::decode(const uint8_t* data, size_t size) {
  if (size < SIZE) return false;
  quorl::ByteReader in(data, SIZE);
  // The fields take 4 + 28 + 17 + 14 * 119 = 1715 bytes, so the last of the 1716 stays unread.
  bool ok = in.u32(loc_id, quorl::ByteOrder::Big) && in.bytes(timestamp, sizeof timestamp) &&
            frame_mtms.decode(in) && bpc1_fru.decode(in);
  // Once ok is false, no later stanza is read.
  for (auto& f : bpr1_fru) ok = ok && f.decode(in);
  for (auto& f : bpd1_fru) ok = ok && f.decode(in);
  ok = ok && bpc2_fru.decode(in);
  for (auto& f : bpr2_fru) ok = ok && f.decode(in);
  for (auto& f : bpd2_fru) ok = ok && f.decode(in);
  return ok;
}

loc_id_t bpaVPD::getLocid() const {
  return vpdloc::fromWord(loc_id);
}
