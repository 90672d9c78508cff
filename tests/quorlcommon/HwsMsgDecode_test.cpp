// HwsMsg reply decoders: each one given a payload one byte short of what it
// needs and exactly what it needs; the record walks of the HCA replies; the
// texts; the classification of replies and events.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HwsMsg.h"
#include "NmTrace.h"
#include "TestRoot.h"
#include "hs_constants.h"

namespace {

using quorl::test::TestRoot;

// Each fixture opens its trace at this path and reads it back through root, so both uses have to
// name the same file.
const char* const TRACE_FILE = "/var/qwt/quorl/NmTrace.HwsTest";

// Taking ints lets a list hold values above 0x7F and embedded zeros without narrowing errors; each
// one is cut to its low byte. Wider unsigned values, such as the parts of a uint32_t, need an
// explicit int() at the call because braces refuse narrowing.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

// A reply with the given payload (header from the hardware server, length set).
HwsMsg reply(const std::string& payload, int major = 0x50, int minor = 0x61) {
  // The length goes in low byte first: a payload of 300 bytes (0x012C) is written as 2C 01. The
  // field has two bytes, so a payload above 65535 bytes would lose its upper bits in bytes(). The
  // 14 fixed bytes and 16 correlator bytes make up the 30 byte header.
  std::string h = bytes({0xAB, 0xAB, 0xAB, 0xAB, major, minor, int(payload.size() & 0xFF),
                         int(payload.size() >> 8), 0x40, 0, 0, 0, 0, 0}) +
                  std::string(16, '\x01');
  return HwsMsg(h, payload);
}

// A FIPS header with the given op and status, followed by `data`.
std::string fips(uint16_t op, uint16_t status, const std::string& data, uint32_t corr = 0) {
  // These 24 bytes are big-endian, unlike the header before them: correlator at 8, op at 20,
  // status at 22. The length byte stays 24 even when data follows, so a test that reads the data
  // back shows that the decoder goes by the real payload size.
  return bytes({0xDE,
                0xCA,
                0xFF,
                0x00,
                0,
                0,
                0,
                24,
                int(corr >> 24),
                int(corr >> 16 & 0xFF),
                int(corr >> 8 & 0xFF),
                int(corr & 0xFF),
                0,
                5,
                8,
                0,
                0,
                0,
                0,
                0,
                op >> 8,
                op & 0xFF,
                status >> 8,
                status & 0xFF}) +
         data;
}

// Holds what the tests share: a root directory for files and a trace that the decoders write to.
// GoogleTest builds a new fixture object for each test, so a trace object is not carried from one
// test to the next.
class HwsMsgDecode : public ::testing::Test {
 protected:
  // Declared before tr on purpose: members are built in this order and destroyed in reverse, so
  // root exists for the whole life of the trace whose file is read through it.
  TestRoot root;
  std::unique_ptr<NmTrace> tr{new NmTrace(TRACE_FILE)};
  // Reads the file anew on each call, so a test can look before and after a step. A string kept
  // from an earlier call does not show later trace lines.
  std::string traceText() { return root.readFile(TRACE_FILE); }
};

// One decoder, a payload that holds its field exactly, and what it reads
// from that payload and from the payload cut by one byte.
struct Row {
  const char* name;
  std::string payload;
  // Brings decoders with different parameters and return types to one signature. Texts are reduced
  // to their length, and bool becomes 0 or 1. Widening keeps the type visible: an unsigned 32-bit
  // all-ones result becomes 0xFFFFFFFF, not -1, while a 64-bit one cast to long long becomes -1.
  std::function<long long(const HwsMsg&, NmTrace&)> read;
  long long whole;
  // The decoder's own failure value, which differs by kind: 0 for counts, sizes and texts, -1 for
  // several signed results, all ones in the field's width for many raw fields, and 0xBEEF for the
  // role.
  long long cut;
};

// Runs each row twice, with the smallest payload that holds the field and with that payload less
// its last byte. A bounds check that is off by one in either direction fails one of the two
// expectations.
TEST_F(HwsMsgDecode, EveryDecoderFailsOneByteShortAndReadsWithExactlyEnough) {
  // A complete FIPS header with no data. Offsets passed to decoders count from its end, so
  // getHcaRecordSize(4) reads payload bytes 28 and 29.
  const std::string pad24 = fips(0x1234, 0, "");
  // The payload must end on the last byte a decoder needs, or the cut proves nothing.
  // getHcaLocCode gets 14 although its text sits at data offset 16, while getValmorHcaLocCode gets
  // the offset of the text itself. The "x" after the address and MTMS texts is needed too: those
  // decoders want one byte beyond the text. The connection state sits in bytes 10 and 11, yet its
  // decoder wants 13 bytes.
  std::vector<Row> rows = {
      {"getHwsReturnCode", bytes({0xEC, 0x03}),
       [](const HwsMsg& m, NmTrace&) { return m.getHwsReturnCode(); }, 1004, 0xFFFF},
      {"getFspOperation", pad24.substr(0, 22),
       [](const HwsMsg& m, NmTrace& t) { return m.getFspOperation(t, "T"); }, 0x1234, 0},
      {"getFspStatus", fips(1, 7, ""),
       [](const HwsMsg& m, NmTrace& t) { return m.getFspStatus(t, "T"); }, 7, -1},
      {"getFspCorrelator", fips(1, 0, "", 0x01020304).substr(0, 12),
       [](const HwsMsg& m, NmTrace& t) { return m.getFspCorrelator(t, "T"); }, 0x01020304, 0},
      {"getRegisterMask", bytes({0, 0, 0, 0, 0x20, 0x40}),
       [](const HwsMsg& m, NmTrace& t) { return m.getRegisterMask(t, "T"); }, 0x2040, 0},
      {"getCecEventMask", pad24 + bytes({0, 0, 0, 0, 0x30, 0x40, 0x10, 0x00}),
       [](const HwsMsg& m, NmTrace& t) { return m.getCecEventMask(t, "T"); }, 0x30401000, 0},
      {"getCecName", pad24 + bytes({0, 3}) + "abc",
       [](const HwsMsg& m, NmTrace& t) { return (long long)m.getCecName(t, "T").size(); }, 3, 0},
      {"getCecFrame", pad24 + bytes({0, 9}),
       [](const HwsMsg& m, NmTrace& t) { return m.getCecFrame(t, "T"); }, 9, -1},
      {"getCecCage", pad24 + bytes({0, 0, 4}),
       [](const HwsMsg& m, NmTrace& t) { return m.getCecCage(t, "T"); }, 4, -1},
      {"getCecPowerState", pad24 + bytes({0, 0, 2}),
       [](const HwsMsg& m, NmTrace& t) { return m.getCecPowerState(t, "T"); }, 2, -1},
      {"getCecRunState", pad24 + bytes({0, 0, 2, 0, 5}),
       [](const HwsMsg& m, NmTrace& t) { return m.getCecRunState(t, "T"); }, 5, -1},
      {"getNumCecHCAs", pad24 + bytes({0, 0, 0, 2}),
       [](const HwsMsg& m, NmTrace& t) { return m.getNumCecHCAs(t, "T"); }, 2, -1},
      {"getCecVPD", pad24 + bytes({0, 0, 0, 3, 'V', 0, 'D'}),
       [](const HwsMsg& m, NmTrace& t) { return (long long)m.getCecVPD(t, "T").size(); }, 3, 0},
      {"getHcaRecordSize", pad24 + bytes({0, 0, 0, 1, 0, 40}),
       [](const HwsMsg& m, NmTrace&) { return m.getHcaRecordSize(4); }, 40, 0},
      {"getHcaHandle", pad24 + bytes({0, 0, 0, 1, 0, 40, 0, 0, 0, 0, 0, 7}),
       [](const HwsMsg& m, NmTrace&) { return m.getHcaHandle(8); }, 7, 0xFFFFFFFFLL},
      {"getHcaStatus", pad24 + std::string(12, '\0') + bytes({0, 0, 0, 9}),
       [](const HwsMsg& m, NmTrace&) { return m.getHcaStatus(12); }, 9, 0xFFFFFFFFLL},
      {"getHcaCCIN", pad24 + std::string(16, '\0') + bytes({0x28, 0x1F}),
       [](const HwsMsg& m, NmTrace&) { return m.getHcaCCIN(16); }, 0x281F, 0xFFFF},
      {"getHcaLocCode", pad24 + std::string(16, '\0') + "U",
       [](const HwsMsg& m, NmTrace& t) { return (long long)m.getHcaLocCode(14, t, "T").size(); }, 1,
       0},
      {"getReadStatistics", pad24 + std::string(16, '\0') + bytes({0, 5}) + std::string(38, '\0'),
       [](const HwsMsg& m, NmTrace&) { return (long long)m.getReadStatistics().SEC; }, 5, 0},
      {"getDiagnosticsMode", pad24 + bytes({1}),
       [](const HwsMsg& m, NmTrace&) { return m.getDiagnosticsMode(); }, 1, 0xFF},
      {"getNumValmorHCAs", pad24 + bytes({0, 3}),
       [](const HwsMsg& m, NmTrace& t) { return m.getNumValmorHCAs(t, "T"); }, 3, -1},
      {"getNumValmorHCAsInPacket", pad24 + bytes({0, 3, 0, 2}),
       [](const HwsMsg& m, NmTrace&) { return m.getNumValmorHCAsInPacket(); }, 2, 0},
      {"getValmorNextOffsetToken", pad24 + bytes({0, 3, 0, 2, 0, 9}),
       [](const HwsMsg& m, NmTrace&) { return m.getValmorNextOffsetToken(); }, 9, 0},
      {"getNumLHCAsInPacket", pad24 + bytes({0, 3}),
       [](const HwsMsg& m, NmTrace&) { return m.getNumLHCAsInPacket(); }, 3, 0},
      {"getNumLSWsInPacket", pad24 + bytes({0, 3, 0, 1}),
       [](const HwsMsg& m, NmTrace&) { return m.getNumLSWsInPacket(); }, 1, 0},
      {"getNumLPARs", pad24 + bytes({0, 0, 0, 0, 0, 2}),
       [](const HwsMsg& m, NmTrace&) { return m.getNumLPARs(); }, 2, 0},
      {"getLparIdFromAsync", pad24 + bytes({0, 0, 0, 0, 0, 2, 0, 6}),
       [](const HwsMsg& m, NmTrace&) { return m.getLparIdFromAsync(); }, 6, 0xFFFF},
      {"getNumBytesOfSmaChanges", pad24 + bytes({0, 12}),
       [](const HwsMsg& m, NmTrace&) { return m.getNumBytesOfSmaChanges(); }, 12, 0},
      {"getValmorHcaState (u8)", pad24 + bytes({0, 0, 0, 0, 1}),
       [](const HwsMsg& m, NmTrace&) { return m.getValmorHcaState(4); }, 1, 0xFF},
      {"getPortState (u8)", pad24 + bytes({4}),
       [](const HwsMsg& m, NmTrace&) { return m.getPortState(0); }, 4, 0xFF},
      {"getNumPorts (u16 count)", pad24 + bytes({0, 0, 0, 2}),
       [](const HwsMsg& m, NmTrace&) { return m.getNumPorts(2); }, 2, 0},
      {"getLparID (u16)", pad24 + bytes({0, 7}),
       [](const HwsMsg& m, NmTrace&) { return m.getLparID(0); }, 7, 0xFFFF},
      {"getValmorHcaDrcIndex (u32)", pad24 + bytes({0x21, 0, 0, 4}),
       [](const HwsMsg& m, NmTrace&) { return m.getValmorHcaDrcIndex(0); }, 0x21000004,
       0xFFFFFFFFLL},
      {"getGUID (u64)", pad24 + bytes({0, 2, 0x55, 0, 0, 0, 0x12, 0x34}),
       [](const HwsMsg& m, NmTrace&) { return (long long)m.getGUID(0); }, 0x0002550000001234LL, -1},
      {"getValmorHcaInterface (u8)", pad24 + bytes({2}),
       [](const HwsMsg& m, NmTrace&) { return m.getValmorHcaInterface(0); }, 2, 0xFF},
      {"getValmorHcaConnState (u8)", pad24 + bytes({0, 3}),
       [](const HwsMsg& m, NmTrace&) { return m.getValmorHcaConnState(1); }, 3, 0xFF},
      {"getValmorHcaTrellAllocation (u8)", pad24 + bytes({0, 0, 0, 1}),
       [](const HwsMsg& m, NmTrace&) { return m.getValmorHcaTrellAllocation(3); }, 1, 0xFF},
      {"getHcaChange (u8)", pad24 + bytes({1}),
       [](const HwsMsg& m, NmTrace&) { return m.getHcaChange(0); }, 1, 0xFF},
      {"getValmorHcaLocCodeSize (u16 size)", pad24 + bytes({0, 12}),
       [](const HwsMsg& m, NmTrace&) { return m.getValmorHcaLocCodeSize(0); }, 12, 0},
      {"getPortNumber (u16)", pad24 + bytes({0, 1}),
       [](const HwsMsg& m, NmTrace&) { return m.getPortNumber(0); }, 1, 0xFFFF},
      {"getLparChangeFlags (u16)", pad24 + bytes({0, 6}),
       [](const HwsMsg& m, NmTrace&) { return m.getLparChangeFlags(0); }, 6, 0xFFFF},
      {"getNumHcaChanges (u16 count)", pad24 + bytes({0, 2}),
       [](const HwsMsg& m, NmTrace&) { return m.getNumHcaChanges(0); }, 2, 0},
      {"getValmorAsyncLparID (u16)", pad24 + bytes({0, 4}),
       [](const HwsMsg& m, NmTrace&) { return m.getValmorAsyncLparID(0); }, 4, 0xFFFF},
      {"getNumTopologyChanges (u16 count)", pad24 + bytes({0, 1}),
       [](const HwsMsg& m, NmTrace&) { return m.getNumTopologyChanges(0); }, 1, 0},
      {"getValmorAsyncDrcIndex (u32)", pad24 + bytes({0x21, 0, 0, 5}),
       [](const HwsMsg& m, NmTrace&) { return m.getValmorAsyncDrcIndex(0); }, 0x21000005,
       0xFFFFFFFFLL},
      {"getSubnetPrefix (u64)", pad24 + bytes({0xFE, 0x80, 0, 0, 0, 0, 0, 1}),
       [](const HwsMsg& m, NmTrace&) { return (long long)m.getSubnetPrefix(0); },
       (long long)0xFE80000000000001ULL, -1},
      {"getValmorHcaLocCode", pad24 + "U",
       [](const HwsMsg& m,
          NmTrace& t) { return (long long)m.getValmorHcaLocCode(0, t, "T").size(); },
       1, 0},
      {"getLparName", pad24 + bytes({0, 0}) + "L",
       [](const HwsMsg& m, NmTrace& t) { return (long long)m.getLparName(t, "T").size(); }, 1, 0},
      // The FSP data reply, host byte order.
      {"getFspDataFspMajorVersion", bytes({0, 0, 0, 0, 0, 0, 7, 0}),
       [](const HwsMsg& m, NmTrace& t) { return m.getFspDataFspMajorVersion(t); }, 7, 0},
      {"getFspDataIsConnectionUp", std::string(10, '\0') + bytes({0, 0, 0}),
       [](const HwsMsg& m, NmTrace& t) { return m.getFspDataIsConnectionUp(t); }, 1, 0},
      {"getFspDataIpAddr", std::string(22, '\0') + bytes({3, 0}) + "1.2" + "x",
       [](const HwsMsg& m, NmTrace&) { return (long long)m.getFspDataIpAddr().size(); }, 3, 0},
      {"getFspDataMtms",
       std::string(22, '\0') + bytes({3, 0}) + "1.2" + bytes({4, 0}) + "MTMS" + "x",
       [](const HwsMsg& m, NmTrace&) { return (long long)m.getFspDataMtms().size(); }, 4, 0},
      {"getFspDataFspRole",
       std::string(22, '\0') + bytes({3, 0}) + "1.2" + bytes({4, 0}) + "MTMS" +
           std::string(32, '\0') + bytes({1, 0}),
       [](const HwsMsg& m, NmTrace& t) { return m.getFspDataFspRole(t); }, 1, 0xBEEF},
  };
  for (const Row& r : rows) {
    HwsMsg whole = reply(r.payload);
    // reply() computes the header length from the shortened string, so header and payload still
    // agree and the failure comes from the decoder's check of its own field, not from bad framing.
    HwsMsg cut = reply(r.payload.substr(0, r.payload.size() - 1));
    // EXPECT rather than ASSERT keeps the loop going, so one run reports each failing row; the row
    // name and size identify it.
    EXPECT_EQ(r.whole, r.read(whole, *tr)) << r.name << " with " << r.payload.size() << " bytes";
    EXPECT_EQ(r.cut, r.read(cut, *tr)) << r.name << " with " << r.payload.size() - 1 << " bytes";
  }
}

// Checks that a short reply gives a failure value and also leaves a line in the trace, for the
// three FIPS header fields that are read with a trace.
TEST_F(HwsMsgDecode, ShortRepliesTraceTheirFailure) {
  // The op occupies payload bytes 20 and 21, so 21 bytes end in the middle of it.
  HwsMsg m = reply(std::string(21, '\0'));
  EXPECT_EQ(0, m.getFspOperation(*tr, "T"));
  // With 23 bytes the op is whole but the status has lost its low byte. One message thus shows
  // that each field is checked against its own end and not against the full header.
  HwsMsg s = reply(fips(0x1104, 0, "").substr(0, 23));
  EXPECT_EQ(0x1104, s.getFspOperation(*tr, "T"));
  // Too short to hold its status: not a success.
  EXPECT_NE(HwsMsg::FIPS_STATUS_OK, s.getFspStatus(*tr, "T"));
  // The correlator ends at byte 12, so 11 bytes leave it one short.
  HwsMsg c = reply(std::string(11, '\0'));
  EXPECT_EQ(0, c.getFspCorrelator(*tr, "T"));
  // Read after the last of the decoder calls, because the string is a snapshot of the file at this
  // moment.
  std::string t = traceText();
  EXPECT_NE(std::string::npos, t.find("Cannot determine FSP opcode!"));
  EXPECT_NE(std::string::npos, t.find("Cannot determine FSP status!"));
  EXPECT_NE(std::string::npos, t.find("Cannot determine correlator!"));
}

// Compares how the two length-prefixed texts treat zeros: a name ends at its first NUL, while VPD
// is binary data and keeps them.
TEST_F(HwsMsgDecode, CecNameAndVpdTexts) {
  struct Case {
    const char* name;
    std::string data;
    std::string expected;
  };
  // The name has a two byte big-endian length before it. A length of 9 with only three bytes
  // behind it gives an empty name, not the three bytes that are there.
  Case names[] = {
      {"five printable", bytes({0, 5}) + "CEC01", "CEC01"},
      {"cut at its first NUL", bytes({0, 8}) + "abc" + std::string(5, '\0'), "abc"},
      {"length 0", bytes({0, 0}) + "abc", ""},
      {"runs past the end", bytes({0, 9}) + "abc", ""},
  };
  for (const Case& c : names)
    EXPECT_EQ(c.expected, reply(fips(0x1104, 0, c.data)).getCecName(*tr, "T")) << c.name;
  // The explicit length 3 is needed, since a std::string built from the bare literal would stop at
  // the NUL. The VPD length prefix is four bytes wide, against two for the name.
  EXPECT_EQ(std::string("V\0D", 3),
            reply(fips(0xF0E, 0, bytes({0, 0, 0, 3, 'V', 0, 'D'}))).getCecVPD(*tr, "T"));
  // Frame 0 is returned as read but traced as invalid, which differs from the -1 of a reply too
  // short to hold the frame. The third byte belongs to the cage field and does not affect the
  // result.
  EXPECT_EQ(0, reply(fips(0xF0B, 0, bytes({0, 0, 1}))).getCecFrame(*tr, "T"));
  EXPECT_NE(std::string::npos, traceText().find("HwsMsg::getCecFrame: Frame number invalid!"));
}

// Walks the records the way a caller has to: the count is only an upper limit, and each record's
// own size leads to the next one.
TEST_F(HwsMsgDecode, HcaRecordWalkFollowsRecordSizesAndStopsAtSizeZero) {
  // Two records of 40 and 36 bytes, then one that claims size 0.
  auto record = [](int size, uint32_t handle, const std::string& loc) {
    // Record layout: size at 0, handle at 4, status at 8, CCIN at 12, location text at 16. The
    // size is written through its low byte alone, so sizes here must stay below 256.
    std::string r =
        bytes({0, size, 0, 0, int(handle >> 24), int(handle >> 16 & 0xFF), int(handle >> 8 & 0xFF),
               int(handle & 0xFF), 0, 0, 0, 1, 0x28, 0x1F, 0, 0}) +
        loc;
    // Pads or cuts to the claimed size. The first text needs 16 + 26 = 42 bytes and is cut to 40,
    // losing the end of "extra"; the second takes 33 and gets three NULs. A record claiming size 0
    // still keeps 16 bytes, so that its size field can be read.
    r.resize(static_cast<size_t>(size == 0 ? 16 : size), '\0');
    return r;
  };
  std::string data = bytes({0, 0, 0, 3}) + record(40, 0x100, "U78A9.001.1234-P1-C6 extra") +
                     record(36, 0x200, "  U78A9.001-P1-C7") + record(0, 0x300, "");
  HwsMsg m = reply(fips(0x8F0F, 0, data));
  // The count includes the record of size 0, so it is one more than the records the walk collects.
  ASSERT_EQ(3, m.getNumCecHCAs(*tr, "T"));
  std::vector<uint32_t> offsets, handles;
  std::vector<std::string> locs;
  // The first record follows the four byte count. The walk then goes 4, 4 + 40 = 44, 44 + 36 = 80,
  // and stops at 80 on the size 0.
  uint32_t o = 4;
  for (int i = 0; i < m.getNumCecHCAs(*tr, "T"); ++i) {
    uint16_t size = m.getHcaRecordSize(o);
    // Without the zero test the offset would stand still and the same record would be taken again
    // until the count ran out. The dataFits test requires the whole record to be present before
    // its fields are used.
    if (size == 0 || !m.dataFits(o, size)) break;
    offsets.push_back(o);
    handles.push_back(m.getHcaHandle(o + 4));
    // The offset passed is 14 bytes into the record although the text begins at 16. Only the first
    // word is expected back, without the leading blanks of the second record or the trailing word
    // of the first.
    locs.push_back(m.getHcaLocCode(o + 14, *tr, "T"));
    o += size;
  }
  EXPECT_EQ((std::vector<uint32_t>{4, 44}), offsets);
  EXPECT_EQ((std::vector<uint32_t>{0x100, 0x200}), handles);
  EXPECT_EQ((std::vector<std::string>{"U78A9.001.1234-P1-C6", "U78A9.001-P1-C7"}), locs);
  // A record size beyond the payload reads as 0 and ends a walk too.
  EXPECT_EQ(0, m.getHcaRecordSize(10000));
  // Adding the 24 header bytes to this offset in 32 bits would wrap to 23, which lies inside the
  // payload. The expected 0 shows that the bounds check is not fooled by the overflow.
  EXPECT_EQ(0, m.getHcaRecordSize(0xFFFFFFFFu));
}

// Gives each counter a different place and mostly different values, so that a wrong width or order
// in one field shifts the ones after it and shows up.
TEST_F(HwsMsgDecode, ReadStatisticsWidensTheBigEndianCounterBlock) {
  // The block is 40 bytes: 2+1+1 for the first three counters, four of 4, then 1+1+2, then two of
  // 8.
  std::string block =
      bytes({0, 5, 0xFF, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 7, 8, 0, 9}) +
      bytes({0, 0, 0, 0, 0, 0, 1, 0}) + bytes({0x80, 0, 0, 0, 0, 0, 0, 1});
  // The 16 bytes before the block are 0x77 rather than zero, so a read that starts too early gives
  // visibly wrong counters.
  read_statistics_results s =
      reply(fips(0xC08, 0, std::string(16, '\x77') + block)).getReadStatistics();
  EXPECT_EQ(5u, s.SEC);
  // A byte of 0xFF has to widen to 255; a sign extension on the way would give a huge value
  // instead.
  EXPECT_EQ(255u, s.LERC);
  EXPECT_EQ(2u, s.LDC);
  EXPECT_EQ(3u, s.PRE);
  EXPECT_EQ(4u, s.PRPE);
  EXPECT_EQ(5u, s.PRSRE);
  EXPECT_EQ(6u, s.PTD);
  EXPECT_EQ(7u, s.LLIE);
  EXPECT_EQ(8u, s.EBOE);
  EXPECT_EQ(9u, s.VL15D);
  EXPECT_EQ(256u, s.PTDA);
  // Bits set at both ends prove that all 64 bits arrive in the right order and that the top one is
  // not lost.
  EXPECT_EQ(0x8000000000000001ULL, s.PRDA);
  // The block has no bytes for these four counters, so they must come back as zero and not as
  // leftover memory.
  EXPECT_EQ(0u, s.PTCE);
  EXPECT_EQ(0u, s.PRCE);
  EXPECT_EQ(0u, s.PTP);
  EXPECT_EQ(0u, s.PRP);
}

// Reads fields at offsets worked out by hand from three layouts: fixed slots of 80 bytes, an event
// whose parts follow one another by count, and a list with records of variable length.
TEST_F(HwsMsgDecode, HypervisorRepliesAndEvents) {
  // A topology reply whose first LHCA slot is empty (80 bytes).
  std::string slot = bytes({0xFF, 0xFF}) + std::string(78, '\0');
  // LPAR id at 0, DRC index at 4, GUID at 8 of the slot. With 8 bytes of reply header and one 80
  // byte slot before it, they land at data offsets 88, 92 and 96.
  std::string lhca = bytes({0, 3, 0, 0, 0x21, 0, 0, 4, 0, 2, 0x55, 0, 0, 0, 0x12, 0x34});
  HwsMsg topo = reply(fips(0xC04, 0, bytes({0, 2, 0, 0, 0, 0, 0, 0}) + slot + lhca));
  EXPECT_EQ(2, topo.getNumLHCAsInPacket());
  // This 0xFFFF is really in the slot, yet it equals the value getLparID gives for a short reply,
  // so the value alone does not tell an empty slot from a failed read.
  EXPECT_EQ(0xFFFF, topo.getLparID(8));
  EXPECT_EQ(3, topo.getLparID(88));
  EXPECT_EQ(0x21000004u, topo.getValmorHcaDrcIndex(92));
  EXPECT_EQ(0x0002550000001234ULL, topo.getGUID(96));
  EXPECT_EQ(0, topo.getValmorNextOffsetToken());

  // HCA change event: S = 12 holds two SMA entries; the assignment count
  // follows at data offset 14.
  std::string ev = bytes({0, 12,   0x21, 0, 0, 4, 0, 1, 0x21, 0, 0, 5,    0, 2, 0,
                          1, 0x21, 0,    0, 6, 0, 9, 1, 0,    0, 1, 0x21, 0, 0, 7});
  HwsMsg hca = reply(fips(4, 0, ev), 0xA0, 0x83);
  EXPECT_TRUE(hca.isValmorHcaChangeAsync());
  EXPECT_FALSE(hca.isValmorLparChangeAsync());
  // The size counts bytes, not entries: each entry is a 4 byte DRC index and 2 bytes of flags, so
  // 12 bytes are two entries, at offsets 2 and 8.
  EXPECT_EQ(12, hca.getNumBytesOfSmaChanges());
  EXPECT_EQ(0x21000005u, hca.getValmorHcaDrcIndex(8));
  EXPECT_EQ(2, hca.getLparChangeFlags(12));
  // The offset is the 2 byte size field plus the 12 bytes of entries.
  EXPECT_EQ(1, hca.getNumHcaChanges(14));
  EXPECT_EQ(9, hca.getValmorAsyncLparID(20));
  EXPECT_EQ(1, hca.getHcaChange(22));
  // One assignment entry of 8 bytes starts at 16, so the topology count sits at 16 + 8 = 24 and
  // its first DRC index at 26.
  EXPECT_EQ(1, hca.getNumTopologyChanges(24));
  EXPECT_EQ(0x21000007u, hca.getValmorAsyncDrcIndex(26));

  // LPAR name: the first word after leading blanks.
  HwsMsg name = reply(fips(0x203, 0, bytes({0, 5}) + "  lpar01 second"));
  EXPECT_TRUE(name.isValmorLparNameOperation(*tr, "T"));
  EXPECT_EQ("lpar01", name.getLparName(*tr, "T"));
  // A name area of blanks alone has no first word and gives an empty name.
  EXPECT_EQ("", reply(fips(0x203, 0, bytes({0, 5}) + "   ")).getLparName(*tr, "T"));

  // An HCA list record with a location code of 12 bytes: the next at +28.
  std::string rec1 = bytes({2, 2, 1, 1, 1, 0, 0, 0, 0x21, 0, 0, 4, 0, 12, 0, 0}) +
                     std::string("U1.2-P1-C1\0\0", 12);
  // The explicit length 4 keeps the two padding NULs, which the record's size field counts as part
  // of the text.
  std::string rec2 =
      bytes({1, 1, 1, 0, 0, 0, 0, 0, 0x21, 0, 0, 5, 0, 4, 0, 0}) + std::string("U2\0\0", 4);
  HwsMsg list = reply(fips(0xC03, 0, bytes({0, 2, 0, 2, 0, 0, 0, 0}) + rec1 + rec2));
  EXPECT_EQ(2, list.getNumValmorHCAs(*tr, "T"));
  uint32_t o = 8;
  EXPECT_EQ(2, list.getValmorHcaInterface(o));
  EXPECT_EQ("U1.2-P1-C1", list.getValmorHcaLocCode(o + 16, *tr, "T"));
  // Steps by the stored size, not by the length of the text: 8 + 16 + 12 = 36. The decoded text
  // has only 10 characters, and using that would land at 34, inside the padding.
  o += 16 + list.getValmorHcaLocCodeSize(o + 12);
  EXPECT_EQ(36u, o);
  EXPECT_EQ(0x21000005u, list.getValmorHcaDrcIndex(o + 8));
  // The first record holds 1 in this place and the second 0, so the value confirms that the walk
  // really moved on.
  EXPECT_EQ(0, list.getValmorHcaTrellAllocation(o + 3));
}

// Checks the yes/no questions about a message, and that asking with a trace writes a line only
// when the answer is yes.
TEST_F(HwsMsgDecode, ClassifiersReadOnlyTheirOwnCode) {
  HwsMsg name = reply(fips(0x1104, 0, ""));
  EXPECT_TRUE(name.isCecNameOperation());
  EXPECT_FALSE(name.isCecStateOperation(*tr, "T"));
  EXPECT_FALSE(name.isValmorHcaInfoOperation(*tr, "T"));
  // Has to come before the traced call that answers yes. Up to here one question was asked without
  // a trace and two were answered no, and none of them may have written.
  EXPECT_EQ(std::string::npos, traceText().find("operation is"));
  EXPECT_TRUE(name.isCecNameOperation(*tr, "T"));
  EXPECT_NE(std::string::npos, traceText().find("HwsMsg operation is Get CEC Name!!"));
  // Ten bytes cannot hold an op, so the answer is no.
  EXPECT_FALSE(reply(std::string(10, '\0')).isValmorLparChangeAsync());

  HwsMsg regMask = reply(bytes({0, 0, 0, 0, 0x20, 0x40}), 0x20, 0x41);
  EXPECT_TRUE(regMask.isHwsRegisterMaskOperation());
  EXPECT_EQ(HwsMsg::HWS_OP_REGISTER_MASK, regMask.getRegisterMask(*tr, "T"));

  // The major decides: 0xB0 counts as a failure even with an empty payload, while 0x50 with four
  // payload bytes does not.
  EXPECT_TRUE(reply("", 0xB0, 0x00).isHwsFailed());
  EXPECT_FALSE(reply(std::string(4, '\0'), 0x50, 0x62).isHwsFailed());
  EXPECT_EQ(1004, reply(bytes({0xEC, 0x03, 0, 0}), 0x50, 0x62).getHwsReturnCode());

  // The mask is the second 32-bit word of the data, so it reads 0x1000. The correlator comes from
  // the FIPS header; the 16 correlator bytes of the outer header hold 0x01 and play no part.
  HwsMsg cecEvent = reply(fips(1, 0, bytes({0, 0, 0, 0, 0, 0, 0x10, 0}), 0x0000ABCD), 0xA0, 0x83);
  EXPECT_TRUE(cecEvent.isCecChangeAsync(*tr, "T"));
  EXPECT_EQ(0x1000u, cecEvent.getCecEventMask(*tr, "T"));
  EXPECT_EQ(0xABCD, cecEvent.getFspCorrelator(*tr, "T"));
}

// Covers a reply in host byte order whose later fields have no fixed offset, because two texts of
// variable length come before them.
TEST_F(HwsMsgDecode, FspDataReply) {
  auto data = [](uint16_t state, const std::string& ip, const std::string& mtms, uint16_t role) {
    std::string p(22, '\0');
    p[6] = 3;
    p[10] = static_cast<char>(state);
    // Each text has a two byte length, low byte first. For the 8 and 16 character texts used
    // below, the role sits at 22 + 2 + 8 + 2 + 16 + 32 = 82.
    p += bytes({int(ip.size()), 0}) + ip + bytes({int(mtms.size()), 0}) + mtms +
         std::string(32, '\0') + bytes({role & 0xFF, role >> 8});
    return p;
  };
  HwsMsg m = reply(data(11, "10.0.0.7", "9125-F2A*0262B3G", 1), 0x10, 0x24);
  EXPECT_EQ("10.0.0.7", m.getFspDataIpAddr(*tr));
  EXPECT_EQ("9125-F2A*0262B3G", m.getFspDataMtms(*tr));
  EXPECT_EQ(3, m.getFspDataFspMajorVersion(*tr));
  EXPECT_EQ(1, m.getFspDataFspRole(*tr));
  EXPECT_TRUE(m.getFspDataIsConnectionUp(*tr));
  // Up is a set of single values and not a range: 12 and 31, right beside accepted values, count
  // as down in the next loop.
  for (uint16_t state : {0, 11, 16, 32})
    EXPECT_TRUE(reply(data(state, "a", "b", 0)).getFspDataIsConnectionUp(*tr));
  for (uint16_t state : {1, 12, 31, 255})
    EXPECT_FALSE(reply(data(state, "a", "b", 0)).getFspDataIsConnectionUp(*tr));

  // Twelve payload bytes: no texts, unknown role, down, but the version.
  HwsMsg twelve = reply(data(0, "", "", 0).substr(0, 12));
  EXPECT_EQ("", twelve.getFspDataIpAddr(*tr));
  EXPECT_EQ("", twelve.getFspDataMtms(*tr));
  EXPECT_EQ(0xBEEF, twelve.getFspDataFspRole(*tr));
  // State 0 would mean up in a longer reply. Its two bytes are present here, but the decoder wants
  // a thirteenth byte and answers down without it.
  EXPECT_FALSE(twelve.getFspDataIsConnectionUp(*tr));
  EXPECT_EQ(3, twelve.getFspDataFspMajorVersion(*tr));
  // An address text that ends exactly at the end of the payload.
  EXPECT_EQ("", reply(std::string(22, '\0') + bytes({2, 0}) + "ab").getFspDataIpAddr());
}

}  // namespace
