// bpaVPD: the VPD record of a frame's bulk power assembly (1716 bytes in
// bpa_vpd.db): its location, time stamp, the frame's MTMS and the controller,
// regulator and distributor FRUs of both sides.
#ifndef QUORL_BPA_VPD_H
#define QUORL_BPA_VPD_H

#include "VpdFields.h"

class bpaVPD {
 public:
  static constexpr size_t SIZE = 1716;

  bpaVPD();
  bpaVPD(const bpaVPD& other) = default;
  // The record copy: the location word and time stamp as they stand, texts up
  // to their usable length with the target's last byte kept.
  bpaVPD& operator=(const bpaVPD& other);

  bool decode(const uint8_t* data, size_t size);
  loc_id_t getLocid() const;

  uint32_t loc_id = 0;  // host order
  char timestamp[28];
  mtms frame_mtms;
  fru_stanza bpc1_fru;
  fru_stanza bpr1_fru[3];
  fru_stanza bpd1_fru[3];
  fru_stanza bpc2_fru;
  fru_stanza bpr2_fru[3];
  fru_stanza bpd2_fru[3];
};

#endif
