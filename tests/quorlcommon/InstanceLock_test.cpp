// InstanceLock: one holder at a time, a holder's end frees the lock, and a
// planted link or a folder in the file's place is never taken for the file.
#include "InstanceLock.h"

#include <gtest/gtest.h>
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

}  // namespace
}  // namespace quorl
