// The daemon-support library: the process scan, the parent check through a
// process folder of our own, and the exclusivity lock.
#include "dae.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "TestRoot.h"

namespace {

// A process folder holding one process's stat and status files.
struct FakeProc {
  // The destructor body runs before this member is destroyed, so the library is pointed back at
  // /proc while the fake folder still exists.
  quorl::test::TestRoot root;
  FakeProc() { dae_set_proc_dir(root.path("/proc")); }
  ~FakeProc() { dae_set_proc_dir("/proc"); }
  // Adding the same pid again replaces both files, which lets one FakeProc serve a whole table of
  // cases.
  void add(long pid, const std::string& stat, const std::string& status) {
    root.writeFile("/proc/" + std::to_string(pid) + "/stat", stat);
    root.writeFile("/proc/" + std::to_string(pid) + "/status", status);
  }
};

// Builds a stat line with the name in parentheses, then state, parent, group, session and
// terminal. The number 4194560 in the fixed tail is what the tests expect back as the flags.
std::string stat(long pid, const std::string& name, char state, long ppid, long pgrp, long sid,
                 long tty) {
  return std::to_string(pid) + " (" + name + ") " + state + " " + std::to_string(ppid) + " " +
         std::to_string(pgrp) + " " + std::to_string(sid) + " " + std::to_string(tty) +
         " -1 4194560 100 0 0 0\n";
}

// Only the first Uid number varies. The others stay 0, so a parser that picked the wrong column
// would return 0 instead of 42 in the state test.
std::string status(long uid) {
  return "Name:\tx\nState:\tS (sleeping)\nUid:\t" + std::to_string(uid) + "\t0\t0\t0\n";
}

}  // namespace

TEST(DaeProcs, ReadsTheRecordOfARealProcessAndKeepsErrno) {
  dae_procinfo_t r = {};
  // An arbitrary value set beforehand shows that a successful scan leaves errno as it was.
  errno = 1234;
  ASSERT_EQ(dae_getprocs(getpid(), &r), 1);
  EXPECT_EQ(errno, 1234);
  EXPECT_EQ(r.pid, getpid());
  EXPECT_EQ(r.ppid, getppid());
  EXPECT_EQ(r.uid, static_cast<long>(getuid()));
  EXPECT_EQ(r.state, DAE_S_ACTIVE);
}

TEST(DaeProcs, NamesWithBlanksParenthesesOrFewCharactersAndTheStates) {
  FakeProc proc;
  // The name runs to the last closing parenthesis: "4321 (my (odd) name)) D 1" gives "my (odd)
  // name)" and state D. Names are cut at 15 characters, so "a name longer than fifteen" comes back
  // as "a name longer t". S, R and D count as active, and a letter without a state of its own,
  // such as X, becomes DAE_S_OTHER.
  const struct {
    std::string name;
    char state;
    std::string want_name;
    int want_state;
  } cases[] = {
      {"vexamstr", 'S', "vexamstr", DAE_S_ACTIVE},
      {"a", 'R', "a", DAE_S_ACTIVE},
      {"my (odd) name)", 'D', "my (odd) name)", DAE_S_ACTIVE},
      {"a name longer than fifteen", 'T', "a name longer t", DAE_S_STOPPED},
      {"z", 'Z', "z", DAE_S_ZOMBIE},
      {"x", 'X', "x", DAE_S_OTHER},
  };
  for (const auto& c : cases) {
    proc.add(4321, stat(4321, c.name, c.state, 1, 77, 78, 34817), status(42));
    dae_procinfo_t r = {};
    ASSERT_EQ(dae_getprocs(4321, &r), 1) << c.name;
    EXPECT_STREQ(r.name, c.want_name.c_str());
    EXPECT_EQ(r.state, c.want_state) << c.name;
    EXPECT_EQ(r.pid, 4321);
    EXPECT_EQ(r.ppid, 1);
    EXPECT_EQ(r.pgrp, 77);
    EXPECT_EQ(r.sid, 78);
    EXPECT_EQ(r.tty, 34817);
    EXPECT_EQ(r.flags, 4194560u);
    EXPECT_EQ(r.uid, 42);
  }
}

TEST(DaeProcs, GarbledFilesFailWithTheirDetail) {
  FakeProc proc;
  // Each row breaks one step of the parse: no closing parenthesis, too few numbers after the name,
  // no leading pid, no Uid line, a Uid that is not a number, and an empty stat file. The expected
  // text names the search or scan that failed.
  const struct {
    std::string stat, status, text;
  } cases[] = {
      {"4321 no name here S 1 2 3 4 5 6\n", status(0), "strrchr failed"},
      {"4321 (x) S 1 2\n", status(0), "sscanf failed"},
      {"(x) S 1 2 3 4 5 6\n", status(0), "sscanf failed"},
      {stat(4321, "x", 'S', 1, 2, 3, 0), "Name:\tx\n", "strstr failed"},
      {stat(4321, "x", 'S', 1, 2, 3, 0), "\nUid:\tnobody\n", "sscanf failed"},
      {"", status(0), "strrchr failed"},
  };
  for (const auto& c : cases) {
    proc.add(4321, c.stat, c.status);
    dae_error_detail_t d;
    // The block is registered here and not passed to dae_getprocs, which still fills it in when it
    // fails.
    dae_detail_init__INTERNAL__(&d, "dae_getprocs");
    dae_procinfo_t r = {};
    EXPECT_EQ(dae_getprocs(4321, &r), -1) << c.stat;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Whatever follows the prefix is left open.
    EXPECT_EQ(std::string(d.dae_error_string).rfind(c.text, 0), 0u) << d.dae_error_string;
    EXPECT_STREQ(d.dae_routine, "dae_getprocs");
    EXPECT_NE(d.dae_fileline, 0);
  }
  dae_error_detail_t d;
  dae_detail_init__INTERNAL__(&d, "dae_getprocs");
  dae_procinfo_t r = {};
  // This pid was never added to the fake folder, so the failure comes from opening its file and
  // not from parsing.
  EXPECT_EQ(dae_getprocs(999999999, &r), -1);
  EXPECT_EQ(std::string(d.dae_error_string).rfind("open failed: ", 0), 0u);
  // The registered block is a local of this test, so it is replaced by null before it goes out of
  // scope.
  dae_detail_init__INTERNAL__(nullptr, "x");
}

TEST(DaeParent, TheControllerInetdOrAnyOtherParentByMask) {
  FakeProc proc;
  const long ppid = getppid();
  // This line carries the marks of the controller: its name, parent 1, a pid equal to both group
  // and session, and no terminal. User 0, given in the status file, is the last one.
  const std::string controller = stat(ppid, "vexamstr", 'S', 1, ppid, ppid, 0);
  // Mask bit 1 accepts the controller and bit 4 any other parent; 0 and 8 hold no known bit and
  // give code 2. Code 3 is a parent of a kind the mask does not allow, and code 4 an unusable
  // process entry. The rows with mask 5 accept both kinds, so the returned kind alone shows that
  // one altered mark, such as group ppid + 1, turns the controller into another parent.
  const struct {
    std::string stat;
    long uid;
    int mask;
    int code, kind;
    const char* text;
  } cases[] = {
      {controller, 0, 1, 0, DAE_P_VEXA, ""},
      {controller, 0, 4, 3, DAE_P_UNKNOWN, "DAE_EM_PWRONG_VEXA"},
      {controller, 0, 0, 2, DAE_P_UNKNOWN, "DAE_EM_PINVALID"},
      {controller, 0, 8, 2, DAE_P_UNKNOWN, "DAE_EM_PINVALID"},
      // Anything short of every mark of the controller is another parent.
      {controller, 1000, 1, 3, DAE_P_UNKNOWN, "DAE_EM_PWRONG_OTHER"},
      {stat(ppid, "vexamstr", 'S', 2, ppid, ppid, 0), 0, 5, 0, DAE_P_OTHER, ""},
      {stat(ppid, "vexamstr", 'S', 1, ppid + 1, ppid, 0), 0, 5, 0, DAE_P_OTHER, ""},
      {stat(ppid, "vexamstr", 'S', 1, ppid, ppid, 34817), 0, 5, 0, DAE_P_OTHER, ""},
      {stat(ppid, "vexamstrx", 'S', 1, ppid, ppid, 0), 0, 5, 0, DAE_P_OTHER, ""},
      {stat(ppid, "bash", 'S', 1, ppid, ppid, 34817), 0, 4, 0, DAE_P_OTHER, ""},
      {stat(ppid, "bash", 'S', 1, ppid, ppid, 34817), 0, 1, 3, DAE_P_UNKNOWN,
       "DAE_EM_PWRONG_OTHER"},
      {stat(ppid, "bash", 'Z', 1, ppid, ppid, 0), 0, 4, 4, DAE_P_UNKNOWN, "DAE_EM_PPROCENTRYSTATE"},
      {stat(ppid + 1, "bash", 'S', 1, ppid, ppid, 0), 0, 4, 4, DAE_P_UNKNOWN,
       "DAE_EM_PPROCENTRYPID"},
  };
  for (const auto& c : cases) {
    // The files go under the real parent's pid, because the check looks up the parent of the
    // calling process.
    proc.add(ppid, c.stat, status(c.uid));
    dae_set_proc_dir(proc.root.path("/proc"));  // forget the parent read before
    dae_error_detail_t d;
    dae_detail_init__INTERNAL__(&d, "dae_init");
    // No expected kind is -1, so a call that left the output unset would fail the comparison, even
    // in the rows that return an error.
    int kind = -1;
    errno = 77;
    EXPECT_EQ(dae_check_parent__INTERNAL__(c.mask, &kind), c.code) << c.stat << c.mask;
    EXPECT_EQ(errno, 77);
    EXPECT_EQ(kind, c.kind) << c.stat << c.mask;
    EXPECT_STREQ(d.dae_error_string, c.text) << c.stat << c.mask;
  }
  dae_detail_init__INTERNAL__(nullptr, "x");
}

TEST(DaeParent, OneIpv4SocketAsDescriptors0To2IsInetd) {
  FakeProc proc;
  proc.add(getppid(), stat(getppid(), "bash", 'S', 1, 5, 5, 0), status(0));
  // Descriptors 0 to 2 are replaced during the test, so copies are kept to restore them from.
  int saved[3];
  for (int fd = 0; fd < 3; ++fd) saved[fd] = dup(fd);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which makes the kernel choose a free one at each bind. The two sockets
  // therefore share the address and differ in port.
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);
  int other = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(bind(other, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);
  const struct {
    int fd2;
    int mask, code, kind;
  } cases[] = {
      {s, 2, 0, DAE_P_INETD},
      {s, 4, 3, DAE_P_UNKNOWN},
      {other, 4, 0, DAE_P_OTHER},  // another port: not inetd
  };
  // Results are stored and compared later, because a failure message printed while descriptors 1
  // and 2 are sockets would not reach the test output.
  int got_code[3], got_kind[3];
  for (size_t i = 0; i < 3; ++i) {
    dup2(s, 0);
    dup2(s, 1);
    dup2(cases[i].fd2, 2);
    got_code[i] = dae_check_parent__INTERNAL__(cases[i].mask, &got_kind[i]);
    // Restored in each round, so the next case starts from the original descriptors.
    for (int fd = 0; fd < 3; ++fd) dup2(saved[fd], fd);
  }
  for (int fd = 0; fd < 3; ++fd) close(saved[fd]);
  close(s);
  close(other);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got_code[i], cases[i].code) << i;
    EXPECT_EQ(got_kind[i], cases[i].kind) << i;
  }
}

TEST(DaeExclusive, OneHolderAtATimeAndAKilledHolderFreesIt) {
  quorl::test::TestRoot root;
  root.writeFile("/var/qwt/quorl/lock", "");
  const std::string path = root.path("/var/qwt/quorl/lock");
  // A null path and a zero id both give 15, while a path that does not exist gives 16.
  EXPECT_EQ(dae_exclusive__INTERNAL__(nullptr, 'm'), 15);
  EXPECT_EQ(dae_exclusive__INTERNAL__(path.c_str(), 0), 15);
  EXPECT_EQ(dae_exclusive__INTERNAL__(root.path("/missing").c_str(), 'm'), 16);

  // A child takes the lock and waits; the test cannot take it meanwhile.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports its own result through the pipe, since a failed expectation in the forked
    // process would not be counted by the parent.
    char c = dae_exclusive__INTERNAL__(path.c_str(), 'm') == 0 ? 'y' : 'n';
    ssize_t n = write(ready[1], &c, 1);
    (void)n;
    // The lock lasts only as long as its holder lives, so the child must stay alive until it is
    // killed.
    pause();
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has tried the lock. Without this wait the parent could get there first.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  dae_error_detail_t d;
  dae_detail_init__INTERNAL__(&d, "dae_init");
  EXPECT_EQ(dae_exclusive__INTERNAL__(path.c_str(), 'm'), 17);
  EXPECT_STREQ(d.dae_error_string, "DAE_EM_EXCLBUSY");
  // Killed, its undo frees the semaphore.
  kill(child, SIGKILL);
  // Waiting for the child to end ensures that its undo has been applied. Trying right after the
  // signal could still find the lock busy.
  waitpid(child, nullptr, 0);
  EXPECT_EQ(dae_exclusive__INTERNAL__(path.c_str(), 'm'), 0);
  // The semaphore set is created with mode 0664.
  struct semid_ds ds = {};
  ASSERT_EQ(semctl(dae_sem_id__INTERNAL__(), 0, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.sem_perm.mode & 0777, 0664u);
  // Not the daemon: nothing removes the set at exit but the test.
  EXPECT_EQ(dae_process_is_the_daemon(), 0);
  // A System V semaphore set outlives the processes that use it, so it would remain on the machine
  // after the test run.
  semctl(dae_sem_id__INTERNAL__(), 0, IPC_RMID);
  close(ready[0]);
  close(ready[1]);
  dae_detail_init__INTERNAL__(nullptr, "x");
}
