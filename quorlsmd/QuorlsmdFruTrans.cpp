// Quorlsmd FRU number and serial translation: a FRU part number or serial as
// the switch reports it, turned into the console's form by the rule text and
// table that start-up loaded from the FRU translation file. Read-only after
// start-up, so the explore worker reads it without a lock.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Quorlsmd.h"
#include "Settings.h"

namespace {
constexpr size_t MAX_WIDTH = 10;
constexpr size_t MAX_LINE_CHARS = 255;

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

int Quorlsmd::readFrusTransConfig() {
  const std::string file = quorl::settings::path(NM_SM_ELA_FRU_TRANS_FILE);
  std::ifstream in(file);
  if (!in.is_open()) {
    nm_trace.trace(appl_name, __PRETTY_FUNCTION__, __FILE__, __LINE__, VERSION,
                   "can not open config file: %s", file.c_str());
    return -1;
  }
  fru_num_trans.clear();
  fru_serial_trans.clear();
  fru_num_trans_action.clear();
  fru_serial_trans_action.clear();
  std::string line;
  while (std::getline(in, line)) {
    // The format allows 255 characters a line; the rest is not read.
    if (line.size() > MAX_LINE_CHARS) line.resize(MAX_LINE_CHARS);
    if (line.empty() || line[0] == '#' || line[0] == ' ' || line[0] == '\r') continue;
    std::istringstream words(line);
    std::string key, first, second;
    words >> key >> first >> second;
    if (key == "FruNumAction:" || key == "FruSerialAction:") {
      std::string rule = first;
      if (first == "Left" || first == "Right") rule += " " + second;
      (key == "FruNumAction:" ? fru_num_trans_action : fru_serial_trans_action) = rule;
    } else if (key == "FruNum:") {
      fru_num_trans.emplace(first, second);
    } else if (key == "FruSerial:") {
      fru_serial_trans.emplace(first, second);
    }
  }
  nm_trace.trace(appl_name, __PRETTY_FUNCTION__, __FILE__, __LINE__, VERSION,
                 "read config file: %s: FruNumAction=%s FruSerialAction=%s", file.c_str(),
                 fru_num_trans_action.c_str(), fru_serial_trans_action.c_str());
  return 0;
}
