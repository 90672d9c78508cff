// The interpreter, run on scripts against the simulated hardware server:
// what each command line prints, which requests reach the simulator (byte
// for byte the requests of the operation called directly with the expected
// arguments) and how the outstanding count changes.
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "CommandInterpreter.h"
#include "DravikSim.h"

namespace {

using dravik_testing::hexOf;

// One script with what it must cause. The script is a plain pointer, so its text has to live until
// check returns.
struct Row {
  const char* script;
  std::vector<std::string> printed;  // in this order
  // Texts that may not appear anywhere in the output, such as the prompt for an argument the
  // script line already supplied.
  std::vector<std::string> absent;
  // The requests the row must send, made on a reference client.
  std::function<void(DravikTest&)> expected;
  // How far the script moves the count of outstanding responses. It can exceed the number of calls
  // in `expected`: clearing the scratch pad is one call but counts 3.
  int count_change;
};

std::vector<uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> v;
  for (int b : values) v.push_back(static_cast<uint8_t>(b));
  return v;
}

class DravikInterpreter : public dravik_testing::DravikSim {
 protected:
  void SetUp() override {
    DravikSim::SetUp();
    // The settings are shared by the whole program, so a vport set in one test would otherwise
    // still be in force in the next.
    shellSettings() = ShellSettings();
  }

  // Runs a script whole, as the program runs "-s" or "-f".
  CommandOutcome runScript(const std::string& text, int& count) {
    InputSource in(text, out);
    CommandOutcome outcome;
    // The loop tests the input after parsing, so parseIstream runs at least once, even for an
    // empty script. The outcome returned is that of the last call.
    do {
      outcome = parseIstream(in, count, client());
      // Leaves before the rest of the input is looked at, so commands behind "quit" are not run.
      if (outcome == CommandOutcome::END_PROGRAM) break;
    } while (in.peek() != InputSource::END);
    return outcome;
  }

  // The bytes a reference client writes for `calls`, one string in all.
  static std::string referenceBytes(const std::function<void(DravikTest&)>& calls) {
    // A row with no function expects that nothing was sent, and the comparison is then against an
    // empty string.
    if (!calls) return "";
    // The reference client writes into one end and its bytes are read from the other, without a
    // server. Reading starts after `calls` has returned, so the requests of one row have to fit
    // into the socket's buffer.
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Takes the text the operations print. Declared before the client, it is destroyed after it,
    // so the client does not outlive its output stream.
    std::ostringstream ignored;
    DravikTest ref("localhost", 0, 0);
    ref.setOutput(ignored);
    ref.adoptConnections(sv[0], -1);
    calls(ref);
    ::shutdown(sv[0], SHUT_WR);
    // Collects until read returns 0, which the shutdown of the writing end brings about. Without
    // that shutdown the loop would wait for more bytes after the last request.
    std::string all;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(sv[1], buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    ::close(sv[1]);
    return hexOf(all);
  }

  // The bytes the simulator logged on the shell's connection since the
  // last call, up to and including a fence request sent now.
  std::string loggedUntilFence() {
    // The fence is a request with known bytes sent after the row's own. Once it shows up in the
    // log, whatever the row sent on this connection has been logged before it, so a row that
    // should send nothing can be checked without guessing a delay.
    EXPECT_EQ(client().sendGlobalIPQuery(), 1);
    // Made once and reused, as the request takes no arguments and does not depend on the settings.
    static const std::string fence = referenceBytes([](DravikTest& t) { t.sendGlobalIPQuery(); });
    // The connection number keeps traffic of other connections to the same simulator out of the
    // comparison.
    std::string prefix = "RAW c=" + std::to_string(command_conn) + " ";
    // Polls up to 500 times with 10 ms between, about five seconds, before it reports a failure.
    for (int i = 0; i < 500; ++i) {
      auto lines = hws.logLines(prefix);
      // The size test is needed because the last line of the previous call was also a fence.
      // Without it that old line would be taken for the new one before anything new is logged.
      if (lines.size() > seen_ && lines.back().substr(prefix.size()) == fence) {
        std::string all;
        // Joins the new lines except the last, which is the fence. As the result is one string, it
        // does not matter how the row's bytes were divided over log lines.
        for (size_t k = seen_; k + 1 < lines.size(); ++k) all += lines[k].substr(prefix.size());
        // Skips past the fence for the next call. When the fence is never found this is not
        // reached, so a later row would also see the lines left over here.
        seen_ = lines.size();
        return all;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "fence never logged";
    return "";
  }

  // Runs one row and compares its output, its count and its requests. The order matters: the count
  // and the text are taken before the fence is sent, because the fence is no part of the row.
  void check(const Row& row) {
    SCOPED_TRACE(row.script);
    // Rows run one after another in the same test, so a vport or address set by one row has to be
    // undone before the next.
    shellSettings() = ShellSettings();
    out.str("");
    // Starts above zero so that the row is measured by the difference. A command that set the
    // count instead of adding to it would be noticed.
    int count = 5;
    EXPECT_EQ(runScript(row.script, count), CommandOutcome::CONTINUE);
    std::string text = out.str();
    // Each search begins behind the last match, which enforces the order and makes a text listed
    // twice appear twice. After a miss the position stays, so the remaining texts are still looked
    // for.
    size_t at = 0;
    for (const std::string& p : row.printed) {
      size_t found = text.find(p, at);
      EXPECT_NE(found, std::string::npos) << "missing \"" << p << "\" in:\n" << text;
      if (found != std::string::npos) at = found + p.size();
    }
    for (const std::string& a : row.absent) {
      EXPECT_EQ(text.find(a), std::string::npos) << "unexpected \"" << a << "\" in:\n" << text;
    }
    // A script ends on the prompt, even when its last command was refused or abandoned.
    EXPECT_EQ(text.back(), '>');
    EXPECT_EQ(count - 5, row.count_change);
    EXPECT_EQ(loggedUntilFence(), referenceBytes(row.expected));
    // The fence's reply must not be left for the next row's count.
    pumpUntil(client().getFd(), 1);
    while (client().pendingResponses() > 0) client().getResponse();
  }

 private:
  // How many log lines of this connection earlier calls have consumed, fences included.
  size_t seen_ = 0;
};

// Without a setting, the rows expect vport 8, address 0x01010101, 0x0000000100000001 for the value
// "st" changes, and mask 0x1F. Arguments may stand on the command's line or on the lines after it,
// and a prompt appears when the line has none left.
TEST_F(DravikInterpreter, CommandLinesPrintSendAndCount) {
  // Listed as absent where the arguments are on the command line, so that no hex prompt may be
  // printed.
  const std::string hex_prompt = " (hex)";
  // Some numbers are cut to the width of their field: 4097 is sent as frame 1, 70000 as 70000 &
  // 0xFFFF = 4464, and chip 300 as 300 - 256 = 44. "st 4294967296" is 2 to the power of 32 and
  // must arrive uncut. The base depends on the command: "sv 1a" is hex, while "si 3232235521" is
  // decimal for 0xC0A80001. "bsf 7" and "csf 4096" print their "Sending" line but neither send nor
  // count.
  const Row rows[] = {
      // Matching and line reading.
      {"query   local \t bpas",
       {"Sending local BPA query request\n>"},
       {"Unknown"},
       [](DravikTest& t) { t.sendLocalBpaQuery(); },
       1},
      {"qlb qlc",
       {"Sending local BPA query request\n>", "Sending local CSP query request\n>"},
       {"Unknown"},
       [](DravikTest& t) {
         // Two short names on one line run one after the other. What follows a recognised name is
         // read on: "qlbx" runs "qlb" and then fails on "x", and "sv10" sets vport 0x10 without a
         // blank.
         t.sendLocalBpaQuery();
         t.sendLocalCspQuery();
       },
       1 + 1},
      {"qlbx",
       {"Sending local BPA query request\n>", "Unknown command - use help\n>"},
       {},
       [](DravikTest& t) { t.sendLocalBpaQuery(); },
       1},
      {"\n", {"Unknown command - use help\n>"}, {}, nullptr, 0},
      {"   ", {"Unknown command - use help\n>"}, {}, nullptr, 0},
      {"Help", {"Unknown command - use help\n>"}, {"For help"}, nullptr, 0},
      {"cec name", {"Unknown command - use help\n>"}, {}, nullptr, 0},
      {"query ib switch list", {"Unknown command - use help\n>"}, {}, nullptr, 0},
      {"help foo",
       {"For help, please choose a topic below:", ">Unknown command - use help\n>"},
       {},
       nullptr,
       0},
      {"HELP", {"For help, please choose a topic below:"}, {}, nullptr, 0},
      {"help vserial connections",
       {"(lvsc) list virtual serial connections"},
       {"(qlb)"},
       nullptr,
       0},
      // Settings and the address prompts.
      {"sv 1a\nqkcd",
       {"Sending  Marlets CEC FSP data query request"},
       {"New vport value?"},
       [](DravikTest& t) { t.sendKvCecDataQuery(0x1A); },
       1},
      {"sv\n1a\nqkcd",
       {"New vport value? (hex)\n", "Sending  Marlets CEC FSP data query"},
       {},
       [](DravikTest& t) { t.sendKvCecDataQuery(0x1A); },
       1},
      {"sv10\nbn",
       {"Sending BPA NOP command"},
       {"New vport value?"},
       [](DravikTest& t) { t.sendBpaNop(0x10); },
       1},
      {"qkbd",
       {"Sending  Marlets BPA FSP data query request"},
       {},
       [](DravikTest& t) { t.sendKvBpaDataQuery(8); },
       1},
      {"qrb c0a80001\nrm",
       {"Sending remote BPA query request", "Sending register MASK request"},
       {"Remote IP address value?"},
       [](DravikTest& t) {
         // The address typed for the query is kept, so the "rm" on the next line sends it too,
         // together with the default mask.
         t.sendRemoteBpaQuery(0xC0A80001);
         t.sendRegistrationMaskRequest(0xC0A80001, 0x0000000100000001ULL, 0x1F);
       },
       2},
      {"qrc\nc0a80001",
       {"Remote IP address value? (hex)\n>"},
       {"Sending"},
       [](DravikTest& t) { t.sendRemoteCspQuery(0xC0A80001); },
       1},
      {"rm",
       {"Sending register MASK request"},
       {},
       [](DravikTest& t) {
         t.sendRegistrationMaskRequest(0x01010101, 0x0000000100000001ULL, 0x1F);
       },
       1},
      {"si 3232235521\nrd",
       {"Sending DRAVIK registration request"},
       {"New IP address value?"},
       [](DravikTest& t) { t.sendDravikRegistrationRequest(0xC0A80001, 0x0000000100000001ULL); },
       1},
      {"aibs c0a80001\nre",
       {"Sending add IB Switch request", "Sending EL registration request"},
       {},
       [](DravikTest& t) {
         // As with "qrb", the address given to the first command is stored and used by the second.
         t.addIBswitch(0xC0A80001);
         t.sendElRegistrationRequest(0xC0A80001, 0x0000000100000001ULL);
       },
       2},
      {"st 4294967296\nrd",
       {"Sending DRAVIK registration request"},
       {},
       [](DravikTest& t) { t.sendDravikRegistrationRequest(0x01010101, 4294967296ULL); },
       1},
      {"sm\n5\nrm",
       {"Masks:\n  1 = HS_SWITCH\n  2 = HS_ADAPTER\n  4 = HS_BPA\n  8 = HS_CSP\n 16 = HS_SERVER\n"
        " 32 = HS_DRAVIK_MASTER\n 64 = HS_DRAVIK_LISTEN\n128 = HS_EL_MASTER\n256 = HS_EL_LISTEN\n"
        "New Mask value? (decimal)\n>Sending register MASK request"},
       {},
       [](DravikTest& t) { t.sendRegistrationMaskRequest(0x01010101, 0x0000000100000001ULL, 5); },
       1},
      {"aad\naad",
       {"Starting Auto DCA Async Acking\n>Starting Auto DCA Async Acking\n>"},
       {},
       nullptr,
       0},
      // The stress connections are the simulator's, not the shell's.
      {"sa", {">"}, {}, nullptr, 0},
      // BPA commands.
      {"mbsf 5 2", {"Invalid type selection.\n>"}, {"Sending"}, nullptr, 0},
      {"mbsf 4097 1",
       {"Sending Marlets BPA SET FRAME command"},
       {},
       [](DravikTest& t) { t.sendKvBpaSetFrame(8, 1, 1); },
       1},
      {"bd 0a 00",
       {">"},
       {hex_prompt},
       [](DravikTest& t) {
         // The rest of the line is read as hex bytes and sent in that order, with the length taken
         // from how many there are.
         auto b = bytes({0x0a, 0x00});
         t.sendBpaDebug(8, b.data(), b.size());
       },
       1},
      {"bsm 6418-730 5529163",
       {"Sending BPA SET MTMS command", "Unknown command - use help"},
       {},
       [](DravikTest& t) { t.sendBpaSetMtms(8, "6418-730"); },
       1},
      {"bsf 7", {"Sending Bosquin BPA SET FRAME command"}, {}, nullptr, 0},
      // CEC commands.
      {"cd 80 00 00 00 00 01 01 05",
       {">"},
       {hex_prompt, "Sending CEC"},
       [](DravikTest& t) {
         auto b = bytes({0x80, 0, 0, 0, 0, 1, 1, 5});
         t.sendCecDebug(8, b.data(), b.size());
       },
       1},
      {"cn\ncec get name",
       {"Sending CEC NAME command\n", "Sending CEC NAME command\n"},
       {},
       [](DravikTest& t) {
         // The short and the long name lead to the same operation, hence two equal requests.
         t.sendGetCecName(8);
         t.sendGetCecName(8);
       },
       2},
      {"csf 4096", {"Sending CEC SET FRAME command"}, {}, nullptr, 0},
      {"kcdt ab", {"It must be 4 characters\n>"}, {"Trace size?"}, nullptr, 0},
      {"kcdt abcd 64",
       {"Sending Marlets CEC DUMP TRACE command"},
       {},
       [](DravikTest& t) { t.sendKvCecDumpTrace(8, "abcd", 64); },
       1},
      {"cowt\n1\n2\n3\ny\nn\ny\nn",
       {"File id? (decimal)\n", "File offset? (decimal)\n", "Data size? (decimal)\n",
        "Write to storage? (bool)\n", "Write to hardware? (bool)\n",
        "Initialize with zeros? (bool)\n", "Force open? (bool)\n",
        "Sending CSP OPEN WRITE TABLE command"},
       {},
       [](DravikTest& t) { t.sendCspOpenWriteTable(8, 1, 2, 3, true, false, true, false); },
       1},
      {"mcowt 70000 2 3 4 yes",
       {"Sending Marlets CEC OPEN WRITE TABLE command"},
       {},
       [](DravikTest& t) { t.sendKvCecOpenWriteTable(8, 70000 & 0xFFFF, 2, 3, 4, true); },
       1},
      {"ccs",
       {"Sending CEC CLEAR SCRATCHPAD command"},
       {},
       [](DravikTest& t) { t.sendCecClearScratchPad(8); },
       3},
      // FSP commands.
      {"skcm 780",
       {"Sending Marlets SET CEC EVENT MASK command"},
       {"New Mask?"},
       [](DravikTest& t) { t.sendKvSetRegMask(8, 0x780); },
       1},
      {"ckcp\n4",
       {"Password to change? 1=TRELL, 2=general, 3=admin", "Invalid password selection."},
       {"Current Password"},
       nullptr,
       0},
      {"ckcp 2 blank secret secret",
       {"Sending Change CEC FSP Password command"},
       {"secret"},
       [](DravikTest& t) { t.sendChangeFspPassword(8, 2, "", "secret", 0); },
       1},
      {"ckbp 3 old blank blank",
       {"Sending Change BPA FSP Password command"},
       {},
       [](DravikTest& t) { t.sendChangeFspPassword(8, 3, "old", "", 1); },
       1},
      {"ckcp 2 old secret secreT", {"New passwords do not match.\n>"}, {"Sending"}, nullptr, 0},
      // FSP connections.
      {"aklc 10.0.0.1 blank",
       {"Sending Add CEC FSP for Lpar Management command"},
       {},
       [](DravikTest& t) { t.sendAddFsp("10.0.0.1", "", 0, 0); },
       1},
      {"aknb blank pw",
       {"Sending Add BPA FSP for Network Management command"},
       {},
       [](DravikTest& t) { t.sendAddFsp("blank", "pw", 1, 1); },
       1},
      {"rkcc 0\nrkcc 4",
       {"Invalid type selection.\n>", "Invalid type selection.\n>"},
       {"Sending"},
       nullptr,
       0},
      {"rkbc 3",
       {"Sending Reset/Remove Marlets BPA FSP Connection"},
       {"Type of remove?"},
       [](DravikTest& t) { t.resetKvBpaFspConnection(8, 3); },
       1},
      {"ckchp blank",
       {"Sending Change HWS CEC FSP Password command"},
       {},
       [](DravikTest& t) { t.sendChangeHwsFspPassword(8, "", 0); },
       1},
      // Registers.
      {"sr 16\n15\n1000",
       {"Invalid SCOM chip number! Chip number must be between 0 and 15.\n"
        "SMA Number? Bosquin:(0-7)/Marlets:(0-15) (decimal)\n",
        "SCOM Address? (hex)\n", "Sending CSP SCOM READ command"},
       {},
       [](DravikTest& t) { t.sendScomCommand(8, 0, 15, 0x1000, 0, 0); },
       1},
      {"swm 3 1000 ff 0f",
       {"Sending CSP SCOM MASK command"},
       {hex_prompt, "(decimal)"},
       [](DravikTest& t) { t.sendScomCommand(8, 2, 3, 0x1000, 0xFF, 0x0F); },
       1},
      {"sw 1 2 ffffffffffffffff",
       {"Sending CSP SCOM WRITE command"},
       {},
       [](DravikTest& t) { t.sendScomCommand(8, 1, 1, 2, UINT64_MAX, 0); },
       1},
      {"jr 300 5 10",
       {"Sending SWITCH JTAG READ command"},
       {},
       [](DravikTest& t) { t.sendJtagCommand(8, false, 44, 5, 0x10, 0); },
       1},
      // Virtual serial connections.
      {"ovsc 1 2 3", {"Invalid protocol.\n>"}, {"Sending"}, nullptr, 0},
      {"ovsc 1 2 1",
       {"Sending OPEN VIRTUAL SERIAL CONNECTION command"},
       {},
       [](DravikTest& t) { t.sendOpenVirtualSerialConnection(8, 1, 2, 1); },
       1},
      {"wvsc 1 2 48 49 0d",
       {"Sending WRITE VIRTUAL SERIAL CONNECTION command"},
       {},
       [](DravikTest& t) {
         // The first two numbers are arguments of their own. The hex bytes begin after them, which
         // gives a length of 3.
         auto b = bytes({0x48, 0x49, 0x0d});
         t.sendWriteVirtualSerialConnection(8, 1, 2, 3, b.data());
       },
       1},
      {"cvsc 1 2 yes",
       {"Sending CLOSE VIRTUAL SERIAL CONNECTION command"},
       {},
       [](DravikTest& t) { t.sendCloseVirtualSerialConnection(8, 1, 2, true); },
       1},
      // The end of the input abandons a command that still lacks arguments.
      {"sv", {">"}, {"New vport value?"}, nullptr, 0},
      {"kcdt abcd", {">"}, {"Trace size?", "Sending"}, nullptr, 0},
      {"cowt 1 2 3 y n", {">"}, {"Sending"}, nullptr, 0},
  };
  // The rows share one client and one connection. The table can be reordered, because check resets
  // the settings and takes the fence's reply out of the queue.
  for (const Row& row : rows) check(row);
}

TEST_F(DravikInterpreter, AByteLineLongerThanTheBufferIsAskedAgain) {
  std::string line = "bd";
  // The loop includes its upper bound, so the line carries BYTE_BUFFER_SIZE + 1 bytes, one more
  // than the buffer takes.
  for (int i = 0; i <= DravikTest::BYTE_BUFFER_SIZE; ++i) line += " 1";
  // The long line is dropped whole and the prompt is printed again. The second line then supplies
  // the bytes, so one request with 0a 00 is sent and counted. The temporary string behind c_str
  // lives until check has returned.
  check({(line + "\n0a 00").c_str(),
         {"Enter hex string: (example: 0a 00 - bpa nop) (hex)\n"},
         {},
         [](DravikTest& t) {
           auto b = bytes({0x0a, 0x00});
           t.sendBpaDebug(8, b.data(), b.size());
         },
         1});
}

// The "qlb" on the second line must not run: the count stays at 3 and nothing is printed, not even
// a prompt.
TEST_F(DravikInterpreter, QuitAndExitEndAtOnce) {
  for (const char* word : {"quit", "exit"}) {
    int count = 3;
    out.str("");
    EXPECT_EQ(runScript(std::string(word) + "\nqlb", count), CommandOutcome::END_PROGRAM);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(out.str(), "");
  }
}

TEST_F(DravikInterpreter, ASettingIsReadWhenTheCommandSends) {
  // The vport of the second "bn" is the one set between the two.
  check({"bn\nsv 9\nbn",
         {},
         {},
         [](DravikTest& t) {
           // The default vport 8 applies to the first command, as the change comes after it has
           // been sent.
           t.sendBpaNop(8);
           t.sendBpaNop(9);
         },
         2});
  // Can be read here because check resets the settings before a script and not after it.
  EXPECT_EQ(shellSettings().vport, 9u);
  // An address prompt shares the one address: "qtm" sets what "rd" sends.
  check({"qtm 0a000001\nrd",
         {"Sending Trell MTMS query request"},
         {},
         [](DravikTest& t) {
           t.sendTrellMtmsQuery(0x0A000001);
           t.sendDravikRegistrationRequest(0x0A000001, 0x0000000100000001ULL);
         },
         2});
}

}  // namespace
