// SnmpText: the small helpers every record and walk of the switch daemon uses
// on net-snmp variables: the pinned print options, printing a value into a
// text, comparing object identifier prefixes and turning raw octets into the
// GUID colon form.
//
// net-snmp's printing depends on the host (MIB files, snmp.conf). The daemon
// pins the options it relies on once, before the first session, so values
// print as "INTEGER: 5", "STRING: \"x\"", "Hex-STRING: 00 1A " and numeric
// object identifiers on every host. Binary values (GUIDs, prefixes, MACs,
// LIDs, member vectors) are never read back from printed text: they come from
// the variable's octets, so a GUID whose bytes happen to be printable, or a
// member vector of any length, reads right.
#ifndef QUORL_SNMP_TEXT_H
#define QUORL_SNMP_TEXT_H

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>
#include <string>
#include <vector>

// The list of copied variables that a walk returns; the caller owns them.
using VarList = std::vector<netsnmp_variable_list*>;

// Number of sub-identifiers of a fixed OID array.
#define OID_COUNT(arr) (sizeof(arr) / sizeof(oid))

namespace quorl {
namespace snmp {

// Pins net-snmp's print options and its configuration handling. Safe to call
// from any thread and any number of times; the work is done once.
void pinPrintOptions();

// The value as net-snmp prints it ("INTEGER: 5"), into at most `max` - 1
// characters; "" when printing fails.
std::string printValue(const netsnmp_variable_list& var, size_t max = 256);

// The object identifier as net-snmp prints it (numeric, leading dot).
std::string printName(const netsnmp_variable_list& var);

// True when the first `n` sub-identifiers of the variable's name are `prefix`.
bool hasPrefix(const netsnmp_variable_list& var, const oid* prefix, size_t n);

// True for the SNMPv2 exception values noSuchObject, noSuchInstance and
// endOfMibView.
bool isException(const netsnmp_variable_list& var);

// Raw octets as upper-case hexadecimal byte pairs joined by ':' ("00:02:C9").
std::string colonHex(const unsigned char* bytes, size_t len);

// The colon form of a binary value: from the octets of an octet string; for
// any other type (an exception, an integer) the printed text with its type
// label removed.
std::string binaryText(const netsnmp_variable_list& var);

// Parses "fe:80:00:..." into exactly 8 byte values; false when the text has
// another number of pieces or a piece that is not 1 or 2 hexadecimal digits.
bool parseGuidText(const std::string& text, std::vector<oid>& out);

}  // namespace snmp
}  // namespace quorl

#endif
