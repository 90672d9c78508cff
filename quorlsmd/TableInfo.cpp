// TableInfo: see TableInfo.h.
#include "TableInfo.h"

#include <cstdlib>
#include <cstring>

// Turns SNMP values into record fields for the derived rows; the base parser itself takes nothing.
// A column reader prints the variable and passes the text to the matching parameter reader, which
// asks decide() for a code and stores only on 0. A set field is therefore kept, while
// readValueStr() and readValueInt() overwrite without asking.
int TableInfo::parseExploreReply(const netsnmp_variable_list&, bool) {
  return 0;
}

// first_found is shared by all fields of the record: the first repeated field gives 1, and later
// repeats of any field give 2 until clean() resets it.
int TableInfo::decide(bool is_set, bool doit) {
  if (is_set) {
    if (!first_found) {
      first_found = true;
      return 1;
    }
    return 2;
  }
  return doit ? 0 : 3;
}

// STRING: "abc" loses its label and then its quotes, giving abc. Only the first ": " is cut, so
// STRING: a: b gives a: b. Null reads as empty.
std::string TableInfo::trimString(const char* buf) {
  std::string s = buf != nullptr ? buf : "";
  if (!s.empty() && s[0] == '"') {
    s = s.size() >= 2 ? s.substr(1, s.size() - 2) : std::string();
  }
  size_t pos = s.find(": ");
  if (pos != std::string::npos) s.erase(0, pos + 2);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
    s = s.substr(1, s.size() - 2);
  } else if (s.size() == 1 && s[0] == '"') {
    // A lone quote is both the first and the last character.
    s.clear();
  }
  return s;
}

// INTEGER: 42 gives 42. Text without a leading number gives 0, which counts as set because only -1
// means unset.
int TableInfo::intRule(const char* value) {
  if (value == nullptr) return 0;
  const char* p = std::strstr(value, ": ");
  p = p != nullptr ? p + 2 : value;
  return static_cast<int>(std::strtol(p, nullptr, 10));
}

// Compares the whole text after the label, so INTEGER: down(2) gives 2 and an unlisted word gives
// 0.
int TableInfo::constRule(const char* value) {
  if (value == nullptr) return 0;
  const char* p = std::strstr(value, ": ");
  p = p != nullptr ? p + 2 : value;
  if (std::strcmp(p, "up(1)") == 0 || std::strcmp(p, "1") == 0) return 1;
  if (std::strcmp(p, "down(2)") == 0 || std::strcmp(p, "2") == 0) return 2;
  if (std::strcmp(p, "testing(3)") == 0 || std::strcmp(p, "3") == 0) return 3;
  return 0;
}

void TableInfo::readValueStr(std::string& prm, const char* value) {
  prm = trimString(value);
  took_value = true;
}

void TableInfo::readValueInt(int& prm, const char* value) {
  prm = intRule(value);
  took_value = true;
}

// A value that trims to nothing leaves the field unset, so a later variable can still fill it.
int TableInfo::readStringPrm(std::string& prm, const char* value, bool doit) {
  int code = decide(!prm.empty(), doit);
  if (code == 0) readValueStr(prm, value);
  return code;
}

int TableInfo::readIntPrm(int& prm, const char* value, bool doit) {
  int code = decide(prm != -1, doit);
  if (code == 0) readValueInt(prm, value);
  return code;
}

int TableInfo::readConstPrm(int& prm, const char* value, bool doit) {
  int code = decide(prm != -1, doit);
  if (code == 0) {
    prm = constRule(value);
    took_value = true;
  }
  return code;
}

int TableInfo::readBinaryPrm(std::string& prm, const netsnmp_variable_list& var, bool doit) {
  int code = decide(!prm.empty(), doit);
  if (code == 0) {
    prm = quorl::snmp::binaryText(var);
    took_value = true;
  }
  return code;
}

int TableInfo::readStringCol(std::string& prm, const netsnmp_variable_list& var, bool doit) {
  return readStringPrm(prm, quorl::snmp::printValue(var).c_str(), doit);
}

int TableInfo::readIntCol(int& prm, const netsnmp_variable_list& var, bool doit) {
  return readIntPrm(prm, quorl::snmp::printValue(var).c_str(), doit);
}

int TableInfo::readConstCol(int& prm, const netsnmp_variable_list& var, bool doit) {
  return readConstPrm(prm, quorl::snmp::printValue(var).c_str(), doit);
}

// The length test keeps name[n] within the name: with a 12-part entry, the 13th part is the
// column.
long TableInfo::columnOf(const netsnmp_variable_list& var, const oid* entry, size_t n) {
  if (!quorl::snmp::hasPrefix(var, entry, n) || var.name_length <= n) return -1;
  return static_cast<long>(var.name[n]);
}

std::string TableInfo::getGuid() const {
  std::string text = guid;
  const char* label = "Hex-STRING: ";
  size_t pos = text.find(label);
  if (pos != std::string::npos) {
    text = text.substr(pos + std::strlen(label));
    // Drops the character that ends the printed text: "Hex-STRING: 00 1A " becomes "00 1A", then
    // 00:1A. A guid without the label skips this step.
    if (!text.empty()) text.pop_back();
  }
  recomposeHexStr(text);
  return text;
}

void TableInfo::recomposeHexStr(std::string& hex_str) {
  size_t pos;
  // Each pass removes one blank, so the loop ends; an empty string never reaches the size() - 1
  // below.
  while ((pos = hex_str.find(' ')) != std::string::npos) {
    if (pos == hex_str.size() - 1) {
      hex_str.erase(pos);
      break;
    }
    hex_str[pos] = ':';
  }
}
