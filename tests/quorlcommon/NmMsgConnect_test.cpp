// Registration with the central daemon against a small listener of the
// test's own, with the resolver and the sleeper replaced; and the central
// daemon's listening socket.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeClock.h"
#include "FakeResolver.h"
#include "NmMsg.h"
#include "NmTestClient.h"
#include "NmTrace.h"
#include "QuorldRc.h"
#include "SocketPair.h"
#include "TestRoot.h"

namespace {

using quorl::test::makeMsg;
using quorl::test::readExactly;
using quorl::test::setEnv;
using quorl::test::TestNmMsg;
using quorl::test::writeAll;
namespace nm = quorl::test::nm;

// Records every wait instead of making it.
class SleepRecorder : public quorl::test::FakeClock {
 public:
  // The lock covers only the list and is released before the base class is called, which moves the
  // fake time on.
  void sleepSeconds(double seconds) override {
    {
      std::lock_guard<std::mutex> g(m_);
      sleeps_.push_back(seconds);
    }
    FakeClock::sleepSeconds(seconds);
  }
  // Returns a copy, so the caller can compare it without holding the lock.
  std::vector<double> sleeps() {
    std::lock_guard<std::mutex> g(m_);
    return sleeps_;
  }

 private:
  std::mutex m_;
  std::vector<double> sleeps_;
};

// The count includes "." and ".." and the descriptor opendir itself uses. The surplus is the same
// in each call, so only differences between two counts mean anything.
int openFdCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (d != nullptr && readdir(d) != nullptr) ++n;
  if (d != nullptr) closedir(d);
  return n;
}

// Reads one whole message: the 28-byte header, whose last four bytes give the payload length, then
// that many bytes. False when the header is cut short or decode does not consume exactly what was
// read.
bool readOne(int fd, TestNmMsg& out) {
  std::string hdr = readExactly(fd, 28);
  if (hdr.size() < 28) return false;
  int32_t len;
  memcpy(&len, &hdr[24], 4);
  std::string all = hdr + readExactly(fd, static_cast<size_t>(len));
  return TestNmMsg::decode(all, out) == static_cast<long>(all.size());
}

// A stand-in for the central daemon: listens on the port setting, and runs
// `serve` on each accepted connection (in order), recording what arrived.
class FakeCentral {
 public:
  using Serve = std::function<void(int fd, const TestNmMsg& registration)>;
  explicit FakeCentral(std::vector<Serve> serves) : serves_(std::move(serves)) {
    port_ = quorl::test::freeTcpPort();
    // NmMsg takes its port from this setting, so a FakeCentral must exist before the connect call
    // under test.
    setEnv("QUORL_PORT_NM", std::to_string(port_).c_str());
    lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    // Bind and listen finish before the thread starts, so a client that connects right after
    // construction is queued even if accept has not run yet.
    EXPECT_EQ(::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(lfd_, 4), 0);
    thread_ = std::thread([this] {
      // One connection per entry: a test must pass as many functions as it expects connections,
      // since later ones are not accepted.
      for (Serve& serve : serves_) {
        int fd = ::accept(lfd_, nullptr, nullptr);
        if (fd < 0) return;
        TestNmMsg reg;
        if (readOne(fd, reg)) {
          // Stored before serve sends an answer, so once the client has its ack, registrations()
          // already includes this one.
          std::lock_guard<std::mutex> g(m_);
          registrations_.push_back(reg);
        }
        serve(fd, reg);
        ::close(fd);
      }
    });
  }
  // Shutdown wakes a thread still blocked in accept; without it join could wait forever. The
  // descriptor is closed only after the join, so the thread never uses a closed or reused number.
  ~FakeCentral() {
    ::shutdown(lfd_, SHUT_RDWR);
    thread_.join();
    ::close(lfd_);
    setEnv("QUORL_PORT_NM", nullptr);
  }
  std::vector<TestNmMsg> registrations() {
    std::lock_guard<std::mutex> g(m_);
    return registrations_;
  }

 private:
  std::vector<Serve> serves_;
  uint16_t port_ = 0;
  int lfd_ = -1;
  std::thread thread_;
  std::mutex m_;
  std::vector<TestNmMsg> registrations_;
};

// The sequence is fixed and does not echo the registration's, which shows that the client does not
// compare them.
TestNmMsg ack(int32_t source_id) {
  return makeMsg(nm::NM_REPLY, nm::REGISTER, 0x0c0000aa, source_id, 0, nm::REPLIED);
}

TEST(NmMsgConnect, RegistersWithItsPlugInTypeAndAnswersAStrayMessageFirst) {
  quorl::test::TestRoot root;
  quorl::test::FakeResolver resolver("console1");
  resolver.add("127.0.0.1", "console1");
  SleepRecorder clock;
  // Written by the listener's thread, so it is declared before central and outlives it. Reading it
  // after clientConnect is in order because the ack is sent only after it is filled.
  TestNmMsg stray_answer;
  FakeCentral central({[&](int fd, const TestNmMsg&) {
    writeAll(fd, makeMsg(nm::APPL_QUERY, nm::EXPLORE, 0x0600beef, 3, 10001, nm::SENT).encode());
    readOne(fd, stray_answer);
    writeAll(fd, ack(7).encode());
    readExactly(fd, 1, 2000);  // hold the connection until the client is done
  }});
  NmTrace trace("/var/qwt/quorl/NmTrace.Connect");
  NmMsg msg("ConnectTest", &trace);
  // An odd start value, so that a descriptor of 0 or more must have been set by the call.
  int fd = -5;
  EXPECT_EQ(msg.clientConnect(fd, QUORL_TOPO, true, 4), NM_SUCCESS);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(msg.getCommand(), NM_REPLY);
  EXPECT_EQ(msg.getSourceId(), 7);
  EXPECT_EQ(msg.getSequence(), 0x0c0000aa) << "an ack of another sequence is accepted";
  // The third argument of clientConnect selects a blocking socket; the next test passes false and
  // expects O_NONBLOCK.
  EXPECT_EQ(fcntl(fd, F_GETFL, 0) & O_NONBLOCK, 0);
  ::close(fd);

  auto regs = central.registrations();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].command, nm::NEW_PLUGIN);
  EXPECT_EQ(regs[0].sub_command, nm::REGISTER);
  // The top byte of a sequence carries the sender's own plug-in type, here 2, while the payload
  // carries the type asked for in the call.
  EXPECT_EQ(static_cast<uint32_t>(regs[0].sequence) >> 24, 2u) << "this program's own type";
  EXPECT_EQ(regs[0].source_id, 0);
  EXPECT_EQ(regs[0].destination, 0);
  EXPECT_EQ(regs[0].state, nm::SEND);
  EXPECT_EQ(regs[0].payload, quorl::test::int32Bytes(nm::QUORL_TOPO));

  EXPECT_EQ(stray_answer.command, nm::NM_REPLY);
  EXPECT_EQ(stray_answer.sub_command, nm::EXPLORE);
  // The answer repeats the query's sequence, so its sender can match the two.
  EXPECT_EQ(stray_answer.sequence, 0x0600beef);
  EXPECT_EQ(stray_answer.payloadInt(), nm::NM_FAIL_DEVICE_NOT_FOUND);
  EXPECT_EQ(stray_answer.payload.size(), 4u);
  // A stray message does not use up an attempt: the client keeps reading on the same connection
  // and never waits.
  EXPECT_TRUE(clock.sleeps().empty());
  const std::string t = root.readFile("/var/qwt/quorl/NmTrace.Connect");
  EXPECT_NE(t.find("Received unexpected message instead of ack, discarding: cmd=3"),
            std::string::npos);
  EXPECT_NE(t.find("done. sock=" + std::to_string(fd) + ": plugin-type=6, source-id=7."),
            std::string::npos);
}

TEST(NmMsgConnect, APeerThatClosesCostsOneAttemptAndEachAttemptHasANewSequence) {
  quorl::test::FakeResolver resolver("console1");
  resolver.add("127.0.0.1", "console1");
  SleepRecorder clock;
  FakeCentral central({[](int, const TestNmMsg&) {},  // closes without an answer
                       [](int fd, const TestNmMsg&) {
                         writeAll(fd, ack(9).encode());
                         readExactly(fd, 1, 2000);
                       }});
  NmMsg msg;
  int fd = -1;
  EXPECT_EQ(msg.clientConnect(fd, QUORL_SMD, false, 4), NM_SUCCESS);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFL, 0) & O_NONBLOCK, 0) << "non-blocking as asked";
  ::close(fd);
  // One failed attempt, one wait of 60 seconds, then the second connection succeeds.
  EXPECT_EQ(clock.sleeps(), std::vector<double>({60}));
  auto regs = central.registrations();
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_NE(regs[0].sequence, regs[1].sequence);
  EXPECT_EQ(regs[1].payload, quorl::test::int32Bytes(nm::QUORL_SMD));
}

TEST(NmMsgConnect, WithoutACentralDaemonEachRetryWaitsAMinuteThenFails) {
  quorl::test::FakeResolver resolver("console1");
  resolver.add("127.0.0.1", "console1");
  // Nothing listens on this port, so each connect is refused.
  setEnv("QUORL_PORT_NM", std::to_string(quorl::test::freeTcpPort()).c_str());
  struct Case {
    int retry;
    size_t attempts;
  };
  // The count is the total number of attempts, not extra ones, and 0 still tries once. Each failed
  // attempt is followed by a wait, the last one included: 4 attempts make 4 waits.
  for (const Case& c : {Case{4, 4}, Case{3, 3}, Case{1, 1}, Case{0, 1}}) {
    SleepRecorder clock;
    NmMsg msg;
    // Starts at a plausible descriptor to show that failure overwrites it with -1.
    int fd = 3;
    int before = openFdCount();
    EXPECT_EQ(msg.clientConnect(fd, QUORL_FSPD, true, c.retry), NM_FAIL_CONNECT_CLIENT);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(clock.sleeps(), std::vector<double>(c.attempts, 60.0)) << c.retry;
    EXPECT_EQ(openFdCount(), before) << "no socket left open";
  }
  setEnv("QUORL_PORT_NM", nullptr);
}

TEST(NmMsgConnect, AnUnknownHostNameFailsAtOnce) {
  // No address is added for this name, so the lookup fails. Unlike a refused connection this is
  // not retried, hence no waits.
  quorl::test::FakeResolver resolver("nowhere");
  SleepRecorder clock;
  NmMsg msg;
  int fd = 3;
  EXPECT_EQ(msg.clientConnect(fd, QUORL_FSPD, true, 4), NM_FAIL_GET_HOST_NAME);
  EXPECT_EQ(fd, -1);
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(NmMsgConnect, ListenConnectRetriesABusyPortThenGivesUp) {
  quorl::test::TestRoot root;
  NmTrace trace("/var/qwt/quorl/NmTrace.Listen");
  uint16_t port = quorl::test::freeTcpPort();
  setEnv("QUORL_PORT_NM", std::to_string(port).c_str());
  {
    SleepRecorder clock;
    int lfd = -1;
    ASSERT_EQ(NmMsg::listenConnect(lfd, 5, trace, "ListenTest", 10), NM_SUCCESS);
    EXPECT_TRUE(clock.sleeps().empty());
    quorl::test::NmTestClient client;
    EXPECT_TRUE(client.connect(port));

    // The port is held now: eleven binds one second apart, then 11.
    int second = -1;
    int before = openFdCount();
    EXPECT_EQ(NmMsg::listenConnect(second, 5, trace, "ListenTest", 10), NM_FAIL_LISTEN_SOC_BIND);
    // Waits fall only between binds, so 11 binds make 10 waits; clientConnect, in contrast, also
    // waits after its last failure.
    EXPECT_EQ(clock.sleeps(), std::vector<double>(10, 1.0));
    EXPECT_EQ(openFdCount(), before);
    ::close(lfd);
  }
  setEnv("QUORL_PORT_NM", nullptr);
  EXPECT_NE(root.readFile("/var/qwt/quorl/NmTrace.Listen").find("Could not bind local address."),
            std::string::npos);
}

// A program that starts another (the topology daemon's snapshot script)
// must not hand it the link to the central daemon or its listening socket.
TEST(NmMsgConnect, ConnectedAndListeningSocketsAreCloseOnExec) {
  quorl::test::TestRoot root;
  quorl::test::FakeResolver resolver("console1");
  resolver.add("127.0.0.1", "console1");
  SleepRecorder clock;
  FakeCentral central({[](int fd, const TestNmMsg&) {
    writeAll(fd, ack(4).encode());
    readExactly(fd, 1, 2000);
  }});
  NmTrace trace("/var/qwt/quorl/NmTrace.Cloexec");
  NmMsg msg("CloexecTest", &trace);
  int fd = -1;
  ASSERT_EQ(msg.clientConnect(fd, QUORL_TOPO, true, 4), NM_SUCCESS);
  // Close-on-exec is a descriptor flag read with F_GETFD; the blocking mode checked elsewhere is a
  // status flag read with F_GETFL.
  EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
  ::close(fd);
  // central is still listening on the port set so far, so listenConnect needs another one to bind
  // at the first try.
  setEnv("QUORL_PORT_NM", std::to_string(quorl::test::freeTcpPort()).c_str());
  int lfd = -1;
  ASSERT_EQ(NmMsg::listenConnect(lfd, 5, trace, "CloexecTest", 1), NM_SUCCESS);
  EXPECT_NE(0, fcntl(lfd, F_GETFD) & FD_CLOEXEC);
  ::close(lfd);
  setEnv("QUORL_PORT_NM", nullptr);
}

}  // namespace
