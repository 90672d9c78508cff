// FruInfo: one field-replaceable unit of a box, keyed in the box's
// `box_frus` by its location code. show() gives its line of the database's
// "Frus:" section.
#ifndef QUORL_FRU_INFO_H
#define QUORL_FRU_INFO_H

#include <cstdint>
#include <string>

#include "NmMsgEnums.h"

class FruInfo {
 public:
  FruInfo();
  ~FruInfo();

  // "FruLocationCode: ... ServerMTMS: ...\n". fru_type, fru_pn and
  // last_post_status are not written.
  std::string show() const;

  std::string loc_code;
  std::string fru_num;
  eFruType fru_type;
  std::string fru_sn;
  std::string fru_pn;
  uint16_t ccin;
  eEnvPostStatus post_status;
  // The status before the latest explore, so a change is reported once.
  eEnvPostStatus last_post_status;
  std::string server_mtms;
  std::string fru_node_guid;
  std::string fru_node_guid2;
};

#endif
