// smaVPD: the VPD record of one InfiniBand adapter of a CEC (172 bytes in
// sma_vpd.db): its location, FRU, the CEC's MTMS, the location of the switch
// it is cabled to and the producer's time stamp.
#ifndef QUORL_SMA_VPD_H
#define QUORL_SMA_VPD_H

#include "VpdFields.h"

class smaVPD {
 public:
  static constexpr size_t SIZE = 172;

  smaVPD();

  bool decode(const uint8_t* data, size_t size);
  loc_id_t getLocid() const;
  loc_id_t getNeighborid() const;

  uint32_t loc_id = 0;  // host order
  fru_stanza sma_fru;
  mtms cec_mtms;
  uint32_t neighbor_id = 0;  // host order
  char timestamp[28];
};

#endif
