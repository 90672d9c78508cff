// dae_init of the daemon-support library, each start-up in a child process
// of its own: the codes of its failed steps, the controller parent through a
// process folder of our own, the lock, and the move away from a shell parent
// on a pseudo-terminal, also under a subreaper.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "Clock.h"
#include "TestRoot.h"
#include "Vexa.h"
#include "dae.h"
#include "daeInternal.h"

namespace {

// A process folder in which the test process looks like the controller.
struct ControllerParent {
  quorl::test::TestRoot root;
  // Must be built in the process that later forks, before the fork: the entries are filed under
  // this process's pid, which the child gets as its parent pid. They name that process vexamstr,
  // owned by uid 0, leading its own group and session with process 1 as its parent.
  ControllerParent() {
    const long me = getpid();
    root.writeFile("/proc/" + std::to_string(me) + "/stat",
                   std::to_string(me) + " (vexamstr) S 1 " + std::to_string(me) + " " +
                       std::to_string(me) + " 0 -1 4194560 100 0 0 0\n");
    root.writeFile("/proc/" + std::to_string(me) + "/status",
                   "Name:\tvexamstr\nUid:\t0\t0\t0\t0\n");
  }
  std::string dir() const { return root.path("/proc"); }
};

// The -100 defaults survive when the child ended without writing a line, so a crash in the child
// cannot pass for code 0.
struct Outcome {
  int code = -100;
  int parents = -100;
  std::string text;
  int second = -100;
  std::string second_text;
};

// The child's end of a report: writes `out` to the pipe and ends at once.
[[noreturn]] void reportAndExit(int fd, const std::string& out) {
  ssize_t n = write(fd, out.data(), out.size());
  (void)n;
  // _exit skips the exit handlers and stdio buffers inherited from the test program. It also skips
  // the exit processing that would remove a lock's semaphore set, so a test that takes the lock
  // this way has to clean up itself.
  _exit(0);
}

// The parent's end: all the child wrote before it ended, once it is reaped.
std::string readReport(int fd, pid_t child) {
  // The loop ends at end of file, which comes only when no process holds the write end any more,
  // so the caller has to close its own copy first. Reading before waitpid also keeps a child with
  // a long report from blocking on a full pipe.
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  waitpid(child, nullptr, 0);
  return text;
}

// Runs `setup` and dae_init(mask) in a child, then a second dae_init, and
// hands back what they returned. The child keeps its descriptors open so
// that it can report.
Outcome startInChild(int mask, const std::function<void()>& setup, const std::string& proc = "") {
  int p[2];
  if (pipe(p) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(p[0]);
    // With an empty `proc` the library keeps its default process folder and finds the test program
    // itself as parent, which is how the "shell parent" case is made.
    if (!proc.empty()) dae_set_proc_dir(proc);
    // The mask 7 is 1 + 2 + 4, so the option applies under the controller (1), inetd (2) and a
    // shell (4) alike. Without it the report pipe could be closed during the start-up.
    dae_init_keep_files_open(7);
    setup();
    dae_error_detail_t d = {};
    // dae_init reads the permitted kinds of parent from this variable and leaves the kind it found
    // there, or 0 on failure: mask 6 under the controller comes back as 0 with code 3.
    dae_parent_t parents = mask;
    const int code = dae_init(&parents, &d);
    std::string out =
        std::to_string(code) + " " + std::to_string(parents) + " " + d.dae_error_string + "\n";
    // A fresh copy of the mask, because the first call has overwritten `parents`.
    dae_parent_t again = mask;
    const int second = dae_init(&again, &d);
    out += std::to_string(second) + " " + d.dae_error_string + "\n";
    reportAndExit(p[1], out);
  }
  close(p[1]);
  const std::string text = readReport(p[0], child);
  Outcome o;
  std::istringstream in(text);
  std::string line;
  if (std::getline(in, line)) {
    std::istringstream l(line);
    l >> o.code >> o.parents;
    // The rest of the line is taken whole because a message may contain blanks. "12 0
    // DAE_EM_NOPSALLOC" gives code 12, parents 0 and the text; "0 1 " leaves the text empty.
    std::getline(l >> std::ws, o.text);
  }
  if (std::getline(in, line)) {
    std::istringstream l(line);
    l >> o.second;
    std::getline(l >> std::ws, o.second_text);
  }
  return o;
}

// Two handlers that do the same, so only their addresses tell them apart: one signal may be given
// twice with `nothing`, but not once with `nothing` and once with `other`.
void nothing(int) {}
void other(int) {}

}  // namespace

TEST(DaeInit, CodesOfTheFailedStepsAndNoSecondRun) {
  ControllerParent controller;
  quorl::test::TestRoot root;
  root.writeFile("/lock", "");
  const std::string lock = root.path("/lock");
  const dae_req_sig_t same = {nothing, nothing, nothing};
  const dae_req_sig_t differing = {nothing, other, nothing};
  // Each row runs in a child of its own, since dae_init works once in a process and the options
  // set by `setup` stay in that process.
  const struct {
    const char* what;
    int mask;
    bool as_controller;
    std::function<void()> setup;
    int code, parents;
    const char* text;
  } cases[] = {
      {"mask 0", 0, true, [] {}, 2, 0, "DAE_EM_PINVALID"},
      {"mask 8", 8, true, [] {}, 2, 0, "DAE_EM_PINVALID"},
      {"shell parent, controller only", 1, false, [] {}, 3, 0, "DAE_EM_PWRONG_OTHER"},
      {"controller, others only", 6, true, [] {}, 3, 0, "DAE_EM_PWRONG_VEXA"},
      {"paging space late", 1, true, [] { dae_init_psalloc(1, DAE_A_LATE, 0, 0); }, 12, 0,
       "DAE_EM_NOPSALLOC"},
      {"paging space early", 1, true, [] { dae_init_psalloc(1, DAE_A_EARLY, 0, 0); }, 12, 0,
       "DAE_EM_NOPSALLOC"},
      {"paging space invalid", 1, true, [] { dae_init_psalloc(1, DAE_A_INVALID, 0, 0); }, 13, 0,
       "DAE_EM_AINVALID"},
      // An option set for other kinds of parent does not apply.
      {"paging space for inetd only", 1, true, [] { dae_init_psalloc(2, DAE_A_LATE, 0, 0); }, 0, 1,
       ""},
      {"exclusive without path", 1, true, [] { dae_init_exclusive(1, nullptr, 'm'); }, 15, 0,
       "DAE_EM_EXCLINVALID"},
      {"exclusive with project 0", 1, true, [&] { dae_init_exclusive(1, lock.c_str(), 0); }, 15, 0,
       "DAE_EM_EXCLINVALID"},
      {"stop signal above 30", 1, true, [&] { dae_init_VEXA_sig(31, 0, nullptr, 0); }, 11, 0,
       "DAE_EM_VEXA_SIG"},
      {"one signal, two handlers", 1, true, [&] { dae_init_VEXA_sig(10, 10, &differing, 0); }, 11,
       0, "DAE_EM_VEXA_SIG"},
      {"one signal, one handler", 1, true, [&] { dae_init_VEXA_sig(10, 10, &same, 0); }, 0, 1, ""},
      {"socket wanted as descriptor 1", 1, true,
       [] {
         // The socket is put on descriptor 0, where the controller hands it over, so that the
         // start-up gets as far as judging the wanted number 1.
         int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
         dup2(fd, 0);
         // Static because `setup` returns before dae_init runs, and the library is given only the
         // address.
         static int wanted = 1;
         dae_init_VEXA_sock(&wanted, nullptr, 0);
       },
       11, 0, "DAE_EM_VEXA_SOCK_FD"},
      {"a queue that does not exist", 1, true,
       [] { dae_init_VEXA_msq(nullptr, 0x5a5a0001, 1, nullptr, 0); }, 11, 0,
       "msgget failed: No such file or directory"},
  };
  for (const auto& c : cases) {
    const Outcome o = startInChild(c.mask, c.setup, c.as_controller ? controller.dir() : "");
    EXPECT_EQ(o.code, c.code) << c.what;
    EXPECT_EQ(o.parents, c.parents) << c.what;
    EXPECT_EQ(o.text, c.text) << c.what;
    // dae_init runs once, whether the first run passed or failed.
    EXPECT_EQ(o.second, 1) << c.what;
    EXPECT_EQ(o.second_text, "DAE_EM_NOTAGAIN") << c.what;
  }
}

// One letter carries the verdict of the child: y for passed, n for a failed dae_init, c for a
// changed profile, d for not being the daemon, u for the wrong umask. A later check overwrites an
// earlier letter, so the one seen belongs to the last check that failed.
TEST(DaeInit, ProfileCallsAfterTheStartUpChangeNothing) {
  ControllerParent controller;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const pid_t child = fork();
  if (child == 0) {
    dae_set_proc_dir(controller.dir());
    dae_init_keep_files_open(1);
    dae_parent_t parents = 1;
    char ok = dae_init(&parents, nullptr) == 0 ? 'y' : 'n';
    // Taken after dae_init and before the four calls, so the memcmp below shows what those calls
    // alone did.
    const dae_profile_t before = dae_prof__INTERNAL__;
    dae_init_exclusive(1, "/x", 'x');
    dae_init_psalloc(1, DAE_A_LATE, 1, 2);
    dae_init_VEXA_sig(12, 0, nullptr, 1);
    dae_init_term_sig(nothing, 1);
    if (std::memcmp(&before, &dae_prof__INTERNAL__, sizeof before) != 0) ok = 'c';
    if (dae_process_is_the_daemon() != 1) ok = 'd';
    // umask can only be read by setting it: the call returns the mask dae_init left, expected to
    // be 022.
    if (umask(0) != 022) ok = 'u';
    ssize_t n = write(p[1], &ok, 1);
    (void)n;
    _exit(0);
  }
  close(p[1]);
  char ok = 0;
  EXPECT_EQ(read(p[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  close(p[0]);
  waitpid(child, nullptr, 0);
}

TEST(DaeInit, TheLockOfTwoDaemonsAndItsRemovalByTheOneThatPassed) {
  ControllerParent controller;
  quorl::test::TestRoot root;
  root.writeFile("/lock", "");
  const std::string lock = root.path("/lock");
  // The same path and project letter as given to dae_init_exclusive, so the test can look up the
  // daemon's semaphore set by itself.
  const key_t key = ftok(lock.c_str(), 'q');
  ASSERT_NE(key, -1);
  // The first daemon holds the lock until told to end.
  int go[2], ready[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(ready), 0);
  const pid_t first = fork();
  if (first == 0) {
    dae_set_proc_dir(controller.dir());
    dae_init_keep_files_open(1);
    dae_init_exclusive(1, lock.c_str(), 'q');
    dae_parent_t parents = 1;
    char c = dae_init(&parents, nullptr) == 0 ? 'y' : 'n';
    // Sent only after dae_init has returned, so the parent starts the second daemon when the lock
    // is already taken or the first start has failed.
    ssize_t n = write(ready[1], &c, 1);
    // Blocks until the parent writes its byte to `go`, which keeps the lock held while the second
    // daemon tries.
    n = read(go[0], &c, 1);
    (void)n;
    exit(0);  // exit processing removes the set
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  const Outcome second = startInChild(
      1, [&] { dae_init_exclusive(1, lock.c_str(), 'q'); }, controller.dir());
  EXPECT_EQ(second.code, 17);
  EXPECT_EQ(second.text, "DAE_EM_EXCLBUSY");
  // Without IPC_CREAT semget only looks the set up: the refused daemon must have left it in place
  // for its holder.
  EXPECT_GE(semget(key, 1, 0), 0);
  ASSERT_EQ(write(go[1], "x", 1), 1);
  waitpid(first, nullptr, 0);
  // The waitpid above makes sure that the first daemon's exit processing is over before the set is
  // looked for.
  EXPECT_EQ(semget(key, 1, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  // A daemon killed with the lock leaves the set, but its undo frees it.
  const pid_t killed = fork();
  if (killed == 0) {
    dae_set_proc_dir(controller.dir());
    dae_init_keep_files_open(1);
    dae_init_exclusive(1, lock.c_str(), 'q');
    dae_parent_t parents = 1;
    char r = dae_init(&parents, nullptr) == 0 ? 'y' : 'n';
    ssize_t n = write(ready[1], &r, 1);
    (void)n;
    // Waits for the SIGKILL, which lets no exit processing run, unlike the end of the first
    // daemon.
    pause();
    _exit(0);
  }
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  kill(killed, SIGKILL);
  waitpid(killed, nullptr, 0);
  // Starts on the set left behind by the killed daemon, so code 0 shows that a leftover set alone
  // does not count as busy.
  const Outcome after = startInChild(
      1, [&] { dae_init_exclusive(1, lock.c_str(), 'q'); }, controller.dir());
  EXPECT_EQ(after.code, 0) << after.text;
  // That child left without exit processing: the test removes the set.
  semctl(semget(key, 1, 0), 0, IPC_RMID);
  for (int fd : {go[0], go[1], ready[0], ready[1]}) close(fd);
}

namespace {

// Waits a hundredth of what it is asked, so the detached child's checks
// come quickly.
class QuickClock : public quorl::Clock {
 public:
  int64_t monotonicMillis() override { return quorl::realClock().monotonicMillis(); }
  struct timeval wallTime() override {
    return quorl::realClock().wallTime();
  }
  // A request for 2 seconds becomes 20000 microseconds, that is 20 ms. The two time readings stay
  // real, so only the waits shrink.
  void sleepSeconds(double s) override {
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(s * 10000)));
  }
};

// What the daemon found after dae_init, one "key=value" a line.
std::string detachReport(bool subreaper, const std::string& report) {
  // The processes form a chain: `top`, perhaps a subreaper, starts `shell`, which starts `daemon`,
  // which calls dae_init and is replaced by a detached child. The findings come back through the
  // report file and the exit statuses through each waitpid.
  const pid_t top = fork();
  if (top == 0) {
    // Orphaned descendants are then handed to `top` instead of process 1, so a check for parent 1
    // alone would not recognise the detachment.
    if (subreaper) prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t shell = fork();
    if (shell == 0) {
      // A shell on a terminal of its own starts the daemon.
      setsid();
      // O_NOCTTY keeps the master from becoming the terminal of the new session. The slave is
      // opened without it, so the session leader gets it as controlling terminal.
      const int master = posix_openpt(O_RDWR | O_NOCTTY);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(2);
      const int slave = open(ptsname(master), O_RDWR);
      if (slave < 0) _exit(3);
      for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
      const pid_t daemon = fork();
      if (daemon == 0) {
        static QuickClock quick;
        quorl::setClock(&quick);
        // The umask and the folder start out different from the expected 022 and "/", so finding
        // those values later proves that dae_init set them.
        umask(0);
        if (chdir("/tmp") != 0) _exit(4);
        dae_parent_t parents = 4;
        dae_error_detail_t d = {};
        const int rc = dae_init(&parents, &d);
        // Only the detached child returns here.
        const pid_t me = getpid();
        char cwd[256] = {};
        if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = 0;
        // Reads the mask left by dae_init and at the same time sets a usual one for creating the
        // report.
        const mode_t mask = umask(022);
        struct stat null_st = {};
        stat("/dev/null", &null_st);
        // Counts how many of descriptors 0 to 2 are the null device, by device number; 3 is
        // expected.
        int on_null = 0;
        for (int fd = 0; fd < 3; ++fd) {
          struct stat st = {};
          if (fstat(fd, &st) == 0 && st.st_rdev == null_st.st_rdev) ++on_null;
        }
        const int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
        // Saved at once, since opening the report may change errno. Opening /dev/tty fails with
        // ENXIO when the process has no controlling terminal.
        const int tty_errno = errno;
        std::ofstream out(report);
        out << "rc=" << rc << " " << d.dae_error_string << "\nparents=" << parents
            << "\nleader=" << (getsid(0) == me && getpgrp() == me) << "\ncwd=" << cwd
            << "\numask=" << std::oct << mask << std::dec << "\nnull=" << on_null << "\nterminal="
            << (tty >= 0             ? "yes"
                : tty_errno == ENXIO ? "none"
                                     : "other")
            << "\nreaper=" << (getppid() == getpid() ? 0 : getppid()) << "\n";
        // _exit runs no destructors, so text still in the stream's buffer would be lost without
        // this close.
        out.close();
        _exit(0);
      }
      int status = 0;
      waitpid(daemon, &status, 0);
      // The caller of dae_init ends with 0; the report comes from its child.
      for (int i = 0; i < 500 && access(report.c_str(), F_OK) != 0; ++i) usleep(10000);
      // The file exists as soon as the daemon opens it, before its text is written. The loop above
      // waits up to 500 times 10 ms, about 5 seconds, for the file; this pause leaves time for its
      // contents.
      usleep(50000);
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
    }
    int status = 0;
    waitpid(shell, &status, 0);
    // The adopted daemon is now a child of `top`; the loop ends when wait finds no child left, so
    // the daemon has ended before the report is read.
    if (subreaper)
      while (wait(nullptr) > 0) {
      }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
  }
  int status = 0;
  waitpid(top, &status, 0);
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  // The pid of `top` is added so that the test can compare it with the parent pid the daemon
  // reported.
  return "exit=" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n" +
         text.str() + "top=" + std::to_string(top) + "\n";
}

// The key is searched with a newline before it, so a report must begin with one for its first line
// to be found. For "umask" the value starts 7 characters after the match: the newline, 5 letters
// and the equals sign. A missing key gives "?".
std::string valueOf(const std::string& report, const std::string& key) {
  const size_t at = report.find("\n" + key + "=");
  if (at == std::string::npos) return "?";
  const size_t start = at + key.size() + 2;
  return report.substr(start, report.find('\n', start) - start);
}

}  // namespace

TEST(DaeInit, MovesAwayFromAShellOnATerminalAlsoUnderASubreaper) {
  for (bool subreaper : {false, true}) {
    quorl::test::TestRoot root;
    const std::string report = root.path("/report");
    const std::string r = "\n" + detachReport(subreaper, report);
    SCOPED_TRACE(r);
    EXPECT_EQ(valueOf(r, "exit"), "0");
    // The blank is the separator written after the code, followed by an empty error string.
    EXPECT_EQ(valueOf(r, "rc"), "0 ");
    EXPECT_EQ(valueOf(r, "parents"), "4");
    EXPECT_EQ(valueOf(r, "leader"), "1");
    EXPECT_EQ(valueOf(r, "cwd"), "/");
    EXPECT_EQ(valueOf(r, "umask"), "22");
    EXPECT_EQ(valueOf(r, "null"), "3");
    EXPECT_EQ(valueOf(r, "terminal"), "none");
    // Handed to the subreaper, the daemon went on all the same.
    if (subreaper) {
      EXPECT_EQ(valueOf(r, "reaper"), valueOf(r, "top"));
    }
  }
}

namespace {

// Filled in the child, whose memory the test cannot see, so both tests send it back through the
// report pipe.
std::string g_queue_data;
int otherRequest(short action, short, short, void* data, int length) {
  g_queue_data =
      std::to_string(action) + ":" +
      (data != nullptr ? std::string(static_cast<char*>(data), static_cast<size_t>(length))
                       : "(none)");
  dae_inform_puts("working\n");
  return 0;
}

}  // namespace

TEST(DaeInit, UnderTheControllerTheQueueCarriesRequestsOfTheGivenType) {
  ControllerParent controller;
  quorl::test::TestRoot root;
  root.writeFile("/queue", "");
  const key_t key = ftok(root.path("/queue").c_str(), 'v');
  ASSERT_NE(key, -1);
  const int queue = msgget(key, IPC_CREAT | 0660);
  ASSERT_GE(queue, 0);
  // A request of another type stays; one of ours, with data, is served.
  auto put = [&](long type, short action, const std::string& data) {
    // The message is the type, a request of 156 bytes with four shorts at offset 118, then the
    // data. The size given to msgsnd leaves the type out: for "hello" it is 161.
    std::vector<char> m(sizeof(long) + 156 + data.size(), 0);
    std::memcpy(m.data(), &type, sizeof type);
    char* r = m.data() + sizeof(long);
    const short fields[] = {17, action, 0, 0};
    std::memcpy(r + 118, fields, sizeof fields);
    std::memcpy(r + 156, data.data(), data.size());
    return msgsnd(queue, m.data(), m.size() - sizeof(long), 0);
  };
  // Queued first, so taking messages simply in order of arrival would serve this one and fail the
  // test.
  ASSERT_EQ(put(6, 300, "other type"), 0);
  ASSERT_EQ(put(5, 300, "hello"), 0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const pid_t child = fork();
  if (child == 0) {
    dae_set_proc_dir(controller.dir());
    dae_init_keep_files_open(1);
    // Starts at a value that msgget does not return for a queue, so equality with `queue` shows
    // that dae_init stored the identifier.
    static int descriptor = -5;
    static dae_req_msq_t handlers = {};
    handlers.dae_other_req = otherRequest;
    dae_init_VEXA_msq(&descriptor, key, 5, &handlers, 0);
    dae_parent_t parents = 1;
    dae_error_detail_t d = {};
    const int rc = dae_init(&parents, &d);
    // Polls for at most 200 turns of 10 ms, about 2 seconds, until both the partial and the final
    // reply are there. A request that is not served makes the comparison fail instead of hanging
    // the test.
    for (int i = 0; i < 200 && vexa_standin::replies().size() < 2; ++i) {
      dae_VEXA_req();
      usleep(10000);
    }
    std::string out = std::to_string(rc) + " " + d.dae_error_string + "|" +
                      std::to_string(descriptor == queue) + "|" + g_queue_data + "|";
    for (const auto& r : vexa_standin::replies())
      out += std::to_string(r.continued) + "," + std::to_string(r.length) + ";";
    reportAndExit(p[1], out);
  }
  close(p[1]);
  const std::string got = readReport(p[0], child);
  // The inform line as a partial reply, then the final reply.
  EXPECT_EQ(got, "0 |1|300:hello|1,226;0,219;");
  struct msqid_ds ds = {};
  ASSERT_EQ(msgctl(queue, IPC_STAT, &ds), 0);
  // The one message left is that of type 6.
  EXPECT_EQ(ds.msg_qnum, 1u);
  // A message queue outlives its processes, so it has to be removed explicitly.
  msgctl(queue, IPC_RMID, nullptr);
}

TEST(DaeInit, UnderTheControllerTheSocketOnDescriptor0CarriesRequests) {
  ControllerParent controller;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const pid_t child = fork();
  if (child == 0) {
    // Descriptor 0 is where the library expects the controller's socket.
    dup2(pair[1], 0);
    close(pair[1]);
    dae_set_proc_dir(controller.dir());
    dae_init_keep_files_open(1);
    static int descriptor = 40;
    static dae_req_sock_t handlers = {};
    handlers.dae_other_req = otherRequest;
    dae_init_VEXA_sock(&descriptor, &handlers, 0);
    dae_parent_t parents = 1;
    dae_error_detail_t d = {};
    const int rc = dae_init(&parents, &d);
    struct stat st = {};
    // Asked after dae_init: a character device here means that the socket is no longer on 0.
    const bool zero_is_null = fstat(0, &st) == 0 && S_ISCHR(st.st_mode);
    const int fl = fcntl(descriptor, F_GETFL);
    const int fdfl = fcntl(descriptor, F_GETFD);
    for (int i = 0; i < 200 && vexa_standin::replies().size() < 2; ++i) {
      dae_VEXA_req();
      usleep(10000);
    }
    // The two flags, non-blocking and close-on-exec, are written without a separator, so "11"
    // means that both are set. The last field is the number of replies.
    std::string out = std::to_string(rc) + " " + d.dae_error_string + "|" +
                      std::to_string(descriptor) + "|" + std::to_string(zero_is_null) + "|" +
                      std::to_string((fl & O_NONBLOCK) != 0) +
                      std::to_string((fdfl & FD_CLOEXEC) != 0) + "|" + g_queue_data + "|" +
                      std::to_string(vexa_standin::replies().size());
    reportAndExit(p[1], out);
  }
  close(p[1]);
  // The same layout as in the queue, but with no type in front.
  std::vector<char> r(156 + 3, 0);
  const short fields[] = {17, 257, 0, 0};
  std::memcpy(r.data() + 118, fields, sizeof fields);
  std::memcpy(r.data() + 156, "abc", 3);
  // May run before the child has started up: the datagram waits in the socket until dae_VEXA_req
  // reads it. The parent keeps its copy of pair[1] open until the report is in.
  ASSERT_EQ(send(pair[0], r.data(), r.size(), 0), static_cast<ssize_t>(r.size()));
  const std::string got = readReport(p[0], child);
  close(pair[0]);
  close(pair[1]);
  // The socket moved to the wanted descriptor, 0 went to /dev/null.
  EXPECT_EQ(got, "0 |40|1|11|257:abc|2");
}
