// InstanceLock: one holder at a time, a holder's end frees the lock, a
// planted link (symbolic or hard), a folder or another user's file in the
// file's place is never taken for the file, the file is its user's alone,
// and the lock keeps off descriptors 0 to 2.
#include "InstanceLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "TestRoot.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using Result = InstanceLock::Result;

// Runs `body` in a child process and returns its exit status.
template <typename Body>
int inChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstanceLock, ASecondHolderIsRefusedAndToldTheFirstPid) {
  test::TestRoot root;
  const std::string path = InstanceLock::pathFor("quorld");
  EXPECT_EQ(path, root.path("/var/qwt/quorl/quorld.lock"));
  InstanceLock first;
  ASSERT_EQ(first.take(path), Result::TAKEN) << first.error();
  const pid_t me = getpid();
  // Another process, and another open of the file in this one, are refused.
  EXPECT_EQ(inChild([&] {
              InstanceLock second;
              if (second.take(path) != Result::HELD) return 1;
              return second.holder() == me ? 0 : 2;
            }),
            0);
  InstanceLock again;
  EXPECT_EQ(again.take(path), Result::HELD);
  // Another program's lock under the same root is its own.
  InstanceLock other;
  EXPECT_EQ(other.take(InstanceLock::pathFor("quorlsmd")), Result::TAKEN);
  first.release();
  EXPECT_EQ(again.take(path), Result::TAKEN);
}

TEST(InstanceLock, AHolderThatDiesWithoutCleaningUpLeavesNothingStale) {
  test::TestRoot root;
  const std::string path = InstanceLock::pathFor("quorlfspd");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    InstanceLock held;
    const char c = held.take(path) == Result::TAKEN ? 'y' : 'n';
    (void)write(ready[1], &c, 1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  InstanceLock mine;
  EXPECT_EQ(mine.take(path), Result::HELD);
  EXPECT_EQ(mine.holder(), pid);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(mine.take(path), Result::TAKEN);
  close(ready[0]);
  close(ready[1]);
}

TEST(InstanceLock, OnlyARegularFileOfItsOwnIsTaken) {
  test::TestRoot root;
  const std::string target = root.dir() + "/someone-elses-file";
  {
    std::ofstream(target) << "keep\n";
  }
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  const std::string link = InstanceLock::pathFor("mervold");
  fs::create_symlink(target, link);
  InstanceLock lock;
  EXPECT_EQ(lock.take(link), Result::UNAVAILABLE);
  EXPECT_NE(lock.error().find(link), std::string::npos) << lock.error();
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "keep\n");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string folder = InstanceLock::pathFor("quorliod");
  fs::create_directories(folder);
  EXPECT_EQ(lock.take(folder), Result::UNAVAILABLE);
}

// Opened while descriptors 0 to 2 are closed, the lock does not sit on
// their numbers, so the start-up's reopening of standard output and error
// (which closes 1 and 2) or a close of 0 cannot let it go.
TEST(InstanceLock, TheLockKeepsOffTheStandardDescriptors) {
  test::TestRoot root;
  const std::string path = InstanceLock::pathFor("quorliod");
  EXPECT_EQ(inChild([&] {
              for (int fd = 0; fd <= 2; ++fd) close(fd);
              InstanceLock lock;
              if (lock.take(path) != Result::TAKEN) return 1;
              if (lock.descriptor() <= 2) return 2;
              for (int fd = 0; fd <= 2; ++fd) close(fd);
              InstanceLock second;
              return second.take(path) == Result::HELD ? 0 : 3;
            }),
            0);
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// What user `uid` gets when it opens `path` to read: 0 when it opened it,
// else the errno of the open (or -1 when the child could not become that
// user). The child changes user, the test does not.
int openBy(uid_t uid, const std::string& path) {
  int result[2];
  if (pipe(result) != 0) return -1;
  inChild([&] {
    int got = -1;
    if (setgid(uid) == 0 && setuid(uid) == 0) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW);
      got = fd >= 0 ? 0 : errno;
    }
    (void)!write(result[1], &got, sizeof got);
    return 0;
  });
  int got = -1;
  if (read(result[0], &got, sizeof got) != sizeof got) got = -1;
  close(result[0]);
  close(result[1]);
  return got;
}

// Sets the process's umask and puts the old one back however the scope is
// left, so a failed assertion cannot leave it for the tests after.
class UmaskFor {
 public:
  explicit UmaskFor(mode_t mask) : old_(umask(mask)) {}
  ~UmaskFor() { umask(old_); }
  UmaskFor(const UmaskFor&) = delete;
  UmaskFor& operator=(const UmaskFor&) = delete;

 private:
  mode_t old_;
};

// The lock file is its user's alone, made so and made so again when an
// earlier run left it open to others: another user who could open it, even
// only to read, could flock it and keep the daemon out.
TEST(InstanceLock, TheLockFileIsTheOwnersAlone) {
  test::TestRoot root;
  const std::string path = InstanceLock::pathFor("quorlfspd");
  UmaskFor open_to_all(0);
  struct Case {
    const char* what;
    mode_t left;  // the mode an earlier run left, 0 for no file
  };
  for (const Case& c : {Case{"a new file", 0}, Case{"a file left 0644", 0644},
                        Case{"a file left 0666", 0666}, Case{"a file left 0600", 0600}}) {
    SCOPED_TRACE(c.what);
    fs::remove(path);
    if (c.left != 0) {
      std::ofstream(path) << "4711\n";
      ASSERT_EQ(chmod(path.c_str(), c.left), 0);
    }
    InstanceLock lock;
    ASSERT_EQ(lock.take(path), Result::TAKEN) << lock.error();
    EXPECT_EQ(modeOf(path), 0600u);
  }
  if (geteuid() != 0) return;
  // What a hostile local user tries: with every folder on the way open to
  // all, the file itself keeps them out. The folders are opened to them
  // first, so the refusal is the file's own (EACCES), not a missing search
  // right on the way or a failed change of user.
  for (std::string dir = fs::path(path).parent_path(); dir.size() >= root.dir().size();
       dir = fs::path(dir).parent_path()) {
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0) << dir;
  }
  const std::string beside = fs::path(path).parent_path() / "open-to-all";
  root.writeFile("/var/qwt/quorl/open-to-all", "");
  ASSERT_EQ(chmod(beside.c_str(), 0644), 0);
  ASSERT_EQ(openBy(65534, beside), 0) << "uid 65534 cannot reach the folder";
  EXPECT_EQ(openBy(65534, path), EACCES);
}

// A file another user owns in the lock's place (made before the daemon first
// ran, or left by an instance run as that user) is reported and left as it
// is: not locked, truncated, written, nor changed in mode.
TEST(InstanceLock, AFileOfAnotherUserIsLeftUntouched) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  test::TestRoot root;
  const std::string path = InstanceLock::pathFor("quorlsmd");
  {
    std::ofstream(path) << "someone else's\n";
  }
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  InstanceLock lock;
  EXPECT_EQ(lock.take(path), Result::UNAVAILABLE);
  EXPECT_EQ(lock.descriptor(), -1);
  EXPECT_NE(lock.error().find(path), std::string::npos) << lock.error();
  EXPECT_NE(lock.error().find("owned by uid 65534"), std::string::npos) << lock.error();
  EXPECT_EQ(root.readFile("/var/qwt/quorl/quorlsmd.lock"), "someone else's\n");
  EXPECT_EQ(modeOf(path), 0644u);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  // Nor is it locked: another opener still gets it.
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
}

// A hard link in the lock's place is the linked file itself, which the name
// alone cannot tell: a file of the daemon's own user (here root's, a table
// say) or another user's is reported and left as it is, its text and mode
// kept and no lock on it.
TEST(InstanceLock, AHardLinkInTheLocksPlaceLeavesTheLinkedFileAlone) {
  test::TestRoot root;
  struct Case {
    const char* what;
    bool other_user;  // the linked file is uid 65534's
    const char* told;
  };
  for (const Case& c : {Case{"a file of this user's", false, "has 2 links"},
                        Case{"a file of uid 65534", true, "owned by uid 65534"}}) {
    SCOPED_TRACE(c.what);
    if (c.other_user && geteuid() != 0) continue;
    const std::string target = root.dir() + "/linked-file";
    const std::string path = InstanceLock::pathFor("quorltopod");
    fs::remove(path);
    fs::remove(target);
    root.writeFile("/linked-file", "the linked file's own text\n");
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    if (c.other_user) {
      ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(link(target.c_str(), path.c_str()), 0);
    InstanceLock lock;
    EXPECT_EQ(lock.take(path), Result::UNAVAILABLE);
    EXPECT_EQ(lock.descriptor(), -1);
    EXPECT_NE(lock.error().find(path), std::string::npos) << lock.error();
    EXPECT_NE(lock.error().find(c.told), std::string::npos) << lock.error();
    EXPECT_EQ(root.readFile("/linked-file"), "the linked file's own text\n");
    EXPECT_EQ(modeOf(target), 0644u);
    const int fd = ::open(target.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
  }
}

}  // namespace
}  // namespace quorl
