// ExploreFixture: a switch's objects as text lines, turned into real net-snmp
// variables and handed to the explore result container table by table, the
// way the walks of a full explore would (sorted by OID, one list per walked
// subtree). Lets the reply tests build any switch without an agent.
//
// Lines: OID TYPE VALUE, with TYPE one of INTEGER, STRING (the rest of the
// line, possibly empty), HEX (hexadecimal pairs), TIMETICKS, COUNTER64,
// IPADDRESS. Blank lines and lines starting with '#' are skipped.
#ifndef QUORL_TEST_EXPLORE_FIXTURE_H
#define QUORL_TEST_EXPLORE_FIXTURE_H

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "SessionResult.h"
#include "SnmpVarFixture.h"

namespace quorl {
namespace test {

inline std::vector<oid> parseOid(const std::string& text) {
  std::vector<oid> out;
  std::stringstream in(text[0] == '.' ? text.substr(1) : text);
  std::string part;
  while (std::getline(in, part, '.')) out.push_back(std::strtoul(part.c_str(), nullptr, 10));
  return out;
}

inline VarList varsFromText(const std::string& text) {
  struct Entry {
    std::vector<oid> name;
    netsnmp_variable_list* var;
  };
  std::vector<Entry> entries;
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line[start] == '#') continue;
    line = line.substr(start);
    size_t a = line.find(' ');
    size_t b = line.find(' ', a + 1);
    std::string name = line.substr(0, a);
    std::string type = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    std::string value = b == std::string::npos ? "" : line.substr(b + 1);
    std::vector<oid> o = parseOid(name);
    netsnmp_variable_list* v = nullptr;
    if (type == "INTEGER") {
      v = intVar(o, std::strtol(value.c_str(), nullptr, 10));
    } else if (type == "TIMETICKS") {
      v = intVar(o, std::strtol(value.c_str(), nullptr, 10), ASN_TIMETICKS);
    } else if (type == "STRING") {
      v = strVar(o, value);
    } else if (type == "HEX") {
      std::vector<unsigned char> bytes;
      std::string digits;
      for (char c : value) {
        if (c != ' ' && c != ':') digits += c;
      }
      for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(
            static_cast<unsigned char>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
      }
      v = bytesVar(o, bytes);
    } else if (type == "COUNTER64") {
      unsigned long long n = std::strtoull(value.c_str(), nullptr, 10);
      struct counter64 c = {static_cast<u_long>(n >> 32), static_cast<u_long>(n & 0xFFFFFFFFu)};
      v = makeVar(o, ASN_COUNTER64, &c, sizeof(c));
    } else if (type == "IPADDRESS") {
      unsigned a1, a2, a3, a4;
      std::sscanf(value.c_str(), "%u.%u.%u.%u", &a1, &a2, &a3, &a4);
      unsigned char ip[4] = {static_cast<unsigned char>(a1), static_cast<unsigned char>(a2),
                             static_cast<unsigned char>(a3), static_cast<unsigned char>(a4)};
      v = makeVar(o, ASN_IPADDRESS, ip, 4);
    }
    if (v != nullptr) entries.push_back({o, v});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& x, const Entry& y) { return x.name < y.name; });
  VarList out;
  for (const Entry& e : entries) out.push_back(e.var);
  return out;
}

// The variables of `all` under `root`, cloned.
inline VarList under(const VarList& all, const std::vector<oid>& root) {
  VarList out;
  for (const netsnmp_variable_list* v : all) {
    if (quorl::snmp::hasPrefix(*v, root.data(), root.size())) {
      out.push_back(makeVar(std::vector<oid>(v->name, v->name + v->name_length), v->type,
                            v->val.string, v->val_len));
    }
  }
  return out;
}

// Fills `r` as a full explore (with the master walk) of the fixture would.
inline void fillFromFixture(SessionResult& r, const std::string& text) {
  quorl::snmp::pinPrintOptions();
  VarList all = varsFromText(text);
  const std::vector<oid> TS = {1, 3, 6, 1, 4, 1, 6203, 1};
  const std::vector<oid> SM = {1, 3, 6, 1, 3, 117, 1};
  r.parseSmConfigInfo(under(all, cat(SM, {1, 1})));
  r.parseInterfaceInfo(under(all, {1, 3, 6, 1, 2, 1, 2, 2}));
  r.parseIfIndexToDevMapInfo(under(all, cat(TS, {4, 6})));
  r.parseNodeGuidToSlotMap(under(all, cat(TS, {4, 4})));
  r.parseCardInfo(under(all, cat(TS, {2, 5})));
  r.parseBackPlaneInfo(under(all, cat(TS, {2, 13})));
  r.parseTimeInfo(under(all, cat(TS, {1, 4})));
  r.parseSysInfo(under(all, {1, 3, 6, 1, 2, 1, 1}));
  r.parseBootConfigInfo(under(all, cat(TS, {3})));
  r.parsePortConnTypeInfo(under(all, cat(TS, {2, 6, 1, 1, 18})));
  r.parsePowerSupplyInfo(under(all, cat(TS, {2, 3})));
  r.parseFanInfo(under(all, cat(TS, {2, 2})));
  r.parseSensorInfo(under(all, cat(TS, {2, 4})));
  r.parseLinkInfo(under(all, cat(TS, {4, 7})));
  r.parseNodeInfo(under(all, cat(SM, {2})));
  r.parsePartitionInfo(under(all, cat(SM, {15})));
  const std::vector<oid> port = cat(SM, {4, 1, 1});
  r.parsePortInfo(under(all, cat(port, {2})), under(all, cat(port, {3})),
                  under(all, cat(port, {11})), under(all, cat(port, {13})),
                  under(all, cat(port, {12})), under(all, cat(port, {15})),
                  under(all, cat(port, {16})), under(all, cat(port, {6})));
  SessionResult::freeResponse(all);
}

}  // namespace test
}  // namespace quorl

#endif
