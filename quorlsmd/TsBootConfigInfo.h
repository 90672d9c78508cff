// TsBootConfigInfo: the running software version and the source of the last
// boot image (vendor boot-configuration table 1.3.6.1.4.1.6203.1.3.1.1).
#ifndef QUORL_TS_BOOT_CONFIG_INFO_H
#define QUORL_TS_BOOT_CONFIG_INFO_H

#include <string>

#include "TableInfo.h"

// Holds two strings that one call with a whole variable list fills, and whose emptiness decides
// the explore state. That list overload is not virtual: a call through a TableInfo reference
// reaches the base's one-variable form, which stores nothing, so callers need the concrete type.
class TsBootConfigInfo : public TableInfo {
 public:
  TsBootConfigInfo() { clean(); }

  using TableInfo::parseExploreReply;
  void dumpValues() override;
  eExploreState getExploreState() override;
  int parseExploreReply(const VarList& explore_reply_vars);
  std::string dumpInfo() const {
    return "bootConfigSwVer=" + bootConfigSwVer +
           " bootConfigLastImageSource=" + bootConfigLastImageSource;
  }

  std::string getBootConfigSwVer() const { return bootConfigSwVer; }
  std::string getBootConfigLastImageSource() const { return bootConfigLastImageSource; }

 protected:
  void clean() override;

 private:
  std::string bootConfigSwVer;
  std::string bootConfigLastImageSource;
};

#endif
