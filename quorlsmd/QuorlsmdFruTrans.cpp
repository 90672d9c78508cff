// Quorlsmd FRU number and serial translation: a FRU part number or serial as
// the switch reports it, turned into the console's form by the rule text and
// table that start-up loaded from the FRU translation file. Read-only after
// start-up, so the explore worker reads it without a lock.
#include <cstdlib>

#include "Quorlsmd.h"

namespace {
constexpr size_t MAX_WIDTH = 10;

size_t widthAfter(const std::string& action, size_t skip) {
  if (action.size() <= skip) return 0;
  unsigned long n = std::strtoul(action.c_str() + skip, nullptr, 10);
  return n > MAX_WIDTH ? MAX_WIDTH : static_cast<size_t>(n);
}
}  // namespace

std::string Quorlsmd::translate(const std::string& value, const std::string& action,
                                const std::map<std::string, std::string>& table) {
  if (action.find("Exact") != std::string::npos) {
    auto it = table.find(value);
    return it != table.end() ? it->second : value;
  }
  if (action.find("PassThrough") != std::string::npos) return value;
  if (action.find("Left") != std::string::npos) {
    size_t n = widthAfter(action, 5);
    if (value.size() > n) return value.substr(0, n);
    return value + std::string(n - value.size(), '0');
  }
  if (action.find("Right") != std::string::npos) {
    size_t n = widthAfter(action, 6);
    if (value.size() > n) return value.substr(value.size() - n);
    return std::string(n - value.size(), '0') + value;
  }
  return value;
}

std::string Quorlsmd::getOskelFruNum(const std::string& ts_fru_num) {
  return translate(ts_fru_num, fru_num_trans_action, fru_num_trans);
}

std::string Quorlsmd::getOskelFruSerial(const std::string& ts_fru_serial) {
  return translate(ts_fru_serial, fru_serial_trans_action, fru_serial_trans);
}

void Quorlsmd::setFruTranslation(const std::string& num_action,
                                 const std::map<std::string, std::string>& num_table,
                                 const std::string& serial_action,
                                 const std::map<std::string, std::string>& serial_table) {
  fru_num_trans_action = num_action;
  fru_num_trans = num_table;
  fru_serial_trans_action = serial_action;
  fru_serial_trans = serial_table;
}
