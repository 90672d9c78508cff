// HwsMsg codec tests: the header, correlators, construction and copying,
// matching, the send time-out, and the golden bytes of every request builder.
#include "HwsMsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeInterfaces.h"
#include "TestRoot.h"
#include "hs_constants.h"

namespace {

// The int parameter lets callers write header bytes such as 0xAB directly and include zeros, which
// a string literal would make awkward. Each value is cut to its low byte.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

// Renders a string as hex so that a failed comparison shows the differing byte positions even for
// unprintable data.
std::string hex(const std::string& s) {
  static const char d[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i) out += ' ';
    // The cast to unsigned char comes before the shift because a plain char may be signed: 0xAB
    // would turn negative and index before the table. With the cast it gives entries 10 and 11,
    // "AB".
    out += d[static_cast<unsigned char>(s[i]) >> 4];
    out += d[static_cast<unsigned char>(s[i]) & 0xF];
  }
  return out;
}

// Writes the low byte first by arithmetic, so the expectation does not depend on the machine:
// 0x01020304 becomes 04 03 02 01.
std::string le32(uint32_t v) {
  return bytes({int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF), int(v >> 24)});
}

std::string zeros(size_t n) {
  return std::string(n, '\0');
}

// The 30 header bytes a request must carry, written out by hand.
std::string expectHeader(int major, int minor, uint16_t length, uint32_t vport, uint16_t timeout,
                         const std::string& corr) {
  // The fields take 4 + 1 + 1 + 2 + 4 + 2 = 14 bytes, so the result is a whole header only if corr
  // has 16. Multi-byte fields go low byte first, unlike the FIPS headers further down.
  return bytes({0xAB, 0xAB, 0xAB, 0xAB, major, minor, length & 0xFF, length >> 8}) + le32(vport) +
         bytes({timeout & 0xFF, timeout >> 8}) + corr;
}

// Lays out three 32-bit words and four zero bytes. Those last four are where the acknowledgement
// mark goes, so requests that carry it replace them. A negative sequence such as -1 becomes FF FF
// FF FF.
std::string corr32(int32_t seq, int32_t dev, uint32_t third) {
  return le32(static_cast<uint32_t>(seq)) + le32(static_cast<uint32_t>(dev)) + le32(third) +
         zeros(4);
}

// Fixes the wire form against bytes written by hand and then checks the way back, since a matching
// error in encode and decode would pass a round trip alone.
TEST(HwsMsgHeader, EncodesThirtyHostOrderBytesAndDecodesThem) {
  HsHeader h;
  h.bop = HS_BOP;
  h.major = 0x50;
  h.minor = 0x60;
  h.length = 0x0118;
  h.vport = 0x01020304;
  h.cmd_timeout = 300;
  // Sixteen different values, so a correlator that is shifted or copied only in part does not
  // survive the round trip comparison.
  for (int i = 0; i < 16; ++i) h.corr[i] = static_cast<uint8_t>(i + 1);
  std::string wire = h.encode();
  ASSERT_EQ(30u, wire.size());
  EXPECT_EQ("AB AB AB AB 50 60 18 01 04 03 02 01 2C 01", hex(wire.substr(0, 14)));
  // Both accessors read the bytes of cmd_timeout: 300 is 0x012C, so the low byte answers as the
  // cage id and the high byte as the trailer flag.
  EXPECT_EQ(0x2C, h.cageId());
  EXPECT_EQ(0x01, h.hasTrailer());
  HsHeader back;
  ASSERT_TRUE(back.decode(wire));
  EXPECT_EQ(wire, back.encode());
  EXPECT_FALSE(back.decode(wire.substr(0, 29)));
}

// The width of the third argument selects the overload and decides how many of the last eight
// bytes are filled; the rest stay zero.
TEST(HwsMsgCorrelator, OverloadsLayTheirThirdValueAfterSequenceAndDevice) {
  struct Case {
    const char* name;
    std::string corr;
    std::string expected;
  };
  // The counter is shared by the whole process, so its absolute value depends on what ran before.
  // Tests compare it only with a value taken just earlier.
  uint32_t before = HwsMsg::peekCorrelatorSeq();
  // The casts are required: a plain int literal would convert equally well to each of the three
  // unsigned widths, and the call would be ambiguous.
  std::vector<Case> cases = {
      {"u16 lpar", HwsMsg::createCorrelator(5, 7, static_cast<uint16_t>(0x0102)),
       "05 00 00 00 07 00 00 00 02 01 00 00 00 00 00 00"},
      {"u32 drc", HwsMsg::createCorrelator(5, 7, static_cast<uint32_t>(0x01020304)),
       "05 00 00 00 07 00 00 00 04 03 02 01 00 00 00 00"},
      {"u64 guid", HwsMsg::createCorrelator(-1, 10005, 0x0102030405060708ULL),
       "FF FF FF FF 15 27 00 00 08 07 06 05 04 03 02 01"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, hex(c.corr)) << c.name;
  // The counter moves on for each correlator made, although the sequence numbers here were passed
  // in by the caller.
  EXPECT_EQ(before + 3, HwsMsg::peekCorrelatorSeq());
}

// The three readers of the third value look at the same bytes with different widths, so the caller
// must know which kind of request it was. A header one byte short gives failure values for each
// field.
TEST(HwsMsgCorrelator, ReadersTakeEachFieldOfAWholeHeaderOnly) {
  // The bytes on the wire are 11 22 33 up to 88, so the 32-bit reader gets 0x44332211 and the
  // 16-bit one 0x2211.
  std::string corr = HwsMsg::createCorrelator(0x11223344, 10007, 0x8877665544332211ULL);
  HwsMsg m(expectHeader(0x50, 0x61, 0, 0, 0, corr), "");
  EXPECT_EQ(0x11223344, m.getCorrelatorSeq());
  EXPECT_EQ(10007, m.getCorrelatorDevId());
  EXPECT_EQ(0x44332211, m.getCorrelatorDRCindex());
  EXPECT_EQ(static_cast<int64_t>(0x8877665544332211ULL), m.getCorrelatorNodeGuid());
  EXPECT_EQ(0x2211, m.getCorrelatorLparId());

  // The vport is set to 7 and lies well inside the 29 bytes, yet it reads as 0 below: an
  // incomplete header is not used even for the fields that are present.
  HwsMsg shortHdr(expectHeader(0x50, 0x61, 0, 7, 0, corr).substr(0, 29), "");
  EXPECT_EQ(-1, shortHdr.getCorrelatorNodeGuid());
  EXPECT_EQ(-1, shortHdr.getCorrelatorSeq());
  EXPECT_EQ(-1, shortHdr.getCorrelatorLparId());
  EXPECT_EQ("", shortHdr.getCorrelator());
  EXPECT_EQ(0, shortHdr.getMajor());
  EXPECT_EQ(0u, shortHdr.getVport());
  EXPECT_EQ(0u, shortHdr.getPayloadBytes());
}

// The state depends on whether 30 header bytes are there, not on whether the payload has the
// length the header announces.
TEST(HwsMsgConstruct, PacketAndCopyStatesFollowTheHeaderLength) {
  std::string hdr = expectHeader(0x10, 0x21, 2, 0, 0, corr32(1, 2, 0));
  struct Case {
    const char* name;
    HwsMsg msg;
    HwsMsg::eHwsMsgState state;
    size_t payload;
  };
  // The header announces 2 payload bytes. A packet of 30 is full even though they are absent, and
  // in the two-string form a header of 29 gives an empty message that still keeps its payload.
  Case cases[] = {
      {"packet of 30", HwsMsg(hdr), HwsMsg::MSG_STATE_FULL, 0},
      {"packet of 29", HwsMsg(hdr.substr(0, 29)), HwsMsg::MSG_STATE_EMPTY, 0},
      {"packet of 32", HwsMsg(hdr + "ab"), HwsMsg::MSG_STATE_FULL, 2},
      {"two strings, 30", HwsMsg(hdr, "ab"), HwsMsg::MSG_STATE_FULL, 2},
      {"two strings, 29", HwsMsg(hdr.substr(0, 29), "ab"), HwsMsg::MSG_STATE_EMPTY, 2},
  };
  for (Case& c : cases) {
    EXPECT_EQ(c.state, c.msg.getState()) << c.name;
    EXPECT_EQ(c.payload, c.msg.getPayload().size()) << c.name;
    // A copy is full exactly when the header copied is whole.
    HwsMsg copy(c.msg);
    // What is left of the packet without its payload is the header, so 30 here means it is whole.
    bool whole = c.msg.getPacket().size() - c.msg.getPayload().size() == 30;
    EXPECT_EQ(whole ? HwsMsg::MSG_STATE_FULL : HwsMsg::MSG_STATE_EMPTY, copy.getState()) << c.name;
    EXPECT_EQ(c.msg.getPacket(), copy.getPacket()) << c.name;
  }
  // A built request stays empty until it is copied, as a queue does.
  HwsMsg q;
  // The query builder leaves the state empty while already setting the direction. The copy
  // recomputes the state from the header and takes the direction over, and that is how a queued
  // request becomes ready to write.
  q.msgQueryCecs();
  EXPECT_EQ(HwsMsg::MSG_STATE_EMPTY, q.getState());
  EXPECT_EQ(HwsMsg::MSG_DIRECT_TRELL_TO_FSP_SEND, q.getDirection());
  EXPECT_EQ(HwsMsg::MSG_STATE_FULL, HwsMsg(q).getState());
  EXPECT_EQ(HwsMsg::MSG_DIRECT_TRELL_TO_FSP_SEND, HwsMsg(q).getDirection());
}

// Contrasts two comparisons: isMatch goes by the correlator, while equality also wants the same
// vport and major. Neither minds the minor, which differs between a request and its reply, nor the
// payload.
TEST(HwsMsgMatch, EqualityIgnoresTheMinorButNotVportMajorOrCorrelator) {
  std::string c = corr32(9, 10001, 0);
  HwsMsg request(expectHeader(0x50, 0x60, 0, 0x20, 300, c), "");
  struct Case {
    const char* name;
    HwsMsg other;
    bool equal;
    bool match;
  };
  Case cases[] = {
      {"reply, other minor", HwsMsg(expectHeader(0x50, 0x61, 0, 0x20, 0, c), "xyz"), true, true},
      {"other vport", HwsMsg(expectHeader(0x50, 0x61, 0, 0x21, 0, c), ""), false, true},
      {"other major", HwsMsg(expectHeader(0xB0, 0x61, 0, 0x20, 0, c), ""), false, true},
      {"other correlator", HwsMsg(expectHeader(0x50, 0x61, 0, 0x20, 0, corr32(10, 10001, 0)), ""),
       false, false},
  };
  for (Case& k : cases) {
    EXPECT_EQ(k.equal, request == k.other) << k.name;
    EXPECT_EQ(k.match, request.isMatch(k.other)) << k.name;
  }
  // Two messages without a header match and compare equal, so a caller cannot take a match as
  // proof that either one holds data.
  HwsMsg a, b;
  EXPECT_TRUE(a.isMatch(b));
  EXPECT_TRUE(a == b);
}

// Follows the timer through the life of a request: it starts with msgSent, and both msgReceived
// and msgSend stop it.
TEST(HwsMsgTimeout, SentRequestTimesOutAfterMoreThan360Seconds) {
  quorl::test::FakeClock clock;
  HwsMsg m;
  m.msgQueryCecs();
  m.msgSent();
  EXPECT_EQ(HwsMsg::MSG_DIRECT_TRELL_TO_FSP_SENT, m.getDirection());
  // Exactly 360 seconds is still in time; the limit is passed only with the second added next.
  clock.advance(360 * 1000);
  EXPECT_FALSE(m.isMsgTimedOut());
  clock.advance(1000);
  EXPECT_TRUE(m.isMsgTimedOut());
  // A copy has to take the send time along, or a request moved through a queue would start its
  // wait again.
  HwsMsg copy(m);
  EXPECT_TRUE(copy.isMsgTimedOut());
  m.msgReceived();
  EXPECT_FALSE(m.isMsgTimedOut());
  // Marks the message as waiting to be sent again, so the old send time no longer counts against
  // it.
  m.msgSend();
  EXPECT_FALSE(m.isMsgTimedOut());
  EXPECT_TRUE(m.isMsgToSend());
}

// ---- builders: golden bytes ---------------------------------------------------------

TEST(HwsMsgBuild, RegistrationNamesTheLastIpv4InterfaceBelowTen) {
  // The console address field (payload offset 0, network order as listed):
  // the last IPv4 interface; none, ten or more, or an unreadable list give 0.
  std::vector<std::string> nine, ten, many;
  // Builds lists on both sides of the limit: nine addresses still give the last one, while ten and
  // twelve give 0.
  for (int i = 1; i <= 12; ++i) {
    std::string a = "10.0.0." + std::to_string(i);
    if (i <= 9) nine.push_back(a);
    if (i <= 10) ten.push_back(a);
    many.push_back(a);
  }
  const struct {
    const char* name;
    std::vector<std::string> list;
    bool unreadable;
    const char* address;
  } rows[] = {
      {"one", {"192.168.7.9"}, false, "C0 A8 07 09"},
      {"last wins", {"127.0.0.1", "10.1.2.3", "172.16.0.5"}, false, "AC 10 00 05"},
      {"nine", nine, false, "0A 00 00 09"},
      {"ten", ten, false, "00 00 00 00"},
      {"twelve", many, false, "00 00 00 00"},
      {"none", {}, false, "00 00 00 00"},
      {"unreadable", {"10.1.2.3"}, true, "00 00 00 00"},
  };
  for (const auto& r : rows) {
    // Made anew on each pass and in place before msgRegister is called, since the builder looks up
    // the interfaces while it writes the payload.
    quorl::test::FakeInterfaces interfaces(r.list);
    if (r.unreadable) interfaces.fail();
    HwsMsg reg;
    reg.msgRegister(-1, true);
    std::string p = reg.getPacket();
    // ASSERT, because substr(30, 4) on a shorter packet would throw or compare the wrong bytes.
    // The size is 30 header bytes plus 16 of payload.
    ASSERT_EQ(46u, p.size()) << r.name;
    EXPECT_EQ(r.address, hex(p.substr(30, 4))) << r.name;
  }
}

// Payload words in order: address at packet byte 30, seconds at 34, microseconds at 38, mask at
// 42. Apart from the address they are written low byte first.
TEST(HwsMsgBuild, RegistrationCarriesAddressTimeMaskAndFixedCorrelator) {
  quorl::test::FakeClock clock;
  // The microseconds are 0x0A0B0C so that each byte differs and the order is visible; the value is
  // 658188 and so still below one million.
  clock.setWallUtc(2026, 12, 21, 23, 0, 0, 0x0A0B0C);
  struct timeval now = clock.wallTime();
  HwsMsg reg, dereg, comm;
  uint32_t before = HwsMsg::peekCorrelatorSeq();
  reg.msgRegister(-1, true);
  dereg.msgDeregister(-1, true);
  comm.msgRegister(-1, false);
  // Registration takes a number from the counter without using it: the sequence on the wire is the
  // fixed 111111, which is 07 B2 01 00 at packet byte 14.
  EXPECT_EQ(before + 3, HwsMsg::peekCorrelatorSeq());

  std::string p = reg.getPacket();
  ASSERT_EQ(46u, p.size());
  EXPECT_EQ(hex(expectHeader(0x20, 0x40, 16, 0, 0, corr32(111111, 0, 0))), hex(p.substr(0, 30)));
  EXPECT_EQ("07 B2 01 00", hex(p.substr(14, 4)));
  EXPECT_EQ("10 00", hex(p.substr(6, 2)));
  EXPECT_EQ(hex(le32(static_cast<uint32_t>(now.tv_sec))), hex(p.substr(34, 4)));
  EXPECT_EQ("0C 0B 0A 00", hex(p.substr(38, 4)));
  // The second argument of msgRegister selects the mask: true gives 0C in the third byte, false
  // gives 10.
  EXPECT_EQ("00 00 0C 00", hex(p.substr(42, 4)));
  EXPECT_EQ("00 00 10 00", hex(comm.getPacket().substr(42, 4)));

  // Deregistration differs only in the minor.
  std::string d = dereg.getPacket();
  ASSERT_EQ(p.size(), d.size());
  // The byte for byte comparison includes the time stamp, so it depends on the fake clock giving
  // both messages the same time.
  for (size_t i = 0; i < p.size(); ++i) {
    if (i == 5) {
      EXPECT_EQ(0x3D, static_cast<unsigned char>(d[i]));
    } else {
      EXPECT_EQ(p[i], d[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(HwsMsg::MSG_DIRECT_TRELL_TO_FSP_SEND, reg.getDirection());
  EXPECT_EQ(HwsMsg::MSG_STATE_EMPTY, reg.getState());
}

// Checks six queries that differ only in minor, vport and device against one expected packet
// shape.
TEST(HwsMsgBuild, QueriesCarryTheCounterAndManagementKindOne) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*build)(HwsMsg&);
    int minor;
    uint32_t vport;
    int32_t dev;
  };
  Case cases[] = {
      {"cecs", [](HwsMsg& m) { m.msgQueryCecs(); }, 0x20, 0, 0},
      {"bpcs", [](HwsMsg& m) { m.msgQueryBpcs(); }, 0x35, 0, 0},
      {"trells", [](HwsMsg& m) { m.msgQueryTrells(); }, 0x26, 0, 0},
      {"ib switches", [](HwsMsg& m) { m.msgQueryIbSws(); }, 0x3B, 0, 0},
      {"cec data", [](HwsMsg& m) { m.msgQueryCecsData(0x1234, 10005); }, 0x23, 0x1234, 10005},
      {"bpc data", [](HwsMsg& m) { m.msgQueryBpcsData(0x99, 10009); }, 0x38, 0x99, 10009},
  };
  for (const Case& c : cases) {
    HwsMsg m;
    // Has to be read just before the build: the value seen here is the one the builder puts into
    // the correlator, and the counter then moves on by one.
    uint32_t seq = HwsMsg::peekCorrelatorSeq();
    c.build(m);
    EXPECT_EQ(seq + 1, HwsMsg::peekCorrelatorSeq()) << c.name;
    EXPECT_EQ(hex(expectHeader(0x10, c.minor, 4, c.vport, 0,
                               corr32(static_cast<int32_t>(seq), c.dev, 0)) +
                  "\x01" + zeros(3)),
              hex(m.getPacket()))
        << c.name;
  }
  // The example of a data query, byte by byte.
  HwsMsg m;
  m.msgQueryCecsData(0x1234, 10005);
  std::string p = m.getPacket();
  ASSERT_EQ(34u, p.size());
  EXPECT_EQ("10 23 04 00", hex(p.substr(4, 4)));
  EXPECT_EQ("34 12 00 00", hex(p.substr(8, 4)));
  EXPECT_EQ("00 00", hex(p.substr(12, 2)));
  // Device 10005 is 0x2715, low byte first, in the second word of the correlator, which starts at
  // packet byte 18.
  EXPECT_EQ("15 27 00 00", hex(p.substr(18, 4)));
  EXPECT_EQ("01 00 00 00", hex(p.substr(30)));
}

TEST(HwsMsgBuild, ModeQueryHasNoPayloadAndRemovalAFixedSequence) {
  HwsMsg mode;
  uint32_t seq = HwsMsg::peekCorrelatorSeq();
  mode.msgHwsModeQuery();
  EXPECT_EQ(hex(expectHeader(0x10, 0x40, 0, 0, 0, corr32(static_cast<int32_t>(seq), 0, 0))),
            hex(mode.getPacket()));

  HwsMsg r1, r2;
  seq = HwsMsg::peekCorrelatorSeq();
  // Each removal uses up a counter value but sends the fixed sequence 111111, as registration
  // does.
  r1.msgRemoveIbSwitch(0x0A000102);
  r2.msgRemoveIbSwitch(0x0A000103);
  EXPECT_EQ(seq + 2, HwsMsg::peekCorrelatorSeq());
  EXPECT_EQ(hex(expectHeader(0x60, 0x04, 4, 0, 0, corr32(111111, 0, 0)) +
                bytes({0x02, 0x01, 0x00, 0x0A})),
            hex(r1.getPacket()));
  // The correlator does not depend on the address, so replies to two removals in flight could not
  // be told apart by it.
  EXPECT_EQ(r1.getCorrelator(), r2.getCorrelator());
}

// The FIPS header of a service-processor request, big-endian, by hand.
std::string fspHeader(uint32_t length, uint16_t function, uint16_t op) {
  // Only the low byte of the length is written, so it must stay below 256. It is passed separately
  // from the data: 32 covers 24 header bytes and 8 of data for the event registration, while the
  // VPD request carries 24 with four bytes behind it.
  return bytes({0xDE,
                0xCA,
                0xFF,
                0x00,
                0,
                0,
                0,
                int(length),
                0,
                0,
                0,
                0,
                function >> 8,
                function & 0xFF,
                0x08,
                0x00,
                0,
                0,
                0,
                0,
                op >> 8,
                op & 0xFF,
                0,
                0});
}

// The FIPS header of a hypervisor request.
std::string valmorHeader(uint32_t caller, int flag, int second, int dataLen, uint16_t op) {
  // The length is fixed at 40, the 24 bytes here plus a data area of 16. Callers pad that area
  // with zeros, and dataLen says how many of its bytes count, for example 2 for an LPAR id.
  return bytes({0xDE,
                0xCA,
                0xFF,
                0x00,
                0,
                0,
                0,
                40,
                int(caller >> 24),
                int(caller >> 16 & 0xFF),
                int(caller >> 8 & 0xFF),
                int(caller & 0xFF),
                0x80,
                0x01,
                flag,
                second,
                0,
                0,
                0,
                dataLen,
                op >> 8,
                op & 0xFF,
                0,
                0});
}

TEST(HwsMsgBuild, CecNameRequestIsTheWorkedExample) {
  HwsMsg m;
  m.msgGetCecName(77, 0x0305, 10002);
  std::string p = m.getPacket();
  ASSERT_EQ(54u, p.size());
  EXPECT_EQ("50 60 18 00", hex(p.substr(4, 4)));
  EXPECT_EQ("2C 01", hex(p.substr(12, 2)));
  EXPECT_EQ(hex(expectHeader(0x50, 0x60, 24, 0x0305, 300, corr32(77, 10002, 0))),
            hex(p.substr(0, 30)));
  EXPECT_EQ("DE CA FF 00 00 00 00 18 00 00 00 00 00 05 08 00 00 00 00 00 11 04 00 00",
            hex(m.getPayload()));
  // Unlike msgQueryCecs, this builder leaves the message full at once, without a copy.
  EXPECT_EQ(HwsMsg::MSG_STATE_FULL, m.getState());
  EXPECT_EQ(HwsMsg::MSG_DIRECT_TRELL_TO_FSP_SEND, m.getDirection());
}

// Compares the whole packet of each request and its state. The fixed arguments 3, 0x40 and 10001
// let one expected header serve all rows.
TEST(HwsMsgBuild, ServiceProcessorRequestsGoldenTable) {
  struct Case {
    const char* name;
    void (*build)(HwsMsg&);
    std::string payload;
    // The third correlator word repeats the request's own argument, such as the DRC index or the
    // VPD value, so that a reply can be tied to it; it is 0 where there is none.
    uint32_t third;
    uint32_t mark = 0;  // correlator bytes 12 to 15
  };
  // These requests write 8 bytes of data, and this fills the area up to its 16.
  const std::string valmorTail = zeros(8);
  Case cases[] = {
      {"ack events", [](HwsMsg& m) { m.msgAckPendingFspEvents(3, 0x40, 10001); },
       fspHeader(24, 5, 0x107), 0, HwsMsg::ACK_CORRELATOR_MARK},
      {"get event mask", [](HwsMsg& m) { m.msgGetCecEventMask(3, 0x40, 10001); },
       fspHeader(24, 5, 0x102), 0},
      {"register for events", [](HwsMsg& m) { m.msgRegisterForFspAsyncs(3, 0x40, 10001); },
       fspHeader(32, 5, 0x103) + bytes({0, 0, 0, 4, 0x30, 0x40, 0x10, 0x00}), 0},
      {"frame cage", [](HwsMsg& m) { m.msgGetCecFrameCage(3, 0x40, 10001); },
       fspHeader(24, 5, 0xF0B), 0},
      {"state", [](HwsMsg& m) { m.msgGetCecState(3, 0x40, 10001); }, fspHeader(24, 5, 0x110C), 0},
      {"hca info", [](HwsMsg& m) { m.msgGetCecHcaInfo(3, 0x40, 10001); }, fspHeader(24, 6, 0x8F0F),
       0},
      {"vpd", [](HwsMsg& m) { m.msgGetCecVpd(3, 0x40, 10001, 0x01020304); },
       fspHeader(24, 5, 0xF0E) + bytes({1, 2, 3, 4}), 0x01020304},
      {"reset stats", [](HwsMsg& m) { m.msgResetStatistics(3, 0x40, 10001, 0x21000004, 1); },
       valmorHeader(0, 0x80, 0x0A, 6, 0x8C09) + bytes({0x21, 0, 0, 4, 0, 1, 0, 0}) + valmorTail,
       0x21000004},
      {"read stats", [](HwsMsg& m) { m.msgReadStatistics(3, 0x40, 10001, 0x21000004, 1); },
       valmorHeader(0, 0x80, 0x0A, 6, 0xC08) + bytes({0x21, 0, 0, 4, 0, 1, 0, 0}) + valmorTail,
       0x21000004},
      {"get diag", [](HwsMsg& m) { m.msgGetDiagnosticsMode(3, 0x40, 10001, 0x21000004, 1); },
       valmorHeader(0, 0x80, 0x0A, 6, 0xC0A) + bytes({0x21, 0, 0, 4, 0, 1, 0, 0}) + valmorTail,
       0x21000004},
      {"set diag", [](HwsMsg& m) { m.msgSetDiagnosticsMode(3, 0x40, 10001, 0x21000004, 2, 1); },
       valmorHeader(0, 0x80, 0x09, 6, 0x8C0A) + bytes({0x21, 0, 0, 4, 0, 2, 1, 0}) + valmorTail,
       0x21000004},
  };
  for (const Case& c : cases) {
    HwsMsg m;
    c.build(m);
    // The first twelve correlator bytes come from corr32 and the last four from the mark, which is
    // 0 for each row but the acknowledgement.
    EXPECT_EQ(hex(expectHeader(0x50, 0x60, static_cast<uint16_t>(c.payload.size()), 0x40, 300,
                               corr32(3, 10001, c.third).substr(0, 12) + le32(c.mark)) +
                  c.payload),
              hex(m.getPacket()))
        << c.name;
    EXPECT_EQ(HwsMsg::MSG_STATE_FULL, m.getState()) << c.name;
  }
}

// Checks requests that share a 40 byte payload and differ in what goes into the data area and what
// goes only into the correlator.
TEST(HwsMsgBuild, HypervisorRequestsGoldenTable) {
  struct Case {
    const char* name;
    void (*build)(HwsMsg&);
    std::string payload;
    std::string corr;
  };
  // The two LPAR name requests have identical payloads; only the correlator tells them apart, with
  // the id 5 in two bytes or the GUID in eight, low byte first. The event acknowledgement puts its
  // last argument big-endian into the FIPS correlator field and sends no data.
  Case cases[] = {
      // The continuation token goes first in the data area; the handle only
      // into the correlator.
      {"hca list, continued",
       [](HwsMsg& m) { m.msgGetValmorHcaInfo(8, 0x41, 10003, 0x0203, 0xAABBCCDD); },
       valmorHeader(0, 0x80, 0x0E, 2, 0xC03) + bytes({2, 3}) + zeros(14),
       corr32(8, 10003, 0xAABBCCDD)},
      {"topology", [](HwsMsg& m) { m.msgGetHcaTopology(8, 0x41, 10003, 0x1234, 0x0102); },
       valmorHeader(0, 0x80, 0x0A, 6, 0xC04) + bytes({0, 0, 0x12, 0x34, 1, 2, 0, 0}) + zeros(8),
       corr32(8, 10003, 0x1234)},
      {"lpar name by id", [](HwsMsg& m) { m.msgGetLparName(8, 0x41, 10003, 5); },
       valmorHeader(0, 0x80, 0x0E, 2, 0x203) + bytes({0, 5}) + zeros(14),
       le32(8) + le32(10003) + bytes({5, 0}) + zeros(6)},
      {"lpar name by guid",
       [](HwsMsg& m) { m.msgGetLparName(8, 0x41, 10003, 5, 0x0002550000001234ULL); },
       valmorHeader(0, 0x80, 0x0E, 2, 0x203) + bytes({0, 5}) + zeros(14),
       le32(8) + le32(10003) + bytes({0x34, 0x12, 0, 0, 0, 0x55, 0x02, 0})},
      {"event ack", [](HwsMsg& m) { m.msgAckPendingValmorEvents(8, 0x41, 10003, 0x0A0B0C0D); },
       bytes({0xDE, 0xCA, 0xFF, 0x00, 0, 0, 0, 40, 0x0A, 0x0B, 0x0C, 0x0D,
              0x80, 0x01, 0x40, 0x10, 0, 0, 0, 0,  0,    3,    0,    0}) +
           zeros(16),
       corr32(8, 10003, 0).substr(0, 12) + le32(HwsMsg::ACK_CORRELATOR_MARK)},
  };
  for (const Case& c : cases) {
    HwsMsg m;
    c.build(m);
    ASSERT_EQ(40u, m.getPayload().size()) << c.name;
    EXPECT_EQ(hex(expectHeader(0x50, 0x60, 40, 0x41, 300, c.corr) + c.payload), hex(m.getPacket()))
        << c.name;
  }
}

// Both acknowledgements carry the mark, and so does every answer the
// hardware server sends with their correlator, a bare refusal too; no other
// request does.
TEST(HwsMsgBuild, AcknowledgementsAreKnownByTheirCorrelator) {
  HwsMsg fsp_ack, hyp_ack, state, lpar, vpd;
  fsp_ack.msgAckPendingFspEvents(3, 0x40, 10001);
  hyp_ack.msgAckPendingValmorEvents(3, 0x40, 10001, 0x0A0B0C0D);
  state.msgGetCecState(3, 0x40, 10001);
  // The interesting case: a 64-bit GUID reaches into correlator bytes 12 to 15, where the mark
  // goes. Here they hold 0x00025500, which must not be taken for it.
  lpar.msgGetLparName(3, 0x40, 10001, 5, 0x0002550000001234ULL);
  // All ones fill bytes 8 to 11 only, so even the largest value leaves the place of the mark at
  // zero.
  vpd.msgGetCecVpd(3, 0x40, 10001, 0xFFFFFFFF);
  EXPECT_TRUE(fsp_ack.isAckAnswer());
  EXPECT_TRUE(hyp_ack.isAckAnswer());
  for (HwsMsg* m : {&state, &lpar, &vpd}) EXPECT_FALSE(m->isAckAnswer()) << hex(m->getCorrelator());
  HsHeader h;
  h.bop = HS_BOP;
  h.major = HS_ERROR;
  h.minor = 0x60;
  h.length = 4;
  h.vport = 0x40;
  const std::string corr = fsp_ack.getCorrelator();
  // Copies a fixed 16 bytes, which relies on getCorrelator returning a whole correlator, as it
  // does for a message with a complete header.
  std::memcpy(h.corr, corr.data(), 16);
  // The refusal holds no FIPS header, just a four byte return code, so only the outer correlator
  // can identify it as the answer to an acknowledgement.
  HwsMsg refusal(h.encode(), le32(1004));
  EXPECT_TRUE(refusal.isAckAnswer());
  EXPECT_FALSE(HwsMsg().isAckAnswer());
}

}  // namespace
