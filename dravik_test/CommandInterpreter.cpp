// The command interpreter and the eight command families.
#include "CommandInterpreter.h"

#include <unistd.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ArgumentReaders.h"
#include "CommandTable.h"
#include "QuietPrompt.h"
#include "dravik_test.h"

namespace {

// Set by setTerminalInput and used in this file solely for an address comparison in Ctx::password;
// it is not dereferenced here. While it is null no stream matches, so passwords are read with the
// echo left alone.
InputSource* terminal_input = nullptr;

// Newline is left out on purpose, unlike the helper of the same name beside the argument readers:
// readCommandLine treats it as the end of the line, not as a gap between words.
bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The words of one line joined by single blanks. A newline that is the
// first character met is the end of the previous line and is skipped; a
// later one ends this line and stays for the next call.
std::string readCommandLine(InputSource& in) {
  std::string line;
  // True only until one character has been looked at. With the input "\n\nqlb" the first newline
  // is skipped and the second ends an empty line; the next call skips that second newline and
  // reads "qlb".
  bool first = true;
  for (;;) {
    int c = in.peek();
    // A last line without its newline still counts: whatever words were gathered are returned, or
    // an empty string if there were none.
    if (c == InputSource::END) return line;
    if (c == '\n') {
      // The newline is peeked at and not consumed. The argument readers print their prompt when
      // they find '\n' in front, so swallowing it here would leave the operator waiting with no
      // prompt.
      if (!first) return line;
      in.get();
    } else if (isSpace(c)) {
      in.get();
    } else {
      std::string word;
      // peek is repeated after each get, so the character that ends the word stays in the stream
      // and the outer loop decides what it means.
      while (c != InputSource::END && c != '\n' && !isSpace(c)) {
        word += static_cast<char>(in.get());
        c = in.peek();
      }
      // The blank goes in front of each word but the first, so "query   local\tbpas" becomes
      // "query local bpas", the spelling used in the command table, with nothing trailing.
      if (!line.empty()) line += ' ';
      line += word;
    }
    // Cleared by a blank as well as by a letter, so only a newline in the very first position is
    // skipped; one that follows leading blanks ends an empty line.
    first = false;
  }
}

// Everything a command needs while it runs. A reader that meets the end of
// the input throws Abandon: the command is dropped, nothing is sent.
struct Abandon {};

// Built afresh by parseIstream for one command. The stream, test object, output and settings are
// references, so a change made through s outlives the command. The readers below return a valid
// value or throw, which lets the command bodies run without checking each answer.
struct Ctx {
  InputSource& in;
  DravikTest& t;
  std::ostream& out;
  ShellSettings& s;
  // Filled by bytes() from index 0, so a second call within one command would overwrite the first
  // entry. It dies with the Ctx, and a pointer to it is good only while the command runs.
  uint8_t payload[DravikTest::BYTE_BUFFER_SIZE];

  // Malformed entries are already asked again inside getHexInput, so an empty result here can only
  // mean that the input ended. The value keeps its full 64 bits; callers cut it to the width they
  // send.
  uint64_t hex(const std::string& prompt) {
    auto v = getHexInput(in, prompt);
    if (!v) throw Abandon{};
    return *v;
  }
  uint64_t dec(const std::string& prompt) {
    auto v = getDecInput(in, prompt);
    if (!v) throw Abandon{};
    return *v;
  }
  // Accepts the exact spellings listed in getBoolInput, such as "yes", "YES", "y" or "1". A mixed
  // form like "Yes" is refused and prompted for again.
  bool yes(const std::string& prompt) {
    auto v = getBoolInput(in, prompt);
    if (!v) throw Abandon{};
    return *v;
  }
  // Reads up to the next white space, so the result holds at least one character and no blanks.
  std::string word(const std::string& prompt) {
    auto v = getStringInput(in, prompt);
    if (!v) throw Abandon{};
    return *v;
  }
  // Returns how many bytes were stored, from 1 up to the size of payload. It takes the rest of the
  // line, so a command has to ask for its other arguments first. An entry wider than a byte keeps
  // its low 8 bits: "1ff" is stored as ff.
  int bytes(const std::string& prompt) {
    auto v = getHexByteArrayInput(in, prompt, payload, sizeof payload);
    if (!v) throw Abandon{};
    return *v;
  }
  // A password entry: "blank" stands for the empty password. On the
  // operator's terminal it is typed without echo.
  std::string password(const std::string& prompt) {
    // Declared outside the branches so that the answer survives the inner scope, whose end
    // destroys the QuietPrompt before the result is examined.
    std::optional<std::string> v;
    // Compares addresses: only the very object registered with setTerminalInput is prompted
    // quietly. Any other source, such as a script, takes the plain branch.
    if (&in == terminal_input) {
      // The terminal gets its echo back however the prompt ends.
      QuietPrompt quiet(0);
      v = getStringInput(in, prompt);
      // With the echo off the operator's Enter does not show either, so the line break is written
      // here to keep the next message off the prompt's line.
      if (quiet.quiet()) out << "\n";
    } else {
      v = getStringInput(in, prompt);
    }
    // Thrown after the quiet scope has closed, so an abandoned command does not hold the terminal
    // in its silent state.
    if (!v) throw Abandon{};
    return *v == "blank" ? std::string() : *v;
  }
  void say(const char* text) { out << text << "\n"; }
  // Frame numbers wrap at 4096 rather than being refused.
  static uint16_t frame(uint64_t v) { return static_cast<uint16_t>(v & 0xFFF); }
  // Drops the upper half instead of refusing it: 4294967297 (2^32 + 1) becomes 1. Range checks
  // written on the result therefore judge the cut value.
  static uint32_t low32(uint64_t v) { return static_cast<uint32_t>(v); }
};

// One row of the command table. The two names are bare pointers that are not copied, so they must
// outlive the table; the string literals used below do.
struct Command {
  const char* name;
  const char* abbr;
  // A std::function and not a plain function pointer, because the rows made by simple() carry
  // captured values. Zero is returned for refused entries and for commands that only change
  // settings.
  std::function<int(Ctx&)> run;  // the requests it wrote whole
};

// The reader adds its own suffix to these texts, here " (decimal)", when it prints them.
const char* const FRAME_PROMPT = "Frame number to set? (decimal number 0 - 4095)";
const char* const HEX_STRING_PROMPT = "Enter hex string: (example: 00 01 02 03)";
const char* const REMOTE_IP_PROMPT = "Remote IP address value?";
const char* const FSP_ADDRESS_PROMPT = "IP address or hostname of the FSP?";
const char* const FSP_PASSWORD_PROMPT =
    "Password for this connection? (enter \"blank\" for empty string";
const char* const REMOVE_TYPE_PROMPT =
    "Type of remove? 1=Reset Connection, 2=Permanently Disconnect, 3=Force Perm Disconnect";
const char* const SMA_PROMPT = "SMA Number? Bosquin:(0-7)/Marlets:(0-15)";
// The values are powers of two and are combined by adding them. HS_SWITCH with HS_CSP is 1 + 8,
// entered as 9, because "set mask" reads the answer as a decimal number.
const char* const MASK_PROMPT =
    "Masks:\n  1 = HS_SWITCH\n  2 = HS_ADAPTER\n  4 = HS_BPA\n  8 = HS_CSP\n 16 = HS_SERVER\n"
    " 32 = HS_DRAVIK_MASTER\n 64 = HS_DRAVIK_LISTEN\n128 = HS_EL_MASTER\n256 = HS_EL_LISTEN\n"
    "New Mask value?";

// Shared by the BPA command, which passes connection type 1, and the CEC command, which passes 0.
// Both refusals return 0 before the announcement, so nothing is sent and nothing is added to the
// outstanding count.
int changeFspPassword(Ctx& c, const char* announcement, uint32_t connection_type) {
  uint32_t which = Ctx::low32(c.dec("Password to change? 1=TRELL, 2=general, 3=admin"));
  // Limits the selection to 1, 2 or 3 before any password is asked for, which also makes the later
  // cast to 8 bits lossless.
  if (which < 1 || which > 3) {
    c.say("Invalid password selection.");
    return 0;
  }
  // The three passwords are read in separate statements because C++ does not fix the order in
  // which call arguments are evaluated; nested in the send call, they could be prompted for out of
  // order.
  std::string old_password = c.password("Current Password? (enter \"blank\" for empty string");
  std::string new_password = c.password("New Password? (enter \"blank\" for empty string");
  std::string confirm = c.password("New Password (confirm)? (enter \"blank\" for empty string");
  // Compares the values after "blank" has been translated, so entering "blank" twice matches as
  // two empty passwords.
  if (confirm != new_password) {
    c.say("New passwords do not match.");
    return 0;
  }
  c.say(announcement);
  return c.t.sendChangeFspPassword(c.s.vport, static_cast<uint8_t>(which), old_password,
                                   new_password, connection_type);
}

// Four commands share this and differ in two numbers: manager is 0 for Lpar and 1 for Network
// Management, type is 1 for a BPA and 0 for a CEC. The address is passed on as typed, name or
// number, and the current vport plays no part.
int addFsp(Ctx& c, const char* announcement, uint32_t manager, uint32_t type) {
  std::string address = c.word(FSP_ADDRESS_PROMPT);
  std::string password = c.password(FSP_PASSWORD_PROMPT);
  c.say(announcement);
  return c.t.sendAddFsp(address, password, manager, type);
}

// The flag picks the operation: true resets the CEC connection, false the BPA one. Type, check and
// announcement are common to both.
int resetFsp(Ctx& c, const char* announcement, bool cec) {
  uint64_t type = c.dec(REMOVE_TYPE_PROMPT);
  uint32_t t32 = Ctx::low32(type);
  if (t32 < 1 || t32 > 3) {
    c.say("Invalid type selection.");
    return 0;
  }
  c.say(announcement);
  // Cut from the same entry as t32, which was just found to be 1 to 3, so the low byte holds that
  // same number.
  uint8_t t8 = static_cast<uint8_t>(type);
  return cec ? c.t.resetKvCecFspConnection(c.s.vport, t8)
             : c.t.resetKvBpaFspConnection(c.s.vport, t8);
}

// The SMA number is asked again until it names one of the 16 adapters.
uint32_t smaNumber(Ctx& c) {
  // Leaves in two ways only: a number from 0 to 15, or the Abandon thrown by c.dec when the input
  // ends. A script that runs out therefore cannot keep it looping.
  for (;;) {
    uint32_t sma = Ctx::low32(c.dec(SMA_PROMPT));
    if (sma <= 15) return sma;
    // The next turn goes on reading the same line if anything is left on it. With "16 3" still to
    // be read, 16 is refused and 3 is taken without a new prompt.
    c.say("Invalid SCOM chip number! Chip number must be between 0 and 15.");
  }
}

// Serves both directions. The casts keep the low bits of each entry, so a cage number of 257 goes
// out as 1; the ranges named in the prompts are not tested here.
int jtag(Ctx& c, bool write) {
  uint8_t cage = static_cast<uint8_t>(c.dec("Cage Number? (1-16)"));
  uint8_t chip_mask = static_cast<uint8_t>(c.hex("Chip Mask? (0-FF)"));
  uint16_t address = static_cast<uint16_t>(c.hex("jtag Address?"));
  // Only a write asks for data; a read passes 0. A script must therefore supply four arguments for
  // a write and three for a read.
  uint32_t data = write ? Ctx::low32(c.hex("Data to write?")) : 0;
  c.say(write ? "Sending SWITCH JTAG WRITE command" : "Sending SWITCH JTAG READ command");
  return c.t.sendJtagCommand(c.s.vport, write, cage, chip_mask, address, data);
}

// A command without arguments: its announcement, then its operation.
Command simple(const char* name, const char* abbr, const char* announcement,
               std::function<int(DravikTest&, ShellSettings&)> op) {
  // The lambda captures by value because it lives on in the table after this function has
  // returned; references to the parameters would dangle. For the announcement only the pointer is
  // copied, so callers must pass text that lasts, such as a literal.
  return Command{name, abbr, [announcement, op](Ctx& c) {
                   c.say(announcement);
                   return op(c.t, c.s);
                 }};
}

// The table is built on the first call and the same object is handed out from then on.
// parseIstream searches it from the top and stops at the first match, so a new row whose name or
// abbreviation is already taken higher up would not be reached.
const std::vector<Command>& commands() {
  using T = DravikTest;
  using S = ShellSettings;
  static const std::vector<Command> table = {
      // ---- queries ----
      simple("query local bpas", "qlb", "Sending local BPA query request",
             [](T& t, S&) { return t.sendLocalBpaQuery(); }),
      simple("query local csps", "qlc", "Sending local CSP query request",
             [](T& t, S&) { return t.sendLocalCspQuery(); }),
      simple("query global bpas", "qgb", "Sending global BPA query request",
             [](T& t, S&) { return t.sendGlobalBpaQuery(); }),
      simple("query global csps", "qgc", "Sending global CSP query request",
             [](T& t, S&) { return t.sendGlobalCspQuery(); }),
      {"query remote bpas", "qrb",
       [](Ctx& c) {
         // The address is stored in the shell settings and not just used once: later registration
         // requests send it too, until another command replaces it. If the input ends at the
         // prompt, the throw comes before the assignment and the old address stays.
         c.s.ip_address = Ctx::low32(c.hex(REMOTE_IP_PROMPT));
         c.say("Sending remote BPA query request");
         return c.t.sendRemoteBpaQuery(c.s.ip_address);
       }},
      {"query remote csps", "qrc",
       [](Ctx& c) {
         // Replaces the same stored address as the remote BPA query does.
         c.s.ip_address = Ctx::low32(c.hex(REMOTE_IP_PROMPT));
         return c.t.sendRemoteCspQuery(c.s.ip_address);
       }},
      simple("query global ips", "qgi", "Sending global IP query request",
             [](T& t, S&) { return t.sendGlobalIPQuery(); }),
      {"query trell mtms", "qtm",
       [](Ctx& c) {
         c.s.ip_address = Ctx::low32(c.hex(REMOTE_IP_PROMPT));
         c.say("Sending Trell MTMS query request");
         return c.t.sendTrellMtmsQuery(c.s.ip_address);
       }},
      simple("query local lpar bpas", "qllb",
             "Sending local Marlets BPA for lpar management query request",
             [](T& t, S&) { return t.sendLocalLparBpaQuery(); }),
      simple("query local net bpas", "qlnb",
             "Sending local Marlets BPA for network management query request",
             [](T& t, S&) { return t.sendLocalNetBpaQuery(); }),
      simple("query local lpar cecs", "qllc",
             "Sending local Marlets CEC FSP for lpar management query request",
             [](T& t, S&) { return t.sendLocalLparCecQuery(); }),
      simple("query local net cecs", "qlnc",
             "Sending local Marlets CEC FSP for network management query request",
             [](T& t, S&) { return t.sendLocalNetCecQuery(); }),
      simple("query kv cec data", "qkcd", "Sending  Marlets CEC FSP data query request",
             [](T& t, S& s) { return t.sendKvCecDataQuery(s.vport); }),
      simple("query kv bpa data", "qkbd", "Sending  Marlets BPA FSP data query request",
             [](T& t, S& s) { return t.sendKvBpaDataQuery(s.vport); }),
      simple("query IB Switch List", "qibl", "Sending IB Switch List query request",
             [](T& t, S&) { return t.sendIBswitchQuery(); }),

      // ---- BPA ----
      simple("bpa nop", "bn", "Sending BPA NOP command",
             [](T& t, S& s) { return t.sendBpaNop(s.vport); }),
      {"bpa set frame", "bsf",
       [](Ctx& c) {
         // Frame 4097 is sent as 1, since 4097 & 0xFFF leaves 1.
         uint16_t frame = Ctx::frame(c.dec(FRAME_PROMPT));
         c.say("Sending Bosquin BPA SET FRAME command");
         return c.t.sendBosquinBpaSetFrame(c.s.vport, frame);
       }},
      {"marlets bpa set frame", "mbsf",
       [](Ctx& c) {
         uint16_t frame = Ctx::frame(c.dec(FRAME_PROMPT));
         uint64_t type = c.dec("System type? 0=Two BPA system, 1=One BPA system");
         // Tested after both answers are in, so a refused type has already used up the frame
         // number. Past this point the value is 0 or 1 and fits the 8-bit cast.
         if (Ctx::low32(type) > 1) {
           c.say("Invalid type selection.");
           return 0;
         }
         c.say("Sending Marlets BPA SET FRAME command");
         return c.t.sendKvBpaSetFrame(c.s.vport, frame, static_cast<uint8_t>(type));
       }},
      simple("bpa get frame", "bgf", "Sending BPA GET FRAME command",
             [](T& t, S& s) { return t.sendBpaGetFrame(s.vport); }),
      simple("bpa get mtms", "bgm", "Sending BPA GET MTMS command",
             [](T& t, S& s) { return t.sendBpaGetMtms(s.vport); }),
      {"bpa set mtms", "bsm",
       [](Ctx& c) {
         // Reading stops at the first blank, which is why the entry must have none. The length is
         // not tested at this level; the word is handed on as typed.
         std::string mtms =
             c.word("MTMS to set? (15 byte ASCII, no spaces) Ex: 6418-7305529163");
         c.say("Sending BPA SET MTMS command");
         return c.t.sendBpaSetMtms(c.s.vport, mtms);
       }},
      {"bpa debug", "bd",
       [](Ctx& c) {
         // The entry "0a 00" puts 0x0a and 0x00 into payload and gives a count of 2. The operator
         // thus supplies the raw command bytes.
         int count = c.bytes("Enter hex string: (example: 0a 00 - bpa nop)");
         return c.t.sendBpaDebug(c.s.vport, c.payload, static_cast<size_t>(count));
       }},

      // ---- CEC ----
      simple("cec get name", "cn", "Sending CEC NAME command",
             [](T& t, S& s) { return t.sendGetCecName(s.vport); }),
      simple("cec get mtms", "cm", "Sending CEC MTMS command",
             [](T& t, S& s) { return t.sendGetCecMtms(s.vport); }),
      {"cec set frame", "csf",
       [](Ctx& c) {
         uint16_t frame = Ctx::frame(c.dec(FRAME_PROMPT));
         c.say("Sending CEC SET FRAME command");
         return c.t.sendCecSetFrame(c.s.vport, frame);
       }},
      simple("cec get frame", "cgf", "Sending CEC GET FRAME command",
             [](T& t, S& s) { return t.sendCecGetFrame(s.vport); }),
      simple("cec get cage", "cgc", "Sending CEC GET UID command",
             [](T& t, S& s) { return t.sendCecGetCage(s.vport); }),
      simple("csp dump trace", "cdt", "Sending CSP DUMP TRACE command",
             [](T& t, S& s) { return t.sendCspDumpTrace(s.vport); }),
      {"kv cec dump trace", "kcdt",
       [](Ctx& c) {
         std::string component = c.word("Component Abbreviation? (4 Characters)");
         // Checked before the size is asked for, so a wrong abbreviation ends the command without
         // reading its second argument.
         if (component.size() != 4) {
           c.say("It must be 4 characters");
           return 0;
         }
         uint32_t size = Ctx::low32(c.dec("Trace size?"));
         c.say("Sending Marlets CEC DUMP TRACE command");
         return c.t.sendKvCecDumpTrace(c.s.vport, component, size);
       }},
      {"cec debug", "cd",
       [](Ctx& c) {
         int count =
             c.bytes("Enter hex string: (example: 80 00 00 00 00 01 01 02 - GET CEC NAME)");
         return c.t.sendCecDebug(c.s.vport, c.payload, static_cast<size_t>(count));
       }},
      {"csp open update window", "couw",
       [](Ctx& c) {
         // Cut to 16 bits: 65535 is the longest window that can be entered, and 65537 would be
         // sent as 1.
         uint16_t seconds = static_cast<uint16_t>(c.dec("Window Length in Seconds?"));
         c.say("Sending CSP OPEN UPDATE WINDOW command");
         return c.t.sendCspOpenUpdateWindow(c.s.vport, seconds);
       }},
      simple("csp close update window", "ccuw", "Sending CSP CLOSE UPDATE WINDOW command",
             [](T& t, S& s) { return t.sendCspCloseUpdateWindow(s.vport); }),
      {"csp open read table", "cort",
       [](Ctx& c) {
         uint32_t id = Ctx::low32(c.dec("File Id?"));
         uint32_t size = Ctx::low32(c.dec("File Size?"));
         c.say("Sending CSP OPEN READ TABLE command");
         return c.t.sendCspOpenReadTable(c.s.vport, id, size);
       }},
      {"csp open write table", "cowt",
       [](Ctx& c) {
         // Seven answers are read in this fixed order, and a script can give them on one line: "5
         // 0 256 y n n n" means file 5, offset 0, size 256, write to storage, and no to hardware,
         // zeros and force.
         uint32_t id = Ctx::low32(c.dec("File id?"));
         uint32_t offset = Ctx::low32(c.dec("File offset?"));
         uint32_t size = Ctx::low32(c.dec("Data size?"));
         bool storage = c.yes("Write to storage?");
         bool hardware = c.yes("Write to hardware?");
         bool zeros = c.yes("Initialize with zeros?");
         bool force = c.yes("Force open?");
         c.say("Sending CSP OPEN WRITE TABLE command");
         return c.t.sendCspOpenWriteTable(c.s.vport, id, offset, size, storage, hardware, zeros,
                                          force);
       }},
      {"csp read table", "crt",
       [](Ctx& c) {
         uint32_t id = Ctx::low32(c.dec("File id?"));
         uint32_t offset = Ctx::low32(c.dec("Byte offset?"));
         uint32_t size = Ctx::low32(c.dec("Read size?"));
         c.say("Sending CSP READ TABLE command");
         return c.t.sendCspReadTable(c.s.vport, id, offset, size);
       }},
      {"csp write table", "cwt",
       [](Ctx& c) {
         uint32_t id = Ctx::low32(c.dec("File id?"));
         uint32_t offset = Ctx::low32(c.dec("Byte offset?"));
         // Must stay the last question, as it takes everything up to the end of the line. The size
         // sent is the number of bytes typed, which is at least 1, so the cast to unsigned is
         // lossless.
         int count = c.bytes(HEX_STRING_PROMPT);
         c.say("Sending CSP WRITE TABLE command");
         return c.t.sendCspWriteTable(c.s.vport, id, offset, static_cast<uint32_t>(count),
                                      c.payload);
       }},
      {"csp close read table", "ccrt",
       [](Ctx& c) {
         uint32_t id = Ctx::low32(c.dec("File id?"));
         c.say("Sending CSP CLOSE READ TABLE command");
         return c.t.sendCspCloseReadTable(c.s.vport, id);
       }},
      {"csp close write table", "ccwt",
       [](Ctx& c) {
         uint32_t id = Ctx::low32(c.dec("File id?"));
         // Either answer sends the close request; the flag only travels with it.
         bool commit = c.yes("Commit changes?");
         c.say("Sending CSP CLOSE WRITE TABLE command");
         return c.t.sendCspCloseWriteTable(c.s.vport, id, commit);
       }},
      {"marlets cec open read table", "mcort",
       [](Ctx& c) {
         // The Marlets tables are named by a 16-bit id plus a 32-bit sub-id, where the CSP
         // commands above take a single 32-bit id. An entry of 65537 is cut to 1 here but would
         // pass whole there.
         uint16_t id = static_cast<uint16_t>(c.dec("File Id?"));
         uint32_t sub = Ctx::low32(c.dec("File Sub-Id?"));
         c.say("Sending Marlets CEC OPEN READ TABLE command");
         return c.t.sendKvCecOpenReadTable(c.s.vport, id, sub);
       }},
      {"marlets cec open write table", "mcowt",
       [](Ctx& c) {
         uint16_t id = static_cast<uint16_t>(c.dec("File id?"));
         uint32_t sub = Ctx::low32(c.dec("File Sub-Id?"));
         uint32_t offset = Ctx::low32(c.dec("File offset?"));
         uint32_t length = Ctx::low32(c.dec("Data size?"));
         bool force = c.yes("Force open?");
         c.say("Sending Marlets CEC OPEN WRITE TABLE command");
         return c.t.sendKvCecOpenWriteTable(c.s.vport, id, sub, offset, length, force);
       }},
      {"marlets cec read table", "mcrt",
       [](Ctx& c) {
         uint16_t id = static_cast<uint16_t>(c.dec("File id?"));
         uint32_t sub = Ctx::low32(c.dec("File Sub-Id?"));
         uint32_t offset = Ctx::low32(c.dec("Byte offset?"));
         uint32_t length = Ctx::low32(c.dec("Read size?"));
         c.say("Sending Marlets CEC READ TABLE command");
         return c.t.sendKvCecReadTable(c.s.vport, id, sub, offset, length);
       }},
      {"marlets cec write table", "mcwt",
       [](Ctx& c) {
         // Id, sub-id and offset come before the bytes because the byte reader leaves nothing on
         // the line for a later question.
         uint16_t id = static_cast<uint16_t>(c.dec("File id?"));
         uint32_t sub = Ctx::low32(c.dec("File Sub-Id?"));
         uint32_t offset = Ctx::low32(c.dec("Byte offset?"));
         int count = c.bytes(HEX_STRING_PROMPT);
         c.say("Sending Marlets CEC WRITE TABLE command");
         return c.t.sendKvCecWriteTable(c.s.vport, id, sub, offset, static_cast<uint32_t>(count),
                                        c.payload);
       }},
      {"marlets cec close read table", "mccrt",
       [](Ctx& c) {
         uint16_t id = static_cast<uint16_t>(c.dec("File id?"));
         uint32_t sub = Ctx::low32(c.dec("File Sub-Id?"));
         c.say("Sending Marlets CEC CLOSE READ TABLE command");
         return c.t.sendKvCecCloseReadTable(c.s.vport, id, sub);
       }},
      {"marlets cec close write table", "mccwt",
       [](Ctx& c) {
         uint16_t id = static_cast<uint16_t>(c.dec("File id?"));
         uint32_t sub = Ctx::low32(c.dec("File Sub-Id?"));
         bool commit = c.yes("Commit changes?");
         c.say("Sending Marlets CEC CLOSE WRITE TABLE command");
         return c.t.sendKvCecCloseWriteTable(c.s.vport, id, sub, commit);
       }},
      simple("cec clear scratchpad", "ccs", "Sending CEC CLEAR SCRATCHPAD command",
             [](T& t, S& s) { return t.sendCecClearScratchPad(s.vport); }),
      simple("cec read scratchpad", "crs", "Sending CEC READ SCRATCHPAD command",
             [](T& t, S& s) { return t.sendCecReadScratchPad(s.vport); }),

      // ---- FSP commands ----
      {"set kv bpa mask", "skbm",
       [](Ctx& c) {
         // Read as hexadecimal: "780" and "0x780" both give 1920. The mask goes straight into the
         // request and is not kept, unlike the one stored by "set mask".
         uint32_t mask = Ctx::low32(c.hex("New Mask? (hex 780 is all PLENTH events.)"));
         c.say("Sending Marlets SET BPA EVENT MASK command");
         return c.t.sendKvSetBpaRegMask(c.s.vport, mask);
       }},
      simple("get kv bpa mask", "gkbm", "Sending Marlets GET BPA EVENT MASK command",
             [](T& t, S& s) { return t.sendKvGetBpaRegMask(s.vport); }),
      {"set kv cec mask", "skcm",
       [](Ctx& c) {
         uint32_t mask = Ctx::low32(c.hex("New Mask? (hex 780 is all PLENTH events.)"));
         c.say("Sending Marlets SET CEC EVENT MASK command");
         return c.t.sendKvSetRegMask(c.s.vport, mask);
       }},
      simple("get kv cec mask", "gkcm", "Sending Marlets GET CEC EVENT MASK command",
             [](T& t, S& s) { return t.sendKvGetRegMask(s.vport); }),
      {"change kv bpa password", "ckbp",
       [](Ctx& c) { return changeFspPassword(c, "Sending Change BPA FSP Password command", 1); }},
      {"change kv cec password", "ckcp",
       [](Ctx& c) { return changeFspPassword(c, "Sending Change CEC FSP Password command", 0); }},

      // ---- FSP connections ----
      {"add kv lpar bpa", "aklb",
       [](Ctx& c) { return addFsp(c, "Sending Add BPA FSP for Lpar Management command", 0, 1); }},
      {"add kv net bpa", "aknb",
       [](Ctx& c) {
         return addFsp(c, "Sending Add BPA FSP for Network Management command", 1, 1);
       }},
      {"add kv lpar cec", "aklc",
       [](Ctx& c) { return addFsp(c, "Sending Add CEC FSP for Lpar Management command", 0, 0); }},
      {"add kv net cec", "aknc",
       [](Ctx& c) {
         return addFsp(c, "Sending Add CEC FSP for Network Management command", 1, 0);
       }},
      {"change kv bpa hws password", "ckbhp",
       [](Ctx& c) {
         // Asked for once, without the old password or a confirmation. The final argument tells
         // the two variants apart, 1 for BPA and 0 for CEC.
         std::string password = c.password(FSP_PASSWORD_PROMPT);
         c.say("Sending Change HWS BPA FSP Password command");
         return c.t.sendChangeHwsFspPassword(c.s.vport, password, 1);
       }},
      {"change kv cec hws password", "ckchp",
       [](Ctx& c) {
         std::string password = c.password(FSP_PASSWORD_PROMPT);
         c.say("Sending Change HWS CEC FSP Password command");
         return c.t.sendChangeHwsFspPassword(c.s.vport, password, 0);
       }},
      {"reset/remove kv cec connection", "rkcc",
       [](Ctx& c) { return resetFsp(c, "Sending Reset/Remove Marlets CEC FSP Connection", true); }},
      {"reset/remove kv bpa connection", "rkbc",
       [](Ctx& c) {
         return resetFsp(c, "Sending Reset/Remove Marlets BPA FSP Connection", false);
       }},

      // ---- registers ----
      simple("sma topology state", "smat", "Sending Get SMA Topology/State Information command",
             [](T& t, S& s) { return t.sendKvGetAdapterTopologyStateInfo(s.vport); }),
      {"scom read", "sr",
       [](Ctx& c) {
         uint32_t sma = smaNumber(c);
         uint32_t address = Ctx::low32(c.hex("SCOM Address?"));
         c.say("Sending CSP SCOM READ command");
         // The three SCOM commands share one operation, chosen by its second argument: 0 reads, 1
         // writes, 2 writes under a mask. Values that a form does not need are passed as 0.
         return c.t.sendScomCommand(c.s.vport, 0, sma, address, 0, 0);
       }},
      {"scom write", "sw",
       [](Ctx& c) {
         uint32_t sma = smaNumber(c);
         uint32_t address = Ctx::low32(c.hex("SCOM Address?"));
         // Kept at the full 64 bits, whereas the address is cut to 32; wrapping this in low32
         // would lose the upper half of the register data.
         uint64_t data = c.hex("Data to write?");
         c.say("Sending CSP SCOM WRITE command");
         return c.t.sendScomCommand(c.s.vport, 1, sma, address, data, 0);
       }},
      {"scom mask", "swm",
       [](Ctx& c) {
         uint32_t sma = smaNumber(c);
         uint32_t address = Ctx::low32(c.hex("SCOM Address?"));
         uint64_t data = c.hex("Data to write?");
         uint64_t mask = c.hex("Mask to use?");
         c.say("Sending CSP SCOM MASK command");
         return c.t.sendScomCommand(c.s.vport, 2, sma, address, data, mask);
       }},
      {"jtag read", "jr", [](Ctx& c) { return jtag(c, false); }},
      {"jtag write", "jw", [](Ctx& c) { return jtag(c, true); }},

      // ---- virtual serial connections ----
      simple("list virtual serial connections", "lvsc",
             "Sending LIST VIRTUAL SERIAL CONNECTIONS command",
             [](T& t, S& s) { return t.sendListVirtualSerialConnections(s.vport); }),
      {"open virtual serial connection", "ovsc",
       [](Ctx& c) {
         uint16_t partition = static_cast<uint16_t>(c.dec("Partition Id?"));
         uint16_t session = static_cast<uint16_t>(c.dec("Session Id?"));
         uint64_t protocol = c.dec("Protocol? 1=raw, 2=SLIP");
         // Compares the low 32 bits with the two protocols on offer, so the 16-bit cast in the
         // call below cannot change an accepted value.
         if (Ctx::low32(protocol) != 1 && Ctx::low32(protocol) != 2) {
           c.say("Invalid protocol.");
           return 0;
         }
         c.say("Sending OPEN VIRTUAL SERIAL CONNECTION command");
         return c.t.sendOpenVirtualSerialConnection(c.s.vport, partition, session,
                                                    static_cast<uint16_t>(protocol));
       }},
      {"close virtual serial connection", "cvsc",
       [](Ctx& c) {
         uint16_t partition = static_cast<uint16_t>(c.dec("Partition Id?"));
         uint16_t session = static_cast<uint16_t>(c.dec("Session Id?"));
         bool force = c.yes("Force close?");
         c.say("Sending CLOSE VIRTUAL SERIAL CONNECTION command");
         return c.t.sendCloseVirtualSerialConnection(c.s.vport, partition, session, force);
       }},
      {"write virtual serial connection", "wvsc",
       [](Ctx& c) {
         uint16_t partition = static_cast<uint16_t>(c.dec("Partition Id?"));
         uint16_t session = static_cast<uint16_t>(c.dec("Session Id?"));
         // Partition and session have to come earlier on the line, since the bytes run to its end.
         int count = c.bytes(HEX_STRING_PROMPT);
         c.say("Sending WRITE VIRTUAL SERIAL CONNECTION command");
         return c.t.sendWriteVirtualSerialConnection(c.s.vport, partition, session,
                                                     static_cast<uint16_t>(count), c.payload);
       }},

      // ---- miscellaneous ----
      {"set vport", "sv",
       [](Ctx& c) {
         // Stored for the commands that follow: those that pass s.vport use this value until it is
         // set again. Nothing is sent, hence the 0.
         c.s.vport = Ctx::low32(c.hex("New vport value?"));
         return 0;
       }},
      {"set ip", "si",
       [](Ctx& c) {
         // Decimal here, although the query and switch commands read the same setting as
         // hexadecimal. The address entered there as c0a80001 must be typed here as 3232235521.
         c.s.ip_address = Ctx::low32(c.dec("New IP address value?"));
         return 0;
       }},
      {"set time", "st",
       [](Ctx& c) {
         // Stored without low32, unlike the address and the mask. The registration requests send
         // it together with the address.
         c.s.start_time = c.dec("New start time value?");
         return 0;
       }},
      {"set mask", "sm",
       [](Ctx& c) {
         // Takes the decimal sum of the wanted masks. It has no effect until "reg mask" sends it.
         c.s.reg_mask = Ctx::low32(c.dec(MASK_PROMPT));
         return 0;
       }},
      simple("reg dravik", "rd", "Sending DRAVIK registration request",
             [](T& t, S& s) { return t.sendDravikRegistrationRequest(s.ip_address, s.start_time); }),
      simple("reg el", "re", "Sending EL registration request",
             [](T& t, S& s) { return t.sendElRegistrationRequest(s.ip_address, s.start_time); }),
      simple("reg mask", "rm", "Sending register MASK request",
             [](T& t, S& s) {
               // Takes its values from the settings and asks for nothing, so "set ip", "set time"
               // and "set mask" have to be run beforehand if other values are wanted.
               return t.sendRegistrationMaskRequest(s.ip_address, s.start_time, s.reg_mask);
             }),
      simple("reg marlets cec async", "rmca", "Sending register Marlets CEC Async request",
             [](T& t, S& s) { return t.sendKvCecAsyncRegistration(s.vport); }),
      simple("reg marlets bpa async", "rmba", "Sending register Marlets BPA Async request",
             [](T& t, S& s) { return t.sendKvBpaAsyncRegistration(s.vport); }),
      simple("reg gorvane rpc", "rgr", "Sending register Marlets Gorvane RPC Handler request",
             [](T& t, S& s) { return t.sendGorvaneRpcRegistration(s.vport); }),
      simple("reg hscim clientd", "rhc", "Sending register Marlets HS CIM Client Daemon request",
             [](T& t, S&) { return t.sendHsCimClientDaemonRegistration(); }),
      simple("auto ack dca", "aad", "Starting Auto DCA Async Acking",
             [](T& t, S&) {
               // Returns nothing to count, so the number of outstanding messages is left as it
               // was.
               t.autoAckDcaAsyncs();
               return 0;
             }),
      simple("bad bop", "bb", "Sending Bad BOP", [](T& t, S&) { return t.sendBadBop(); }),
      // Its requests go on connections of its own whose answers are never
      // read, so they are not counted.
      {"socket attack", "sa",
       [](Ctx&) {
         socketAttack();
         return 0;
       }},
      {"add IB Switch", "aibs",
       [](Ctx& c) {
         // Overwrites the stored address as well, so a registration request sent afterwards
         // carries the switch's address unless "set ip" is used in between.
         c.s.ip_address = Ctx::low32(c.hex("IP address value?"));
         c.say("Sending add IB Switch request");
         return c.t.addIBswitch(c.s.ip_address);
       }},
      {"rm IB Switch", "ribs",
       [](Ctx& c) {
         c.s.ip_address = Ctx::low32(c.hex("IP address value?"));
         c.say("Sending remove IB Switch request");
         return c.t.rmIBswitch(c.s.ip_address);
       }},
  };
  return table;
}

// The help entries and what each shows.
struct HelpEntry {
  // Help needs only the output stream, so a plain function pointer is enough and no Ctx is built.
  const char* name;
  void (*show)(std::ostream&);
};

// Tried from the top, with the search ending at the first name that commandCheck accepts. Order
// matters if a line could be accepted for more than one entry.
const HelpEntry HELP[] = {
    {"help", displayHelp},
    {"HELP", displayHelp},
    {"help query", displayQueryHelp},
    {"help bpa", displayBpaHelp},
    {"help cec", displayCecHelp},
    {"help fsp commands", displayFspCommandHelp},
    {"help fsp connections", displayFspConnectionHelp},
    {"help registers", displayRegistersHelp},
    {"help vserial connections", displayVSerialConnectionsHelp},
    {"help misc", displayMiscHelp},
    {"help all", displayAllHelp},
};

}  // namespace

// One object for the whole process, created on the first call and returned by reference. This is
// what carries the vport, address, start time and mask from one command to the next, whichever
// stream the commands come from.
ShellSettings& shellSettings() {
  static ShellSettings settings;
  return settings;
}

// Null switches quiet password prompts off. Since only the address is remembered, it should be
// reset when the terminal's source goes away; another source created at the same address would be
// taken for the terminal.
void setTerminalInput(InputSource* terminal) {
  terminal_input = terminal;
}

// Handles one command per call: reads its line, tries quit and exit, then the help names, then the
// command table. The count is added to and not reset here, so it belongs to the caller.
// END_PROGRAM comes only from quit and exit; an ended input has no result of its own.
CommandOutcome parseIstream(InputSource& in_stream, int& messages_outstanding, DravikTest& test) {
  buildCommandList();
  std::ostream& out = test.output();
  std::string line = readCommandLine(in_stream);

  if (commandCheck(in_stream, line, "quit") || commandCheck(in_stream, line, "exit")) {
    // This path skips the prompt at the bottom and with it the flush there, so pending output is
    // pushed out here.
    out.flush();
    return CommandOutcome::END_PROGRAM;
  }

  bool known = false;
  for (const HelpEntry& h : HELP) {
    if (commandCheck(in_stream, line, h.name)) {
      h.show(out);
      known = true;
      break;
    }
  }
  // The table is searched only when no help entry matched, so a help name takes precedence over a
  // command of the same name.
  if (!known) {
    for (const Command& cmd : commands()) {
      if (commandCheck(in_stream, line, cmd.name) || commandCheck(in_stream, line, cmd.abbr)) {
        // Set before the command runs, so one that is refused or abandoned is not reported as
        // unknown afterwards.
        known = true;
        // The empty braces zero the payload, so no bytes of an earlier command are left in it.
        Ctx ctx{in_stream, test, out, shellSettings(), {}};
        try {
          // The sum is stored only after run has returned. If a reader throws Abandon, the count
          // keeps its earlier value.
          messages_outstanding += cmd.run(ctx);
        } catch (const Abandon&) {
          // The input ended before the command had its arguments.
        }
        break;
      }
    }
  }
  if (!known) out << "Unknown command - use help\n";
  // Printed after known, unknown and abandoned commands alike. The flush also brings out the
  // announcements, which say() ends with a bare newline.
  out << ">" << std::flush;
  return CommandOutcome::CONTINUE;
}
