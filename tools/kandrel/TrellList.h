// TrellList: the consoles of the cluster with their MTMS and the BPAs each
// reaches, filled from the hardware server and the BPAs (gettrellmtms). The
// network VPD report names, in "*V1" lines, the consoles that manage a
// frame's BPA.
#ifndef QUORL_TRELL_LIST_H
#define QUORL_TRELL_LIST_H

#include <vector>

#include "VpdFields.h"

// One BPA of a console.
struct bpa_info_t {
  unsigned long vport = 0;  // the 4 bytes the hardware server sent, host order
  mtms bpamtms;
};

// One console.
struct trell_info_t {
  unsigned char ip[4] = {0, 0, 0, 0};  // as the hardware server sent it
  mtms trellmtms;
  std::vector<bpa_info_t> bpa;
};

// The process-wide console list; empty until gettrellmtms fills it.
extern std::vector<trell_info_t> trell;

// Appends every console the hardware server knows, with its BPAs and the
// MTMS of each. Throws 3548 when no hardware-server client is obtained, 3549
// when no BPC command object is; an integer thrown by either library's
// constructor passes through. Returns 0.
int gettrellmtms();

#endif
