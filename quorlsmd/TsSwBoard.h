// tsSwBoard: the back-plane (chassis) scalars of the switch vendor's group
// 1.3.6.1.4.1.6203.1.2.13: product name, serials, FRU number, chassis id and
// base MAC address. Filled from the whole variable list of one walk.
#ifndef QUORL_TS_SW_BOARD_H
#define QUORL_TS_SW_BOARD_H

#include <cstdint>
#include <string>

#include "TableInfo.h"

class tsSwBoard : public TableInfo {
 public:
  tsSwBoard() { clean(); }

  using TableInfo::parseExploreReply;
  void dumpValues() override;
  eExploreState getExploreState() override;
  // Reads every back-plane scalar of the list; a later value overwrites.
  int parseExploreReply(const VarList& explore_reply_vars);
  std::string dumpInfo() const;

  std::string getProductName() const { return product_name; }
  std::string getSerialNum() const { return serial_num; }
  std::string getPcaSerialNum() const { return pca_serial_num; }
  std::string getPcaAssemblyNum() const { return pca_assembly_num; }
  std::string getFruNum() const { return fru_num; }
  uint64_t getChassisId() const { return chassis_id; }
  std::string getBaseMacAddr() const;

 protected:
  void clean() override;

 private:
  std::string product_name;
  std::string serial_num;
  std::string pca_serial_num;
  std::string pca_assembly_num;
  std::string fru_num;
  uint64_t chassis_id;
  std::string base_mac_addr;
  uint64_t chassis_guid;
};

#endif
