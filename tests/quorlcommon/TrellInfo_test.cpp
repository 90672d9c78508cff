// TrellInfo: console entry codec and the name lookup behind the resolver seam.
#include "TrellInfo.h"

#include <gtest/gtest.h>

#include <vector>

#include "FakeResolver.h"

namespace {

using quorl::test::FakeResolver;

// The name is no argument: it comes from the lookup, so a test sets up its FakeResolver before
// calling this. The fixed up time keeps the encoded bytes predictable.
TrellInfo known(bool master, uint32_t ip, const std::string& mtms = "MTM",
                const std::string& tv = "T", const std::string& ev = "",
                const std::string& qv = "QUORL12") {
  struct timeval up = {1700000000, 123456};
  return TrellInfo("TEST", nullptr, mtms, up, master, 7, ip, 0x0A000063, 3, tv, ev, qv);
}

void expectSame(const TrellInfo& a, const TrellInfo& b) {
  EXPECT_EQ(a.getId(), b.getId());
  EXPECT_EQ(a.getMtms(), b.getMtms());
  EXPECT_EQ(a.getName(), b.getName());
  EXPECT_EQ(a.getIpAddr(), b.getIpAddr());
  EXPECT_EQ(a.getIpAddrReserved(), b.getIpAddrReserved());
  EXPECT_EQ(a.getUpTime().tv_sec, b.getUpTime().tv_sec);
  EXPECT_EQ(a.getUpTime().tv_usec, b.getUpTime().tv_usec);
  EXPECT_EQ(a.getHwsConnectionStatus(), b.getHwsConnectionStatus());
  EXPECT_EQ(a.getTrellVersion(), b.getTrellVersion());
  EXPECT_EQ(a.getElaVersion(), b.getElaVersion());
  EXPECT_EQ(a.getQuorlVersion(), b.getQuorlVersion());
  EXPECT_EQ(a.isMaster(), b.isMaster());
}

TEST(TrellInfo, ShortConstructorDefaults) {
  TrellInfo t("TEST", nullptr);
  EXPECT_EQ(t.getId(), -1);
  EXPECT_TRUE(t.isMaster());
  EXPECT_EQ(t.getIpAddr(), 0u);
}

// With all five texts empty, the entry is the 22 fixed bytes plus five lengths of 4 bytes each, 42
// in all.
TEST(TrellInfo, EmptyRecordIs42BytesAndRoundTrips) {
  TrellInfo t("TEST", nullptr);
  std::string e = t.getPeerTrell();
  ASSERT_EQ(e.size(), 42u);
  TrellInfo r("READER", nullptr);
  EXPECT_EQ(r.setPeerTrell(e), 42);
  expectSame(r, t);
}

TEST(TrellInfo, EntryLayout) {
  FakeResolver res;
  res.add("10.0.0.1", "abcde");  // name of 5
  // Texts of 3, 5, 1, 0 and 7 characters.
  TrellInfo t = known(false, 0x0A000001);
  ASSERT_EQ(t.getName(), "abcde");
  std::string e = t.getPeerTrell();
  // 22 fixed bytes, 20 for the five lengths and 3 + 5 + 1 + 0 + 7 characters make 58.
  ASSERT_EQ(e.size(), 58u);
  // Numbers are stored low byte first: 1700000000 is 0x6553F100 and appears as 00 F1 53 65,
  // followed by 123456 as 40 E2 01 00. The single byte after them is the master flag, 0 here.
  const std::string head(
      "\x00\xF1\x53\x65\x40\xE2\x01\x00\x00\x07\x00\x00\x00"
      "\x01\x00\x00\x0A\x63\x00\x00\x0A\x03",
      22);
  EXPECT_EQ(e.substr(0, 22), head);
  // Each text follows its own 4-byte length and has no terminator. The literal is split before
  // "abcde" because those letters are hex digits and would otherwise be read as part of the \x00
  // escape.
  EXPECT_EQ(e.substr(22), std::string("\x03\x00\x00\x00MTM\x05\x00\x00\x00"
                                      "abcde\x01\x00\x00\x00T\x00\x00\x00\x00"
                                      "\x07\x00\x00\x00QUORL12",
                                      36));
  TrellInfo r("READER", nullptr);
  // The result is the number of bytes used, 58, so text after the entry is left alone and a caller
  // can step on to the next one.
  EXPECT_EQ(r.setPeerTrell(e + "next entry"), 58);
  expectSame(r, t);
  // A new reader starts as master, so false can only have come from the entry.
  EXPECT_FALSE(r.isMaster());
}

TEST(TrellInfo, EveryPrefixAndOverlongLengthRefused) {
  FakeResolver res;
  const std::string e = known(true, 0x0A000002).getPeerTrell();
  for (size_t n = 0; n < e.size(); ++n) {
    // The copy is exactly n bytes long, so that a read past the cut leaves the allocated block,
    // where a memory checker can notice it.
    std::vector<char> cut(e.begin(), e.begin() + n);
    TrellInfo r("READER", nullptr);
    EXPECT_EQ(r.setPeerTrell(cut.data(), cut.size()), 0) << n;
    // A refused entry must leave the default id of -1 in place.
    EXPECT_EQ(r.getId(), -1) << n;
  }
  std::string bad = e;
  // Bytes 22 to 25 become FF 00 00 7F, a length of 0x7F0000FF. It is positive even as a signed
  // number, so only a comparison with the bytes present can refuse it.
  bad[22] = '\xFF';  // the MTMS length now announces far more than there is
  bad[25] = '\x7F';
  TrellInfo r("READER", nullptr);
  EXPECT_EQ(r.setPeerTrell(bad), 0);
}

TEST(TrellInfo, NameLookup) {
  FakeResolver res("ownhost");
  res.add("10.0.0.1", "hmc1.cluster.example.com");
  res.add("10.0.0.2", "hmc2");
  struct Case {
    uint32_t ip;
    bool master;
    const char* host;
    const char* name;
  } cases[] = {
      {0x0A000001, false, "ownhost", "hmc1"},   {0x0A000002, false, "ownhost", "hmc2"},
      {0x0A000002, true, "ownhost", "hmc2"},    {0x0A000003, false, "ownhost", "-"},
      {0x0A000003, true, "ownhost", "ownhost"}, {0x0A000003, true, "", "-"},
  };
  // A resolved name is cut at its first dot and wins even for the master. Without one, the master
  // takes the host name, and "-" stands in when that is empty or the entry is not the master.
  for (const Case& c : cases) {
    res.setHostName(c.host);
    EXPECT_EQ(known(c.master, c.ip).getName(), c.name) << std::hex << c.ip;
  }
  // The fallback host name is limited too: of 60 characters 49 are kept.
  res.setHostName(std::string(60, 'h'));
  EXPECT_EQ(known(true, 0x0A000003).getName(), std::string(49, 'h'));
}

}  // namespace
