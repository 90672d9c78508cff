// The master-console file: the addresses and verify mode read from it, its
// master line copied to masterTRELL.txt, and the swap of master and backup.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "Mervold.h"
#include "Settings.h"
#include "TestRoot.h"

namespace {

// Runs the reader and the swap against small config files written under a temporary root, then
// compares the return value, the two stored addresses and the resulting file bytes. Every test
// goes through the one object that Mervold::instance() returns, so addresses stored by an earlier
// case would still be there; the read tests overwrite them first.
const char* kConfig = "/var/opt/dovr/plenth/data/elaMasterConfig";
const char* kTrell = "/opt/qwt/data/masterTRELL.txt";

// Gives the address in network byte order, the form the getters are compared in. Text that does
// not parse would leave the zeroed struct, hence 0, the same value the cases use for no console.
uint32_t addr(const char* dotted) {
  struct in_addr a = {};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

std::string padded(const std::string& s) {
  std::string out = s.substr(0, 15);
  out.resize(15, '\0');
  return out;
}

}  // namespace

TEST(MasterConsoleFile, AddressesVerifyModeAndTheMasterLineCopy) {
  quorl::test::TestRoot root;
  const struct {
    std::string text;
    uint32_t master, backup;
    int result;
    // The first line is copied as text, whether or not it parses: "VerifyMode=Yes" in that place
    // gives master 0 but still lands in the copy.
    std::string trell;
  } cases[] = {
      {"10.0.0.1\nnone\nVerifyMode=No\n", addr("10.0.0.1"), 0, 0, padded("10.0.0.1")},
      {"none\nnone\n", 0, 0, 0, padded("none")},
      {"127.0.0.5\n127.0.0.6\nVerifyMode=Yes\n", addr("127.0.0.5"), addr("127.0.0.6"), 1,
       padded("127.0.0.5")},
      {"127.0.0.5\r\n127.0.0.6\r\nVerifyMode=Yes\r\n", addr("127.0.0.5"), addr("127.0.0.6"), 1,
       padded("127.0.0.5")},
      // No verify mode, or one that is neither Yes nor No, keeps the file local.
      {"127.0.0.5\n127.0.0.6\n", addr("127.0.0.5"), addr("127.0.0.6"), 0, padded("127.0.0.5")},
      {"127.0.0.5\nnone\nVerifyMode=Maybe\n", addr("127.0.0.5"), 0, 0, padded("127.0.0.5")},
      {"VerifyMode=Yes\n127.0.0.6\n", 0, addr("127.0.0.6"), 1, padded("VerifyMode=Yes")},
      // What does not parse as an address is no console.
      {"console-a\n1.2.3\n", 0, 0, 0, padded("console-a")},
      {"255.255.255.255x\n127.0.0.6\n", 0, addr("127.0.0.6"), 0, padded("255.255.255.255")},
      {"127.0.0.5", addr("127.0.0.5"), 0, 0, padded("127.0.0.5")},
      {"", 0, 0, 0, std::string()},
      // An over-long line counts once; its rest is no backup line.
      {"127.0.0.5" + std::string(200, ' ') + "127.0.0.9\nnone\n", 0, 0, 0,
       padded("127.0.0.5      ")},
  };
  Mervold* m = Mervold::instance();
  for (const auto& c : cases) {
    root.writeFile(kConfig, c.text);
    // Removes the previous case's copy, so a read that wrote nothing could not pass on old bytes.
    unlink(root.path(kTrell).c_str());
    // No case expects 99, so an expected 0 proves that the read stored it.
    m->setMasterTRELL(99);
    m->setBackupTRELL(99);
    EXPECT_EQ(m->readMasterConfigFile(), c.result) << c.text;
    EXPECT_EQ(m->getMasterTRELL(), c.master) << c.text;
    EXPECT_EQ(m->getBackupTRELL(), c.backup) << c.text;
    EXPECT_EQ(root.readFile(kTrell), c.trell) << c.text;
  }
}

TEST(MasterConsoleFile, UnreadableFileGivesNoConsoles) {
  quorl::test::TestRoot root;
  Mervold* m = Mervold::instance();
  m->setMasterTRELL(99);
  m->setBackupTRELL(99);
  EXPECT_EQ(m->readMasterConfigFile(), 0);
  EXPECT_EQ(m->getMasterTRELL(), 0u);
  EXPECT_EQ(m->getBackupTRELL(), 0u);
}

TEST(MasterConsoleFile, AnUnwritableCopyIsTracedAndTheAddressesStillRead) {
  quorl::test::TestRoot root;
  // A directory at the copy's name cannot be opened for writing, which makes the copy fail.
  ASSERT_EQ(mkdir(root.path(kTrell).c_str(), 0755), 0);
  root.writeFile(kConfig, "127.0.0.5\n127.0.0.6\nVerifyMode=Yes\n");
  Mervold* m = Mervold::instance();
  // Called directly, the failure comes out as a thrown int; the read below must not let it escape.
  EXPECT_THROW(m->setSnapMasterTRELL("127.0.0.5"), int);
  EXPECT_EQ(m->readMasterConfigFile(), 1);
  EXPECT_EQ(m->getMasterTRELL(), addr("127.0.0.5"));
  EXPECT_EQ(m->getBackupTRELL(), addr("127.0.0.6"));
}

TEST(MasterConsoleFile, SwapExchangesTheFirstTwoLinesAndKeepsTheRest) {
  quorl::test::TestRoot root;
  const struct {
    // A backup of "none" leaves the file as it was, yet a master of "none" is swapped. A missing
    // second line counts as empty and moves to the top.
    std::string before, after;
  } cases[] = {
      {"127.0.0.5\n127.0.0.6\nVerifyMode=No\n", "127.0.0.6\n127.0.0.5\nVerifyMode=No\n"},
      {"127.0.0.5\nnone\nVerifyMode=No\n", "127.0.0.5\nnone\nVerifyMode=No\n"},
      {"none\n127.0.0.6\n", "127.0.0.6\nnone\n"},
      {"255.255.255.255\n127.0.0.6\na\nb\nc\nsixth\n",
       "127.0.0.6\n255.255.255.255\na\nb\nc\nsixth\n"},
      {"127.0.0.5\n127.0.0.6\nVerifyMode=No", "127.0.0.6\n127.0.0.5\nVerifyMode=No"},
      {"127.0.0.5\n", "\n127.0.0.5\n"},
  };
  Mervold* m = Mervold::instance();
  for (const auto& c : cases) {
    root.writeFile(kConfig, c.before);
    // Set anew for each case, so the check below shows that the swap keeps the file's permissions.
    ASSERT_EQ(chmod(root.path(kConfig).c_str(), 0640), 0);
    EXPECT_EQ(m->switch_master_backup(), 0) << c.before;
    EXPECT_EQ(root.readFile(kConfig), c.after) << c.before;
    struct stat st;
    ASSERT_EQ(stat(root.path(kConfig).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << c.before;
  }
  // Swapped and read again, the former backup is the master.
  root.writeFile(kConfig, "127.0.0.5\n127.0.0.6\n");
  ASSERT_EQ(m->switch_master_backup(), 0);
  // Loads the swapped file into the object before the getters are checked.
  m->readMasterConfigFile();
  EXPECT_EQ(m->getMasterTRELL(), addr("127.0.0.6"));
  EXPECT_EQ(m->getBackupTRELL(), addr("127.0.0.5"));
}

TEST(MasterConsoleFile, SwapOfAMissingFileFails) {
  quorl::test::TestRoot root;
  // The fresh root holds no config file, and the swap reports that as -1.
  EXPECT_EQ(Mervold::instance()->switch_master_backup(), -1);
}
