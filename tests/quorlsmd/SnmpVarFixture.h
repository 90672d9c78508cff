// Builders of real net-snmp variables for the record and container tests:
// each variable is made by the library itself (snmp_varlist_add_variable),
// so the records see exactly what a walk would hand them.
#ifndef QUORL_TEST_SNMP_VAR_FIXTURE_H
#define QUORL_TEST_SNMP_VAR_FIXTURE_H

#include <initializer_list>
#include <string>
#include <vector>

#include "SnmpText.h"

namespace quorl {
namespace test {

inline std::vector<oid> oids(std::initializer_list<oid> parts) {
  return parts;
}

inline std::vector<oid> cat(std::vector<oid> a, const std::vector<oid>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline netsnmp_variable_list* makeVar(const std::vector<oid>& name, u_char type, const void* value,
                                      size_t len) {
  netsnmp_variable_list* list = nullptr;
  snmp_varlist_add_variable(&list, name.data(), name.size(), type, value, len);
  return list;
}

inline netsnmp_variable_list* intVar(const std::vector<oid>& name, long v,
                                     u_char type = ASN_INTEGER) {
  return makeVar(name, type, &v, sizeof(v));
}

inline netsnmp_variable_list* strVar(const std::vector<oid>& name, const std::string& s) {
  return makeVar(name, ASN_OCTET_STR, s.data(), s.size());
}

inline netsnmp_variable_list* bytesVar(const std::vector<oid>& name,
                                       const std::vector<unsigned char>& b) {
  return makeVar(name, ASN_OCTET_STR, b.data(), b.size());
}

inline netsnmp_variable_list* exceptionVar(const std::vector<oid>& name, u_char type) {
  return makeVar(name, type, nullptr, 0);
}

// Owns variables that a test did not hand to a parser.
struct VarGuard {
  VarList vars;
  ~VarGuard() {
    for (auto* v : vars) snmp_free_var(v);
  }
  netsnmp_variable_list* add(netsnmp_variable_list* v) {
    vars.push_back(v);
    return v;
  }
};

}  // namespace test
}  // namespace quorl

#endif
