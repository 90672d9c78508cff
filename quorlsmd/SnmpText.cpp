// SnmpText: see SnmpText.h.
#include "SnmpText.h"

#include <cctype>
#include <mutex>

namespace quorl {
namespace snmp {

// Holds the text and identifier helpers for net-snmp variables. pinPrintOptions sets library-wide
// options and has to run before the printing helpers, since binaryText cuts the type label that
// those options keep in the output. The octet path through colonHex and the prefix and GUID checks
// do not depend on them. A second thread calling pinPrintOptions during the first call waits until
// the options are set.
void pinPrintOptions() {
  static std::once_flag once;
  std::call_once(once, [] {
    // No host configuration and no MIB files: the records and the walks rely
    // on the printed forms below and on numeric object identifiers.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    // Without persistent load and save, the library neither takes state from an earlier run nor
    // leaves any on the host.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    // Quick printing would drop the "INTEGER: " style label, so both of its forms are off.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICK_PRINT, 0);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICKE_PRINT, 0);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PRINT_NUMERIC_ENUM, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PRINT_NUMERIC_OIDS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_NUMERIC_TIMETICKS, 0);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PRINT_BARE_VALUE, 0);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PRINT_HEX_TEXT, 0);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ESCAPE_QUOTES, 0);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PRINT_UNITS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_EXTENDED_INDEX, 0);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_OID_OUTPUT_FORMAT,
                       NETSNMP_OID_OUTPUT_NUMERIC);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_STRING_OUTPUT_FORMAT, 0);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_HEX_OUTPUT_LENGTH, 16);
  });
}

std::string printValue(const netsnmp_variable_list& var, size_t max) {
  // A max of 0 still gets one byte, so the buffer has room for the terminator.
  std::vector<char> buf(max > 0 ? max : 1, '\0');
  int len = snprint_value(buf.data(), buf.size(), var.name, var.name_length, &var);
  // snprint_value returns -1 when the text does not fit, so a value too long for the buffer comes
  // back empty, not cut short.
  if (len < 1) return std::string();
  return std::string(buf.data());
}

std::string printName(const netsnmp_variable_list& var) {
  char buf[1024];
  int len = snprint_objid(buf, sizeof(buf), var.name, var.name_length);
  if (len < 1) return std::string();
  return std::string(buf);
}

bool hasPrefix(const netsnmp_variable_list& var, const oid* prefix, size_t n) {
  // The length test comes first so that the loop cannot read past a short name. A name equal to
  // the prefix also matches.
  if (var.name == nullptr || var.name_length < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (var.name[i] != prefix[i]) return false;
  }
  return true;
}

bool isException(const netsnmp_variable_list& var) {
  return var.type == SNMP_NOSUCHOBJECT || var.type == SNMP_NOSUCHINSTANCE ||
         var.type == SNMP_ENDOFMIBVIEW;
}

std::string colonHex(const unsigned char* bytes, size_t len) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  if (len == 0 || bytes == nullptr) return out;
  // Three characters per octet is one more than needed, as the first has no colon.
  out.reserve(len * 3);
  for (size_t i = 0; i < len; ++i) {
    if (i > 0) out.push_back(':');
    // The high half comes first: 0xFE gives 'F' then 'E'.
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0F]);
  }
  return out;
}

std::string binaryText(const netsnmp_variable_list& var) {
  if (var.type == ASN_OCTET_STR) {
    return colonHex(var.val.string, var.val_len);
  }
  // Not an octet string: keep what the library prints, less its type label,
  // so an exception or an integer LID still reads as something a person can
  // follow in a trace.
  std::string text = printValue(var);
  // "INTEGER: 5" becomes "5". Only the first label goes, and text without one is kept whole.
  size_t pos = text.find(": ");
  if (pos != std::string::npos) text.erase(0, pos + 2);
  return text;
}

bool parseGuidText(const std::string& text, std::vector<oid>& out) {
  out.clear();
  size_t start = 0;
  // The <= lets a trailing colon produce one last empty piece, which is then refused; empty text
  // fails the same way.
  while (start <= text.size()) {
    size_t end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    if (piece.empty() || piece.size() > 2) return false;
    unsigned value = 0;
    for (char c : piece) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      // Each digit shifts the value by one hex place: "fe" gives 15, then 15 * 16 + 14 = 254.
      value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                     ? c - '0'
                                                     : (std::tolower(c) - 'a' + 10));
    }
    out.push_back(value);
    // A ninth piece ends the parse at once. After a false return, out may hold the pieces read so
    // far, so callers must not use it.
    if (out.size() > 8) return false;
    start = end + 1;
    if (end == text.size()) break;
  }
  return out.size() == 8;
}

}  // namespace snmp
}  // namespace quorl
