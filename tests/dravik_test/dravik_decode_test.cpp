// Reply decoding as the operator reads it: replies and events pushed by the
// simulated hardware server, decoded by parseResponse and
// parseResponseForVportList. The clock is fixed, so the trip time is known.
#include <string>

#include "DravikSim.h"
#include "FakeClock.h"

using dravik_testing::DravikSim;
using dravik_testing::packetHex;

namespace {

// Golden text of a reply with major 20, minor 41, vport 7 and no payload. The last line follows
// from the fixed clock: the test that compares against it advances the clock by 1500, which shows
// as 1500000 usec, so a change to that number has to be made in both places.
const char* const EMPTY_REPLY =
    "DECODE HEADER : \n"
    "HDR->BOP      : abababab\n"
    "HDR->MAJOR    :       20\n"
    "HDR->MINOR    :       41\n"
    "HDR->LENGTH   :     0000\n"
    "HDR->VPORT    : 00000007\n"
    "HDR->CAGE     :       00\n"
    "HDR->RESERVED :       00\n"
    "HDR->CORR     : 00000000 00000000 00000000 00000000\n"
    "PAYLOAD HEX   : \n"
    "PAYLOAD ASCII : \n"
    "TRIP TIME     : 1500000 usec\n\n\n";

// Builds the payload of a pass-through message as hex text. The header comes to 24 bytes: 12 fixed
// bytes, `target`, 08, the pad byte, four zero bytes, `op` and `status`, and `data` follows at
// byte 24. `target`, `op` and `status` therefore have to be four hex digits each. The second word
// stays zero, where the payloads written out in full below carry their total size, such as 0x28
// for 40 bytes.
std::string fipsHex(const std::string& target, const std::string& op, const std::string& status,
                    const std::string& data, int pad = 0) {
  // Room for two hex digits and the terminator: a pad of 200 becomes "c8". The value has to stay
  // within 0 to 255, since a third digit would shift the fields behind it.
  char p[4];
  std::snprintf(p, sizeof p, "%02x", pad);
  return "decaff00 00000000 00000000 " + target + " 08 " + p + " 00000000 " + op + " " + status +
         " " + data;
}

class DravikDecode : public DravikSim {
 protected:
  // Pushes `hex` to the command connection and decodes one message; the
  // decoder's text.
  std::string decode(const std::string& hex) {
    // The message has to be pumped in before parseResponse is called, because the push writes to
    // the simulator's end of the connection.
    push(command_conn, hex);
    EXPECT_EQ(pumpUntil(client().getFd(), 1).count, 1);
    // Clears what earlier decodes wrote, so the returned text belongs to this message alone.
    out.str("");
    last_sent = client().parseResponse();
    return out.str();
  }
  // The decoder's text between the ASCII section and the trip time.
  std::string decoded(const std::string& hex) {
    // Cuts the middle out of the full text, so a case need not repeat the header and the two
    // dumps. A message the decoder adds nothing to gives an empty string, because the trip time
    // line then starts right at start + 1.
    std::string text = decode(hex);
    // The label is 16 characters long, which is why continuation lines are indented by 16 blanks.
    // Decoder notes such as "              : CSP READ TABLE" have 14 blanks before the colon and
    // so are not taken for a continuation.
    size_t ascii = text.find("PAYLOAD ASCII : ");
    size_t start = text.find('\n', ascii);
    // The ASCII section may run over several lines; they begin with 16 blanks.
    while (text.compare(start + 1, 16, std::string(16, ' ')) == 0)
      start = text.find('\n', start + 1);
    // The first trip time label ends the block. The length leaves out the label but keeps the
    // newline before it, so expected texts end with their own newline.
    size_t trip = text.find("TRIP TIME     : ");
    return text.substr(start + 1, trip - start - 1);
  }
  // Takes the simulator's answer to a request the test sent.
  void dropAnswer() {
    // The assertion leaves this helper alone, not the test that called it. It keeps getResponse
    // from running when no answer has arrived.
    ASSERT_EQ(pumpUntil(client().getFd(), 1).count, 1);
    client().getResponse();
  }
  quorl::test::FakeClock clock;
  // Starts at -1, which differs from both values the tests expect, 0 for nothing written and 1 for
  // one acknowledgement.
  int last_sent = -1;  // what the last decode wrote
};

// The query goes out and its answer is taken while the clock stands still. The advance of 1500
// then falls between that request and the pushed reply, and this is the time the reply shows.
TEST_F(DravikDecode, EmptyPayloadGivesHeaderSectionsAndTripTime) {
  client().sendLocalBpaQuery();
  dropAnswer();
  clock.advance(1500);
  EXPECT_EQ(decode(packetHex(0x20, 0x41, "", 7)), EMPTY_REPLY);
}

// The first dump line holds six words, the 24 header bytes, and the second the 16 bytes of data.
// The decoded fields come from the start of that data: 0001 is the frame number and the next byte,
// 02, the cage.
TEST_F(DravikDecode, FipsPayloadBreaksAfterItsHeader) {
  std::string text = decode(packetHex(
      0x50, 0x61,
      "decaff00 00000028 00000000 0005 08 00 00000000 0f0b 0000 0001 0203 04050607 08090a0b "
      "0c0d0e0f",
      8));
  EXPECT_NE(text.find("PAYLOAD HEX   : decaff00 00000028 00000000 00050800 00000000 0f0b0000 \n"
                      "                00010203 04050607 08090a0b 0c0d0e0f \n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("FRAME NUMBER   :       0001\nCAGE ID   :       02\n"), std::string::npos);
}

// Each expected text is compared whole, blanks included: a full group of four bytes is followed by
// a blank, while a shorter last group such as "b5" is not. Vport and address words arrive low byte
// first, so 0100a8c0 prints as c0a80001, and a list breaks after nine words.
TEST_F(DravikDecode, DecodedBlocksMatchTheirGoldenText) {
  // The UID cases look at the digits behind the first dot: "U78A9.13.A" gives cage 07 and "U.18"
  // gives 00, while text without a dot gives ff. In the JTAG cases the chip mask 05 has bits 0 and
  // 2 set. The read prints a separate value for the two chips, but the write prints 11111111 for
  // both, because its values are shared by the chips in the mask.
  struct Case {
    const char* name;
    // The whole message as packetHex builds it from major, minor, payload and an optional vport.
    // The SCOM case announces one record of 0x20 bytes, which is four words and two 8-byte values.
    std::string hex;
    // Empty where the decoder has nothing to add, as for a topology count of 0 or an event whose
    // command byte is 71 instead of 7a. A bad status replaces the decoded block by one line: 0102
    // gives "Bad CEC-FSP response=0x0102".
    std::string text;
  } cases[] = {
      {"ten vports",
       packetHex(0x10, 0x12,
                 "01000000 02000000 03000000 04000000 05000000 06000000 07000000 08000000 "
                 "09000000 0a000000"),
       "VPORT LIST    : 00000001 00000002 00000003 00000004 00000005 00000006 00000007 00000008 "
       "00000009 \n                0000000a \n"},
      {"switch list", packetHex(0x10, 0x3C, "0100a8c0"), "IP ADDRESS    : c0a80001 \n"},
      {"switch added", packetHex(0x60, 0x02, "00000000"), "IP Address  : 00000000 \n"},
      {"GET UID 13",
       packetHex(0x40, 0x58,
                 "80000000 00 01 01 04"
                 "5537384139 2e 3133 2e 41"),
       "CAGE NUMBER   :       07\n"},
      {"GET UID 18",
       packetHex(0x40, 0x58,
                 "80000000 00 01 01 04"
                 "55 2e 3138"),
       "CAGE NUMBER   :       00\n"},
      {"GET UID without a dot",
       packetHex(0x40, 0x58,
                 "80000000 00 01 01 04"
                 "5531333133"),
       "CAGE NUMBER   :       ff\n"},
      {"CSP open write table, bad rc", packetHex(0x40, 0x58, "80000000 05 01 08 1c"),
       "              : CSP OPEN WRITE TABLE - BAD RC\n"},
      {"CSP close write commit", packetHex(0x40, 0x58, "80000000 00 02 08 1b 00000007 01"),
       "              : CSP CLOSE WRITE TABLE COMMIT - GOOD RC\n"},
      {"CEC status", packetHex(0x50, 0x61, fipsHex("0005", "1104", "0102", "")),
       "Bad CEC-FSP response=0x0102\n"},
      {"BPA FSP status", packetHex(0x50, 0x74, fipsHex("001a", "8010", "0007", "")),
       "Bad BPA-FSP response=0x0007\n"},
      {"topology offset 4 count 0",
       packetHex(0x50, 0x61, fipsHex("0006", "8f00", "0000", "0004 0000")), ""},
      {"JTAG read, chips 0 and 2",
       packetHex(0x80, 0x55, "00 01 02 03 02 72 00 05 01 01 00000000 0123 11111111 22222222"),
       "JTAG READ\nBPA RC        : 00\nBPA SEQ       : 01\nDCA SRCID     : 02\n"
       "DCA SEQ NUM   : 03\nDCA MAJOR OP  : 02\nDCA MINOR OP  : 72\nDCA RING      : 00\n"
       "DCA CHIP MASK : 05\nDCA WORD COUNT: 01\nDCA REG COUNT : 01\nDCA STATUS    : 00000000 \n"
       "REG ADDRESS   : 0123\nCHIP 0 REG VAL: 11111111 \nCHIP 2 REG VAL: 22222222 \n"},
      {"JTAG write, chips 0 and 2, Marlets",
       packetHex(0x50, 0x74,
                 fipsHex("001a", "8010", "0000",
                         "00 01 02 03 02 77 00 05 03 01 00000000 0123 11111111 22222222")),
       "JTAG WRITE\nBPA RC        : 00\nBPA SEQ       : 01\nDCA SRCID     : 02\n"
       "DCA SEQ NUM   : 03\nDCA MAJOR OP  : 02\nDCA MINOR OP  : 77\nDCA RING      : 00\n"
       "DCA CHIP MASK : 05\nDCA WORD COUNT: 03\nDCA REG COUNT : 01\nDCA STATUS    : 00000000 \n"
       "REG ADDRESS   : 0123\nCHIP 0 REG VAL: 11111111 \nCHIP 2 REG VAL: 11111111 \n"},
      {"Marlets SCOM",
       packetHex(0x50, 0x61,
                 fipsHex("0006", "9f01", "0000",
                         "0001 0020 01000001 00000003 00000800 00000000 1122334455667788 "
                         "ffffffffffffffff")),
       "SCOM READ\nENTRY VALID   : 01\nREAD/WR/MASK  : 00\nRESERVED      : 00\n"
       "SELECT MODE   : 01\nSMA NUMBER    : 00000003 \nSCOM ADDRESS  : 00000800 \n"
       "RESERVED      : 00000000 \nDATA          : 11223344 55667788 \n"
       "MASK          : ffffffff ffffffff \n"},
      {"Marlets DCA event, not a 0x7a command",
       packetHex(0xA0, 0x84,
                 fipsHex("001a", "8010", "0000",
                         "00 01 02 71 00 00 4c 03 00 01 12 34 0000000000000000 a1a2a3a4"),
                 6),
       ""},
      {"Bosquin DCA event",
       packetHex(0xA0, 0x71, "7a 01 41 03 00 01 12 34 0000000000000000 b1b2b3b4 b5", 6),
       "DCA ASYNC     : SWITCH CHIP ATTENTION\nASYNC PAYLOAD : b1b2b3b4 b5\n"},
  };
  for (const Case& c : cases) {
    // Puts the case name into a failure message, as the cases share one EXPECT line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decoded(c.hex), c.text);
  }
}

// The reply announces 0x40 bytes of data for file 7, which makes eight records of 8 bytes. The
// two-byte fields are low byte first and print in decimal, so 0a00 0b00 shows as 10 and 11.
TEST_F(DravikDecode, ScratchPadRecordsFollowAReadOfFileSeven) {
  std::string text = decoded(packetHex(
      0x40, 0x58,
      "80000000 00 01 08 19 00000007 00000000 00000040 "
      "0100 0200 03 01 ffff 0a00 0b00 00 00 0000 "
      "0000000000000000 0000000000000000 0000000000000000 0000000000000000 0000000000000000 "
      "0000000000000000"));
  // Compares the heading and the first two records. Should "ADAPTER 2" not be printed, find
  // returns npos and the whole text is compared, which then fails.
  EXPECT_EQ(text.substr(0, text.find("ADAPTER 2")),
            "              : CSP READ TABLE - GOOD RC\n"
            "DRAVIK SCRATCHPAD: SCN  EPID  NET VAL? UNUSED\n"
            "ADAPTER 0     :    1    2    3    1 ffff \n"
            "ADAPTER 1     :   10   11    0    0 0000 \n");
}

TEST_F(DravikDecode, DcaEventIsAcknowledgedOnlyForItsCommandUnderAutomaticAck) {
  client().autoAckDcaAsyncs();
  // The fourth byte, 7a, is the command that gets acknowledged, and 4c selects "SWITCH LINK UP".
  // The bytes 12 34 come back at the end of the acknowledgement, and a1a2a3a4 is the payload that
  // is printed.
  const std::string event = "00 01 02 7a 00 00 4c 03 00 01 12 34 0000000000000000 a1a2a3a4";
  std::string text = decoded(packetHex(0xA0, 0x84, fipsHex("001a", "8010", "0000", event), 6));
  EXPECT_EQ(text, "DCA ASYNC     : SWITCH LINK UP\nASYNC PAYLOAD : a1a2a3a4 \n");
  EXPECT_EQ(last_sent, 1);
  std::vector<std::string> sent = newRequests(1);
  ASSERT_EQ(sent.size(), 1u);
  // The acknowledgement is checked byte for byte. It goes to vport 6, where the event came from,
  // and its length 0x2b is 43: 24 header bytes and 19 of data. Turning the text into bytes and
  // back removes the blanks, giving the form the simulator logs.
  EXPECT_EQ(sent[0], dravik_testing::hexOf(dravik_testing::bytesOf(
                         packetHex(0x50, 0x73,
                                   "decaff00 0000002b 00000000 001a 08 00 00000000 8010 0000 "
                                   "71000000 03 0000 02 41 00 00 01 00 00000000 1234",
                                   6))));
  // The simulator answers the acknowledgement. Left in the queue, that answer would be decoded in
  // place of the next pushed event.
  dropAnswer();
  // Another command is printed generically and not acknowledged.
  decoded(packetHex(
      0xA0, 0x84,
      fipsHex("001a", "8010", "0000", "00 01 02 71 00 00 4c 03 00 01 12 34 0000000000000000"), 6));
  EXPECT_EQ(last_sent, 0);
  // A request known to be sent marks the end of the silence: had the 71 event been acknowledged,
  // that request would have been logged first. Digits 8 to 11 follow the four marker bytes and
  // hold major 10 and minor 14 of the query.
  client().sendLocalCspQuery();
  sent = newRequests(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].substr(8, 4), "1014");
}

// Replies whose lengths and offsets lie: what fits is printed, nothing
// outside the payload is read (the sanitizer build checks the reads).
TEST_F(DravikDecode, HostileRepliesPrintWhatFitsAndStayInsideThePayload) {
  // The expected texts show where the decoder stops. A topology record of size 0 is printed once
  // although the count says 3, since the next one would start at the same bytes. A location code
  // of 0xff bytes prints the two that are there, "U1". Chip mask ff asks for eight values, but one
  // is present, so the output ends before chip 1.
  struct Case {
    const char* name;
    std::string hex;
    std::string text;
  } cases[] = {
      {"topology offset past the payload",
       packetHex(0x50, 0x61, fipsHex("0006", "8f00", "0000", "0030 0001")),
       "              : topology record 0 does not fit the reply, stopped\n"},
      {"topology record of size 0",
       packetHex(0x50, 0x61,
                 fipsHex("0006", "8f00", "0000",
                         "0004 0003 0000 0000 00000001 00000002 00000003 0004 0000 0000")),
       "RECORD SIZE   : 0000\nRESERVED      : 0000\nHANDLE        : 00000001 \n"
       "CONF/STAT MASK: 00000002 \nPARTNER HANDLE: 00000003 \nAdapter CCIN  : 0004\n"
       "LOC CODE SIZE : 0000\nLOC CODE      : \nGROUP LOC SIZE: 0000\nGROUP LOC CODE: \n\n"
       "              : topology record 0 has size 0, stopped\n"},
      {"topology location code longer than the reply",
       packetHex(0x50, 0x61,
                 fipsHex("0006", "8f00", "0000",
                         "0004 0001 0040 0000 00000001 00000002 00000003 0004 00ff 5531")),
       "RECORD SIZE   : 0040\nRESERVED      : 0000\nHANDLE        : 00000001 \n"
       "CONF/STAT MASK: 00000002 \nPARTNER HANDLE: 00000003 \nAdapter CCIN  : 0004\n"
       "LOC CODE SIZE : 00ff\nLOC CODE      : U1\n"
       "              : record ends inside its location code\n\n"},
      {"pass-through reply shorter than its FIPS header", packetHex(0x50, 0x61, "decaff00 0000"),
       "              : reply shorter than its FIPS header, not decoded\n"},
      {"CSP reply shorter than its head", packetHex(0x40, 0x58, "8000"),
       "              : reply shorter than its CSP command head, not decoded\n"},
      {"Marlets DCA event shorter than its header", packetHex(0xA0, 0x84, "decaff00 00000000"), ""},
      {"Marlets DCA event whose pad length passes the payload",
       packetHex(0xA0, 0x84,
                 fipsHex("001a", "8010", "0000",
                         "00 01 02 7a 00 00 4c 03 00 01 12 34 00000000 00000000 01", 200)),
       ""},
      {"Bosquin DCA event shorter than its header", packetHex(0xA0, 0x71, "7a 00 41"), ""},
      {"JTAG reply with more chips than values",
       packetHex(0x80, 0x55, "00 01 02 03 02 72 00 ff 01 01 00000000 0123 11111111"),
       "JTAG READ\nBPA RC        : 00\nBPA SEQ       : 01\nDCA SRCID     : 02\n"
       "DCA SEQ NUM   : 03\nDCA MAJOR OP  : 02\nDCA MINOR OP  : 72\nDCA RING      : 00\n"
       "DCA CHIP MASK : ff\nDCA WORD COUNT: 01\nDCA REG COUNT : 01\nDCA STATUS    : 00000000 \n"
       "REG ADDRESS   : 0123\nCHIP 0 REG VAL: 11111111 \n"
       "              : JTAG reply ends before chip 1\n"},
      {"SCOM count above the records",
       packetHex(0x50, 0x61, fipsHex("0006", "9f01", "0000", "0005 0020")),
       "              : SCOM reply ends before record 0 of 5\n"},
      {"GET UID without text", packetHex(0x40, 0x58, "80000000 00 01 01 04"),
       "CAGE NUMBER   :       ff\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Equality also catches surplus text: the events that are too short or have too large a pad
    // must print nothing between the dumps and the trip time.
    EXPECT_EQ(decoded(c.hex), c.text);
  }
}

TEST_F(DravikDecode, VportListFollowsRepliesAndEvents) {
  ASSERT_GE(client().openSocketForVportList(), 0);
  // Has to be read right after the open, while the newest connection is the one for the vport
  // list.
  const int vp = lastConnection();
  // Runs one message through the vport connection. The output is cleared first, so `out` holds
  // what this message printed, which the failure checks below rely on.
  auto deliver = [&](const std::string& hex) {
    push(vp, hex);
    ASSERT_EQ(pumpUntil(client().getVportFd(), 1).count, 1);
    out.str("");
    client().parseResponseForVportList();
  };
  // Copies the entries in the order the client iterates over them, keeping duplicates.
  auto list = [&] {
    return std::vector<uint32_t>(client().bosquinVports().begin(), client().bosquinVports().end());
  };
  // A 1B reply sets the list from its payload, low byte first. The events that follow have no
  // payload and name their vport in the header.
  deliver(packetHex(0x10, 0x1B, "05000000 06000000 07000000"));
  EXPECT_EQ(list(), (std::vector<uint32_t>{5, 6, 7}));
  deliver(packetHex(0xA0, 0x73, "", 6));
  EXPECT_EQ(list(), (std::vector<uint32_t>{5, 7}));
  // Two different events add vport 9, and neither looks whether it is already there. The single 75
  // event afterwards removes both entries.
  deliver(packetHex(0xA0, 0x72, "", 9));
  deliver(packetHex(0xA0, 0x74, "", 9));
  EXPECT_EQ(list(), (std::vector<uint32_t>{5, 7, 9, 9}));
  deliver(packetHex(0xA0, 0x75, "", 9));
  EXPECT_EQ(list(), (std::vector<uint32_t>{5, 7}));
  deliver(packetHex(0x10, 0x19, "00000000"));
  EXPECT_EQ(out.str(), "Query Bosquin Vports request failed.\n");
  deliver(packetHex(0x20, 0x42, "00000000"));
  EXPECT_EQ(out.str(), "Register Mask request failed.\n");
  // An empty payload is a valid answer here and empties the list, which still held 5 and 7 at the
  // last check.
  deliver(packetHex(0x10, 0x18, ""));
  EXPECT_TRUE(list().empty());
  deliver(packetHex(0x10, 0x12, "01000000"));  // dropped without a word
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(list().empty());
}

TEST_F(DravikDecode, TwoMessagesOfOneReadShowTheSameTripTime) {
  client().sendLocalBpaQuery();
  dropAnswer();
  clock.advance(250);
  // Both messages go out in one push and are pumped in together before the first is decoded. The
  // second must still show the 250 that passed since the query, so decoding the first may not use
  // up the start time.
  push(command_conn, packetHex(0x10, 0x12, "") + packetHex(0x10, 0x15, ""));
  ASSERT_EQ(pumpUntil(client().getFd(), 2).count, 2);
  out.str("");
  client().parseResponse();
  client().parseResponse();
  std::string text = out.str();
  size_t first = text.find("TRIP TIME     : 250000 usec\n");
  // Stops the test when the first line is missing, since first + 1 would wrap round to 0 and
  // search from the start again.
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find("TRIP TIME     : 250000 usec\n", first + 1), std::string::npos);
}

}  // namespace
