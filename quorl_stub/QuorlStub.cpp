// QuorlStub: the command line, the command table with its checks, the
// request each command builds, the result line and the usage text.
#include "QuorlStub.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "QuorlStubTimes.h"
#include "QuorlStubTrace.h"
#include "QuorldRc.h"
#include "Settings.h"

// Sequence numbers of this program carry the I/O client's plug-in type.
const eNmMsgPlugInType NmMsg::NM_MSG_SEQ_PLUGIN_TYPE = QUORL_EIO;

namespace {

using namespace quorl_stub_times;

// Options.
const std::string CMD_PR_VERBOSE = "-verbose";
// Has two meanings: the console name for ASSIGN_MASTER, help for the other commands.
const std::string CMD_PR_HELP = "-h";
const std::string CMD_PR_HELP1 = "-help";
// Shared by two commands: the test type of DIAGNOSE and the LMC number of SET_PREFIX_LMC, both
// kept in `test_type`.
const std::string CMD_PR_TEST_ID = "-i";
const std::string CMD_PR_LOCATION_CODE = "-l";
const std::string CMD_PR_FAIL = "-fail";
const std::string CMD_PR_STATE = "-s";
const std::string CMD_PR_P_KEY = "-p";
const std::string CMD_PR_PORT_GUID = "-g";
const std::string CMD_PR_REQUEST = "-r";
// ASSIGN_MASTER reads this as the master role; DIAGNOSE needs it for test types other than 5.
const std::string CMD_PR_MASTER_OF = "-m";
const std::string CMD_PR_CONTROL_PORIORITY = "-c";
const std::string CMD_PR_USER_NAME = "-u";
const std::string CMD_PR_PORT_WIDTH = "-w";
const std::string CMD_PR_IP_ADDR = "-a";
const std::string CMD_PR_VERSION = "-v";
const std::string CMD_PR_KILL = "-k";
const std::string CMD_PR_FRU_TYPE = "-t";
const std::string CMD_PR_SUBNET_PREFIX = "-x";

// Option values.
const std::string CMD_OP_STATE_ON = "on";
// "on" and "enable" set the same flag, as "off" and "disable" do, so IDENTIFY, ADMINISTRATE and
// POWER accept either pair.
const std::string CMD_OP_STATE_ENABLE = "enable";
const std::string CMD_OP_STATE_OFF = "off";
const std::string CMD_OP_STATE_DISABLE = "disable";
// Given to "-c" in place of a number; `priority` then keeps the value it had.
const std::string CMD_OP_DISABLE_SM = "-";
const std::string CMD_OP_REQUEST_CREATE = "create";
const std::string CMD_OP_REQUEST_REMOVE = "remove";
const std::string CMD_OP_REQUEST_ASSIGN = "assign";
const std::string CMD_OP_REQUEST_DROP = "drop";
const std::string CMD_OP_KILL_ALL = "all";
const std::string CMD_OP_KILL_QUORLD = "quorld";
const std::string CMD_OP_KILL_QUORLIOD = "quorliod";
const std::string CMD_OP_KILL_QUORLSMD = "quorlsmd";
const std::string CMD_OP_KILL_QUORLTOPOD = "quorltopod";

// Commands.
const std::string CMD_DIAGNOSE = "DIAGNOSE";
const std::string CMD_IDENTIFY = "IDENTIFY";
const std::string CMD_ADMINISTRATE = "ADMINISTRATE";
const std::string CMD_POWER = "POWER";
const std::string CMD_SW_PARTITION = "SW_PARTITION";
const std::string CMD_ASSIGN_MASTER = "ASSIGN_MASTER";
const std::string CMD_CHANGE_SM_PRIORITY = "CHANGE_SM_PRIORITY";
const std::string CMD_NAME_SW = "NAME_SW";
const std::string CMD_SYNC_TIME = "SYNC_TIME";
const std::string CMD_SET_PORT_WIDTH = "SET_PORT_WIDTH";
const std::string CMD_GET_PRODUCTNAME_SERIAL = "GET_PRODUCTNAME_SERIAL";
const std::string CMD_INSTALL_SW = "INSTALL_SW";
const std::string CMD_NM = "NM";
const std::string CMD_SET_PREFIX_LMC = "SET_PREFIX_LMC";
const std::string CMD_READ_SW_TIME = "READ_SW_TIME";
const std::string CMD_EXPLORE_SW = "EXPLORE_SW";

// A decimal number (an optional sign, then digits only) that fits 32 bits
// into `out`; false (and `out` unchanged) for any other text.
bool readDecimal(const std::string& text, int32_t& out) {
  // Index of the first digit. A text no longer than that, "" or "+" alone, is not a number.
  size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (text.size() <= digits || text.find_first_not_of("0123456789", digits) != std::string::npos)
    return false;
  errno = 0;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  // Two limits are tested: strtoll sets ERANGE for values beyond 64 bits, and the comparison
  // catches the rest, such as 2147483648.
  if (errno == ERANGE || v > INT32_MAX || v < INT32_MIN) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// A hexadecimal number ("0x" optional, digits only) that fits 32 bits.
bool readHex(const std::string& text, uint32_t& out) {
  // The digit check after the prefix matters because strtoull would also take leading blanks and a
  // minus sign, turning "-1" into a huge value.
  size_t digits = text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0 ? 2 : 0;
  if (text.size() <= digits ||
      text.find_first_not_of("0123456789abcdefABCDEF", digits) != std::string::npos)
    return false;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str() + digits, nullptr, 16);
  // "ffffffff" is the largest accepted value; "100000000" needs 33 bits and is refused.
  if (errno == ERANGE || v > UINT32_MAX) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

std::string dec(long v) {
  return std::to_string(v);
}

std::string hex(uint32_t v) {
  // Eight digits and the NUL are the most a 32-bit value needs. The result is lower case without
  // "0x".
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

}  // namespace

// Members are built in the order of their declaration, not of this list, so the file name must be
// declared before the trace, and the trace before `req`.
QuorlStub::QuorlStub()
    : nm_trace_file_name(quorl::settings::path(quorl::settings::STUB_TRACE_FILE)),
      nm_trace(nm_trace_file_name),
      req(APPL_NAME, &nm_trace) {}

void QuorlStub::say(const std::string& text) const {
  if (verbose) std::printf("%s\n", text.c_str());
}

// The text appears only with "-verbose", but the result code is set either way and replaces a
// value given by "-fail". It does not stop the caller, so one check function may report several
// errors.
void QuorlStub::usageError(const std::string& text) {
  say(text);
  fail_rc = IO_USAGE_ERROR;
}

int QuorlStub::printUsage() {
  static const char* const rows[] = {
      "",
      "Usage options: ",
      "",
      "    1) quorl_stub DIAGNOSE -i <test type> -l <location-code> -m mtms [-t <Fru type>]: run a "
      "diagnostic test on requested location.",
      "  \t          <test type>    0 - Reset Counters ",
      "                                1 - Read Statistical Counters ",
      "                                2 - Enter QUORL-loopback-test mode on port (report port "
      "state changes to io instead of ELA)",
      "                                3 - Exit QUORL-loopback-test mode on port, leave "
      "CEC-diagnostics mode (report port state changes to io instead of ELA)",
      "                                4 - Check if loopback device is connected "
      "(connection-state)to port, enter to CEC-diagnostics mode (always return yes if port "
      "connected for switch port, for CEC, check connection-state i.e. if neighbor is loopback "
      "device)",
      "                                5 - report device to TRELL System Error Log",
      "",
      "                               For debug:",
      "                                6 - Enter CEC-diagnostics mode ",
      "                                7 - Leave CEC-diagnostics mode ",
      "                                8 - Read CEC-diagnostics mode (returns value and "
      "return-code)",
      "  \t          <Fru type>     0 - port,  1 - attached-port,  2 - cable",
      "",
      "    2) quorl_stub IDENTIFY -l <location-code> -s <state>: turn on/off switch LED ",
      "",
      "    3) quorl_stub ADMINISTRATE -l <location-code> -s <state>: enable/disable node/port ",
      "",
      "    4) quorl_stub SW_PARTITION -r <request> -x <subnet-prefix> -p <P-key[hex]> [-g <logical "
      "HCA port GUID>]: create/remove/assign/drop switch partition ",
      "",
      "    5) quorl_stub ASSIGN_MASTER -m <master of> -h <trell-name>: assign TRELL as QUORL or "
      "ZUNA masters ",
      "    6) quorl_stub CHANGE_SM_PRIORITY -l <location-code> -c <control priority>: Change "
      "priority ( NO MORE LIST: to all the switches in the list). Can be integer or '-' to "
      "disable the SM.",
      "",
      "    7) quorl_stub NAME_SW -l <location-code> -u <user name>: assign user name to requested "
      "switch ",
      "    8) quorl_stub SYNC_TIME -l <location-code>: synchronize host time with requested switch "
      " ",
      "    9) quorl_stub INSTALL_SW -l <location-code> -v <new version>: install switch with "
      "requested version ",
      "   10) quorl_stub SET_PREFIX_LMC -l <location-code> -x <subnet-prefix> -i <lmc-number>: Set "
      "subnet prefix and LMC number.",
      "   11) quorl_stub READ_SW_TIME -l <location-code>: Get switch time and trell time  ",
      "   12) quorl_stub EXPLORE_SW -l <location-code>: Explore a device  ",
      "",
      "*****************************************************************************",
      "",
      " * all numbers are in decimal format (except p-key). return is decimal (except p-key).",
      "",
      " * -verbose: turn on verbose prints to screen.",
      "",
      " * -help or -h: prints usage to screen.",
      "",
      " * -fail <rc>: will return requested rc.",
      "",
      "*****************************************************************************",
  };
  for (const char* row : rows) std::printf("%s\n", row);
  return 0;
}

// Fills the fields from the arguments and adds the accepted options to `respond`, which becomes
// the result line. Returns false once usage was printed, and the run then ends without a result
// line. An option given twice keeps its last value, but both are echoed.
bool QuorlStub::scanOptions(const std::vector<std::string>& args) {
  // ASSIGN_MASTER takes its console name from "-h <name>", as its usage row
  // shows; for every other command, and as the last argument, "-h" stays the
  // help switch.
  const bool h_is_name = command == CMD_ASSIGN_MASTER;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == CMD_PR_VERBOSE) {
      verbose = true;
      continue;
    }
    // "-h" counts as a name here only if an argument follows it, and that argument is taken
    // whatever it looks like.
    if (a == CMD_PR_HELP && h_is_name && i + 1 < args.size()) {
      trell_name = args[++i];
      respond += " " + a + " " + trell_name;
      continue;
    }
    if (a == CMD_PR_HELP || a == CMD_PR_HELP1) {
      printUsage();
      return false;
    }
    const bool known = a == CMD_PR_TEST_ID || a == CMD_PR_LOCATION_CODE || a == CMD_PR_FAIL ||
                       a == CMD_PR_STATE || a == CMD_PR_P_KEY || a == CMD_PR_PORT_GUID ||
                       a == CMD_PR_REQUEST || a == CMD_PR_MASTER_OF ||
                       a == CMD_PR_CONTROL_PORIORITY || a == CMD_PR_USER_NAME ||
                       a == CMD_PR_PORT_WIDTH || a == CMD_PR_IP_ADDR || a == CMD_PR_VERSION ||
                       a == CMD_PR_KILL || a == CMD_PR_FRU_TYPE || a == CMD_PR_SUBNET_PREFIX;
    // An argument that is no option is skipped alone.
    if (!known) continue;
    // An option without a value keeps its field and ends the scan.
    if (i + 1 >= args.size()) break;
    // The next argument is the value even if it looks like an option: in "-l -s on" the location
    // code becomes "-s", and "on" is then skipped as no option.
    const std::string& v = args[++i];
    auto text = [&](std::string& field) {
      field = v;
      respond += " " + a + " " + v;
    };
    // Bad numbers are collected rather than reported at once, so one run can list them all; a
    // single entry is enough to keep the command from being sent.
    auto badNumber = [&](const char* what) {
      bad_numbers.push_back("QuorlStub::CMD_" + command + ": " + a + " " + v + ": not a " + what +
                            ".");
    };
    // Echoes the number as it was read, so "-i 007" appears as "-i 7". If the text is no number,
    // the field and its echo keep the earlier value.
    auto number = [&](int32_t& field) {
      if (!readDecimal(v, field)) badNumber("decimal number from -2147483648 to 2147483647");
      respond += " " + a + " " + dec(field);
    };
    if (a == CMD_PR_TEST_ID) {
      number(test_type);
    } else if (a == CMD_PR_LOCATION_CODE) {
      text(location_code);
    } else if (a == CMD_PR_FAIL) {
      // Sets the starting result code and is not echoed. With "-fail 5" the command's needs are
      // still checked, but no request goes out and the result line ends with 5 unless a need is
      // unmet.
      if (!readDecimal(v, fail_rc)) badNumber("decimal number from -2147483648 to 2147483647");
    } else if (a == CMD_PR_STATE) {
      // Another word sets neither field. If no valid state was given before, `cmd_state` stays
      // false and a command that needs a state reports it missing.
      if (v == CMD_OP_STATE_ON || v == CMD_OP_STATE_ENABLE) {
        state = true;
        cmd_state = true;
      } else if (v == CMD_OP_STATE_OFF || v == CMD_OP_STATE_DISABLE) {
        state = false;
        cmd_state = true;
      }
      if (cmd_state) respond += " " + a + " " + v;
    } else if (a == CMD_PR_P_KEY) {
      // Both forms are kept: the number for the range check and the echo, the text as typed for
      // the request.
      p_key_str = v;
      if (!readHex(v, p_key)) badNumber("hexadecimal number from 0 to ffffffff");
      respond += " " + a + " " + hex(p_key);
    } else if (a == CMD_PR_PORT_GUID) {
      text(port_guid);
    } else if (a == CMD_PR_REQUEST) {
      text(request);
    } else if (a == CMD_PR_MASTER_OF) {
      text(master_of);
    } else if (a == CMD_PR_CONTROL_PORIORITY) {
      // The text shows later that "-c" was given at all, which `priority` alone could not tell
      // after "-".
      control_priority_str = v;
      if (v == CMD_OP_DISABLE_SM) {
        respond += " " + a + " " + v;
      } else {
        number(priority);
      }
    } else if (a == CMD_PR_USER_NAME) {
      text(user_name);
    } else if (a == CMD_PR_PORT_WIDTH) {
      number(port_width);
    } else if (a == CMD_PR_IP_ADDR) {
      text(ip_addr);
    } else if (a == CMD_PR_VERSION) {
      text(version);
    } else if (a == CMD_PR_KILL) {
      text(kill_nm);
    } else if (a == CMD_PR_FRU_TYPE) {
      number(fru_type);
    } else if (a == CMD_PR_SUBNET_PREFIX) {
      text(subnet_pref);
    }
  }
  return true;
}

// `fail_rc` is handed along with the message, and runCommandWord tests it afterwards to learn how
// the exchange went.
void QuorlStub::exchange(NmMsg& msg, int timeout) {
  runCommand(msg, verbose, fail_rc, APPL_NAME, nm_trace, timeout);
}

// One row of the command table: the command word, its needs, the request it
// sends and what it does with the answer.
struct QuorlStub::Command {
  // A reference, so it must name a string that outlives the table; the rows use the constants
  // above.
  const std::string& word;
  // Each unmet need says its text and sets the usage error.
  void (*check_needs)(QuorlStub&);
  // The request, built into the command's message and exchanged with
  // `wait`; null for a command that sends no request of its own and runs
  // `instead` once its needs are met.
  void (*build)(QuorlStub&, NmMsg&);
  // Timeout for the exchange; 0 in the rows that have no `build`.
  int wait;
  // Must be set wherever `build` is null, because runCommandWord calls it without a test.
  void (*instead)(QuorlStub&);
  // Said after an exchange that left the result code 0 (behind
  // "QuorlStub::CMD_"); null for none.
  const char* success;
  // The results read from that answer; null for none.
  void (*collect)(QuorlStub&, const NmMsg&);
};

// Looks the word up by exact spelling, so "power" is not POWER, and returns null for an unknown
// one. The table is built at the first call and stays for the whole run, so the pointer remains
// valid.
const QuorlStub::Command* QuorlStub::findCommand(const std::string& word) {
  // Static, so the lambdas below can use it without a capture; with a capture they could not
  // convert to the plain function pointers in the table.
  static const std::string P = "QuorlStub::CMD_";
  auto location_and_state = [](QuorlStub& s) {
    // `cmd_state` tells whether a state was given; `state` itself cannot, since false is a valid
    // request to switch off.
    if (s.location_code.empty() || !s.cmd_state)
      s.usageError(P + s.command + ": Either location_code or state are missing.");
  };
  auto location = [](QuorlStub& s) {
    if (s.location_code.empty()) s.usageError(P + s.command + ": location_code is missing.");
  };
  // The message core has no request for INSTALL_SW or NM: nothing is sent,
  // and a run that did nothing must not report success.
  auto not_supported = [](QuorlStub& s) { s.usageError(P + s.command + ": not supported."); };
  static const Command table[] = {
      {CMD_DIAGNOSE,
       [](QuorlStub& s) {
         // Which option is needed depends on the test: type 5 requires "-t", the others "-m". A
         // value of -1 counts as not given, also when the user typed it.
         if (s.location_code.empty() || s.test_type == -1 ||
             (s.test_type == 5 ? s.fru_type == -1 : s.master_of.empty())) {
           s.usageError(P + "DIAGNOSE: Either location_code, test_type, or fru_type is missing.");
           s.say("    test_type=" + dec(s.test_type) + " loc=" + s.location_code +
                 " fru_type=" + dec(s.fru_type));
         }
       },
       nullptr, 0, [](QuorlStub& s) { s.runDiagnose(); }, nullptr, nullptr},
      {CMD_IDENTIFY, location_and_state,
       [](QuorlStub& s, NmMsg& m) { m.msgIdentify(-1, s.location_code, s.state); },
       IDENTIFY_TIMEOUT, nullptr, "IDENTIFY: received ack. Parse response.", nullptr},
      {CMD_ADMINISTRATE, location_and_state,
       [](QuorlStub& s, NmMsg& m) { m.msgAdministrate(-1, s.location_code, s.state); },
       ADMINISTRATE_TIMEOUT, nullptr, "ADMINISTRATE: received ack. Parse response.",
       [](QuorlStub& s, const NmMsg& answer) {
         // The results join the result line only if they could be decoded. Otherwise the run
         // reports IO_RECEIVE_FAILED, although the exchange itself succeeded.
         if (decodeAdminResults(answer.getPayload(), s.admin_results)) {
           s.add_admin_results = true;
         } else {
           s.fail_rc = IO_RECEIVE_FAILED;
         }
       }},
      {CMD_POWER, location_and_state,
       [](QuorlStub& s, NmMsg& m) { m.msgPower(-1, s.location_code, s.state); }, POWER_TIMEOUT,
       nullptr, "POWER: received ack. Parse response.", nullptr},
      {CMD_SW_PARTITION,
       [](QuorlStub& s) {
         // The three checks run one after the other: one run may say two
         // of them.
         if (s.request.empty() || s.subnet_pref.empty() || s.p_key < 1 || s.p_key > 0xFFFF)
           s.usageError(P + "SW_PARTITION: Either request, subnet or p-key are missing.");
         // Assign and drop act on one port and so need its GUID; create and remove do without it.
         if ((s.request == CMD_OP_REQUEST_ASSIGN || s.request == CMD_OP_REQUEST_DROP) &&
             s.port_guid.empty())
           s.usageError(P + "SW_PARTITION: request assign or drop, port-guid is missing.");
         // An empty request also ends up here, after the first check has already reported it as
         // missing.
         if (s.request != CMD_OP_REQUEST_CREATE && s.request != CMD_OP_REQUEST_REMOVE &&
             s.request != CMD_OP_REQUEST_ASSIGN && s.request != CMD_OP_REQUEST_DROP)
           s.usageError(P + "SW_PARTITION: unrecognized request.");
       },
       [](QuorlStub& s, NmMsg& m) {
         // The key is sent as the text the user typed. Its number served the check above, which
         // takes 1 to ffff: "-p 10000" is 65536 and is refused.
         m.msgSwitchPartition(-1, s.request, s.subnet_pref, s.p_key_str, s.port_guid);
       },
       SW_PARTITION_TIMEOUT, nullptr, "SW_PARTITION: command success.", nullptr},
      {CMD_ASSIGN_MASTER,
       [](QuorlStub& s) {
         if (s.master_of.empty() || s.trell_name.empty())
           s.usageError(P + "ASSIGN_MASTER: Either master_of or trell_name are missing.");
       },
       [](QuorlStub& s, NmMsg& m) { m.msgAssignMaster(-1, s.master_of, s.trell_name); },
       ASSIGN_MASTER_TIMEOUT, nullptr, "ASSIGN_MASTER: received ack. Parse response.", nullptr},
      {CMD_CHANGE_SM_PRIORITY,
       [](QuorlStub& s) {
         // Tests the text and not the number, so that "-c -" counts as given.
         if (s.location_code.empty() || s.control_priority_str.empty())
           s.usageError(
               P + "CHANGE_SM_PRIORITY: Either location_code or control_priority are missing.");
       },
       [](QuorlStub& s, NmMsg& m) { m.msgChangeSmPriority(-1, s.location_code, s.priority); },
       CHANGE_SM_PRIORITY_TIMEOUT, nullptr, "CHANGE_SM_PRIORITY: received ack. Parse response.",
       nullptr},
      {CMD_NAME_SW,
       [](QuorlStub& s) {
         if (s.location_code.empty() || s.user_name.empty())
           s.usageError(P + "NAME_SW: Either location_code or user_name are missing.");
       },
       [](QuorlStub& s, NmMsg& m) { m.msgNameSwitch(-1, s.location_code, s.user_name); },
       NAME_SW_TIMEOUT, nullptr, "NAME_SW: received ack. Parse response.", nullptr},
      {CMD_SYNC_TIME, location,
       [](QuorlStub& s, NmMsg& m) { m.msgSynchronizeTime(-1, s.location_code); }, SYNC_TIME_TIMEOUT,
       nullptr, "SYNC_TIME: command success.", nullptr},
      {CMD_SET_PORT_WIDTH,
       [](QuorlStub& s) {
         // -1 marks a width that was not given; other numbers are passed on without a range check
         // here.
         if (s.location_code.empty() || s.port_guid.empty() || s.port_width == -1)
           s.usageError(P + "SET_PORT_WIDTH: location_code or port_guid or port_width is missing.");
       },
       [](QuorlStub& s, NmMsg& m) {
         m.msgSetPortWidth(-1, s.location_code, s.port_guid, s.port_width);
       },
       SET_PORT_WIDTH_TIMEOUT, nullptr, "SET_PORT_WIDTH: received ack. Parse response.", nullptr},
      {CMD_GET_PRODUCTNAME_SERIAL,
       [](QuorlStub& s) {
         // The one command that finds its target by IP address instead of a location code or
         // partition.
         if (s.ip_addr.empty()) s.usageError(P + "GET_PRODUCTNAME_SERIAL: ip_addr is missing.");
       },
       [](QuorlStub& s, NmMsg& m) { m.msgGetProductNameSerial(-1, s.ip_addr); },
       GET_PRODUCTNAME_SERIAL_TIMEOUT, nullptr, nullptr, nullptr},
      {CMD_INSTALL_SW,
       [](QuorlStub& s) {
         // The needs are checked although the command is not supported. A missing option is
         // reported in place of "not supported", and both end with the same result code.
         if (s.location_code.empty() || s.version.empty())
           s.usageError(P + "INSTALL_SW: Either location_code or version are missing.");
       },
       nullptr, 0, not_supported, nullptr, nullptr},
      {CMD_NM,
       [](QuorlStub& s) {
         if (s.kill_nm.empty()) s.usageError(P + "NM: nm option is missing.");
         // With no "-k" this check speaks too, so a verbose run prints both texts.
         if (s.kill_nm != CMD_OP_KILL_ALL && s.kill_nm != CMD_OP_KILL_QUORLD &&
             s.kill_nm != CMD_OP_KILL_QUORLIOD && s.kill_nm != CMD_OP_KILL_QUORLSMD &&
             s.kill_nm != CMD_OP_KILL_QUORLTOPOD)
           s.usageError(P + "NM: unrecognized nm option.");
       },
       nullptr, 0, not_supported, nullptr, nullptr},
      {CMD_SET_PREFIX_LMC,
       [](QuorlStub& s) {
         // `test_type` holds the LMC number here, because "-i" fills the same field for both
         // commands.
         if (s.location_code.empty() || s.subnet_pref.empty() || s.test_type == -1)
           s.usageError(
               P +
               "SET_PREFIX_LMC: Either location_code, subnet prefix, or LMC number is missing.");
       },
       [](QuorlStub& s, NmMsg& m) {
         m.msgSetPrefixLMC(-1, s.location_code, s.subnet_pref, s.test_type);
       },
       SET_PREFIX_LMC_TIMEOUT, nullptr, "SET_SUBNET_PREFIX: received ack. Parse response.",
       nullptr},
      {CMD_READ_SW_TIME, location,
       [](QuorlStub& s, NmMsg& m) { m.msgReadSwTime(-1, s.location_code); }, READ_SW_TIME_TIMEOUT,
       nullptr, "READ_SW_TIME: command success.",
       [](QuorlStub& s, const NmMsg& answer) {
         // As with ADMINISTRATE, a payload that cannot be decoded turns the exchange into a
         // receive failure, and no times are added to the result line.
         if (decodeTimes(answer.getPayload(), s.times)) {
           s.add_times = true;
         } else {
           s.fail_rc = IO_RECEIVE_FAILED;
         }
       }},
      {CMD_EXPLORE_SW, location,
       [](QuorlStub& s, NmMsg& m) { m.msgExploreSw(-1, s.location_code); }, EXPLORE_SW_TIMEOUT,
       nullptr, "EXPLORE_SW: received ack. Parse response.", nullptr},
  };
  for (const Command& c : table) {
    if (c.word == word) return &c;
  }
  return nullptr;
}

// Takes one command through its stages: look it up, check its needs, build and exchange the
// request, then read the answer. A result code other than 0 after the checks or the exchange ends
// it there, and run prints that code.
void QuorlStub::runCommandWord() {
  // This one message carries both the request and its answer: `build` fills it, and `collect`
  // reads the payload from it after the exchange.
  NmMsg nm_msg(APPL_NAME, &nm_trace);
  const Command* cmd = findCommand(command);
  if (cmd == nullptr) {
    usageError("QuorlStub::main - Invalid command=" + command);
    return;
  }
  // Its needs; a request only while the result code is 0 ("-fail" with
  // another value stops every command from sending).
  cmd->check_needs(*this);
  if (fail_rc != 0) return;
  // Only commands without a request of their own come this way: DIAGNOSE goes on to runDiagnose,
  // while INSTALL_SW and NM report that they are not supported.
  if (cmd->build == nullptr) {
    cmd->instead(*this);
    return;
  }
  cmd->build(*this, nm_msg);
  exchange(nm_msg, cmd->wait);
  // Tested again because the exchange may have failed; `collect` must not decode an answer that
  // did not arrive.
  if (fail_rc != 0) return;
  if (cmd->success != nullptr) say("QuorlStub::CMD_" + std::string(cmd->success));
  if (cmd->collect != nullptr) cmd->collect(*this, nm_msg);
}

// Runs the whole program and returns the exit code. A run that reaches a command returns 0 even if
// the command failed, so the caller must take the outcome from the result line. USAGE_EXIT is
// returned when the usage text was printed.
int QuorlStub::run(int argc, char** argv) {
  if (argc < 2) {
    printUsage();
    std::printf("0\n");
    return USAGE_EXIT;
  }
  command = argv[1];
  // Help in place of the command is caught here, because scanOptions sees only the arguments
  // behind it.
  if (command == CMD_PR_HELP || command == CMD_PR_HELP1) {
    printUsage();
    return USAGE_EXIT;
  }
  // The result line starts with the command word, and scanOptions appends the options, so this
  // must come before the scan.
  respond = command;
  if (!scanOptions(std::vector<std::string>(argv + 2, argv + argc))) return USAGE_EXIT;

  say("QuorlStub::main: command=" + command + " respond=" + respond);
  STUB_TRACE(APPL_NAME, "QuorlStub::main: command=%s respond=%s", command.c_str(), respond.c_str());

  // One unreadable number is enough to skip the command, even if that command would not have used
  // the option.
  if (bad_numbers.empty()) {
    runCommandWord();
  } else {
    // A number the stub would have to guess at is never sent.
    for (const std::string& line : bad_numbers) {
      // Printed without "-verbose" too, unlike the texts of usageError, so the user sees which
      // value was refused.
      std::printf("%s\n", line.c_str());
      STUB_TRACE(APPL_NAME, "%s", line.c_str());
    }
    fail_rc = IO_USAGE_ERROR;
  }

  // The code follows the echoed options, and the results come behind it. The order matters to
  // whoever parses the line: read results start on a new line, times and administrate results
  // continue the same one.
  respond += " " + std::string(CMD_RESPOND) + " " + dec(fail_rc);
  if (add_read_resp) respond += "\n" + read_results;
  if (add_times) respond += " " + times;
  if (add_admin_results) respond += " " + admin_results;

  // quorld makes the trace file writable for the console's group, so that
  // any console user may run the stub; keep it so (on the file itself, never
  // through a link in its place).
  const std::string left = NmTrace::makeGroupWritable(nm_trace_file_name);
  // An empty text means there is nothing to report. Another is only traced and does not change the
  // result code.
  if (!left.empty()) STUB_TRACE(APPL_NAME, "QuorlStub::main: trace file %s", left.c_str());

  std::printf("%s\n", respond.c_str());
  std::fflush(stdout);
  STUB_TRACE(APPL_NAME, "QuorlStub::main: done: respond=%s", respond.c_str());
  return 0;
}
