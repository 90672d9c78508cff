// chassisVPD: decoding and accessors of the switch chassis record.
#include "chassisVPD.h"

#include <cstring>

// Decodes one switch chassis record into host order and hands out its risers in two forms.
// getRiserVPD gives location ids and ports as host values, while getRiser puts the integers back
// into file byte order through storedForm for the transfer layout. Until decode has filled it, an
// object holds zeros, and the accessors return those.
chassisVPD::chassisVPD() {
  std::memset(timestamp, 0, sizeof timestamp);
}

bool chassisVPD::decode(const uint8_t* data, size_t size) {
  if (size < SIZE) return false;
  quorl::ByteReader in(data, SIZE);
  // The fields up to the DCA stanzas take 4 + 17 + 3 * 119 = 378 bytes, and the two skipped ones
  // put the first riser at 380. Sixteen risers of 136 and the 28-byte time stamp then end at 2584.
  if (!in.u32(loc_id, quorl::ByteOrder::Big) || !sw_mtms.decode(in) || !sw_fru.decode(in) ||
      !dca1_fru.decode(in) || !dca2_fru.decode(in) || !in.skip(2)) {
    return false;
  }
  for (auto& r : riser) {
    if (!r.decode(in)) return false;
  }
  return in.bytes(timestamp, sizeof timestamp);
}

loc_id_t chassisVPD::getLocid() const {
  return vpdloc::fromWord(loc_id);
}

bool chassisVPD::getRiserVPD(loc_id_t& nbr1, int& port1, loc_id_t& nbr2, int& port2,
                             fru_stanza& riser_fru, int i) const {
  if (i < 0 || i >= RISERS) return false;
  const riser_vpd_t& r = riser[i];
  nbr1 = vpdloc::fromWord(r.nbr1);
  port1 = r.port1;
  nbr2 = vpdloc::fromWord(r.nbr2);
  port2 = r.port2;
  copyFru(riser_fru, r.riser_fru);
  return true;
}

// A word as the file stores it, read in host order.
static uint32_t storedForm(uint32_t value) {
  // On a little-endian host 1 becomes 0x01000000; on a big-endian host the value is unchanged.
  quorl::ByteWriter w;
  w.u32(value, quorl::ByteOrder::Big);
  uint32_t stored = 0;
  quorl::ByteReader(w.data()).u32(stored, quorl::ByteOrder::Host);
  return stored;
}

bool chassisVPD::getRiser(riser_fru_data& f, int i) const {
  if (i < 0 || i >= RISERS) return false;
  const riser_vpd_t& r = riser[i];
  // Clears the pad bytes and supplies the final NUL of each text, which copyText does not write.
  std::memset(&f, 0, sizeof f);
  f.nbr1 = storedForm(r.nbr1);
  f.port1 = static_cast<int32_t>(storedForm(static_cast<uint32_t>(r.port1)));
  f.nbr2 = storedForm(r.nbr2);
  f.port2 = static_cast<int32_t>(storedForm(static_cast<uint32_t>(r.port2)));
  copyText(f.ds, r.riser_fru.ds, sizeof f.ds);
  copyText(f.pn, r.riser_fru.pn, sizeof f.pn);
  copyText(f.ec, r.riser_fru.ec, sizeof f.ec);
  copyText(f.fn, r.riser_fru.fn, sizeof f.fn);
  copyText(f.sn, r.riser_fru.sn, sizeof f.sn);
  copyText(f.cc, r.riser_fru.cc, sizeof f.cc);
  copyText(f.yl, r.riser_fru.yl, sizeof f.yl);
  return true;
}

void chassisVPD::copyFrom(const chassisVPD& other) {
  if (this == &other) return;
  loc_id = other.loc_id;
  copyMtms(sw_mtms, other.sw_mtms);
  copyFru(sw_fru, other.sw_fru);
  copyFru(dca1_fru, other.dca1_fru);
  copyFru(dca2_fru, other.dca2_fru);
  for (int i = 0; i < RISERS; ++i) {
    riser[i].nbr1 = other.riser[i].nbr1;
    riser[i].port1 = other.riser[i].port1;
    riser[i].nbr2 = other.riser[i].nbr2;
    riser[i].port2 = other.riser[i].port2;
    copyFru(riser[i].riser_fru, other.riser[i].riser_fru);
  }
  std::memcpy(timestamp, other.timestamp, sizeof timestamp);
}
