// TableInfo: the base of every record that the switch daemon reads from a
// switch's SNMP agent (one table row, or one group of scalars), with the
// value readers that turn net-snmp's printed text into record fields.
//
// A record is offered one variable at a time through parseExploreReply and
// answers with an assembly code (0 stored or skipped, 1 field already set and
// no record follows, 2 field already set and another record follows, 3 field
// unset but `doit` off). The explore result container assembles rows by their
// index in the object identifier, not by position, so the codes are only
// used to learn whether a record took a value; see SessionResult.
//
// Unset fields: an integer holds -1, a string is empty.
#ifndef QUORL_TABLE_INFO_H
#define QUORL_TABLE_INFO_H

#include <string>

#include "NmMsgEnums.h"
#include "SnmpText.h"

class TableInfo {
 public:
  TableInfo() = default;
  TableInfo(const TableInfo&) = default;
  TableInfo& operator=(const TableInfo&) = default;
  virtual ~TableInfo() = default;

  // Writes the record's fields to standard output. The base writes nothing.
  virtual void dumpValues() {}
  // Offers one variable of a walk; returns the assembly code. The base skips
  // every variable (0).
  virtual int parseExploreReply(const netsnmp_variable_list& explore_reply_vars, bool doit);
  // COMPLETE when every required field is set, PARTIAL otherwise; the base
  // answers NO_EXP.
  virtual eExploreState getExploreState() { return NO_EXP; }

  // Readers without the assembly protocol (public: scratch objects use them).
  void readValueStr(std::string& prm, const char* value);
  void readValueInt(int& prm, const char* value);
  // The string rule: outer quotes, the type label up to the first ": ", then a
  // quote pair are removed.
  static std::string trimString(const char* buf);
  // `guid` in colon form.
  std::string getGuid() const;
  // Every blank becomes ':' except a blank in the last position, which goes.
  static void recomposeHexStr(std::string& hex_str);

  // True once any reader stored a value in this record (the container keeps
  // only records that took a value).
  bool tookValue() const { return took_value; }

 protected:
  virtual void clean() {}

  int readStringPrm(std::string& prm, const char* value, bool doit);
  int readIntPrm(int& prm, const char* value, bool doit);
  int readConstPrm(int& prm, const char* value, bool doit);
  // The protocol for a binary column: the value comes from the variable's
  // octets in colon form (SnmpText::binaryText).
  int readBinaryPrm(std::string& prm, const netsnmp_variable_list& var, bool doit);

  // Column readers: print the variable's value and apply the reader.
  int readStringCol(std::string& prm, const netsnmp_variable_list& var, bool doit);
  int readIntCol(int& prm, const netsnmp_variable_list& var, bool doit);
  int readConstCol(int& prm, const netsnmp_variable_list& var, bool doit);

  // The sub-identifier that follows `entry` (n sub-identifiers) in the
  // variable's name, or -1 when the name does not begin with `entry` or ends
  // there.
  static long columnOf(const netsnmp_variable_list& var, const oid* entry, size_t n);

  // The integer rule applied to a text.
  static int intRule(const char* value);
  // The enumeration rule applied to a text.
  static int constRule(const char* value);

  bool first_found = false;
  std::string guid;
  bool took_value = false;

 private:
  // Common decision of the three protocol readers.
  int decide(bool is_set, bool doit);
};

#endif
