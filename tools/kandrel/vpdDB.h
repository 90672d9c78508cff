// vpdDB: the VPD database, three files of bare fixed-size records under
// /opt/qwt/data/ (chassis_vpd.db, bpa_vpd.db, sma_vpd.db).
//
// Reader mode (vpdDB(int)) opens the three files for reading and answers
// lookups by frame and cage, by network and by MTMS, and dumps a table
// (showVPD). Writer mode (vpdDB()) keeps the old files as ".old", creates the
// three files empty and stores records with putVPD.
//
// Every lookup rewinds its file and reads it afresh from the start; a trailing
// partial record is never looked at. Lookups return 0 when they found a
// record and 4 when the table is empty or nothing matched; single-record
// lookups fill their out-parameter only on a match, list lookups append.
//
// Each outcome is also formatted as a message into a buffer shared by all
// objects (lastMessage()); when the writer was started with VPD_TRACE_ON set
// the messages are written, time-stamped, to standard output as well.
#ifndef QUORL_VPD_DB_H
#define QUORL_VPD_DB_H

#include <ctime>
#include <fstream>
#include <iostream>
#include <list>

#include "bpaVPD.h"
#include "chassisVPD.h"
#include "smaVPD.h"

class vpdDB {
 public:
  // Reader mode. The argument is not used. Throws the integer 1 when a file
  // does not open (the files already opened are closed again).
  explicit vpdDB(int read);
  // Writer mode: renames the files to ".old" and creates them empty. Throws
  // the integer 1 when one cannot be created.
  vpdDB();
  ~vpdDB();
  vpdDB(const vpdDB&) = delete;
  vpdDB& operator=(const vpdDB&) = delete;

  int getSwitchvpd(unsigned frame, unsigned cage, chassisVPD& switch_vpd);
  int getSwitchvpd(unsigned frame, std::list<chassisVPD>& vpd_list);
  int getSwitchvpdNW(unsigned network, std::list<chassisVPD>& vpd_list);
  int getSwitchvpd(const mtms& sw_mtms, chassisVPD& switch_vpd);
  int getSwitchmtms(unsigned frame, std::list<mtms>& switch_mtms);
  int getBPAvpd(unsigned frame, unsigned cage, bpaVPD& bpa_vpd);
  int getBPAvpd(const mtms& frame_mtms, bpaVPD& bpa_vpd);
  int getBPAvpdNW(unsigned network, std::list<bpaVPD>& bpa_list);
  // Adapter 1 takes chips 0, 1, 4 and 5, adapter 2 chips 2, 3, 6 and 7.
  int getSMAvpd(unsigned frame, unsigned cage, unsigned adapter, std::list<smaVPD>& vpd_list);
  // One entry per CEC (by frame and cage), in order of first appearance.
  int getCECmtms(std::list<loc_id_t>& id_list, std::list<mtms>& mtms_list);
  // The modification time of the adapter table: 0, or -1 when it cannot be
  // read (cec_time unchanged).
  int getCECtimestamp(time_t& cec_time);

  // Writes the dump of one table; returns 0.
  int showVPD(table_t table_name, std::ostream& out = std::cout);

  // Keeps a file that exists as <name>.old.
  int renameFiles(const char* table_name);
  // Stores one record image (file byte order) in the table its location's
  // type names, over the record with the same key or at the end. Returns 0,
  // or -1 when the write failed.
  int putVPD(loc_id_t loc_id, const void* vpd_data);

  // The last message formatted by any vpdDB object.
  static const char* lastMessage();

 private:
  void openAll(std::ios::openmode mode);

  std::fstream chassisTbl;
  std::fstream bpaTbl;
  std::fstream smaTbl;
};

#endif
