// TsTrap: recognition and decoding of switch traps. See TsTrap.h.
#include "TsTrap.h"

#include <pthread.h>

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "ByteCodec.h"
#include "Clock.h"
#include "OutsideText.h"
#include "Quorlsmd.h"
#include "QuorlsmdTrace.h"
#include "Session.h"
#include "TsPowerSupply.h"

// Decodes one SNMP trap into a payload of keywords, texts and binary integers. parseTrap() reads
// the identifier from the second variable, picks a branch by it, and the branch decodes the rest
// of the list into the payload. Sensor and fan traps also ask the sending switch for values
// through askSender(). trap_name, event_category and the other result fields are set along the way
// and stay readable afterwards; the constructors reset them, parseTrap() does not. This pointer is
// shared by all instances: while it is null, tracing is silent and no Session is opened.
NmTrace* quorlsmd_nm_tr_ptr = nullptr;

// Trap identifiers come in two spellings, fully numeric and with "iso" for the first arc.
// parseTrap() accepts either and stores the numeric one in trap_oid, so code after the match
// compares with the numeric constant alone.
const std::string TsTrap::COLD_START_OID_STR = "1.3.6.1.6.3.1.1.5.1";
const std::string TsTrap::COLD_START_OID_STR_OPT2 = "iso.3.6.1.6.3.1.1.5.1";
const std::string TsTrap::WARM_START_OID_STR = "1.3.6.1.6.3.1.1.5.2";
const std::string TsTrap::WARM_START_OID_STR_OPT2 = "iso.3.6.1.6.3.1.1.5.2";
const std::string TsTrap::COMPLETE_LINK_DOWN_OID_STR = "1.3.6.1.6.3.1.1.5.3";
// Link traps have a third spelling, the MIB name, which is why parseTrap() compares them one by
// one instead of using its two-spelling helper.
const std::string TsTrap::LINK_DOWN_OID_STR = "IF-MIB::linkDown";
const std::string TsTrap::LINK_DOWN_OID_STR_OPT2 = "iso.3.6.1.6.3.1.1.5.3";
const std::string TsTrap::COMPLETE_LINK_UP_OID_STR = "1.3.6.1.6.3.1.1.5.4";
const std::string TsTrap::LINK_UP_OID_STR = "IF-MIB::linkUp";
const std::string TsTrap::LINK_UP_OID_STR_OPT2 = "iso.3.6.1.6.3.1.1.5.4";
const std::string TsTrap::AUTHENTICATION_FAILURE_OID_STR = "1.3.6.1.6.3.1.1.5.5";
const std::string TsTrap::AUTHENTICATION_FAILURE_OID_STR_OPT2 = "iso.3.6.1.6.3.1.1.5.5";
const std::string TsTrap::TS_CARD_DOWN_OID_STR = "1.3.6.1.4.1.6203.1.41.1";
const std::string TsTrap::TS_CARD_DOWN_OID_STR_OPT2 = "iso.3.6.1.4.1.6203.1.41.1";
const std::string TsTrap::TS_CARD_UP_OID_STR = "1.3.6.1.4.1.6203.1.41.2";
const std::string TsTrap::TS_CARD_UP_OID_STR_OPT2 = "iso.3.6.1.4.1.6203.1.41.2";
const std::string TsTrap::TS_POWER_SUPPLY_DOWN_OID_STR = "1.3.6.1.4.1.6203.1.41.3";
const std::string TsTrap::TS_POWER_SUPPLY_DOWN_OID_STR_OPT2 = "iso.3.6.1.4.1.6203.1.41.3";
const std::string TsTrap::TS_FAN_DOWN_OID_STR = "1.3.6.1.4.1.6203.1.41.4";
const std::string TsTrap::TS_FAN_DOWN_OID_STR_OPT2 = "iso.3.6.1.4.1.6203.1.41.4";
const std::string TsTrap::TS_CARD_INSERT_OID_STR = "1.3.6.1.4.1.6203.1.41.6";
const std::string TsTrap::TS_CARD_INSERT_OID_STR_OPT2 = "iso.3.6.1.4.1.6203.1.41.6";
const std::string TsTrap::TS_CARD_REMOVE_OID_STR = "1.3.6.1.4.1.6203.1.41.7";
const std::string TsTrap::TS_CARD_REMOVE_OID_STR_OPT2 = "iso.3.6.1.4.1.6203.1.41.7";
const std::string TsTrap::TS_EVENT_OID_STR = "1.3.6.1.4.1.6203.1.41.8";
const std::string TsTrap::TS_EVENT_OID_STR_OPT2 = "iso.3.6.1.4.1.6203.1.41.8";
const std::string TsTrap::TS_SENSOR_OID_STR = "1.3.6.1.4.1.6203.1.41.9";
const std::string TsTrap::TS_SENSOR_OID_STR_OPT2 = "iso.3.6.1.4.1.6203.1.41.9";
const std::string TsTrap::TS_POWER_SUPPLY_UP_OID_STR = "1.3.6.1.4.1.6203.1.41.10";
const std::string TsTrap::TS_POWER_SUPPLY_UP_OID_STR_OPT2 = "iso.3.6.1.4.1.6203.1.41.10";
const std::string TsTrap::TS_FAN_UP_OID_STR = "1.3.6.1.4.1.6203.1.41.11";
const std::string TsTrap::TS_FAN_UP_OID_STR_OPT2 = "iso.3.6.1.4.1.6203.1.41.11";
// These four are fragments, not whole identifiers: tsEventTrap() searches for them inside printed
// variable names, so neither the leading arcs nor the index matter.
const std::string TsTrap::TS_EVENTS_CATEGORY_OID_STR = "6203.1.42.2";
const std::string TsTrap::TS_EVENTS_TYPE_OID_STR = "6203.1.42.3";
const std::string TsTrap::TS_EVENTS_INFO_OID_STR = "6203.1.42.4";
const std::string TsTrap::TS_EVENTS_SUB_TYPE_OID_STR = "6203.1.42.5";

namespace {

// The printers' buffers hold 255 characters; a longer text is "" and so
// matches nothing.
constexpr size_t kPrintBuf = 256;

std::string printValue(const netsnmp_variable_list* var) {
  if (var == nullptr) return std::string();
  return quorl::snmp::printValue(*var, kPrintBuf);
}

std::string printName(const netsnmp_variable_list* var) {
  if (var == nullptr || var->name == nullptr) return std::string();
  char buf[kPrintBuf];
  // snprint_objid returns -1 when the name does not fit the buffer; the partial text is then
  // dropped, since half an identifier could match the wrong column.
  int len = snprint_objid(buf, sizeof(buf), var->name, var->name_length);
  if (len < 1) return std::string();
  return std::string(buf);
}

// The text after the printer's type prefix ("INTEGER: 3" gives "3").
std::string afterType(const std::string& text) {
  size_t pos = text.find(": ");
  return pos == std::string::npos ? text : text.substr(pos + 2);
}

// atoi's reading (blanks, sign, digits; 0 when none), held to 32 bits.
int32_t readDecimal(const std::string& text) {
  // "12 down" gives 12 and "abc" gives 0. A number such as 9999999999 is held at 2147483647;
  // strtoll itself stops at the ends of long long, so longer digit strings are held as well.
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void putInt32(std::string& out, int32_t v) {
  quorl::ByteWriter(&out).i32(v);
}

void putInt16(std::string& out, int16_t v) {
  quorl::ByteWriter(&out).i16(v);
}

// "KEYWORD " int32(v) " "
void intPiece(std::string& out, const char* keyword, int32_t v) {
  // The number goes in as bytes, not as digits, and those bytes may be zero or equal a blank. A
  // reader must therefore step over them by length and cannot split the payload at blanks.
  out += keyword;
  putInt32(out, v);
  out += ' ';
}

// Outside text in a keyword payload: control characters would end a field
// the reader relies on, so they become blanks.
std::string safeText(std::string text) {
  return quorl::blankControls(text);
}

// Free text is one quoted value; an inner double quote becomes a single one.
std::string quotedText(const std::string& text) {
  return "\"" + quorl::quotableText(text) + "\"";
}

// The value is written as given, and a blank marks its end. Callers pass outside text through
// safeText() or quotedText() first.
void textPiece(std::string& out, const char* keyword, const std::string& value) {
  out += keyword;
  out += value;
  out += ' ';
}

// std::string::substr throws when pos is beyond the end. Here a text that is too short gives an
// empty piece, which simply fails the comparisons made with it.
std::string substrSafe(const std::string& s, size_t pos, size_t n) {
  return pos >= s.size() ? std::string() : s.substr(pos, n);
}

// The trap identifier as "OID: 1.3.6...". The daemon prints object
// identifiers numerically with a leading dot, and the identifier constants
// are written without it, so an identifier value is formatted from its
// sub-identifiers; any other value keeps the printer's text.
std::string trapIdText(const netsnmp_variable_list* var) {
  if (var == nullptr) return std::string();
  if (var->type == ASN_OBJECT_ID && var->val.objid != nullptr) {
    // val_len counts bytes, so it is divided by the size of one sub-identifier.
    size_t n = var->val_len / sizeof(oid);
    std::string text = "OID: ";
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) text += '.';
      text += std::to_string(var->val.objid[i]);
    }
    // The same limit as the printers' buffer: an identifier too long for it becomes empty and ends
    // as an unknown trap.
    return text.size() < kPrintBuf ? text : std::string();
  }
  return printValue(var);
}

// One column of a variable decoder.
struct Column {
  enum Kind { INT, STATUS, TEXT, UINT };
  const char* text;  // dotted arcs of the column, without the index
  Kind kind;
  // decodeColumns() casts this pointer by `kind`: INT needs an int, UINT a uint32_t, STATUS an
  // eEnvStatus and TEXT a std::string. The compiler cannot check the pairing, so a wrong kind
  // would write through a pointer of the wrong type.
  void* out;
  const char* found;  // trace when found, or null
};

}  // namespace

// Decoding searches printed text such as "INTEGER: 3" and numeric names, so the print options are
// set before a trap can be parsed.
TsTrap::TsTrap() {
  quorl::snmp::pinPrintOptions();
  clean();
}

// A getter passed in here answers the queries to the switch in place of a Session; askSender()
// tries it first. An empty function leaves the Session path in use.
TsTrap::TsTrap(SenderGet get) : sender_get(std::move(get)) {
  quorl::snmp::pinPrintOptions();
  clean();
}

// "NA_DST" stays in dev_sensor_temp unless a sensor trap could be compared with both of its
// thresholds. event_category NONE likewise remains when a branch finds too little to set it.
void TsTrap::clean() {
  trap_oid.clear();
  event_type = 0;
  event_subtype = 0;
  dev_sensor_temp = "NA_DST";
  trap_name = TRAP_NAME_UNKNOWN;
  event_category = NONE;
  event_info.clear();
}

// The pointer is copied to a local first, so the null test and the call use the same value. The
// format arguments must match fmt, as they are passed on as a va_list.
void TsTrap::trace(const NmTrace::Site& site, int line, const char* fmt, ...) const {
  NmTrace* tr = quorlsmd_nm_tr_ptr;
  if (tr == nullptr) return;
  va_list args;
  va_start(args, fmt);
  tr->vtrace(site, appl_name, line, VERSION, fmt, args);
  va_end(args);
}

// The text line is written even when there are no bytes; the byte dump follows only for a
// non-empty payload.
void TsTrap::dump(const NmTrace::Site& site, int line, const char* label, const std::string& bytes,
                  const std::string& text) const {
  NmTrace* tr = quorlsmd_nm_tr_ptr;
  if (tr == nullptr) return;
  // The text is ready: written as it stands, not formatted again.
  tr->traceText(site, appl_name, line, VERSION, text);
  if (bytes.empty()) return;
  tr->dumpBytes(site, appl_name, line, VERSION, label, bytes.data(),
                static_cast<int>(bytes.size()));
}

// Reads several variables from the switch in one session. A Session's texts come back one per name
// and in the order asked, so callers pick them by position. `opened` tells whether the session
// could be opened. Without a getter and a trace writer the texts are all empty and `opened` is
// false.
std::vector<std::string> TsTrap::askSender(const std::string& ip,
                                           const std::vector<std::vector<oid>>& names,
                                           bool& opened) {
  if (sender_get) return sender_get(ip, names, opened);
  std::vector<std::string> texts(names.size());
  opened = false;
  // Sessions need the daemon's trace writer; without one there is no query.
  if (quorlsmd_nm_tr_ptr == nullptr) return texts;
  Session session(*quorlsmd_nm_tr_ptr, appl_name);
  session.setDevIp(ip);
  // The queries a trap triggers read only: they go with the read community.
  opened = session.openSession(session.readCommunity()) == 0;
  for (size_t i = 0; i < names.size(); ++i) {
    int rc = 0;
    texts[i] = session.exploreVariable(rc, names[i].data(), static_cast<unsigned>(names[i].size()));
  }
  session.closeSession();
  return texts;
}

// "INTEGER: 4" gives 4, while text without the label, such as an empty reply or another type,
// gives -1. Callers use -1 as "no value". The 9 is the length of the label with its blank. An
// enumeration printed by name would read as 0, so the printed value has to be numeric.
int TsTrap::getSnmpInteger(const std::string& value) {
  size_t pos = value.find("INTEGER: ");
  if (pos == std::string::npos) return -1;
  return readDecimal(value.substr(pos + 9));
}

// Returns what follows the 8 characters of the label, including any double quotes the printer put
// around the text. Text without the label gives an empty string.
std::string TsTrap::getSnmpString(const std::string& value) {
  size_t pos = value.find("STRING: ");
  if (pos == std::string::npos) return std::string();
  return value.substr(pos + 8);
}

std::string TsTrap::toUppercase(const std::string& value) {
  std::string out = value;
  // toupper is undefined for negative values, and a plain char above 127 can be negative, hence
  // the cast to unsigned char.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  SMD_TRAP_TRACE("lowercase=%s, uppercase=%s", value.c_str(), out.c_str());
  return out;
}

namespace {

// The number that the leading decimal digits of `text` form.
int leadingNumber(const std::string& text) {
  return readDecimal(text);
}

}  // namespace

// Reads the first number in the text, up to the next blank: "card 5 down" gives 5. Text without a
// digit gives 0, not the -1 that the caller starts with.
void TsTrap::parseCardAdminDown(const std::string& info, int& card_number) {
  size_t d = info.find_first_of("0123456789");
  if (d == std::string::npos) {
    card_number = 0;
    return;
  }
  size_t sp = info.find(' ', d);
  card_number = leadingNumber(info.substr(d, sp == std::string::npos ? std::string::npos : sp - d));
}

// Reads "card/port" from the first digit on: "port 3/12 down" gives card 3 and port 12. The slash
// is looked for after that digit, so an earlier one in the text does no harm. Without a slash the
// port is 0, and without any digit both are 0.
void TsTrap::parsePortAdminDown(const std::string& info, int& card_number, int& port_number) {
  size_t d = info.find_first_of("0123456789");
  if (d == std::string::npos) {
    card_number = 0;
    port_number = 0;
    return;
  }
  size_t slash = info.find('/', d);
  card_number =
      leadingNumber(info.substr(d, slash == std::string::npos ? std::string::npos : slash - d));
  if (slash == std::string::npos) {
    port_number = 0;
    return;
  }
  size_t sp = info.find(' ', slash + 1);
  std::string port_text =
      info.substr(slash + 1, sp == std::string::npos ? std::string::npos : sp - slash - 1);
  // The digit test keeps readDecimal() from accepting a sign or leading blanks: "3/-4" gives port
  // 0, not -4.
  port_number = (!port_text.empty() && std::isdigit(static_cast<unsigned char>(port_text[0])))
                    ? leadingNumber(port_text)
                    : 0;
}

namespace {

// Runs one variable decoder's columns over the list from `vars` on.
template <typename Tracer>
void decodeColumns(netsnmp_variable_list* vars, const Column* cols, size_t n_cols,
                   const char* per_var, Tracer&& tr) {
  // Outputs are written only when their column turns up, so the caller's starting values mark what
  // was missing. If a column occurs twice, the later variable wins.
  for (netsnmp_variable_list* v = vars; v != nullptr; v = v->next_variable) {
    std::string value = printValue(v);
    std::string name = printName(v);
    // A null second argument asks the tracer for the name and value line; a text there is printed
    // by itself.
    tr(per_var, nullptr, name, value);
    for (size_t c = 0; c < n_cols; ++c) {
      // The column's arcs must be followed by the index: .1.10.3 is column
      // 10, not column 1.
      std::string col = std::string(cols[c].text) + ".";
      // A search rather than a comparison from the start, because the printed name has leading
      // arcs before the vendor number and an index after the column. An empty name, from a failed
      // print, matches nothing.
      if (name.find(col) == std::string::npos) continue;
      if (cols[c].found != nullptr) tr(per_var, cols[c].found, name, value);
      switch (cols[c].kind) {
        case Column::INT:
          *static_cast<int*>(cols[c].out) = TsTrap::getSnmpInteger(value);
          break;
        case Column::UINT:
          *static_cast<uint32_t*>(cols[c].out) =
              static_cast<uint32_t>(TsTrap::getSnmpInteger(value));
          break;
        case Column::STATUS:
          *static_cast<eEnvStatus*>(cols[c].out) = toEnvStatus(TsTrap::getSnmpInteger(value));
          break;
        case Column::TEXT:
          *static_cast<std::string*>(cols[c].out) = TsTrap::getSnmpString(value);
          break;
      }
      // One variable belongs to one column at most, so the search ends at the first match.
      break;
    }
  }
}

}  // namespace

// `kind` names the decoder in its per-variable trace line.
#define DECODE(vars, cols, kind)                                                                \
  decodeColumns(                                                                                \
      vars, cols, sizeof(cols) / sizeof(cols[0]), kind,                                         \
      [this](const char* k, const char* found, const std::string& nm, const std::string& val) { \
        if (found != nullptr) {                                                                 \
          SMD_TRAP_TRACE("%s", found);                                                          \
        } else {                                                                                \
          SMD_TRAP_TRACE("%s: variable name=%s value=%s", k, nm.c_str(), val.c_str());          \
        }                                                                                       \
      })

// Fills slot, admin status, operational status and operational type from card columns 1, 4, 5 and
// 3. The values stay raw integers; a found column whose value is no INTEGER sets its output to -1.
void TsTrap::parseTsCardVars(netsnmp_variable_list* vars, int& card_slot_id, int& card_admin_status,
                             int& card_oper_status, int& card_oper_type) {
  const Column cols[] = {
      {"6203.1.2.5.1.1.1", Column::INT, &card_slot_id, "found card-slot-id oid"},
      {"6203.1.2.5.1.1.4", Column::INT, &card_admin_status, "found card_admin_status oid"},
      {"6203.1.2.5.1.1.5", Column::INT, &card_oper_status, nullptr},
      {"6203.1.2.5.1.1.3", Column::INT, &card_oper_type, nullptr},
  };
  // DECODE counts the columns with sizeof, so cols must be a true array here and not a pointer.
  DECODE(vars, cols, "cardAdd/Remove trap");
  SMD_TRAP_TRACE("card_slot_id=%d card_admin_status=%d card_oper_status=%d card_oper_type=%d.",
                 card_slot_id, card_admin_status, card_oper_status, card_oper_type);
}

// The status column passes through toEnvStatus(): "INTEGER: 3" becomes ENV_STATUS_DOWN. The id
// stays as read, and the caller tests it to see whether the trap named a supply.
void TsTrap::parsePwrSupplyVars(netsnmp_variable_list* vars, int& power_supply_id,
                                eEnvStatus& power_supply_oper_status) {
  const Column cols[] = {
      {"6203.1.2.3.1.1.1", Column::INT, &power_supply_id, nullptr},
      {"6203.1.2.3.1.1.3", Column::STATUS, &power_supply_oper_status, nullptr},
  };
  DECODE(vars, cols, "powerSupply trap");
  SMD_TRAP_TRACE("power_supply_id=%d power_supply_oper_status=%d.", power_supply_id,
                 static_cast<int>(power_supply_oper_status));
}

// Like the power-supply decoder, but the fan table has its status in column 2, not 3.
void TsTrap::parseFanVars(netsnmp_variable_list* vars, int& fan_id, eEnvStatus& fan_oper_status) {
  const Column cols[] = {
      {"6203.1.2.2.1.1.1", Column::INT, &fan_id, nullptr},
      {"6203.1.2.2.1.1.2", Column::STATUS, &fan_oper_status, nullptr},
  };
  DECODE(vars, cols, "fan trap");
  SMD_TRAP_TRACE("fan_id=%d fan_oper_status=%d.", fan_id, static_cast<int>(fan_oper_status));
}

// Reads just slot and operational type; other columns in the trap are passed over.
void TsTrap::parseCardInsertVars(netsnmp_variable_list* vars, int& slot_id, int& oper_type) {
  const Column cols[] = {
      {"6203.1.2.5.1.1.1", Column::INT, &slot_id, nullptr},
      {"6203.1.2.5.1.1.3", Column::INT, &oper_type, nullptr},
  };
  DECODE(vars, cols, "CatdInsert trap");
  SMD_TRAP_TRACE("slot-id=%d oper_type=%d.", slot_id, oper_type);
}

// Slot, sensor and temperature are read as signed and stored unsigned. A temperature of -5 is held
// as 4294967291, and tsSensorTrap() casts it back to -5 before comparing.
void TsTrap::parseSensorVars(netsnmp_variable_list* vars, uint32_t& slot_id, uint32_t& sensor_id,
                             uint32_t& sensor_temp, int& sensor_oper_code) {
  const Column cols[] = {
      {"6203.1.2.4.1.1.1", Column::UINT, &slot_id, "tsSensor trap: found slot-id oid"},
      {"6203.1.2.4.1.1.2", Column::UINT, &sensor_id, nullptr},
      {"6203.1.2.4.1.1.4", Column::UINT, &sensor_temp, nullptr},
      {"6203.1.2.4.1.1.5", Column::INT, &sensor_oper_code, nullptr},
  };
  DECODE(vars, cols, "tsSensor trap");
  SMD_TRAP_TRACE("slot-id=%d, sensor-id=%d, sensor_temp=%d, sensor_oper_code=%d.",
                 static_cast<int>(slot_id), static_cast<int>(sensor_id),
                 static_cast<int>(sensor_temp), sensor_oper_code);
}

// power_slot and fan_slot come from the id columns of the supply and fan tables, not the card
// table. The two text outputs for names and the GUID text keep the printer's quotes.
void TsTrap::parseCardVars(netsnmp_variable_list* vars, int& slot_id, int& admin_type,
                           int& oper_type, std::string& card_guid, std::string& product_name,
                           std::string& product_serial_num, int& fru_num, int& boot_status,
                           int& power_slot, int& fan_slot) {
  const Column cols[] = {
      {"6203.1.2.5.1.1.1", Column::INT, &slot_id, nullptr},
      {"6203.1.2.5.1.1.2", Column::INT, &admin_type, nullptr},
      {"6203.1.2.5.1.1.3", Column::INT, &oper_type, nullptr},
      {"6203.1.2.5.1.1.9", Column::TEXT, &card_guid, nullptr},
      {"6203.1.2.5.1.1.10", Column::TEXT, &product_name, nullptr},
      {"6203.1.2.5.1.1.11", Column::TEXT, &product_serial_num, nullptr},
      {"6203.1.2.5.1.1.14", Column::INT, &fru_num, nullptr},
      {"6203.1.2.5.1.1.16", Column::INT, &boot_status, nullptr},
      {"6203.1.2.3.1.1.1", Column::INT, &power_slot, nullptr},
      {"6203.1.2.2.1.1.1", Column::INT, &fan_slot, nullptr},
  };
  DECODE(vars, cols, "cardRemove trap");
  SMD_TRAP_TRACE(
      "slot_id=%d admin_type=%d oper_type=%d card_guid=%s product_name=%s "
      "product_serial_num=%s fru_num=%d boot_status=%d.",
      slot_id, admin_type, oper_type, card_guid.c_str(), product_name.c_str(),
      product_serial_num.c_str(), fru_num, boot_status);
}

// Takes the three-character model out of a quoted product name. "7391-270" gives 270: the model
// starts after the four digits and one separator. In names containing VR it starts one character
// after the quote, so "X120VR" gives 120. Without a quote, as in an empty reply, `model` is left
// as it was.
void TsTrap::modelFromProductName(const std::string& text, std::string& model) {
  size_t q = text.find('"');
  if (q == std::string::npos) return;
  if (substrSafe(text, q + 1, 4) == "7391") {
    model = substrSafe(text, q + 6, 3);
  } else if (text.find("VR") != std::string::npos) {
    model = substrSafe(text, q + 2, 3);
  } else if (substrSafe(text, q + 1, 7) == "QSX7000") {
    model = "700";
  } else if (substrSafe(text, q + 1, 7) == "QSX7008") {
    model = "708";
  } else {
    // Marks a name that was read but not recognised; parseTrap() has no fan location for it.
    model = "###";
  }
}

// Asks the switch for its product name; the final 0 is the instance number of an SNMP scalar. A
// failed query is only traced: an empty text leaves the caller's model unchanged, and a fan trap
// then goes out without a location.
void TsTrap::querySwModel(const std::string& trap_generator_ip, std::string& model) {
  static const std::vector<oid> backplane_productname_oid = {1,    3, 6, 1,  4, 1,
                                                             6203, 1, 2, 13, 1, 0};
  bool opened = false;
  std::vector<std::string> texts =
      askSender(trap_generator_ip, {backplane_productname_oid}, opened);
  if (!opened) SMD_TRAP_TRACE("Error opening session to query switch model");
  std::string product_name = texts.empty() ? std::string() : texts[0];
  SMD_TRAP_TRACE("product_name=%s", product_name.c_str());
  modelFromProductName(product_name, model);
  SMD_TRAP_TRACE("sw model=%s", model.c_str());
}

// Writes the sensor's ids and temperature, then asks the switch for the two thresholds and grades
// the temperature against them. The grade goes into event_subtype and dev_sensor_temp, while the
// payload's ENVSTATUS comes from the operation code in the trap itself.
void TsTrap::tsSensorTrap(netsnmp_variable_list* vars, const std::string& ip, std::string& esp) {
  trap_name = TRAP_SENSOR;
  intPiece(esp, "TRAPNAME ", trap_name);
  uint32_t slot_id = 0;
  uint32_t sensor_id = 0;
  uint32_t sensor_temp = 0;
  int sensor_oper_code = 0;
  parseSensorVars(vars, slot_id, sensor_id, sensor_temp, sensor_oper_code);
  // Zero means that the column was not in the trap. The payload then holds just the trap name,
  // event_category is not set and the switch is not queried, as there is no index to ask for.
  if (slot_id == 0 || sensor_id == 0) return;
  SMD_TRAP_TRACE("tsSensorTrap: slot_id=%d, sensor_id=%d", static_cast<int>(slot_id),
                 static_cast<int>(sensor_id));
  intPiece(esp, "SENSORSLOTID ", static_cast<int32_t>(slot_id));
  intPiece(esp, "SENSORID ", static_cast<int32_t>(sensor_id));
  intPiece(esp, "SENSORTEMPERATURE ", static_cast<int32_t>(sensor_temp));
  event_category = SYSTEM;

  // The alarm and shutdown threshold columns of the vendor's sensor table.
  std::vector<oid> targetSensorAlarmTemp = {1, 3, 6, 1, 4, 1,       6203,     1,
                                            2, 4, 1, 1, 6, slot_id, sensor_id};
  // The table is indexed by slot and then sensor: for slot 2 and sensor 3 the name ends in
  // 1.1.7.2.3. Swapping the two would ask for another sensor.
  std::vector<oid> targetSensorShutdownTemp = {1, 3, 6, 1, 4, 1,       6203,     1,
                                               2, 4, 1, 1, 7, slot_id, sensor_id};
  bool opened = false;
  std::vector<std::string> texts =
      askSender(ip, {targetSensorAlarmTemp, targetSensorShutdownTemp}, opened);
  if (!opened) SMD_TRAP_TRACE("Error opening session to query sensor temp threshold");
  std::string alarm_temp_str = texts.size() > 0 ? texts[0] : std::string();
  std::string shutdown_temp_str = texts.size() > 1 ? texts[1] : std::string();
  SMD_TRAP_TRACE("tsSensorTrap: trap_name=%d --> reply=%s", trap_name, shutdown_temp_str.c_str());
  SMD_TRAP_TRACE("alarm_temp_str=%s, shutdown_temp_str=%s", alarm_temp_str.c_str(),
                 shutdown_temp_str.c_str());
  int shutdown_temp = getSnmpInteger(shutdown_temp_str);
  int alarm_temp = getSnmpInteger(alarm_temp_str);
  // Back to signed: as an unsigned number a temperature below zero would exceed every threshold.
  int temp = static_cast<int32_t>(sensor_temp);
  SMD_TRAP_TRACE("ALARM temp=%d, SHUTDOWN temp=%d, sensor temp=%d, slot_id=%d, sensor_id=%d",
                 alarm_temp, shutdown_temp, temp, static_cast<int>(slot_id),
                 static_cast<int>(sensor_id));
  // getSnmpInteger() gives -1 for a missing reply, so both thresholds must be positive before they
  // are used. Otherwise event_subtype and dev_sensor_temp keep their former values.
  if (alarm_temp > 0 && shutdown_temp > 0) {
    // The higher threshold is tested first, or "critical" could not be reached. With alarm 60 and
    // shutdown 70, a reading of 72 is critical, 65 is a warning and 50 is normal; a reading equal
    // to a threshold already counts.
    if (temp >= shutdown_temp) {
      event_subtype = 3;
      dev_sensor_temp = "critical";
    } else if (temp >= alarm_temp) {
      event_subtype = 1;
      dev_sensor_temp = "warning";
    } else {
      event_subtype = 2;
      dev_sensor_temp = "normal";
    }
  } else {
    SMD_TRAP_TRACE(
        "TS_SENSOR_TRAP: error retrieving the shutdown temp or the alarm temp - either no "
        "response from switch or there is no sensor at this slot");
  }
  eEnvStatus sensor_status;
  // The same code table as in TsSensor::getOperStatus(); the two have to change together, or a
  // trap and a walk would report one sensor differently.
  switch (sensor_oper_code) {
    case 1:
      sensor_status = ENV_STATUS_NORMAL;
      break;
    case 2:
      sensor_status = ENV_STATUS_WARNING_TEMP;
      break;
    case 3:
      sensor_status = ENV_STATUS_CUR_ALERT;
      break;
    case 4:
      sensor_status = ENV_STATUS_VOLT_ALERT;
      break;
    case 5:
      sensor_status = ENV_STATUS_CRITICAL_TEMP;
      break;
    default:
      sensor_status = ENV_STATUS_UNKNOWN;
      break;
  }
  intPiece(esp, "ENVSTATUS ", sensor_status);
  SMD_TRAP_TRACE(
      "ALARM temp=%d, SHUTDOWN temp=%d, sensor temp=%d, slot_id=%d, sensor_id=%d, "
      "sensor_status=%d",
      alarm_temp, shutdown_temp, temp, static_cast<int>(slot_id), static_cast<int>(sensor_id),
      static_cast<int>(sensor_status));
}

// Decodes the vendor's event trap in three steps: collect category, type, subtype and the info
// text from the variables, act on a few event types, then turn the name=value tokens of the info
// text into payload items. Items are added as they are found, so the order of the steps is the
// order in the payload.
void TsTrap::tsEventTrap(netsnmp_variable_list* first, const std::string& ip, std::string& esp) {
  SMD_TRAP_TRACE("************ tsEventTrap *************");
  std::vector<std::string> tokens;
  netsnmp_variable_list* v = first;
  // The first two variables are the uptime and the trap identifier that open an SNMPv2 trap; the
  // event's own data starts at the third. A shorter list leaves nothing to read.
  for (int skip = 0; skip < 2 && v != nullptr; ++skip) v = v->next_variable;
  for (; v != nullptr; v = v->next_variable) {
    std::string value = afterType(printValue(v));
    SMD_TRAP_TRACE("tsEventTrap: value=%s", value.c_str());
    std::string name = printName(v);
    SMD_TRAP_TRACE("tsEventTrap: name=%s", name.c_str());
    if (name.find(TS_EVENTS_CATEGORY_OID_STR) != std::string::npos) {
      int32_t n = readDecimal(value);
      // The range check comes before the cast. A value outside 1 to 7 keeps the category set
      // before.
      if (n >= 1 && n <= 7) event_category = static_cast<eNotificationType>(n);
    } else if (name.find(TS_EVENTS_TYPE_OID_STR) != std::string::npos) {
      event_type = readDecimal(value);
      // No range check: a large type names no known trap, and every reader
      // of the name bounds its own look-up.
      trap_name =
          static_cast<eTrapName>(static_cast<int32_t>(static_cast<uint32_t>(event_type) + 16u));
      SMD_TRAP_TRACE("tsEventTrap: event_type=%d trap_name=%d", event_type, trap_name);
      intPiece(esp, "TRAPNAME ", trap_name);
    } else if (name.find(TS_EVENTS_SUB_TYPE_OID_STR) != std::string::npos) {
      event_subtype = readDecimal(value);
      SMD_TRAP_TRACE("tsEventTrap: event_subtype=%d", event_subtype);
    } else if (name.find(TS_EVENTS_INFO_OID_STR) != std::string::npos) {
      // The printer's quotes around the string go; a value too short to
      // carry them holds no text.
      event_info = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string();
      SMD_TRAP_TRACE("tsEventTrap: event_info=%s", event_info.c_str());
      // Splits the text at commas and drops empty pieces: "a=1,,b=2" gives two tokens. The last
      // token ends at the end of the text, and start then lies past the size, which stops the
      // loop.
      size_t start = 0;
      while (start <= event_info.size()) {
        size_t comma = event_info.find(',', start);
        if (comma == std::string::npos) comma = event_info.size();
        if (comma > start) {
          std::string token = event_info.substr(start, comma - start);
          // Tokens beyond MAX_TOKENS are traced and dropped, while the split runs on to the end of
          // the text.
          if (tokens.size() < static_cast<size_t>(MAX_TOKENS)) {
            tokens.push_back(token);
            SMD_TRAP_TRACE("tsEventTrap: event_info tokens=%s", token.c_str());
          } else {
            SMD_TRAP_TRACE("tsEventTrap: more than %d tokens, token dropped=%s", MAX_TOKENS,
                           token.c_str());
          }
        }
        start = comma + 1;
      }
    }
  }

  if (event_type == 2) {
    // sw_ip_map is used only under its mutex. If the lock fails the time is not recorded, but the
    // event is still decoded and reported.
    if (pthread_mutex_lock(&sw_ip_map_mutex) != 0) {
      SMD_TRAP_TRACE("failed to lock sw_ip_map.");
    } else {
      // The daemon's clock for the subnet manager's settle time.
      long now = static_cast<long>(quorl::clock().monotonicMillis() / 1000);
      // The switch is found by the address held in the entry, not by the map's key. An address
      // that is not in the map changes nothing.
      for (auto& entry : sw_ip_map) {
        if (entry.second.getIpAddress() == ip) {
          entry.second.setSmUpTime(now);
          break;
        }
      }
      if (pthread_mutex_unlock(&sw_ip_map_mutex) != 0)
        SMD_TRAP_TRACE("failed to unlock sw_ip_map.");
    }
  } else if (event_type == 17) {
    int card_number = -1;
    parseCardAdminDown(event_info, card_number);
    if (card_number != -1) intPiece(esp, "CARDNUM ", card_number);
    SMD_TRAP_TRACE("tsEventTrap: cardAdminDown - card_number=%d", card_number);
  } else if (event_type == 18) {
    int card_number = -1;
    int port_number = -1;
    parsePortAdminDown(event_info, card_number, port_number);
    // For "3/12" the payload gets CARDNUM 3 and LOCCODE -T12.
    if (card_number != -1 && port_number != -1) {
      intPiece(esp, "CARDNUM ", card_number);
      textPiece(esp, "LOCCODE ", "-T" + std::to_string(port_number));
    }
    SMD_TRAP_TRACE("tsEventTrap: portAdminDown - card_number=%d, port_number=%d", card_number,
                   port_number);
  }

  std::string subnet_prefix, node_guid, mgid, port_gid, pkey, ptype, fru_type, description, cause,
      chassis_guid, threshold_state, threshold_type, threshold_value, current_value;
  int ext_port_num = -1, port_num = -1, slot_id = -1, switch_id = -1, slot_num = -1;
  struct Key {
    const char* key;
    std::string* text;
    int* number;
  };
  // Each row fills either a text or a number. Names are matched by substring and the first hit
  // wins, so "ext-port-num" has to stand before "port-num", which it contains; the other way round
  // an external port number would land in port_num.
  const Key keys[] = {
      {"subnet-prefix", &subnet_prefix, nullptr},
      {"node-guid", &node_guid, nullptr},
      {"ext-port-num", nullptr, &ext_port_num},
      {"port-num", nullptr, &port_num},
      {"mgid", &mgid, nullptr},
      {"port-gid", &port_gid, nullptr},
      {"pkey", &pkey, nullptr},
      {"ptype", &ptype, nullptr},
      {"slot-id", nullptr, &slot_id},
      {"switch-id", nullptr, &switch_id},
      {"fru-type", &fru_type, nullptr},
      {"descr", &description, nullptr},
      {"cause", &cause, nullptr},
      {"chassis-guid", &chassis_guid, nullptr},
      {"slot-num", nullptr, &slot_num},
      {"threshold-state", &threshold_state, nullptr},
      {"threshold-type", &threshold_type, nullptr},
      {"threshold-value", &threshold_value, nullptr},
      {"current-value", &current_value, nullptr},
  };
  for (size_t j = 0; j < tokens.size(); ++j) {
    // Split at the first equals sign, so a value may contain further ones: "descr=a=b" gives the
    // value "a=b". A token without the sign is passed over.
    size_t eq = tokens[j].find('=');
    if (eq == std::string::npos) continue;
    std::string name = tokens[j].substr(0, eq);
    std::string value = tokens[j].substr(eq + 1);
    SMD_TRAP_TRACE("tsEventTrap: names[j=%d]=%s, len=%d -> values[j=%d]=%s, len=%d",
                   static_cast<int>(j), name.c_str(), static_cast<int>(name.size()),
                   static_cast<int>(j), value.c_str(), static_cast<int>(value.size()));
    for (const Key& k : keys) {
      // Matching by substring also accepts a name with blanks around it, such as " slot-id" after
      // a comma and a blank.
      if (name.find(k.key) == std::string::npos) continue;
      if (k.text != nullptr) {
        *k.text = value;
        SMD_TRAP_TRACE("tsEventTrap: found %s=%s", k.key, value.c_str());
      } else {
        *k.number = readDecimal(value);
        SMD_TRAP_TRACE("tsEventTrap: found %s=%d", k.key, *k.number);
      }
      break;
    }
  }
  SMD_TRAP_TRACE(
      "tsEventTrap: ext-port-num=%d slot-num=%d threshold-state=%s threshold-type=%s "
      "threshold-value=%s current-value=%s",
      ext_port_num, slot_num, threshold_state.c_str(), threshold_type.c_str(),
      threshold_value.c_str(), current_value.c_str());

  // Skips an absent value, so its keyword does not appear at all. The variable itself is changed
  // to upper case as well, not just the payload.
  auto upperPiece = [&](const char* kw, std::string& text) {
    if (text.empty()) return;
    text = toUppercase(text);
    textPiece(esp, kw, safeText(text));
  };
  auto plainPiece = [&](const char* kw, const std::string& text) {
    if (!text.empty()) textPiece(esp, kw, safeText(text));
  };
  upperPiece("TRAPPREFIX ", subnet_prefix);
  upperPiece("NODEGUID ", node_guid);
  upperPiece("MULTICASTGID ", mgid);
  upperPiece("PORTGID ", port_gid);
  plainPiece("PARTITIONS ", pkey);
  plainPiece("PARTITIONTYPE ", ptype);
  plainPiece("FRUTYPE ", fru_type);
  // Free text is one quoted value, so a blank inside it cannot pass for the
  // end of the value.
  if (!description.empty()) textPiece(esp, "DESCRIPTION ", quotedText(description));
  if (!cause.empty()) textPiece(esp, "CAUSE ", quotedText(cause));
  upperPiece("CHASSISGUID ", chassis_guid);
  if (port_num != -1) intPiece(esp, "PORTNUM ", port_num);
  // -1 still means that the info text had no slot-id. For event type 25 with subtype 16 the FRU
  // type selects the letter: slot 2 gives -E2 for a power supply, -A2 for a fan and -C2 for a
  // card. Other events name a card. fru_type is compared exactly, so it must still have the
  // spelling the switch sent.
  if (slot_id != -1) {
    std::string location;
    if (event_type == 25 && event_subtype == 16) {
      if (fru_type == "power-supply") {
        location = "-E" + std::to_string(slot_id);
      } else if (fru_type == "fan") {
        location = "-A" + std::to_string(slot_id);
      } else if (fru_type == "card") {
        location = "-C" + std::to_string(slot_id);
      }
    } else {
      location = "-C" + std::to_string(slot_id);
    }
    // A FRU of another type names no location: the item is left out, so a
    // reader never takes the next keyword for its value.
    if (!location.empty()) textPiece(esp, "LOCCODE ", location);
  }
  if (switch_id != -1) intPiece(esp, "SWITCHID ", switch_id);
  SMD_TRAP_DUMP("TS_EVENTS", esp, "tsEventTrap: event_type=" + std::to_string(event_type));
  SMD_TRAP_TRACE("tsEventTrap: event_type=%d trap_name=%d event_subtype=%d event_info=%s",
                 event_type, trap_name, event_subtype, event_info.c_str());
}

// Returns the whole payload for one trap and sets the result fields. A null PDU or one with fewer
// than two variables is treated as an unknown trap, not as an error, so the caller gets a payload
// in every case. `ip` is the address that sensor and fan queries go to.
std::string TsTrap::parseTrap(netsnmp_pdu* pdu, const std::string& ip) {
  std::string esp;  // event_specific_payload
  netsnmp_variable_list* first = pdu != nullptr ? pdu->variables : nullptr;

  SMD_TRAP_TRACE("***** ORIGINAL data in PDU START ********");
  for (netsnmp_variable_list* v = first; v != nullptr; v = v->next_variable) {
    SMD_TRAP_TRACE("original data in pdu: variable name=%s value=%s", printName(v).c_str(),
                   printValue(v).c_str());
  }
  SMD_TRAP_TRACE("***** ORIGINAL data in PDU END ********");

  // The identifier is the second variable, after the uptime.
  netsnmp_variable_list* id_var = first != nullptr ? first->next_variable : nullptr;
  if (id_var != nullptr) {
    std::string text = trapIdText(id_var);
    size_t colon = text.find(':');
    // Skips the colon and the blank after it: "OID: 1.3.6.1.6.3.1.1.5.1" leaves the bare number.
    // Without a colon the whole text is kept.
    trap_oid = colon == std::string::npos ? text : substrSafe(text, colon + 2, std::string::npos);
  }
  SMD_TRAP_TRACE("trap_oid=%s, size of trap_oid=%d", trap_oid.c_str(),
                 static_cast<int>(trap_oid.size()));

  // A match has a side effect: trap_oid is rewritten to the numeric spelling. The card,
  // power-supply and fan branches rely on it when they tell "down" from "up" by one comparison.
  auto is = [this](const std::string& dotted, const std::string& iso) {
    if (trap_oid == dotted || trap_oid == iso) {
      trap_oid = dotted;
      return true;
    }
    return false;
  };
  // The variable decoders read from the trap-identifier variable on.
  netsnmp_variable_list* vars = id_var;
  // Stays null for event traps, which dump their payload in tsEventTrap() themselves; the other
  // branches that set it are dumped once, after the chain.
  const char* label = nullptr;
  bool sensor = false;

  if (id_var != nullptr && is(TS_EVENT_OID_STR, TS_EVENT_OID_STR_OPT2)) {
    SMD_TRAP_TRACE("got tsEvent trap.");
    // This gets the list from its very start, because tsEventTrap() skips the first two variables
    // itself. The other decoders are given the list from the identifier on.
    tsEventTrap(first, ip, esp);
  } else if (id_var != nullptr && is(TS_SENSOR_OID_STR, TS_SENSOR_OID_STR_OPT2)) {
    SMD_TRAP_TRACE("got tsSensor trap.");
    sensor = true;
    tsSensorTrap(vars, ip, esp);
  } else if (id_var != nullptr && is(COLD_START_OID_STR, COLD_START_OID_STR_OPT2)) {
    SMD_TRAP_TRACE("got coldStart trap.");
    trap_name = TRAP_COLD_START;
    event_category = SYSTEM;
    intPiece(esp, "TRAPNAME ", trap_name);
    label = "COLD_START";
  } else if (id_var != nullptr && is(WARM_START_OID_STR, WARM_START_OID_STR_OPT2)) {
    SMD_TRAP_TRACE("got warmStart trap.");
    trap_name = TRAP_WARM_START;
    event_category = SYSTEM;
    intPiece(esp, "TRAPNAME ", trap_name);
    label = "WARM_START";
  } else if (id_var != nullptr &&
             (trap_oid == LINK_DOWN_OID_STR || trap_oid == LINK_DOWN_OID_STR_OPT2 ||
              trap_oid == COMPLETE_LINK_DOWN_OID_STR || trap_oid == LINK_UP_OID_STR ||
              trap_oid == LINK_UP_OID_STR_OPT2 || trap_oid == COMPLETE_LINK_UP_OID_STR)) {
    // Worked out before trap_oid is overwritten with the numeric form; after that the three
    // spellings could no longer be compared.
    bool down = trap_oid == LINK_DOWN_OID_STR || trap_oid == LINK_DOWN_OID_STR_OPT2 ||
                trap_oid == COMPLETE_LINK_DOWN_OID_STR;
    if (down) {
      trap_oid = COMPLETE_LINK_DOWN_OID_STR;
      trap_name = TRAP_LINK_DOWN;
      SMD_TRAP_TRACE("LINK_DOWN trap name=%d.", trap_name);
    } else {
      trap_oid = COMPLETE_LINK_UP_OID_STR;
      trap_name = TRAP_LINK_UP;
      SMD_TRAP_TRACE("LINK_UP trap name=%d.", trap_name);
    }
    intPiece(esp, "TRAPNAME ", trap_name);
    // -1 marks a trap without an interface index: it is still reported, but without INDEX and
    // CARDNUM. If several variables match, the last one counts.
    int ifindex = -1;
    for (netsnmp_variable_list* v = id_var->next_variable; v != nullptr; v = v->next_variable) {
      std::string value = afterType(printValue(v));
      std::string name = printName(v);
      if (name.find("IF-MIB::ifIndex") != std::string::npos ||
          name.find("3.6.1.2.1.2.2.1.1") != std::string::npos) {
        ifindex = readDecimal(value);
        SMD_TRAP_TRACE("linkDown or linkUp: if_number=%d.", ifindex);
      }
    }
    if (ifindex != -1) {
      // The interface index packs two numbers: the low 6 bits are the port and the next 5 bits the
      // slot. Index 133 is 0x85, which gives port 5 and slot 2. Higher bits are ignored.
      uint16_t port_number = static_cast<uint16_t>(ifindex & 0x3F);
      int32_t slot_id = (ifindex & 0x7C0) >> 6;
      SMD_TRAP_TRACE("linkDown or linkUp: port_number=%d, slot_id=%d", port_number, slot_id);
      esp += "INDEX ";
      // INDEX carries a 16-bit number, unlike the other integer items, so a reader must take the
      // width from the keyword.
      putInt16(esp, static_cast<int16_t>(port_number));
      esp += " CARDNUM ";
      putInt32(esp, slot_id);  // the last piece: no blank after it
    }
    event_category = SYSTEM;
    label = "LINK_UP_DOWN";
  } else if (id_var != nullptr &&
             is(AUTHENTICATION_FAILURE_OID_STR, AUTHENTICATION_FAILURE_OID_STR_OPT2)) {
    SMD_TRAP_TRACE("got authenticationFailure trap.");
    trap_name = TRAP_AUTHENTICATION_FAILURE;
    event_category = SYSTEM;
    intPiece(esp, "TRAPNAME ", trap_name);
    label = "AUTHENTICATE";
  } else if (id_var != nullptr && (is(TS_CARD_DOWN_OID_STR, TS_CARD_DOWN_OID_STR_OPT2) ||
                                   is(TS_CARD_UP_OID_STR, TS_CARD_UP_OID_STR_OPT2))) {
    bool down = trap_oid == TS_CARD_DOWN_OID_STR;
    SMD_TRAP_TRACE("got %s trap.", down ? "cardDown" : "cardUp");
    trap_name = down ? TRAP_CARD_DOWN : TRAP_CARD_UP;
    intPiece(esp, "TRAPNAME ", trap_name);
    int slot = -1, admin = -1, oper = -1, type = -1;
    parseTsCardVars(vars, slot, admin, oper, type);
    // Both a missing column (-1) and slot 0 leave CARDNUM out, but the trap is reported with its
    // name either way.
    if (slot > 0) intPiece(esp, "CARDNUM ", slot);
    event_category = SYSTEM;
    label = down ? "CARD_DOWN" : "CARD_UP";
  } else if (id_var != nullptr &&
             (is(TS_POWER_SUPPLY_DOWN_OID_STR, TS_POWER_SUPPLY_DOWN_OID_STR_OPT2) ||
              is(TS_POWER_SUPPLY_UP_OID_STR, TS_POWER_SUPPLY_UP_OID_STR_OPT2))) {
    bool down = trap_oid == TS_POWER_SUPPLY_DOWN_OID_STR;
    SMD_TRAP_TRACE("got %s trap.", down ? "powerSupplyDown" : "powerSupplyUp");
    trap_name = down ? TRAP_POWER_SUPPLY_DOWN : TRAP_POWER_SUPPLY_UP;
    intPiece(esp, "TRAPNAME ", trap_name);
    int id = -1;
    eEnvStatus status = ENV_STATUS_UNKNOWN;
    parsePwrSupplyVars(vars, id, status);
    // Without a usable supply id, location and status are left out and event_category is not set,
    // so the payload carries the earlier category, NONE on a fresh object.
    if (id > 0) {
      textPiece(esp, "LOCCODE ", "-E" + std::to_string(id));
      intPiece(esp, "ENVSTATUS ", status);
      event_category = SYSTEM;
    }
    label = down ? "PWR_DOWN" : "PWR_UP";
  } else if (id_var != nullptr && (is(TS_FAN_DOWN_OID_STR, TS_FAN_DOWN_OID_STR_OPT2) ||
                                   is(TS_FAN_UP_OID_STR, TS_FAN_UP_OID_STR_OPT2))) {
    bool down = trap_oid == TS_FAN_DOWN_OID_STR;
    trap_name = down ? TRAP_FAN_DOWN : TRAP_FAN_UP;
    intPiece(esp, "TRAPNAME ", trap_name);
    int fan_id = -1;
    eEnvStatus status = ENV_STATUS_UNKNOWN;
    parseFanVars(vars, fan_id, status);
    if (fan_id > 0) {
      std::string model;
      // A query to the switch, made only once the fan is known, since the location code depends on
      // the model.
      querySwModel(ip, model);
      SMD_TRAP_TRACE("got %s trap - sw model = %s.", down ? "fanDown" : "fanUp", model.c_str());
      // Fans 1 and 2 sit in module 1, fans 3 and 4 in module 2. Fan 3 on a model 270 is therefore
      // reported as -A2, and on a model 120 as -E2.
      int module_id = (fan_id == 1 || fan_id == 2) ? 1 : (fan_id == 3 || fan_id == 4) ? 2 : -1;
      std::string location;
      if (model == "120" || model == "700") {
        location = "-E" + std::to_string(module_id);
      } else if (model == "270" || model == "708") {
        location = "-A" + std::to_string(module_id);
      }
      // A switch of another model names no fan location: no item.
      if (!location.empty()) textPiece(esp, "LOCCODE ", location);
      intPiece(esp, "ENVSTATUS ", status);
      event_category = SYSTEM;
    }
    label = down ? "FAN_DOWN" : "FAN_UP";
  } else if (id_var != nullptr && is(TS_CARD_INSERT_OID_STR, TS_CARD_INSERT_OID_STR_OPT2)) {
    SMD_TRAP_TRACE("got cardInsert trap.");
    trap_name = TRAP_CARD_INSERT;
    intPiece(esp, "TRAPNAME ", trap_name);
    int slot = -1, type = -1;
    parseCardInsertVars(vars, slot, type);
    if (slot > 0) intPiece(esp, "CARDNUM ", slot);
    event_category = SYSTEM;
    label = "CARD_IN";
  } else if (id_var != nullptr && is(TS_CARD_REMOVE_OID_STR, TS_CARD_REMOVE_OID_STR_OPT2)) {
    SMD_TRAP_TRACE("got cardRemove trap.");
    trap_name = TRAP_CARD_REMOVE;
    intPiece(esp, "TRAPNAME ", trap_name);
    // The decoder fills all of these, but just the slot goes into the payload; the rest appears in
    // its trace line.
    int slot = -1, admin = -1, oper = -1, fru = -1, boot = -1, power = -1, fan = -1;
    std::string guid, product, serial;
    parseCardVars(vars, slot, admin, oper, guid, product, serial, fru, boot, power, fan);
    if (slot > 0) intPiece(esp, "CARDNUM ", slot);
    event_category = SYSTEM;
    label = "CARD_RM";
  } else {
    // Also a PDU without a trap-identifier variable: an unknown trap.
    SMD_TRAP_TRACE("got some other trap.");
    trap_name = TRAP_OTHER;
    intPiece(esp, "TRAPNAME ", trap_name);
    label = "TS_OTHER";
  }
  if (label != nullptr && !sensor) {
    SMD_TRAP_DUMP(label, esp, std::string(label) + ": trap_name=" + std::to_string(trap_name));
  }

  // Built last because the branches decide event_category, yet placed first so that a reader finds
  // EVENTTYPE at the start.
  std::string trap_payload = "EVENTTYPE ";
  putInt32(trap_payload, event_category);
  // The separating blank is added only when something follows, for example after an event trap
  // that yielded no items.
  if (!esp.empty()) {
    trap_payload += ' ';
    trap_payload += esp;
  }
  SMD_TRAP_TRACE("Done.  --> trap_payload=%s", trap_payload.c_str());
  return trap_payload;
}
