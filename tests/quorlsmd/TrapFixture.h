// TrapFixture: SNMPv2 trap PDUs built with net-snmp itself for the decoder
// tests, and the byte forms of the decoder's keyword payloads.
#ifndef QUORL_TEST_TRAP_FIXTURE_H
#define QUORL_TEST_TRAP_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ExploreFixture.h"
#include "TsTrap.h"

namespace quorl {
namespace test {

// One trap variable: OID text, kind ('i' INTEGER, 's' STRING, 'o' OID,
// 'g' Gauge32, 't' TimeTicks, 'c' Counter64, 'x' noSuchInstance) and value
// text.
struct TrapVar {
  std::string oid;
  char kind;
  std::string value;
};

// A TRAP2 PDU: sysUpTime.0, snmpTrapOID.0 = `trap_oid` (dotted), then `vars`.
// An empty `trap_oid` leaves the identifier variable out.
inline netsnmp_pdu* makeTrap(const std::string& trap_oid, const std::vector<TrapVar>& vars,
                             int command = SNMP_MSG_TRAP2) {
  netsnmp_pdu* pdu = snmp_pdu_create(command);
  std::vector<oid> uptime = parseOid("1.3.6.1.2.1.1.3.0");
  long ticks = 1234;
  snmp_pdu_add_variable(pdu, uptime.data(), uptime.size(), ASN_TIMETICKS, &ticks, sizeof(ticks));
  std::vector<TrapVar> all;
  if (!trap_oid.empty()) all.push_back({"1.3.6.1.6.3.1.1.4.1.0", 'o', trap_oid});
  all.insert(all.end(), vars.begin(), vars.end());
  for (const TrapVar& v : all) {
    std::vector<oid> name = parseOid(v.oid);
    if (v.kind == 'o') {
      std::vector<oid> value = parseOid(v.value);
      snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_OBJECT_ID, value.data(),
                            value.size() * sizeof(oid));
    } else if (v.kind == 'x') {
      snmp_pdu_add_variable(pdu, name.data(), name.size(), SNMP_NOSUCHINSTANCE, nullptr, 0);
    } else if (v.kind == 'c') {
      struct counter64 c;
      c.high = 1;
      c.low = static_cast<u_long>(std::strtoul(v.value.c_str(), nullptr, 10));
      snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_COUNTER64, &c, sizeof(c));
    } else if (v.kind == 's') {
      snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_OCTET_STR, v.value.data(),
                            v.value.size());
    } else {
      long n = std::strtol(v.value.c_str(), nullptr, 10);
      u_char type = v.kind == 'g' ? ASN_GAUGE : v.kind == 't' ? ASN_TIMETICKS : ASN_INTEGER;
      snmp_pdu_add_variable(pdu, name.data(), name.size(), type, &n, sizeof(n));
    }
  }
  return pdu;
}

inline std::string i32(int32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  return std::string(b, 4);
}

inline std::string i16(int16_t v) {
  char b[2];
  std::memcpy(b, &v, 2);
  return std::string(b, 2);
}

// The decoder's payload head and one integer piece.
inline std::string head(int32_t category) {
  return "EVENTTYPE " + i32(category);
}
inline std::string ipiece(const std::string& kw, int32_t v) {
  return " " + kw + " " + i32(v);
}

// Printable form of a payload for failure messages.
inline std::string show(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x21 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof(b), "<%02x>", c);
      out += b;
    }
  }
  return out;
}

// Answers the decoder's GETs to the sender from a table of OID text to
// printed value; unknown objects get no answer.
struct FakeSender {
  std::map<std::string, std::string> values;
  std::vector<std::string> asked;
  bool opens = true;
  TsTrap::SenderGet get() {
    return [this](const std::string& ip, const std::vector<std::vector<oid>>& names, bool& opened) {
      opened = opens;
      std::vector<std::string> out;
      for (const auto& n : names) {
        std::string text;
        for (size_t i = 0; i < n.size(); ++i) text += (i ? "." : "") + std::to_string(n[i]);
        asked.push_back(ip + " " + text);
        auto it = values.find(text);
        out.push_back(opens && it != values.end() ? it->second : "");
      }
      return out;
    };
  }
};

}  // namespace test
}  // namespace quorl

#endif
