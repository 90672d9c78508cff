// The console address facing a switch, as both the switch and the topology
// daemons find it: read through the interface-list seam, first octet, first
// match, 2 when none.
#include "FacingAddress.h"

#include <gtest/gtest.h>

#include "FakeInterfaces.h"

using quorl::FacingAddress;

TEST(FacingAddress, FirstInterfaceOnTheSwitchNetworkThroughTheSeam) {
  std::vector<std::string> ten;
  for (int i = 0; i < 8; ++i) ten.push_back("192.168.1." + std::to_string(i));
  ten.push_back("10.7.7.7");  // ninth and tenth: beyond an eight-entry listing
  ten.push_back("10.8.8.8");
  quorl::test::FakeInterfaces fake(ten);
  std::vector<std::string> texts;
  ASSERT_TRUE(FacingAddress::interfaceTexts(texts));
  EXPECT_EQ(ten, texts);
  std::string out = "kept";
  size_t considered = 0;
  EXPECT_EQ(0, FacingAddress::find("10.1.2.3", texts, out, &considered));
  EXPECT_EQ("10.7.7.7", out);
  EXPECT_EQ(9u, considered);
}

TEST(FacingAddress, FirstOctetIsCompared) {
  const struct {
    std::vector<std::string> addrs;
    int rc;
    const char* out;
    size_t considered;
  } rows[] = {
      {{"100.1.1.1", "1.0.0.1", "10.9.9.9"}, 0, "10.9.9.9", 3},
      {{"110.1.2.3", "1.10.2.3"}, FacingAddress::NOT_FOUND, "kept", 2},
      {{}, FacingAddress::NOT_FOUND, "kept", 0},
      {{"10.0.0.1", "10.0.0.2"}, 0, "10.0.0.1", 1},
  };
  for (const auto& r : rows) {
    std::string out = "kept";
    size_t considered = 99;
    EXPECT_EQ(r.rc, FacingAddress::find("10.1.2.3", r.addrs, out, &considered));
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.considered, considered);
  }
  EXPECT_EQ("10", FacingAddress::network("10.1.2.3"));
  EXPECT_EQ("abc", FacingAddress::network("abc"));
}

TEST(FacingAddress, UnreadableListGivesNoAddresses) {
  quorl::test::FakeInterfaces fake({"10.1.1.1"});
  fake.fail();
  std::vector<std::string> texts = {"stale"};
  EXPECT_FALSE(FacingAddress::interfaceTexts(texts));
  EXPECT_TRUE(texts.empty());
}
