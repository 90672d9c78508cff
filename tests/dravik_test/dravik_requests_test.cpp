// The request bytes of the test shell, as the simulated hardware server
// received them (its byte log), against golden bytes written from the wire
// layouts: header little-endian, pass-through commands big-endian.
#include <functional>
#include <string>
#include <vector>

#include "DravikSim.h"

using dravik_testing::DravikSim;
using dravik_testing::packetHex;

namespace {

// Drops the spaces that group the golden bytes by field. Nothing else changes, letter case
// included, so the goldens have to use the same digits as the server's log.
std::string clean(const std::string& hex) {
  std::string out;
  for (char c : hex)
    if (c != ' ') out += c;
  return out;
}

// Sixteen zero bytes, for the rows that spell out their header by hand. The 14 bytes before them
// (marker 4, type and opcode 2, length 2, vport 4, two more) bring it to 30.
const std::string ZERO_CORR(32, '0');

// One operation and everything it must cause. The size of the expected list serves twice: as the
// number of requests the server must log and as the value the operation must return.
struct Row {
  const char* name;
  // Takes the client as an argument, so the table can be built once without a fixture and run
  // against the client of the current test.
  std::function<int(DravikTest&)> send;
  std::vector<std::string> expect;  // hex of each request, in order
  // An empty string is a check too: the operation must print nothing. Printed bytes are the
  // payload without the 30-byte header, in hex without leading zeros, so 0x05 shows as 5.
  const char* printed;              // what the operation prints; nullptr: not checked
};

// Builds the pass-through command that packetHex then wraps as payload. The caller works out the
// total, which counts the whole command: 24 fixed bytes plus the data. No data gives 18, the eight
// data bytes of the dump trace give 20, and the clearing write with 16 + 128 data bytes gives a8.
// Only the low byte of the big-endian length is passed, so a command above 255 bytes does not fit
// this helper.
std::string fips(const std::string& total, const std::string& target, const std::string& op,
                 const std::string& data = "") {
  // The fixed part is marker 4, length 4, zeros 4, target 2, the bytes 08 and 00, zeros 4,
  // operation 2 and zeros 2, which makes 24. A wrong total is not noticed here; it shows as a
  // mismatch against the log.
  return "decaff00 000000" + total + " 00000000 " + target + " 08 00 00000000 " + op + " 0000 " +
         data;
}

// Gives the golden table, built on the first call. To add a row, write the header fields
// little-endian through packetHex and the pass-through command inside it big-endian; packetHex
// fills in the length of the payload, but totals inside a command are the row's own task. Names
// and passwords are sent with a closing zero byte which their length counts: "pwd" goes out as
// 0400 707764 00.
const std::vector<Row>& rows() {
  // The 128 zero bytes that the clearing write carries, matching the size 00000080 in the same
  // request. It has to stand before the table, whose initializer reads it.
  static const std::string PAD128(256, '0');
  // Static storage lets the lambdas use these arrays without capturing them, and keeps the bytes
  // alive for as long as the table.
  static const uint8_t three[3] = {'a', 'b', 'c'};
  static const uint8_t two[2] = {1, 2};
  // Some operations send several requests, listed in sending order. The Bosquin scratch pad read
  // is an open, a read and a close, with the same bytes as the direct CSP rows for table 7 and
  // size 64. In the password rows a star stands for each byte from the first length field on, so
  // the lengths are hidden as well: 2+4+1 and 2+6+1 bytes make the 16 stars of the CEC row.
  static const std::vector<Row> table = {
      // Queries, switch list and registrations.
      {"remote CSP query",
       [](DravikTest& d) { return d.sendRemoteCspQuery(0x0A000001); },
       {"abababab 10 29 0400 00000000 00 00" + ZERO_CORR + "0100000a"},
       ""},
      {"local network BPA query",
       [](DravikTest& d) { return d.sendLocalNetBpaQuery(); },
       {"abababab 10 35 0400 00000000 0000" + ZERO_CORR + "01000000"},
       ""},
      {"local LPAR CEC query",
       [](DravikTest& d) { return d.sendLocalLparCecQuery(); },
       {packetHex(0x10, 0x20, "00000000")},
       ""},
      {"CEC data query",
       [](DravikTest& d) { return d.sendKvCecDataQuery(8); },
       {packetHex(0x10, 0x23, "", 8)},
       ""},
      {"global IP query",
       [](DravikTest& d) { return d.sendGlobalIPQuery(); },
       {packetHex(0x10, 0x26, "")},
       ""},
      {"switch added",
       [](DravikTest& d) { return d.addIBswitch(0xC0A80001); },
       {packetHex(0x60, 0x01, "0100a8c0")},
       ""},
      {"switch removed",
       [](DravikTest& d) { return d.rmIBswitch(0xC0A80001); },
       {packetHex(0x60, 0x04, "0100a8c0")},
       ""},
      {"registration, time stamp low word first",
       [](DravikTest& d) {
         // The two halves differ so that their order shows: the 3 of the low word must come out
         // ahead of the 2 of the high word. The first argument reads the same in both byte orders
         // and proves nothing about its own.
         return d.sendDravikRegistrationRequest(0x01010101, 0x0000000200000003);
       },
       {packetHex(0x20, 0x31, "01010101 03000000 02000000")},
       ""},
      {"event-log registration",
       [](DravikTest& d) { return d.sendElRegistrationRequest(0x0A000001, 0x1122334455667788); },
       {packetHex(0x20, 0x37, "0100000a 88776655 44332211")},
       ""},
      {"mask registration",
       [](DravikTest& d) {
         // Both words of the time stamp are 1, so this row does not test their order; the
         // registration rows above do. What it adds is the mask, 0x1F, as a little-endian word at
         // the end.
         return d.sendRegistrationMaskRequest(0x01010101, 0x0000000100000001, 0x1F);
       },
       {packetHex(0x20, 0x40, "01010101 01000000 01000000 1f000000")},
       ""},
      {"CEC event registration",
       [](DravikTest& d) { return d.sendKvCecAsyncRegistration(5); },
       {packetHex(0x20, 0x3A, "", 5)},
       ""},
      {"CIM client registration",
       [](DravikTest& d) { return d.sendHsCimClientDaemonRegistration(); },
       {packetHex(0x20, 0x46, "")},
       ""},
      // FSP connections: the payload is A + P + 8 bytes.
      {"add CEC connection",
       [](DravikTest& d) {
         // The last argument picks the opcode, 0x63 here and 0x76 in the BPA row below. Counting
         // the closing zeros, the address takes 9 bytes and the password 4, so the payload is 9 +
         // 4 + 8 = 21 bytes.
         return d.sendAddFsp("fsp-0008", "pwd", NETWORK_MANAGEMENT, KV_CEC_FSP);
       },
       {packetHex(0x50, 0x63, "0900 6673702d30303038 00 0400 707764 00 01000000")},
       ""},
      {"add BPA connection, empty password",
       [](DravikTest& d) { return d.sendAddFsp("fsp-0008", "", LPAR_MANAGEMENT, KV_BPA_FSP); },
       {packetHex(0x50, 0x76, "0900 6673702d30303038 00 0100 00 00000000")},
       ""},
      {"platform password",
       [](DravikTest& d) { return d.sendChangeHwsFspPassword(7, "pw", 0); },
       {packetHex(0x50, 0x6C, "0300 7077 00", 7)},
       ""},
      {"BPA connection removed",
       [](DravikTest& d) { return d.resetKvBpaFspConnection(7, 2); },
       {packetHex(0x50, 0x7C, "02", 7)},
       ""},
      {"CEC connection reset",
       [](DravikTest& d) { return d.resetKvCecFspConnection(7, 1); },
       {packetHex(0x50, 0x69, "01", 7)},
       ""},
      // Virtual serial.
      {"vserial list",
       [](DravikTest& d) { return d.sendListVirtualSerialConnections(9); },
       {packetHex(0x90, 0x01, "", 9)},
       ""},
      {"vserial open",
       [](DravikTest& d) { return d.sendOpenVirtualSerialConnection(9, 3, 1, 2); },
       {packetHex(0x90, 0x04, "0300 0100 0000 0200", 9)},
       ""},
      {"vserial close",
       [](DravikTest& d) { return d.sendCloseVirtualSerialConnection(9, 3, 1, true); },
       {packetHex(0x90, 0x07, "0300 0100 0100", 9)},
       ""},
      {"vserial write, no data",
       [](DravikTest& d) { return d.sendWriteVirtualSerialConnection(9, 3, 1, 0, nullptr); },
       {packetHex(0x90, 0x0A, "0300 0100 0000", 9)},
       ""},
      {"vserial write",
       [](DravikTest& d) { return d.sendWriteVirtualSerialConnection(9, 3, 1, 3, three); },
       {packetHex(0x90, 0x0A, "0300 0100 0300 616263", 9)},
       ""},
      // CEC commands (Marlets forms).
      {"CEC name",
       [](DravikTest& d) { return d.sendGetCecName(8); },
       {packetHex(0x50, 0x60, fips("18", "0005", "1104"), 8)},
       "Sending Marlets CEC Command: de ca ff 0 0 0 0 18 0 0 0 0 0 5 8 0 0 0 0 0 11 4 0 0 \n"},
      {"CEC frame and cage",
       [](DravikTest& d) { return d.sendCecGetCage(8); },
       {packetHex(0x50, 0x60, fips("18", "0005", "0f0b"), 8)},
       nullptr},
      {"dump trace, component upper-cased",
       [](DravikTest& d) { return d.sendKvCecDumpTrace(8, "nmtr", 0x1000); },
       {packetHex(0x50, 0x60, fips("20", "0003", "0001", "4e4d5452 00001000"), 8)},
       nullptr},
      {"event mask read",
       [](DravikTest& d) { return d.sendKvGetRegMask(8); },
       {packetHex(0x50, 0x60, fips("18", "0005", "0102"), 8)},
       nullptr},
      {"event mask set",
       [](DravikTest& d) { return d.sendKvSetRegMask(8, 0x780); },
       {packetHex(0x50, 0x60, fips("20", "0005", "0103", "00000004 00000780"), 8)},
       nullptr},
      {"adapter topology",
       [](DravikTest& d) { return d.sendKvGetAdapterTopologyStateInfo(8); },
       {packetHex(0x50, 0x60, fips("18", "0006", "8f00"), 8)},
       nullptr},
      {"CEC password change, passwords never printed",
       [](DravikTest& d) { return d.sendChangeFspPassword(8, 2, "oldp", "newpas", KV_CEC_FSP); },
       {packetHex(0x50, 0x60,
                  fips("2c", "0007", "8741", "02 000000 0005 6f6c6470 00 0007 6e6577706173 00"),
                  8)},
       "Sending Marlets CEC Command: de ca ff 0 0 0 0 2c 0 0 0 0 0 7 8 0 0 0 0 0 87 41 0 0 2 0 0 "
       "0 * * * * * * * * * * * * * * * * \n"},
      {"BPA password change, passwords never printed",
       [](DravikTest& d) { return d.sendChangeFspPassword(8, 1, "o", "n", KV_BPA_FSP); },
       {packetHex(0x50, 0x73, fips("24", "0007", "8741", "01 000000 0002 6f 00 0002 6e 00"), 8)},
       "Sending Marlets BPA Command: de ca ff 0 0 0 0 24 0 0 0 0 0 7 8 0 0 0 0 0 87 41 0 0 \n"
       "1 0 0 0 * * * * * * * * \n"},
      {"raw CEC command of no bytes",
       [](DravikTest& d) { return d.sendCecDebug(8, nullptr, 0); },
       {packetHex(0x50, 0x60, "", 8)},
       "Sending Marlets CEC Command: \n"},
      // Bosquin CSP tables, called directly.
      {"CSP open write table",
       [](DravikTest& d) { return d.sendCspOpenWriteTable(8, 7, 0, 64, true, false, true, false); },
       {packetHex(0x40, 0x57, "80000000 00 01 08 1c 00000007 00000000 00000040 41", 8)},
       "Sending CSP Command: 80 0 0 0 0 1 8 1c 0 0 0 7 0 0 0 0 0 0 0 40 41 \n"},
      {"CSP close write table, discard",
       [](DravikTest& d) { return d.sendCspCloseWriteTable(8, 7, false); },
       {packetHex(0x40, 0x57, "80000000 00 02 08 1b 00000007 ff", 8)},
       nullptr},
      {"CSP close read table",
       [](DravikTest& d) { return d.sendCspCloseReadTable(8, 7); },
       {packetHex(0x40, 0x57, "80000000 00 02 08 1b 00000007 80", 8)},
       nullptr},
      {"CSP open read table",
       [](DravikTest& d) { return d.sendCspOpenReadTable(8, 7, 64); },
       {packetHex(0x40, 0x57, "80000000 00 01 08 1b 00000007 00000040", 8)},
       nullptr},
      {"CSP read table",
       [](DravikTest& d) { return d.sendCspReadTable(8, 7, 0, 64); },
       {packetHex(0x40, 0x57, "80000000 00 01 08 19 00000007 00000000 00000040", 8)},
       nullptr},
      {"CSP write table",
       [](DravikTest& d) { return d.sendCspWriteTable(8, 7, 4, 2, two); },
       {packetHex(0x40, 0x57, "80000000 00 02 08 19 00000007 00000004 00000002 0102", 8)},
       nullptr},
      {"CSP update window",
       [](DravikTest& d) { return d.sendCspOpenUpdateWindow(8, 300); },
       {packetHex(0x40, 0x57, "80000000 00 01 07 51 0000 012c", 8)},
       nullptr},
      // Scratch pad: three requests in a row, Marlets form.
      {"read scratch pad",
       [](DravikTest& d) { return d.sendCecReadScratchPad(8); },
       {packetHex(0x50, 0x60,
                  fips("2c", "0005", "0204", "0000 fed2 00000000 01 00 0000 00000000 00000000"), 8),
        packetHex(0x50, 0x60, fips("28", "0005", "0206", "0000 fed2 00000000 00000000 00000080"),
                  8),
        packetHex(0x50, 0x60, fips("21", "0005", "0205", "0000 fed2 00000000 80"), 8)},
       nullptr},
      {"clear scratch pad",
       [](DravikTest& d) { return d.sendCecClearScratchPad(8); },
       {packetHex(0x50, 0x60,
                  fips("2c", "0005", "0204", "0000 fed2 00000000 02 00 0000 00000000 00000080"), 8),
        packetHex(0x50, 0x60,
                  fips("a8", "0005", "0207", "0000 fed2 00000000 00000000 00000080" + PAD128), 8),
        packetHex(0x50, 0x60, fips("21", "0005", "0205", "0000 fed2 00000000 01"), 8)},
       nullptr},
      {"Bosquin read scratch pad",
       [](DravikTest& d) { return d.sendBosquinCecReadScratchPad(8); },
       {packetHex(0x40, 0x57, "80000000 00 01 08 1b 00000007 00000040", 8),
        packetHex(0x40, 0x57, "80000000 00 01 08 19 00000007 00000000 00000040", 8),
        packetHex(0x40, 0x57, "80000000 00 02 08 1b 00000007 80", 8)},
       nullptr},
      {"Bosquin clear scratch pad",
       [](DravikTest& d) { return d.sendBosquinCecClearScratchPad(8); },
       {packetHex(0x40, 0x57, "80000000 00 01 08 1c 00000007 00000000 00000040 41", 8),
        packetHex(0x40, 0x57, "80000000 00 02 08 1b 00000007 01", 8)},
       nullptr},
      // SCOM in both families.
      {"SCOM, Marlets",
       [](DravikTest& d) { return d.sendScomCommand(8, 1, 3, 0x800, 0x1122334455667788, 0); },
       {packetHex(0x50, 0x60,
                  fips("3c", "0006", "9f01",
                       "0001 0020 01010001 00000003 00000800 00000000 1122334455667788 "
                       "0000000000000000"),
                  8)},
       nullptr},
      {"SCOM, Bosquin, SMA 6 is chip 12",
       [](DravikTest& d) { return d.sendBosquinScomCommand(8, 2, 6, 0x800, 5, 0xFF); },
       {packetHex(0x40, 0x57,
                  "80000000 00 01 01 28 0001 0000 01020001 0000000c 00000800 00000000 "
                  "0000000000000005 00000000000000ff",
                  8)},
       nullptr},
      // BPA commands.
      {"BPA no-operation",
       [](DravikTest& d) { return d.sendBpaNop(0); },
       {packetHex(0x50, 0x73, fips("1c", "001a", "8010", "0a000000"), 0)},
       "Sending Marlets BPA Command: de ca ff 0 0 0 0 1c 0 0 0 0 0 1a 8 0 0 0 0 0 80 10 0 0 \n"
       "a 0 0 0 \n"},
      {"set MTMS, padded",
       [](DravikTest& d) { return d.sendBpaSetMtms(5, "7390-QN4AB"); },
       {packetHex(0x50, 0x73,
                  fips("2e", "001a", "8010", "32000000 ff 01 00 373339302d514e34414230303030 30"),
                  5)},
       nullptr},
      {"set MTMS, cut",
       [](DravikTest& d) { return d.sendBpaSetMtms(5, "7390-QN4ABCDEFGHI"); },
       {packetHex(0x50, 0x73,
                  fips("2e", "001a", "8010", "32000000 ff 01 00 373339302d514e3441424344454647"),
                  5)},
       nullptr},
      {"JTAG read",
       [](DravikTest& d) { return d.sendJtagCommand(5, false, 2, 0x0F, 0x0123, 0); },
       {packetHex(0x50, 0x73,
                  fips("2b", "001a", "8010", "71000000 02 0000 02 72 00 0f 01 01 00000000 0123"),
                  5)},
       nullptr},
      {"set frame, Marlets",
       [](DravikTest& d) { return d.sendKvBpaSetFrame(5, 100, 1); },
       {packetHex(0x50, 0x73, fips("1e", "001a", "8010", "63000001 0064"), 5)},
       nullptr},
      {"BPA event mask set",
       [](DravikTest& d) { return d.sendKvSetBpaRegMask(5, 0x10); },
       {packetHex(0x50, 0x73, fips("20", "0005", "0103", "00000004 00000010"), 5)},
       nullptr},
      {"DCA acknowledgement, Marlets",
       [](DravikTest& d) { return d.sendDcaAsyncAck(0x12, 0x34, 6, 3); },
       {packetHex(0x50, 0x73,
                  fips("2b", "001a", "8010", "71000000 03 0000 02 41 00 00 01 00 00000000 1234"),
                  6)},
       ""},
      // Bosquin forms, called directly.
      {"Bosquin BPA no-operation",
       [](DravikTest& d) { return d.sendBosquinBpaNop(4); },
       {packetHex(0x80, 0x54, "0a00", 4, 0xFF)},
       "Sending BPA Command: a 0 \n"},
      {"Bosquin get MTMS",
       [](DravikTest& d) { return d.sendBosquinBpaGetMtms(4); },
       {packetHex(0x80, 0x54, "3100ff0100000f", 4, 0xFF)},
       nullptr},
      {"Bosquin JTAG write",
       [](DravikTest& d) { return d.sendBosquinJtagCommand(5, true, 2, 5, 0x10, 0xAABBCCDD); },
       {packetHex(0x80, 0x54, "71 00 02 00 00 02 77 00 05 03 01 00000000 0010 aabbccdd", 5, 0xFF)},
       nullptr},
      {"Bosquin DCA acknowledgement",
       [](DravikTest& d) { return d.sendBosquinDcaAsyncAck(0x12, 0x34, 6, 3); },
       {packetHex(0x80, 0x51, "71 00 03 00 00 02 41 00 00 01 00 00000000 1234", 6, 3)},
       ""},
      {"Bosquin CEC name",
       [](DravikTest& d) { return d.sendBosquinGetCecName(8); },
       {packetHex(0x40, 0x57, "80000000 00 01 01 02", 8)},
       "Sending CSP Command: 80 0 0 0 0 1 1 2 \n"},
      {"Bosquin set frame",
       [](DravikTest& d) { return d.sendBosquinCecSetFrame(8, 0x123); },
       {packetHex(0x40, 0x57, "80000000 00 02 09 02 0123", 8)},
       nullptr},
      {"Bosquin GET UID",
       [](DravikTest& d) { return d.sendBosquinCecGetCage(8); },
       {packetHex(0x40, 0x57, "80000000 00 01 01 04", 8)},
       nullptr},
  };
  return table;
}

// Runs the rows one after another on the same client and connection. Each row collects its own
// requests before the next one sends, so a mismatch is reported under the row that caused it.
TEST_F(DravikSim, RequestBytesMatchTheGoldenTable) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    // Clears what the rows before have printed, since the text is compared as a whole.
    out.str("");
    // The return value counts requests, not bytes: the scratch pad read with three requests must
    // give 3.
    int sent = row.send(client());
    EXPECT_EQ(sent, static_cast<int>(row.expect.size()));
    std::vector<std::string> got = newRequests(row.expect.size());
    // Has to end the test on a mismatch, because the loop below indexes the expected list by the
    // number of requests received.
    ASSERT_EQ(got.size(), row.expect.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], clean(row.expect[i])) << i;
    // The null check must come first, since a string cannot be compared with a null pointer.
    if (row.printed != nullptr) {
      EXPECT_EQ(out.str(), row.printed);
    }
  }
}

// Each refusal has to return 0 and print exactly its message. The server's log is read once, after
// all refusals and the four accepted calls, and must then hold four requests.
TEST_F(DravikSim, RefusedArgumentsSendNothingAndSaySo) {
  // One character over the limit. With the empty password the payload would be 8184 + 1 + 8 = 8193
  // bytes, while 8182 characters make 8192, which the call further down sends.
  const std::string long_text(8183, 'a');
  // As long as the largest write tried below, so every length passed with this pointer stays
  // within the vector.
  const std::vector<uint8_t> big(2029, 0);
  struct Refusal {
    // A std::function rather than a plain function pointer, because some of the lambdas capture
    // the two locals above by reference. Those outlive the array.
    std::function<int(DravikTest&)> send;
    const char* text;
  } refusals[] = {
      {[](DravikTest& d) { return d.sendCspDumpTrace(8); }, "Not supported for Marlets.\n"},
      {[](DravikTest& d) { return d.sendBosquinBpaSetFrame(5, 100); },
       "Not supported for Marlets.\n"},
      {[](DravikTest& d) { return d.sendCecSetFrame(5, 100); }, "Not supported for Marlets.\n"},
      {[](DravikTest& d) { return d.sendGetCecMtms(8); },
       "Not supported for Marlets. Use qkcd to see CEC MTMS.\n"},
      {[](DravikTest& d) { return d.sendAddFsp("a", "b", 1, 2); }, "Invalid connection type.\n"},
      {[](DravikTest& d) { return d.sendChangeHwsFspPassword(1, "b", 7); },
       "Invalid connection type.\n"},
      {[&](DravikTest& d) { return d.sendAddFsp(long_text, "", 1, 0); },
       "Address and password too long: together at most 8182 characters. Nothing sent.\n"},
      {[](DravikTest& d) {
         // 33 + 34 is 67 characters, one more than allowed.
         return d.sendChangeFspPassword(8, 1, std::string(33, 'o'), std::string(34, 'n'), 0);
       },
       "Passwords too long: together at most 66 characters. Nothing sent.\n"},
      {[&](DravikTest& d) { return d.sendCspWriteTable(8, 7, 0, 2029, big.data()); },
       "Too much write size. Write size must be at most 2028. Nothing sent.\n"},
      {[&](DravikTest& d) { return d.sendKvCecWriteTable(8, 1, 0, 0, 257, big.data()); },
       "Too much write length. Write length must be less than 256.\n"},
      {[](DravikTest& d) { return d.sendBosquinScomCommand(8, 0, 8, 0, 0, 0); },
       "Invalid SCOM chip number! Chip number must be between 0 and 7.\n"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.text);
    out.str("");
    EXPECT_EQ(r.send(client()), 0);
    // Comparing the whole output also proves that no "Sending" line was printed before the
    // refusal.
    EXPECT_EQ(out.str(), r.text);
  }
  // The limits themselves still go out.
  EXPECT_EQ(client().sendAddFsp(std::string(8182, 'a'), "", 1, 0), 1);
  EXPECT_EQ(client().sendKvCecWriteTable(8, 1, 0, 0, 256, big.data()), 1);
  // Going by the golden write row, 20 bytes stand before the data, so 2028 data bytes fill a
  // payload of 2048.
  EXPECT_EQ(client().sendCspWriteTable(8, 7, 0, 2028, big.data()), 1);
  // 66 characters in all. By the layout of the golden rows the command is then 24 + 4 + (2 + 34) +
  // (2 + 34) = 100 bytes.
  EXPECT_EQ(client().sendChangeFspPassword(8, 1, std::string(33, 'o'), std::string(33, 'n'), 0), 1);
  // Nothing else reached the server.
  EXPECT_EQ(newRequests(4).size(), 4u);
}

// Sends a marker whose last byte is ac where a proper header has ab, with nothing behind it. The
// call still counts as one request sent.
TEST_F(DravikSim, BrokenBeginMarkerIsExactlyFourBytes) {
  EXPECT_EQ(client().sendBadBop(), 1);
  std::vector<std::string> got = newRequests(1);
  ASSERT_EQ(got.size(), 1u);
  // Compared without clean, because the space belongs to the log entry: the server puts the word
  // "bad" before bytes that do not start with the right marker.
  EXPECT_EQ(got[0], "bad abababac");
}

// Uses a plain client without the simulator fixture, and nothing here opens a connection. Every
// send must then return 0, whichever kind of request it makes.
TEST(DravikOffline, NothingIsWrittenWithoutAConnection) {
  DravikTest d("localhost", 1, 0);
  std::ostringstream sink;
  // Takes the client's output into a local stream; its text is not checked.
  d.setOutput(sink);
  EXPECT_EQ(d.sendLocalBpaQuery(), 0);
  EXPECT_EQ(d.sendBadBop(), 0);
  EXPECT_EQ(d.sendKvDcaAsyncAck(1, 2, 3, 4), 0);
  // An operation of three requests reports 0 as well, not a partial count.
  EXPECT_EQ(d.sendCecReadScratchPad(8), 0);
  // Failing to send without ever having connected must not be reported as a lost connection.
  EXPECT_FALSE(d.commandConnectionLost());
}

}  // namespace
