// The console list, filled through the hardware-server client and BPC
// command stand-ins.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TestRoot.h"
#include "TrellList.h"
#include "kandrel_fixture.h"

namespace {

using quorl::test::TestRoot;

class TrellListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trell.clear();
    hws_ = root_.path("/hws.fixture");
    bpc_ = root_.path("/bpc.fixture");
    ::setenv("QUORL_HWSERVRCOMM_FIXTURE", hws_.c_str(), 1);
    ::setenv("QUORL_BPCCMD_FIXTURE", bpc_.c_str(), 1);
  }
  void TearDown() override {
    for (const char* v : {"QUORL_HWSERVRCOMM_FIXTURE", "QUORL_BPCCMD_FIXTURE",
                          "QUORL_HWSERVRCOMM_CTOR", "QUORL_BPCCMD_CTOR"}) {
      ::unsetenv(v);
    }
    trell.clear();
  }
  TestRoot root_;
  std::string hws_, bpc_;
};

TEST_F(TrellListTest, ConsolesBpasAndTheirMtms) {
  // Ten bytes of addresses: two consoles, the last two bytes ignored. The
  // first console reaches two BPAs, the second none.
  root_.writeFile("/hws.fixture",
                  "26 - 0a0000010a000002ffff\n"
                  "2c 0a000001 0100000002000000\n"
                  "2c 0a000002 -\n"
                  "2f 0a000001 37383930513431784b4f4e53303031\n"
                  "2f 0a000002 3132333441424378535256303032\n");
  root_.writeFile("/bpc.fixture", "1 1111-B01*BPA0001\n2 SHORT\n");
  ASSERT_EQ(gettrellmtms(), 0);
  ASSERT_EQ(trell.size(), 2u);
  EXPECT_EQ(trell[0].ip[0], 0x0a);
  EXPECT_EQ(trell[0].ip[3], 0x01);
  EXPECT_EQ(std::string(trell[0].trellmtms.tm), "7890-Q41");
  EXPECT_EQ(std::string(trell[0].trellmtms.se), "KONS001");
  ASSERT_EQ(trell[0].bpa.size(), 2u);
  EXPECT_EQ(trell[0].bpa[0].vport, 1u);
  EXPECT_EQ(std::string(trell[0].bpa[0].bpamtms.tm), "1111-B01");
  EXPECT_EQ(std::string(trell[0].bpa[0].bpamtms.se), "BPA0001");
  // A text shorter than an MTMS is read within its length.
  EXPECT_EQ(std::string(trell[0].bpa[1].bpamtms.tm), "SHORT");
  EXPECT_EQ(std::string(trell[0].bpa[1].bpamtms.se), "");
  // No BPAs, still an MTMS (a 14-byte reply: the serial is cut short).
  EXPECT_TRUE(trell[1].bpa.empty());
  EXPECT_EQ(std::string(trell[1].trellmtms.tm), "1234-ABC");
  EXPECT_EQ(std::string(trell[1].trellmtms.se), "SRV002");
}

TEST_F(TrellListTest, LibrariesThatCannotBeCreated) {
  struct Case {
    const char* variable;
    const char* how;
    int thrown;
  };
  for (const Case& c :
       {Case{"QUORL_HWSERVRCOMM_CTOR", "nomem", 3548}, Case{"QUORL_BPCCMD_CTOR", "nomem", 3549},
        Case{"QUORL_HWSERVRCOMM_CTOR", "throw:77", 77},
        Case{"QUORL_BPCCMD_CTOR", "throw:78", 78}}) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.how);
    ::setenv(c.variable, c.how, 1);
    int thrown = 0;
    try {
      gettrellmtms();
    } catch (int e) {
      thrown = e;
    }
    ::unsetenv(c.variable);
    EXPECT_EQ(thrown, c.thrown);
    EXPECT_TRUE(trell.empty());
  }
}

}  // namespace
