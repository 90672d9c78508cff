// SnmpCommunity: see SnmpCommunity.h.
#include "SnmpCommunity.h"

#include <fstream>
#include <sstream>

#include "Settings.h"

bool SnmpCommunity::read(std::string& read_community, std::string& write_community) {
  read_community.clear();
  write_community.clear();
  std::ifstream in(quorl::settings::path(quorl::settings::SNMP_COMMUNITY_FILE));
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string key;
    std::string value;
    if (!(words >> key) || key[0] == '#') continue;
    if (!(words >> value)) continue;
    if (key == "READ_COMMUNITY") {
      read_community = value;
    } else if (key == "WRITE_COMMUNITY") {
      write_community = value;
    }
  }
  return true;
}
