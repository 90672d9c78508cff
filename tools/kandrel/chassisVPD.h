// chassisVPD: the VPD record of one switch chassis (2584 bytes in
// chassis_vpd.db): its location, MTMS, switch and DCA FRUs, 16 risers and the
// producer's time stamp.
#ifndef QUORL_CHASSIS_VPD_H
#define QUORL_CHASSIS_VPD_H

#include "VpdFields.h"

class chassisVPD {
 public:
  static constexpr size_t SIZE = 2584;
  static constexpr int RISERS = 16;

  chassisVPD();

  // Fills the record from one file record; false when the bytes are short.
  bool decode(const uint8_t* data, size_t size);

  loc_id_t getLocid() const;
  // Riser i (0 to 15): neighbours and ports converted, FRU texts copied.
  // Returns false, touching nothing, for any other i.
  bool getRiserVPD(loc_id_t& nbr1, int& port1, loc_id_t& nbr2, int& port2, fru_stanza& riser_fru,
                   int i) const;
  // Riser i in the transfer layout; false, touching nothing, for any other i.
  bool getRiser(riser_fru_data& f, int i) const;

  // The record copy: integers and time stamp as they stand, texts up to their
  // usable length with the target's last byte kept.
  void copyFrom(const chassisVPD& other);

  uint32_t loc_id = 0;  // host order
  mtms sw_mtms;
  fru_stanza sw_fru;
  fru_stanza dca1_fru;
  fru_stanza dca2_fru;
  riser_vpd_t riser[RISERS];
  char timestamp[28];
};

#endif
