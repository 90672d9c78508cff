// The command table, the matching rule and the help texts.
#include "CommandTable.h"

#include <algorithm>
#include <ostream>

// Holds the shell's vocabulary as static rows and uses them both to match a typed line and to
// print help. buildCommandList flattens the rows and a few extra words into command_list, and it
// has to run before commandCheck, which searches that list for the longest entry the line begins
// with. The help functions read the row groups directly, by position, and need no such
// preparation. Nothing here runs a command: commandCheck only reports whether one name was
// selected and hands the rest of the line back to the input.
std::vector<std::string> command_list;

namespace {

// One row of a help group; a row with no name marks an empty line between
// the group's sub-groups.
struct Row {
  // Matched byte for byte, capitals and inner spaces included, so "query ib switch list" does not
  // select the qibl row. In an empty row the other two fields are null as well, so code has to
  // test this one before it reads them.
  const char* name;
  // Goes into command_list as an entry equal to the full name, so it must differ from the other
  // names and abbreviations. It may be the beginning of a longer entry, because the longest match
  // wins.
  const char* abbr;
  const char* text;
};

const Row QUERY[] = {
    {"query local bpas", "qlb", "sends a BPA_QUERY"},
    {"query local csps", "qlc", "sends a CSP_QUERY"},
    {"query global bpas", "qgb", "sends a GLOBAL_BPA_QUERY"},
    {"query global csps", "qgc", "sends a GLOBAL_CSP_QUERY"},
    {"query remote bpas", "qrb", "sends a REMOTE_BPA_QUERY"},
    {"query remote csps", "qrc", "sends a REMOTE_CSP_QUERY"},
    {"query global ips", "qgi", "sends a GLOBAL_IP_QUERY"},
    {"query trell mtms", "qtm", "sends a TRELL_MTMS_QUERY"},
    {nullptr, nullptr, nullptr},
    {"query local lpar bpas", "qllb", "lists the marlets BPA vports for lpar management"},
    {"query local net bpas", "qlnb", "lists the marlets BPA vports for network management"},
    {"query local lpar cecs", "qllc", "lists the marlets CEC FSP vports for lpar management"},
    {"query local net cecs", "qlnc", "lists the marlets CEC FSP vports for network management"},
    {nullptr, nullptr, nullptr},
    {"query kv cec data", "qkcd", "asks for the data of a marlets CEC FSP"},
    {"query kv bpa data", "qkbd", "asks for the data of a marlets BPA FSP"},
    {"query IB Switch List", "qibl", "sends a QUERY_IB_REQUEST"},
};

const Row BPA[] = {
    {"bpa nop", "bn", "sends a NOP command to a BPA"},
    {"bpa set frame", "bsf", "sends a SET FRAME command to a bosquin BPA"},
    {"marlets bpa set frame", "mbsf", "sends a SET FRAME command to a marlets BPA"},
    {"bpa get frame", "bgf", "sends a GET FRAME command to a BPA"},
    {"bpa get mtms", "bgm", "sends a GET MTMS command to a BPA"},
    {"bpa set mtms", "bsm", "sends a SET MTMS command to a BPA"},
    {"bpa debug", "bd", "sends a byte string typed in hex to a BPA"},
};

// The line "cdt" begins with both "cd" and "cdt"; the longer entry wins, so it selects the trace
// dump and not the debug command with "t" as its argument.
const Row CEC[] = {
    {"cec get name", "cn", "sends a GET NAME command to a CEC"},
    {"cec get mtms", "cm", "sends a GET MTMS command to a CEC"},
    {"cec set frame", "csf", "sends a SET FRAME command to a CEC"},
    {"cec get frame", "cgf", "sends a GET FRAME command to a CEC"},
    {"cec get cage", "cgc", "sends a GET UID command to a CEC"},
    {"csp dump trace", "cdt", "sends a DUMP TRACE command to a CSP"},
    {"kv cec dump trace", "kcdt", "sends a DUMP TRACE command to a marlets CEC"},
    {"cec debug", "cd", "sends a byte string typed in hex to a CEC"},
    {nullptr, nullptr, nullptr},
    {"csp open update window", "couw", "opens the update window of a CSP"},
    {"csp close update window", "ccuw", "closes the update window of a CSP"},
    {"csp open read table", "cort", "opens a CSP table for reading"},
    {"csp open write table", "cowt", "opens a CSP table for writing"},
    {"csp read table", "crt", "reads from an open CSP table"},
    {"csp write table", "cwt", "writes to an open CSP table"},
    {"csp close read table", "ccrt", "closes a CSP table opened for reading"},
    {"csp close write table", "ccwt", "closes a CSP table opened for writing"},
    {nullptr, nullptr, nullptr},
    {"marlets cec open read table", "mcort", "opens a marlets CEC table for reading"},
    {"marlets cec open write table", "mcowt", "opens a marlets CEC table for writing"},
    {"marlets cec read table", "mcrt", "reads from an open marlets CEC table"},
    {"marlets cec write table", "mcwt", "writes to an open marlets CEC table"},
    {"marlets cec close read table", "mccrt", "closes a marlets CEC table opened for reading"},
    {"marlets cec close write table", "mccwt", "closes a marlets CEC table opened for writing"},
    {nullptr, nullptr, nullptr},
    {"cec clear scratchpad", "ccs", "clears the DRAVIK scratchpad area of a CEC"},
    {"cec read scratchpad", "crs", "reads the DRAVIK scratchpad area of a CEC"},
};

const Row FSP_COMMANDS[] = {
    {"set kv bpa mask", "skbm", "sets the event mask of a marlets BPA"},
    {"get kv bpa mask", "gkbm", "gets the event mask of a marlets BPA"},
    {"set kv cec mask", "skcm", "sets the event mask of a marlets CEC"},
    {"get kv cec mask", "gkcm", "gets the event mask of a marlets CEC"},
    {nullptr, nullptr, nullptr},
    {"change kv bpa password", "ckbp", "changes a password of a marlets BPA"},
    {"change kv cec password", "ckcp", "changes a password of a marlets CEC"},
};

// The slash in the last two names is part of the name: the line must hold "reset/remove kv cec
// connection" as written, or rkcc.
const Row FSP_CONNECTIONS[] = {
    {"add kv lpar bpa", "aklb", "adds a marlets BPA FSP connection for lpar management"},
    {"add kv net bpa", "aknb", "adds a marlets BPA FSP connection for network management"},
    {"add kv lpar cec", "aklc", "adds a marlets CEC FSP connection for lpar management"},
    {"add kv net cec", "aknc", "adds a marlets CEC FSP connection for network management"},
    {nullptr, nullptr, nullptr},
    {"change kv bpa hws password", "ckbhp", "changes the password of a marlets BPA FSP connection"},
    {"change kv cec hws password", "ckchp", "changes the password of a marlets CEC FSP connection"},
    {nullptr, nullptr, nullptr},
    {"reset/remove kv cec connection", "rkcc", "resets or removes a marlets CEC FSP connection"},
    {"reset/remove kv bpa connection", "rkbc", "resets or removes a marlets BPA FSP connection"},
};

// "sw" is the beginning of "swm", and "sm" in MISC is the beginning of "smat" here; both pairs are
// told apart by length alone, wherever the rows stand.
const Row REGISTERS[] = {
    {"sma topology state", "smat", "gets the SMA topology/state information of a marlets CEC"},
    {"scom read", "sr", "reads a SCOM register through a CSP"},
    {"scom write", "sw", "writes a SCOM register through a CSP"},
    {"scom mask", "swm", "writes a SCOM register under a mask through a CSP"},
    {nullptr, nullptr, nullptr},
    {"jtag read", "jr", "reads a switch JTAG register through a BPA"},
    {"jtag write", "jw", "writes a switch JTAG register through a BPA"},
};

const Row VSERIAL[] = {
    {"list virtual serial connections", "lvsc", "lists the virtual serial connections of a vport"},
    {"open virtual serial connection", "ovsc", "opens a virtual serial connection"},
    {"close virtual serial connection", "cvsc", "closes a virtual serial connection"},
    {"write virtual serial connection", "wvsc",
     "writes a byte string to a virtual serial connection"},
};

// "rm" also begins "rmca", "rmba" and "rm IB Switch". A line "rm IB Switch" therefore selects the
// switch removal, not the mask registration with " IB Switch" left over.
const Row MISC[] = {
    {"set vport", "sv", "sets the vport that later commands address"},
    {"set ip", "si", "sets the IP address sent with registrations"},
    {"set time", "st", "sets the start time sent with registrations"},
    {"set mask", "sm", "sets the mask sent with the mask registration"},
    {nullptr, nullptr, nullptr},
    {"reg dravik", "rd", "sends a DRAVIK registration request"},
    {"reg el", "re", "sends an EL registration request"},
    {"reg mask", "rm", "sends a mask registration request"},
    {"reg marlets cec async", "rmca", "registers for marlets CEC async messages"},
    {"reg marlets bpa async", "rmba", "registers for marlets BPA async messages"},
    {"reg gorvane rpc", "rgr", "registers as the marlets Gorvane RPC handler"},
    {"reg hscim clientd", "rhc", "registers as the marlets HS CIM client daemon"},
    {nullptr, nullptr, nullptr},
    {"auto ack dca", "aad", "turns on the automatic acknowledgement of DCA async messages"},
    {"bad bop", "bb", "sends a packet with an invalid begin marker"},
    {"socket attack", "sa", "opens a burst of connections to the hardware server"},
    {"add IB Switch", "aibs", "asks the hardware server to add an IB switch"},
    {"rm IB Switch", "ribs", "asks the hardware server to remove an IB switch"},
};

struct Group {
  // Borrowed, not owned: it points at the first row of a table that must outlive the group, as the
  // static tables above do.
  const Row* rows;
  size_t count;
};

// Takes the array by reference so that N is deduced from it; a row added to a table is counted
// without a number to update elsewhere.
template <size_t N>
Group group(const Row (&rows)[N]) {
  return Group{rows, N};
}

// The help functions pick their group by its index here, 0 for QUERY up to 7 for MISC. A group
// inserted or moved shifts those indexes, so the functions must change with it; command_list does
// not depend on this order.
const Group GROUPS[] = {
    group(QUERY),           group(BPA),       group(CEC),     group(FSP_COMMANDS),
    group(FSP_CONNECTIONS), group(REGISTERS), group(VSERIAL), group(MISC)};

// Words that are matched like commands but have no row, hence no abbreviation and no generated
// help line. "HELP" needs an entry of its own because matching is case-sensitive.
const char* const SPECIAL[] = {"help query",
                               "help bpa",
                               "help cec",
                               "help fsp commands",
                               "help fsp connections",
                               "help registers",
                               "help vserial connections",
                               "help misc",
                               "help all",
                               "help",
                               "HELP",
                               "quit",
                               "exit"};

// Prints a row as, for example, "(bn) bpa nop - sends a NOP command to a BPA", and an empty row as
// a bare newline. The caller adds whatever spacing follows the group.
void printRows(std::ostream& out, const Group& g) {
  for (size_t i = 0; i < g.count; ++i) {
    const Row& r = g.rows[i];
    if (r.name == nullptr) {
      out << "\n";
      continue;
    }
    out << "(" << r.abbr << ") " << r.name << " - " << r.text << "\n";
  }
}

}  // namespace

void buildCommandList() {
  // Without this test a second call would append each name again. It looks only at whether the
  // list is empty, so a list that has been cleared is filled anew.
  if (!command_list.empty()) return;
  for (const Group& g : GROUPS) {
    for (size_t i = 0; i < g.count; ++i) {
      // An empty row carries null pointers, and building a std::string from one is undefined
      // behaviour.
      if (g.rows[i].name == nullptr) continue;
      command_list.emplace_back(g.rows[i].name);
      command_list.emplace_back(g.rows[i].abbr);
    }
  }
  for (const char* s : SPECIAL) command_list.emplace_back(s);
  // Puts "HELP" first, as capitals precede small letters in byte order. commandCheck scans the
  // whole list, so its result does not rest on the sorting.
  std::sort(command_list.begin(), command_list.end());
}

// Tests one candidate name against the line. Since only the longest matching entry can succeed, at
// most one name returns true for a given line, whatever order the names are tried in, and only
// that call touches the input.
bool commandCheck(InputSource& in_stream, const std::string& command_string,
                  const std::string& check_string) {
  // Cheap way out for a name the line does not begin with. A line shorter than the name compares
  // unequal here too, so it is rejected silently.
  if (command_string.compare(0, check_string.size(), check_string) != 0) return false;
  const std::string* longest = nullptr;
  for (const std::string& entry : command_list) {
    // No separator is required after the entry: "cd80" begins with "cd" just as "cd 80" does.
    if (command_string.compare(0, entry.size(), entry) == 0 &&
        (longest == nullptr || entry.size() > longest->size())) {
      longest = &entry;
    }
  }
  // Reached when the line begins with check_string but with no entry of the table, which means
  // check_string itself is not in command_list, for instance because the list has not been filled
  // yet.
  if (longest == nullptr) {
    in_stream.prompts() << "This is not a valid command: " << check_string << "\n";
    return false;
  }
  // For the line "help query" the longest entry is "help query", so the check for plain "help"
  // ends here with false and nothing is pushed back.
  if (*longest != check_string) return false;
  // The rest is returned untrimmed: "cd 80 00" gives back " 80 00", leading blank included. When
  // the line is exactly the name, nothing is pushed back.
  if (command_string.size() > check_string.size()) {
    in_stream.pushBack(command_string.substr(check_string.size()));
  }
  return true;
}

void displayHelp(std::ostream& out) {
  out << "For help, please choose a topic below:\n"
      << "help query - querying information from the hardware server\n"
      << "help bpa - communicating with BPAs\n"
      << "help cec - communicating with CECs\n"
      << "help fsp commands - communicating with marlets CECs and BPAs\n"
      << "help fsp connections - configuring hardware-server connections to marlets CECs and "
         "BPAs\n"
      << "help registers - accessing registers\n"
      << "help misc - miscellaneous commands\n"
      << "help all - all topics\n"
      << "\n";
}

void displayQueryHelp(std::ostream& out) {
  printRows(out, GROUPS[0]);
  out << "\n";
}

void displayBpaHelp(std::ostream& out) {
  printRows(out, GROUPS[1]);
  out << "\n";
}

void displayCecHelp(std::ostream& out) {
  printRows(out, GROUPS[2]);
  out << "\n";
}

void displayFspCommandHelp(std::ostream& out) {
  printRows(out, GROUPS[3]);
  out << "\n";
}

// The one group printed without an empty line after it.
void displayFspConnectionHelp(std::ostream& out) {
  printRows(out, GROUPS[4]);
}

void displayRegistersHelp(std::ostream& out) {
  printRows(out, GROUPS[5]);
  out << "\n";
}

void displayVSerialConnectionsHelp(std::ostream& out) {
  printRows(out, GROUPS[6]);
  out << "\n";
}

void displayMiscHelp(std::ostream& out) {
  printRows(out, GROUPS[7]);
  // "help" and "exit" live in SPECIAL and have no row, so their lines are written by hand.
  out << "help - displays this message\n"
      << "exit - exits the program\n"
      << "\n";
}

void displayAllHelp(std::ostream& out) {
  displayQueryHelp(out);
  displayBpaHelp(out);
  displayCecHelp(out);
  displayFspCommandHelp(out);
  // Adds no empty line of its own, so the register rows follow directly on these.
  displayFspConnectionHelp(out);
  displayRegistersHelp(out);
  displayVSerialConnectionsHelp(out);
  displayMiscHelp(out);
}

// Each sample line starts with "cd", the abbreviation of "cec debug", and can be typed as printed;
// changing that abbreviation in CEC means changing these too.
void displayTips(std::ostream& out) {
  struct Tip {
    const char* title;
    const char* line;
    const char* note;
  };
  static const Tip tips[] = {
      {"Power down a CEC:", "cd 80 00 00 00 00 02 01 10 ff ff", nullptr},
      {"Power up a CEC:", "cd 80 00 00 00 00 02 01 10 06 ff", nullptr},
      {"Get state of CEC:", "cd 80 00 00 00 00 01 01 05",
       "if 3rd word of payload is 03, then it's off."},
      {"Get op panel state:", "cd 80 00 00 00 00 01 01 0c", nullptr},
      {"Get TRELL async registration:", "cd 80 00 00 00 00 01 01 16",
       "3rd word in payload should be 3eff"},
      {"Get DRAVIK async registration:", "cd 80 00 00 00 00 01 01 46",
       "3rd word in payload should be 0000100"},
      {"Get surveillance time out:", "cd 80 00 00 00 00 01 01 23",
       "2nd word in payload should be 00001"},
  };
  for (const Tip& t : tips) {
    out << t.title << "\n" << t.line << "\n";
    // The note is optional, and a null pointer must not be streamed as text.
    if (t.note != nullptr) out << t.note << "\n";
    out << "\n";
  }
}
