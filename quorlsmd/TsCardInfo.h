// tsCardInfo: one row of the switch vendor's card table
// (1.3.6.1.4.1.6203.1.2.5.1.1): a card slot with its types, GUID, product
// data and power-on self-test results.
#ifndef QUORL_TS_CARD_INFO_H
#define QUORL_TS_CARD_INFO_H

#include <string>

#include "TableInfo.h"

class tsCardInfo : public TableInfo {
 public:
  tsCardInfo() { clean(); }

  void dumpValues() override;
  int parseExploreReply(const netsnmp_variable_list& var, bool doit) override;
  eExploreState getExploreState() override;
  std::string dumpInfo() const;

  int getSlotId() const { return slotId; }
  std::string getFruNum() const { return fruNum; }
  std::string getProductSerialNum() const { return productSerialNum; }
  std::string getPostErrorCodes() const { return postErrorCodes; }
  std::string getFruError() const { return fruError; }
  eEnvPostStatus getPostStatus() const;

 protected:
  void clean() override;

 private:
  int slotId;
  int adminType;
  int operType;
  std::string guid;  // the card's own GUID column; hides the base's
  int bootStatus;
  std::string productName;
  std::string productSerialNum;
  std::string fruNum;
  int postStatus;
  std::string postErrorCodes;
  std::string fruError;
};

// The POST status conversion shared by cards, supplies and fans.
eEnvPostStatus toPostStatus(int post_status);

#endif
