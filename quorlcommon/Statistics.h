// Statistics: the sixteen counters of one InfiniBand port, as the switch
// daemon reads them from a switch and the service-processor daemon from a
// service processor's reply.
//
// The record never travels as raw fields: NmMsg::setStats turns it into the
// statistics text of the READ_STATISTICS reply.
#ifndef QUORL_STATISTICS_H
#define QUORL_STATISTICS_H

#include <cstdint>

struct read_statistics_results {
  uint32_t SEC = 0;    // symbol errors
  uint32_t LERC = 0;   // link error recoveries
  uint32_t LDC = 0;    // link downed
  uint32_t PRE = 0;    // port receive errors
  uint32_t PRPE = 0;   // port receive remote physical errors
  uint32_t PRSRE = 0;  // port receive switch relay errors
  uint32_t PTD = 0;    // port transmit discards
  uint32_t PTCE = 0;   // port transmit constraint errors
  uint32_t PRCE = 0;   // port receive constraint errors
  uint32_t LLIE = 0;   // local link integrity errors
  uint32_t EBOE = 0;   // excessive buffer overrun errors
  uint32_t VL15D = 0;  // VL15 dropped
  uint64_t PTDA = 0;   // port transmit data
  uint64_t PRDA = 0;   // port receive data
  uint32_t PTP = 0;    // port transmit packets
  uint32_t PRP = 0;    // port receive packets
};

#endif
