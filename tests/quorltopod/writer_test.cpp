// The topology database writer: the whole file against a golden copy, the
// file's rights, and every failure leaving the previous TopoDB in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "ChildProcess.h"
#include "FakeClock.h"
#include "TestRoot.h"
#include "TopoFixture.h"

namespace {

using namespace topo_fixture;
using quorl::test::TestRoot;

const char* const kDb = "/opt/qwt/data/quorl/TopoDB";
const char* const kTmp = "/opt/qwt/data/quorl/TopoDB.tmp";

// File calls that fail on demand and report what they were asked.
class FailingFiles : public TopoDbFiles {
 public:
  enum Step {
    NONE,
    OPEN,
    FCHMOD,
    WRITE,
    FSYNC,
    CLOSE,
    RENAME_BUSY,
    RENAME_OTHER,
    HOSTNAME,
    DIR_OPEN,
    DIR_FSYNC
  };
  Step fail = NONE;
  std::string host = "console.cluster.example";
  int renames = 0;
  size_t written = 0;
  int dir_fd = -1;

  int open(const char* path, int flags, mode_t mode) override {
    const bool dir = (flags & O_DIRECTORY) != 0;
    if (fail == OPEN && !dir) return err(EACCES);
    if (fail == DIR_OPEN && dir) return err(EMFILE);
    int fd = TopoDbFiles::open(path, flags, mode);
    if (dir) dir_fd = fd;
    return fd;
  }
  int fchmod(int fd, mode_t mode) override {
    return fail == FCHMOD ? err(EPERM) : TopoDbFiles::fchmod(fd, mode);
  }
  ssize_t write(int fd, const void* buf, size_t len) override {
    // A disk that fills up after the first kilobyte.
    if (fail == WRITE && written >= 1024) return err(ENOSPC);
    size_t n = fail == WRITE ? std::min<size_t>(len, 1024 - written) : len;
    ssize_t w = TopoDbFiles::write(fd, buf, n);
    if (w > 0) written += static_cast<size_t>(w);
    return w;
  }
  int fsync(int fd) override {
    if (fail == FSYNC || (fail == DIR_FSYNC && fd == dir_fd)) return err(EIO);
    return TopoDbFiles::fsync(fd);
  }
  int close(int fd) override {
    int rc = TopoDbFiles::close(fd);
    return fail == CLOSE ? err(EIO) : rc;
  }
  int rename(const char* from, const char* to) override {
    ++renames;
    if (fail == RENAME_BUSY) return err(EBUSY);
    if (fail == RENAME_OTHER) return err(EXDEV);
    return TopoDbFiles::rename(from, to);
  }
  int gethostname(char* name, size_t len) override {
    if (fail == HOSTNAME) return err(EFAULT);
    snprintf(name, len, "%s", host.c_str());
    return 0;
  }

 private:
  static int err(int e) {
    errno = e;
    return -1;
  }
};

class TopoDbWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    q.setDbFiles(&files);
  }
  void TearDown() override { umask(022); }

  // The file with its stamped first line checked and cut off.
  std::string bodyOf(const std::string& text) {
    std::string::size_type nl = text.find('\n');
    EXPECT_NE(std::string::npos, nl);
    if (nl == std::string::npos) return "";
    const std::string first = text.substr(0, nl);
    EXPECT_EQ(97u, first.size());
    EXPECT_TRUE(std::regex_match(
        first, std::regex("TRELL Time: [0-2][0-9]:[0-5][0-9]:[0-5][0-9]:[01][0-9]/[0-3][0-9]/"
                          "[0-9]{4} {66}")))
        << first;
    return text.substr(nl + 1);
  }
  std::string golden(const std::string& name) {
    std::ifstream in(std::string(QUORL_SOURCE_DIR) + "/tests/quorltopod/golden/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TestRoot root;
  FailingFiles files;
  Quorltopod q;
};

TEST_F(TopoDbWriter, FixtureMatchesGolden) {
  build(q);
  ASSERT_EQ(0, q.writeTopoDB(""));
  const std::string body = bodyOf(root.readFile(kDb));
  if (getenv("QUORL_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(std::string(QUORL_SOURCE_DIR) + "/tests/quorltopod/golden/fixture.TopoDB")
        << body;
  }
  EXPECT_EQ(golden("fixture.TopoDB"), body);
  // The table argument only names the change in the trace.
  ASSERT_EQ(0, q.writeTopoDB(Quorltopod::TABLE_PORT));
  EXPECT_EQ(body, bodyOf(root.readFile(kDb)));
  const std::string trace = root.readFile("/var/qwt/quorl/NmTrace.Topod");
  for (const char* t :
       {"target table=Ports.", "Nodes: skip miswire=U2.2-P1-C4", "Ports: skip miswire=U2.2-P1-C4",
        "Nodes: add PHCA=U2.2-P1-C3", "Nodes: lines=11 ", "Ports: lines=10 ",
        "Chassis: lines=5  dev-id=10001 mtms= ", "ServiceNetwork: Suffix=cluster.example"}) {
    EXPECT_NE(std::string::npos, trace.find(t)) << t;
  }
}

TEST_F(TopoDbWriter, EmptyTopologyAndHostNames) {
  const std::string sections =
      "ClusterNetwork:\n\nTRELLs:\n\nChassis:\n\nFrus:\n\nLPAR:\n\nNodes:\n\nPorts:\n\n";
  const struct {
    const char* host;
    bool fails;
    std::string body;
  } cases[] = {
      {"console.cluster.example", false,
       "\nServiceNetwork:\nSuffix: cluster.example\n\n" + sections},
      {"a.b.c", false, "\nServiceNetwork:\nSuffix: b.c\n\n" + sections},
      {"console", false, "\nServiceNetwork:\nSuffix: console\n\n" + sections},
      {"", true, "\n" + sections},
  };
  for (const auto& c : cases) {
    files.host = c.host;
    files.fail = c.fails ? FailingFiles::HOSTNAME : FailingFiles::NONE;
    ASSERT_EQ(0, q.writeTopoDB("")) << c.host;
    EXPECT_EQ(c.body, bodyOf(root.readFile(kDb))) << c.host;
  }
}

// The stamp is the local time at which the text is complete.
TEST_F(TopoDbWriter, StampUsesTheClock) {
  quorl::test::FakeClock clock;
  clock.setWallUtc(2026, 3, 4, 5, 6, 7);
  ASSERT_EQ(0, q.writeTopoDB(""));
  const std::string text = root.readFile(kDb);
  EXPECT_EQ("TRELL Time: 05:06:07:03/04/2026" + std::string(66, ' ') + "\n", text.substr(0, 98));
}

TEST_F(TopoDbWriter, ReadableByAllWritableByOwnerEvenUnderUmaskZero) {
  umask(0);
  // A temporary file left behind with other rights.
  int fd = ::open(root.path(kTmp).c_str(), O_CREAT | O_WRONLY, 0666);
  ASSERT_GE(fd, 0);
  fchmod(fd, 0666);
  ::close(fd);
  ASSERT_EQ(0, q.writeTopoDB(""));
  struct stat st;
  ASSERT_EQ(0, stat(root.path(kDb).c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 07777);

  // A link in place of the temporary file is not followed.
  const std::string victim = root.path("/opt/qwt/data/victim");
  root.writeFile("/opt/qwt/data/victim", "keep");
  ASSERT_EQ(0, symlink(victim.c_str(), root.path(kTmp).c_str()));
  EXPECT_EQ(-1, q.writeTopoDB(""));
  EXPECT_EQ("keep", root.readFile("/opt/qwt/data/victim"));
}

TEST_F(TopoDbWriter, EveryFailureLeavesTopoDbAsItWas) {
  quorl::test::FakeClock clock;
  const struct {
    FailingFiles::Step step;
    int renames;
    int64_t paused_ms;
    const char* trace;
  } cases[] = {
      {FailingFiles::OPEN, 0, 0, "Failed opening output topo file="},
      {FailingFiles::FCHMOD, 0, 0, "Failed fchmod of topo file="},
      {FailingFiles::WRITE, 0, 0, "Failed writing topo file="},
      {FailingFiles::FSYNC, 0, 0, "Failed fsync of topo file="},
      {FailingFiles::CLOSE, 0, 0, "Failed closing topo file="},
      {FailingFiles::RENAME_BUSY, 3, 3000, "(try=2). rc=-1 errno=16"},
      {FailingFiles::RENAME_OTHER, 1, 0, "(try=0). rc=-1 errno=18"},
  };
  build(q);
  for (const auto& c : cases) {
    root.writeFile(kDb, "previous TopoDB\n");
    files.fail = c.step;
    files.renames = 0;
    files.written = 0;
    const int64_t before = clock.monotonicMillis();
    EXPECT_EQ(-1, q.writeTopoDB("")) << c.step;
    EXPECT_EQ("previous TopoDB\n", root.readFile(kDb)) << c.step;
    EXPECT_EQ(c.renames, files.renames) << c.step;
    EXPECT_EQ(c.paused_ms, clock.monotonicMillis() - before) << c.step;
    EXPECT_NE(std::string::npos, root.readFile("/var/qwt/quorl/NmTrace.Topod").find(c.trace))
        << c.step;
  }
  // The next call overwrites what a failed one left behind.
  files.fail = FailingFiles::NONE;
  ASSERT_EQ(0, q.writeTopoDB(""));
  EXPECT_EQ(golden("fixture.TopoDB"), bodyOf(root.readFile(kDb)));
}

// Once the rename is done TopoDB is the new file, whatever the sync of its
// folder says afterwards: that failure is traced, and the write counts.
TEST_F(TopoDbWriter, FolderSyncFailureAfterTheRenameStillCountsAsWritten) {
  build(q);
  for (FailingFiles::Step step : {FailingFiles::DIR_OPEN, FailingFiles::DIR_FSYNC}) {
    root.writeFile(kDb, "previous TopoDB\n");
    files.fail = step;
    const size_t before = root.readFile("/var/qwt/quorl/NmTrace.Topod").size();
    EXPECT_EQ(0, q.writeTopoDB("")) << step;
    EXPECT_EQ(golden("fixture.TopoDB"), bodyOf(root.readFile(kDb))) << step;
    const std::string trace = root.readFile("/var/qwt/quorl/NmTrace.Topod").substr(before);
    const size_t at = trace.find("Failed syncing directory=");
    ASSERT_NE(std::string::npos, at) << step;
    const std::string line = trace.substr(at, trace.find('\n', at) - at);
    EXPECT_NE(std::string::npos, line.find(step == FailingFiles::DIR_OPEN ? "errno=24" : "errno=5"))
        << line;
  }
}

// A bigger fabric, so that a kill lands inside the write as often as not.
void buildLarge(Quorltopod& q) {
  build(q);
  for (int i = 0; i < 60; ++i) {
    TopoDevice box = switchBox();
    box.box_loc_code = "U4." + std::to_string(i);
    q.topo_devices.emplace(box.box_loc_code, box);
    q.dev_list.emplace(20000 + i, device(20000 + i, DEV_IB_SW, box.box_loc_code, "10.1.0.1"));
  }
}

// The writer side of the kill test: writes TopoDB again and again until it
// is killed. Runs only when the parent test starts it.
TEST(TopoDbWriterChild, WritesUntilKilled) {
  if (getenv("QUORL_TOPO_WRITER_CHILD") == nullptr) GTEST_SKIP() << "started by KilledWriter";
  Quorltopod q;
  buildLarge(q);
  for (;;) q.writeTopoDB("");
}

TEST_F(TopoDbWriter, KilledWriterAlwaysLeavesACompleteFile) {
  // The child writes with the system's own file calls and host name.
  q.setDbFiles(nullptr);
  buildLarge(q);
  ASSERT_EQ(0, q.writeTopoDB(""));
  const std::string body = bodyOf(root.readFile(kDb));
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  std::mt19937 rng(20261227);
  std::uniform_int_distribution<int> delay_us(0, 50000);
  ino_t last_inode = 0;
  int replaced_rounds = 0;
  for (int round = 0; round < 200; ++round) {
    quorl::test::ChildProcess child;
    ASSERT_TRUE(child.start(self, {"--gtest_filter=TopoDbWriterChild.WritesUntilKilled"},
                            {{"QUORL_TOPO_WRITER_CHILD", "1"}}));
    // Once the child has replaced the file it writes without a pause, so a
    // kill after a random delay lands at a random point of some write, however
    // slowly the child started (a sanitizer build starts it slowly).
    struct stat st;
    for (int waited_ms = 0; waited_ms < 10000; ++waited_ms) {
      if (stat(root.path(kDb).c_str(), &st) == 0 && st.st_ino != last_inode) break;
      usleep(1000);
    }
    usleep(static_cast<useconds_t>(delay_us(rng)));
    child.kill();
    ASSERT_EQ(0, stat(root.path(kDb).c_str(), &st));
    if (st.st_ino != last_inode) ++replaced_rounds;
    last_inode = st.st_ino;
    const std::string text = root.readFile(kDb);
    // Either the previous or a new complete file, never a part.
    ASSERT_TRUE(body == bodyOf(text)) << "round " << round << ": " << text.size() << " bytes";
  }
  // The children did replace the file, so the kills met writes.
  EXPECT_GT(replaced_rounds, 50);
}

}  // namespace
