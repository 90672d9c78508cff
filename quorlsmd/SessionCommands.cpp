// Session: the configuration commands of a switch session: the SET
// exchange every command shares, port administrative state, subnet-manager
// priority and switch name, partitions, prefix and LMC, port width and
// chassis identify, switch time, port counters and the watchdog's liveness
// poll. See Session.h.
//
// Texts that become object identifier indexes (prefixes, GUIDs, port
// numbers) are checked for their exact form first: a text of another form
// would build an identifier with missing or surplus sub-identifiers, so it
// is refused and nothing is sent.
#include <arpa/inet.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Clock.h"
#include "QuorldRc.h"
#include "QuorlsmdTrace.h"
#include "Session.h"
#include "Settings.h"

namespace {

// The cast to unsigned char matters because the ctype functions are undefined for negative values,
// which a plain char above 127 can be. isDigit does the same.
bool isHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}
bool isDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Turns "FE:80" into "FE80" and keeps every other character, so a malformed text stays malformed
// and a later form check can still refuse it.
std::string withoutColons(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ':') out += c;
  }
  return out;
}

// Exactly eight pairs of hexadecimal digits joined by ':' (FE:80:00:...).
bool isColonHexPairs(const std::string& text) {
  // Eight pairs and seven separators make 8 * 2 + 7 = 23 characters. The exact length matters
  // because setOidVals steps through the text in groups of three and writes one sub-identifier per
  // group, here exactly eight.
  if (text.size() != 23) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The separators sit at positions 2, 5, 8 and so on up to 20, which are the ones where i % 3
    // is 2. Each other position must hold a hexadecimal digit.
    if (i % 3 == 2 ? text[i] != ':' : !isHex(text[i])) return false;
  }
  return true;
}

// Exactly sixteen hexadecimal digits.
bool isHex16(const std::string& text) {
  if (text.size() != 16) return false;
  for (char c : text) {
    if (!isHex(c)) return false;
  }
  return true;
}

// One or two decimal digits (a port number as the index of a counter row).
bool isPortText(const std::string& text) {
  // The limit of two digits follows from setOidVals, which reads two digits per group and takes
  // the third character as a separator. A port text of "123" would become sub-identifier 12, so it
  // must not get that far.
  if (text.empty() || text.size() > 2) return false;
  for (char c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// The value of the leading decimal digits of `text`; false when it does not
// begin with one or the number does not fit.
bool leadingNumber(const std::string& text, long& value) {
  // At least one digit is required, so an empty card or port text is a failure and not the number
  // 0. Text after the digits is ignored: "6-X" gives 6.
  if (text.empty() || !isDigit(text[0])) return false;
  value = 0;
  for (char c : text) {
    if (!isDigit(c)) break;
    value = value * 10 + (c - '0');
    // The size is checked after each digit, so the loop stops at the first excessive value and a
    // long run of digits cannot overflow `value` itself.
    if (value > INT_MAX / 64) return false;
  }
  return true;
}

// Gives an empty string for a null variable and also when the printed name does not fit the
// buffer, so callers can use an empty result to mean that no name is available.
std::string printedName(const netsnmp_variable_list* var) {
  if (var == nullptr) return std::string();
  char buf[256];
  if (snprint_objid(buf, sizeof(buf), var->name, var->name_length) < 1) return std::string();
  return buf;
}

// The console's local date and time of one clock reading, as the switch's
// NTP objects take them.
void localDateTime(time_t t, std::string& date, std::string& tod) {
  struct tm parts;
  // localtime_r fills a structure of the caller's own. Plain localtime shares one static result,
  // which sessions running on different threads would overwrite for each other.
  localtime_r(&t, &parts);
  // Both formats give eight characters, so ten bytes hold each text and its terminating zero.
  char d[10];
  char h[10];
  // The switch takes a two-digit year.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
  std::strftime(d, sizeof(d), "%m/%d/%y", &parts);
#pragma GCC diagnostic pop
  std::strftime(h, sizeof(h), "%H:%M:%S", &parts);
  date = d;
  tod = h;
}

// A column without its row: the callers append the interface number as the last sub-identifier.
const std::vector<oid> kIfAdminStatus = {1, 3, 6, 1, 2, 1, 2, 2, 1, 7};
// Column 3 of kSmConfigEntry followed by a fixed row index, 254.128.0.0.0.0.0.0, which is the
// prefix FE:80:00:00:00:00:00:00. A priority change therefore addresses that row whatever prefix
// the switch is configured with.
const std::vector<oid> kSmConfigPriorityDefault = {1, 3,   6,   1, 3, 117, 1, 1, 1, 1,
                                                   3, 254, 128, 0, 0, 0,   0, 0, 0};
const std::vector<oid> kSysName = {1, 3, 6, 1, 2, 1, 1, 5, 0};
const std::vector<oid> kSysObjectId = {1, 3, 6, 1, 2, 1, 1, 2, 0};
const oid kSmConfigEntry[] = {1, 3, 6, 1, 3, 117, 1, 1, 1, 1};  // + column + prefix
const std::vector<oid> kSaveConfig = {1, 3, 6, 1, 4, 1, 6203, 1, 1, 1, 7, 0};
const oid kPartitionConfig[] = {1, 3, 6, 1, 3, 117, 1, 15, 2};  // + object + 0
const oid kChassisDiag[] = {1, 3, 6, 1, 4, 1, 6203, 1, 9, 3};   // + object + 0
const oid kPortWidthEnabled[] = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 11};
const std::vector<oid> kNtpDate = {1, 3, 6, 1, 4, 1, 6203, 1, 1, 4, 1, 0};
const std::vector<oid> kNtpTime = {1, 3, 6, 1, 4, 1, 6203, 1, 1, 4, 2, 0};
const oid kNtpGroup[] = {1, 3, 6, 1, 4, 1, 6203, 1, 1, 4};
const oid kCounterEntry[] = {1, 3, 6, 1, 4, 1, 6203, 1, 17, 1, 2, 1};        // + column
const oid kCounterConfigEntry[] = {1, 3, 6, 1, 4, 1, 6203, 1, 17, 1, 1, 1};  // + column

// Builds the identifier of a scalar object, whose single instance is number 0. With the nine parts
// of kPartitionConfig and object 2 the result has eleven parts and ends in 2.0.
std::vector<oid> scalar(const oid* group, size_t n, oid object) {
  std::vector<oid> o(group, group + n);
  o.push_back(object);
  o.push_back(0);
  return o;
}

}  // namespace

// ---------------------------------------------------------------------------
// The SET exchange

int Session::addVar(netsnmp_pdu* pdu, const std::vector<oid>& name, char type,
                    const std::string& value) {
  // The type letter tells net-snmp how to read the text: 'i' as a decimal integer, 's' as a plain
  // string, 'x' as hexadecimal digits that become octets. On failure the PDU still belongs to the
  // caller, who must free it.
  return snmp_add_var(pdu, name.data(), name.size(), type, value.c_str());
}

// Performs the exchange and copies everything a caller may need out of the answer, so no caller
// handles the response PDU. It neither traces nor picks result codes; runSet, adminInterfaces and
// actionOnSwPartition do that from the returned kind.
Session::SetAnswer Session::sendSet(netsnmp_pdu* pdu) {
  SetAnswer a;
  if (sessp == nullptr) {
    // The request is freed here as well, which keeps the rule that the PDU is consumed on every
    // path. A caller must not use it again after this call.
    snmp_free_pdu(pdu);
    a.kind = SetAnswer::NO_SESSION;
    return a;
  }
  netsnmp_pdu* response = nullptr;
  // The library owns the request from here on, sent or not.
  a.status = snmp_sess_synch_response(sessp, pdu, &response);
  if (a.status == STAT_SUCCESS && response != nullptr) {
    if (response->errstat == SNMP_ERR_NOERROR) {
      a.kind = SetAnswer::OK;
    } else {
      a.kind = SetAnswer::ERROR_STATUS;
      a.errstat = response->errstat;
      a.errindex = response->errindex;
      if (a.errindex > 0) {
        netsnmp_variable_list* v = response->variables;
        // The error index counts variables from 1, so index 1 needs no step and index 3 needs two.
        // Index 0 names no variable, and an index beyond the end of the list leaves the name and
        // value empty.
        for (long i = 1; v != nullptr && i < a.errindex; ++i) v = v->next_variable;
        if (v != nullptr) {
          a.failed_oid = printedName(v);
          a.failed_value = quorl::snmp::printValue(*v, 256);
        }
      }
    }
  } else if (a.status == STAT_TIMEOUT || response == nullptr) {
    a.kind = SetAnswer::TIMEOUT;
  } else {
    a.kind = SetAnswer::OTHER;
    char* errstr = nullptr;
    snmp_sess_error(sessp, nullptr, nullptr, &errstr);
    a.errstr = errstr != nullptr ? errstr : "";
    // The library allocates the error text for the caller, so it is copied into the answer first
    // and then freed. Freeing a null pointer does nothing.
    free(errstr);
  }
  // The name and value of a failed variable were copied as text above, so nothing in the answer
  // points into the response once it is freed.
  if (response != nullptr) snmp_free_pdu(response);
  return a;
}

// Fills in just the five result codes, which have no defaults in SetReport. Callers then add the
// texts and switches for their own trace lines, or replace single codes as resetStatistics does.
Session::SetReport Session::commandReport() {
  SetReport r;
  r.no_session = SESSION_NOT_OPENNED;
  r.ok = NM_SUCCESS;
  r.error_status = ERR_SNMP_PKT_UNKNOWN_REASON;
  r.timeout = SNMP_STAT_TIMEOUT;
  r.other = SNMP_STAT_ERROR;
  return r;
}

// The shared tail of most commands: one exchange, its trace lines and one result code. The caller
// passes its own function name so that the lines appear under the command and not under this
// helper. The PDU is gone when it returns, whatever the result.
int Session::runSet(netsnmp_pdu* pdu, const char* func, const SetReport& r) {
  const char* p = r.prefix;
  if (r.sending) SMD_TRACE_FOR(func, appl_name, "%ssending set request.", p);
  // sendSet makes the same check, but testing here returns the caller's own code before a
  // "response back" line could be written for an exchange that never took place. It also means the
  // switch below does not meet NO_SESSION.
  if (sessp == nullptr) {
    snmp_free_pdu(pdu);
    return r.no_session;
  }
  SetAnswer a = sendSet(pdu);
  if (r.response) SMD_TRACE_FOR(func, appl_name, "%sresponse back, status=%d", p, a.status);
  switch (a.kind) {
    case SetAnswer::OK:
      if (r.ok_text != nullptr) SMD_TRACE_FOR(func, appl_name, "%s%s", p, r.ok_text);
      return r.ok;
    case SetAnswer::ERROR_STATUS:
      if (r.reason)
        SMD_TRACE_FOR(func, appl_name, "%sError in packet. Reason=%s", p,
                      snmp_errstring(a.errstat));
      // The two conditions differ when the agent gives an index that matches no variable: the
      // plain one still reports the failed object, while `failed_if_named` reports it only if a
      // name could be printed.
      if (r.failed_if_named ? !a.failed_oid.empty() : a.errindex != 0) {
        if (r.failed_text != nullptr && r.failed_index) {
          SMD_TRACE_FOR(func, appl_name, "%s%s%ld", p, r.failed_text, a.errindex);
        } else if (r.failed_text != nullptr) {
          SMD_TRACE_FOR(func, appl_name, "%s%s", p, r.failed_text);
        }
        std::fprintf(stderr, "%s\n", a.failed_oid.c_str());
      }
      return r.error_status;
    case SetAnswer::TIMEOUT:
      if (r.timeout_text != nullptr) {
        SMD_TRACE_FOR(func, appl_name, "%s%s%s", p, r.timeout_text,
                      r.timeout_address ? dev_ip_addr.c_str() : "");
      }
      return r.timeout;
    default:
      SMD_TRACE_FOR(func, appl_name, "%sSTAT_ERROR - errstr = %s.", p, a.errstr.c_str());
      return r.other;
  }
}

// Reduces the outcome to three values for the steps of setPrefixLMC: a missing session, a time-out
// and a library error all become 1, and only an error status from the switch becomes 2.
int Session::sendVars(netsnmp_pdu* pdu, const char* func) {
  const std::string prefix = std::string("Session::") + func + ": ";
  SetReport r;
  r.no_session = 1;
  r.ok = 0;
  r.error_status = 2;
  r.timeout = 1;
  r.other = 1;
  // The report stores a bare pointer, so the `prefix` string has to outlive the runSet call.
  // Building the text inside this assignment would leave the pointer dangling.
  r.prefix = prefix.c_str();
  r.ok_text = "done, no error";
  r.failed_if_named = true;
  r.timeout_text = "Timeout - no response";
  return runSet(pdu, __PRETTY_FUNCTION__, r);
}

unsigned Session::setOidVals(oid* oid_ar, const std::string& vals) {
  auto digit = [](char c) -> oid {
    if (c >= '0' && c <= '9') return static_cast<oid>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<oid>(c - 'A' + 10);
    // Lower-case letters end up here: 'a' is 97, and 97 - 87 is 10. Other characters are not
    // rejected, so callers check the form of the text beforehand.
    return static_cast<oid>(static_cast<long>(static_cast<unsigned char>(c)) - 87);
  };
  // Reading starts in hexadecimal, and a separator sets the base for the groups after it, not for
  // the one it ends. "FE:80;12" gives 254, 128 and 12; with ':' before the last group the same
  // digits would give 18.
  oid base = 16;
  size_t k = 0;
  for (size_t pos = 0; pos < vals.size(); pos += 3, ++k) {
    oid value = digit(vals[pos]);
    // The last group may be a single digit, as with port "5", which then gives the value 5.
    // Earlier groups need both digits because the position moves on by three regardless.
    if (pos + 1 < vals.size()) value = value * base + digit(vals[pos + 1]);
    oid_ar[k] = value;
    char sep = pos + 2 < vals.size() ? vals[pos + 2] : '\0';
    if (sep == ':') {
      base = 16;
    } else if (sep == ';') {
      base = 10;
    }
  }
  // This is the number of characters, not of sub-identifiers: a prefix of eight pairs returns 23
  // although eight values were written. Callers here size their vectors themselves and ignore it.
  return static_cast<unsigned>(vals.size());
}

// ---------------------------------------------------------------------------
// Port administrative state

unsigned Session::findCardPos(const std::string& code) {
  // Looks for "-P", digits, "-C" and a digit in a row and returns the position of the '-' before
  // 'C'. In "U1-P1-C6-T2" the "-P" is at 2, its digit at 4, and the result is 5. A text that ends
  // before the pattern is complete has no card part.
  const unsigned none = ~0u;
  const size_t n = code.size();
  if (n < 2) return none;
  size_t p = 0;
  while (p + 1 < n) {
    size_t dp = code.find("-P", p);
    if (dp == std::string::npos) return none;
    size_t q = dp + 2;
    if (q >= n) return none;
    size_t digits = q;
    while (q < n && isDigit(code[q])) ++q;
    // A "-P" without a digit after it is not the wanted part, so the search resumes behind it
    // instead of giving up on the whole text.
    if (q == digits) {
      p = dp + 2;
      continue;
    }
    if (q >= n) return none;
    if (code[q] != '-') {
      p = q;
      continue;
    }
    if (q + 1 >= n) return none;
    if (code[q + 1] != 'C') {
      p = q + 1;
      continue;
    }
    if (q + 2 >= n) return none;
    if (!isDigit(code[q + 2])) {
      p = q + 2;
      continue;
    }
    return static_cast<unsigned>(q);
  }
  return none;
}

// Sets one port by its interface number. It is usable on its own and also serves adminInterfaces
// as the fallback when a request for several ports is rejected.
int Session::administrate(int ifinterface, bool state) {
  // In the standard interface table ifAdminStatus takes 1 for up and 2 for down.
  std::string value = state ? "1" : "2";
  SMD_TRACE(appl_name, "the required state=%s", value.c_str());
  std::vector<oid> name = kIfAdminStatus;
  name.push_back(static_cast<oid>(ifinterface));
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
  if (addVar(pdu, name, 'i', value) != 0) {
    snmp_perror("snmp_add_var");
    snmp_free_pdu(pdu);
    return ERR_SNMP_ADD_VAR;
  }
  SetReport r = commandReport();
  r.failed_text = "Failed object: ";
  r.timeout_text = "Timeout - no response";
  return runSet(pdu, __PRETTY_FUNCTION__, r);
}

// Works in three stages: each code is turned into an interface number or gets its refusal at once,
// the ports that remain go out in one SET, and the outcome is spread over their codes. If the
// switch rejects the joint request, the ports are tried singly.
std::map<std::string, int> Session::adminInterfaces(const std::vector<std::string>& port_loc_codes,
                                                    bool state) {
  std::map<std::string, int> loccode_rc_map;
  std::map<std::string, int> loccode_interface_map;
  auto record = [&loccode_rc_map](const std::string& code, int rc) {
    // emplace leaves an existing entry alone. This lets later stages record a result for every
    // port without overwriting a more specific one, such as a failure to add that port's variable.
    loccode_rc_map.emplace(code, rc);  // the first result of a code stands
  };
  for (size_t i = 0; i < port_loc_codes.size(); ++i) {
    const std::string& code = port_loc_codes[i];
    SMD_TRACE(appl_name, "IO_ADMIN: port_loc_codes[i]=%s,port_state=%d", code.c_str(),
              state ? 1 : 0);
    unsigned card_pos = findCardPos(code);
    // findCardPos reports failure as an unsigned value with all bits set, so it is compared with
    // ~0u and not tested for being negative.
    if (card_pos == ~0u) {
      record(code, SLOT_ID_NOT_FOUND);
      SMD_TRACE(appl_name, "IO_ADMIN: no slot_id in location-code=%s. deny request rc=%d.",
                code.c_str(), SLOT_ID_NOT_FOUND);
      continue;
    }
    size_t port_pos = code.find("-T");
    if (port_pos == std::string::npos) {
      record(code, PORT_INDEX_NOT_FOUND);
      SMD_TRACE(appl_name, "IO_ADMIN: no port_num in location-code=%s. deny request rc=%d.",
                code.c_str(), PORT_INDEX_NOT_FOUND);
      continue;
    }
    // Skips the '-' and the 'C'. In "U1-P1-C6-T2" the card part starts at 5 and "-T" is at 8, so
    // the card text is the one character from 7, "6", and the port text is "2".
    size_t card_start = card_pos + 2;
    std::string card_text =
        port_pos > card_start ? code.substr(card_start, port_pos - card_start) : std::string();
    std::string port_text = code.substr(port_pos + 2);
    long card = 0;
    long port = 0;
    if (!leadingNumber(card_text, card) || !leadingNumber(port_text, port)) {
      record(code, INTERFACE_NUM_NOT_FOUND);
      SMD_TRACE(appl_name, "IO_ADMIN: no interface_num in location-code=%s. deny request rc=%d.",
                code.c_str(), INTERFACE_NUM_NOT_FOUND);
      continue;
    }
    // Each card covers a block of 64 interface numbers: card 6 and port 2 give 6 * 64 + 2 = 386.
    int index = static_cast<int>(card * 64 + port);
    SMD_TRACE(appl_name, "IO_ADMIN on target_interface=%d", index);
    // A location code listed twice is stored once, so the request carries one variable for it and
    // the size check below counts distinct codes.
    loccode_interface_map.emplace(code, index);
  }
  std::string value = state ? "1" : "2";
  SMD_TRACE(appl_name, "the required state=%s", value.c_str());

  if (loccode_interface_map.size() > static_cast<size_t>(REGISTER_MAX_VALUES)) {
    // More ports than one request may stage: refused as a whole.
    SMD_TRACE(
        appl_name, "IO_ADMIN: %d ports exceed the %d a request may carry. deny request rc=%d.",
        static_cast<int>(loccode_interface_map.size()), REGISTER_MAX_VALUES, ERR_SNMP_ADD_VAR);
    for (const auto& e : loccode_interface_map) record(e.first, ERR_SNMP_ADD_VAR);
  } else {
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
    for (const auto& e : loccode_interface_map) {
      std::vector<oid> name = kIfAdminStatus;
      name.push_back(static_cast<oid>(e.second));
      // A variable that cannot be added marks only its own port as failed; the request still goes
      // out with the others. That port keeps this result whatever the exchange returns, because
      // the first result stands.
      if (addVar(pdu, name, 'i', value) != 0) {
        SMD_TRACE(appl_name, "problem in snmp_add_var interface_num=%d", e.second);
        record(e.first, ERR_SNMP_ADD_VAR);
      }
    }
    SMD_TRACE(appl_name, "sending set request.");
    auto all = [&](int rc) {
      for (const auto& e : loccode_interface_map) record(e.first, rc);
    };
    if (sessp == nullptr) {
      snmp_free_pdu(pdu);
      all(SESSION_NOT_OPENNED);
    } else {
      SetAnswer a = sendSet(pdu);
      SMD_TRACE(appl_name, "response back, status=%d", a.status);
      switch (a.kind) {
        case SetAnswer::OK:
          all(NM_SUCCESS);
          break;
        case SetAnswer::ERROR_STATUS:
          if (a.errindex != 0) {
            SMD_TRACE(appl_name, "Failed object: ");
            SMD_TRACE(appl_name, "Error var_name=%s, var_value=%s", a.failed_oid.c_str(),
                      a.failed_value.c_str());
          }
          SMD_TRACE(appl_name, "Error in packet. Reason=%s, continue to admin port one by one",
                    snmp_errstring(a.errstat));
          // An SNMP SET is applied as a whole or not at all, so one bad port makes the switch
          // refuse all of them. Sending each port separately lets the good ones through and gives
          // each its own result.
          for (const auto& e : loccode_interface_map)
            record(e.first, administrate(e.second, state));
          break;
        case SetAnswer::TIMEOUT:
          SMD_TRACE(appl_name, "Timeout - no response");
          all(SNMP_STAT_TIMEOUT);
          break;
        default:
          SMD_TRACE(appl_name, "STAT_ERROR - errstr = %s.", a.errstr.c_str());
          all(SNMP_STAT_ERROR);
          break;
      }
    }
  }
  for (size_t i = 0; i < port_loc_codes.size(); ++i) {
    SMD_TRACE(appl_name, "port_loc_codes[%d] = %s.", static_cast<int>(i),
              port_loc_codes[i].c_str());
  }
  for (const auto& e : loccode_rc_map) {
    SMD_TRACE(appl_name, "port_loc_codes = %s, rc=%d", e.first.c_str(), e.second);
  }
  return loccode_rc_map;
}

// ---------------------------------------------------------------------------
// Subnet-manager priority and switch name

int Session::changeSMPriority(int32_t newPriority) {
  std::string value = std::to_string(newPriority);
  SMD_TRACE(appl_name, "the required priority=%s", value.c_str());
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
  int rc = addVar(pdu, kSmConfigPriorityDefault, 'i', value);
  if (rc != 0) {
    snmp_perror("snmp_add_var");
    SMD_TRACE(appl_name, "failed on snmp_add_var, rc=%d", rc);
    snmp_free_pdu(pdu);
    return ERR_SNMP_ADD_VAR;
  }
  // No `failed_text` is set, so the name of a rejected object goes to stderr without a trace line
  // of its own before it.
  SetReport r = commandReport();
  r.ok_text = "done, no error";
  r.timeout_text = "Timeout - no response";
  return runSet(pdu, __PRETTY_FUNCTION__, r);
}

// The name goes out as an octet string taken from c_str(), so it ends at the first zero byte. A
// refused name comes back as ERR_SNMP_PKT_UNKNOWN_REASON.
int Session::nameSw(const std::string& swName) {
  SMD_TRACE(appl_name, "the required name=%s", swName.c_str());
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
  if (addVar(pdu, kSysName, 's', swName) != 0) {
    snmp_perror("snmp_add_var");
    snmp_free_pdu(pdu);
    return ERR_SNMP_ADD_VAR;
  }
  SetReport r = commandReport();
  r.ok_text = "done no error";
  r.failed_text = "Failed object:";
  r.timeout_text = "no response";
  return runSet(pdu, __PRETTY_FUNCTION__, r);
}

// ---------------------------------------------------------------------------
// Partitions

namespace {

// The key text read as hexadecimal: ':' removed, an optional 0x, digits up
// to the first other character; 0 when there is none.
uint32_t partitionKey(const std::string& pkey) {
  // "0x8001", "8001" and "80:01" all give 0x8001. The colons go first so that they do not end the
  // digit loop. With more than eight digits the leading ones are shifted out of the 32 bits.
  std::string text = withoutColons(pkey);
  size_t pos = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) pos = 2;
  uint32_t value = 0;
  for (; pos < text.size() && isHex(text[pos]); ++pos) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[pos])));
    value = (value << 4) | static_cast<uint32_t>(isDigit(c) ? c - '0' : c - 'a' + 10);
  }
  return value;
}

// The key without its membership bit, always as two octets: a key of one
// to three significant digits is sent as well as one of four.
std::string maskedKeyText(uint32_t key) {
  // Key 0x8001 becomes "0001" and 0xFFFF becomes "7fff". The mask leaves at most 15 bits, so the
  // text is four characters long and fits the buffer.
  char buf[8];
  std::snprintf(buf, sizeof(buf), "%04x", key & 0x7FFFu);
  return buf;
}

}  // namespace

// Sends prefix, key and action in one SET so that the switch sees the three together. The prefix
// is a value here and not part of an identifier, so it only loses its colons. Unlike the commands
// that use runSet, this one prints the name of a failed object on stdout.
int Session::actionOnSwPartition(int configAction, const std::string& pkey,
                                 const std::string& subnetPrefix) {
  SMD_TRACE(appl_name, "input - configAction=%d, pkey=%s, subnetPrefix=%s", configAction,
            pkey.c_str(), subnetPrefix.c_str());
  std::string prefix = withoutColons(subnetPrefix);
  std::string key = maskedKeyText(partitionKey(pkey));
  std::string action = std::to_string(configAction);
  SMD_TRACE(appl_name, "processed - configAction=%s, pkey=%s, subnetPrefix=%s", action.c_str(),
            key.c_str(), prefix.c_str());
  const size_t n = sizeof(kPartitionConfig) / sizeof(oid);
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
  // All three additions are attempted before any result is tested, so the trace can show which of
  // them failed. A request with a missing variable is freed and never sent.
  int rc1 = addVar(pdu, scalar(kPartitionConfig, n, 1), 'x', prefix);
  int rc2 = addVar(pdu, scalar(kPartitionConfig, n, 2), 'x', key);
  int rc3 = addVar(pdu, scalar(kPartitionConfig, n, 3), 'i', action);
  if (rc1 != 0 || rc2 != 0 || rc3 != 0) {
    SMD_TRACE(appl_name, "rc1=%d, rc2=%d, rc3=%d", rc1, rc2, rc3);
    snmp_free_pdu(pdu);
    return ERR_SNMP_ADD_VAR;
  }
  SMD_TRACE(appl_name, "sending set request.");
  if (sessp == nullptr) {
    snmp_free_pdu(pdu);
    return SESSION_NOT_OPENNED;
  }
  SetAnswer a = sendSet(pdu);
  SMD_TRACE(appl_name, "response back, status=%d", a.status);
  switch (a.kind) {
    case SetAnswer::OK:
      SMD_TRACE(appl_name, "response back, status=%d", a.status);
      return NM_SUCCESS;
    case SetAnswer::ERROR_STATUS:
      SMD_TRACE(appl_name, "response back, status=%d, reason=%s", a.status,
                snmp_errstring(a.errstat));
      if (a.errindex != 0) {
        SMD_TRACE(appl_name, "Failed object:errindex=%ld", a.errindex);
        std::fprintf(stdout, "%s\n", a.failed_oid.c_str());
      }
      return ERR_SNMP_PKT_UNKNOWN_REASON;
    case SetAnswer::TIMEOUT:
      SMD_TRACE(appl_name, "Timeout - No Response from=%s", dev_ip_addr.c_str());
      return SNMP_STAT_TIMEOUT;
    default:
      SMD_TRACE(appl_name, "STAT_ERROR - errstr = %s.", a.errstr.c_str());
      return SNMP_STAT_ERROR;
  }
}

int Session::actionHcaToPartition(int configAction, const std::string& pkey,
                                  const std::string& subnetPrefix, const std::string& portNodeGuid,
                                  int portId) {
  SMD_TRACE(appl_name,
            "input - subnet_prefix=%s, pkey=%s, configAction=%d, port_guid=%s, port_id=%d",
            subnetPrefix.c_str(), pkey.c_str(), configAction, portNodeGuid.c_str(), portId);
  // The numeric key is kept because two things come from it: the key text without bit 0x8000, and
  // the membership type taken from that bit. 0x8001 sends key "0001" with type 1, while 0x0001
  // sends the same key with type 2.
  uint32_t key_value = partitionKey(pkey);
  std::string prefix = withoutColons(subnetPrefix);
  std::string key = maskedKeyText(key_value);
  std::string action = std::to_string(configAction);
  std::string guid = withoutColons(portNodeGuid);
  std::string port = std::to_string(portId);
  std::string member_type = (key_value & 0x8000u) != 0 ? "1" : "2";
  SMD_TRACE(appl_name,
            "processed - subnet_prefix=%s, pkey=%s, configAction=%s, port_guid=%s, port_id=%s, "
            "membership_type=%s",
            prefix.c_str(), key.c_str(), action.c_str(), guid.c_str(), port.c_str(),
            member_type.c_str());
  const size_t n = sizeof(kPartitionConfig) / sizeof(oid);
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
  // The numbers of rc1 to rc3 follow the object numbers, not the order of the calls; rc4, rc5 and
  // rc6 belong to objects 5, 6 and 7. Keep this in mind when reading the trace line below.
  int rc2 = addVar(pdu, scalar(kPartitionConfig, n, 2), 'x', key);
  int rc1 = addVar(pdu, scalar(kPartitionConfig, n, 1), 'x', prefix);
  int rc3 = addVar(pdu, scalar(kPartitionConfig, n, 3), 'i', action);
  int rc4 = addVar(pdu, scalar(kPartitionConfig, n, 5), 'x', guid);
  int rc5 = addVar(pdu, scalar(kPartitionConfig, n, 6), 'i', port);
  int rc6 = addVar(pdu, scalar(kPartitionConfig, n, 7), 'i', member_type);
  if (rc1 != 0 || rc2 != 0 || rc3 != 0 || rc4 != 0 || rc5 != 0 || rc6 != 0) {
    SMD_TRACE(appl_name, "rc1=%d, rc2=%d, rc3=%d, rc4=%d, rc5=%d, rc6=%d", rc1, rc2, rc3, rc4, rc5,
              rc6);
    snmp_free_pdu(pdu);
    return ERR_SNMP_ADD_VAR;
  }
  SetReport r = commandReport();
  r.ok_text = "done no error";
  r.reason = false;
  r.failed_text = "Failed object=";
  r.failed_index = true;
  r.timeout_text = "Timeout - no response from=";
  r.timeout_address = true;
  return runSet(pdu, __PRETTY_FUNCTION__, r);
}

// ---------------------------------------------------------------------------
// Subnet prefix and LMC

int Session::setPrefixLMC(const std::string& orig_subnet_prefix,
                          const std::string& new_subnet_prefix, int LMC) {
  // Both prefixes are checked before the first SET, because the first step deletes a row. A bad
  // new prefix noticed later would come after the old row is gone.
  if (!isColonHexPairs(orig_subnet_prefix) || !isColonHexPairs(new_subnet_prefix)) {
    // A prefix of another form would give a row index of the wrong length.
    SMD_TRACE(appl_name, "refused: orig_prefix=%s, new_prefix=%s are not eight hexadecimal pairs",
              orig_subnet_prefix.c_str(), new_subnet_prefix.c_str());
    return 3;
  }
  const size_t entry_len = sizeof(kSmConfigEntry) / sizeof(oid);
  auto rowOid = [&](oid column, const std::string& prefix) {
    std::vector<oid> o(kSmConfigEntry, kSmConfigEntry + entry_len);
    o.push_back(column);
    // Ten entry parts, one column and eight prefix octets make 19. The vector must reach its full
    // length before setOidVals writes, since that function stores through a bare pointer and
    // cannot extend it.
    o.resize(19);
    setOidVals(o.data() + 11, prefix);
    return o;
  };
  // Builds a request with a single integer variable. A null result means the variable could not be
  // added and the PDU is already freed; the library's code is then in `add_rc` for the trace.
  auto oneVar = [&](const std::vector<oid>& name, const std::string& value, int& add_rc) {
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
    add_rc = addVar(pdu, name, 'i', value);
    if (add_rc != 0) {
      snmp_free_pdu(pdu);
      return static_cast<netsnmp_pdu*>(nullptr);
    }
    return pdu;
  };
  int add_rc = 0;

  // 1. Delete the old prefix's row.
  std::vector<oid> old_status = rowOid(8, orig_subnet_prefix);
  // Column 8 controls the life of a row: 6 deletes it here and 4 creates it below.
  netsnmp_pdu* pdu = oneVar(old_status, "6", add_rc);
  if (pdu == nullptr) {
    SMD_TRACE(appl_name, "failed on snmp_add_var - deleting SM config entry, rc=%d", add_rc);
    return 3;
  }
  int rc = sendVars(pdu, "setPrefixLMC - delete");
  // If the delete does not succeed the call stops, and no new row is asked for while the old one
  // may still exist.
  if (rc != 0) return rc;

  // 2. Create the new prefix's row; the subnet manager needs a moment
  // before it takes the new row, so it is tried again for a while.
  std::vector<oid> new_status = rowOid(8, new_subnet_prefix);
  pdu = oneVar(new_status, "4", add_rc);
  if (pdu == nullptr) {
    SMD_TRACE(appl_name, "failed on snmp_add_var - adding SM config entry, rc=%d", add_rc);
    return 3;
  }
  // The first attempt comes after both waits, 5 + 1 = 6 seconds, and the last after 5 + 20 * 1 =
  // 25 seconds, plus the time the exchanges themselves take. The calling thread is blocked
  // throughout.
  quorl::clock().sleepSeconds(CREATE_FIRST_WAIT_SECONDS);
  for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
    quorl::clock().sleepSeconds(CREATE_RETRY_WAIT_SECONDS);
    rc = sendVars(pdu, "setPrefixLMC - create");
    // sendVars has consumed the request even when it failed, so the pointer is dropped at once and
    // each further attempt needs a newly built PDU.
    pdu = nullptr;
    if (rc == 0) break;
    // No request is built after the last attempt, as nothing would send or free it. Any nonzero
    // result is retried, a time-out just like an error status.
    if (attempt + 1 < CREATE_ATTEMPTS) {
      pdu = oneVar(new_status, "4", add_rc);
      if (pdu == nullptr) {
        SMD_TRACE(appl_name, "failed on snmp_add_var - adding SM config entry, rc=%d", add_rc);
        rc = 3;
        break;
      }
    }
  }
  if (rc != 0) {
    // The old row is gone and the new one could not be made: put the old
    // one back so the switch keeps a subnet-manager configuration.
    netsnmp_pdu* restore = oneVar(old_status, "4", add_rc);
    if (restore != nullptr) {
      int restore_rc = sendVars(restore, "setPrefixLMC - restore");
      SMD_TRACE(appl_name, "restored orig_prefix=%s row, rc=%d", orig_subnet_prefix.c_str(),
                restore_rc);
    }
    // The caller gets the result of the failed creation, not that of the restore, which appears
    // only in the trace. A successful restore therefore still reports that the new prefix was not
    // set.
    return rc;
  }

  // 3. Set the LMC of the new row.
  pdu = oneVar(rowOid(14, new_subnet_prefix), std::to_string(LMC), add_rc);
  if (pdu == nullptr) {
    SMD_TRACE(appl_name, "failed on snmp_add_var - setting LMC, rc=%d", add_rc);
    return 3;
  }
  rc = sendVars(pdu, "setPrefixLMC - set LMC");
  if (rc != 0) return rc;

  // 4. Save the switch configuration.
  pdu = oneVar(kSaveConfig, "4", add_rc);
  if (pdu == nullptr) {
    SMD_TRACE(appl_name, "failed on snmp_add_var - save config, rc=%d", add_rc);
    return 3;
  }
  return sendVars(pdu, "setPrefixLMC - save config");
}

// ---------------------------------------------------------------------------
// Chassis identify and port width

int Session::identifyChassis(bool led_state) {
  const size_t n = sizeof(kChassisDiag) / sizeof(oid);
  // Only the third value depends on `led_state`. The three go out in one request for objects 1, 3
  // and 5, so a single result covers them all.
  std::string values[3] = {"5", "2", led_state ? "1" : "2"};
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
  int rc1 = addVar(pdu, scalar(kChassisDiag, n, 1), 'i', values[0]);
  int rc2 = addVar(pdu, scalar(kChassisDiag, n, 3), 'i', values[1]);
  int rc3 = addVar(pdu, scalar(kChassisDiag, n, 5), 'i', values[2]);
  SMD_TRACE(appl_name, "values[0]=%s, values[1]=%s, values[2]=%s", values[0].c_str(),
            values[1].c_str(), values[2].c_str());
  if (rc1 != 0 || rc2 != 0 || rc3 != 0) {
    SMD_TRACE(appl_name, "rc1=%d, rc2=%d, rc3=%d", rc1, rc2, rc3);
    snmp_free_pdu(pdu);
    return ERR_SNMP_ADD_VAR;
  }
  SetReport r = commandReport();
  r.ok_text = "done no error";
  r.failed_text = "Failed object: errindex=";
  r.failed_index = true;
  r.timeout_text = "Timeout -No Response from =";
  r.timeout_address = true;
  return runSet(pdu, __PRETTY_FUNCTION__, r);
}

int Session::setPortWidth(const std::string& subnet_prefix, const std::string& port_guid,
                          int port_id, int port_width) {
  // LinkWidthEnabled 255 enables every width the port supports, whatever
  // width was asked for.
  port_width = 255;
  std::string prefix = withoutColons(subnet_prefix);
  std::string guid = withoutColons(port_guid);
  // The colons were removed first, so both "FE:80:..." and "FE80..." are accepted. A negative port
  // number is refused because the cast to the unsigned oid type would turn it into a huge
  // sub-identifier.
  if (!isHex16(prefix) || !isHex16(guid) || port_id < 0) {
    // Anything but eight octets each would give an identifier of the wrong
    // length: nothing is sent, and the width is not reported as set.
    SMD_TRACE(appl_name, "refused: subnet_prefix=%s, port_guid=%s, port_id=%d",
              subnet_prefix.c_str(), port_guid.c_str(), port_id);
    return ERR_SNMP_ADD_VAR;
  }
  std::vector<oid> name(kPortWidthEnabled,
                        kPortWidthEnabled + sizeof(kPortWidthEnabled) / sizeof(oid));
  // Each pair of digits becomes one sub-identifier, "FE" giving 254. Eleven parts of the column,
  // eight of the prefix, eight of the GUID and the port number make an identifier of 28 parts, in
  // that order.
  for (const std::string* text : {&prefix, &guid}) {
    for (size_t i = 0; i < text->size(); i += 2) {
      name.push_back(static_cast<oid>(std::strtoul(text->substr(i, 2).c_str(), nullptr, 16)));
    }
  }
  name.push_back(static_cast<oid>(port_id));
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
  if (addVar(pdu, name, 'i', std::to_string(port_width)) != 0) {
    snmp_free_pdu(pdu);
    return ERR_SNMP_ADD_VAR;
  }
  // Success, an error status and a time-out leave no trace line here, so the caller learns of them
  // through the result code. A library error is still traced, as runSet does that without asking
  // the report.
  SetReport r = commandReport();
  r.reason = false;
  r.sending = false;
  r.response = false;
  return runSet(pdu, __PRETTY_FUNCTION__, r);
}

// ---------------------------------------------------------------------------
// Switch time

std::string Session::syncTime() {
  std::string date;
  std::string tod;
  // Date and time come from one clock reading. Two readings around midnight could pair the old
  // date with the new time.
  localDateTime(static_cast<time_t>(quorl::clock().wallTime().tv_sec), date, tod);
  SMD_TRACE(appl_name, "target_date=%s, target_timeofday=%s", date.c_str(), tod.c_str());
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
  int rc1 = addVar(pdu, kNtpDate, 's', date);
  int rc2 = addVar(pdu, kNtpTime, 's', tod);
  int outcome = NM_SUCCESS;
  if (rc1 != 0 || rc2 != 0) {
    SMD_TRACE(appl_name, "rc1=%d. rc2=%d", rc1, rc2);
    snmp_free_pdu(pdu);
    outcome = ERR_SNMP_ADD_VAR;
  } else {
    SetReport r = commandReport();
    r.ok_text = "done no error";
    r.failed_text = "response back, errindex=";
    r.failed_index = true;
    r.timeout_text = "Timeout - No Response from=";
    r.timeout_address = true;
    r.sending = false;
    outcome = runSet(pdu, __PRETTY_FUNCTION__, r);
  }
  if (outcome != NM_SUCCESS) {
    SMD_TRACE(appl_name, "sync time failed rc=%d", outcome);
    // The reason for a failure is only in the trace; for the caller an empty string stands for
    // every kind of failure, including a missing session.
    return std::string();
  }
  return date + ":" + tod;
}

int Session::readSwTime(std::string& sw_time, std::string& trell_time) {
  // The console's clock is read before the walk, so the time the walk takes shows up as part of
  // the difference between the two results. Both output strings stay untouched unless the function
  // returns 0.
  time_t now = static_cast<time_t>(quorl::clock().wallTime().tv_sec);
  int rc = 0;
  VarList vars = exploreTable(rc, kNtpGroup, sizeof(kNtpGroup) / sizeof(oid), 5);
  SMD_TRACE(appl_name, "ip-addr=%s -  explore TimeInfo rc=%d", dev_ip_addr.c_str(), rc);
  if (rc != 0) {
    // The walk may have collected variables before it failed, and they belong to this function, so
    // they are freed on the error path too.
    SessionResult::freeResponse(vars);
    return rc;
  }
  result.parseTimeInfo(vars);
  std::string date = result.localTime.getNtpDate();
  std::string tod = result.localTime.getNtpTime();
  if (date.empty() && tod.empty()) {
    // A switch that delivered neither object has told nothing about its
    // clock; that is not a reading.
    SMD_TRACE(appl_name, "ip-addr=%s - no NTP date or time in the walk", dev_ip_addr.c_str());
    return SNMP_STAT_ERROR;
  }
  // One missing part does not fail the reading; its side of the ':' is then empty. A time without
  // a date gives a text that begins with ':'.
  sw_time = date + ":" + tod;
  std::string tdate;
  std::string ttod;
  localDateTime(now, tdate, ttod);
  trell_time = tdate + ":" + ttod;
  SMD_TRACE(appl_name, "Time sw_time=%s trell_time=%s", sw_time.c_str(), trell_time.c_str());
  return 0;
}

// ---------------------------------------------------------------------------
// Port counters

uint64_t Session::convCounter(const std::string& counter) {
  // Takes what follows the first blank as digits: "Counter32: 1234" gives 1234, and a text without
  // a blank gives 0. Characters are not checked here, so getReadStatistics first passes the text
  // through isCounterText.
  size_t blank = counter.find(' ');
  if (blank == std::string::npos) return 0;
  uint64_t number = 0;
  for (size_t i = blank + 1; i < counter.size(); ++i) {
    number = number * 10 + static_cast<uint64_t>(static_cast<unsigned char>(counter[i]) - '0');
  }
  return number;
}

namespace {

// A counter as the library prints it: type name, a blank, digits only.
bool isCounterText(const std::string& text) {
  static const char* const kinds[] = {"Counter32: ", "Counter64: ", "Gauge32: "};
  for (const char* k : kinds) {
    size_t n = std::strlen(k);
    // The size test refuses a type name with no number after it, which convCounter would otherwise
    // turn into a counter of 0.
    if (text.compare(0, n, k) != 0 || text.size() == n) continue;
    for (size_t i = n; i < text.size(); ++i) {
      if (!isDigit(text[i])) return false;
    }
    return true;
  }
  return false;
}

}  // namespace

// Reads the counters with one GET per column, so a single unreadable column does not cost the
// others. On failure `results` may be partly filled: the fields of failed columns keep what the
// caller had in them.
int Session::getReadStatistics(const std::string& location, const std::string& port_index,
                               const std::string& node_guid, const std::string& subnet_prefix,
                               read_statistics_results& results) {
  (void)location;  // the port is named by prefix, GUID and port number
  if (!isColonHexPairs(subnet_prefix) || !isColonHexPairs(node_guid) || !isPortText(port_index)) {
    SMD_TRACE(appl_name, "refused: port_index=%s, node_guid=%s, subnet_prefix=%s",
              port_index.c_str(), node_guid.c_str(), subnet_prefix.c_str());
    return BAD_RESP_OR_TIMEOUT;
  }
  // The ':' between prefix and GUID keeps setOidVals in hexadecimal, and the ';' switches it to
  // decimal for the port. Port "12" must become 12 and not 18, or another row would be read.
  const std::string index_text = subnet_prefix + ":" + node_guid + ";" + port_index;
  const size_t entry_len = sizeof(kCounterEntry) / sizeof(oid);
  // The order is the column order: entry 0 is column 5 and entry 11 is column 16. Moving a name in
  // this list files a counter under the wrong field.
  uint32_t* const fields32[] = {&results.SEC,  &results.LERC,  &results.LDC,  &results.PRE,
                                &results.PRPE, &results.PRSRE, &results.PTD,  &results.PTCE,
                                &results.PRCE, &results.LLIE,  &results.EBOE, &results.VL15D};
  int failed = 0;
  for (oid column = 5; column <= 20; ++column) {
    std::vector<oid> name(kCounterEntry, kCounterEntry + entry_len);
    name.push_back(column);
    // One column and 17 index parts follow the entry: eight for the prefix, eight for the GUID and
    // one for the port. The space must exist before setOidVals writes into it.
    name.resize(entry_len + 1 + 17);
    setOidVals(name.data() + entry_len + 1, index_text);
    int rc = 0;
    std::string value = exploreVariable(rc, name.data(), static_cast<unsigned>(name.size()));
    if (rc == 0 && !isCounterText(value)) {
      // An exception ("No Such Instance ...") or a value of another type is
      // no counter reading.
      SMD_TRACE(appl_name, "column=%d: not a counter: %s", static_cast<int>(column), value.c_str());
      rc = BAD_RESP_OR_TIMEOUT;
    }
    if (rc != 0) {
      // Which code is kept does not matter, since any nonzero value becomes BAD_RESP_OR_TIMEOUT at
      // the end. The loop goes on to collect the remaining counters.
      failed = rc;
      continue;
    }
    uint64_t number = convCounter(value);
    // Columns 17 and 18 keep the full 64-bit number; the other fourteen are cast to 32 bits.
    if (column <= 16) {
      *fields32[column - 5] = static_cast<uint32_t>(number);
    } else if (column == 17) {
      results.PTDA = number;
    } else if (column == 18) {
      results.PRDA = number;
    } else if (column == 19) {
      results.PTP = static_cast<uint32_t>(number);
    } else {
      results.PRP = static_cast<uint32_t>(number);
    }
  }
  return failed == 0 ? NM_SUCCESS : BAD_RESP_OR_TIMEOUT;
}

int Session::resetStatistics(const std::string& location, const std::string& port_index,
                             const std::string& node_guid, const std::string& subnet_prefix) {
  (void)location;
  // The GUID is sent as an octet value and so loses its colons, while the prefix keeps them
  // because setOidVals needs them to build the row index. That is why the two are checked against
  // different forms.
  std::string guid = withoutColons(node_guid);
  if (!isColonHexPairs(subnet_prefix) || !isHex16(guid) || !isPortText(port_index)) {
    SMD_TRACE(appl_name, "refused: port_index=%s, node_guid=%s, subnet_prefix=%s",
              port_index.c_str(), node_guid.c_str(), subnet_prefix.c_str());
    return CMD_FAILED;
  }
  const size_t entry_len = sizeof(kCounterConfigEntry) / sizeof(oid);
  auto column = [&](oid c) {
    std::vector<oid> o(kCounterConfigEntry, kCounterConfigEntry + entry_len);
    o.push_back(c);
    // The row is indexed by the prefix alone, eight parts after the column. The GUID and the port
    // that choose whose counters are reset travel as values in columns 3 and 4 of the same
    // request.
    o.resize(entry_len + 1 + 8);
    setOidVals(o.data() + entry_len + 1, subnet_prefix);
    return o;
  };
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
  // The additions stop at the first failure, and the incomplete request is freed without being
  // sent, so no reset goes out with its GUID or port missing.
  if (addVar(pdu, column(3), 'x', guid) != 0 || addVar(pdu, column(4), 'i', port_index) != 0 ||
      addVar(pdu, column(5), 'i', "2") != 0) {
    snmp_free_pdu(pdu);
    return CMD_FAILED;
  }
  // Replaces three of the common codes with those this command documents. A missing session keeps
  // SESSION_NOT_OPENNED, and a missing row shows up as the switch's error status.
  SetReport r = commandReport();
  r.error_status = SNMP_SYNC_RESP_ERR_2;
  r.timeout = SNMP_SYNC_RESP_ERR_TO;
  r.other = SNMP_SYNC_RESP_ERR_1;
  r.reason = false;
  r.failed_if_named = true;
  r.sending = false;
  r.response = false;
  return runSet(pdu, __PRETTY_FUNCTION__, r);
}

// ---------------------------------------------------------------------------
// Liveness poll

bool Session::pollSw(const std::string& sw_ip) {
  int code = NM_SUCCESS;
  bool alive = false;
  netsnmp_session session;
  snmp_sess_init(&session);
  std::string peer = sw_ip + ":" + std::to_string(quorl::settings::snmpPort());
  session.peername = const_cast<char*>(peer.c_str());
  session.version = SNMP_VERSION_2c;
  // net-snmp wants a pointer to writable bytes, so the constant community is copied into a local
  // buffer. That buffer and `peer` have to exist until the open call has returned.
  std::vector<u_char> community(SNMP_READ_COMMUNITY.begin(), SNMP_READ_COMMUNITY.end());
  session.community = community.data();
  session.community_len = community.size();
  // The library counts its time-out in microseconds, hence the factor of 1000 on the scaled
  // milliseconds. It applies to each try, and RETRIES allows three more after the first.
  session.timeout = static_cast<long>(quorl::settings::scaledMillis(TIMEOUT_SECONDS) * 1000);
  session.retries = RETRIES;
  // Without a read community (or an address) there is nothing to poll with.
  sessp = (community.empty() || sw_ip.empty()) ? nullptr : snmp_sess_open(&session);
  if (sessp == nullptr) {
    char* errstr = nullptr;
    // There is no handle to ask when the open failed, so the error is read from the local session
    // structure with snmp_error instead of snmp_sess_error.
    snmp_error(&session, nullptr, nullptr, &errstr);
    SMD_TRACE(appl_name, "STAT_ERROR - errstr = %s.", errstr != nullptr ? errstr : "");
    free(errstr);
    snmp_log(LOG_ERR, "something horrible happened!!!\n");
    return false;
  }
  session_openned = true;
  socketCloseOnExec();

  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
  // A GET names the object and carries a null value; the agent fills the value in its answer.
  snmp_add_null_var(pdu, kSysObjectId.data(), kSysObjectId.size());
  netsnmp_pdu* response = nullptr;
  int status = snmp_sess_synch_response(sessp, pdu, &response);
  if (status == STAT_SUCCESS && response != nullptr && response->errstat == SNMP_ERR_NOERROR) {
    if (response->variables == nullptr) {
      char* errstr = nullptr;
      snmp_sess_error(sessp, nullptr, nullptr, &errstr);
      SMD_TRACE(appl_name, "STAT_ERROR - errstr = %s.", errstr != nullptr ? errstr : "");
      free(errstr);
    }
    // The library may print the identifier with the symbolic name "enterprises" or purely as
    // numbers, where enterprises is the final 1 of 1.3.6.1.4.1. Each family is therefore listed in
    // both spellings, and a new family needs both as well.
    static const char* const families[] = {
        "enterprises.6203.5", "enterprises.6203.6", "enterprises.6203.17", "enterprises.6203.18",
        "1.6203.5",           "1.6203.6",           "1.6203.17",           "1.6203.18"};
    for (netsnmp_variable_list* v = response->variables; v != nullptr && !alive;
         v = v->next_variable) {
      char buf[256];
      // A value that cannot be printed into the buffer is skipped and so cannot make the switch
      // count as alive.
      if (snprint_value(buf, sizeof(buf), v->name, v->name_length, v) < 1) continue;
      for (const char* f : families) {
        if (std::strstr(buf, f) != nullptr) {
          alive = true;
          break;
        }
      }
    }
  } else if (status == STAT_SUCCESS && response != nullptr) {
    SMD_TRACE(appl_name, "Error in packet, reason=%s.", snmp_errstring(response->errstat));
    if (response->errindex != 0) {
      netsnmp_variable_list* v = response->variables;
      for (long i = 1; v != nullptr && i < response->errindex; ++i) v = v->next_variable;
      std::string name = printedName(v);
      if (!name.empty()) {
        SMD_TRACE(appl_name, "Failed object: ");
        SMD_TRACE(appl_name, "%s", name.c_str());
      }
    }
    // `code` serves only the trace line at the end; the caller gets `alive` and cannot tell a
    // time-out from an error status.
    code = ERR_SNMP_PKT_UNKNOWN_REASON;
  } else if (status == STAT_TIMEOUT || response == nullptr) {
    SMD_TRACE(appl_name, "STAT_TIMEOUT - No Response from %s.", sw_ip.c_str());
    code = SNMP_STAT_TIMEOUT;
  } else {
    char* errstr = nullptr;
    snmp_sess_error(sessp, nullptr, nullptr, &errstr);
    SMD_TRACE(appl_name, "STAT_ERROR - errstr = %s.", errstr != nullptr ? errstr : "");
    free(errstr);
    code = SNMP_STAT_ERROR;
  }
  // This line is also written when the device answered but belongs to none of the families. The
  // code is then still NM_SUCCESS, which tells that case from a real time-out in the trace.
  if (!alive) SMD_TRACE(appl_name, "no response from device=%s. return=%d", sw_ip.c_str(), code);
  if (response != nullptr) snmp_free_pdu(response);
  // Each poll closes the session it opened, so the object ends up closed whether or not the switch
  // was recognised.
  closeSession();
  return alive;
}
